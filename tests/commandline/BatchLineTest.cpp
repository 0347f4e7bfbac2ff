/*
 * Checks how one line of a batch file is cut into arguments and how lines are taken from such a
 * file. The first half sends literal lines through SplitBatchLine from a parameter table and
 * compares both the arguments and the skip mark. The second half writes bytes to a temporary file
 * and calls ReadBatchLine until it gives something other than a line or the file is at its end.
 * The two halves share no state.
 */
#include <gtest/gtest.h>

#include "commandline/BatchLine.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/testkit/TempFolder.h"

namespace {

// "w0 w1 w2 ..." as words, n of them.
std::vector<std::string> Words(int n) {
  std::vector<std::string> words;
  for (int i = 0; i < n; ++i) words.push_back(std::to_string(i).insert(0, 1, 'w'));
  return words;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) line.append(w).append(1, ' ');
  return line;
}

// The name becomes the last part of the test's name, so it must be unique in the table and made of
// characters GoogleTest allows there.
struct Case {
  const char* name;
  std::string line;
  std::vector<std::string> arguments;
  bool skip;
};

class BatchLineTable : public ::testing::TestWithParam<Case> {};

TEST_P(BatchLineTable, SplitsAsTheToolAlwaysHas) {
  const Case& c = GetParam();
  BatchLine split = SplitBatchLine(c.line);
  EXPECT_EQ(split.arguments, c.arguments);
  EXPECT_EQ(split.skip, c.skip);
}

// A blank opens an argument that runs to the next blank or the line end. In "edit  <kuid:1:2>" the
// first blank opens an empty argument and the second opens the kuid, while the one leading blank
// of " echo hi" just opens echo.
INSTANTIATE_TEST_SUITE_P(
    Lines, BatchLineTable,
    ::testing::Values(
        Case{"QuotedKuid", "status \"<kuid:1:2>\"\r\n", {"status", "<kuid:1:2>"}, false},
        Case{"TwoBlanksGiveAnEmptyArgument", "edit  <kuid:1:2>\n", {"edit", "", "<kuid:1:2>"}, false},
        Case{"TextAfterAClosingQuoteIsDropped", "\"a b\"x word\n", {"a b", "word"}, false},
        Case{"UnclosedQuoteIsDropped", "word \"open\n", {"word"}, false},
        Case{"OnlyAnUnclosedQuoteGivesNoArgument", "\"open", {}, false},
        Case{"LeadingBlankIsNotDoubled", " echo hi", {"echo", "hi"}, false},
        Case{"LastLineWithoutLineEnd", "commit <kuid:1:2>", {"commit", "<kuid:1:2>"}, false},
        Case{"LoneCarriageReturnIsSkipped", "\r\n", {"\r"}, true},
        Case{"LoneLineFeedIsSkipped", "\n", {"\n"}, true},
        Case{"EmptyLineRunsWithAnEmptyArgument", "", {""}, false},
        Case{"BlanksOnlyRunWithEmptyArguments", "  ", {"", ""}, false},
        Case{"QuotedBlanksAreKept", "echo \"two  words\" x", {"echo", "two  words", "x"}, false},
        Case{"HelpIsJustAWordHere", "help\n", {"help"}, false},
        // The command table has room for 511 arguments after the program's name.
        Case{"BlanksOfAFullLineFillTheTable", std::string(511, ' ') + "\n", std::vector<std::string>(511, ""), false},
        Case{"ArgumentsStopAtTheTableSize", std::string(700, ' '), std::vector<std::string>(511, ""), false},
        Case{"WordsBeyondTheTableAreDropped", Joined(Words(600)), Words(511), false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// What ReadBatchLine gives, read after read, for a file of the given bytes:
// each line as read ("" for one too long), "<long>" marking the long ones.
std::vector<std::string> ReadAll(const std::string& bytes) {
  ZunTest::ScopedTempFolder folder;
  EXPECT_TRUE(folder.WriteFile("batch.txt", bytes));
  Zun::File file;
  EXPECT_TRUE(file.Open(Zun::File::Path(folder.Join("batch.txt").c_str()), Zun::File::kRead | Zun::File::kStream));
  std::vector<std::string> lines;
  // The bound keeps a reader that makes no progress from looping for ever: the 3 bytes of "a\nb"
  // allow 5 reads.
  for (size_t reads = 0; reads <= bytes.size() + 1; ++reads) {
    std::string line;
    bool tooLong = false;
    if (ReadBatchLine(file, line, tooLong) != BatchRead::kLine) break;
    lines.push_back(tooLong ? "<long>" + line : line);
    if (file.Eof()) break;
  }
  return lines;
}

TEST(BatchFileTest, EachReadGivesOneWholeLineAndALongOneWhole) {
  // The room is counted without the line end: these characters plus CR LF still pass, and one
  // character more is too long.
  const std::string fits(kBatchLineRoom - 1, 'x');
  const std::string over(kBatchLineRoom, 'y');
  // The NUL row gives its lengths because a plain literal would stop after "st"; 7 counts s, t,
  // NUL, x, LF, z, LF.
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"line ends kept", "a\r\nb\n", {"a\r\n", "b\n"}},
      {"last line without its end", "a\nb", {"a\n", "b"}},
      {"empty file", "", {}},
      {"longest line that fits", fits + "\r\nz\n", {fits + "\r\n", "z\n"}},
      {"a line too long is dropped whole", over + "\nz\n", {"<long>", "z\n"}},
      {"a NUL does not start the next line", std::string("st\0x\nz\n", 7), {std::string("st\0x\n", 5), "z\n"}},
      {"line ends alone", "\n\r\n", {"\n", "\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadAll(c.bytes), c.lines);
  }
}

}  // namespace
