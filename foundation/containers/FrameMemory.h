#pragma once

// An arena of fixed-size frames: allocation bumps a cursor inside the current
// frame, and memory is returned only as a whole by Clear (or destruction).

#include <cstdint>

namespace Utils {

class FrameMemory {
 public:
  static constexpr uint32_t kDefaultFrameSize = 2048;

  explicit FrameMemory(uint32_t frameSize = kDefaultFrameSize);
  virtual ~FrameMemory();
  FrameMemory(const FrameMemory&) = delete;
  FrameMemory& operator=(const FrameMemory&) = delete;

  // Memory for `size` bytes at a multiple of `alignment` (a power of two).
  // A request that cannot fit a frame gets a chunk of its own, so only an
  // invalid alignment, a size past 4 GiB or a cleared arena gives null.
  void* AllocAligned(uint32_t size, uint32_t alignment);
  // A copy of the text in the arena; null stays null.
  char* CopyString(const char* text);
  // Frees every frame; the arena hands out nothing more afterwards.
  void Clear();

  // Bytes handed out, alignment slack included.
  uint32_t Used() const { return m_used; }
  uint32_t Count() const { return m_count; }
  uint32_t FrameSize() const { return m_frameSize; }

 private:
  struct Frame;

  Frame* NewFrame(uint64_t dataSize);

  Frame* m_first = nullptr;
  Frame* m_current = nullptr;
  uint32_t m_used = 0;
  uint32_t m_count = 0;
  uint32_t m_frameSize = 0;
};

}  // namespace Utils
