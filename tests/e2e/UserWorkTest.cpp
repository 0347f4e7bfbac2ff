// What a user is told, run as a user runs the tool against the real daemon:
// no install path destroys an edit, no exit status 0 hides an install that
// did not happen, every failure says what failed, and a package that leaves
// a file out says so.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/TDBTagHandle.h"
#include "tests/daemon/KadTestClient.h"
#include "tests/e2e/CommandRows.h"
#include "tests/e2e/HostClient.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/e2e/OneFilePackage.h"
#include "tests/support/Noise.h"

namespace {

namespace fs = std::filesystem;

using e2e::Error;
using e2e::kOK;
using e2e::Row;
using e2e::RunRows;

const fs::path kAssets = fs::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/cdp/assets";
const std::string kRefused = "The asset is open for edit; commit or revert it first.";

// A package of the asset folders, saved at path.
void MakePackage(const std::vector<std::string>& folders, const std::string& path) {
  TDBTagHandle package;
  for (const std::string& folder : folders)
    ASSERT_TRUE(AddAssetFolderToCDP(package, Zun::PString(), Zun::FilePath(folder.c_str()), true).IsNull()) << folder;
  ASSERT_TRUE(SaveCDPFile(package, Zun::FilePath(path.c_str())).IsNull()) << path;
}

std::string CopyFixture(const InstallationRoot& root, const char* name, const std::string& to) {
  const std::string folder = root.Join(to);
  fs::create_directories(folder);
  fs::copy(kAssets / name, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  return folder;
}

// The asset is installed, then opened for edit and worked on; every install
// path that could bring it in again refuses it, and the work stays.
TEST(UserWorkTest, EditsSurviveEveryInstallPath) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon("--test-ops"), 0u);
  const std::string bridge = CopyFixture(root, "bridge", "work/bridge");
  MakePackage({bridge}, root.Join("work/Bridge.cdp"));
  ASSERT_EQ(root.Run({"installcdp", root.Join("work/Bridge.cdp")}).exitCode, 0);

  e2e::HostedRun host(root);
  ASSERT_TRUE(host.registered);
  const std::string archive = root.Join("work/bridge.crak");
  ASSERT_TRUE(host.daemon.Send(e2e::ArchiveCommand(2, 77, archive, {{523, 500, 0}})).answered);

  const std::string editing = "UserData/editing/kuid 523 500";
  ASSERT_EQ(root.Run({"edit", "<kuid:523:500>"}).exitCode, 0);
  ASSERT_TRUE(root.WriteFile(editing + "/notes.txt", "half a day of work"));
  const std::string config = root.ReadFile(editing + "/config.txt") + "description \"my own words\"\n";
  ASSERT_TRUE(root.WriteFile(editing + "/config.txt", config));

  const std::string refused = "- <kuid:523:500> : " + kRefused + "\n";
  const std::vector<Row> rows = {
      {{"vrqparse", root.Join("work/Bridge.cdp")}, 255,
       refused + "- <NULL> : Aborted processing\nOK (2 Errors, 0 Warnings)\n"},
      {{"installcdp", root.Join("work/Bridge.cdp")}, 255, refused + "OK (1 Errors, 0 Warnings)\n"},
      {{"installfrompath", bridge}, 255, "- <kuid:523:500> : In '" + bridge + "': " + kRefused + "\nOK (1 Errors, 0 Warnings)\n"},
      {{"status", "<kuid:523:500>"}, 0, "+ <kuid:523:500> : EIadlMf : SY;SCEN : Stone bridge\n" + kOK},
  };
  RunRows(root, rows);
  {
    const e2e::Relay r = host.daemon.Send(e2e::ArchiveCommand(3, 77, archive, {{523, 500, 0}}));
    ASSERT_TRUE(r.answered);
    KadTest::Reader reader(r.answer);
    EXPECT_EQ(e2e::ReadLog(reader), std::vector<std::string>{kRefused});
    EXPECT_EQ(reader.KuidList(), (std::vector<KadTest::WireKuid>{{523, 500, 0}}));
  }
  EXPECT_EQ(root.ReadFile(editing + "/notes.txt"), "half a day of work");
  EXPECT_EQ(root.ReadFile(editing + "/config.txt"), config);
}

// Exit status 0 only when the daemon said an asset was installed; every
// other ending has its reason in the log.
TEST(UserWorkTest, EveryExitZeroInstalledSomething) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  ASSERT_TRUE(root.WriteFile("work/nokuid/config.txt", "username \"No number\"\nkind scenery\n"));
  fs::create_directories(root.Join("work/empty"));
  const std::string bridge = CopyFixture(root, "bridge", "work/here/bridge");
  MakePackage({bridge}, root.Join("work/here/Bridge.cdp"));
  ProcessOptions inWork;
  inWork.workingDir = root.Join("work/here");
  const std::vector<Row> rows = {
      {{"installfrompath", root.Join("work/nokuid")}, 255,
       Error("In '" + root.Join("work/nokuid") + "': Missing or invalid kuid in config.")},
      {{"installfrompath", root.Join("work/empty")}, 255,
       Error("No asset folder was found in '" + root.Join("work/empty") + "'.")},
      // A relative path names a file in the program's folder.
      {{"installcdp", "Missing.cdp"}, 255, Error("The file '" + root.Join("bin/Missing.cdp") + "' does not exist.")},
      {{"vrqparse", "Missing.cdp"}, 255, Error("The file '" + root.Join("bin/Missing.cdp") + "' does not exist.")},
      {{"createcdp", "Out.cdp"}, 255, Error("No asset to put in the package.")},
      {{"createcdp", "Out.cdp", "<kuid:523:500>"}, 255, Error("Asset is not local.", "<kuid:523:500>")},
      {{"installcdp", "../work/here/Bridge.cdp"}, 0, "+ <kuid:523:500> : Installed.\n" + kOK},
      {{"installfrompath", "../work/here/bridge"}, 0, "+ <kuid:523:500> : Installed.\n" + kOK},
  };
  RunRows(root, rows, inWork);
  EXPECT_FALSE(fs::exists(root.Join("bin/Out.cdp")));
}

// A path given as a link to an asset folder installs the folder it leads
// to, written with or without a closing separator; the installed asset is a
// folder of its own, not the link.
TEST(UserWorkTest, ALinkToAnAssetFolderInstallsThatFolder) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const std::string bridge = CopyFixture(root, "bridge", "work/bridge");
  fs::create_directory_symlink(bridge, root.Join("work/my bridge"));
  RunRows(root, {
                    {{"installfrompath", root.Join("work/my bridge")}, 0, "+ <kuid:523:500> : Installed.\n" + kOK},
                    {{"installfrompath", root.Join("work/my bridge/")}, 0, "+ <kuid:523:500> : Installed.\n" + kOK},
                });
  const fs::path installed = root.Join("UserData/local/kuid 523 500");
  EXPECT_FALSE(fs::is_symlink(installed));
  EXPECT_EQ(root.ReadFile("UserData/local/kuid 523 500/config.txt"), root.ReadFile("work/bridge/config.txt"));
}

// Links inside an asset folder are not installed, each with one warning: a
// later command that reads the asset's files by name would follow them out
// of the asset, to wherever they lead.
TEST(UserWorkTest, LinksInAnAssetFolderAreLeftOutOfItsInstallEachWarned) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const std::string bridge = CopyFixture(root, "bridge", "work/bridge");
  ASSERT_TRUE(root.WriteFile("work/home/secret.txt", "the owner's secret"));
  fs::create_directory_symlink(root.Join("work/home"), root.Join("work/bridge/ownerhome"));
  fs::create_symlink(root.Join("work/home/secret.txt"), root.Join("work/bridge/leak.txt"));
  fs::create_directories(root.Join("work/bridge/tex"));
  fs::create_symlink("../stone.tga", root.Join("work/bridge/tex/stone.tga"));
  RunRows(root, {{{"installfrompath", bridge}, 0,
                  "! <kuid:523:500> : leak.txt is not installed: it is a link.\n"
                  "! <kuid:523:500> : ownerhome is not installed: it is a link.\n"
                  "! <kuid:523:500> : tex/stone.tga is not installed: it is a link.\n"
                  "+ <kuid:523:500> : Installed.\nOK (0 Errors, 3 Warnings)\n"}});
  const fs::path installed = root.Join("UserData/local/kuid 523 500");
  EXPECT_EQ(root.ReadFile("UserData/local/kuid 523 500/stone.tga"), root.ReadFile("work/bridge/stone.tga"));
  EXPECT_TRUE(fs::is_directory(installed / "tex"));
  for (const auto& entry : fs::recursive_directory_iterator(installed))
    EXPECT_FALSE(entry.is_symlink()) << entry.path();
  EXPECT_FALSE(fs::exists(fs::symlink_status(installed / "leak.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(installed / "ownerhome")));
}

// A folder of the installed asset's name that the database does not know
// (copied there by hand) is set aside in the backups, and what was installed
// is what the package or folder holds, not the folder that was in the way.
TEST(UserWorkTest, AFolderInTheWayOfANewAssetGoesToTheBackups) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const std::string bridge = CopyFixture(root, "bridge", "work/bridge");
  MakePackage({bridge}, root.Join("work/Bridge.cdp"));
  const std::string bogey = CopyFixture(root, "bogey", "work/bogey");
  for (const char* folder : {"kuid 523 500", "kuid 523 701"}) {
    const std::string in = std::string("UserData/local/") + folder;
    ASSERT_TRUE(root.WriteFile(in + "/config.txt", "username \"Copied by hand\"\n"));
    ASSERT_TRUE(root.WriteFile(in + "/mine.txt", folder));
  }
  RunRows(root, {
                    {{"installcdp", root.Join("work/Bridge.cdp")}, 0, "+ <kuid:523:500> : Installed.\n" + kOK},
                    {{"installfrompath", bogey}, 0, "+ <kuid:523:701> : Installed.\n" + kOK},
                });
  for (const char* folder : {"kuid 523 500", "kuid 523 701"}) {
    SCOPED_TRACE(folder);
    const std::string in = std::string("UserData/local/") + folder;
    EXPECT_FALSE(fs::exists(root.Join(in + "/mine.txt")));
    EXPECT_EQ(root.ReadFile(in + "/config.txt").find("Copied by hand"), std::string::npos);
    int setAside = 0;
    for (const auto& entry : fs::directory_iterator(root.Join("UserData/backups")))
      if (root.ReadFile("UserData/backups/" + entry.path().filename().string() + "/mine.txt") == folder) ++setAside;
    EXPECT_EQ(setAside, 1);
  }
  EXPECT_TRUE(fs::exists(root.Join("UserData/local/kuid 523 500/stone.tga")));
  EXPECT_EQ(root.ReadFile("UserData/local/kuid 523 701/config.txt"), root.ReadFile("work/bogey/config.txt"));
}

// UserData/local may be a link to another disk: installs, edits, commits
// and replacements move folders across it like any other, and nothing is
// reported done that was not.
TEST(UserWorkTest, InstalledAssetsMayLiveOnAnotherDisk) {
  const fs::path disk = "/dev/shm";
  struct stat here {}, there {};
  InstallationRoot root;
  if (stat(disk.c_str(), &there) != 0 || stat(root.Path().c_str(), &here) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "no second file system at " << disk;
  const fs::path local = disk / ("korvex-local-" + fs::path(root.Path()).filename().string());
  fs::create_directories(local);
  struct Gone {
    fs::path path;
    ~Gone() {
      std::error_code error;
      fs::remove_all(path, error);
    }
  } gone{local};
  fs::create_directories(root.Join("UserData"));
  fs::create_directory_symlink(local, root.Join("UserData/local"));
  ASSERT_NE(root.StartDaemon(), 0u);
  const std::string bridge = CopyFixture(root, "bridge", "work/bridge");
  MakePackage({bridge}, root.Join("work/Bridge.cdp"));

  RunRows(root, {{{"installfrompath", bridge}, 0, "+ <kuid:523:500> : Installed.\n" + kOK}});
  EXPECT_EQ(root.ReadFile("UserData/local/kuid 523 500/config.txt"), root.ReadFile("work/bridge/config.txt"));

  const std::string editing = "UserData/editing/kuid 523 500";
  ASSERT_EQ(root.Run({"edit", "<kuid:523:500>"}).exitCode, 0);
  const std::string config = root.ReadFile(editing + "/config.txt") + "description \"my own words\"\n";
  ASSERT_TRUE(root.WriteFile(editing + "/config.txt", config));
  ASSERT_TRUE(root.WriteFile(editing + "/notes.txt", "half a day of work"));
  ASSERT_EQ(root.Run({"commit", "<kuid:523:500>"}).exitCode, 0);
  EXPECT_EQ(root.ReadFile("UserData/local/kuid 523 500/config.txt"), config);
  EXPECT_EQ(root.ReadFile("UserData/local/kuid 523 500/notes.txt"), "half a day of work");
  EXPECT_FALSE(fs::exists(root.Join(editing)));

  RunRows(root, {{{"installcdp", root.Join("work/Bridge.cdp")}, 0, "+ <kuid:523:500> : Installed.\n" + kOK}});
  EXPECT_FALSE(fs::exists(root.Join("UserData/local/kuid 523 500/notes.txt")));
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(root.Join("UserData/backups")))
    if (root.ReadFile("UserData/backups/" + entry.path().filename().string() + "/notes.txt") == "half a day of work")
      ++kept;
  EXPECT_EQ(kept, 1);
  // Every folder below the link is an asset's: nothing half moved is left.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(local)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"kuid 523 500"});
}

// A folder that takes no change (read-only here, made immutable, which even
// the superuser cannot write to) refuses every install, commit and delete
// that would move a folder in or out of it, with the folder named; nothing
// is reported done, the edit stays open and the database as it was.
TEST(UserWorkTest, AFolderThatTakesNoChangeRefusesWhatWouldMoveThroughIt) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const std::string bridge = CopyFixture(root, "bridge", "work/bridge");
  const std::string wagon = CopyFixture(root, "wagon", "work/wagon");
  MakePackage({wagon}, root.Join("work/Wagon.cdp"));
  ASSERT_EQ(root.Run({"installfrompath", bridge}).exitCode, 0);
  const std::string editing = "UserData/editing/kuid 523 500";
  ASSERT_EQ(root.Run({"edit", "<kuid:523:500>"}).exitCode, 0);
  const std::string config = root.ReadFile(editing + "/config.txt") + "description \"my own words\"\n";
  ASSERT_TRUE(root.WriteFile(editing + "/config.txt", config));

  const std::string local = root.Join("UserData/local");
  class Immutable {
   public:
    explicit Immutable(std::string folder)
        : m_folder(std::move(folder)), m_set(RunProcess("/usr/bin/chattr", {"+i", m_folder}).exitCode == 0) {}
    ~Immutable() { Clear(); }
    bool IsSet() const { return m_set; }
    void Clear() {
      if (m_set) RunProcess("/usr/bin/chattr", {"-i", m_folder});
      m_set = false;
    }

   private:
    std::string m_folder;
    bool m_set;
  } immutable(local);
  std::error_code probe;
  if (!immutable.IsSet() || fs::create_directory(local + "/probe", probe))
    GTEST_SKIP() << "no folder can be made immutable here";

  const std::string refused = "The folder '" + local + "' cannot be written to.";
  RunRows(root, {
                    {{"installcdp", root.Join("work/Wagon.cdp")}, 255, Error(refused)},
                    {{"installfrompath", wagon}, 255, Error("In '" + wagon + "': " + refused)},
                    {{"delete", "<kuid:523:500>"}, 255, Error(refused, "<kuid:523:500>")},
                    {{"status", "<kuid:523:700>"}, 255, Error("Unknown AssetID.", "<kuid:523:700>")},
                });
  const ProcessResult commit = root.Run({"commit", "<kuid:523:500>"});
  EXPECT_EQ(commit.exitCode, 255);
  EXPECT_NE(commit.out.find("- <kuid:523:500> : " + refused + "\n"), std::string::npos) << commit.out;
  EXPECT_EQ(root.Run({"status", "<kuid:523:500>"}).out, "+ <kuid:523:500> : EIadlMf : SY;SCEN : Stone bridge\n" + kOK);
  EXPECT_EQ(root.ReadFile(editing + "/config.txt"), config);

  immutable.Clear();

  // A revert sets the edit copy aside in the backups.
  const std::string backups = root.Join("UserData/backups");
  {
    Immutable kept(backups);
    ASSERT_TRUE(kept.IsSet());
    RunRows(root, {{{"revert", "<kuid:523:500>"}, 255,
                    Error("The folder '" + backups + "' cannot be written to.", "<kuid:523:500>")}});
    EXPECT_EQ(root.ReadFile(editing + "/config.txt"), config);
  }
  EXPECT_EQ(root.Run({"commit", "<kuid:523:500>"}).exitCode, 0);
  EXPECT_EQ(root.ReadFile("UserData/local/kuid 523 500/config.txt"), config);
}

// An asset whose folder went (deleted by hand while the daemon was away)
// is known but not installed; the installs that go through the tool's own
// unpacking bring it back like any other: vrqparse, and the command host's
// archive install.
TEST(UserWorkTest, AnAssetWhoseFolderWentIsInstalledAgain) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon("--test-ops"), 0u);
  const std::string bridge = CopyFixture(root, "bridge", "work/bridge");
  MakePackage({bridge}, root.Join("work/Bridge.cdp"));
  ASSERT_EQ(root.Run({"installfrompath", bridge}).exitCode, 0);
  const std::string archive = root.Join("work/bridge.crak");
  {
    e2e::HostedRun host(root);
    ASSERT_TRUE(host.registered);
    ASSERT_TRUE(host.daemon.Send(e2e::ArchiveCommand(2, 77, archive, {{523, 500, 0}})).answered);
  }
  const std::string gone = "+ <kuid:523:500> : eiadlMf : SY;SCEN : Stone bridge\n" + kOK;
  const std::string back = "+ <kuid:523:500> : eIadlMf : SY;SCEN : Stone bridge\n" + kOK;

  fs::remove_all(root.Join("UserData/local/kuid 523 500"));
  ASSERT_NE(root.StartDaemon("--test-ops"), 0u);
  RunRows(root, {{{"status", "<kuid:523:500>"}, 0, gone}});
  const ProcessResult parsed = root.Run({"vrqparse", root.Join("work/Bridge.cdp")});
  EXPECT_EQ(parsed.exitCode, 0) << parsed.out;
  EXPECT_NE(parsed.out.find("+ <kuid:523:500> : Installed.\n"), std::string::npos) << parsed.out;
  RunRows(root, {{{"status", "<kuid:523:500>"}, 0, back}});

  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  fs::remove_all(root.Join("UserData/local/kuid 523 500"));
  ASSERT_NE(root.StartDaemon("--test-ops"), 0u);
  RunRows(root, {{{"status", "<kuid:523:500>"}, 0, gone}});
  {
    e2e::HostedRun host(root);
    ASSERT_TRUE(host.registered);
    const e2e::Relay r = host.daemon.Send(e2e::ArchiveCommand(3, 77, archive, {{523, 500, 0}}));
    ASSERT_TRUE(r.answered);
    KadTest::Reader reader(r.answer);
    EXPECT_EQ(e2e::ReadLog(reader), std::vector<std::string>{"Installed."});
    EXPECT_TRUE(reader.KuidList().empty());
  }
  RunRows(root, {{{"status", "<kuid:523:500>"}, 0, back}});
  EXPECT_EQ(root.ReadFile("work/bridge/stone.tga"), root.ReadFile("UserData/local/kuid 523 500/stone.tga"));
}

// The most memory the process has held, in kB; 0 when unknown.
long PeakMemoryKB(unsigned pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// A package is unpacked from its file: installing a large one costs the
// daemon little memory, whether or not it may ask before it replaces.
TEST(UserWorkTest, ALargePackageIsNotReadIntoTheDaemonsMemory) {
  constexpr size_t kBytes = size_t{64} << 20;
  for (const std::string& parameters : {std::string(), std::string("--ask-before-replace")}) {
    SCOPED_TRACE(parameters);
    InstallationRoot root;
    const unsigned daemon = root.StartDaemon(parameters);
    ASSERT_NE(daemon, 0u);
    {
      std::vector<uint8_t> bytes(kBytes);
      uint64_t state = TestNoise::StateOf(0);
      TestNoise::Fill(bytes.data(), bytes.size(), state);
      ASSERT_TRUE(e2e::SaveOneFilePackage(root.Join("work/Large.cdp"), KUID(523, 970), "Large", "large.tga", bytes));
    }
    const long before = PeakMemoryKB(daemon);
    RunRows(root, {{{"installcdp", root.Join("work/Large.cdp")}, 0, "+ <kuid:523:970> : Installed.\n" + kOK}});
    EXPECT_EQ(fs::file_size(root.Join("UserData/local/kuid 523 970/large.tga")), kBytes);
    EXPECT_LT(PeakMemoryKB(daemon) - before, static_cast<long>(kBytes / 1024 / 4));
  }
}

// Installs package in root with the daemon's peak counted from just
// before: it stays within a few tens of MB of idle whatever the members'
// sizes.
void ExpectInstallHoldsLittle(InstallationRoot& root, const std::string& package, const std::string& out) {
  const unsigned daemon = root.StartDaemon();
  ASSERT_NE(daemon, 0u);
  std::ofstream("/proc/" + std::to_string(daemon) + "/clear_refs") << "5";
  const long before = PeakMemoryKB(daemon);
  RunRows(root, {{{"installcdp", package}, 0, out}});
  EXPECT_LT(PeakMemoryKB(daemon) - before, 32l << 10) << "KiB over the daemon's peak before installing";
}

// Bytes no coder shrinks; quiet, the last four of every sixteen are zeros,
// so that they shrink a little.
std::string Noise(size_t size, bool quiet = false) {
  std::string out = TestNoise::Bytes(size, 1);
  if (quiet)
    for (size_t i = 12; i < size; i += 16) out.replace(i, std::min<size_t>(4, size - i), 4, '\0');
  return out;
}

// Packing is the other way round: a file that does not shrink goes from the
// asset's folder to the package a part at a time, so packing a large asset
// costs the daemon little memory, and the package, installed elsewhere,
// gives back the very bytes.
TEST(UserWorkTest, PackingALargeAssetDoesNotHoldItInTheDaemonsMemory) {
  constexpr size_t kBytes = size_t{96} << 20;
  InstallationRoot root;
  const unsigned daemon = root.StartDaemon();
  ASSERT_NE(daemon, 0u);
  const std::string noise = Noise(kBytes);
  ASSERT_TRUE(root.WriteFile("work/big/config.txt", "kuid <kuid:523:971>\nusername \"Big\"\nkind scenery\n"));
  ASSERT_TRUE(root.WriteFile("work/big/noise.wav", noise));
  ASSERT_TRUE(root.WriteFile("work/big/sub/notes.txt", std::string(300000, 'n')));
  RunRows(root, {{{"installfrompath", root.Join("work/big")}, 0, "+ <kuid:523:971> : Installed.\n" + kOK}});
  // The peak is counted from here on.
  std::ofstream("/proc/" + std::to_string(daemon) + "/clear_refs") << "5";
  const long before = PeakMemoryKB(daemon);
  RunRows(root, {{{"createcdp", root.Join("work/Big.cdp"), "<kuid:523:971>"}, 0, kOK}});
  EXPECT_LT(PeakMemoryKB(daemon) - before, 32l << 10) << "KiB over the daemon's peak before packing";

  // Installing it decodes each member as it is read: the daemon holds
  // neither the stored bytes nor the file.
  InstallationRoot other;
  ExpectInstallHoldsLittle(other, root.Join("work/Big.cdp"), "+ <kuid:523:971> : Installed.\n" + kOK);
  EXPECT_TRUE(other.ReadFile("UserData/local/kuid 523 971/noise.wav") == noise);
  EXPECT_EQ(other.ReadFile("UserData/local/kuid 523 971/sub/notes.txt"), std::string(300000, 'n'));
}

// A file that shrinks is coded as it is read, and its code, when long, waits
// for the client in a file: packing a large file of zeros, or one whose code
// is nearly as long as it is, costs the daemon little memory too, leaves
// nothing in its staging folder, and the package gives back the very bytes.
TEST(UserWorkTest, PackingLargeFilesThatShrinkDoesNotHoldThemInTheDaemonsMemory) {
  constexpr size_t kZeros = size_t{64} << 20;
  constexpr size_t kNearly = size_t{48} << 20;
  InstallationRoot root;
  const unsigned daemon = root.StartDaemon();
  ASSERT_NE(daemon, 0u);
  const std::string nearly = Noise(kNearly, true);
  ASSERT_TRUE(root.WriteFile("work/big/config.txt", "kuid <kuid:523:972>\nusername \"Big\"\nkind scenery\n"));
  ASSERT_TRUE(root.WriteFile("work/big/zeros.tga", std::string(kZeros, '\0')));
  ASSERT_TRUE(root.WriteFile("work/big/nearly.wav", nearly));
  RunRows(root, {{{"installfrompath", root.Join("work/big")}, 0, "+ <kuid:523:972> : Installed.\n" + kOK}});
  std::ofstream("/proc/" + std::to_string(daemon) + "/clear_refs") << "5";
  const long before = PeakMemoryKB(daemon);
  RunRows(root, {{{"createcdp", root.Join("work/Big.cdp"), "<kuid:523:972>"}, 0, kOK}});
  EXPECT_LT(PeakMemoryKB(daemon) - before, 32l << 10) << "KiB over the daemon's peak before packing";
  // Coded, not stored: the package is far smaller than the files.
  EXPECT_LT(fs::file_size(root.Join("work/Big.cdp")), kNearly);
  EXPECT_TRUE(fs::is_empty(root.Join("UserData/cache/kad-staging")));

  InstallationRoot other;
  ExpectInstallHoldsLittle(other, root.Join("work/Big.cdp"), "+ <kuid:523:972> : Installed.\n" + kOK);
  EXPECT_TRUE(other.ReadFile("UserData/local/kuid 523 972/zeros.tga") == std::string(kZeros, '\0'));
  EXPECT_TRUE(other.ReadFile("UserData/local/kuid 523 972/nearly.wav") == nearly);
}

// A daemon that goes away in the middle of an install leaves nothing known
// to be installed, and the tool says so.
TEST(UserWorkTest, DaemonGoneMidInstallIsAnError) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon("--test-ops --test-kill-at install:planned"), 0u);
  const std::string bridge = CopyFixture(root, "bridge", "work/bridge");
  const ProcessResult r = root.Run({"installfrompath", bridge});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out,
            Error("The asset-database daemon gave no answer to the install; nothing is known to be installed."));
}

// A walk whose daemon goes away after its first asset went in stops there
// with one error line and fails: the folders after it were never installed.
TEST(UserWorkTest, DaemonGoneMidWalkStopsTheWalkAndFails) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon("--test-ops --test-kill-at install:planned#2"), 0u);
  for (const char* name : {"a", "b", "c", "d"})
    ASSERT_TRUE(root.WriteFile(std::string("work/walk/") + name + "/config.txt",
                               std::string("kuid <kuid:523:") + std::to_string(600 + (name[0] - 'a')) +
                                   ">\nusername \"Shed\"\nkind scenery\n"));
  const ProcessResult r = root.Run({"installfrompath", root.Join("work/walk")});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, "+ <kuid:523:600> : Installed.\n- <NULL> : The asset-database daemon gave no answer to the install; "
                   "nothing is known to be installed.\nOK (1 Errors, 0 Warnings)\n");
}

// In a walk of many folders, each line of a folder that failed names it.
TEST(UserWorkTest, AWalkNamesTheFolderOfEveryFailedLine) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  ASSERT_TRUE(root.WriteFile("work/walk/a/config.txt", "username \"No number\"\nkind scenery\n"));
  ASSERT_TRUE(root.WriteFile("work/walk/b/config.txt", "kuid <kuid:523:601>\nusername \"Shed\"\nkind scenery\n"));
  ASSERT_TRUE(root.WriteFile("work/walk/c/config.txt", "username \"Hut\"\nkind scenery\n"));
  const std::string noKuid = "': Missing or invalid kuid in config.\n";
  RunRows(root, {{{"installfrompath", root.Join("work/walk")}, 0,
                  "- <NULL> : In '" + root.Join("work/walk/a") + noKuid + "+ <kuid:523:601> : Installed.\n" +
                      "- <NULL> : In '" + root.Join("work/walk/c") + noKuid + "OK (2 Errors, 0 Warnings)\n"}});
}

// Each failure posts one line saying what failed; the exit status stays.
TEST(UserWorkTest, FailuresSayWhatFailed) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const std::string bridge = CopyFixture(root, "bridge", "work/bridge");
  ASSERT_EQ(root.Run({"installfrompath", bridge}).exitCode, 0);
  ASSERT_TRUE(root.WriteFile("work/bad.gs", "class Broken {\n  void Go() { int x = ; }\n};\n"));
  ASSERT_TRUE(root.WriteFile("work/good.gs", "include \"none.gs\"\n"));
  const std::string good = root.ReadFile("work/good.gs");
  ProcessOptions inWork;
  inWork.workingDir = root.Join("work");
  const std::vector<Row> rows = {
      {{"revert", "<kuid:523:900>"}, 255, Error("Unknown AssetID.", "<kuid:523:900>")},
      {{"commit", "<kuid:523:900>"}, 255, Error("Unknown AssetID.", "<kuid:523:900>")},
      {{"validate", "<kuid:523:900>"}, 255, Error("Unknown AssetID.", "<kuid:523:900>")},
      {{"delete", "<kuid:523:900>"}, 255, Error("Unknown AssetID.", "<kuid:523:900>")},
      {{"revert", "<kuid:523:500>"}, 255, Error("The asset is not open for edit.", "<kuid:523:500>")},
      {{"importkeywords"}, 255, Error("Unable to read the keywords file '" + root.Path() + "/KeywordsDump.dat'.")},
      {{"createcdp", root.Join("work/none/Out.cdp"), "<kuid:523:500>"}, 255,
       Error("Unable to write the package '" + root.Join("work/none/Out.cdp") + "': No such file or directory.")},
      // A folder that is a file: no user, not even root, writes below it.
      {{"backupkeywords", root.Join("work/good.gs/k.dat")}, 255,
       Error("Unable to write the keywords file '" + root.Join("work/good.gs/k.dat") + "': Not a directory.")},
      {{"compile", "-b", "good.gs"}, 255,
       Error("The option -b needs its value attached (-b<value>): a script source is not taken as its value.")},
  };
  RunRows(root, rows, inWork);
  EXPECT_EQ(root.ReadFile("work/good.gs"), good);

  const ProcessResult compiled = root.Run({"compile", "bad.gs"}, inWork);
  EXPECT_EQ(compiled.exitCode, 255);
  EXPECT_NE(compiled.out.find("- <NULL> : bad.gs(2) : "), std::string::npos) << compiled.out;
  EXPECT_EQ(compiled.out.find("OK (0 Errors"), std::string::npos) << compiled.out;

  // Silent: the messages go only to the build log; the status still tells.
  const ProcessResult silent = root.Run({"compile", "-s", "-blog.txt", "bad.gs"}, inWork);
  EXPECT_EQ(silent.exitCode, 255);
  EXPECT_EQ(silent.out, "OK (0 Errors, 0 Warnings)\n");
  EXPECT_EQ(root.ReadFile("work/log.txt"), "bad.gs(2) : parse error, line 2\n.. while compiling 'bad.gs'\n");
}

// A package carries only files of the kinds and names it can hold; each
// file it leaves out gets one warning naming it and why, and the rest of the
// asset still goes in.
TEST(UserWorkTest, EachFileLeftOutOfAPackageIsWarned) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const std::string bridge = CopyFixture(root, "bridge", "work/bridge");
  const struct {
    const char* file;
    const char* why;
  } files[] = {
      {"caf\xC3\xA9.tga", "a package cannot hold its name."},
      {"my file!.txt", "a package cannot hold its name."},
      {"readme.doc", "packages hold no files of its kind."},
      {"stone.png", "packages hold no files of its kind."},
      {"tex/odd name!/a.tga", "a package cannot hold its name."},
  };
  std::string warnings;
  for (const auto& f : files) {
    ASSERT_TRUE(root.WriteFile(std::string("work/bridge/") + f.file, "bytes"));
    warnings += std::string("! <kuid:523:500> : ") + f.file + " is not carried by packages: " + f.why + "\n";
  }
  ASSERT_TRUE(root.WriteFile("work/bridge/tex/kept.tga", "bytes"));
  ASSERT_EQ(root.Run({"installfrompath", bridge}).exitCode, 0);
  RunRows(root, {{{"createcdp", root.Join("work/Out.cdp"), "<kuid:523:500>"}, 0,
                   warnings + "OK (0 Errors, 5 Warnings)\n"}});
  TDBTagHandle package;
  ASSERT_TRUE(OpenCDPFile(package, Zun::PString(), Zun::FilePath(root.Join("work/Out.cdp").c_str())).IsNull());
  ASSERT_EQ(GetCDPAssetsTable(package), 1u);
  const TDBTagHandle stored = GetCDPFilesTable(GetCDPAssetEntry(package, 0));
  EXPECT_TRUE(stored.HasTag(Zun::PString("stone.tga")));
  EXPECT_TRUE(stored.GetContainer(Zun::PString("tex")).HasTag(Zun::PString("kept.tga")));
}

// The KUID generatekuid prints is one config.txt and the commands take back,
// with the same numbers: by a daemon without a user number of its own, and
// by one with.
TEST(UserWorkTest, GeneratedKuidReadsBackEverywhere) {
  for (const std::string& parameters : {std::string(), std::string("--kuid-user 500")}) {
    SCOPED_TRACE(parameters);
    InstallationRoot root;
    ASSERT_NE(root.StartDaemon(parameters), 0u);
    const ProcessResult generated = root.Run({"generatekuid"});
    ASSERT_EQ(generated.exitCode, 0);
    const std::string kuid = generated.out.substr(0, generated.out.find('\n'));
    ASSERT_TRUE(root.WriteFile("work/asset/config.txt", "kuid " + kuid + "\nusername \"Shed\"\nkind scenery\n"));
    const ProcessResult installed = root.Run({"installfrompath", root.Join("work/asset")});
    EXPECT_EQ(installed.exitCode, 0) << kuid << "\n" << installed.out;
    const ProcessResult status = root.Run({"status", kuid});
    EXPECT_EQ(status.exitCode, 0) << kuid << "\n" << status.out;
    EXPECT_NE(status.out.find(" : eIadlmf : SY;SCEN : Shed\n"), std::string::npos) << kuid << "\n" << status.out;
  }
}

}  // namespace

// Packing an asset holds only a small part of it in the tool's memory at a
// time: a package of an asset with 64 MB that do not compress is written
// while the tool stays far below that, and it unpacks byte for byte.
TEST(UserWorkTest, PackingALargeAssetKeepsTheToolSmall) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const std::string bridge = CopyFixture(root, "bridge", "work/bridge");
  std::string noise = TestNoise::Bytes(size_t{64} << 20);
  ASSERT_TRUE(root.WriteFile("work/bridge/noise.dat", noise));
  // The peak a child reports includes what it shared with this process
  // before it started the program.
  std::string().swap(noise);
  ASSERT_EQ(root.Run({"installfrompath", bridge}).exitCode, 0);
  ProcessOptions patient;
  patient.timeoutMs = 600000;
  const ProcessResult packed = root.Run({"createcdp", root.Join("work/Big.cdp"), "<kuid:523:500>"}, patient);
  ASSERT_EQ(packed.exitCode, 0) << packed.out;
  EXPECT_EQ(packed.out, kOK);
  EXPECT_LT(packed.peakKilobytes, 40L << 10);
  // Nothing but the package is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(root.Join("work")), fs::directory_iterator()), 2);

  CDPPackageFile package;
  ASSERT_TRUE(package.Open(Zun::PString(), Zun::FilePath(root.Join("work/Big.cdp").c_str())).IsNull());
  ASSERT_TRUE(package.Unpack(Zun::PString(), Zun::FilePath(root.Join("work/out").c_str())).IsNull());
  EXPECT_TRUE(root.ReadFile("work/out/kuid 523 500/noise.dat") == root.ReadFile("work/bridge/noise.dat"));
  EXPECT_EQ(root.ReadFile("work/out/kuid 523 500/stone.tga"), root.ReadFile("work/bridge/stone.tga"));
}
