/*
 * Checks the category-class helpers by running tables of inputs through them, from the smallest
 * step upwards. Matching of one term comes first, then whole expressions, then cutting and joining
 * of terms, and then the look-ups that turn an asset's kind, code or qualifier into a class. The
 * last tests cover the build number read from a configuration, display names and quote marks. The
 * tests share no state beyond the interned configuration keys, so they can run in any order, and a
 * failing row prints its inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "assetdb/AssetConfigKeys.h"
#include "assetdb/CategoryClass.h"
#include "platform/zun/standard/PString.h"
#include "soup/TDBTagHandle.h"

namespace {

using Zun::PString;

// Shared by the two matching tests, which pass the fields in opposite orders: MatchCategoryTerm
// takes the list first, MatchCategoryClassExpression takes the text first.
struct MatchCase {
  const char* list;
  const char* text;
  bool expected;
};

// Only the text up to its first ";" or "|" counts, so "TV;XX" matches through TV while "|TR"
// begins with an empty term and fails. A leading "-" turns the answer round: "-XX" holds because
// XX is absent, and a bare "-" holds even for an empty list. The list itself is split at ";"
// alone, so "TR|TV" does not contain TV.
TEST(CategoryClassTest, TermMatchesWholeCodesWithCase) {
  const MatchCase cases[] = {
      {"TR;TV;LOC", "TV", true},   {"TR;TV;LOC", "T", false},    {"TR;TV;LOC", "TVX", false},
      {"TR;TV;LOC", "-TV", false}, {"TR;TV;LOC", "-XX", true},   {"", "TR", false},
      {nullptr, "TR", false},      {"TR;TV", "-", true},         {"", "-", true},
      {"TR;TV", "tv", false},      {"TR;TV", "", false},         {"TR;TV", "|TR", false},
      {"TR;;TV", "TV", true},      {"TR|TV", "TV", false},       {"TR;TV", "TV;XX", true},
      {"TR;TV", "TV|XX", true},    {"TR;TV", "--TV", true},      {";;TR", "TR", true},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(MatchCategoryTerm(c.list, c.text), c.expected) << (c.list ? c.list : "(null)") << " / " << c.text;
}

// Within an alternative every term must hold; "|" starts the next alternative. For "XX|-TR|LOC"
// the list lacks XX, has the TR that must be absent, and is accepted at LOC. An empty alternative
// accepts when something follows it ("|XX", "XX||YY"), but a trailing one does not: "XX|" is
// false. A null or empty expression accepts.
TEST(CategoryClassTest, ExpressionTriesAlternativesInOrder) {
  const char* list = "TR;TV;LOC";
  const MatchCase cases[] = {
      {list, nullptr, true},  {list, "", true},        {list, "TR;TV", true},  {list, "TR;XX", false},
      {list, "XX|TR", true},  {list, "XX|", false},    {list, "|XX", true},    {list, "TR;;TV", true},
      {list, "TR|", true},    {list, "XX||YY", true},  {list, "XX|YY", false}, {list, "TR;-LOC", false},
      {list, "TR;-XX", true}, {list, "XX|-TR|LOC", true}, {"", "XX|", false}, {"", "-XX", true},
      {"BD;RES", "BD;COM|BD;RES", true}, {"BD;IND", "BD;COM|BD;RES", false},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(MatchCategoryClassExpression(c.text, c.list), c.expected) << (c.text ? c.text : "(null)");
}

TEST(CategoryClassTest, TermsAreCutAtSeparators) {
  EXPECT_STREQ(FirstCategoryTerm("TR;TV").c_str(), "TR");
  EXPECT_STREQ(FirstCategoryTerm("TR|TV").c_str(), "TR");
  EXPECT_STREQ(FirstCategoryTerm(";TR").c_str(), "");
  EXPECT_STREQ(FirstCategoryTerm(nullptr).c_str(), "");

  // Starting from empty text, the first call adds TR and drops XX. The next three begin with a
  // separator or are empty and leave no mark, not even a doubled ";". The last adds TV with one
  // ";" before it.
  Zun::String text;
  AppendCategoryTerm(text, "TR;XX");
  AppendCategoryTerm(text, ";TV");
  AppendCategoryTerm(text, "|TV");
  AppendCategoryTerm(text, "");
  AppendCategoryTerm(text, "TV|XX");
  EXPECT_STREQ(text.c_str(), "TR;TV");
}

// Added codes get a "#" in front, and the duplicate check is made on the marked form: "TR;#EU"
// plus "EU" stays as it is. With an empty base no leading ";" is written, so "EU" alone gives
// "#EU".
TEST(CategoryClassTest, MergeAddsEachMarkedCodeOnceAfterTheBase) {
  struct Case {
    const char* base;
    const char* added;
    const char* expected;
  };
  const Case cases[] = {
      {"TR;TV", "EU;EU;US", "TR;TV;#EU;#US"},
      {"", "EU", "#EU"},
      {"TR;TV", "", "TR;TV"},
      {"TR;TV", nullptr, "TR;TV"},
      {"TR;#EU", ";;EU;;", "TR;#EU"},
      // A "|" among the added terms is stepped over; the merge still ends.
      {"TR", "EU|US", "TR;#EU;#US"},
      {"TR", "|EU||", "TR;#EU"},
  };
  for (const Case& c : cases) {
    // Filled beforehand so that a merge which appended to its output, instead of replacing it,
    // would show up as "stale" in the result.
    Zun::String result("stale");
    MergeCategoryCodes(result, c.base, c.added);
    EXPECT_STREQ(result.c_str(), c.expected) << c.base << " + " << (c.added ? c.added : "(null)");
  }
}

// The same code can mean different classes under different kinds: SP gives "RD;SPLN" for a spline
// but "SY;SPLN" with no kind. A code known for one kind is not borrowed by another, so AC under
// scenery finds nothing. A miss answers with an empty string.
TEST(CategoryClassTest, KindAndOldCodeLookUpTheFirstRowCaseBlind) {
  struct Case {
    const char* kind;
    const char* code;
    const char* expected;
  };
  const Case cases[] = {
      {"traincar", "AC", "TR;TV;LOC;ELEC"},
      {"TRAINCAR", "ac", "TR;TV;LOC;ELEC"},
      {"traincar", "AS", "TR;TV;TDR"},
      {"traincar", "as", "TR;TV;TDR"},
      {"", "AA", "TR;TV;LOC;ELEC"},
      {"scenery", "FT", "FL;SCEN"},
      {"traincar", "", ""},
      {"traincar", "QQ", ""},
      {"scenery", "BR", "BD;RRD"},
      {"bridge", "TR", "TK;RLS"},
      {"", "SP", "SY;SPLN"},
      {"spline", "SP", "RD;SPLN"},
      {"traincar", "XGT", "TR;TV;FRT;HOPP"},
      {"vormasket-skin", "ZY", "PSS"},
      {"scenery", "AC", ""},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(LookupAssetKindClass(c.kind, c.code).c_str(), c.expected) << c.kind << "/" << c.code;
}

// Row order decides when several rows of a kind could fit, so reordering the table can change
// these answers. A bridge with "road" gives "SPLN;BRG", yet adding "tunnels" moves it to
// "SPLN;TUN". A null qualifier still finds a row, while an unknown or null kind gives an empty
// string.
TEST(CategoryClassTest, KindAndQualifierTakeTheFirstRowWhoseExpressionAccepts) {
  struct Case {
    const char* kind;
    const char* qualifier;
    const char* expected;
  };
  const Case cases[] = {
      {"Bridge", "road", "SPLN;BRG"},      {"bridge", "road;tunnels", "SPLN;TUN"},
      {"bridge", "TUNNELS", "TK;TUN"},     {"bridge", nullptr, "SPLN;BRG"},
      {"traincar", "tender", "TR;TV;TEND"}, {"traincar", "", "TR;TV"},
      {"scenery", "trackside", "TO"},      {"library", "achievementvariable", "SLIB"},
      {"nosuchkind", "road", ""},          {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    // A null case becomes a default-built PString, which keeps the null pointer away from the
    // constructor that takes text.
    const PString kind = c.kind ? PString(c.kind) : PString();
    const PString qualifier = c.qualifier ? PString(c.qualifier) : PString();
    EXPECT_STREQ(LookupKindCategoryCodes(kind, qualifier).c_str(), c.expected)
        << (c.kind ? c.kind : "(null)") << "/" << (c.qualifier ? c.qualifier : "(null)");
  }
}

// An accepted tag has 0.005 added, so 2.8 becomes 2.805. The rows accept 1.0 and 99.0 but refuse
// 0.5, 100.0, negative numbers and NaN. A refused or absent tag falls back to 2.0 when the asset
// holds "mesh-table", "class" or "scriptclass", and otherwise to 1.3; "script" alone does not
// count.
TEST(CategoryClassTest, BuildNumberComesFromTheTagOrFromWhatTheAssetHolds) {
  const AssetConfigKeys& keys = GetAssetConfigKeys();
  struct Case {
    bool hasBuild;
    float build;
    const char* extraTag;
    float expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {true, 2.8f, nullptr, 2.805f},       {true, 1.0f, nullptr, 1.005f},    {true, 99.0f, "mesh-table", 99.005f},
      {true, 0.5f, "mesh-table", 2.0f},    {false, 0.0f, "mesh-table", 2.0f}, {false, 0.0f, "class", 2.0f},
      {false, 0.0f, "scriptclass", 2.0f},  {true, 150.0f, nullptr, 1.3f},    {true, 100.0f, nullptr, 1.3f},
      {true, nan, nullptr, 1.3f},          {true, nan, "class", 2.0f},       {false, 0.0f, nullptr, 1.3f},
      {true, -3.0f, "script", 1.3f},
  };
  for (const Case& c : cases) {
    TDBTagHandle config;
    config.EnsureContainer();
    config.SetString(keys.kind, PString("mesh"));
    // With hasBuild false the tag is left out altogether, so the 0.0 in those rows is only a
    // filler and not a build of zero.
    if (c.hasBuild) config.SetFloat(keys.korvexBuild, c.build);
    if (c.extraTag) config.SetString(PString(c.extraTag), PString("x"));
    EXPECT_FLOAT_EQ(GetAssetKorvexBuild(config), c.expected) << c.build << " " << (c.extraTag ? c.extraTag : "");
  }
}

// Each underscore becomes one space and runs are not merged, so the two in "Big_Boy__4000" leave
// two spaces.
TEST(CategoryClassTest, PrettyNamesHaveSpacesForUnderscores) {
  EXPECT_STREQ(PrettifyAssetName("Big_Boy__4000").c_str(), "Big Boy  4000");
  EXPECT_STREQ(PrettifyAssetName("plain").c_str(), "plain");
  EXPECT_STREQ(PrettifyAssetName("").c_str(), "");
}

TEST(CategoryClassTest, QuoteMarksAreRecognisedInBothDirections) {
  struct Case {
    std::vector<uint8_t> bytes;
    size_t at;  // index of p in bytes
    // The sign gives the direction: a positive n reads forward from p, a negative one reads
    // backward with p as the last byte. The size is how many bytes may be looked at.
    int n;
    int expected;
  };
  // The three-byte marks count in one direction only: those ending in 0x9C or 0x98 forward, those
  // ending in 0x9D or 0x99 backward, and not when n covers just two bytes. The single bytes 0x93
  // and 0x94 also need a neighbour within n, and 0xE9 as that neighbour makes the answer 0. Plain
  // quotes match either way, and n of 0 matches nothing.
  const Case cases[] = {
      {{0xE2, 0x80, 0x9C}, 0, 3, 3},
      {{0xE2, 0x80, 0x98}, 0, 3, 3},
      {{0xE2, 0x80, 0x9C}, 0, 2, 0},
      {{0xE2, 0x80, 0x9D}, 2, -3, 3},
      {{0xE2, 0x80, 0x99}, 2, -3, 3},
      {{0xE2, 0x80, 0x9D}, 0, 3, 0},
      {{0xE2, 0x80, 0x9C}, 2, -3, 0},
      {{0x93, 'a'}, 0, 2, 1},
      {{0x93, 'a'}, 0, 1, 0},
      {{0x93, 0xE9}, 0, 2, 0},
      {{'a', 0x94}, 1, -2, 1},
      {{'a', 0x94}, 1, -1, 0},
      {{'"'}, 0, 1, 1},
      {{'\''}, 0, -1, 1},
      {{'"'}, 0, 0, 0},
      {{'x'}, 0, 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QuoteMarkLength(c.bytes.data() + c.at, c.n), c.expected) << "n=" << c.n << " first=" << int{c.bytes[0]};
}

}  // namespace
