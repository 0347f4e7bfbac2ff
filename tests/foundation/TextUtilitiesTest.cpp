/*
 * Pins down the results of small text, path and list helpers, mostly with tables of inputs and
 * expected outputs. The text part covers UTF-8 decoding, code page conversion inside a caller's
 * buffer, escaping, lower-casing and wildcard matching. The path part covers absolute paths, names
 * that must stay below a folder, extensions and a form for comparing paths. Edge cases such as
 * null, empty text, a missing terminator and a buffer that is too small are part of the contract
 * tested here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/containers/ChunkListFamilies.h"
#include "foundation/containers/KUIDListInsertUnique.h"
#include "foundation/files/PathUtilities.h"
#include "foundation/files/TextUtilities.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"

namespace {

// The length is how many bytes the decoder consumed, so a caller can step on even after bad input,
// which yields 0xFFFD. For example E2 80 99 carries the bits 2, 00 and 19, which join to 0x2019
// over three bytes.
TEST(DecodeUTF8CharacterTest, WellFormedAndMalformedSequences) {
  struct Case {
    const char* name;
    const char* bytes;
    uint32_t code;
    uint32_t length;
  } cases[] = {
      {"ASCII", "A", 'A', 1},
      {"terminator", "", 0, 1},
      {"two bytes", "\xC3\xA9", 0xE9, 2},
      {"right quote", "\xE2\x80\x99", 0x2019, 3},
      {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
      {"last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      // Malformed: one replacement over the bytes that looked valid.
      {"stray continuation", "\x80x", 0xFFFD, 1},
      {"cut by the terminator", "\xE2\x80", 0xFFFD, 2},
      {"lead at the very end", "\xE2", 0xFFFD, 1},
      {"cut by a plain byte", "\xE2" "A", 0xFFFD, 1},
      {"overlong two bytes", "\xC0\xAF", 0xFFFD, 1},
      {"overlong three bytes", "\xE0\x80\xAF", 0xFFFD, 1},
      {"surrogate", "\xED\xA0\x80", 0xFFFD, 1},
      {"above the last code point", "\xF4\x90\x80\x80", 0xFFFD, 1},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", 0xFFFD, 1},
      {"six-byte lead", "\xFC\x84\x80\x80\x80\x80", 0xFFFD, 1},
  };
  for (const Case& c : cases) {
    // Starts at a value no case expects, so a length that is never written fails the check.
    uint32_t length = 99;
    EXPECT_EQ(DecodeUTF8Character(c.bytes, &length), c.code) << c.name;
    EXPECT_EQ(length, c.length) << c.name;
  }
  EXPECT_EQ(DecodeUTF8Character("\xE2\x80\x99", nullptr), 0x2019u);
  uint32_t length = 9;
  // Null differs from an empty string: both give code 0, but null consumes 0 bytes while the
  // terminator counts as 1.
  EXPECT_EQ(DecodeUTF8Character(nullptr, &length), 0u);
  EXPECT_EQ(length, 0u);
}

TEST(DecodeUTF8CharacterTest, NeverReadsPastTheTerminator) {
  // Exactly the bytes of a cut-off sequence and its terminator, so that an
  // over-read is caught by the address sanitizer.
  char* text = new char[3]{'\xF0', '\x9F', '\0'};
  uint32_t length = 0;
  EXPECT_EQ(DecodeUTF8Character(text, &length), 0xFFFDu);
  // The lead byte and its one valid continuation are consumed; the terminator is not, so the next
  // call still finds the end.
  EXPECT_EQ(length, 2u);
  delete[] text;
}

TEST(ConvertCodePageInPlaceTest, ConvertsWhenTheResultFits) {
  char text[16] = "caf\xC3\xA9";
  EXPECT_EQ(ConvertUTF8ToCodePageInPlace(text, sizeof text, 1252), 0);
  EXPECT_STREQ(text, "caf\xE9");
  // This call takes the size before the text, the reverse of ConvertUTF8ToCodePageInPlace. The
  // accented letter grows from one byte back to two, which the 16-byte buffer has room for.
  EXPECT_EQ(ConvertCodePageToUTF8InPlace(sizeof text, text), 0);
  EXPECT_STREQ(text, "caf\xC3\xA9");
  // The system's code page is UTF-8.
  EXPECT_EQ(ConvertUTF8ToCodePageInPlace(text, sizeof text, 0), 0);
  EXPECT_STREQ(text, "caf\xC3\xA9");
}

TEST(ConvertCodePageInPlaceTest, TooSmallBufferGivesTheNeededSizeAndKeepsTheText) {
  char text[6] = "\x93hi\x94";  // curly quotes need three bytes each in UTF-8
  // The needed size includes the terminator: 3 + 2 + 3 + 1 = 9. The room buffer below has exactly
  // that many bytes, so it also checks that an exact fit is accepted.
  EXPECT_EQ(ConvertCodePageInPlace(text, sizeof text, 0, 65001), 9);
  EXPECT_STREQ(text, "\x93hi\x94");
  char room[9];
  std::strcpy(room, text);
  EXPECT_EQ(ConvertCodePageInPlace(room, sizeof room, 0, 65001), 0);
  EXPECT_STREQ(room, "\xE2\x80\x9Chi\xE2\x80\x9D");
}

TEST(ConvertCodePageInPlaceTest, UnknownCodePageLeavesAsciiAndQuestionMarks) {
  char text[8] = "a\xE9z";
  // Unlike the too-small case, which returns a positive size and keeps the text, -1 comes with a
  // text already rewritten: ASCII stays and the other byte becomes a question mark.
  EXPECT_EQ(ConvertCodePageInPlace(text, sizeof text, 0, 932), -1);
  EXPECT_STREQ(text, "a?z");
}

TEST(ConvertCodePageInPlaceTest, MalformedUtf8BecomesQuestionMarks) {
  char text[8] = "a\xFFz";
  // Malformed input does not count as a failure: the result is still 0, so the return value cannot
  // tell that a character was replaced.
  EXPECT_EQ(ConvertUTF8ToCodePageInPlace(text, sizeof text, 1252), 0);
  EXPECT_STREQ(text, "a?z");
}

// The Chinese character has no place in code page 1252, so the expected bytes equal the input: the
// text stays UTF-8.
TEST(ConvertUtf8ToAnsiStringTest, KeepsEveryCharacter) {
  EXPECT_STREQ(ConvertUtf8ToAnsiString("\xE2\x80\x9Cq\xE2\x80\x9D \xE4\xB8\xAD").c_str(),
               "\xE2\x80\x9Cq\xE2\x80\x9D \xE4\xB8\xAD");
}

TEST(TextUtilitiesTest, ControlCharactersAreEscapedAndTheRestKept) {
  // The explicit lengths let a string hold an embedded NUL, where a plain literal would stop. A
  // backslash in the input is kept as it is, so the escaped form is for display and cannot be
  // turned back without ambiguity.
  const struct {
    std::string text;
    const char* shown;
  } cases[] = {
      {"we\nird.tga", "we\\nird.tga"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("x\x01y\x7Fz\x1F", 6), "x\\x01y\\x7fz\\x1f"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"caf\xC3\xA9 \\ back", "caf\xC3\xA9 \\ back"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControlCharacters(c.text), c.shown);
}

TEST(TextUtilitiesTest, LowerCaseInPlaceStopsAtTheTerminator) {
  char text[8] = "MiXeD";
  text[6] = 'Q';  // behind the terminator: untouched
  EXPECT_TRUE(LowerCaseInPlace(text, sizeof text));
  EXPECT_STREQ(text, "mixed");
  EXPECT_EQ(text[6], 'Q');

  // All four bytes are letters, so the last one gives way to a terminator: the result is "abc" and
  // false reports the cut.
  char full[4] = {'A', 'B', 'C', 'D'};  // no terminator within the size
  EXPECT_FALSE(LowerCaseInPlace(full, sizeof full));
  EXPECT_STREQ(full, "abc");
}

TEST(TextUtilitiesTest, PStringToLowerASCIIChangesOnlyLetters) {
  Zun::PString text("Junction-TABLE_\xC9");
  EXPECT_TRUE(PStringToLowerASCII(text));
  EXPECT_EQ(text, Zun::PString("junction-table_\xC9"));
  // A default-constructed PString gives false, so the result is not a plain sign of success.
  Zun::PString none;
  EXPECT_FALSE(PStringToLowerASCII(none));
}

TEST(TextUtilitiesTest, SanitiseIdentifier) {
  // Inner spaces stay, trailing ones go, and each of the other punctuation marks becomes one
  // underscore. Text of spaces alone therefore ends up empty.
  Zun::String text("my asset-v2.0 (copy)  ");
  SanitiseIdentifier(text);
  EXPECT_STREQ(text.c_str(), "my asset_v2_0 _copy_");
  Zun::String spaces("   ");
  SanitiseIdentifier(spaces);
  EXPECT_STREQ(spaces.c_str(), "");
}

// The pattern has to match just the start of the text, so an empty pattern matches anything. A
// question mark needs one byte to stand for, which is why "a?" fails on "a".
TEST(TextUtilitiesTest, MatchWildcardPrefixNoCase) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"TE?T", "texture.txt", true}, {"tex", "te", false}, {"", "anything", true}, {"", "", true},
      {"a?", "a", false},            {"ab", "AB", true},   {"ab", "ac", false},  {"?", "\xE9", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchWildcardPrefixNoCase(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

// Zero passes as a power of two, and so does the top bit, so callers that need a nonzero size must
// check for it themselves.
TEST(TextUtilitiesTest, IsPowerOfTwo) {
  for (uint32_t v : {0u, 1u, 2u, 4096u, 0x40000000u, 0x80000000u}) EXPECT_TRUE(IsPowerOfTwo(v)) << v;
  for (uint32_t v : {3u, 6u, 4097u, 0xFFFFFFFFu, 0xC0000000u}) EXPECT_FALSE(IsPowerOfTwo(v)) << v;
}

// A drive letter counts only with a separator after it, since "C:x" is relative to the current
// folder of that drive. A single leading backslash is not enough, while a leading slash is.
TEST(PathUtilitiesTest, IsAbsolutePath) {
  for (const char* p : {"C:\\Korvex", "c:/x", "\\\\server\\share", "/home/user"}) EXPECT_TRUE(IsAbsolutePath(p)) << p;
  for (const char* p : {"", "local/x", "C:", "C:x", "\\single", "..\\up"}) EXPECT_FALSE(IsAbsolutePath(p)) << p;
  EXPECT_FALSE(IsAbsolutePath(nullptr));
}

// What matters is the depth at each step, not just at the end: "ok/../y.im" goes 1, 0, 1 and
// stays, while "sub/../../x.im" goes 1, 0, -1 and leaves. Two dots count only as a whole
// component, so "a..b.png" is an ordinary name. "c:x.im" is refused here although IsAbsolutePath
// says no to that form.
TEST(PathUtilitiesTest, StaysInFolder) {
  for (const char* name : {"x.im", "ok/../y.im", "./a/./b.im", "sub\\x.im", "a//b.im", "images/a..b.png", "..x/y"})
    EXPECT_TRUE(StaysInFolder(name)) << name;
  for (const char* name : {"", "../x.im", "sub/../../x.im", "/etc/x.im", "..\\x.im", "\\\\server\\x.im",
                           "C:\\x.im", "c:x.im", "a/../..", "..", "./../x.im"})
    EXPECT_FALSE(StaysInFolder(name)) << name;
  EXPECT_FALSE(StaysInFolder(nullptr));
}

// The extension is both input and output. A given one wins over the path and loses its leading
// dot; an empty one is filled from after the last dot of the file name. The dot in
// "folder.v2/config" belongs to a folder, so nothing is found and the extension stays empty.
TEST(PathUtilitiesTest, ResolveFileExtension) {
  struct Case {
    const char* given;
    const char* path;
    const char* extension;
    bool found;
  } cases[] = {
      {"txt", "a/config.chump", "txt", true},
      {".chump", "a/config.txt", "chump", true},
      {"", "a/config.txt", "txt", true},
      {"", "archive.tar.gz", "gz", true},
      {"", "folder.v2/config", "", false},
      {"", "noextension", "", false},
  };
  for (const Case& c : cases) {
    Zun::String extension(c.given);
    EXPECT_EQ(ResolveFileExtension(extension, Zun::FilePath(c.path)), c.found) << c.path;
    EXPECT_STREQ(extension.c_str(), c.extension) << c.path;
  }
}

TEST(PathUtilitiesTest, NamesAndComparisonForm) {
  EXPECT_TRUE(IsDotOrDotDotName("."));
  EXPECT_TRUE(IsDotOrDotDotName(".."));
  EXPECT_FALSE(IsDotOrDotDotName("..."));
  EXPECT_FALSE(IsDotOrDotDotName(".x"));
  // Separators become slashes, letters become lower case, "." is dropped, "Local" cancels against
  // "..", and the trailing separator goes.
  EXPECT_STREQ(NormalisePathForCompare(Zun::FilePath("C:\\Korvex\\UserData\\.\\Local\\..\\Cache\\")).c_str(),
               "c:/korvex/userdata/cache");
  EXPECT_STREQ(NormalisePathForCompare(Zun::FilePath("")).c_str(), "");
}

// Four inserts leave two entries, because the null KUID and the repeat are skipped. KUIDs that
// differ just in the third number are distinct, and the later one lands at index 1.
TEST(KUIDListInsertUniqueTest, SkipsTheNullKUIDAndRepeats) {
  KUIDList list;
  KUIDListInsertUnique(list, KUID(1, 2, 0));
  KUIDListInsertUnique(list, kNullKUID);
  KUIDListInsertUnique(list, KUID(1, 2, 0));
  KUIDListInsertUnique(list, KUID(1, 2, 1));
  ASSERT_EQ(KUIDListCount(list), 2u);
  EXPECT_EQ(*KUIDListAt(list, 1), KUID(1, 2, 1));
}

}  // namespace
