// Batch files run as a user runs them: "@file" runs each line as a command
// with its own results log and fails when one fails; lines too long, a NUL,
// a pipe or a missing file are each met the way the user would expect.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"

namespace {

using e2e::At;
using e2e::kInvalidArgument;
using e2e::kOK;
using e2e::kOneError;
using e2e::kVersionLog;

TEST(BatchFileTest, BatchRunsEveryLineWithItsOwnLogAndFailsWhenOneFails) {
  InstallationRoot root;
  ASSERT_TRUE(root.WriteFile("work/batch.txt", "version\r\n\"bogus\" \"x y\"\n"));
  // Started from the folder that holds the batch file: a relative name not
  // found beside the program is taken from there.
  ProcessOptions inWork;
  inWork.workingDir = root.Join("work");
  ProcessResult r = root.Run({"@batch.txt"}, inWork);
  EXPECT_EQ(r.exitCode, 255) << r.err;
  EXPECT_EQ(r.out, kVersionLog + "\n" + kInvalidArgument + "; <NULL> : Line 2 of the batch file 'batch.txt'.\n" +
                       kOneError + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_NE(root.DaemonProcess(), 0u);  // started on demand

  ASSERT_TRUE(root.WriteFile("work/good.txt", "echo one\n \n\recho  two"));
  r = root.Run({At(root.Join("work/good.txt"))});
  EXPECT_EQ(r.exitCode, 255);  // the line of one blank runs with an empty word
  ASSERT_TRUE(root.WriteFile("work/good.txt", "echo one\n\necho \"two  words\""));
  r = root.Run({At(root.Join("work/good.txt"))});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, "one \nOK (0 Errors, 0 Warnings)\n\n" "two  words \nOK (0 Errors, 0 Warnings)\n\n");
}

TEST(BatchFileTest, OverlongBatchLineIsReportedAndNotRunInPieces) {
  InstallationRoot root;
  const std::string longLine = std::string("echo ").append(600, 'x');
  ASSERT_TRUE(root.WriteFile("long.txt", longLine + "\nversion\n"));
  ProcessResult r = root.Run({At(root.Join("long.txt"))});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, "- <NULL> : Batch line 1 of '" + root.Join("long.txt") +
                       "' is longer than 511 characters; it was not run.\n" + kOneError + "\n" + kVersionLog + "\n");
  // A line that just fits runs whole.
  const std::string fits = std::string("echo ").append(506, 'y');
  ASSERT_TRUE(root.WriteFile("fits.txt", fits + "\r\n"));
  r = root.Run({At(root.Join("fits.txt"))});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, std::string(506, 'y') + " \nOK (0 Errors, 0 Warnings)\n\n");
}

// A stray NUL byte ends the text of its own line; the line after it is
// still a line of its own.
TEST(BatchFileTest, NulByteInABatchLineDoesNotSwallowTheNextLine) {
  InstallationRoot root;
  ASSERT_TRUE(root.WriteFile("nul.txt", std::string("echo a\0b c\nversion\n", 19)));
  const ProcessResult r = root.Run({At(root.Join("nul.txt"))});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, "a \nOK (0 Errors, 0 Warnings)\n\n" + kVersionLog + "\n");
}

// A batch file that is a pipe has no length to tell its end by: it ends
// when its last line has been read, and that is no failure.
TEST(BatchFileTest, BatchReadFromAPipeEndsAfterItsLastLine) {
  InstallationRoot root;
  for (const std::string input : {"version\necho x\n", "version\necho x"}) {
    ProcessOptions piped;
    piped.input = input;
    const ProcessResult r = root.Run({"@/dev/stdin"}, piped);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kVersionLog + "\nx \nOK (0 Errors, 0 Warnings)\n\n");
  }
  // Nothing at all runs as the one empty line an empty file runs.
  ProcessOptions empty;
  const ProcessResult r = root.Run({"@/dev/stdin"}, empty);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, kInvalidArgument + "; <NULL> : The batch file '/dev/stdin' is empty.\n" + kOneError + "\n");
  EXPECT_EQ(r.err, "");
}

// A line too long to run costs no more memory than one that fits, however
// long it is (a file given by mistake may hold no line end at all).
TEST(BatchFileTest, OverlongBatchLineIsReadInBoundedMemory) {
  InstallationRoot root;
  constexpr size_t kLine = size_t{192} << 20;
  {
    std::ofstream out(root.Join("huge.txt"), std::ios::binary);
    const std::string block(1 << 20, 'x');
    for (size_t written = 0; written < kLine; written += block.size()) out << block;
    out << "\nversion\n";
    ASSERT_TRUE(out.flush());
  }
  const ProcessResult r = root.Run({At(root.Join("huge.txt"))});
  std::filesystem::remove(root.Join("huge.txt"));
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, "- <NULL> : Batch line 1 of '" + root.Join("huge.txt") +
                       "' is longer than 511 characters; it was not run.\n" + kOneError + "\n" + kVersionLog + "\n");
  // The tool's own peak, whatever other tests of this process started before.
  EXPECT_LT(static_cast<size_t>(r.peakKilobytes) * 1024, kLine / 2) << "kilobytes: " << r.peakKilobytes;
}

TEST(BatchFileTest, MissingBatchFileIsNamedOnTheErrorStream) {
  InstallationRoot root;
  ProcessResult r = root.Run({"@nothere.txt"});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "-The file \"nothere.txt\" does not exist, please specify a valid filename\n");
}

// The batch ./run.sh runs without arguments, over the sample content the
// installation root ships.
TEST(BatchFileTest, SampleBatchInstallsAndShowsTheSampleContent) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  std::filesystem::copy(std::filesystem::path(KORVEX_TEST_SOURCE_DIR) / "data/samples", root.Join("samples"),
                        std::filesystem::copy_options::recursive);
  const ProcessResult r = root.Run({"@../samples/sample-batch.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const char* part :
       {"+ <kuid:1000:1> : Installed.\n+ <kuid:1000:2> : Installed.\n",
        "+ <kuid:1000:1> : eIadlmf : BR : Sample stone bridge\n", "+ <kuid:1000:2> : eIadlmf : BS : Sample signal box\n",
        "+ Start of <kuid:1000:2> dump\n", "bridge                                <kuid:1000:1>",
        "+ 1 : assets matching the specified criteria\n+ #0 : <kuid:1000:1>\n", "korvex sample content\n"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  // Six lines, six clean summaries.
  size_t summaries = 0;
  for (size_t at = r.out.find(kOK); at != std::string::npos; at = r.out.find(kOK, at + 1)) ++summaries;
  EXPECT_EQ(summaries, 6u) << r.out;
}

}  // namespace
