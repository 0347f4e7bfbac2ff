/*
 * Parses a chunked texture container held in memory into a TextureFile, and serialises the first
 * slice of one as a DDS file. ReadTextureFile checks the outer header, then walks the chunks,
 * giving each its own Reader bounded to that chunk. INFO has to come before any MIP, because its
 * dimensions, level count and format decide what each level must look like. WriteDDS relies on the
 * level order that the reader enforces, and copies the level bytes unchanged behind a header.
 */
#include "texture2dds/TextureFile.h"

#include <algorithm>

namespace {

// Puts the first character in the lowest byte, matching the byte order of U32 and Put, so "DDS "
// becomes 0x20534444. The array length of 5 is four characters and the terminator; a literal of
// another length does not compile.
constexpr uint32_t Tag(const char (&t)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) | static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[3])) << 24;
}

// A cursor whose positions are absolute in the whole buffer. m_pos must not pass m_end: the
// subtractions are unsigned and would wrap, so a caller compares a size with Left() before it
// calls Skip.
class Reader {
 public:
  Reader(const std::vector<uint8_t>& bytes, size_t begin, size_t end) : m_bytes(bytes), m_pos(begin), m_end(end) {}
  bool U32(uint32_t& out) {
    if (m_end - m_pos < 4) return false;
    out = static_cast<uint32_t>(m_bytes[m_pos]) | static_cast<uint32_t>(m_bytes[m_pos + 1]) << 8 |
          static_cast<uint32_t>(m_bytes[m_pos + 2]) << 16 | static_cast<uint32_t>(m_bytes[m_pos + 3]) << 24;
    m_pos += 4;
    return true;
  }
  size_t Left() const { return m_end - m_pos; }
  size_t Pos() const { return m_pos; }
  void Skip(size_t n) { m_pos += n; }

 private:
  const std::vector<uint8_t>& m_bytes;
  size_t m_pos;
  size_t m_end;
};

// Bytes of one level of a format at a size; 0 for an unknown format.
uint64_t LevelBytes(uint32_t format, uint32_t width, uint32_t height) {
  // A partial 4x4 block counts as a whole one: 5x3 in format 10 is 2 * 1 blocks, so 16 bytes.
  const uint64_t blocks = uint64_t{(width + 3) / 4} * ((height + 3) / 4);
  switch (format) {
    case 1:
    case 3:
    case 5:
      return uint64_t{width} * height * 4;
    case 10:
      return blocks * 8;
    case 11:
    case 12:
      return blocks * 16;
    default:
      return 0;
  }
}

void Put(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

bool ReadTextureFile(const std::vector<uint8_t>& bytes, TextureFile& out, std::string& error) {
  out = TextureFile();
  Reader file(bytes, 0, bytes.size());
  uint32_t tag = 0, size = 0, form = 0;
  // The size field counts what follows it, form tag included: a file of 100 bytes must hold 92.
  if (!file.U32(tag) || tag != Tag("ZURF") || !file.U32(size) || size != file.Left() || !file.U32(form) ||
      form != Tag("MMTF")) {
    error = "not a ZURF file of form MMTF, or its size is wrong";
    return false;
  }
  bool info = false;
  while (file.Left() > 0) {
    uint32_t chunkSize = 0;
    if (!file.U32(tag) || !file.U32(chunkSize) || chunkSize > file.Left()) {
      error = "a chunk runs past the end of the file";
      return false;
    }
    Reader chunk(bytes, file.Pos(), file.Pos() + chunkSize);
    // The outer cursor passes the chunk at once, so the next one is found however much of this one
    // is read.
    file.Skip(chunkSize);
    if (tag == Tag("INFO")) {
      uint32_t* fields[] = {&out.version, &out.width,      &out.height,    &out.depth,     &out.mipCount, &out.format,
                            &out.flags,   &out.anisotropy, &out.magFilter, &out.minFilter, &out.mipFilter};
      for (uint32_t* field : fields)
        if (!chunk.U32(*field)) {
          error = "INFO is too short";
          return false;
        }
      // At most 32 levels keeps the shifts by level below the 32 bits of the dimensions. A depth
      // of 0 is accepted here and goes with a file that has no levels.
      if (out.version != 1 || out.width == 0 || out.height == 0 || out.mipCount == 0 || out.mipCount > 32 ||
          out.depth > 4096 || LevelBytes(out.format, 1, 1) == 0) {
        error = "INFO holds values out of range";
        return false;
      }
      info = true;
    } else if (tag == Tag("MIP ")) {
      if (!info) {
        error = "MIP before INFO";
        return false;
      }
      TextureFileLevel level;
      uint32_t count = 0;
      if (!chunk.U32(level.slice) || !chunk.U32(level.level) || !chunk.U32(level.width) || !chunk.U32(level.height) ||
          !chunk.U32(level.bitmapFormat) || !chunk.U32(count) || count != chunk.Left()) {
        error = "MIP header is damaged";
        return false;
      }
      const size_t expectedIndex = out.levels.size();
      if (level.level >= out.mipCount) {
        error = "MIP level beyond the level count";
        return false;
      }
      // Sizes halve per level but stop at 1: 256x64 at level 7 is 2x1.
      const uint32_t wantWidth = std::max(out.width >> level.level, 1u),
                     wantHeight = std::max(out.height >> level.level, 1u);
      // The count of levels read so far dictates what comes next: with mipCount 4, index 5 must be
      // slice 1, level 1. This rules out gaps and duplicates, so the final check need only compare
      // counts.
      if (level.slice != expectedIndex / out.mipCount || level.level != expectedIndex % out.mipCount ||
          level.width != wantWidth || level.height != wantHeight ||
          count != LevelBytes(out.format, level.width, level.height)) {
        error = "MIP out of order or of the wrong size";
        return false;
      }
      level.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(chunk.Pos()),
                         bytes.begin() + static_cast<std::ptrdiff_t>(chunk.Pos() + count));
      out.levels.push_back(std::move(level));
    }
    // Chunks this reader does not know are skipped.
  }
  if (!info || out.levels.size() != uint64_t{out.depth} * out.mipCount) {
    error = "levels are missing";
    return false;
  }
  return true;
}

bool WriteDDS(const TextureFile& texture, std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  if (texture.depth == 0 || texture.levels.empty()) {
    error = "no image";
    return false;
  }
  const bool compressed = texture.format >= 10;
  const uint32_t fourCC = texture.format == 10 ? Tag("DXT1") : texture.format == 11 ? Tag("DXT3") : Tag("DXT5");
  if (texture.format == 5) {
    error = "the alternative uncompressed layout has no DDS form";
    return false;
  }
  const bool alpha = texture.format == 1;
  Put(out, Tag("DDS "));
  Put(out, 124);
  // caps, height, width, pixel format, mip count, linear size
  Put(out, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | (compressed ? 0x80000 : 0x8));
  Put(out, texture.height);
  Put(out, texture.width);
  // The top level's total size for block formats, else the bytes in one row; the 0x80000 or 0x8
  // flag above tells a reader which.
  Put(out, compressed ? static_cast<uint32_t>(texture.levels[0].bytes.size()) : texture.width * 4);
  Put(out, 0);
  Put(out, texture.mipCount);
  for (int i = 0; i < 11; ++i) Put(out, 0);
  Put(out, 32);
  if (compressed) {
    Put(out, 0x4);  // four-character code
    Put(out, fourCC);
    for (int i = 0; i < 5; ++i) Put(out, 0);
  } else {
    Put(out, 0x40 | (alpha ? 0x1 : 0));  // RGB (+ alpha pixels)
    Put(out, 0);
    Put(out, 32);
    // Masks for red, green and blue in a little-endian word, so blue is the first byte in memory.
    Put(out, 0x00FF0000);
    Put(out, 0x0000FF00);
    Put(out, 0x000000FF);
    Put(out, alpha ? 0xFF000000 : 0);
  }
  Put(out, 0x1000 | (texture.mipCount > 1 ? 0x400008 : 0));  // texture, mipmap, complex
  for (int i = 0; i < 4; ++i) Put(out, 0);
  // Levels are stored slice by slice, so the first mipCount entries are slice 0; levels must hold
  // at least that many.
  for (uint32_t level = 0; level < texture.mipCount; ++level) {
    const std::vector<uint8_t>& bytes = texture.levels[level].bytes;
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return true;
}
