/*
 * Pins down how a KUID turns into text and packed words and back. A table of texts goes through
 * ParseKUID in strict and lenient mode, and random KUIDs are printed and parsed again, so printer
 * and parser must agree. IsNameableKUID is checked beside them because it has to match what strict
 * mode accepts. The packing tests fix the word layout and byte order, then show which users fit;
 * that limit is why the parser refuses wider ones.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <vector>

#include "platform/zun/standard/Rand.h"
#include "soup/KUIDForms.h"
#include "soup/KUIDParse.h"

// GoogleTest finds this through argument-dependent lookup when it prints a mismatch, so it has to
// sit beside KUID in the global namespace, not in the unnamed one below.
std::ostream& operator<<(std::ostream& os, const KUID& k) {
  return os << '{' << k.user << ',' << k.content << ',' << k.version << '}';
}

namespace {

// Equal to {-1, -1, 127}. It is both the reading of <NULL> and the answer to refused text, so a
// row expecting N does not tell the two apart.
constexpr KUID N = kNullKUID;

struct ParseCase {
  const char* text;
  KUID strict;
  KUID lenient;
};

// A missing version is filled in by form: the classic form gives 0, or 127 when the user is
// negative, while kuid2 without a readable version gives 127. Lenient mode reads missing content
// as -1, so <kuid:5> becomes {5, -1, 0}, and takes a lone number as content under user -1. A kuid2
// text with a negative user is refused, even at version 127.
const ParseCase kParseCases[] = {
    // Null forms, in any case, and texts that merely look like them.
    {"<NULL>", N, N},
    {"<null>", N, N},
    {"<Nu", N, N},
    {"abcll>", N, N},
    {"<NUkuid:1:2>", N, N},
    // Bracketed classic and long forms.
    {"<kuid:123:456>", {123, 456, 0}, {123, 456, 0}},
    {"<KUID:-3:45>", {-3, 45, 127}, {-3, 45, 127}},
    {"<kuid2:123:456:7>", {123, 456, 7}, {123, 456, 7}},
    {"<KuId2:1:2:127>", {1, 2, 127}, {1, 2, 127}},
    {"<kuid2:-3:45:1>", N, N},
    {"<kuid2:1:2:128>", N, N},
    {"<kuid2:1:2:-1>", N, N},
    {"<kuid2:1:2:127>", {1, 2, 127}, {1, 2, 127}},
    {"<kuid2:0:999999999:0>", {0, 999999999, 0}, {0, 999999999, 0}},
    {"<kuid:0007:08>", {7, 8, 0}, {7, 8, 0}},
    {"<kuid:123456789:5>", N, N},
    {"<kuid2:1:2>", N, {1, 2, 127}},
    {"<kuid2:1:2:3>x", {1, 2, 3}, {1, 2, 3}},
    {"<kuid2:1:-2:3>", N, {1, -2, 3}},
    {"<kuid:12:34", N, {12, 34, 0}},
    {"<kuid:1:2>junk", {1, 2, 0}, {1, 2, 0}},
    {"<kuid:5>", N, {5, -1, 0}},
    {"<kuid:+5:6>", N, {5, 6, 0}},
    {"<kuid: 5:6>", N, {5, 6, 0}},
    {"<kuid:abc>", N, N},
    // User limits: only users the packed word carries, in either mode; a
    // wider one would be stored as another asset's.
    {"<kuid:-33554433:1>", N, N},
    {"<kuid:33554432:1>", N, N},
    {"<kuid:-33554432:1>", N, N},
    {"<kuid:33554431:1>", N, N},
    {"<kuid:16777216:1>", N, N},
    {"<kuid:-16777217:1>", N, N},
    {"<kuid:-20000000:5>", N, N},
    {"20000000:7", N, N},
    {"<kuid:16777215:1>", {16777215, 1, 0}, {16777215, 1, 0}},
    {"<kuid:-16777216:1>", {-16777216, 1, 127}, {-16777216, 1, 127}},
    {"<kuid2:33554431:1:2>", N, N},
    {"<kuid2:16777215:1:2>", {16777215, 1, 2}, {16777215, 1, 2}},
    {"<kuid2:33554432:1:2>", N, N},
    // Content is any 32-bit value, negative only when lenient; longer digit runs are refused, not wrapped.
    {"<kuid:1:2147483647>", {1, 2147483647, 0}, {1, 2147483647, 0}},
    {"<kuid:1:-2147483648>", N, {1, -2147483648, 0}},
    {"<kuid:1:2147483648>", N, N},
    {"<kuid:1:4294967297>", N, N},
    {"<kuid:99999999999999999999999:1>", N, N},
    // Bare keyword forms: nothing after the second number is examined.
    {"kuid:5:6", {5, 6, 0}, {5, 6, 0}},
    {"KUID2:5:6:1", {5, 6, 1}, {5, 6, 1}},
    {"kuid:-5:6", {-5, 6, 127}, {-5, 6, 127}},
    {"kuid2:1:2:x", {1, 2, 127}, {1, 2, 127}},
    {"kuid2:-1:2:127", N, N},
    {"kuid:5", N, {5, -1, 0}},
    // Forms only lenient mode takes.
    {"5:6", N, {5, 6, 0}},
    {"-5:6", N, {-5, 6, 127}},
    {"1:2:3", N, N},
    {" 5:6", N, N},
    {"1234", N, {-1, 1234, 127}},
    {"-7", N, {-1, -7, 127}},
    {"99999999999", N, N},
    {"--", N, N},
    {"", N, N},
    {"<12:34>", N, {12, 34, 0}},
    {"<12:34", N, {12, 34, 0}},
    {"<12:34>x", N, N},
    {"<>", N, N},
    {"hello", N, N},
};

TEST(ParseKUIDTest, EveryFormInBothModes) {
  for (const ParseCase& c : kParseCases) {
    EXPECT_EQ(ParseKUID(c.text, true), c.strict) << "strict \"" << c.text << '"';
    EXPECT_EQ(ParseKUID(c.text, false), c.lenient) << "lenient \"" << c.text << '"';
  }
  EXPECT_EQ(ParseKUID(nullptr, true), N);
  EXPECT_EQ(ParseKUID(nullptr, false), N);
}

TEST(ParseKUIDTest, PrintedFormsOfValidKUIDsParseBack) {
  Zun::Rand rand(11);
  for (int i = 0; i < 2000; ++i) {
    const bool negative = rand.NextInt(4) == 0;
    KUID k;
    k.user = negative ? -rand.NextInt(1, 16777216) : rand.NextInt(0, 16777215);
    k.content = static_cast<int32_t>(rand.Next32());
    // Negative users get 127 because their other versions print as kuid2, and the parser refuses
    // kuid2 with a negative user.
    k.version = negative ? 127 : rand.NextInt(0, 127);
    EXPECT_EQ(ParseKUID(KUIDToString(k).c_str(), true), k.content >= 0 ? k : N);
    EXPECT_EQ(ParseKUID(KUIDToString(k).c_str(), false), k);
    EXPECT_EQ(IsNameableKUID(k), k.content >= 0) << k;
  }
}

// What the lenient reading makes of a text no command would take is a KUID
// no command can name.
TEST(ParseKUIDTest, LenientReadingsNoCommandCanName) {
  for (const char* text : {"<kuid:523:oops>", "<kuid:523:-4>", "<kuid2:523:-4:1>", "<kuid:-1:-9>", "<NULL>"})
    EXPECT_FALSE(IsNameableKUID(ParseKUID(text, false))) << text;
  for (const char* text : {"<kuid:523:0>", "<kuid:-1:5>", "<kuid2:523:7:1>", "<523:7>", "523:7"})
    EXPECT_TRUE(IsNameableKUID(ParseKUID(text, false))) << text;
}

// The full form leaves out the version when it is the one the classic form implies, 0 for users
// from 0 up and 127 for negative ones. The classic form drops it regardless, so {5, 6, 0} and {5,
// 6, 1} print alike. With version 0, {-1, -1, 0} is not null and keeps its numbers.
TEST(PrintKUIDTest, FourFormsOfEachKind) {
  struct Case {
    KUID kuid;
    const char* full;
    const char* classic;
    const char* command;
    const char* compact;
  };
  const Case cases[] = {
      {{5, 6, 0}, "<kuid:5:6>", "<kuid:5:6>", "kuid 5 6", "5:6"},
      {{5, 6, 1}, "<kuid2:5:6:1>", "<kuid:5:6>", "kuid2 5 6 1", "5:6:1"},
      {{-3, 4, 127}, "<kuid:-3:4>", "<kuid:-3:4>", "kuid -3 4", "-3:4"},
      {{-3, 4, 0}, "<kuid2:-3:4:0>", "<kuid:-3:4>", "kuid2 -3 4 0", "-3:4:0"},
      {{5, 6, 127}, "<kuid2:5:6:127>", "<kuid:5:6>", "kuid2 5 6 127", "5:6:127"},
      {{-1, -1, 0}, "<kuid2:-1:-1:0>", "<kuid:-1:-1>", "kuid2 -1 -1 0", "-1:-1:0"},
      {N, "<NULL>", "<NULL>", "NULLKUID", "NULLKUID"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(KUIDToString(c.kuid).c_str(), c.full);
    EXPECT_STREQ(KUIDToClassicString(c.kuid).c_str(), c.classic);
    EXPECT_STREQ(KUIDToCommandString(c.kuid).c_str(), c.command);
    EXPECT_STREQ(KUIDToCompactString(c.kuid).c_str(), c.compact);
  }
  EXPECT_EQ(KUIDToString(N), KUIDToClassicString(N));  // one interned "<NULL>"
}

// A vector lets one EXPECT_EQ compare and print the eight bytes. The array starts uninitialised,
// so KUIDToSoupBytes has to fill it completely.
std::vector<uint8_t> SoupBytes(const KUID& k) {
  uint8_t bytes[8];
  KUIDToSoupBytes(k, bytes);
  return {bytes, bytes + 8};
}

TEST(PackKUIDTest, KnownWordsAndSoupBytes) {
  // The word is version << 25 plus the low 25 bits of the user: 1 << 25 is 0x02000000, and 5 more
  // gives 0x02000005. It is stored low byte first, then content the same way.
  EXPECT_EQ(SoupBytes(KUID(5, 6, 1)), (std::vector<uint8_t>{0x05, 0x00, 0x00, 0x02, 0x06, 0x00, 0x00, 0x00}));
  EXPECT_EQ(SoupBytes(N), std::vector<uint8_t>(8, 0xFF));
  EXPECT_EQ(PackKUIDWord(KUID(-3, 4, 127)), 0xFFFFFFFDu);
  EXPECT_EQ(PackKUIDWord(N), 0xFFFFFFFFu);

  const PackedKUID packed = PackKUID(KUID(5, 6, 1));
  EXPECT_EQ(packed.packed, 0x02000005u);
  EXPECT_EQ(packed.content, 6u);
  uint32_t word = 0, content = 0;
  PackKUID(KUID(-3, 4, 127), word, content);
  EXPECT_EQ(UnpackKUID(word, content), KUID(-3, 4, 127));
  const uint8_t null8[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(KUIDFromSoupBytes(null8), N);
}

TEST(PackKUIDTest, RoundTripOverThePackableRange) {
  const int32_t users[] = {0, 1, 2, 1000, 16777215, -1, -2, -1000, -16777216, 65535, -65536};
  for (int32_t user : users) {
    // Packing does not tie the version to the user's sign, so negative users go through here with
    // versions that ParseKUID refuses in text.
    for (int32_t version = 0; version <= 127; ++version) {
      for (int32_t content : {0, 1, -1, 2147483647, -2147483647 - 1}) {
        const KUID k(user, content, version);
        EXPECT_EQ(UnpackKUID(PackKUID(k)), k);
        const std::vector<uint8_t> bytes = SoupBytes(k);
        EXPECT_EQ(KUIDFromSoupBytes(bytes.data()), k);
      }
    }
  }
}

TEST(PackKUIDTest, UsersBeyondTwentyFourBitsComeBackShifted) {
  // The user field keeps 25 bits with bit 24 as the sign. 16777216 is bit 24 alone and reads back
  // as -16777216; 33554431 is 25 ones and reads back as -1; -16777217 wraps up to 16777215.
  EXPECT_EQ(UnpackKUID(PackKUID(KUID(16777216, 1, 0))).user, 16777216 - 33554432);
  EXPECT_EQ(UnpackKUID(PackKUID(KUID(33554431, 1, 0))).user, -1);
  EXPECT_EQ(UnpackKUID(PackKUID(KUID(-16777217, 1, 127))).user, -16777217 + 33554432);
}

}  // namespace
