#pragma once

// A byte buffer that grows by a fixed step, with sticky error bits: writes
// after a failed growth are skipped, and the owner checks the flags once at
// the end. Values are stored little-endian.

#include <cstdint>

struct GrowableBuffer {
  GrowableBuffer() = default;
  ~GrowableBuffer();
  GrowableBuffer(const GrowableBuffer&) = delete;
  GrowableBuffer& operator=(const GrowableBuffer&) = delete;

  static constexpr uint32_t kWriteFailed = 1;  // a growth failed; later stores are skipped
  static constexpr uint32_t kReadPastEnd = 2;  // a read ran past the length

  uint32_t flags = 0;
  uint32_t step = 0;
  uint32_t position = 0;
  uint32_t length = 0;  // never more than capacity
  uint32_t capacity = 0;
  uint8_t* data = nullptr;  // block rounded up to a 4-byte boundary
  void* block = nullptr;
};

// Frees any old block and starts empty with room for `step` bytes. False when
// no block could be had.
bool InitGrowableBuffer(GrowableBuffer& buffer, uint32_t step);
// InitGrowableBuffer with the stored step.
bool ResetGrowableBuffer(GrowableBuffer& buffer);
// Makes room for `end` bytes (growing to end + step when end reaches the
// capacity; it never shrinks) and extends the length to it, the new bytes
// zeroed. On failure sets
// kWriteFailed and leaves capacity, length and data as they were.
void ResizeGrowableBuffer(GrowableBuffer& buffer, uint32_t end);
// Makes room for `capacity` bytes in all without touching the length or
// zeroing anything, for a writer that appends its bytes itself and moves the
// length over them: a large image is then neither zeroed first nor copied
// as it grows a step at a time. False, with kWriteFailed set and the buffer
// as it was, when no block could be had.
bool ReserveGrowableBuffer(GrowableBuffer& buffer, uint32_t capacity);
void GrowableBufferWriteU32(GrowableBuffer& buffer, uint32_t value);
// Leaves `out` unchanged and sets kReadPastEnd when fewer than 4 bytes remain.
void GrowableBufferReadU32(GrowableBuffer& buffer, uint32_t& out);
// Frees the block; the buffer is empty and has no room.
void FreeGrowableBuffer(GrowableBuffer& buffer);
