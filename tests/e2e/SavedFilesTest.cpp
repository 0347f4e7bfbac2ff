// Files the tool saves for the user (packages, lists of builds, keyword
// backups, compiled and encrypted scripts, build logs): a write that fails
// names the file and the reason the system gave, and leaves neither a
// partial file nor a temporary behind; a save onto a symbolic link writes
// the file the link points at and keeps the link; a save never takes the
// place of a device or a fifo.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/e2e/PrivateMounts.h"

namespace {

namespace fs = std::filesystem;

using e2e::Error;
using e2e::InstallSamples;
using e2e::kOK;
using e2e::Row;
using e2e::RunRows;

// The names a folder holds.
std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(FailedWritesTest, AFailedWriteNamesTheFileAndTheReasonAndLeavesNothingBehind) {
  InstallationRoot root;
  InstallSamples(root);
  const std::string full = root.Join("full");
  // A file system of its own, a few pages large, filled up once the files
  // the test needs are in it.
  e2e::FullDisk disk(full, "64k");
  if (!disk.Mounted()) GTEST_SKIP() << "no small file system can be mounted here";
  ASSERT_TRUE(root.WriteFile("full/builds.txt", "kept\n"));
  ASSERT_TRUE(root.WriteFile("full/a.gs", "class A {\n};\n"));
  ASSERT_TRUE(root.WriteFile("work/bad.gs", "class Broken {\n  void Go() { int x = ; }\n};\n"));
  fs::create_directories(root.Join("dir.cdp"));
  disk.Fill();

  const std::vector<Row> rows = {
      {{"createcdp", "../none/p.cdp", "<kuid:1000:1>"}, 255,
       Error("Unable to write the package '" + root.Join("bin/../none/p.cdp") + "': No such file or directory.")},
      {{"createcdp", "../dir.cdp", "<kuid:1000:1>"}, 255,
       Error("Unable to write the package '" + root.Join("bin/../dir.cdp") + "': Is a directory.")},
      {{"createcdp", full + "/p.cdp", "<kuid:1000:1>"}, 255,
       Error("Unable to write the package '" + full + "/p.cdp': No space left on device.")},
      {{"listbuilds", full + "/builds.txt"}, 255,
       Error("Unable to write the list of builds '" + full + "/builds.txt': No space left on device.")},
      {{"encrypt", full + "/a.gs"}, 255,
       Error("Unable to write the encrypted script '" + full + "/a.gse': No space left on device.")},
  };
  RunRows(root, rows);
  EXPECT_FALSE(fs::exists(root.Join("none")));
  EXPECT_EQ(root.ReadFile("full/builds.txt"), "kept\n");
  EXPECT_EQ(NamesIn(full), (std::set<std::string>{"a.gs", "builds.txt", "fill"}));

  ProcessOptions inWork;
  inWork.workingDir = root.Join("work");
  const ProcessResult compiled = root.Run({"compile", "-b" + full + "/build.log", "bad.gs"}, inWork);
  EXPECT_EQ(compiled.exitCode, 255);
  EXPECT_NE(compiled.out.find("- <NULL> : Unable to write the build log '" + full +
                              "/build.log': No space left on device.\n"),
            std::string::npos)
      << compiled.out;
  EXPECT_EQ(NamesIn(full), (std::set<std::string>{"a.gs", "builds.txt", "fill"}));

  // A library the compiler cannot write names the file and the reason: on
  // the full disk, and beside its source in a folder that takes no file.
  ASSERT_TRUE(root.WriteFile("ro/good.gs", "class Good {\n};\n"));
  e2e::ReadOnlyFolder readOnly(root.Join("ro"));
  if (!readOnly.Mounted()) GTEST_SKIP() << "no read-only bind mount can be made here";
  RunRows(root,
          {{{"compile", "-p" + full, root.Join("ro/good.gs")}, 255,
            Error("Unable to write output file '" + full + "/good.gsl': No space left on device.")},
           {{"compile", root.Join("ro/good.gs")}, 255,
            Error("Unable to open output file '" + root.Join("ro") + "/good.gsl': Read-only file system.")}},
          inWork);
  EXPECT_EQ(NamesIn(full), (std::set<std::string>{"a.gs", "builds.txt", "fill"}));
  EXPECT_EQ(NamesIn(root.Join("ro")), std::set<std::string>{"good.gs"});
}

TEST(FailedWritesTest, ASaveOntoALinkWritesTheLinksTargetAndKeepsTheLink) {
  InstallationRoot root;
  InstallSamples(root);
  ASSERT_TRUE(root.WriteFile("synced/keys.dat", "old\n"));
  ASSERT_TRUE(root.WriteFile("synced/builds.txt", "old\n"));
  ASSERT_TRUE(root.WriteFile("synced/pack.cdp", "old\n"));
  ASSERT_TRUE(root.WriteFile("work/a.gs", "class A {\n};\n"));
  ASSERT_TRUE(root.WriteFile("synced/a.gse", "old\n"));
  // One link relative to its own folder, one absolute, one through another.
  fs::create_symlink("../synced/keys.dat", root.Join("bin/keys.dat"));
  fs::create_symlink(root.Join("synced/builds.txt"), root.Join("bin/builds.txt"));
  fs::create_symlink(root.Join("synced/pack.cdp"), root.Join("synced/pack-link.cdp"));
  fs::create_symlink("../synced/pack-link.cdp", root.Join("work/pack.cdp"));
  fs::create_symlink("../synced/a.gse", root.Join("work/a.gse"));

  RunRows(root, {{{"backupkeywords", "keys.dat"}, 0, kOK},
                 {{"listbuilds", "builds.txt"}, 0, kOK},
                 {{"createcdp", "../work/pack.cdp", "<kuid:1000:1>"}, 0, kOK},
                 {{"encrypt", root.Join("work/a.gs")}, 0, kOK}});
  for (const char* link : {"bin/keys.dat", "bin/builds.txt", "work/pack.cdp", "synced/pack-link.cdp", "work/a.gse"})
    EXPECT_TRUE(fs::is_symlink(root.Join(link))) << link;
  EXPECT_NE(root.ReadFile("synced/keys.dat").find("<kuid:1000:1>"), std::string::npos);
  EXPECT_EQ(root.ReadFile("synced/builds.txt").rfind("KadDaemon", 0), 0u) << root.ReadFile("synced/builds.txt");
  EXPECT_EQ(root.ReadFile("synced/pack.cdp").rfind("ACS$", 0), 0u);
  EXPECT_NE(root.ReadFile("synced/a.gse"), "old\n");
  std::set<std::string> synced;
  for (const auto& entry : fs::directory_iterator(root.Join("synced"))) synced.insert(entry.path().filename().string());
  EXPECT_EQ(synced, (std::set<std::string>{"a.gse", "builds.txt", "keys.dat", "pack-link.cdp", "pack.cdp"}));
}

TEST(FailedWritesTest, ASaveNeverTakesThePlaceOfADeviceOrAFifo) {
  InstallationRoot root;
  ASSERT_EQ(::mkfifo(root.Join("fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/full", root.Join("device"));
  fs::create_symlink("fifo", root.Join("fifo-link"));
  const std::string refused = "': it is not a regular file.";
  RunRows(root, {
                    {{"backupkeywords", "../fifo"}, 255, Error("Unable to write the keywords file '../fifo" + refused)},
                    {{"backupkeywords", "../device"}, 255,
                     Error("Unable to write the keywords file '../device" + refused)},
                    {{"listbuilds", "../fifo-link"}, 255,
                     Error("Unable to write the list of builds '../fifo-link" + refused)},
                });
  struct stat st;
  ASSERT_EQ(::stat(root.Join("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(fs::is_symlink(root.Join("device")));
  EXPECT_TRUE(fs::is_symlink(root.Join("fifo-link")));
  ASSERT_EQ(::stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

}  // namespace
