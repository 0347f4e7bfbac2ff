#include "foundation/containers/GrowableBuffer.h"

#include <cstdlib>
#include <cstring>

namespace {

// Allocation may fail here without ending the process: the buffer reports it
// through its write-failed bit instead.
bool AllocateBlock(uint32_t capacity, void*& block, uint8_t*& data) {
  block = std::malloc(size_t{capacity} + 3);
  if (!block) return false;
  data = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 3) & ~uintptr_t{3});
  return true;
}

}  // namespace

GrowableBuffer::~GrowableBuffer() { std::free(block); }

void FreeGrowableBuffer(GrowableBuffer& buffer) {
  std::free(buffer.block);
  buffer.block = nullptr;
  buffer.data = nullptr;
  buffer.capacity = 0;
  buffer.flags = 0;
  buffer.position = 0;
  buffer.length = 0;
}

bool InitGrowableBuffer(GrowableBuffer& buffer, uint32_t step) {
  FreeGrowableBuffer(buffer);
  buffer.step = step;
  if (step > UINT32_MAX - 3) return false;
  if (!AllocateBlock(step, buffer.block, buffer.data)) return false;
  buffer.capacity = step;
  return true;
}

bool ResetGrowableBuffer(GrowableBuffer& buffer) { return InitGrowableBuffer(buffer, buffer.step); }

void ResizeGrowableBuffer(GrowableBuffer& buffer, uint32_t end) {
  if (!buffer.data) {
    buffer.flags |= GrowableBuffer::kWriteFailed;
    return;
  }
  if (end >= buffer.capacity) {
    const uint64_t capacity = uint64_t{end} + buffer.step;
    void* block = nullptr;
    uint8_t* data = nullptr;
    if (capacity > UINT32_MAX - 3 || !AllocateBlock(static_cast<uint32_t>(capacity), block, data)) {
      // Extending the length here would let later reads run past the block.
      buffer.flags |= GrowableBuffer::kWriteFailed;
      return;
    }
    if (buffer.length) std::memcpy(data, buffer.data, buffer.length);
    std::free(buffer.block);
    buffer.block = block;
    buffer.data = data;
    buffer.capacity = static_cast<uint32_t>(capacity);
  }
  if (end > buffer.length) {
    // Bytes skipped over read as zero rather than as whatever the block held,
    // so an image with gaps comes out the same on every run.
    std::memset(buffer.data + buffer.length, 0, end - buffer.length);
    buffer.length = end;
  }
}

bool ReserveGrowableBuffer(GrowableBuffer& buffer, uint32_t capacity) {
  if (buffer.data && capacity <= buffer.capacity) return true;
  void* block = nullptr;
  uint8_t* data = nullptr;
  if (!buffer.data || capacity > UINT32_MAX - 3 || !AllocateBlock(capacity, block, data)) {
    buffer.flags |= GrowableBuffer::kWriteFailed;
    return false;
  }
  if (buffer.length) std::memcpy(data, buffer.data, buffer.length);
  std::free(buffer.block);
  buffer.block = block;
  buffer.data = data;
  buffer.capacity = capacity;
  return true;
}

void GrowableBufferWriteU32(GrowableBuffer& buffer, uint32_t value) {
  const uint64_t end = uint64_t{buffer.position} + 4;
  if (end > UINT32_MAX) {
    buffer.flags |= GrowableBuffer::kWriteFailed;
    return;
  }
  ResizeGrowableBuffer(buffer, static_cast<uint32_t>(end));
  if (!(buffer.flags & GrowableBuffer::kWriteFailed)) {
    uint8_t* at = buffer.data + buffer.position;
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
  }
  // The position moves on even after a failure, so the image's layout stays
  // what it would have been and the failure is reported once, at the end.
  buffer.position += 4;
}

void GrowableBufferReadU32(GrowableBuffer& buffer, uint32_t& out) {
  if (uint64_t{buffer.position} + 4 > buffer.length) {
    buffer.flags |= GrowableBuffer::kReadPastEnd;
    return;
  }
  const uint8_t* at = buffer.data + buffer.position;
  out = uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
  buffer.position += 4;
}
