/*
 * Runs SplitBatchLine over a table of lines and compares both results, the argument list and the
 * skip flag, with what each case expects. Two small helpers build the long lines for the cases
 * around the 511-argument limit. The cases fix exact behaviour, so a changed expectation means
 * batch lines are split differently.
 */
#include <gtest/gtest.h>

#include "tool/base/BatchLine.h"

namespace {

// "w0 w1 w2 ..." as words, n of them.
std::vector<std::string> Words(int n) {
  std::vector<std::string> words;
  for (int i = 0; i < n; ++i) words.push_back(std::to_string(i).insert(0, 1, 'w'));
  return words;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string line;
  // Each word gets a trailing blank, the last one too, and no line end follows.
  for (const std::string& w : words) line.append(w).append(1, ' ');
  return line;
}

// The name is the suffix of the generated test's name, so it must be unique and hold only letters,
// digits and underscores, as gtest requires.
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

// Skip is separate from having no arguments: a lone line feed is skipped yet yields one argument,
// while an unclosed quote yields none and is not skipped. For the limit, 600 words w0 to w599 go
// in and w0 to w510 come out.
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
