#pragma once
// A growable byte buffer with a read/write position (Zun::DynamicBuffer).
// Size() is the room allocated, DataLength() the bytes holding data. Writes
// grow the buffer as needed and extend the data; a write past the data's end
// fills the gap with zeros. Reads stop at the end of the data.

#include <cstddef>
#include <cstdint>

namespace Zun {

class DynamicBuffer {
 public:
  // length bytes of zeroed data and room for at least capacity bytes.
  explicit DynamicBuffer(size_t length = 0, size_t capacity = 512);
  ~DynamicBuffer();
  DynamicBuffer(const DynamicBuffer&) = delete;
  DynamicBuffer& operator=(const DynamicBuffer&) = delete;

  // Bytes moved.
  size_t Read(void* dest, size_t bytes);
  size_t Write(const void* src, size_t bytes);
  // Whole items moved; a read takes only whole items.
  size_t Read(void* dest, size_t size, size_t count);
  size_t Write(const void* src, size_t size, size_t count);

  // Grows the room by bytes; the data is unchanged.
  void AddLength(size_t bytes);
  // Empties the data and moves to position 0; the room stays.
  void Clean();

  size_t Position() const { return m_position; }
  // Positions beyond the room are clamped to it.
  void SetPosition(size_t position);
  size_t Size() const { return m_capacity; }
  size_t DataLength() const { return m_length; }
  // Sets the data length (growing with zeros, or cutting); the position is
  // clamped to the new length.
  void SetDataLength(size_t length);
  uint8_t* Data() { return m_data; }
  const uint8_t* Data() const { return m_data; }

 private:
  void Reserve(size_t capacity);

  uint8_t* m_data = nullptr;
  size_t m_capacity = 0;
  size_t m_length = 0;
  size_t m_position = 0;
};

}  // namespace Zun
