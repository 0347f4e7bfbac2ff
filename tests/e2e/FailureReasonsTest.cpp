// Failures the user meets where the system, not the tool, refuses: output
// that cannot be written, a full disk under the daemon, a read-only
// user-data folder, a fifo where a file is expected. Each is told on the
// command's own line with the system's reason, and the command fails.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/e2e/PrivateMounts.h"

namespace {

namespace fs = std::filesystem;

using e2e::Describe;
using e2e::Error;
using e2e::FullDisk;
using e2e::InstallSamples;
using e2e::kOK;
using e2e::Row;
using e2e::RunRows;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Runs the tool with its standard output sent to target.
ProcessResult RunInto(const InstallationRoot& root, const std::vector<std::string>& args, const std::string& target) {
  std::string line = "exec " + Quoted(root.Join("bin/KorvexUtil"));
  for (const std::string& a : args) line += " " + Quoted(a);
  line += " > " + Quoted(target);
  ProcessOptions options;
  options.workingDir = root.Join("bin");
  return RunProcess("/bin/sh", {"-c", line}, options);
}

const std::string kNoSpace = "KorvexUtil: write error: No space left on device\n";

TEST(FailureReasonsTest, OutputThatCannotBeWrittenFailsTheCommandWithTheReason) {
  InstallationRoot root;
  InstallSamples(root);
  ASSERT_TRUE(root.WriteFile("bin/batch.txt", "status <kuid:1000:1>\nhelp\n"));
  const std::vector<std::vector<std::string>> commands = {
      {"printconfig", "<kuid:1000:1>"}, {"status", "<kuid:1000:1>"}, {"generatekuid"}, {"help"}, {"HELP"},
      {},  // no command word: the help, and a failure already
      {"@batch.txt"},
  };
  for (const std::vector<std::string>& args : commands) {
    const ProcessResult r = RunInto(root, args, "/dev/full");
    EXPECT_EQ(r.exitCode, 255) << Describe(args);
    EXPECT_EQ(r.err, kNoSpace) << Describe(args);
  }
  // Output that can be written is as it was.
  const ProcessResult written = RunInto(root, {"status", "<kuid:1000:1>"}, root.Join("status.txt"));
  EXPECT_EQ(written.exitCode, 0) << written.err;
  EXPECT_EQ(written.err, "");
  EXPECT_EQ(root.ReadFile("status.txt").rfind("+ <kuid:1000:1> : ", 0), 0u) << root.ReadFile("status.txt");
}

TEST(FailureReasonsTest, OutputToAFullDiskFailsTheCommandWithTheReason) {
  InstallationRoot root;
  InstallSamples(root);
  FullDisk disk(root.Join("full"), "64k");
  if (!disk.Mounted()) GTEST_SKIP() << "no small file system can be mounted here";
  disk.Fill();
  const ProcessResult r = RunInto(root, {"printconfig", "<kuid:1000:1>"}, root.Join("full/cfg.txt"));
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.err, kNoSpace);
}

}  // namespace
