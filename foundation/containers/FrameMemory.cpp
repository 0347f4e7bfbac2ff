#include "foundation/containers/FrameMemory.h"

#include <algorithm>
#include <cstring>

#include "platform/zun/standard/Alloc.h"

namespace Utils {

// The frame's bytes follow this header.
struct FrameMemory::Frame {
  unsigned char* data;
  uint64_t used;
  uint64_t size;
  Frame* next;
};

FrameMemory::FrameMemory(uint32_t frameSize, uint32_t firstFrameSize)
    : m_frameSize(frameSize),
      m_nextFrameSize(firstFrameSize && firstFrameSize < frameSize ? firstFrameSize : frameSize) {}

FrameMemory::~FrameMemory() { Clear(); }

// Every frame and chunk goes in front of the list, which only Clear walks.
FrameMemory::Frame* FrameMemory::NewFrame(uint64_t dataSize) {
  auto* frame = static_cast<Frame*>(Zun::Alloc::New(sizeof(Frame) + static_cast<size_t>(dataSize)));
  frame->data = reinterpret_cast<unsigned char*>(frame + 1);
  frame->used = 0;
  frame->size = dataSize;
  frame->next = m_first;
  m_first = frame;
  return frame;
}

FrameMemory::Frame* FrameMemory::AddFrame(uint64_t need) {
  uint64_t size = m_nextFrameSize;
  while (size < need) size *= 2;
  if (size > m_frameSize) size = m_frameSize;
  m_nextFrameSize = static_cast<uint32_t>(std::min<uint64_t>(2 * size, m_frameSize));
  m_current = NewFrame(size);
  return m_current;
}

void* FrameMemory::AllocAligned(uint32_t size, uint32_t alignment) {
  if (m_frameSize == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  // The whole slack is reserved, so the aligned result always fits what was counted.
  const uint64_t need = uint64_t{size} + alignment - 1;
  if (need > UINT32_MAX) return nullptr;
  Frame* frame = m_current;
  if (need > m_frameSize) {
    // Long texts (string literals, path keys in small-frame arenas) would
    // otherwise come back null. An oversize chunk is freed with the frames
    // but never becomes the current frame.
    frame = NewFrame(need);
  } else if (!frame || frame->used + need > frame->size) {
    frame = AddFrame(need);
  }
  const uintptr_t start = reinterpret_cast<uintptr_t>(frame->data + frame->used);
  const uintptr_t aligned = (start + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
  frame->used += need;
  m_used += static_cast<uint32_t>(need);
  ++m_count;
  return reinterpret_cast<void*>(aligned);
}

char* FrameMemory::CopyString(const char* text) {
  if (!text) return nullptr;
  const size_t length = std::strlen(text);
  if (length >= UINT32_MAX) return nullptr;
  auto* copy = static_cast<char*>(AllocAligned(static_cast<uint32_t>(length + 1), 1));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

void FrameMemory::Clear() {
  while (m_first) {
    Frame* next = m_first->next;
    Zun::Alloc::Delete(m_first);
    m_first = next;
  }
  m_current = nullptr;
  m_used = 0;
  m_count = 0;
  m_frameSize = 0;
  m_nextFrameSize = 0;
}

}  // namespace Utils
