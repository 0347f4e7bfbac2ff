#pragma once
// The tag interface every soup node answers: in-memory containers and data
// tags as well as tags read lazily from a binary soup. What the base class
// does is what the one shared null chunk does: no children, no payload, type
// 0, and mutators that only give back the counts they were handed.

#include <cstdint>

#include "soup/ACSRawDataCore.h"
#include "soup/ReferenceCountMP.h"

namespace Zun {
class PString;
}
class TDBTagHandle;

// In-memory type codes (GetType).
enum SoupTagType : int32_t {
  kSoupTypeNull = 0,
  kSoupTypeContainer = 1,
  kSoupTypeBinary = 2,
  kSoupTypeFloat = 3,
  kSoupTypeString = 4,
  kSoupTypeString2 = 5,
  kSoupTypeInt = 6,
  kSoupTypeKUID = 7,
};

class ACSChunk;

// One child as a visit of its container sees it, valid only during the call
// that hands it out: its name, type and payload, and a way to visit its own
// children. No count is taken and, for a record of a binary soup, no node
// is made.
class SoupChild {
 public:
  using Visit = void (*)(void* context, const SoupChild& child);

  // The name's bytes; not NUL-terminated.
  const char* Name() const { return m_name; }
  uint32_t NameLength() const { return m_nameLength; }
  int32_t Type() const { return m_type; }
  // What the node's DataPointer and DataSize would give.
  const uint8_t* Data() const { return m_data; }
  uint32_t Size() const { return m_size; }
  // Visits the child's own children (none unless it is a container).
  void VisitChildren(Visit visit, void* context) const;
  template <typename F>
  void ForEachChild(F&& f) const {
    VisitChildren(&Call<F>, &f);
  }

  template <typename F>
  static void Call(void* f, const SoupChild& child) {
    (*static_cast<F*>(f))(child);
  }

  // Filled in by the container that hands the child out. A child that is a
  // node of its own has node set; else source visits its children, reading
  // the run of records from start for length bytes.
  const char* m_name = "";
  uint32_t m_nameLength = 0;
  int32_t m_type = 0;
  const uint8_t* m_data = nullptr;
  uint32_t m_size = 0;
  ACSChunk* m_node = nullptr;
  void (*m_source)(const SoupChild& child, Visit visit, void* context) = nullptr;
  const void* m_sourceContext = nullptr;
  uint32_t m_start = 0;
  uint32_t m_length = 0;
};

class ACSChunk : public ReferenceCountMP {
 public:
  ACSChunk() = default;
  explicit ACSChunk(SoupArena* arena) : ReferenceCountMP(arena) {}

  // The first child of that very interned name, else the null chunk.
  virtual void FindChild(TDBTagHandle& out, const Zun::PString& name);
  virtual void FindChildByKey(TDBTagHandle& out, const Zun::PString& name);
  virtual uint32_t CountChildren();
  // Out of range: false, the empty name and the null chunk.
  virtual bool GetChildAt(int32_t index, Zun::PString& name, TDBTagHandle& tag);
  virtual void SortChildren();
  // Handles passed by value are owned by the callee and given back on return.
  virtual void SwapChildren(TDBTagHandle a, TDBTagHandle b);
  virtual void AddChild(const Zun::PString& name, TDBTagHandle tag);
  virtual void RemoveChild(TDBTagHandle tag);
  virtual void CreateTag(TDBTagHandle& out, int32_t type, RawDataRef raw);
  virtual const uint8_t* DataPointer();
  virtual uint32_t DataSize();
  virtual int32_t GetType();
  virtual void SetData(int32_t type, RawDataRef raw);
  // Hands every child in order to visit; the container must not change
  // meanwhile. This form walks by index.
  virtual void VisitChildren(SoupChild::Visit visit, void* context);
  template <typename F>
  void ForEachChild(F&& f) {
    VisitChildren(&SoupChild::Call<F>, &f);
  }
};

// The child as a visit sees it: its name, and node's type and payload.
SoupChild SoupChildOfNode(const char* name, uint32_t nameLength, ACSChunk* node);

// The one shared null chunk: made on first use, never destroyed.
ACSChunk* NullChunk();
