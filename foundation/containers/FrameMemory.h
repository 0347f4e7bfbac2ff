#pragma once

// An arena of frames: allocation bumps a cursor inside the current frame, and
// memory is returned only as a whole by Clear (or destruction). No frame is
// taken before the first allocation.

#include <cstdint>

namespace Utils {

class FrameMemory {
 public:
  static constexpr uint32_t kDefaultFrameSize = 2048;

  // Frames of frameSize bytes. With a smaller firstFrameSize the first frame
  // holds that many and each later one twice the one before, up to
  // frameSize: an arena that holds megabytes in a large compile then costs a
  // small one a block of a few hundred bytes, not two pages it barely uses.
  explicit FrameMemory(uint32_t frameSize = kDefaultFrameSize, uint32_t firstFrameSize = 0);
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
  // A frame with room for at least need bytes (need <= m_frameSize), made current.
  Frame* AddFrame(uint64_t need);

  Frame* m_first = nullptr;
  Frame* m_current = nullptr;
  uint32_t m_used = 0;
  uint32_t m_count = 0;
  uint32_t m_frameSize = 0;
  uint32_t m_nextFrameSize = 0;
};

}  // namespace Utils
