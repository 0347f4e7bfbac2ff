// edit, commit and revert, and the commands that read an installed asset's
// folder, where the daemon cannot do what they ask: a full disk, a
// read-only edit folder, an asset folder that is gone. Each says why with
// the system's own reason, and the asset stays as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/e2e/PrivateMounts.h"

namespace {

namespace fs = std::filesystem;

using e2e::Error;
using e2e::FullDisk;
using e2e::FullUserData;
using e2e::InstallSamples;
using e2e::kOK;
using e2e::ReadOnlyFolder;
using e2e::RunRows;

// The edit copy cannot be made: the daemon's reason, not "Unknown AssetID.",
// and the asset stays as it was, not open for edit.
TEST(EditCommitTest, AnEditCopyThatCannotBeMadeIsToldWithTheReason) {
  InstallationRoot root;
  InstallSamples(root);
  ASSERT_TRUE(root.WriteFile("UserData/local/kuid 1000 1/large.tga", std::string(size_t{1} << 20, 'x')));
  const std::unique_ptr<FullDisk> disk = FullUserData(root, 256 << 10);
  if (!disk) GTEST_SKIP() << "no small file system can be mounted here";
  const std::string full = "The asset could not be opened for edit: No space left on device.";
  RunRows(root, {
                    {{"edit", "<kuid:1000:1>"}, 255, Error(full, "<kuid:1000:1>")},
                    {{"commit", "<kuid:1000:1>"}, 255, Error(full, "<kuid:1000:1>")},
                    {{"status", "<kuid:1000:1>"}, 0, "+ <kuid:1000:1> : eIadlmf : BR : Sample stone bridge\n" + kOK},
                    {{"edit", "<kuid:7:8>"}, 255, Error("Unknown AssetID.", "<kuid:7:8>")},
                    {{"commit", "<kuid:7:8>"}, 255, Error("Unknown AssetID.", "<kuid:7:8>")},
                });
  EXPECT_TRUE(fs::is_empty(root.Join("UserData/cache/kad-staging")));
  EXPECT_TRUE(fs::is_empty(root.Join("UserData/editing")));
}

TEST(EditCommitTest, AReadOnlyEditFolderIsToldWithTheReason) {
  InstallationRoot root;
  InstallSamples(root);
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  const ReadOnlyFolder editing(root.Join("UserData/editing"));
  if (!editing.Mounted()) GTEST_SKIP() << "no read-only folder can be mounted here";
  const std::string refused = "The asset could not be opened for edit: the folder '" + root.Join("UserData/editing") +
                              "' cannot be written to (Read-only file system).";
  RunRows(root, {
                    {{"edit", "<kuid:1000:2>"}, 255, Error(refused, "<kuid:1000:2>")},
                    {{"commit", "<kuid:1000:2>"}, 255, Error(refused, "<kuid:1000:2>")},
                    {{"status", "<kuid:1000:2>"}, 0, "+ <kuid:1000:2> : eIadlmf : BS : Sample signal box\n" + kOK},
                });
  EXPECT_TRUE(fs::is_empty(root.Join("UserData/cache/kad-staging")));
}

// The folders the moves go through read-only: each command names the
// folder and the system's reason, and the assets stay as they were.
TEST(EditCommitTest, ReadOnlyLocalAndBackupsAreToldWithTheReason) {
  InstallationRoot root;
  InstallSamples(root);
  ASSERT_TRUE(root.WriteFile("new/config.txt", "kuid <kuid:1000:10>\nusername \"A one\"\nkind scenery\n"));
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  {
    const ReadOnlyFolder backups(root.Join("UserData/backups"));
    if (!backups.Mounted()) GTEST_SKIP() << "no read-only folder can be mounted here";
    const std::string refused =
        "The folder '" + root.Join("UserData/backups") + "' cannot be written to (Read-only file system).";
    RunRows(root, {
                      {{"delete", "<kuid:1000:2>"}, 255, Error(refused, "<kuid:1000:2>")},
                      {{"status", "<kuid:1000:2>"}, 0, "+ <kuid:1000:2> : eIadlmf : BS : Sample signal box\n" + kOK},
                  });
    ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  }
  const ReadOnlyFolder local(root.Join("UserData/local"));
  ASSERT_TRUE(local.Mounted());
  const std::string refused =
      "The folder '" + root.Join("UserData/local") + "' cannot be written to (Read-only file system).";
  RunRows(root, {
                    {{"installfrompath", "../new"}, 255, Error("In '" + root.Join("bin/../new") + "': " + refused)},
                    {{"delete", "<kuid:1000:2>"}, 255, Error(refused, "<kuid:1000:2>")},
                    {{"status", "<kuid:1000:10>"}, 255, Error("Unknown AssetID.", "<kuid:1000:10>")},
                });
  EXPECT_TRUE(fs::is_empty(root.Join("UserData/cache/kad-staging")));
}

// The database lists an asset whose folder was moved away: every command
// that needs its files says which folder is missing and how to mend it.
TEST(EditCommitTest, AnAssetWhoseFolderIsGoneIsToldSoByEveryCommand) {
  InstallationRoot root;
  InstallSamples(root);
  const std::string folder = root.Join("UserData/local/kuid 1000 1");
  fs::rename(folder, root.Join("moved"));
  const std::string missing = ": its folder '" + folder + "' is missing; run repairdatabase.";
  RunRows(root, {
                    {{"edit", "<kuid:1000:1>"}, 255,
                     Error("The asset could not be opened for edit" + missing, "<kuid:1000:1>")},
                    {{"commit", "<kuid:1000:1>"}, 255,
                     Error("The asset could not be opened for edit" + missing, "<kuid:1000:1>")},
                    {{"createcdp", "../p.cdp", "<kuid:1000:1>"}, 255,
                     Error("The asset could not be packed" + missing, "<kuid:1000:1>")},
                    {{"printconfig", "<kuid:1000:1>"}, 255,
                     Error("The asset could not be read" + missing, "<kuid:1000:1>")},
                    {{"validate", "<kuid:1000:1>"}, 255,
                     Error("The asset could not be validated" + missing, "<kuid:1000:1>")},
                    // The other asset is as it was.
                    {{"printconfig", "<kuid:7:8>"}, 255, Error("Asset is not local.", "<kuid:7:8>")},
                });
  EXPECT_FALSE(fs::exists(root.Join("p.cdp")));
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
