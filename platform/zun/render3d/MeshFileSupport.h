#pragma once
// What every mesh definition inherits from the engine for its files
// (Zun::MeshFileSupport): the mesh origin and orientation, padded strings,
// chunk size marks and little-endian float runs.
//
// Padded string (platform/zun/doc/padded-string.md): u32 n, then n bytes:
// the text, a NUL and NUL padding, n = (length + 4) rounded down to a
// multiple of 4, so n is a multiple of 4 and at least 4. Texts of more than
// kMaxPaddedText bytes are not written. The reader takes the text up to the
// first NUL of the n bytes (all of them when there is none) and refuses an
// n beyond kMaxPaddedBytes or the bytes left: the target is then unchanged
// and the position stays before n.
//
// Face-neighbour record (platform/zun/doc/face-neighbours.md): 12 bytes,
// the three neighbour words of one face as u32, edge 0 first.
//
// Size mark: MarkSizePos writes a u32 placeholder and returns where it
// stands; WriteSizeAtMark patches it with the bytes written after it.

#include <cstdint>

#include "platform/zun/render3d/Quaternion.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/render3d/Vector3.h"

namespace Zun {

class File;
class MemoryFile;
class PString;
class String;

class MeshFileSupport {
 public:
  static constexpr uint32_t kMaxPaddedBytes = 65536;
  static constexpr uint32_t kMaxPaddedText = kMaxPaddedBytes - 4;

  Vector3 m_origin;
  Quaternion m_orientation;

  static bool WritePaddedString(File& file, const char* text);
  static bool ReadPaddedString(MemoryFile& file, String& out);
  static bool ReadPaddedString(MemoryFile& file, PString& out);
  // A new NUL-terminated copy (Alloc::New; the caller frees it with
  // Alloc::Delete), or null when the string cannot be read.
  static char* ReadPaddedString(MemoryFile& file);

  // -1 when the placeholder cannot be written.
  static int64_t MarkSizePos(File& file);
  // False when the mark is bad, the size does not fit 32 bits or the file
  // cannot be written; the position ends where it was.
  static bool WriteSizeAtMark(File& file, int64_t mark);

  static constexpr uint32_t kFaceNeighborsBytes = 12;
  static bool WriteFaceNeighbors(File& file, const GeometryChunk::FaceNeighbors* records, uint32_t count);
  // All count records, or none (position unchanged).
  static bool ReadFaceNeighbors(MemoryFile& file, GeometryChunk::FaceNeighbors* records, uint32_t count);

  static bool WriteFloats(File& file, const float* values, uint32_t count);
  // All count floats, or none (position unchanged).
  static bool ReadFloats(MemoryFile& file, float* values, uint32_t count);
};

}  // namespace Zun
