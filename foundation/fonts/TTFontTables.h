#pragma once
// Fixed tables of the TrueType text drawing: the Windows character-set names
// a caller may ask for, and the Unicode-subset rows of a font signature.

#include <cstdint>

// DEFAULT_CHARSET: the value for no name or an unknown one.
inline constexpr uint32_t kTTDefaultCharset = 1;

// The character set of a name, matched without regard to ASCII case.
uint32_t LookupTTFontCharset(const char* name);

// One row per bit of the font signature's Unicode-subset field.
struct TTUnicodeRange {
  uint32_t bit;
  uint32_t first;
  uint32_t last;
  const char* name;
};

inline constexpr uint32_t kTTUnicodeRangeCount = 84;
extern const TTUnicodeRange kTTUnicodeRanges[kTTUnicodeRangeCount];
