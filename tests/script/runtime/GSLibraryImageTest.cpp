/*
 * Checks that compiled script libraries load and that damaged ones are refused with a reason. The
 * damage tests compile a fixture script to bytes, alter a copy (cut short, or with some bytes
 * replaced) and pass it to LoadLibraryImage, which returns 0 when it loads and otherwise fills in
 * a problem text. To place faults in code, the intact image is loaded first and instruction
 * offsets are taken from it. The header reader is tested apart, on a hand-written byte array that
 * needs no compiler.
 */
#include "script/runtime/GSLibraryImage.h"

#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include "script/isa/GSInstructionSet.h"

namespace {

using GSRuntime::LibraryImage;
using GSRuntime::LoadLibraryImage;
using RuntimeTest::Bytes;

class GSLibraryImageTest : public ::testing::Test {
 protected:
  std::string Compile(const char* fixture) {
    std::string messages;
    // Keeps the characters before the first dot, so "depot.gs" gives "depot"; the fixture name
    // must contain a dot.
    const std::string name(fixture, std::string(fixture).find('.'));
    for (const char* include : {"common.gs", "alpha.gs", "beta.gs"})
      temp.WriteFile(std::string("src/") + include, RuntimeTest::FixtureText(include));
    std::string bytes = RuntimeTest::CompileSource(temp, name, RuntimeTest::FixtureText(fixture), "out",
                                                   &messages);
    // A failed compile is recorded but does not stop the caller, which then goes on with an empty
    // string.
    EXPECT_FALSE(bytes.empty()) << messages;
    return bytes;
  }
  ZunTest::ScopedTempFolder temp;
};

TEST_F(GSLibraryImageTest, CompiledFixturesLoadWithEveryTable) {
  for (const char* fixture : {"depot.gs", "hello.gs", "alpha.gs", "beta.gs"}) {
    LibraryImage image;
    std::string problem;
    ASSERT_EQ(LoadLibraryImage(Bytes(Compile(fixture)), image, problem), 0) << fixture << ": " << problem;
    EXPECT_FALSE(image.name.empty());
    EXPECT_FALSE(image.classes.empty()) << fixture;
  }
  LibraryImage depot;
  std::string problem;
  ASSERT_EQ(LoadLibraryImage(Bytes(Compile("depot.gs")), depot, problem), 0);
  bool sawNative = false;
  for (const auto& c : depot.classes)
    for (const auto& f : c.functions)
      if (depot.strings[f.name] == "$int@Yard::CountWagons(string)") sawNative = (f.flags & GSRuntime::kFunctionNative);
  EXPECT_TRUE(sawNative);
}

TEST_F(GSLibraryImageTest, EveryTruncationIsRefusedWithAReason) {
  const std::string bytes = Compile("depot.gs");
  // Runs from the empty image to one byte short of the whole. For 1000 bytes, lengths 0 to 499
  // must give -1, while 500 to 999 may load or be refused with a reason.
  for (size_t length = 0; length < bytes.size(); ++length) {
    LibraryImage image;
    std::string problem;
    const int result = LoadLibraryImage(Bytes(bytes.substr(0, length)), image, problem);
    if (result != 0) {
      EXPECT_FALSE(problem.empty()) << length;
    }
    // Only a cut inside the last function's trailing line table may still
    // read as a library; the header and the classes must be whole.
    if (length < bytes.size() / 2) {
      EXPECT_EQ(result, -1) << length;
    }
  }
}

// Every byte in turn set to values that push indices and lengths out of
// range: each load either reads a consistent library or is refused.
TEST_F(GSLibraryImageTest, CorruptedBytesNeverReadOutsideTheImage) {
  const std::string bytes = Compile("hello.gs");
  for (size_t at = 0; at < bytes.size(); ++at) {
    for (uint8_t value : {uint8_t{0xFF}, uint8_t{0x7F}, uint8_t{0x01}}) {
      std::string copy = bytes;
      copy[at] = static_cast<char>(value);
      LibraryImage image;
      std::string problem;
      // A successful load is no failure here: the changed byte may not matter to the structure, or
      // may already have held the value.
      if (LoadLibraryImage(Bytes(copy), image, problem) != 0) {
        EXPECT_FALSE(problem.empty());
      }
    }
  }
}

TEST_F(GSLibraryImageTest, CodeFaultsAreNamed) {
  using namespace GSInstructionSet;
  const std::string bytes = Compile("depot.gs");
  LibraryImage image;
  std::string problem;
  ASSERT_EQ(LoadLibraryImage(Bytes(bytes), image, problem), 0);
  // The first jump and the function it is in; the first message wait.
  const std::vector<size_t> jumps = RuntimeTest::InstructionsOf(image, OP_Jump);
  const std::vector<size_t> waits = RuntimeTest::InstructionsOf(image, OP_Wait);
  ASSERT_FALSE(jumps.empty());
  ASSERT_FALSE(waits.empty());
  const size_t jumpAt = jumps[0], waitAt = waits[0];
  size_t codeStart = 0;
  uint32_t codeLength = 0;
  for (const auto& c : image.classes)
    for (const auto& f : c.functions)
      if (f.codeStart <= jumpAt && jumpAt < f.codeStart + f.codeLength) codeStart = f.codeStart, codeLength = f.codeLength;
  struct Case {
    size_t at;
    std::vector<uint8_t> value;
    const char* problem;
  };
  // Jump targets count from the start of the function's code, so a target equal to its length is
  // the first byte after it. The operand is little-endian and only its low two bytes are filled in
  // below: a length of 300 becomes 2C 01 00 00. The function must therefore be shorter than 65536
  // bytes.
  const uint32_t past = codeLength;
  const Case cases[] = {
      {jumpAt + 1, {uint8_t(past), uint8_t(past >> 8), 0, 0}, "jump target not at an instruction"},
      {jumpAt + 1, {0xFF, 0xFF, 0xFF, 0x7F}, "jump target not at an instruction"},
      {codeStart, {200}, "illegal opcode"},
      {codeStart + codeLength - 1, {OP_Pop}, "code that runs past its end"},
      {4, {0, 0, 0, 0}, "not a compiled library"},
      // The wait's message types: major, then minor, of its first case.
      {waitAt + 3, {0xFF, 0xFF}, "message type outside the string table"},
      {waitAt + 5, {0xFF, 0xFF}, "message type outside the string table"},
  };
  for (const Case& c : cases) {
    // Each case starts from the intact bytes, so faults do not add up, and patching in place keeps
    // the size and all other offsets valid.
    std::string copy = bytes;
    for (size_t i = 0; i < c.value.size(); ++i) copy[c.at + i] = static_cast<char>(c.value[i]);
    EXPECT_EQ(LoadLibraryImage(Bytes(copy), image, problem), -1) << c.problem;
    EXPECT_EQ(problem, c.problem);
  }
}

TEST(GSLibraryHeaderTest, HeaderNeedsTwentyBytesAndTheMagic) {
  // Bytes 4 to 7 are the magic, 12 to 15 the low id word and 16 to 19 the high one, all
  // little-endian. The zeros in front and the 9s do not stop the header from being read.
  const std::vector<uint8_t> good = {0, 0, 0, 0, 0x5D, 0x57, 0x62, 0xF7, 9, 9, 9, 9, 1, 0, 0, 0, 2, 0, 0, 0};
  uint32_t low = 0, high = 0;
  EXPECT_TRUE(GSRuntime::ReadLibraryHeader(good.data(), good.size(), low, high));
  EXPECT_EQ(low, 1u);
  EXPECT_EQ(high, 2u);
  // One byte less cuts off the end of the high word.
  EXPECT_FALSE(GSRuntime::ReadLibraryHeader(good.data(), 19, low, high));
  std::vector<uint8_t> wrong = good;
  wrong[4] = 0;
  EXPECT_FALSE(GSRuntime::ReadLibraryHeader(wrong.data(), wrong.size(), low, high));
}

}  // namespace
