// The install commands run as a user runs them against the real daemon:
// installfrompath (one folder or a walk of many), installcdp and
// installfromvrq. What goes in is what the folder or package holds, every
// exit status 0 installed something, no install destroys an edit, and
// whatever is refused, interrupted or runs out of disk says why.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/TDBTagHandle.h"
#include "tests/daemon/KadTestClient.h"
#include "tests/e2e/AnotherUser.h"
#include "tests/e2e/AssetFolders.h"
#include "tests/e2e/CommandRows.h"
#include "tests/e2e/HostClient.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/e2e/InterruptedRuns.h"
#include "tests/e2e/OneFilePackage.h"
#include "tests/e2e/PrivateMounts.h"
#include "tests/support/Noise.h"

namespace {

namespace fs = std::filesystem;

using e2e::CopyFixture;
using e2e::Count;
using e2e::Error;
using e2e::FullDisk;
using e2e::FullUserData;
using e2e::HoldsASocket;
using e2e::InstallSamples;
using e2e::Interrupted;
using e2e::kOK;
using e2e::Kuid;
using e2e::MakePackage;
using e2e::NamesStartingWith;
using e2e::Row;
using e2e::RunAndAct;
using e2e::RunAndSignal;
using e2e::RunRows;
using e2e::Scenery;
using e2e::StagingHoldsFiles;
using e2e::StatusOnceNamed;
using e2e::WriteAssets;
using e2e::WritePackage;

const std::string kRefused = "The asset is open for edit; commit or revert it first.";

// An asset folder outside UserData with a file of 1 MiB.
void WriteLargeAsset(const InstallationRoot& root, const std::string& folder) {
  ASSERT_TRUE(root.WriteFile(folder + "/config.txt", "kuid <kuid:1000:77>\nkind scenery\nusername \"Large\"\n"));
  ASSERT_TRUE(root.WriteFile(folder + "/large.tga", std::string(size_t{1} << 20, 'x')));
}

// Every file below folder, by its path inside it, with its bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    files[fs::relative(it->path(), folder).string()] =
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return files;
}

const std::string kBom = "\xEF\xBB\xBF";
// "Café Zoë" as this system writes it.
const std::string kCafeZoe = "Caf\xC3\xA9 Zo\xC3\xAB";

// Packages and asset folders go in through the daemon and read back as
// installed assets; a bad package changes nothing.
TEST(InstallTest, InstallWordsBringAssetsIn) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const std::filesystem::path fixtures = std::filesystem::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/cdp";
  std::filesystem::create_directories(root.Join("work/tree/locos"));
  TDBTagHandle package;
  ASSERT_TRUE(AddAssetFolderToCDP(package, Zun::PString(), Zun::FilePath((fixtures / "assets/bridge").c_str()), true)
                  .IsNull());
  ASSERT_TRUE(SaveCDPFile(package, Zun::FilePath(root.Join("work/Bridge.cdp").c_str())).IsNull());
  // Two assets at different depths, and a folder below one of them that
  // is not walked.
  std::filesystem::copy(fixtures / "assets/loco", root.Join("work/tree/locos/loco"), std::filesystem::copy_options::recursive);
  std::filesystem::copy(fixtures / "assets/library", root.Join("work/tree/library"), std::filesystem::copy_options::recursive);
  ASSERT_TRUE(root.WriteFile("work/tree/library/inner/config.txt", "kuid <kuid:523:777>\n"));
  // A link back up the tree is not followed.
  std::filesystem::create_directory_symlink(root.Join("work/tree"), root.Join("work/tree/locos/up"));
  ASSERT_TRUE(root.WriteFile("work/bad.cdp", "not a package"));
  std::filesystem::create_directories(root.Join("work/nothing/here"));
  ProcessOptions inWork;
  inWork.workingDir = root.Join("work");
  const std::string bad = "Content could not be read, as the file is not a valid CDP";
  const std::vector<Row> rows = {
      {{"installcdp", root.Join("work/Bridge.cdp")}, 0, "+ <kuid:523:500> : Installed.\n" + kOK},
      {{"status", "<kuid:523:500>"}, 0, "+ <kuid:523:500> : eIadlMf : SY;SCEN : Stone bridge\n" + kOK},
      {{"installcdp", root.Join("work/bad.cdp")}, 255,
       Error("The package '" + root.Join("work/bad.cdp") + "' cannot be read: " + bad)},
      {{"installcdp", root.Join("work/missing.cdp")}, 255,
       Error("The file '" + root.Join("work/missing.cdp") + "' does not exist.")},
      {{"installfrompath", root.Join("work/tree")}, 0,
       "+ <kuid2:523:501:3> : Installed.\n+ <kuid2:523:19870:2> : Installed.\n" + kOK},
      {{"status", "<kuid2:523:19870:2>"}, 0, "+ <kuid2:523:19870:2> : eIadlMf : TR;TV : Class 86 Electra\n" + kOK},
      {{"status", "<kuid:523:777>"}, 255, Error("Unknown AssetID.", "<kuid:523:777>")},
      // No asset folder below it: nothing handed over, so the command fails.
      {{"installfrompath", root.Join("work/nothing")}, 255,
       Error("No asset folder was found in '" + root.Join("work/nothing") + "'.")},
  };
  RunRows(root, rows, inWork);
  const ProcessResult config = root.Run({"printconfig", "<kuid2:523:501:3>"});
  EXPECT_EQ(config.exitCode, 0);
  for (const char* part : {"\"Signal helpers\"", "\"SignalHelpers\"", "+ End of <kuid2:523:501:3> dump\n"})
    EXPECT_NE(config.out.find(part), std::string::npos) << part << "\n" << config.out;
  EXPECT_NE(root.ReadFile("UserData/local/kuid2 523 501 3/helpers.gs"), "");
}

// Exit status 0 only when the daemon said an asset was installed; every
// other ending has its reason in the log.
TEST(InstallTest, EveryExitZeroInstalledSomething) {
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

// The asset is installed, then opened for edit and worked on; every install
// path that could bring it in again refuses it, and the work stays.
TEST(InstallTest, EditsSurviveEveryInstallPath) {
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

// A path given as a link to an asset folder installs the folder it leads
// to, written with or without a closing separator; the installed asset is a
// folder of its own, not the link.
TEST(InstallTest, ALinkToAnAssetFolderInstallsThatFolder) {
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
TEST(InstallTest, LinksInAnAssetFolderAreLeftOutOfItsInstallEachWarned) {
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

// A folder another user owns may change while it is installed: an entry
// he swaps, between the daemon's look at it and its open, for a link to the
// owner's file or folder, or for a fifo, is left out with its warning,
// never copied and never waited on; the rest installs, and the daemon goes
// on serving.
TEST(InstallTest, EntriesSwappedInAnotherUsersFolderAreLeftOutAndNeverWaitedOn) {
  if (!e2e::CanBecomeAnotherUser()) GTEST_SKIP() << "only the superuser can play another user";
  InstallationRoot root;
  const std::string secret = "the owner's private words";
  ASSERT_TRUE(root.WriteFile("private/secret.txt", secret));
  ASSERT_TRUE(root.WriteFile("private/more.txt", secret));
  ::chmod(root.Join("private/secret.txt").c_str(), 0600);
  char pattern[] = "/tmp/korvex-theirs-XXXXXX";
  const std::string base = ::mkdtemp(pattern);
  ::chmod(base.c_str(), 0755);
  const std::string theirs = base + "/asset", swaps = base + "/swaps";
  fs::create_directories(theirs + "/sub");
  fs::create_directories(swaps);
  const auto write = [](const std::string& path, const std::string& bytes) { std::ofstream(path) << bytes; };
  write(theirs + "/config.txt", Scenery("<kuid:523:720>", "Theirs"));
  write(theirs + "/data.bin", "their bytes");
  write(theirs + "/pipe.bin", "their other bytes");
  write(theirs + "/sub/inside.txt", "their words");
  write(theirs + "/kept.txt", "kept");
  // A second name of the owner's file, made before anything is looked at.
  fs::create_hard_link(root.Join("private/more.txt"), theirs + "/notes.txt");
  // What he puts in their places once the daemon has looked.
  fs::create_symlink(root.Join("private/secret.txt"), swaps + "/data.bin");
  ASSERT_EQ(::mkfifo((swaps + "/pipe.bin").c_str(), 0644), 0);
  fs::create_directory_symlink(root.Join("private"), swaps + "/sub");
  for (const auto& entry : fs::recursive_directory_iterator(base))
    if (entry.path().filename() != "notes.txt") {
      ASSERT_EQ(::lchown(entry.path().c_str(), e2e::kAnotherUser, e2e::kAnotherUser), 0) << entry.path();
    }

  // The tool starts the daemon, which takes the swapping on with the
  // tool's environment.
  ProcessOptions swapping;
  swapping.env = {std::string("LD_PRELOAD=") + KORVEX_SWAP_BEFORE_OPEN, "KORVEX_SWAP_BEFORE_OPEN=" + swaps};
  swapping.timeoutMs = 60000;
  const ProcessResult r = root.Run({"installfrompath", theirs}, swapping);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out,
            "! <kuid:523:720> : data.bin is not installed: it is a link.\n"
            "! <kuid:523:720> : notes.txt is not installed: it is another name of a file its folder's owner does not "
            "own.\n"
            "! <kuid:523:720> : pipe.bin is not installed: it is not a plain file.\n"
            "! <kuid:523:720> : sub is not installed: it is a link.\n"
            "+ <kuid:523:720> : Installed.\nOK (0 Errors, 4 Warnings)\n");
  // Every swap was made: what the folder held stands where his entries were.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(swaps + "/data.bin")));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(swaps + "/pipe.bin")));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(swaps + "/sub")));
  const std::string installed = "UserData/local/kuid 523 720";
  EXPECT_EQ(root.ReadFile(installed + "/kept.txt"), "kept");
  for (const char* name : {"data.bin", "notes.txt", "pipe.bin", "sub"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(root.Join(installed + "/" + name)))) << name;
  for (const auto& entry : fs::recursive_directory_iterator(root.Join("UserData"))) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path();
  }
  RunRows(root, {{{"status", "<kuid:523:720>"}, 0, "+ <kuid:523:720> : eIadlmf : SY;SCEN : Theirs\n" + kOK},
                 {{"closekaddaemon"}, 0, kOK}});
  fs::remove_all(base);
}

// A folder of the installed asset's name that the database does not know
// (copied there by hand) is set aside in the backups, and what was installed
// is what the package or folder holds, not the folder that was in the way.
TEST(InstallTest, AFolderInTheWayOfANewAssetGoesToTheBackups) {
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
TEST(InstallTest, InstalledAssetsMayLiveOnAnotherDisk) {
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
TEST(InstallTest, AFolderThatTakesNoChangeRefusesWhatWouldMoveThroughIt) {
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

  const std::string refused = "The folder '" + local + "' cannot be written to (Operation not permitted).";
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
                    Error("The folder '" + backups + "' cannot be written to (Operation not permitted).",
                          "<kuid:523:500>")}});
    EXPECT_EQ(root.ReadFile(editing + "/config.txt"), config);
  }
  EXPECT_EQ(root.Run({"commit", "<kuid:523:500>"}).exitCode, 0);
  EXPECT_EQ(root.ReadFile("UserData/local/kuid 523 500/config.txt"), config);
}

// An asset whose folder went (deleted by hand while the daemon was away)
// is known but not installed; the installs that go through the tool's own
// unpacking bring it back like any other: vrqparse, and the command host's
// archive install.
TEST(InstallTest, AnAssetWhoseFolderWentIsInstalledAgain) {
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

TEST(InstallTest, AConfigurationReadsAsWrittenWithOrWithoutAByteOrderMark) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const struct {
    const char* name;
    const char* user;
    std::string head;  // what comes before the first entry
    std::string text;  // "Café Zoë" in the file's encoding
  } cases[] = {
      {"UTF-8 without a mark", "1001", "", kCafeZoe},
      {"Windows-1252 without a mark", "1002", "", "Caf\xE9 Zo\xEB"},
      {"UTF-8 with a mark", "1003", kBom, kCafeZoe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string kuid = std::string("<kuid:") + c.user + ":1>";
    const std::string folder = std::string("work/") + c.user;
    ASSERT_TRUE(root.WriteFile(folder + "/config.txt", c.head + "kuid " + kuid + "\nusername \"" + c.text +
                                                           "\"\nkind scenery\ncategory-class \"BS\"\nauthor \"" +
                                                           c.text + "\"\n"));
    ProcessResult r = root.Run({"installfrompath", root.Join(folder)});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = root.Run({"status", kuid});
    EXPECT_EQ(r.out, "+ " + kuid + " : eIadlmf : BS : " + kCafeZoe + "\nOK (0 Errors, 0 Warnings)\n");
    r = root.Run({"printconfig", kuid});
    EXPECT_EQ(Count(r.out, "\"" + kCafeZoe + "\"\r\n"), 2u) << r.out;
  }
  const ProcessResult authors = root.Run({"authors"});
  EXPECT_EQ(authors.exitCode, 0);
  // One name for the three, lower-cased as the look-up gives it.
  EXPECT_EQ(authors.out, "caf\xC3\xA9 zo\xC3\xAB\n" + e2e::kOK);
}

// A package member cut short, a configuration nested past the reader's cap
// and a kuid whose user no KUID can hold are refused whole: nothing is
// installed.
TEST(InstallTest, DamagedContentInstallsNothing) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  // The member states 40 bytes and holds a stored block of 30.
  std::vector<uint8_t> member = {40, 0, 0, 0, 0};
  member.insert(member.end(), 30, 'x');
  ASSERT_TRUE(e2e::SaveOneFilePackage(root.Join("work/Cut.cdp"), KUID(523, 900), "Cut short", "readme.txt", member,
                                      kCDPCompressionLZSS));

  std::string deep = "kuid <kuid:523:901>\r\nkind scenery\r\n";
  for (int i = 0; i < 300; ++i) deep += "a\r\n{\r\n";
  for (int i = 0; i < 300; ++i) deep += "}\r\n";
  deep += "username \"After the nesting\"\r\n";
  ASSERT_TRUE(root.WriteFile("work/deep/asset/config.txt", deep));
  // A user the packed word cannot carry would install as another asset.
  ASSERT_TRUE(root.WriteFile("work/wide/asset/config.txt",
                             "kuid <kuid:-20000000:5>\r\nkind scenery\r\nusername Wide\r\n"));

  const std::vector<Row> rows = {
      {{"installcdp", root.Join("work/Cut.cdp")}, 255,
       Error("The package '" + root.Join("work/Cut.cdp") +
                 "' cannot be read: Failed to decompress data. Content package may be damaged",
             "<kuid:523:900>")},
      {{"status", "<kuid:523:900>"}, 255, Error("Unknown AssetID.", "<kuid:523:900>")},
      {{"installfrompath", root.Join("work/deep")}, 255,
       Error("In '" + root.Join("work/deep/asset") +
             "': Missing or unreadable config.txt: the containers of config.txt are nested deeper than 256 levels.")},
      {{"status", "<kuid:523:901>"}, 255, Error("Unknown AssetID.", "<kuid:523:901>")},
      {{"installfrompath", root.Join("work/wide")}, 255,
       Error("In '" + root.Join("work/wide/asset") + "': Missing or invalid kuid in config.")},
      {{"status", "<kuid2:13554432:5:127>"}, 255, Error("Unknown AssetID.", "<kuid2:13554432:5:127>")},
  };
  RunRows(root, rows);
}

// A reference whose user no KUID can hold, given twice before any other
// tag, is left out both times; the daemon reading the configuration lives.
TEST(InstallTest, RepeatedReferenceNoKUIDCanHoldIsLeftOut) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  ASSERT_TRUE(root.WriteFile("work/twice/config.txt",
                             "depends <kuid:20000000:1>\r\ndepends <kuid:20000000:1>\r\n"
                             "kuid <kuid:523:910>\r\nkind scenery\r\nusername Twice\r\n"));
  const unsigned daemon = root.DaemonProcess();
  const std::vector<Row> rows = {
      {{"installfrompath", root.Join("work/twice")}, 0, "+ <kuid:523:910> : Installed.\n" + kOK},
      {{"status", "<kuid:523:910>"}, 0, "+ <kuid:523:910> : eIadlmf : SY;SCEN : Twice\n" + kOK},
  };
  RunRows(root, rows);
  EXPECT_EQ(root.DaemonProcess(), daemon);
  const ProcessResult config = root.Run({"printconfig", "<kuid:523:910>"});
  EXPECT_EQ(config.out.find("depends"), std::string::npos) << config.out;
}

// An asset's own kuid must be one the commands can name; elsewhere in a
// configuration the lenient reading stays.
TEST(InstallTest, AnAssetsOwnKuidIsOneTheCommandsName) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const std::string noKuid = "': Missing or invalid kuid in config.\n";
  ASSERT_TRUE(root.WriteFile("work/walk/a/config.txt", Scenery("<kuid:523:oops>", "Oops")));
  ASSERT_TRUE(root.WriteFile("work/walk/b/config.txt", Scenery("<kuid2:523:-4:1>", "Minus")));
  ASSERT_TRUE(root.WriteFile("work/walk/c/config.txt",
                             Scenery("<kuid:523:7>", "Lenient") + "kuid-table\n{\n  0 <523:8>\n  1 <kuid:523:oops>\n}\n"));
  RunRows(root, {{{"installfrompath", root.Join("work/walk")}, 0,
                  "- <NULL> : In '" + root.Join("work/walk/a") + noKuid + "- <NULL> : In '" + root.Join("work/walk/b") +
                      noKuid + "+ <kuid:523:7> : Installed.\nOK (2 Errors, 0 Warnings)\n"}});
  RunRows(root, {{{"searchbycategory"}, 0,
                  "+ 1 : assets matching the specified criteria\n+ #0 : <kuid:523:7>\n" + kOK}});
  EXPECT_EQ(root.ReadFile("UserData/local/kuid 523 7/config.txt"), root.ReadFile("work/walk/c/config.txt"));

  // Nor by a repair that finds such a folder in local.
  ASSERT_TRUE(root.WriteFile("UserData/local/odd/config.txt", Scenery("<kuid:523:oops>", "Odd")));
  const ProcessResult repaired = root.Run({"repairdatabase", "extended"});
  EXPECT_NE(repaired.out.find("! <NULL> : The folder \"odd\" in local names no asset by a valid kuid; left as it "
                              "is.\n"),
            std::string::npos)
      << repaired.out;
  RunRows(root, {{{"searchbycategory"}, 0,
                  "+ 1 : assets matching the specified criteria\n+ #0 : <kuid:523:7>\n" + kOK}});

  // Nor through a package, by the daemon's install or the tool's own.
  TDBTagHandle package;
  ASSERT_TRUE(
      AddAssetFolderToCDP(package, Zun::PString(), Zun::FilePath(root.Join("work/walk/a").c_str()), true).IsNull());
  const std::string path = root.Join("work/Oops.cdp");
  ASSERT_TRUE(SaveCDPFile(package, Zun::FilePath(path.c_str())).IsNull());
  RunRows(root, {
                    {{"installcdp", path}, 255, Error("In '" + path + "': Missing or invalid kuid in config.")},
                    {{"vrqparse", path}, 255,
                     Error("The package '" + path +
                           "' cannot be read: Unable to add content as it doesnt not contain a valid KUID")},
                    {{"searchbycategory"}, 0,
                     "+ 1 : assets matching the specified criteria\n+ #0 : <kuid:523:7>\n" + kOK},
                });
  // An edit copy committed under such a kuid keeps the asset as it was.
  ASSERT_EQ(root.Run({"edit", "<kuid:523:7>"}).exitCode, 0);
  ASSERT_TRUE(root.WriteFile("UserData/editing/kuid 523 7/config.txt", Scenery("<kuid:523:oops>", "Oops")));
  const ProcessResult committed = root.Run({"commit", "<kuid:523:7>"});
  EXPECT_EQ(committed.exitCode, 255);
  EXPECT_NE(committed.out.find("- <kuid:523:7> : The kuid in config.txt is <kuid:523:-1>, not this asset's.\n"),
            std::string::npos)
      << committed.out;
  RunRows(root, {{{"searchbycategory"}, 0,
                  "+ 1 : assets matching the specified criteria\n+ #0 : <kuid:523:7>\n" + kOK}});
  EXPECT_EQ(root.ReadFile("UserData/local/kuid 523 7/config.txt"), root.ReadFile("work/walk/c/config.txt"));
}

// Two folders of a walk name one KUID: the first is installed, the second
// is an error naming both, and the first stays what the asset is.
TEST(InstallTest, AWalkInstallsEachKuidOnce) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  ASSERT_TRUE(root.WriteFile("work/dup/shed/config.txt", Scenery("<kuid:-1:5>", "Shed NEW")));
  ASSERT_TRUE(root.WriteFile("work/dup/shed-old/config.txt", Scenery("<kuid:-1:5>", "Shed OLD")));
  ASSERT_TRUE(root.WriteFile("work/dup/shed-old/old.txt", "old bytes"));
  ASSERT_TRUE(root.WriteFile("work/dup/tower/config.txt", Scenery("<kuid:-1:6>", "Tower")));
  RunRows(root, {{{"installfrompath", root.Join("work/dup")}, 0,
                  "+ <kuid:-1:5> : Installed.\n- <kuid:-1:5> : In '" + root.Join("work/dup/shed-old") +
                      "': the kuid is also that of '" + root.Join("work/dup/shed") +
                      "', installed by this walk; this folder was not installed.\n"
                      "+ <kuid:-1:6> : Installed.\nOK (1 Errors, 0 Warnings)\n"}});
  EXPECT_EQ(root.ReadFile("UserData/local/kuid -1 5/config.txt"), Scenery("<kuid:-1:5>", "Shed NEW"));
  EXPECT_FALSE(fs::exists(root.Join("UserData/local/kuid -1 5/old.txt")));
  // A later walk is a new one: it replaces the asset as any install does.
  RunRows(root, {{{"installfrompath", root.Join("work/dup/shed-old")}, 0, "+ <kuid:-1:5> : Installed.\n" + kOK}});
  EXPECT_EQ(root.ReadFile("UserData/local/kuid -1 5/old.txt"), "old bytes");
}

// In a walk of many folders, each line of a folder that failed names it.
TEST(InstallTest, AWalkNamesTheFolderOfEveryFailedLine) {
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

// A walk of 300 folders, a third of them broken in each of the ways above,
// installs every good asset as its folder holds it and names every broken
// folder in one line.
TEST(InstallTest, AWalkOfManyFoldersInstallsEveryGoodAssetWhole) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const std::string walk = root.Join("work/walk");
  std::string expectedErrors;
  std::vector<std::string> good;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "asset" + std::to_string(1000 + i);
    const std::string kuid = "<kuid:523:" + std::to_string(1000 + i) + ">";
    good.push_back(name);
    ASSERT_TRUE(root.WriteFile("work/walk/" + name + "/config.txt", Scenery(kuid, "Asset " + std::to_string(i))));
    std::string bytes;
    for (int b = 0; b < 300 + i * 37; ++b) bytes += static_cast<char>((b * 131 + i * 7) & 0xFF);
    ASSERT_TRUE(root.WriteFile("work/walk/" + name + "/stone.tga", bytes));
    ASSERT_TRUE(root.WriteFile("work/walk/" + name + "/tex/deep/" + std::to_string(i) + ".txt", "text " + name));
  }
  for (int i = 0; i < 100; ++i) {
    const std::string n = std::to_string(i);
    const std::string twin = "asset" + std::to_string(1000 + i * 2);
    switch (i % 5) {
      case 0: {  // a copy of a good folder, sorted after it, changed
        const std::string folder = twin + " - copy";
        ASSERT_TRUE(root.WriteFile("work/walk/" + folder + "/config.txt",
                                   Scenery("<kuid:523:" + std::to_string(1000 + i * 2) + ">", "Copy " + n)));
        ASSERT_TRUE(root.WriteFile("work/walk/" + folder + "/stone.tga", "copied " + n));
        break;
      }
      case 1:  // a kuid no command could name
        ASSERT_TRUE(root.WriteFile("work/walk/oops" + n + "/config.txt", Scenery("<kuid:523:oops" + n + ">", "Oops")));
        break;
      case 2:  // no kuid at all
        ASSERT_TRUE(root.WriteFile("work/walk/none" + n + "/config.txt", "username \"None\"\nkind scenery\n"));
        break;
      case 3:  // a name holding a line break, and a kuid of no number
        ASSERT_TRUE(root.WriteFile("work/walk/line\nbreak" + n + "/config.txt", Scenery("<kuid2:523:-" + n + ":1>", "B")));
        break;
      case 4:  // a configuration that is a pipe
        fs::create_directories(walk + "/pipe" + n);
        ASSERT_EQ(::mkfifo((walk + "/pipe" + n + "/config.txt").c_str(), 0600), 0);
        break;
    }
  }
  ProcessOptions patient;
  patient.timeoutMs = 600000;
  const ProcessResult r = root.Run({"installfrompath", walk}, patient);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(e2e::Count(r.out, " : Installed.\n"), 200u);
  EXPECT_EQ(e2e::Count(r.out, "\n- "), 100u);
  EXPECT_EQ(e2e::Count(r.out, "', installed by this walk; this folder was not installed.\n"), 20u);
  EXPECT_EQ(e2e::Count(r.out, "': Missing or invalid kuid in config.\n"), 60u);
  EXPECT_EQ(e2e::Count(r.out, "': Missing or unreadable config.txt: config.txt is not a regular file.\n"), 20u);
  EXPECT_EQ(e2e::Count(r.out, "\n"), 301u) << "one line a message";
  EXPECT_NE(r.out.find("OK (100 Errors, 0 Warnings)\n"), std::string::npos);
  for (const std::string& name : good) {
    const std::string installed = "UserData/local/kuid 523 " + name.substr(5);
    EXPECT_EQ(FilesBelow(root.Join(installed)), FilesBelow(walk + "/" + name)) << name;
  }
  RunRows(root, {{{"status", "<kuid:523:oops1>"}, 255, Error("Invalid AssetID.")}});
}

TEST(InstallTest, AnInstallOntoAFullDiskSaysTheDiskIsFull) {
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
                     Error("In '" + root.Join("bin/../large.cdp") +
                               "': Unable to write content files to disk: No space left on device.",
                           "<kuid:1000:77>")},
                    {{"status", "<kuid:1000:77>"}, 255, Error("Unknown AssetID.", "<kuid:1000:77>")},
                });
  // Nothing is left half copied.
  EXPECT_TRUE(fs::is_empty(root.Join("UserData/cache/kad-staging")));
}

// A walk that loses folders to the disk has failed, though it installed
// some: the user must know that part of it is not there.
TEST(InstallTest, AWalkThatLosesFoldersToAFullDiskFails) {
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

// A configuration the system cannot open for a reason of its own (a broken
// or full disk, no memory left) is no configuration missing: the walk names
// the folder and the reason, installs the others and fails. An open that
// was interrupted is made again. (Content that is really missing or broken
// keeps its old line, and a walk of it still exits 0 once it installed
// something.)
TEST(InstallTest, AConfigurationTheSystemCannotOpenFailsTheWalkWithItsReason) {
  InstallationRoot root;
  InstallSamples(root);
  ASSERT_TRUE(root.WriteFile("walk/a1/config.txt", Scenery("<kuid:1000:11>", "Walk one")));
  ASSERT_TRUE(root.WriteFile("walk/a2/config.txt", Scenery("<kuid:1000:12>", "Walk two")));
  const std::string failed = "- <NULL> : In '" + root.Join("walk/a1") + "': config.txt could not be read: ";
  const std::string two = "+ <kuid:1000:12> : Installed.\n";
  const struct {
    const char* call;
    const char* error;
    int exitCode;
    std::string out;
  } cases[] = {
      {"open", "EIO", 255, failed + "Input/output error.\n" + two + "OK (1 Errors, 0 Warnings)\n"},
      {"open", "ENOSPC", 255, failed + "No space left on device.\n" + two + "OK (1 Errors, 0 Warnings)\n"},
      {"open", "ENOMEM", 255, failed + "Cannot allocate memory.\n" + two + "OK (1 Errors, 0 Warnings)\n"},
      {"open", "EINTR", 0, "+ <kuid:1000:11> : Installed.\n" + two + kOK},
      // Opened, then the disk fails under the read.
      {"read", "EIO", 255, failed + "Input/output error.\n" + two + "OK (1 Errors, 0 Warnings)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + c.error);
    // The daemon the walk starts takes the fault along.
    ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
    ProcessOptions faulted;
    faulted.env = {std::string("KORVEX_FAULT=") + c.call + ":walk/a1/config.txt:1:" + c.error};
    const ProcessResult r = root.Run({"installfrompath", root.Join("walk")}, faulted);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, c.exitCode);
    RunRows(root, {{{"status", "<kuid:1000:12>"}, 0, "+ <kuid:1000:12> : eIadlmf : SY;SCEN : Walk two\n" + kOK}});
    if (c.exitCode == 0) {
      RunRows(root, {{{"delete", "<kuid:1000:11>"}, 0, kOK}});
    } else {
      RunRows(root, {{{"status", "<kuid:1000:11>"}, 255, Error("Unknown AssetID.", "<kuid:1000:11>")}});
    }
    EXPECT_TRUE(fs::is_empty(root.Join("UserData/cache/kad-staging")));
  }
}

// The daemon serves the download service from the fixture folder: an
// asset whose dependency is missing too comes in with it, dependency first;
// an installed asset or one the service does not have installs nothing.
TEST(InstallTest, InstallFromVrqFetchesAnAssetAndItsMissingDependency) {
  InstallationRoot root;
  const std::filesystem::path service = std::filesystem::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/velstrade";
  ASSERT_NE(root.StartDaemon("--service-root \"" + service.string() + "\""), 0u);
  const std::vector<Row> rows = {
      {{"installfromvrq", "<kuid:523:700>"}, 0,
       "+ <kuid:523:701> : Installed.\n+ <kuid:523:700> : Installed.\n" + kOK},
      // Both came from the download service: "D".
      {{"status", "<kuid:523:700>"}, 0, "+ <kuid:523:700> : eIaDlmf : XW : Blue wagon\n" + kOK},
      {{"status", "<kuid:523:701>"}, 0, "+ <kuid:523:701> : eIaDlmf : TR;CMP;BOGY : Plain bogey\n" + kOK},
      {{"installfromvrq", "<kuid:523:700>"}, 255, kOK},
      {{"installfromvrq", "<kuid:523:900>"}, 255, Error("Failed to query VRQ for <kuid:523:900>")},
      {{"installfromvrq", "<kuid:523:799>"}, 255, kOK},
  };
  RunRows(root, rows);
  EXPECT_NE(root.ReadFile("UserData/local/kuid 523 700/wagon.texture.txt"), "");
}

// Ctrl-C while the daemon installs a folder: the daemon has the whole
// request and finishes it, and the tool says so as it ends.
TEST(InstallTest, AnInstallInterruptedSaysTheDaemonWillFinishItAndItDoes) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  ASSERT_TRUE(root.WriteFile("work/old/config.txt", "kuid " + Kuid(1) + "\nusername \"Small old\"\nkind scenery\n"));
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/old")}).exitCode, 0);
  ASSERT_TRUE(root.WriteFile("work/new/config.txt", "kuid " + Kuid(1) + "\nusername \"Big new\"\nkind scenery\n"));
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(root.WriteFile("work/new/part" + std::to_string(i) + ".dat", TestNoise::Bytes(size_t{32} << 20, i)));
  const Interrupted run = RunAndSignal(root, {"installfrompath", root.Join("work/new")}, StagingHoldsFiles(root), SIGINT);
  ASSERT_TRUE(run.seen) << run.result.out;
  EXPECT_EQ(run.result.signal, SIGINT);
  EXPECT_EQ(run.result.out, "Interrupted: the daemon will finish installing '" + root.Join("work/new") + "'.\n");
  EXPECT_EQ(StatusOnceNamed(root, Kuid(1), "Big new"), "+ " + Kuid(1) + " : eIadlmf : SY;SCEN : Big new\n" + kOK);
  EXPECT_EQ(root.ReadFile("UserData/local/kuid 610 1/part4.dat").size(), size_t{32} << 20);
}

// The status line of each of Kuid(1) to Kuid(count), by one run of a batch
// file.
std::string StatusOfEach(const InstallationRoot& root, int count) {
  std::string lines;
  for (int i = 1; i <= count; ++i) lines += "status \"" + Kuid(i) + "\"\n";
  EXPECT_TRUE(root.WriteFile("status.txt", lines));
  return root.Run({"@" + root.Join("status.txt")}).out;
}

// Ctrl-C in the middle of a walk: the daemon has been handed several folders
// at once, and the tool names them as it ends; the daemon installs exactly
// those, each whole, and none after them. kill -9 of the tool leaves the
// same: each asset installed whole, or not at all.
TEST(InstallTest, AWalkInterruptedSaysWhichFoldersTheDaemonWillFinishAndItDoesOnlyThose) {
  constexpr int kAssets = 150;
  for (const int signalNumber : {SIGINT, SIGKILL}) {
    SCOPED_TRACE(signalNumber);
    InstallationRoot root;
    ASSERT_NE(root.StartDaemon(), 0u);
    WriteAssets(root, "walk", kAssets, size_t{16} << 10);
    const std::string walk = root.Join("work/walk");
    const auto installedSoFar = [&] { return NamesStartingWith(root.Join("UserData/local"), "kuid 610 ").size() >= 5; };
    const Interrupted run = RunAndSignal(root, {"installfrompath", walk}, installedSoFar, signalNumber);
    ASSERT_TRUE(run.seen) << run.result.out;
    EXPECT_EQ(run.result.signal, signalNumber);
    // The walk's folders in its order, which is that of their names.
    std::vector<std::string> order;
    for (int i = 1; i <= kAssets; ++i) order.push_back("a" + std::to_string(i));
    std::sort(order.begin(), order.end());
    std::string last = order.back();
    if (signalNumber == SIGINT) {
      std::smatch named;
      const std::regex several("^Interrupted: the daemon will finish installing the [0-9]+ folders from '" + walk +
                               "/a[0-9]+' to '" + walk + "/(a[0-9]+)'\\.\n$");
      const std::regex one("^Interrupted: the daemon will finish installing '" + walk + "/(a[0-9]+)'\\.\n$");
      ASSERT_TRUE(std::regex_match(run.result.out, named, several) || std::regex_match(run.result.out, named, one))
          << run.result.out;
      last = named[1];
    }
    if (signalNumber == SIGINT) {
      // Once the last folder handed over is installed, every earlier one
      // is: the daemon carries them out in order.
      const int lastIndex = std::stoi(last.substr(1));
      EXPECT_NE(StatusOnceNamed(root, Kuid(lastIndex), "Crate " + std::to_string(lastIndex)).find(" : eIadlmf : "),
                std::string::npos);
    } else {
      // What the killed tool handed over is not known: the daemon is let
      // finish it, seen as no staged files and no new folder for a while.
      std::pair<size_t, bool> seen{0, false};
      for (int still = 0, tries = 0; still < 4 && tries < 240; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::pair<size_t, bool> now{NamesStartingWith(root.Join("UserData/local"), "kuid 610 ").size(),
                                          StagingHoldsFiles(root)()};
        still = now == seen && !now.second ? still + 1 : 0;
        seen = now;
      }
    }
    const std::string statuses = StatusOfEach(root, kAssets);
    for (const std::string& folder : order) {
      const int i = std::stoi(folder.substr(1));
      const bool handed = folder <= last;
      const bool installed = statuses.find("+ " + Kuid(i) + " : eIadlmf : ") != std::string::npos;
      if (signalNumber == SIGINT) {
        EXPECT_EQ(installed, handed) << folder;
      }
      if (installed) {
        EXPECT_EQ(root.ReadFile("UserData/local/kuid 610 " + std::to_string(i) + "/noise.dat"),
                  TestNoise::Bytes(size_t{16} << 10, static_cast<uint64_t>(i)))
            << folder;
      } else {
        EXPECT_FALSE(fs::exists(root.Join("UserData/local/kuid 610 " + std::to_string(i)))) << folder;
      }
    }
  }
}

// Ctrl-C while the daemon installs a package the download service gave: as
// with a package of the user's, the daemon finishes it and the tool says so.
TEST(InstallTest, AnInstallFromTheServiceInterruptedSaysTheDaemonWillFinishIt) {
  InstallationRoot maker;
  ASSERT_NE(maker.StartDaemon(), 0u);
  ASSERT_TRUE(maker.WriteFile("work/new/config.txt", "kuid " + Kuid(1) + "\nusername \"Big new\"\nkind scenery\n"));
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(maker.WriteFile("work/new/part" + std::to_string(i) + ".dat", TestNoise::Bytes(size_t{32} << 20, i)));
  ASSERT_EQ(maker.Run({"installfrompath", maker.Join("work/new")}).exitCode, 0);
  const std::string packages = "service/korvex/packages/";
  fs::create_directories(maker.Join(packages));
  ASSERT_EQ(maker.Run({"createcdp", maker.Join(packages + "kuid-610-1.cdp"), Kuid(1)}).exitCode, 0);
  ASSERT_TRUE(maker.WriteFile(
      "service/korvex/VRQT_Search_Text.php?Banners=1&SearchCriteria=610:1&textsearchID=1&DependencyLevel=5",
      "0\n{\n  latest-version <kuid:610:1>\n  latest-version-size " +
          std::to_string(fs::file_size(maker.Join(packages + "kuid-610-1.cdp"))) +
          "\n  latest-version-path \"https://velstrade.korvex.invalid/korvex/packages/kuid-610-1.cdp\"\n"
          "  result \"found\"\n  asset-name \"Big new\"\n}\n"));

  InstallationRoot root;
  ASSERT_NE(root.StartDaemon("--service-root \"" + maker.Join("service") + "\""), 0u);
  const Interrupted run = RunAndSignal(root, {"installfromvrq", Kuid(1)}, StagingHoldsFiles(root), SIGINT);
  ASSERT_TRUE(run.seen) << run.result.out;
  EXPECT_EQ(run.result.signal, SIGINT);
  EXPECT_EQ(run.result.out, "Interrupted: the daemon will finish installing " + Kuid(1) + ".\n");
  EXPECT_EQ(StatusOnceNamed(root, Kuid(1), "Big new"), "+ " + Kuid(1) + " : eIaDlmf : SY;SCEN : Big new\n" + kOK);
  EXPECT_EQ(root.ReadFile("UserData/local/kuid 610 1/part3.dat").size(), size_t{32} << 20);
}

// Ctrl-C as a command starts, while it still waits for its daemon (held
// stopped here, so the signal lands before any work on any machine): each
// command that tells what its interruption leaves says that nothing was
// done yet.
TEST(InstallTest, ACommandInterruptedBeforeItsWorkSaysNothingWasDone) {
  InstallationRoot root;
  const unsigned daemon = root.StartDaemon();
  ASSERT_NE(daemon, 0u);
  const std::string package = WritePackage(root, "pk", 1, 16);
  const std::string installed = "Interrupted: nothing was installed.\n";
  const struct {
    std::vector<std::string> args;
    std::string said;
  } rows[] = {
      {{"installfrompath", root.Join("work/pk")}, installed},
      {{"installcdp", package}, installed},
      {{"installfromvrq", Kuid(1)}, installed},
      {{"vrqparse", package}, "Interrupted: no asset of the package was installed.\n"},
      {{"commit", Kuid(1)}, "Interrupted: nothing was committed.\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(e2e::Describe(row.args));
    ASSERT_EQ(kill(static_cast<int>(daemon), SIGSTOP), 0);
    const Interrupted run = RunAndAct(root, row.args, HoldsASocket, [](int pid) { kill(pid, SIGINT); });
    ASSERT_EQ(kill(static_cast<int>(daemon), SIGCONT), 0);
    ASSERT_TRUE(run.seen) << run.result.out << run.result.err;
    EXPECT_EQ(run.result.signal, SIGINT) << run.result.exitCode;
    EXPECT_EQ(run.result.out, row.said);
  }
  EXPECT_EQ(root.Run({"status", Kuid(1)}).out, e2e::Error("Unknown AssetID.", Kuid(1)));
}

}  // namespace
