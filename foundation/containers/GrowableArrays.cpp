/*
 * Manages three growable records on blocks from the engine allocator. Appends and reserves compare
 * the request with the capacity and swap the block through Regrow when it is too small, so a
 * pointer into data goes stale whenever the capacity changes.
 */
#include "foundation/containers/GrowableArrays.h"

#include <cstring>

#include "platform/zun/standard/Alloc.h"

namespace {

// For n = 129 and unit = 128 this is 256 / 128 * 128 = 256. The sum n + unit - 1 must fit 32 bits.
uint32_t RoundUp(uint32_t n, uint32_t unit) { return (n + unit - 1) / unit * unit; }

template <typename T>
T* Regrow(T* old, uint32_t used, uint32_t newCapacity) {
  T* block = static_cast<T*>(Zun::Alloc::New(static_cast<size_t>(newCapacity) * sizeof(T)));
  // An empty record may have a null block, which memcpy must not be given.
  if (used) std::memcpy(block, old, static_cast<size_t>(used) * sizeof(T));
  SafeAllocDelete(old);
  return block;
}

}  // namespace

void SafeAllocDelete(void* block) {
  if (block) Zun::Alloc::Delete(block);
}

void ReserveUInt32Array(UInt32Array& array, uint32_t n) {
  if (n <= array.capacity) return;
  uint32_t capacity = RoundUp(n, 128);
  array.data = Regrow(array.data, array.count, capacity);
  array.capacity = capacity;
}

void AppendByteToArray(ByteArray& array, uint8_t value) {
  if (array.count >= array.capacity) {
    uint32_t capacity = RoundUp(array.count + 1, 128);
    array.data = Regrow(array.data, array.count, capacity);
    array.capacity = capacity;
  }
  array.data[array.count++] = value;
}

void ByteBufferReserve(ByteBuffer& buffer, uint32_t n) {
  if (n <= buffer.capacity) return;
  uint32_t capacity = RoundUp(n, 4096);
  buffer.data = Regrow(buffer.data, buffer.length, capacity);
  buffer.capacity = capacity;
}

void ByteBufferAppendByte(ByteBuffer& buffer, uint8_t value) {
  ByteBufferReserve(buffer, buffer.length + 1);
  buffer.data[buffer.length++] = value;
}

// Shrinking keeps the block and capacity. When the length grows, the added bytes are not written
// here, so the caller must fill them.
void ByteBufferSetSize(ByteBuffer& buffer, uint32_t n) {
  ByteBufferReserve(buffer, n);
  buffer.length = n;
}

void FreeUInt32Array(UInt32Array& array) {
  SafeAllocDelete(array.data);
  array = {};
}

void FreeByteArray(ByteArray& array) {
  SafeAllocDelete(array.data);
  array = {};
}

void FreeByteBuffer(ByteBuffer& buffer) {
  SafeAllocDelete(buffer.data);
  buffer = {};
}
