/*
 * Loads the remaining bytes of a file, or a copy of a caller's block, into one vector and hands
 * them out through a moving position. The typed reads go through the block read, whose bounds
 * check lets them fail without side effects. The position stays between 0 and the image size,
 * which keeps Remaining from wrapping below zero.
 */
#include "platform/zun/standard/MemoryFile.h"

#include <cstring>

#include "platform/zun/standard/File.h"

namespace Zun {

MemoryFile::MemoryFile(File& file) { Open(file); }

bool MemoryFile::Open(File& file) {
  Close();
  if (!file.IsOpen()) return false;
  const int64_t start = file.Tell();
  const int64_t end = file.Length();
  if (start < 0 || end < start || static_cast<uint64_t>(end - start) > kMaxImageBytes) return false;
  // Filled apart from m_image, so a short read leaves the object empty, as Close made it.
  std::vector<uint8_t> image(static_cast<size_t>(end - start));
  if (!image.empty() && file.Read(image.data(), image.size()) != image.size()) return false;
  m_image.swap(image);
  m_name = file.GetPath().c_str();
  return true;
}

void MemoryFile::Assign(const void* data, size_t size, const char* name) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  m_image.assign(bytes, bytes + (bytes ? size : 0));
  m_position = 0;
  m_name = name ? name : "";
}

void MemoryFile::Close() {
  // Swapping with a temporary gives the memory back; clear would keep the capacity.
  std::vector<uint8_t>().swap(m_image);
  m_position = 0;
  m_name.Clear();
}

void MemoryFile::SetPosition(size_t position) {
  m_position = position < m_image.size() ? position : m_image.size();
}

void MemoryFile::Move(int64_t distance) {
  if (distance < 0) {
    // Adding 1 before negating keeps INT64_MIN from overflowing; for -3 this gives -(-2) + 1 = 3.
    const uint64_t back = static_cast<uint64_t>(-(distance + 1)) + 1;
    m_position = back >= m_position ? 0 : m_position - static_cast<size_t>(back);
  } else {
    const uint64_t ahead = static_cast<uint64_t>(distance);
    m_position = ahead >= Remaining() ? m_image.size() : m_position + static_cast<size_t>(ahead);
  }
}

bool MemoryFile::Read(void* dest, size_t bytes) {
  // Compared with what remains, since m_position + bytes could wrap for a huge count.
  if (bytes > Remaining()) return false;
  if (bytes) std::memcpy(dest, m_image.data() + m_position, bytes);
  m_position += bytes;
  return true;
}

bool MemoryFile::Skip(size_t bytes) {
  if (bytes > Remaining()) return false;
  m_position += bytes;
  return true;
}

bool MemoryFile::Read(uint8_t& value) { return Read(&value, 1); }

bool MemoryFile::Read(uint16_t& value) {
  uint8_t b[2];
  if (!Read(b, sizeof b)) return false;
  value = static_cast<uint16_t>(b[0] | (b[1] << 8));
  return true;
}

bool MemoryFile::Read(uint32_t& value) {
  uint8_t b[4];
  if (!Read(b, sizeof b)) return false;
  // Widened before shifting, because a byte of 0x80 or more shifted by 24 would not fit in an int.
  value = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
          (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return true;
}

bool MemoryFile::Read(int32_t& value) {
  uint32_t bits;
  if (!Read(bits)) return false;
  value = static_cast<int32_t>(bits);
  return true;
}

bool MemoryFile::Read(float& value) {
  uint32_t bits;
  if (!Read(bits)) return false;
  std::memcpy(&value, &bits, sizeof value);
  return true;
}

}  // namespace Zun
