/*
 * Checks the conversions between UTF-8 and UTF-16 at their edges. Well-formed text must survive
 * both directions; ill-formed input must still give output, with U+FFFD standing in for what
 * cannot be converted.
 */
#include <gtest/gtest.h>

#include "platform/os/Unicode.h"

namespace {

TEST(Unicode, WellFormedTextRoundTrips) {
  const struct {
    const char* utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a surrogate pair
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const auto& c : cases) {
    std::u16string wide;
    EXPECT_TRUE(OSSupport::Utf8ToUtf16(c.utf8, wide)) << c.utf8;
    EXPECT_EQ(wide, c.utf16) << c.utf8;
    EXPECT_EQ(OSSupport::Utf16ToUtf8(c.utf16), c.utf8);
  }
}

TEST(Unicode, IllFormedUtf8BecomesReplacementCharacters) {
  // A cut sequence costs one U+FFFD for the bytes that were valid so far, as with E2 82. Where the
  // second byte cannot follow the first, each byte costs one: ED A0 80 gives three.
  const struct {
    const char* utf8;
    std::u16string utf16;
  } cases[] = {
      {"a\x80z", u"a\uFFFDz"},                  // stray continuation byte
      {"a\xC3", u"a\uFFFD"},                    // truncated at the end
      {"\xE2\x82z", u"\uFFFDz"},                // truncated before a plain byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    std::u16string wide;
    // False reports the damage, but wide is filled all the same.
    EXPECT_FALSE(OSSupport::Utf8ToUtf16(c.utf8, wide)) << c.utf8;
    EXPECT_EQ(wide, c.utf16) << c.utf8;
  }
}

TEST(Unicode, UnpairedSurrogatesEncodeAsReplacement) {
  std::u16string high;
  high.push_back(char16_t(0xD800));
  high.push_back(u'x');
  EXPECT_EQ(OSSupport::Utf16ToUtf8(high), "\xEF\xBF\xBDx");
  std::u16string low;
  low.push_back(u'x');
  low.push_back(char16_t(0xDC00));
  EXPECT_EQ(OSSupport::Utf16ToUtf8(low), "x\xEF\xBF\xBD");
}

}  // namespace
