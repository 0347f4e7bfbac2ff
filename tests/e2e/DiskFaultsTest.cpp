// The disk failing under the daemon at each step of install, walk, commit
// and delete: a folder move (rename) or the sync after it, with a full disk
// and with a broken one. Each command fails with the system's reason and
// says what state the asset is in; its row agrees with its folder; and the
// next ordinary command finds nothing left behind. The failures come from
// the fault seam (KORVEX_FAULT), which the daemon the tool starts inherits.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/AssetFolders.h"
#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"

namespace disk_faults {

namespace fs = std::filesystem;

using e2e::Error;
using e2e::InstallSamples;
using e2e::kOK;

constexpr const char* kBridge = "+ <kuid:1000:1> : eIadlmf : BR : Sample stone bridge\n";
constexpr const char* kBridgeOpen = "+ <kuid:1000:1> : EIadlmf : BR : Sample stone bridge\n";
constexpr const char* kSignalBox = "+ <kuid:1000:2> : eIadlmf : BS : Sample signal box\n";
constexpr const char* kNew = "+ <kuid:1000:10> : eIadlmf : SY;SCEN : A one\n";

struct FaultCase {
  const char* name;
  // Run first, without a fault: "edit" opens the bridge for edit.
  const char* setup;
  std::vector<std::string> args;
  std::string fault;
  // ROOT stands for the installation root; a backup's time is T.
  std::string out;
  // The asset's status after it, and its folders present and absent.
  std::string kuid;
  std::string status;
  std::vector<std::string> present;
  std::vector<std::string> absent;
  // The same command again, without the fault.
  int againExit;
};

std::string Rooted(std::string text, const std::string& root) {
  for (size_t at = text.find("ROOT"); at != std::string::npos; at = text.find("ROOT", at + root.size()))
    text.replace(at, 4, root);
  return text;
}

// A backup folder's name ends in the time it was made.
std::string WithoutTimes(const std::string& text) {
  return std::regex_replace(text, std::regex("(/UserData/backups/[^'/]*)\\.[0-9]+(\\.[0-9]+)?'"), "$1.T'");
}

std::string NewAssetLine(const std::string& text) {
  return "- <NULL> : In 'ROOT/bin/../new/a1': " + text + "\nOK (1 Errors, 0 Warnings)\n";
}

std::string Full(const std::string& what) { return what + ": No space left on device"; }
std::string Broken(const std::string& what) { return what + ": Input/output error"; }

const std::vector<FaultCase>& Cases() {
  static const std::vector<FaultCase> cases = {
      // install: the staged files cannot be moved into place, then are, but
      // their new names cannot be synced.
      {"InstallMoveFull", "", {"installfrompath", "../new/a1"}, "rename:UserData/local/kuid 1000 10:1:ENOSPC",
       NewAssetLine(Full("The asset's files could not be moved to 'ROOT/UserData/local/kuid 1000 10'") +
                    "; the asset was not installed."),
       "<kuid:1000:10>", Error("Unknown AssetID.", "<kuid:1000:10>"), {}, {"UserData/local/kuid 1000 10"}, 0},
      {"InstallMoveBroken", "", {"installfrompath", "../new/a1"}, "rename:UserData/local/kuid 1000 10:1:EIO",
       NewAssetLine(Broken("The asset's files could not be moved to 'ROOT/UserData/local/kuid 1000 10'") +
                    "; the asset was not installed."),
       "<kuid:1000:10>", Error("Unknown AssetID.", "<kuid:1000:10>"), {}, {"UserData/local/kuid 1000 10"}, 0},
      {"InstallSyncBroken", "", {"installfrompath", "../new/a1"}, "fsync:UserData/local:1:EIO",
       "- <kuid:1000:10> : In 'ROOT/bin/../new/a1': The asset is installed, but not known to be on the disk: "
       "Input/output error.\nOK (1 Errors, 0 Warnings)\n",
       "<kuid:1000:10>", std::string(kNew) + kOK, {"UserData/local/kuid 1000 10"}, {}, 0},
      {"InstallSyncFull", "", {"installfrompath", "../new/a1"}, "fsync:UserData/local:1:ENOSPC",
       "- <kuid:1000:10> : In 'ROOT/bin/../new/a1': The asset is installed, but not known to be on the disk: "
       "No space left on device.\nOK (1 Errors, 0 Warnings)\n",
       "<kuid:1000:10>", std::string(kNew) + kOK, {"UserData/local/kuid 1000 10"}, {}, 0},
      // A walk: the second asset's files cannot go into place, every time
      // they are tried; the first is installed, as on its own.
      {"WalkMoveFull", "", {"installfrompath", "../walk"}, "rename:UserData/local/kuid 1000 12:1+:ENOSPC",
       "+ <kuid:1000:11> : Installed.\n- <NULL> : In 'ROOT/bin/../walk/a2': " +
           Full("The asset's files could not be moved to 'ROOT/UserData/local/kuid 1000 12'") +
           "; the asset was not installed.\nOK (1 Errors, 0 Warnings)\n",
       "<kuid:1000:12>", Error("Unknown AssetID.", "<kuid:1000:12>"), {"UserData/local/kuid 1000 11"},
       {"UserData/local/kuid 1000 12"}, 0},
      // A walk replacing two installed assets whose old folders cannot go
      // to the backups: both stay as they were.
      {"WalkReplaceBackupBroken", "", {"installfrompath", "../samples/content"}, "rename:UserData/backups:1+:EIO",
       "- <NULL> : In 'ROOT/bin/../samples/content/bridge': " +
           Broken("The folder 'ROOT/UserData/local/kuid 1000 1' could not be moved to "
                  "'ROOT/UserData/backups/kuid 1000 1.T'") +
           "; the asset was not installed.\n"
           "- <NULL> : In 'ROOT/bin/../samples/content/signal-box': " +
           Broken("The folder 'ROOT/UserData/local/kuid 1000 2' could not be moved to "
                  "'ROOT/UserData/backups/kuid 1000 2.T'") +
           "; the asset was not installed.\nOK (2 Errors, 0 Warnings)\n",
       "<kuid:1000:2>", std::string(kSignalBox) + kOK, {"UserData/local/kuid 1000 1", "UserData/local/kuid 1000 2"},
       {}, 0},
      // commit: the committed folder cannot go to the backups, or the edit
      // copy cannot take its place, or the new names cannot be synced.
      {"CommitBackupFull", "edit", {"commit", "<kuid:1000:1>"}, "rename:UserData/backups:1:ENOSPC",
       Error(Full("The folder 'ROOT/UserData/local/kuid 1000 1' could not be moved to "
                  "'ROOT/UserData/backups/kuid 1000 1.T'") +
                 "; the asset is still open for edit.",
             "<kuid:1000:1>"),
       "<kuid:1000:1>", std::string(kBridgeOpen) + kOK,
       {"UserData/local/kuid 1000 1", "UserData/editing/kuid 1000 1"}, {}, 0},
      {"CommitMoveBroken", "edit", {"commit", "<kuid:1000:1>"}, "rename:UserData/editing:1:EIO",
       Error(Broken("The folder 'ROOT/UserData/editing/kuid 1000 1' could not be moved to "
                    "'ROOT/UserData/local/kuid 1000 1'") +
                 "; the asset is still open for edit.",
             "<kuid:1000:1>"),
       "<kuid:1000:1>", std::string(kBridgeOpen) + kOK,
       {"UserData/local/kuid 1000 1", "UserData/editing/kuid 1000 1"}, {}, 0},
      {"CommitMoveFull", "edit", {"commit", "<kuid:1000:1>"}, "rename:UserData/editing:1:ENOSPC",
       Error(Full("The folder 'ROOT/UserData/editing/kuid 1000 1' could not be moved to "
                  "'ROOT/UserData/local/kuid 1000 1'") +
                 "; the asset is still open for edit.",
             "<kuid:1000:1>"),
       "<kuid:1000:1>", std::string(kBridgeOpen) + kOK,
       {"UserData/local/kuid 1000 1", "UserData/editing/kuid 1000 1"}, {}, 0},
      // ... and the old folder cannot come back from the backups at once:
      // the next request brings it back.
      {"CommitMoveAndItsUndoBroken", "edit", {"commit", "<kuid:1000:1>"},
       "rename:kuid 1000 1:2:EIO;rename:kuid 1000 1:3:EIO",
       Error(Broken("The folder 'ROOT/UserData/editing/kuid 1000 1' could not be moved to "
                    "'ROOT/UserData/local/kuid 1000 1'") +
                 "; the asset goes back as it was at the daemon's next request.",
             "<kuid:1000:1>"),
       "<kuid:1000:1>", std::string(kBridgeOpen) + kOK,
       {"UserData/local/kuid 1000 1", "UserData/editing/kuid 1000 1"}, {}, 0},
      {"CommitSyncBroken", "edit", {"commit", "<kuid:1000:1>"}, "fsync:UserData/local:1:EIO",
       Error("The asset is committed, but not known to be on the disk: Input/output error.", "<kuid:1000:1>"),
       "<kuid:1000:1>", "+ <kuid:1000:1> : eIadLmf : BR : Sample stone bridge\n" + kOK,
       {"UserData/local/kuid 1000 1"}, {"UserData/editing/kuid 1000 1"}, 0},
      // delete: the folder cannot go to the backups, or its move cannot be
      // synced.
      {"DeleteMoveFull", "", {"delete", "<kuid:1000:2>"}, "rename:UserData/backups:1:ENOSPC",
       Error(Full("The folder 'ROOT/UserData/local/kuid 1000 2' could not be moved to "
                  "'ROOT/UserData/backups/kuid 1000 2.T'") +
                 "; the asset is still installed.",
             "<kuid:1000:2>"),
       "<kuid:1000:2>", std::string(kSignalBox) + kOK, {"UserData/local/kuid 1000 2"}, {}, 0},
      {"DeleteMoveBroken", "", {"delete", "<kuid:1000:2>"}, "rename:UserData/backups:1:EIO",
       Error(Broken("The folder 'ROOT/UserData/local/kuid 1000 2' could not be moved to "
                    "'ROOT/UserData/backups/kuid 1000 2.T'") +
                 "; the asset is still installed.",
             "<kuid:1000:2>"),
       "<kuid:1000:2>", std::string(kSignalBox) + kOK, {"UserData/local/kuid 1000 2"}, {}, 0},
      {"DeleteSyncFull", "", {"delete", "<kuid:1000:2>"}, "fsync:UserData/backups:1:ENOSPC",
       Error("The asset is deleted, but not known to be on the disk: No space left on device.", "<kuid:1000:2>"),
       "<kuid:1000:2>", Error("Unknown AssetID.", "<kuid:1000:2>"), {}, {"UserData/local/kuid 1000 2"}, 255},
  };
  return cases;
}

class DiskFaultsTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DiskFaultsTest, TheCommandFailsWithTheReasonAndNothingIsLeftBehind) {
  const FaultCase& c = GetParam();
  InstallationRoot root;
  InstallSamples(root);
  ASSERT_TRUE(root.WriteFile("new/a1/config.txt", e2e::Scenery("<kuid:1000:10>", "A one")));
  ASSERT_TRUE(root.WriteFile("walk/a1/config.txt", e2e::Scenery("<kuid:1000:11>", "Walk one")));
  ASSERT_TRUE(root.WriteFile("walk/a2/config.txt", e2e::Scenery("<kuid:1000:12>", "Walk two")));
  if (std::string(c.setup) == "edit") {
    ASSERT_EQ(root.Run({"edit", "<kuid:1000:1>"}).exitCode, 0);
  }
  // The daemon the faulted command starts takes the fault along.
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  ProcessOptions faulted;
  faulted.env = {"KORVEX_FAULT=" + c.fault};
  const ProcessResult r = root.Run(c.args, faulted);
  EXPECT_EQ(r.exitCode, 255) << r.out << r.err;
  EXPECT_EQ(WithoutTimes(r.out), Rooted(c.out, root.Path()));
  // The daemon that met the fault answers the next commands: the row as
  // its folders are, and nothing staged or recorded left for later.
  const ProcessResult status = root.Run({"status", c.kuid});
  EXPECT_EQ(status.out, c.status);
  for (const std::string& folder : c.present) EXPECT_TRUE(fs::is_directory(root.Join(folder))) << folder;
  for (const std::string& folder : c.absent) EXPECT_FALSE(fs::exists(root.Join(folder))) << folder;
  EXPECT_TRUE(fs::is_empty(root.Join("UserData/cache/kad-staging")));
  // Without the fault, the command does what it was asked, and the start
  // of a daemon finds nothing to finish.
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  const ProcessResult again = root.Run(c.args);
  EXPECT_EQ(again.exitCode, c.againExit) << again.out;
  EXPECT_TRUE(fs::is_empty(root.Join("UserData/cache/kad-staging")));
  EXPECT_TRUE(!fs::exists(root.Join("UserData/editing")) || fs::is_empty(root.Join("UserData/editing")) ||
              c.againExit != 0)
      << "an edit copy was left";
  // A repair finds nothing to mend.
  const ProcessResult repair = root.Run({"repairdatabase", "extended"});
  EXPECT_EQ(repair.exitCode, 0) << repair.out;
}

// A package the disk cannot read, whichever of its reads fails: the
// system's reason, not "not a valid CDP", and nothing installed.
TEST(DiskFaultsTest, APackageTheDiskCannotReadIsToldWithTheReason) {
  InstallationRoot root;
  InstallSamples(root);
  ASSERT_EQ(root.Run({"createcdp", "../p.cdp", "<kuid:1000:1>"}).exitCode, 0);
  ASSERT_EQ(root.Run({"delete", "<kuid:1000:1>"}).exitCode, 0);
  for (const char* rule : {"open:p.cdp:1:EIO", "read:p.cdp:1:EIO", "read:p.cdp:2:EIO", "read:p.cdp:3:EIO"}) {
    ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
    ProcessOptions faulted;
    faulted.env = {std::string("KORVEX_FAULT=") + rule};
    const ProcessResult r = root.Run({"installcdp", "../p.cdp"}, faulted);
    EXPECT_EQ(r.exitCode, 255) << rule;
    EXPECT_NE(r.out.find(" : The package '" + root.Join("bin/../p.cdp") + "' cannot be read: Input/output error\n"),
              std::string::npos)
        << rule << ": " << r.out;
    EXPECT_EQ(root.Run({"status", "<kuid:1000:1>"}).out, Error("Unknown AssetID.", "<kuid:1000:1>")) << rule;
    EXPECT_TRUE(fs::is_empty(root.Join("UserData/cache/kad-staging"))) << rule;
  }
  // A folder of the unpacking the system will not make names itself, the
  // package and the asset, with the reason.
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  ProcessOptions faulted;
  faulted.env = {"KORVEX_FAULT=mkdir:kad-staging/:2:ENOSPC"};
  const ProcessResult r = root.Run({"installcdp", "../p.cdp"}, faulted);
  EXPECT_EQ(r.exitCode, 255);
  const std::string start = "- <kuid:1000:1> : In '" + root.Join("bin/../p.cdp") +
                            "': Unable to write content files to disk: the folder '" +
                            root.Join("UserData/cache/kad-staging/");
  EXPECT_EQ(r.out.rfind(start, 0), 0u) << r.out;
  EXPECT_NE(r.out.find("/kuid 1000 1' could not be made: No space left on device.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(root.Join("UserData/cache/kad-staging")));
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  EXPECT_EQ(root.Run({"installcdp", "../p.cdp"}).exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Steps, DiskFaultsTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

}  // namespace disk_faults
