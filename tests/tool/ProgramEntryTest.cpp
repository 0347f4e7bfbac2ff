// Pieces of the program's entry that run inside one process: the command
// guard, the script log sink, where a batch file is found and what one
// command of a batch leaves to the next.

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

#include "commandline/ResultsLog.h"
#include "platform/zun/testkit/LogCapture.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/support/GeneratedScripts.h"
#include "tests/support/SanitizedAllocator.h"
#include "tool/CommandDispatcher.h"
#include "tool/EngineStartup.h"
#include "tool/ProgramEntry.h"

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

// A script's text of several lines (an error listing what it could have
// found) gives a prefixed log line for each, so none passes for another's.
TEST(ProgramEntryTest, ScriptLogTextOfSeveralLinesGivesAPrefixedLineEach) {
  ZunTest::ScopedLogCapture capture;
  ScriptLogCallback("%s", "Asset.LookupKUIDTable> unable to find 'x' in kuid-table\nAvailable kuids are: \"a\" \x01");
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text.rfind("ScriptLog> Asset.LookupKUIDTable> unable to find 'x' in kuid-table", 0), 0u);
  EXPECT_EQ(lines[1].text.rfind("ScriptLog> Available kuids are: \"a\" \\x01", 0), 0u);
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

// Whether a block of a megabyte comes straight from the system, counted by
// the C library's own figures, as it does for a process left to the
// library's starting bounds.
int megabyteFromSystem = -1;
int CompileThenProbe(ResultsLog& log, StartupContext& context, int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "probe") != 0) return DispatchCommand(log, context, argc, argv);
  const size_t before = mallinfo2().hblks;
  void* block = std::malloc(size_t{1} << 20);
  megabyteFromSystem = mallinfo2().hblks > before ? 1 : 0;
  std::free(block);
  return 0;
}

// The compile command keeps its freed blocks in the heap and makes room
// ready there for a large source; the command after it in a batch file runs
// with the heap as it was.
TEST(ProgramEntryTest, CompileHeapSettingsEndWithTheCompile) {
#if KORVEX_SANITIZED_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator takes the C library's place";
#endif
  ZunTest::ScopedTempFolder temp;
  const std::string source = GeneratedGSClass(1000);
  ASSERT_GT(source.size(), size_t{64} << 10);  // large enough for room made ready
  ASSERT_TRUE(temp.WriteFile("big.gs", source));
  ASSERT_TRUE(temp.WriteFile("batch.txt", "compile \"" + temp.Join("big.gs") + "\"\nprobe\n"));
  GuardedCommand previous = SetGuardedCommandForTesting(CompileThenProbe);
  StartupContext context;
  char program[] = "KorvexUtil";
  RunBatchFile(Zun::FilePath(temp.Join("batch.txt").c_str()), "batch.txt", context, program);
  SetGuardedCommandForTesting(previous);
  EXPECT_EQ(megabyteFromSystem, 1);
}

}  // namespace
