/*
 * Grows the array by moving its entries into a fresh block, and resets it to empty when freed.
 */
#include "soup/FloatArray.h"

#include <cstring>

#include "platform/zun/standard/Alloc.h"

void GrowFloatArray(FloatArray& array, uint32_t n) {
  if (n <= array.capacity) return;
  // The 64-bit sum cannot wrap: 9 becomes 16, while an n above 0xFFFFFFF8 is used unrounded.
  const uint64_t rounded = (static_cast<uint64_t>(n) + 7) & ~uint64_t{7};
  const uint32_t capacity = rounded > 0xFFFFFFFFu ? n : static_cast<uint32_t>(rounded);
  auto* data = static_cast<float*>(Zun::Alloc::New(sizeof(float) * capacity));
  if (array.count) std::memcpy(data, array.data, sizeof(float) * array.count);
  Zun::Alloc::Delete(array.data);
  array.data = data;
  array.capacity = capacity;
}

void FreeFloatArray(FloatArray& array) {
  Zun::Alloc::Delete(array.data);
  array = FloatArray{};
}
