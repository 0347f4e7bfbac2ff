// Decoder checks on blocks written out by hand from the bit layout, so a
// misreading shared by coder and decoder cannot hide behind round trips.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/compression/LZSSBlock.h"
#include "tests/support/Bytes.h"

namespace {

using TestBytes::Cat;

using Bytes = std::vector<uint8_t>;

Bytes Repeat(const Bytes& part, int times) {
  Bytes all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

LZSSStatus Decode(const Bytes& block, Bytes& out, size_t limit = 1 << 20) {
  return LZSSDecompressToVector(block, out, limit);
}

struct Vector {
  const char* name;
  Bytes block;
  Bytes expected;
};

void PrintTo(const Vector& vec, std::ostream* os) { *os << vec.name; }

std::vector<Vector> HandVectors() {
  std::vector<Vector> v;
  // Stored: header 0, then the bytes as they are.
  v.push_back({"Stored", {0x00, 'a', 'b', 'c'}, Text("abc")});
  v.push_back({"StoredEmpty", {0x00}, {}});

  // Class 0 (method 1): literals a b c (flag bits 0 0 0), a match (bit 1, then
  // length bits 1 1 0: c = 3, length 6) at distance 3, literal X (bit 0).
  // Flag word: bits 3, 4, 5 set = 0x38.
  v.push_back({"Class0Match", {0x01, 0x38, 0x00, 0x00, 0x00, 'a', 'b', 'c', 0x03, 'X'},
               Text("abcabcabcX")});
  // Class 0 extra length byte: literal z (bit 0), match with c = 7 (bits
  // 1 1 1 1), then length - 3 = 17 and distance 1. Flag word 0x1E.
  v.push_back({"Class0ExtraLength", {0x01, 0x1E, 0x00, 0x00, 0x00, 'z', 0x11, 0x01},
               Bytes(21, 'z')});
  // Class 0 accepts any non-zero method, Huffman numbers included.
  v.push_back({"Class0AnyMethod", {0x0F, 0x38, 0x00, 0x00, 0x00, 'a', 'b', 'c', 0x03, 'X'},
               Text("abcabcabcX")});
  // Class 0 match whose flag is bit 31: 31 literals use bits 0-30, the match
  // bit is bit 31, so its length bits (0 1 0: length 5) are bits 0-2 of the
  // next word, which comes before the distance byte (31). Then literal "!"
  // (bit 3 of the second word).
  {
    const std::string lits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde";
    v.push_back({"Class0LengthBitsInNextWord",
                 Cat({{0x01, 0x00, 0x00, 0x00, 0x80}, Text(lits), {0x02, 0x00, 0x00, 0x00, 0x1F, '!'}}),
                 Text(lits + "ABCDE!")});
  }

  // Class 1 (header 0x11): 1,000 x at level 1 codes as literal x (bits 0 0),
  // then four matches at distance 1 (bits 1): three of 258 (w = 0xF001 with
  // the all-ones length field, extra byte 255) and one of 225 (extra 222).
  v.push_back({"Class1RunOfOneByte",
               Cat({{0x11, 0x3C, 0x00, 0x00, 0x00, 'x'}, Repeat({0x01, 0xF0, 0xFF}, 3), {0x01, 0xF0, 0xDE}}),
               Bytes(1000, 'x')});
  // Class 1 literal run: bits 0 1, byte n = 0, then n + 3 = 3 literals.
  v.push_back({"Class1LiteralRun", {0x11, 0x02, 0x00, 0x00, 0x00, 0x00, 'x', 'y', 'z'}, Text("xyz")});
  // Class 1 match whose flag is bit 31: literal a (bits 0-1), 30 matches of 3
  // at distance 1 (bits 2-31). The last match's u16 comes after the second
  // flag word, whose bits 0-1 give the final literal Z.
  v.push_back({"Class1MatchWordAfterNextFlagWord",
               Cat({{0x11, 0xFC, 0xFF, 0xFF, 0xFF, 'a'}, Repeat({0x01, 0x00}, 29), {0x00, 0x00, 0x00, 0x00},
                    {0x01, 0x00, 'Z'}}),
               Cat({Bytes(91, 'a'), Text("Z")})});
  // Class 2 (header 0x24): the length field is 2 bits. Literals a b c d (bits
  // 0-7 clear), a match of 5 (field 2: w = 4 | 2 << 14) and a match of 6
  // (field 3, all ones: extra byte 3), both at distance 4. Flags 0x300.
  v.push_back({"Class2TwoBitLength",
               {0x24, 0x00, 0x03, 0x00, 0x00, 'a', 'b', 'c', 'd', 0x04, 0x80, 0x04, 0xC0, 0x03},
               Text("abcdabcdabcdabc")});

  // Adaptive Huffman. In the start state the symbol tree's inner node 274 + j
  // joins nodes 2j and 2j + 1, so the end symbol 272 has the path
  // 272 -> 410 -> 479 -> 513 -> 530 -> 539 -> 543 -> 545 -> root 546, the
  // code 1 1 1 0 1 1 0 0 root first: byte 0x37, then zero padding to 16 bits.
  v.push_back({"HuffmanEndOnly", {0x17, 0x37, 0x00}, {}});
  // Literal A (code 0 0 0 1 1 1 0 1), then the end symbol under the tree as
  // updated by A.
  v.push_back({"HuffmanLiteral", {0x17, 0xB8, 0x37}, Text("A")});
  // Class 1, level 8: literal a, length symbol 256 (length 3), distance
  // symbol 0 of the balanced 64-leaf tree (000000) and raw bits 000001.
  v.push_back({"HuffmanMatch", {0x18, 0xBC, 0x3B, 0x40, 0xB0, 0x03, 0x00}, Text("aaaa")});
  return v;
}

class LZSSHandVectorTest : public ::testing::TestWithParam<Vector> {};

TEST_P(LZSSHandVectorTest, DecodesByteForByte) {
  const Vector& vec = GetParam();
  Bytes out;
  ASSERT_EQ(Decode(vec.block, out), LZSSStatus::kOk) << vec.name;
  EXPECT_EQ(out, vec.expected) << vec.name;

  // The same into caller room of exactly the right size, and one byte less.
  Bytes room(vec.expected.size());
  size_t produced = 0;
  ASSERT_EQ(LZSSDecompressBlock(vec.block, room, produced), LZSSStatus::kOk);
  EXPECT_EQ(produced, vec.expected.size());
  EXPECT_EQ(room, vec.expected);
  if (!vec.expected.empty()) {
    Bytes small(vec.expected.size() - 1);
    EXPECT_EQ(LZSSDecompressBlock(vec.block, small, produced), LZSSStatus::kOutputTooSmall);
    EXPECT_EQ(Decode(vec.block, out, vec.expected.size() - 1), LZSSStatus::kOutputTooSmall);
  }
}

// A block cut short either fails as truncated or, when the cut falls between
// two items, gives the output of the items before it; never anything else.
TEST_P(LZSSHandVectorTest, TruncationFailsOrGivesAPrefix) {
  const Vector& vec = GetParam();
  if (vec.block[0] == 0x00) return;  // a stored block has no structure to cut
  for (size_t cut = 1; cut < vec.block.size(); ++cut) {
    Bytes part(vec.block.begin(), vec.block.begin() + cut);
    Bytes out;
    const LZSSStatus status = Decode(part, out);
    if (status == LZSSStatus::kOk) {
      ASSERT_LE(out.size(), vec.expected.size()) << vec.name << " cut at " << cut;
      EXPECT_TRUE(std::equal(out.begin(), out.end(), vec.expected.begin())) << vec.name << " cut at " << cut;
    } else {
      EXPECT_EQ(status, LZSSStatus::kTruncated) << vec.name << " cut at " << cut;
      EXPECT_TRUE(out.empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, LZSSHandVectorTest, ::testing::ValuesIn(HandVectors()),
                         [](const ::testing::TestParamInfo<Vector>& info) { return info.param.name; });

// Blocks whose expected output is computed here step by step, so the test
// spells out what each item does.
TEST(LZSSDecoderTest, HuffmanLengthExtraBitsAndDistanceRawBits) {
  // 70 literals, then a match of 11 (length code 6: base 7, one extra bit 1)
  // at distance 3, a match of 14 (code 7: base 9, two extra bits 2) at
  // distance 70 (class 1: symbol 1, raw 6; class 2: symbol 0, raw 70), and a
  // match of 258 (code 15: base 129, seven extra bits 126) at distance 1.
  const std::string lits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!?#$%&*+";
  std::string expected = lits;
  auto copy = [&expected](size_t len, size_t dist) {
    for (size_t i = 0; i < len; ++i) expected.push_back(expected[expected.size() - dist]);
  };
  copy(11, 3);
  copy(14, 70);
  copy(258, 1);
  const Bytes literalBits = {0x30, 0xB0, 0x70, 0xF0, 0x08, 0x88, 0x48, 0xC8, 0x28, 0xA8, 0xB8, 0x78,
                             0xF8, 0x04, 0x84, 0x44, 0xC4, 0x24, 0xA4, 0x64, 0xE4, 0x14, 0x94, 0x54,
                             0xD4, 0x34, 0xB4, 0x74, 0xF4, 0x0C, 0x8C, 0x4C, 0xCC, 0x2C, 0xAC, 0x6C,
                             0xBC, 0x7C, 0xFC, 0x02, 0x82, 0x42, 0xC2, 0x22, 0xA2, 0x62, 0xE2, 0x12,
                             0x92, 0x52, 0xD2, 0x32, 0xB2, 0x72, 0xF2, 0x0A, 0x8A, 0x4A, 0xCA, 0x2A,
                             0xAA, 0x6A, 0x7F, 0xB1, 0xFF, 0x03, 0x00, 0x02, 0x81, 0x81, 0xE3, 0x05, 0x06};
  const Bytes class2 = Cat({{0x29}, literalBits, {0x70, 0xFD, 0x8D, 0xE0, 0xFC, 0x2F, 0x00, 0x16, 0x00}});
  const Bytes class1 = Cat({{0x19}, literalBits, {0x5C, 0x41, 0x03, 0xCE, 0xFF, 0x07, 0xB0}});
  for (const Bytes* block : {&class1, &class2}) {
    Bytes out;
    ASSERT_EQ(Decode(*block, out), LZSSStatus::kOk);
    EXPECT_EQ(std::string(out.begin(), out.end()), expected);
  }
}

TEST(LZSSDecoderTest, BadHeadersFail) {
  const Bytes body = {0x38, 0x00, 0x00, 0x00, 'a', 'b', 'c', 0x03, 'X'};
  for (uint8_t header : {0x40, 0x80, 0xC1, 0x30, 0x31, 0x37, 0x1A, 0x1F, 0x2A, 0x2F}) {
    Bytes block = Cat({{header}, body});
    Bytes out;
    EXPECT_EQ(Decode(block, out), LZSSStatus::kBadHeader) << int(header);
  }
  Bytes out;
  EXPECT_EQ(Decode({}, out), LZSSStatus::kEmptyBlock);
  // Stored works in every valid class.
  EXPECT_EQ(Decode({0x10, 'q'}, out), LZSSStatus::kOk);
  EXPECT_EQ(out, Text("q"));
  EXPECT_EQ(Decode({0x20, 'q'}, out), LZSSStatus::kOk);
}

TEST(LZSSDecoderTest, BackReferencesOutsideTheOutputFail) {
  struct Case {
    const char* name;
    Bytes block;
  };
  const Case cases[] = {
      // Class 0, match at distance 0 after one literal.
      {"Class0DistanceZero", {0x01, 0x02, 0x00, 0x00, 0x00, 'a', 0x00}},
      // Class 0, distance 2 with one byte produced.
      {"Class0BeyondOutput", {0x01, 0x02, 0x00, 0x00, 0x00, 'a', 0x02}},
      // Class 0, a match before any output.
      {"Class0NothingProduced", {0x01, 0x01, 0x00, 0x00, 0x00, 0x01}},
      // Class 1, w = 0 (distance 0).
      {"Class1DistanceZero", {0x11, 0x04, 0x00, 0x00, 0x00, 'a', 0x00, 0x00}},
      // Class 2, distance 16383 with one byte produced.
      {"Class2FarBeyondOutput", {0x24, 0x04, 0x00, 0x00, 0x00, 'a', 0xFF, 0x3F}},
  };
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_EQ(Decode(c.block, out), LZSSStatus::kBadDistance) << c.name;
    EXPECT_TRUE(out.empty());
  }
  // Huffman: a match at distance 2 after one literal (the "aaaa" block with
  // raw distance bits 000010 instead of 000001).
  Bytes out;
  EXPECT_EQ(Decode({0x18, 0xBC, 0x3B, 0x80, 0xB0, 0x03, 0x00}, out), LZSSStatus::kBadDistance);
}

// Deep inside a long block, far from either end, a distance is checked as
// strictly as near them: two runs of 258 literals (bits 0 1, 0 1), then a
// match (bit 1) at distance 4,000 or 516, with a long tail after it.
TEST(LZSSDecoderTest, DistancesFarFromTheBlockEndsAreChecked) {
  const Bytes letters = Repeat(Text("abcdefghijklmnopqrstuvwxyz"), 10);
  const Bytes run(letters.begin(), letters.begin() + 258);
  auto block = [&](uint16_t distance) {
    return Cat({{0x11, 0x1A, 0x00, 0x00, 0x00, 0xFF}, run, {0xFF}, run,
                {uint8_t(distance), uint8_t(distance >> 8)}, Bytes(600, 0x00)});
  };
  Bytes out;
  EXPECT_EQ(Decode(block(4000), out), LZSSStatus::kBadDistance);
  EXPECT_EQ(Decode(block(517), out), LZSSStatus::kBadDistance);
  // Distance 516 reaches the first byte; the zero flag bits after the match
  // make literals of the tail until it runs out.
  ASSERT_EQ(Decode(block(516), out), LZSSStatus::kOk);
  ASSERT_GT(out.size(), 519u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 519), Cat({run, run, Text("abc")}));
}

TEST(LZSSDecoderTest, HuffmanSymbolPastTheLengthTableFails) {
  // Symbol 273, the spare leaf next to the end symbol: code 1 1 1 0 1 1 0 1.
  Bytes out;
  EXPECT_EQ(Decode({0x17, 0xB7, 0x00}, out), LZSSStatus::kBadSymbol);
}

TEST(LZSSDecoderTest, HuffmanBlockWithoutEndSymbolFails) {
  // Literal A alone, padded: the bits run out before the end symbol.
  Bytes out;
  EXPECT_EQ(Decode({0x17, 0xB8, 0x00}, out), LZSSStatus::kTruncated);
  EXPECT_EQ(Decode({0x17}, out), LZSSStatus::kTruncated);
  EXPECT_TRUE(out.empty());
}

TEST(LZSSDecoderTest, FlagGroupBlockWithoutBodyFails) {
  Bytes out;
  EXPECT_EQ(Decode({0x11}, out), LZSSStatus::kTruncated);
  EXPECT_EQ(Decode({0x01, 0x00, 0x00}, out), LZSSStatus::kTruncated);
}

TEST(LZSSDecoderTest, LiteralRunLongerThanTheBlockFails) {
  Bytes out;
  EXPECT_EQ(Decode({0x11, 0x02, 0x00, 0x00, 0x00, 0x05, 'x', 'y', 'z'}, out), LZSSStatus::kTruncated);
}

}  // namespace
