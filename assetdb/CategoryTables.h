#pragma once
// The constant vocabulary of asset kinds, category classes and regions.
//
// Plain data only (no interned strings, no start-up work), so the daemon can
// link it and derive the same category texts the tool does. Every table
// keeps its final terminator row, as the scans stop on it; the spans below
// include that row.

#include <cstddef>
#include <cstdint>
#include <span>

// {kind, qualifier expression ("" for none), category class}. A scan stops
// at the first row whose kind is empty.
struct KindCategoryClassRow {
  const char* kind;
  const char* qualifier;
  const char* categoryClass;
};

// {kind ("" for any kind), old category code, category class}. A scan stops
// at the first row whose category class is empty.
struct KindCodeCategoryClassRow {
  const char* kind;
  const char* code;
  const char* categoryClass;
};

// {category class, display name, flag}. Ends with a row of empty texts.
struct CategoryClassNameRow {
  const char* categoryClass;
  const char* name;
  uint32_t flag;
};

// {two characters padded with blanks as a multi-character constant, name}.
struct RegionRow {
  uint32_t code;
  const char* name;
};

// The region word of two characters: "AD" is 0x20204144, stored on disk as
// the bytes 44 41 20 20.
constexpr uint32_t MakeRegionCode(char first, char second) {
  return (0x20u << 24) | (0x20u << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(first)) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(second));
}

inline constexpr size_t kKindCategoryClassRows = 59;
inline constexpr size_t kKindCodeCategoryClassRows = 163;
inline constexpr size_t kCategoryClassNameRows = 36;
// The 26 named rows, then the fallback row (empty class, "misc").
inline constexpr size_t kCategoryClassKindNameRows = 27;
inline constexpr size_t kRegionRows = 264;
// Rows of the region table that are countries; the rest are further names.
inline constexpr size_t kRegionCountryRows = 244;

extern const KindCategoryClassRow KindCategoryClassTable[kKindCategoryClassRows + 1];
extern const KindCodeCategoryClassRow KindCodeCategoryClassTable[kKindCodeCategoryClassRows + 1];
extern const CategoryClassNameRow CategoryClassNameTable[kCategoryClassNameRows + 1];
extern const CategoryClassNameRow CategoryClassKindNameTable[kCategoryClassKindNameRows + 1];
// 264 rows and no terminator row.
extern const RegionRow RegionTable[kRegionRows];
