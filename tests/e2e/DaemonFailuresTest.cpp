// Where the daemon does the writing, a failure reaches the user with the
// system's own reason: a full disk, a read-only folder, an asset folder
// that is gone. The disks are small file systems mounted in a mount
// namespace of the test's own, so that only the commands of the test, and
// the daemon they start, see them.

#include <gtest/gtest.h>

#include <algorithm>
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
using e2e::ReadOnlyFolder;
using e2e::InstallSamples;
using e2e::kOK;
using e2e::Row;
using e2e::RunRows;

// UserData on a small disk of its own: 4 MiB holding what UserData held,
// filled up to room bytes. The daemon is closed first, so that its files
// move whole and the next command starts one that sees the disk.
std::unique_ptr<FullDisk> FullUserData(const InstallationRoot& root, uintmax_t room) {
  EXPECT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  auto disk = std::make_unique<FullDisk>(root.Join("UserData"), "4m");
  if (!disk->Mounted()) return nullptr;
  disk->Fill();
  const std::string fill = root.Join("UserData/fill");
  fs::resize_file(fill, fs::file_size(fill) - std::min(room, fs::file_size(fill)));
  return disk;
}

// An asset folder outside UserData with a file of 1 MiB.
void WriteLargeAsset(const InstallationRoot& root, const std::string& folder) {
  ASSERT_TRUE(root.WriteFile(folder + "/config.txt", "kuid <kuid:1000:77>\nkind scenery\nusername \"Large\"\n"));
  ASSERT_TRUE(root.WriteFile(folder + "/large.tga", std::string(size_t{1} << 20, 'x')));
}

TEST(DaemonFailuresTest, AnInstallOntoAFullDiskSaysTheDiskIsFull) {
  InstallationRoot root;
  InstallSamples(root);
  WriteLargeAsset(root, "large");
  RunRows(root, {{{"installfrompath", "../large"}, 0, "+ <kuid:1000:77> : Installed.\n" + kOK},
                 {{"createcdp", "../large.cdp", "<kuid:1000:77>"}, 0, kOK},
                 {{"delete", "<kuid:1000:77>"}, 0, kOK}});
  const std::unique_ptr<FullDisk> disk = FullUserData(root, 256 << 10);
  if (!disk) GTEST_SKIP() << "no small file system can be mounted here";

  RunRows(root, {
                    {{"installfrompath", "../large"}, 255,
                     Error("The folder '" + root.Join("bin/../large") +
                           "' could not be copied: No space left on device.")},
                    {{"installcdp", "../large.cdp"}, 255,
                     Error("Unable to write content files to disk: No space left on device.")},
                    {{"status", "<kuid:1000:77>"}, 255, Error("Unknown AssetID.", "<kuid:1000:77>")},
                });
  // Nothing is left half copied.
  EXPECT_TRUE(fs::is_empty(root.Join("UserData/cache/kad-staging")));
}

// The edit copy cannot be made: the daemon's reason, not "Unknown AssetID.",
// and the asset stays as it was, not open for edit.
TEST(DaemonFailuresTest, AnEditCopyThatCannotBeMadeIsToldWithTheReason) {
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

TEST(DaemonFailuresTest, AReadOnlyEditFolderIsToldWithTheReason) {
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

// Keywords the daemon cannot store, its database on a full disk: the
// import fails with the daemon's reason, and its log gives the same; with
// room again, the same file goes in.
TEST(DaemonFailuresTest, KeywordsTheDaemonCannotStoreFailTheImportWithTheReason) {
  InstallationRoot root;
  InstallSamples(root);
  ASSERT_TRUE(root.WriteFile("KeywordsDump.dat", "<kuid:1000:1> \"stone,arch\"\n<kuid:1000:2> \"box\"\n"));
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  FullDisk disk(root.Join("UserData"), "8m");
  if (!disk.Mounted()) GTEST_SKIP() << "no small file system can be mounted here";
  // The daemon opens its database before the disk is full.
  ASSERT_EQ(root.Run({"status", "<kuid:1000:1>"}).exitCode, 0);
  disk.Fill();
  RunRows(root, {{{"importkeywords"}, 255,
                  Error("The keywords could not be stored: No space left on device.", "<kuid:1000:1>")}});
  fs::remove(root.Join("UserData/fill"));
  RunRows(root, {{{"importkeywords"}, 0, kOK}, {{"backupkeywords", "../keys.txt"}, 0, kOK}});
  EXPECT_NE(root.ReadFile("keys.txt").find("\"stone,arch\""), std::string::npos) << root.ReadFile("keys.txt");
  const std::string log = root.ReadFile("UserData/KadDaemon.log");
  EXPECT_EQ(log.find("not held"), std::string::npos) << log;
}

// A walk that loses folders to the disk has failed, though it installed
// some: the user must know that part of it is not there.
TEST(DaemonFailuresTest, AWalkThatLosesFoldersToAFullDiskFails) {
  InstallationRoot root;
  InstallSamples(root);
  for (int i = 0; i < 3; ++i) {
    const std::string folder = "walk/a" + std::to_string(i);
    ASSERT_TRUE(root.WriteFile(folder + "/config.txt", "kuid <kuid:1000:10" + std::to_string(i) +
                                                           ">\nkind scenery\nusername \"Part\"\n"));
    ASSERT_TRUE(root.WriteFile(folder + "/large.tga", std::string(size_t{300} << 10, 'x')));
  }
  const std::unique_ptr<FullDisk> disk = FullUserData(root, 512 << 10);
  if (!disk) GTEST_SKIP() << "no small file system can be mounted here";
  const ProcessResult r = root.Run({"installfrompath", "../walk"});
  EXPECT_EQ(r.exitCode, 255) << r.out;
  EXPECT_NE(r.out.find("+ <kuid:1000:100> : Installed.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("' could not be copied: No space left on device.\n"), std::string::npos) << r.out;
}

// A consist that cannot be committed (a read-only `local`) is not left open
// for edit for good: the failed command hands it back, and with the folder
// writable again the train is imported.
TEST(DaemonFailuresTest, AConsistThatCannotBeSavedIsNotLeftOpen) {
  InstallationRoot root;
  ASSERT_TRUE(root.WriteFile("work/trains.txt", "train-0\n{\n  name \"Train 0\"\n  list\n  {\n    car-0 <kuid:10:20>\n  }\n}\n"));
  ProcessOptions inWork;
  inWork.workingDir = root.Join("work");
  fs::create_directories(root.Join("UserData/local"));
  {
    const ReadOnlyFolder local(root.Join("UserData/local"));
    if (!local.Mounted()) GTEST_SKIP() << "no read-only folder can be mounted here";
    const ProcessResult r = root.Run({"importconsists", "trains.txt"}, inWork);
    EXPECT_EQ(r.exitCode, 255) << r.out;
    EXPECT_NE(r.out.find("- <NULL> : Unable to save the consist asset.\n"), std::string::npos) << r.out;
    RunRows(root, {{{"status", "<kuid:-1:1>"}, 255, Error("Unknown AssetID.", "<kuid:-1:1>")}});
  }
  const ProcessResult again = root.Run({"importconsists", "trains.txt"}, inWork);
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_NE(again.out.find(" : Train 0\n"), std::string::npos) << again.out;
}

// The database lists an asset whose folder was moved away: every command
// that needs its files says which folder is missing and how to mend it.
TEST(DaemonFailuresTest, AnAssetWhoseFolderIsGoneIsToldSoByEveryCommand) {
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
