/*
 * Holds bytes in one heap block, with reads and writes sharing a single position. Growth goes
 * through Reserve, which moves the data to a new block, so pointers from Data() go stale then. The
 * data length never exceeds the room; the position may lie past the data but not past the room.
 */
#include "platform/zun/standard/DynamicBuffer.h"

#include <cstdint>
#include <cstring>

#include "platform/zun/standard/Alloc.h"

namespace Zun {

DynamicBuffer::DynamicBuffer(size_t length, size_t capacity) {
  Reserve(capacity > length ? capacity : length);
  SetDataLength(length);
}

DynamicBuffer::~DynamicBuffer() { Alloc::Delete(m_data); }

void DynamicBuffer::Reserve(size_t capacity) {
  // The null check lets a buffer of zero capacity still get its first block.
  if (capacity <= m_capacity && m_data) return;
  auto* data = static_cast<uint8_t*>(Alloc::New(capacity));
  // Only bytes in use are copied, so whoever extends the data must fill the rest.
  if (m_length) std::memcpy(data, m_data, m_length);
  Alloc::Delete(m_data);
  m_data = data;
  m_capacity = capacity;
}

size_t DynamicBuffer::Read(void* dest, size_t bytes) {
  if (!dest || m_position >= m_length) return 0;
  const size_t n = bytes < m_length - m_position ? bytes : m_length - m_position;
  std::memcpy(dest, m_data + m_position, n);
  m_position += n;
  return n;
}

size_t DynamicBuffer::Write(const void* src, size_t bytes) {
  if (!src || bytes == 0) return 0;
  if (bytes > SIZE_MAX - m_position) return 0;
  const size_t end = m_position + bytes;
  if (end > m_capacity) {
    // With 512 bytes of room, an end of 1100 doubles twice to 2048; where doubling would overflow,
    // end itself is taken.
    size_t capacity = m_capacity ? m_capacity : 64;
    while (capacity < end) capacity = capacity > SIZE_MAX / 2 ? end : capacity * 2;
    Reserve(capacity);
  }
  if (m_position > m_length) std::memset(m_data + m_length, 0, m_position - m_length);
  std::memcpy(m_data + m_position, src, bytes);
  m_position = end;
  if (end > m_length) m_length = end;
  return bytes;
}

size_t DynamicBuffer::Read(void* dest, size_t size, size_t count) {
  if (size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
  // With 10 bytes left and items of 4, two are read and the position stops before the last 2
  // bytes.
  const size_t available = m_position < m_length ? (m_length - m_position) / size : 0;
  const size_t items = count < available ? count : available;
  return Read(dest, items * size) / size;
}

size_t DynamicBuffer::Write(const void* src, size_t size, size_t count) {
  if (size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
  return Write(src, size * count) / size;
}

void DynamicBuffer::AddLength(size_t bytes) {
  if (bytes > SIZE_MAX - m_capacity) return;
  // At least the room asked for, and at least double: a buffer that grows
  // by many fixed steps (a reply arriving piece by piece) would otherwise
  // copy all it holds once for every step.
  size_t capacity = m_capacity + bytes;
  // Room of 512 plus 100 becomes 1024, not 612.
  if (m_capacity <= SIZE_MAX / 2 && capacity < m_capacity * 2) capacity = m_capacity * 2;
  Reserve(capacity);
}

void DynamicBuffer::Clean() {
  // The old bytes stay in the block, but are overwritten or zeroed before they count as data
  // again.
  m_length = 0;
  m_position = 0;
}

void DynamicBuffer::SetPosition(size_t position) { m_position = position < m_capacity ? position : m_capacity; }

void DynamicBuffer::SetDataLength(size_t length) {
  if (length > m_capacity) Reserve(length);
  if (length > m_length) std::memset(m_data + m_length, 0, length - m_length);
  m_length = length;
  if (m_position > m_length) m_position = m_length;
}

}  // namespace Zun
