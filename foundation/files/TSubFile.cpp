/*
 * Presents a bounded stretch of a parent stream as a stream of its own. Reads pass through two
 * read-aheads, the window's and then the parent's. m_position follows the parent's logical
 * position, so it runs ahead of the window's reader by Buffered().
 */
#include "foundation/files/TSubFile.h"

TSubFile::TSubFile(TStream* parent, uint32_t end, uint32_t start)
    : m_parent(parent), m_start(start), m_end(end), m_position(parent->Tell()) {}

uint32_t TSubFile::Tell() { return m_position - m_start - Buffered(); }

uint32_t TSubFile::RawWrite(const void* data, uint32_t n) {
  const uint32_t written = m_parent->WriteBytes(data, n);
  m_position += written;
  return written;
}

uint32_t TSubFile::RawRead(void* dest, uint32_t n) {
  // Returning here keeps m_end - m_position from wrapping below. With 10 bytes left, a refill
  // asking for 4096 is granted 10.
  if (m_position >= m_end) return 0;
  const uint32_t granted = n < m_end - m_position ? n : m_end - m_position;
  uint32_t got;
  if (granted > m_parent->m_buffered) {
    got = m_parent->ReadBuffered(dest, granted);
  } else {
    m_parent->TakeFromBuffer(dest, granted);
    got = granted;
  }
  m_position += got;
  if (got < granted) SetError(kErrorIO);
  return got;
}

void TSubFile::RawSeek(int64_t offset, int whence) {
  int64_t target;
  if (whence == kFromStart) target = static_cast<int64_t>(m_start) + offset;
  else if (whence == kFromCurrent) target = static_cast<int64_t>(m_position) - Buffered() + offset;
  else target = static_cast<int64_t>(m_end) + offset;
  // After both clamps the target lies within the uint32_t window bounds, so the narrowing casts
  // lose nothing.
  if (target < m_start) target = m_start;
  if (target > m_end) target = m_end;
  if (static_cast<uint32_t>(target) == m_position) return;
  m_position = static_cast<uint32_t>(target);
  m_parent->MoveTo(m_position);
}

bool TSubFile::AtEnd() {
  if (Buffered() > 0) return false;
  return m_position >= m_end;
}

bool ReadSizedBlockWindow(TStream& parent, uint32_t limit, uint32_t& start, uint32_t& end) {
  uint32_t size = 0;
  const bool read = parent.ReadU32(size, 0);
  start = end = parent.Tell();
  if (!read || size == TStream::kOpenBlockMarker || size == 0xFFFFFFFFu) return false;
  // The first test rules out wrap-around, so start + size in the second is a true sum.
  if (size > UINT32_MAX - start || start + size > limit) return false;
  end = start + size;
  return true;
}
