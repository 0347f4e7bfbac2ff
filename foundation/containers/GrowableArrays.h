#pragma once

// Plain growable records: a word array, a byte array and a byte buffer. Each
// grows by allocating a rounded-up block, copying and freeing the old one.

#include <cstdint>

struct UInt32Array {
  uint32_t count = 0;
  uint32_t capacity = 0;
  uint32_t* data = nullptr;
};

struct ByteArray {
  uint32_t count = 0;
  uint32_t capacity = 0;
  uint8_t* data = nullptr;
};

struct ByteBuffer {
  uint32_t length = 0;
  uint32_t capacity = 0;
  uint8_t* data = nullptr;
};

// Capacity becomes n rounded up to a multiple of 128 entries when n exceeds it.
void ReserveUInt32Array(UInt32Array& array, uint32_t n);
// Growth to (count + 1) rounded up to a multiple of 128 bytes when full.
void AppendByteToArray(ByteArray& array, uint8_t value);
// Capacity becomes n rounded up to a multiple of 4,096 bytes when n exceeds it.
void ByteBufferReserve(ByteBuffer& buffer, uint32_t n);
void ByteBufferAppendByte(ByteBuffer& buffer, uint8_t value);
void ByteBufferSetSize(ByteBuffer& buffer, uint32_t n);

void FreeUInt32Array(UInt32Array& array);
void FreeByteArray(ByteArray& array);
void FreeByteBuffer(ByteBuffer& buffer);

// Frees a non-null block of the engine allocator.
void SafeAllocDelete(void* block);
