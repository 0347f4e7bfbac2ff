// The program as a user starts it: no engine start-up is needed for the help.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/ProcessRunner.h"

namespace {

// The help text as the user sees it, byte for byte, kept apart from the code.
std::string ExpectedHelp() {
  std::ifstream in(std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/fixtures/help.txt", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
const std::string kHelpOutput = ExpectedHelp();

TEST(HelpTest, NoCommandWordPrintsHelpAndFails) {
  ProcessResult r = RunProcess(RootProgram("KorvexUtil"), {});
  EXPECT_EQ(r.exitCode, 255);  // -1 truncated by the OS
  EXPECT_EQ(r.out, kHelpOutput);
  EXPECT_EQ(r.err, "");
}

TEST(HelpTest, HelpWordInAnyCasePrintsHelpAndSucceeds) {
  for (const char* word : {"help", "HELP", "hElP"}) {
    ProcessResult r = RunProcess(RootProgram("KorvexUtil"), {word});
    EXPECT_EQ(r.exitCode, 0) << word;
    EXPECT_EQ(r.out, kHelpOutput) << word;
  }
}

}  // namespace
