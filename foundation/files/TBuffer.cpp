/*
 * Serves a TStream from a growable memory buffer. The buffer's own position runs ahead of the
 * logical one by the Buffered() bytes already read ahead, so Tell(), AtEnd() and relative seeks
 * take that count off.
 */
#include "foundation/files/TBuffer.h"

#include <new>

#include "platform/zun/standard/DynamicBuffer.h"

namespace {

// Above this size the buffer grows in big steps rather than doubling from
// small ones, so request bodies of many megabytes are not copied over and over.
constexpr size_t kGrowthThreshold = 16384;
constexpr size_t kGrowthStep = 65536;

}  // namespace

TBuffer::TBuffer() : m_buffer(new Zun::DynamicBuffer), m_owns(true) {}

TBuffer::TBuffer(Zun::DynamicBuffer* buffer, bool owns)
    : m_buffer(buffer ? buffer : new Zun::DynamicBuffer), m_owns(buffer ? owns : true) {}

TBuffer::~TBuffer() {
  if (m_owns) delete m_buffer;
}

void TBuffer::Reset() {
  ClearBuffer();
  m_buffer->Clean();
}

uint32_t TBuffer::Tell() { return static_cast<uint32_t>(m_buffer->Position() - Buffered()); }

uint32_t TBuffer::RawWrite(const void* data, uint32_t n) {
  size_t written = 0;
  try {
    // With 20000 bytes of room, 100 bytes written at 19990 pass the end, so AddLength() is asked
    // for 65636. Up to the threshold, growth is left to Write().
    if (m_buffer->Position() + n > m_buffer->Size() && m_buffer->Size() > kGrowthThreshold)
      m_buffer->AddLength(static_cast<size_t>(n) + kGrowthStep);
    written = m_buffer->Write(data, n);
  } catch (const std::bad_alloc&) {
    // Running out of memory becomes the stream's error word and a count of 0, not an exception.
    written = 0;
  }
  if (written < n) {
    SetError(kErrorString);
    return 0;
  }
  return static_cast<uint32_t>(written);
}

uint32_t TBuffer::RawRead(void* dest, uint32_t n) { return static_cast<uint32_t>(m_buffer->Read(dest, n)); }

void TBuffer::RawSeek(int64_t offset, int whence) {
  int64_t target = offset;
  // Buffer position 100 with 30 bytes read ahead is logical 70, so offset 5 aims at 75.
  if (whence == kFromCurrent)
    target = static_cast<int64_t>(m_buffer->Position()) - static_cast<int64_t>(Buffered()) + offset;
  else if (whence == kFromEnd)
    target = static_cast<int64_t>(m_buffer->DataLength()) - offset;
  if (target < 0) target = 0;
  m_buffer->SetPosition(static_cast<size_t>(target));  // stops at the room's end
}

bool TBuffer::AtEnd() { return m_buffer->Position() - Buffered() >= m_buffer->DataLength(); }
