#pragma once
// The script class "KUIDList": KUIDs without duplicates, in the order they
// were added. A list the tool hands out is locked and refuses every change.

#include "foundation/containers/ChunkListFamilies.h"
#include "script/runtime/GSObject.h"

namespace GSRuntime {
class GSStack;
}

class GSOKUIDList final : public GSRuntime::GSObject {
 public:
  // Empty and unlocked.
  explicit GSOKUIDList(GSRuntime::GSContext* context);
  // A locked copy of the source's entries.
  GSOKUIDList(GSRuntime::GSContext* context, const KUIDList& source);

  const KUIDList& List() const { return m_list; }
  bool IsLockedList() const { return m_locked; }

  void CountKUIDs(GSRuntime::GSStack& stack);
  void AddKUID(GSRuntime::GSStack& stack);
  void RemoveKUID(GSRuntime::GSStack& stack);
  void HasKUID(GSRuntime::GSStack& stack);
  void GetIndexedKUID(GSRuntime::GSStack& stack);
  void Copy(GSRuntime::GSStack& stack);
  void Clear(GSRuntime::GSStack& stack);
  void IsLocked(GSRuntime::GSStack& stack);

 private:
  // False, with "KUIDList.<method>> list is locked" reported, when locked.
  bool RefuseWhenLocked(GSRuntime::GSStack& stack, const char* method);

  KUIDList m_list;
  bool m_locked = false;
};

void AddKUIDListNatives();
