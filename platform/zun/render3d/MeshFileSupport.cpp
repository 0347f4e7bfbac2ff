/*
 * Reads and writes the small building blocks of mesh files. The three string readers share Take,
 * which checks the stored length against the limit and the bytes left before it exposes any text.
 * Bulk readers check the whole run up front, while writers stop at the first failure and may leave
 * part of a record behind. A size mark needs its two calls in order, with the chunk's content
 * written between them.
 */
#include "platform/zun/render3d/MeshFileSupport.h"

#include <cstring>
#include <vector>

#include "platform/zun/standard/Alloc.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/MemoryFile.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"

namespace Zun {
namespace {

// The text bytes of the next padded string, position moved past it; false,
// position unchanged, when it does not lie inside the image.
bool Take(MemoryFile& file, const char*& text, size_t& length) {
  const size_t start = file.Position();
  uint32_t n = 0;
  if (!file.Read(n)) return false;
  if (n > MeshFileSupport::kMaxPaddedBytes || n > file.Remaining()) {
    file.SetPosition(start);
    return false;
  }
  // Points into the file's own image, so callers copy the text at once and do not rely on a NUL
  // after it.
  text = reinterpret_cast<const char*>(file.Data() + file.Position());
  const void* nul = std::memchr(text, '\0', n);
  length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : n;
  file.Skip(n);
  return true;
}

}  // namespace

bool MeshFileSupport::WritePaddedString(File& file, const char* text) {
  const size_t length = text ? std::strlen(text) : 0;
  if (length > kMaxPaddedText) return false;
  // Leaves room for at least one NUL: 3 characters give n = 4, 4 characters give n = 8, and an
  // empty or null text gives n = 4.
  const uint32_t n = static_cast<uint32_t>((length + 4) & ~size_t{3});
  std::vector<char> bytes(n, '\0');
  if (length) std::memcpy(bytes.data(), text, length);
  return file.Write(n) && file.Write(bytes.data(), n) == n;
}

bool MeshFileSupport::ReadPaddedString(MemoryFile& file, String& out) {
  const char* text;
  size_t length;
  if (!Take(file, text, length)) return false;
  out.Assign(text, length);
  return true;
}

bool MeshFileSupport::ReadPaddedString(MemoryFile& file, PString& out) {
  const char* text;
  size_t length;
  if (!Take(file, text, length)) return false;
  out = PString(text, length);
  return true;
}

char* MeshFileSupport::ReadPaddedString(MemoryFile& file) {
  const char* text;
  size_t length;
  if (!Take(file, text, length)) return nullptr;
  // One byte more than the text, since the stored bytes may hold no NUL.
  char* copy = static_cast<char*>(Alloc::New(length + 1));
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

int64_t MeshFileSupport::MarkSizePos(File& file) {
  const int64_t mark = file.Tell();
  if (mark < 0 || !file.Write(uint32_t{0})) return -1;
  return mark;
}

bool MeshFileSupport::WriteSizeAtMark(File& file, int64_t mark) {
  const int64_t end = file.Tell();
  if (mark < 0 || end < mark + 4 || end - (mark + 4) > int64_t{0xFFFFFFFF}) return false;
  // The placeholder's own 4 bytes are not counted: mark 100 and end 164 store 60.
  const uint32_t size = static_cast<uint32_t>(end - (mark + 4));
  const bool written = file.Seek(mark, 0) == mark && file.Write(size);
  // Seeks back to the end even after a failed write, so appending can go on and marks can be
  // nested.
  return file.Seek(end, 0) == end && written;
}

bool MeshFileSupport::WriteFaceNeighbors(File& file, const GeometryChunk::FaceNeighbors* records,
                                         uint32_t count) {
  for (uint32_t f = 0; f < count; ++f)
    for (uint32_t word : records[f].neighbour)
      if (!file.Write(word)) return false;
  return true;
}

bool MeshFileSupport::ReadFaceNeighbors(MemoryFile& file, GeometryChunk::FaceNeighbors* records, uint32_t count) {
  // The product is taken in 64 bits; in 32 bits a count of 357913942 would wrap to 8 and pass.
  // Once it holds, the reads below need no check of their own.
  if (uint64_t{count} * kFaceNeighborsBytes > file.Remaining()) return false;
  for (uint32_t f = 0; f < count; ++f)
    for (uint32_t& word : records[f].neighbour) file.Read(word);
  return true;
}

bool MeshFileSupport::WriteFloats(File& file, const float* values, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (!file.Write(values[i])) return false;
  return true;
}

bool MeshFileSupport::ReadFloats(MemoryFile& file, float* values, uint32_t count) {
  if (uint64_t{count} * 4 > file.Remaining()) return false;
  for (uint32_t i = 0; i < count; ++i) file.Read(values[i]);
  return true;
}

}  // namespace Zun
