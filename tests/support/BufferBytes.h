#pragma once
// The bytes a test's buffer holds, from its start to its end, to compare
// with what a reader or a wire should see.

#include <cstdint>
#include <vector>

#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"

namespace TestBytes {

inline std::vector<uint8_t> Bytes(TBuffer& b) {
  const Zun::DynamicBuffer* d = b.GetBuffer();
  return std::vector<uint8_t>(d->Data(), d->Data() + d->DataLength());
}

}  // namespace TestBytes
