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
};

// The one shared null chunk: made on first use, never destroyed.
ACSChunk* NullChunk();
