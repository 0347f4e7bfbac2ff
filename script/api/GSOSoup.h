#pragma once
// The script class "Soup": a counted reference to a soup container and a
// lock. Containers are shared, never copied behind a script's back: two Soup
// objects over one container see each other's changes. The lock belongs to
// the object, so one container may be seen through a locked and an unlocked
// object at once.

#include <utility>

#include "script/runtime/GSMessage.h"
#include "script/runtime/GSObject.h"
#include "soup/TDBTagHandle.h"

namespace GSRuntime {
class GSStack;
}

class GSOSoup final : public GSRuntime::GSObject, public GSRuntime::GSSoupCarrier {
 public:
  // No container, unlocked.
  explicit GSOSoup(GSRuntime::GSContext* context);
  // Shares the soup's container (a null soup counts as none).
  GSOSoup(GSRuntime::GSContext* context, const TDBTagHandle& soup, bool locked);

  const TDBTagHandle& Soup() const { return m_soup; }
  bool IsLockedSoup() const { return m_locked; }
  TDBTagHandle PayloadSoup() const override { return m_soup; }
  // A native's output argument: the object's container is emptied and
  // filled with a copy of the soup's content, so every Soup over it and every
  // soup holding it sees the result; an object with no container is given
  // one.
  void ReplaceContent(const TDBTagHandle& soup);

  void CountTags(GSRuntime::GSStack& stack);
  void GetNamedTag(GSRuntime::GSStack& stack);
  void GetNamedSoup(GSRuntime::GSStack& stack);
  void GetNamedSoupAdd(GSRuntime::GSStack& stack);
  void GetIndexedTagName(GSRuntime::GSStack& stack);
  void GetIndexForNamedTag(GSRuntime::GSStack& stack);
  void GetNamedTagAsKUID(GSRuntime::GSStack& stack);
  void GetNamedTagAsInt(GSRuntime::GSStack& stack);
  void GetNamedTagAsIntOr(GSRuntime::GSStack& stack);
  void GetNamedTagAsFloat(GSRuntime::GSStack& stack);
  void GetNamedTagAsFloatOr(GSRuntime::GSStack& stack);
  void SetNamedString(GSRuntime::GSStack& stack);
  void SetNamedFloat(GSRuntime::GSStack& stack);
  void SetNamedInt(GSRuntime::GSStack& stack);
  void SetNamedKUID(GSRuntime::GSStack& stack);
  void SetNamedSoup(GSRuntime::GSStack& stack);
  void RemoveNamedTag(GSRuntime::GSStack& stack);
  void Copy(GSRuntime::GSStack& stack);
  void Clear(GSRuntime::GSStack& stack);
  void IsLocked(GSRuntime::GSStack& stack);
  void GetLockedReference(GSRuntime::GSStack& stack);
  void AddUniqueNamedSoup(GSRuntime::GSStack& stack);
  void Log(GSRuntime::GSStack& stack);

 private:
  // False, with "Soup.<method>> parent soup is locked" reported, when locked.
  bool RefuseWhenLocked(GSRuntime::GSStack& stack, const char* method) const;
  // The Soup parameter n that may be stored under this one: not locked, and
  // not this container nor one that holds it (which would make the tree a
  // loop). Null with the error reported otherwise.
  GSOSoup* StorableSoupParam(GSRuntime::GSStack& stack, int n, const char* method) const;

  TDBTagHandle m_soup;
  bool m_locked = false;
};

// A new Soup object over the soup with its first reference for the caller;
// null when none could be bound.
GSOSoup* NewScriptSoup(GSRuntime::GSContext* context, const TDBTagHandle& soup, bool locked);

// True when the container is the tree's root or lies anywhere below it.
bool SoupTreeHolds(const TDBTagHandle& tree, const ACSChunk* container);

void AddSoupNatives();
