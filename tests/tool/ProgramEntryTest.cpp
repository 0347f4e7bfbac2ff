// Pieces of the program's entry that run inside one process: the command
// guard, the script log sink and where a batch file is found.

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/zun/testkit/LogCapture.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tool/EngineStartup.h"
#include "tool/ProgramEntry.h"
#include "tool/base/ResultsLog.h"

namespace {

int Throws(ResultsLog&, StartupContext&, int, char**) { throw std::runtime_error("escaped"); }
int Faults(ResultsLog&, StartupContext&, int, char**) {
  raise(SIGSEGV);
  return 0;
}
int Divides(ResultsLog&, StartupContext&, int, char**) {
  raise(SIGFPE);
  return 0;
}
int Returns7(ResultsLog&, StartupContext&, int, char**) { return 7; }

int RunGuarded(GuardedCommand command) {
  GuardedCommand previous = SetGuardedCommandForTesting(command);
  ResultsLog log;
  StartupContext context;
  char program[] = "KorvexUtil";
  char word[] = "anything";
  char* argv[] = {program, word, nullptr};
  const int result = RunCommandGuarded(log, context, 2, argv);
  SetGuardedCommandForTesting(previous);
  return result;
}

TEST(ProgramEntryTest, GuardPassesTheResultOnAndEndsTheProcessOnAnEscape) {
  EXPECT_EQ(RunGuarded(Returns7), 7);
  EXPECT_EXIT(RunGuarded(Throws), testing::ExitedWithCode(156), "");
  EXPECT_EXIT(RunGuarded(Faults), testing::ExitedWithCode(156), "");
  EXPECT_EXIT(RunGuarded(Divides), testing::ExitedWithCode(156), "");
}

TEST(ProgramEntryTest, ScriptLogLinesAreCutToTheirBuffer) {
  ZunTest::ScopedLogCapture capture;
  ScriptLogCallback("compiled %d of %s", 3, "four");
  const std::string huge(20000, 'z');
  ScriptLogCallback("%s", huge.c_str());
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text.rfind("ScriptLog> compiled 3 of four", 0), 0u);
  EXPECT_EQ(lines[1].text.rfind("ScriptLog> " + std::string(16383, 'z'), 0), 0u);
  EXPECT_EQ(lines[1].text.find(std::string(16384, 'z')), std::string::npos);
}

TEST(ProgramEntryTest, RelativeBatchFileFallsBackToTheCallersFolder) {
  ZunTest::ScopedTempFolder temp;
  ASSERT_TRUE(temp.WriteFile("program/beside.txt", "version\n"));
  ASSERT_TRUE(temp.WriteFile("program/both.txt", "version\n"));
  ASSERT_TRUE(temp.WriteFile("caller/both.txt", "echo\n"));
  ASSERT_TRUE(temp.WriteFile("caller/sub/mine.txt", "echo\n"));
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(temp.Join("program").c_str()), 0);
  std::strncpy(SavedWorkingFolder, temp.Join("caller").c_str(), kSavedWorkingFolderRoom - 1);

  Zun::FilePath path;
  EXPECT_TRUE(FindBatchFile("beside.txt", path));
  EXPECT_STREQ(path.c_str(), "beside.txt");
  EXPECT_TRUE(FindBatchFile("both.txt", path));  // beside the program first
  EXPECT_STREQ(path.c_str(), "both.txt");
  EXPECT_TRUE(FindBatchFile("sub/mine.txt", path));
  EXPECT_EQ(std::string(path.c_str()), temp.Join("caller/sub/mine.txt"));
  EXPECT_FALSE(FindBatchFile("missing.txt", path));
  EXPECT_FALSE(FindBatchFile("", path));
  EXPECT_TRUE(FindBatchFile(temp.Join("caller/both.txt").c_str(), path));
  EXPECT_FALSE(FindBatchFile(temp.Join("program/sub/mine.txt").c_str(), path));  // absolute: no fallback

  SavedWorkingFolder[0] = '\0';
  EXPECT_FALSE(FindBatchFile("sub/mine.txt", path));
  ASSERT_EQ(chdir(here), 0);
}

}  // namespace
