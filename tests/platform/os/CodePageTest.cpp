/*
 * Checks the text conversions between UTF-16, Windows-1252 and UTF-8, one unit at a time and for
 * whole strings. Code pages are given by number: 1252, 65001 for UTF-8, and 0 for the ANSI page,
 * which writes UTF-8 but on reading falls back to Windows-1252 when the text is not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/os/CodePage.h"

namespace {

TEST(CodePage1252, EveryByteRoundTripsThroughItsOwnCodePoint) {
  std::set<char16_t> seen;
  for (int b = 0; b < 256; ++b) {
    const char16_t unit = OSSupport::Windows1252ToUtf16(static_cast<uint8_t>(b));
    uint8_t back = 0;
    ASSERT_TRUE(OSSupport::Utf16ToWindows1252(unit, back)) << "byte " << b;
    EXPECT_EQ(back, b) << "byte " << b;
    seen.insert(unit);
  }
  // 256 different units mean that no two bytes share one.
  EXPECT_EQ(seen.size(), 256u);
}

TEST(CodePage1252, NamedCodePointsMapBothWays) {
  const struct {
    uint8_t byte;
    char16_t unit;
  } cases[] = {
      {0x41, 0x0041}, {0x80, 0x20AC}, {0x85, 0x2026}, {0x91, 0x2018}, {0x92, 0x2019},
      {0x96, 0x2013}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
      // The five codes Windows-1252 leaves undefined map to the C1 control of the same value.
      {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x9D, 0x009D},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OSSupport::Windows1252ToUtf16(c.byte), c.unit) << std::hex << int(c.byte);
    uint8_t back = 0;
    EXPECT_TRUE(OSSupport::Utf16ToWindows1252(c.unit, back));
    EXPECT_EQ(back, c.byte) << std::hex << int(c.byte);
  }
}

TEST(CodePage1252, UnitsWithoutAByteBecomeTheDefaultCharacter) {
  std::string out;
  bool usedDefault = false;
  // U+0080 has no byte: 0x80 is the euro sign.
  ASSERT_TRUE(OSSupport::Utf16ToMultiByte(1252, u"a\u0100b\u0080\u20AC", out, '?', &usedDefault));
  EXPECT_EQ(out, "a?b?\x80");
  EXPECT_TRUE(usedDefault);
}

TEST(CodePage1252, ConvertsBetweenAnsiAndUtf8) {
  std::string out;
  ASSERT_TRUE(OSSupport::ConvertCodePage("caf\xE9 \x92", 0, 65001, out));
  EXPECT_EQ(out, "caf\xC3\xA9 \xE2\x80\x99");
  bool usedDefault = true;
  // The first three bytes are U+2019, which has the byte 0x92; the next three are one character
  // without a byte and give a single '?'.
  ASSERT_TRUE(OSSupport::ConvertCodePage("\xE2\x80\x99\xE6\x97\xA5", 65001, 1252, out, &usedDefault));
  EXPECT_EQ(out, "\x92?");
  EXPECT_TRUE(usedDefault);
  // A code page outside the supported ones is refused, even for plain ASCII text.
  EXPECT_FALSE(OSSupport::ConvertCodePage("abc", 437, 65001, out));
}

TEST(CodePageAnsi, WritesUtf8) {
  std::string out;
  // Starts as true so that the false expected below proves the call writes it.
  bool usedDefault = true;
  ASSERT_TRUE(OSSupport::Utf16ToMultiByte(0, u"caf\u00E9 \u043C\u4E2D", out, '?', &usedDefault));
  EXPECT_EQ(out, "caf\xC3\xA9 \xD0\xBC\xE4\xB8\xAD");
  EXPECT_FALSE(usedDefault);
}

TEST(CodePageAnsi, ReadsUtf8AsUtf8AndAnythingElseAsWindows1252) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"caf\xC3\xA9 \xD0\xBC\xD0\xBE\xD1\x81\xD1\x82", "caf\xC3\xA9 \xD0\xBC\xD0\xBE\xD1\x81\xD1\x82"},
      {"caf\xE9", "caf\xC3\xA9"},
      // One byte that is no UTF-8 makes the whole text Windows-1252.
      {"\xC3\xA9\x92", "\xC3\x83\xC2\xA9\xE2\x80\x99"},
  };
  for (const auto& c : cases) {
    std::string out;
    // In the last case the lone 0x92 spoils the valid pair before it: C3, A9 and 92 are each read
    // as a character of their own.
    EXPECT_TRUE(OSSupport::ConvertCodePage(c.in, 0, 65001, out));
    EXPECT_EQ(out, c.out) << c.in;
  }
  // Windows-1252 named as such is never read as UTF-8.
  std::string out;
  ASSERT_TRUE(OSSupport::ConvertCodePage("caf\xC3\xA9", 1252, 65001, out));
  EXPECT_EQ(out, "caf\xC3\x83\xC2\xA9");
}

}  // namespace
