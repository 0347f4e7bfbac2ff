/*
 * Builds each word by shifts, so neither the host's byte order nor the alignment of p matters;
 * floats travel as their bit patterns.
 */
#pragma once
// Little-endian words in payload bytes, read and written byte by byte.

#include <bit>
#include <cstdint>

inline uint32_t LoadU32LE(const uint8_t* p) {
  // Bytes 01 02 00 00 give 1 | 2 << 8 = 513.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline void StoreU32LE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline float LoadF32LE(const uint8_t* p) { return std::bit_cast<float>(LoadU32LE(p)); }
inline void StoreF32LE(uint8_t* p, float v) { StoreU32LE(p, std::bit_cast<uint32_t>(v)); }
