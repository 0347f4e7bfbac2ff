#include <gtest/gtest.h>

#include "tool/BatchLine.h"

namespace {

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
        Case{"HelpIsJustAWordHere", "help\n", {"help"}, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
