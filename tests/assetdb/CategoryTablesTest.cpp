/*
 * Checks the static category and region tables for the form that code walking them depends on.
 * Each walk runs to an end row and compares the number of rows passed with the table's published
 * count, so a blank row slipped into the middle shows up as a short count. The region tests then
 * check packing, order and aliases, using the country rows as the reference for the names after
 * them. Small helpers judge the spelling of a class or kind and turn a region code back into
 * letters for failure messages.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "assetdb/AssetConfigKeys.h"
#include "assetdb/CategoryTables.h"

namespace {

// Codes of upper-case letters or digits (a "?" may lead one), joined by ";".
bool IsWellFormedClass(const char* text) {
  if (*text == '\0') return false;
  bool atCodeStart = true;
  for (const char* p = text; *p; ++p) {
    if (*p == ';') {
      // A ";" where a code should begin means an empty code, as in ";TR" or "TR;;TV".
      if (atCodeStart) return false;
      atCodeStart = true;
      continue;
    }
    // The casts matter because the character tests are undefined for negative values, which a
    // plain char may hold.
    const bool letter = std::isupper(static_cast<unsigned char>(*p)) || std::isdigit(static_cast<unsigned char>(*p));
    if (!letter && !(*p == '?' && atCodeStart)) return false;
    atCodeStart = false;
  }
  // Still waiting for a code here means the text ended in ";", as "TR;" does.
  return !atCodeStart;
}

// Empty text passes, which lets rows leave the qualifier, or in the code table the kind, blank.
// Digits and hyphens pass too.
bool IsLowerKind(const char* text) {
  for (const char* p = text; *p; ++p)
    if (std::isupper(static_cast<unsigned char>(*p)) || *p == ' ') return false;
  return true;
}

// Takes the two low bytes, the higher one first: 0x20204144 gives "AD". The blanks in the upper
// half are dropped.
std::string RegionText(uint32_t code) {
  return std::string{static_cast<char>((code >> 8) & 0xFF), static_cast<char>(code & 0xFF)};
}

TEST(CategoryTablesTest, KindTableEndsAtItsOnlyRowWithoutAKind) {
  size_t rows = 0;
  while (*KindCategoryClassTable[rows].kind != '\0') {
    const KindCategoryClassRow& row = KindCategoryClassTable[rows];
    // Look-ups lower-case the kind they are given, so a row kind with a
    // capital could never be found.
    EXPECT_TRUE(IsLowerKind(row.kind)) << row.kind;
    EXPECT_TRUE(IsLowerKind(row.qualifier)) << row.qualifier;
    EXPECT_TRUE(IsWellFormedClass(row.categoryClass)) << row.kind << " " << row.categoryClass;
    ++rows;
  }
  // The walk stops at the first blank kind, so this fails both when a row is added without raising
  // the count and when a blank kind appears too early.
  EXPECT_EQ(rows, kKindCategoryClassRows);
}

// This walk ends on an empty class and not on an empty kind, because a row here may leave its kind
// blank and still be a real row.
TEST(CategoryTablesTest, KindCodeTableEndsAtItsAllEmptyRow) {
  size_t rows = 0;
  while (*KindCodeCategoryClassTable[rows].categoryClass != '\0') {
    const KindCodeCategoryClassRow& row = KindCodeCategoryClassTable[rows];
    const size_t codeLength = std::strlen(row.code);
    EXPECT_TRUE(codeLength == 2 || codeLength == 3) << row.code;
    for (const char* p = row.code; *p; ++p) EXPECT_TRUE(std::isupper(static_cast<unsigned char>(*p))) << row.code;
    EXPECT_TRUE(IsLowerKind(row.kind)) << row.kind;
    EXPECT_TRUE(IsWellFormedClass(row.categoryClass)) << row.code << " " << row.categoryClass;
    ++rows;
  }
  EXPECT_EQ(rows, kKindCodeCategoryClassRows);
  // The loop looked only at the class, so the row it stopped on is checked for a blank kind and
  // code as well.
  const KindCodeCategoryClassRow& last = KindCodeCategoryClassTable[rows];
  EXPECT_STREQ(last.kind, "");
  EXPECT_STREQ(last.code, "");
}

TEST(CategoryTablesTest, DisplayNameTablesEndWithEmptyRowsAndFlagTheSplitClasses) {
  size_t rows = 0;
  std::set<std::string> flagged;
  for (; *CategoryClassNameTable[rows].categoryClass != '\0'; ++rows) {
    const CategoryClassNameRow& row = CategoryClassNameTable[rows];
    EXPECT_NE(*row.name, '\0');
    if (row.flag) flagged.insert(row.categoryClass);
  }
  EXPECT_EQ(rows, kCategoryClassNameRows);
  EXPECT_STREQ(CategoryClassNameTable[rows].name, "");
  // Compares the whole set, so a flag missing from one of these four classes fails just as a flag
  // on a fifth does.
  EXPECT_EQ(flagged, (std::set<std::string>{"TX;ENV", "TK;BRG", "TK;SPL", "TK;TUN"}));

  rows = 0;
  while (*CategoryClassKindNameTable[rows].categoryClass != '\0') {
    EXPECT_TRUE(IsLowerKind(CategoryClassKindNameTable[rows].name)) << CategoryClassKindNameTable[rows].name;
    ++rows;
  }
  // The 26 named classes, then the fallback for any other class.
  EXPECT_EQ(rows, 26u);
  // The fallback row has an empty class too, so the loop stops on it and not at the table's end.
  // The real end is the row after it, where the name is empty as well.
  EXPECT_STREQ(CategoryClassKindNameTable[rows].name, "misc");
  EXPECT_STREQ(CategoryClassKindNameTable[rows + 1].categoryClass, "");
  EXPECT_STREQ(CategoryClassKindNameTable[rows + 1].name, "");
}

// The first character lands in bits 8 to 15 and the second in bits 0 to 7, under two 0x20 bytes:
// 'U' (0x55) and 'K' (0x4B) give 0x2020554B. The "Generic" row, coded "00", sits straight after
// the last country.
TEST(CategoryTablesTest, RegionCodesPackTwoCharactersAfterTwoBlanks) {
  EXPECT_EQ(MakeRegionCode('A', 'D'), 0x20204144u);
  EXPECT_EQ(MakeRegionCode('U', 'K'), 0x2020554Bu);
  EXPECT_EQ(MakeRegionCode('0', '0'), 0x20203030u);
  EXPECT_EQ(RegionTable[0].code, 0x20204144u);
  EXPECT_STREQ(RegionTable[0].name, "Andorra");
  EXPECT_STREQ(RegionTable[kRegionCountryRows - 1].name, "Zimbabwe");
  EXPECT_STREQ(RegionTable[kRegionCountryRows].name, "Generic");
  EXPECT_EQ(RegionTable[kRegionCountryRows].code, 0x20203030u);
}

TEST(CategoryTablesTest, CountryRowsAreInCodeOrderAndEveryNameMapsToACountry) {
  std::set<uint32_t> countries;
  for (size_t i = 0; i < kRegionCountryRows; ++i) {
    const uint32_t code = RegionTable[i].code;
    EXPECT_EQ(code >> 16, 0x2020u);
    EXPECT_TRUE(std::isupper(static_cast<int>((code >> 8) & 0xFF)) && std::isupper(static_cast<int>(code & 0xFF)))
        << RegionText(code);
    if (i > 0) {
      // Strictly less, so a repeated code fails as well as a misplaced one. With the first letter
      // in the higher byte, numeric order is alphabetical order.
      EXPECT_LT(RegionTable[i - 1].code, code) << RegionText(code);
    }
    countries.insert(code);
  }
  // The withdrawn codes of the older edition are all there.
  for (const char* code : {"AN", "CS", "FX", "NT", "SU", "TP", "YU", "ZR", "GB", "UK"})
    EXPECT_EQ(countries.count(MakeRegionCode(code[0], code[1])), 1u) << code;
  // Starts one past the "Generic" row, whose code "00" is no country and would fail the check.
  for (size_t i = kRegionCountryRows + 1; i < kRegionRows; ++i)
    EXPECT_EQ(countries.count(RegionTable[i].code), 1u) << RegionTable[i].name;
}

TEST(CategoryTablesTest, RegionNamesKeepTheirHistoricalCodes) {
  struct Case {
    const char* name;
    const char* code;
  };
  // "GB" names both the country and, later, an alias of UK; "RSA" has always
  // stood for RU, and stored region codes rely on it. Every row of a name
  // must agree on its code.
  const Case cases[] = {{"Great Britain", "GB"}, {"United Kingdom", "UK"}, {"GB", "UK"},
                        {"RSA", "RU"},           {"USA", "US"},            {"Swiss_Alps", "CH"},
                        {"ESP", "ES"}};
  for (const Case& c : cases) {
    size_t found = 0;
    // Goes through the whole table without stopping at the first hit, since a name may have
    // several rows and each must carry the same code.
    for (const RegionRow& row : RegionTable) {
      if (std::strcmp(row.name, c.name) != 0) continue;
      ++found;
      EXPECT_EQ(row.code, MakeRegionCode(c.code[0], c.code[1])) << c.name;
    }
    // Without this a name that had vanished from the table would pass, as no row would have been
    // compared.
    EXPECT_GE(found, 1u) << c.name;
  }
}

TEST(CategoryTablesTest, ConfigurationKeysAreInternedOnce) {
  const AssetConfigKeys& keys = GetAssetConfigKeys();
  // Both calls must give the same object, so references to the keys taken in different places
  // agree.
  EXPECT_EQ(&keys, &GetAssetConfigKeys());
  EXPECT_EQ(keys.korvexBuild, Zun::PString("korvex-build"));
  EXPECT_EQ(keys.categoryClass, Zun::PString("category-class"));
  EXPECT_EQ(keys.meshTable, Zun::PString("mesh-table"));
  EXPECT_STREQ(keys.customText.c_str(), "Custom");
  EXPECT_EQ(keys.custom, Zun::PString("Custom"));
}

}  // namespace
