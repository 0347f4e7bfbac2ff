/*
 * Computes the reflected CRC-32 of a buffer, or of a text with A-Z lower-cased. Both entry points
 * start the state at all ones, run it through Update, which takes eight bytes a step and the rest
 * singly, and complement the result. The tables are built at compile time, so no call has to come
 * first.
 */
#include "foundation/CRC32.h"

#include <array>
#include <cstring>

namespace {

using Tables = std::array<std::array<uint32_t, 256>, 8>;

// Table k gives the CRC of a byte followed by k zero bytes, so eight bytes
// are folded in with eight look-ups and no dependency between them.
constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    // Row k adds one zero byte to row k - 1, so row 0 must be complete before this loop.
    for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}

constexpr Tables kTables = MakeTables();

uint32_t Update(uint32_t crc, const uint8_t* p, size_t n) {
  while (n >= 8) {
    const uint32_t lo = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    const uint32_t hi = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    // p[0] has seven bytes after it in the group and so uses table 7; p[7] has none and uses table
    // 0.
    crc = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
          kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
          kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
  return crc;
}

}  // namespace

uint32_t ComputeCRC32(const void* bytes, size_t count) {
  if (bytes == nullptr || count == 0) return 0;
  return ~Update(0xFFFFFFFFu, static_cast<const uint8_t*>(bytes), count);
}

uint32_t ComputeCRC32LowerCase(const char* text) {
  if (text == nullptr || text[0] == '\0') return 0;
  uint32_t crc = 0xFFFFFFFFu;
  uint8_t chunk[256];
  size_t n = 0;
  for (const char* p = text; *p; ++p) {
    uint8_t c = uint8_t(*p);
    if (c >= 'A' && c <= 'Z') c = uint8_t(c + ('a' - 'A'));
    chunk[n++] = c;
    if (n == sizeof chunk) {
      crc = Update(crc, chunk, n);
      n = 0;
    }
  }
  // n is 0 when the length is a multiple of 256; Update then returns crc unchanged.
  return ~Update(crc, chunk, n);
}
