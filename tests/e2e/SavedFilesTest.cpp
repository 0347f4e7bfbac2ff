// Files the tool saves for the user (packages, lists of builds, keyword
// backups, compiled and encrypted scripts, build logs): a write that fails
// names the file and the reason the system gave, and leaves neither a
// partial file nor a temporary behind; a save onto a symbolic link writes
// the file the link points at and keeps the link; a save never takes the
// place of a device or a fifo; in a folder every user may write to, no
// other user's link takes a save anywhere else.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/AnotherUser.h"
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

TEST(SavedFilesTest, AFailedWriteNamesTheFileAndTheReasonAndLeavesNothingBehind) {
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

TEST(SavedFilesTest, ASaveOntoALinkWritesTheLinksTargetAndKeepsTheLink) {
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

TEST(SavedFilesTest, ASaveNeverTakesThePlaceOfADeviceOrAFifo) {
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

// A folder every user may write to and only its owner may empty (as /tmp
// is), and beside it the owner's private file that other users' links lead
// to. Reachable by the other user; taken away at the end.
class SharedFolder {
 public:
  SharedFolder() {
    char pattern[] = "/tmp/korvex-shared-XXXXXX";
    m_base = ::mkdtemp(pattern);
    ::chmod(m_base.c_str(), 0755);
    fs::create_directories(Shared());
    ::chmod(Shared().c_str(), 01777);
    fs::create_directories(m_base + "/private");
    ::chmod((m_base + "/private").c_str(), 0700);
    std::ofstream(Secret()) << kSecret;
    ::chmod(Secret().c_str(), 0600);
  }
  ~SharedFolder() { fs::remove_all(m_base); }
  std::string Shared() const { return m_base + "/shared"; }
  std::string Secret() const { return m_base + "/private/secret.txt"; }
  std::string SecretNow() const {
    std::ifstream in(Secret(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static constexpr const char* kSecret = "the owner's own words\n";

 private:
  std::string m_base;
};

// Runs the tool held at its start while the other user plants, for its
// process id, a link to the secret at every name its saves of the targets
// in folder may take; then lets it go on.
ProcessResult RunWithPlantedSaves(const InstallationRoot& root, const std::vector<std::string>& args,
                                  const SharedFolder& folder, const std::vector<std::string>& targets) {
  std::vector<std::string> held = {"-c", "kill -STOP $$; exec \"$0\" \"$@\"", root.Join("bin/KorvexUtil")};
  held.insert(held.end(), args.begin(), args.end());
  ProcessOptions options;
  options.started = [&](int pid) {
    // Stopped once its state in the process table says so.
    for (int look = 0; look < 60000; ++look) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      const size_t close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T') break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string planted = e2e::AsAnotherUser([&] {
      for (const std::string& target : targets)
        for (int n = 1; n <= 16; ++n) {
          const std::string name =
              folder.Shared() + "/~" + target + "." + std::to_string(pid) + "-" + std::to_string(n) + ".save";
          if (::symlink(folder.Secret().c_str(), name.c_str()) != 0) return std::string("cannot plant ") + name;
        }
      return std::string("planted");
    });
    EXPECT_EQ(planted, "planted");
    ::kill(pid, SIGCONT);
  };
  return RunProcess("/bin/sh", held, options);
}

// The mode a file made new gets under the test's umask.
mode_t NewFileMode() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return 0666 & ~mask;
}

// Links another user planted at the names of the tool's temporaries are
// never written through: each save takes a fresh name of its own and the
// saved file gets the mode a new file gets; the owner's file elsewhere is
// left as it was.
TEST(SavedFilesTest, LinksPlantedAtTheNamesOfTemporariesAreNeverWrittenThrough) {
  if (!e2e::CanBecomeAnotherUser()) GTEST_SKIP() << "only the superuser can play another user";
  InstallationRoot root;
  InstallSamples(root);
  const SharedFolder folder;
  const std::string shared = folder.Shared();
  ASSERT_TRUE(root.WriteFile("work/a.gs", "class A {\n};\n"));
  fs::copy(root.Join("work/a.gs"), shared + "/a.gs");
  const struct {
    std::vector<std::string> args;
    const char* target;
    const char* starts;  // what the saved file starts with
  } saves[] = {
      {{"createcdp", shared + "/b.cdp", "<kuid:1000:1>"}, "b.cdp", "ACS$"},
      {{"listbuilds", shared + "/builds.txt"}, "builds.txt", "KadDaemon"},
      {{"backupkeywords", shared + "/keys.dat"}, "keys.dat", ""},
      {{"encrypt", shared + "/a.gs"}, "a.gse", ""},
  };
  for (const auto& save : saves) {
    SCOPED_TRACE(save.target);
    const ProcessResult r = RunWithPlantedSaves(root, save.args, folder, {save.target});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kOK);
    EXPECT_EQ(folder.SecretNow(), SharedFolder::kSecret);
    const std::string saved = shared + "/" + save.target;
    struct stat st {};
    ASSERT_EQ(::lstat(saved.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, NewFileMode());
    EXPECT_GT(st.st_size, 0);
    std::ifstream in(saved, std::ios::binary);
    std::string head(std::string(save.starts).size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, save.starts);
  }
  // Nothing of the tool's own is left beside the planted links.
  for (const auto& entry : fs::directory_iterator(shared)) {
    if (entry.is_symlink()) continue;
    EXPECT_EQ(entry.path().filename().string().rfind('~', 0), std::string::npos) << entry.path();
  }
}

// A save whose target is another user's link in such a folder is refused
// with the reason, as the system refuses to follow one there when it is
// asked to; the owner's file the link leads to is left as it was.
TEST(SavedFilesTest, AnotherUsersLinkAtTheTargetIsRefused) {
  if (!e2e::CanBecomeAnotherUser()) GTEST_SKIP() << "only the superuser can play another user";
  InstallationRoot root;
  InstallSamples(root);
  const SharedFolder folder;
  const std::string shared = folder.Shared();
  ASSERT_EQ(e2e::AsAnotherUser([&] {
              for (const char* name : {"b.cdp", "builds.txt", "keys.dat"})
                if (::symlink(folder.Secret().c_str(), (shared + "/" + name).c_str()) != 0) return "cannot plant";
              return "planted";
            }),
            "planted");
  const std::string refused = "': it is another user's link in a folder every user may write to.";
  RunRows(root, {
                    {{"listbuilds", shared + "/builds.txt"}, 255,
                     Error("Unable to write the list of builds '" + shared + "/builds.txt" + refused)},
                    {{"backupkeywords", shared + "/keys.dat"}, 255,
                     Error("Unable to write the keywords file '" + shared + "/keys.dat" + refused)},
                });
  const ProcessResult r = root.Run({"createcdp", shared + "/b.cdp", "<kuid:1000:1>"});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_NE(r.out.find("it is another user's link in a folder every user may write to"), std::string::npos) << r.out;
  EXPECT_EQ(folder.SecretNow(), SharedFolder::kSecret);
  for (const char* name : {"b.cdp", "builds.txt", "keys.dat"}) EXPECT_TRUE(fs::is_symlink(shared + "/" + name));
}

}  // namespace
