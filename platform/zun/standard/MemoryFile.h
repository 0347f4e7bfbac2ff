#pragma once
// A whole file held in memory (Zun::MemoryFile), read field by field.
//
// Every read is all or nothing: a value or block is taken only when all of
// its bytes lie inside the image; otherwise the target keeps what it held,
// the position does not move and the read answers false. Multi-byte values
// are little-endian whatever the host. Positions are offsets from the start
// of the image.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/zun/standard/String.h"

namespace Zun {

class File;

class MemoryFile {
 public:
  // The largest file Open takes into memory.
  static constexpr size_t kMaxImageBytes = size_t{512} << 20;

  MemoryFile() = default;
  // Takes the rest of an open file into memory (see Open).
  explicit MemoryFile(File& file);
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Reads the open file from its current position to its end into a new
  // image and remembers its path as Name. False, image empty, when the file
  // is not open, cannot be read or is larger than kMaxImageBytes.
  bool Open(File& file);
  // Copies bytes into a new image; name may be null.
  void Assign(const void* data, size_t size, const char* name = nullptr);
  // Drops the image and the name.
  void Close();

  bool IsEmpty() const { return m_image.empty(); }
  size_t Size() const { return m_image.size(); }
  const uint8_t* Data() const { return m_image.data(); }
  // The path of the file the image came from ("" when none).
  const char* Name() const { return m_name.c_str(); }

  size_t Position() const { return m_position; }
  size_t Remaining() const { return m_image.size() - m_position; }
  // Positions beyond the end are clamped to it.
  void SetPosition(size_t position);
  // Moves by a signed distance, clamped to the image.
  void Move(int64_t distance);

  bool Read(uint8_t& value);
  bool Read(uint16_t& value);
  bool Read(uint32_t& value);
  bool Read(int32_t& value);
  bool Read(float& value);
  // Copies bytes only when the whole run lies inside the image.
  bool Read(void* dest, size_t bytes);
  // Steps over bytes only when they all lie inside the image.
  bool Skip(size_t bytes);

 private:
  std::vector<uint8_t> m_image;
  size_t m_position = 0;
  String m_name;
};

}  // namespace Zun
