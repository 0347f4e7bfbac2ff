#include "foundation/containers/FrameMemory.h"

#include <cstring>

#include "platform/zun/standard/Alloc.h"

namespace Utils {

// The frame's bytes follow this header.
struct FrameMemory::Frame {
  unsigned char* data;
  uint64_t used;
  Frame* next;
};

FrameMemory::FrameMemory(uint32_t frameSize) : m_frameSize(frameSize) {
  if (m_frameSize == 0) return;
  m_first = m_current = NewFrame(m_frameSize);
}

FrameMemory::~FrameMemory() { Clear(); }

FrameMemory::Frame* FrameMemory::NewFrame(uint64_t dataSize) {
  auto* frame = static_cast<Frame*>(Zun::Alloc::New(sizeof(Frame) + static_cast<size_t>(dataSize)));
  frame->data = reinterpret_cast<unsigned char*>(frame + 1);
  frame->used = 0;
  frame->next = nullptr;
  return frame;
}

void* FrameMemory::AllocAligned(uint32_t size, uint32_t alignment) {
  if (!m_current || alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  // The whole slack is reserved, so the aligned result always fits what was counted.
  const uint64_t need = uint64_t{size} + alignment - 1;
  if (need > UINT32_MAX) return nullptr;
  Frame* frame = m_current;
  if (need > m_frameSize) {
    // Long texts (string literals, path keys in small-frame arenas) would
    // otherwise come back null. An oversize chunk goes in front of the list,
    // where it is freed with the rest but never becomes the current frame.
    frame = NewFrame(need);
    frame->next = m_first;
    m_first = frame;
  } else {
    while (frame->used + need > m_frameSize) {
      if (!frame->next) {
        Frame* added = NewFrame(m_frameSize);
        added->next = frame->next;
        frame->next = added;
      }
      frame = frame->next;
    }
    m_current = frame;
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
}

}  // namespace Utils
