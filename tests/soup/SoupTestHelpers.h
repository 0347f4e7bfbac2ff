#pragma once
// Small helpers the soup suites share.

#include <cstdint>
#include <vector>

#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/PString.h"
#include "soup/TDBTagHandle.h"

namespace SoupTest {

using Bytes = std::vector<uint8_t>;

// Every byte written to the buffer.
inline Bytes Contents(const TBuffer& buffer) {
  const Zun::DynamicBuffer* b = buffer.GetBuffer();
  return Bytes(b->Data(), b->Data() + b->DataLength());
}

// The i-th child (the null chunk out of range), and its name when asked.
inline TDBTagHandle ChildAt(const TDBTagHandle& soup, int32_t i, Zun::PString* name = nullptr) {
  Zun::PString n;
  TDBTagHandle tag;
  soup->GetChildAt(i, n, tag);
  if (name) *name = n;
  return tag;
}

// The first child of that name, else the null chunk.
inline TDBTagHandle Find(const TDBTagHandle& soup, const char* name) {
  TDBTagHandle tag;
  soup->FindChildByKey(tag, Zun::PString(name));
  return tag;
}

}  // namespace SoupTest
