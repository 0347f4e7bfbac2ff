// `repairdatabase` run as a user runs it, against the real daemon of a
// temporary root whose asset data was damaged by hand: the lines it prints
// at each depth, its exit status, and what the daemon holds afterwards.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/e2e/InterruptedRuns.h"

namespace {

namespace fs = std::filesystem;
using e2e::Count;
using e2e::EditCopies;
using e2e::Error;
using e2e::Interrupted;
using e2e::kOK;
using e2e::OpenForEdit;
using e2e::RunAndSignal;
using e2e::RunRows;
using e2e::WritePackage;

const char kHeader[] = "Repairing asset database (this may take some time)\n";

const char kTrains[] =
    "train-0\n{\n  name \"Red Express\"\n  list\n  {\n    car-0 <kuid:10:20>\n  }\n}\n"
    "train-1\n{\n  name \"Green\"\n  list\n  {\n    car-0 <kuid:10:22>\n  }\n}\n";

// The last n lines of text.
std::string LastLines(const std::string& text, int n) {
  size_t at = text.size();
  for (int i = 0; i <= n && at != std::string::npos && at > 0; ++i) at = text.rfind('\n', at - 1);
  return at == std::string::npos ? text : text.substr(at + 1);
}

TEST(RepairDatabaseTest, DamagedDataIsMendedAndReportedAtEachDepth) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon("--kuid-user 500"), 0u);
  ASSERT_TRUE(root.WriteFile("work/trains.txt", kTrains));
  ProcessOptions inWork;
  inWork.workingDir = root.Join("work");
  ASSERT_EQ(root.Run({"importconsists", "trains.txt"}, inWork).exitCode, 0);

  // Damage behind the daemon's back: one folder gone, one configuration
  // changed, one asset folder the database never heard of.
  fs::remove_all(root.Join("UserData/local/kuid 500 2"));
  const std::string config = "UserData/local/kuid 500 1/config.txt";
  std::string text = root.ReadFile(config);
  const size_t name = text.find("Red Express");
  ASSERT_NE(name, std::string::npos) << text;
  text.replace(name, 3, "Crimson");
  ASSERT_TRUE(root.WriteFile(config, text));
  ASSERT_TRUE(root.WriteFile("UserData/local/found here/config.txt",
                             "kuid <kuid:500:7>\nkind \"scenery\"\nusername \"Found\"\n"));

  ProcessResult r = root.Run({"RepairDatabase"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kHeader) +
                       "! <kuid:500:2> : The files of this asset are missing; it is no longer installed.\n"
                       "; <kuid:500:1> : The asset's record was brought up to date from its configuration.\n"
                       "; <NULL> : Database repair finished: 2 problems found.\n"
                       "OK (0 Errors, 1 Warnings)\n");
  r = root.Run({"status", "<kuid:500:1>"});
  EXPECT_NE(r.out.find(": Crimson Express\n"), std::string::npos) << r.out;
  EXPECT_EQ(root.Run({"status", "<kuid:500:7>"}).exitCode, 255) << "the default depth looks for no new folders";

  r = root.Run({"repairdatabase", "extended"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kHeader) +
                       "; <kuid:500:7> : The asset in the folder \"found here\" was added to the database.\n"
                       "; <NULL> : Database repair finished: 1 problems found.\n"
                       "OK (0 Errors, 0 Warnings)\n");
  r = root.Run({"status", "<kuid:500:7>"});
  EXPECT_EQ(r.exitCode, 0) << r.out;

  // An asset whose configuration has gone is an error: exit status 255.
  fs::remove(root.Join(config));
  r = root.Run({"repairdatabase", "base"});
  EXPECT_EQ(r.exitCode, 0) << "the base depth reads no configuration";
  EXPECT_EQ(r.out, std::string(kHeader) + "; <NULL> : Database repair finished: no problems found.\n" +
                       "OK (0 Errors, 0 Warnings)\n");
  r = root.Run({"repairdatabase"});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, std::string(kHeader) +
                       "- <kuid:500:1> : The asset's configuration is missing or cannot be read; marked faulty.\n"
                       "; <NULL> : Database repair finished: 1 problems found.\n"
                       "OK (1 Errors, 0 Warnings)\n");

  // The patcher's depth prints no progress line, and then asks for a full
  // repair in the background.
  fs::rename(root.Join("UserData/local/found here"), root.Join("found here"));
  const size_t defaultRuns = Count(root.ReadFile("UserData/KadDaemon.log"), "repair of depth 100 started");
  EXPECT_EQ(defaultRuns, 2u);
  r = root.Run({"repairdatabase", "patcher"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "! <kuid:500:7> : The files of this asset are missing; it is no longer installed.\n"
                   "; <NULL> : Database repair finished: 1 problems found.\n"
                   "OK (0 Errors, 1 Warnings)\n");
  bool background = false;
  for (int i = 0; i < 100 && !background; ++i) {
    background = Count(root.ReadFile("UserData/KadDaemon.log"), "repair of depth 100 started") == defaultRuns + 1;
    if (!background) usleep(20000);
  }
  EXPECT_TRUE(background) << root.ReadFile("UserData/KadDaemon.log");
}

// The tool learns that a repair is over only by asking the daemon: a daemon
// that stops answering before it says so has repaired nothing anyone knows
// of, and that is a failed command, not a clean database.
TEST(RepairDatabaseTest, ADaemonThatStopsAnsweringIsAFailedRepair) {
  const std::string lost =
      "- <NULL> : The asset-database daemon stopped answering before the database repair was finished.\n";
  InstallationRoot root;
  const unsigned daemon = root.StartDaemon();
  ASSERT_NE(daemon, 0u);
  // Ended as the repair starts, a second before the tool first asks.
  std::thread ender([&root, daemon] {
    for (int i = 0; i < 1000; ++i) {
      if (root.ReadFile("UserData/KadDaemon.log").find("repair of depth 100 started") != std::string::npos) {
        kill(static_cast<pid_t>(daemon), SIGKILL);
        return;
      }
      usleep(2000);
    }
  });
  ProcessResult r = root.Run({"repairdatabase"});
  ender.join();
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out.rfind(kHeader, 0), 0u) << r.out;
  EXPECT_NE(r.out.find(lost), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 26)), "OK (1 Errors, 0 Warnings)\n") << r.out;

  // Gone before the repair is asked for (at every depth's word).
  r = e2e::RunAfterClosingTheDaemon(root, "repairdatabase patcher\nrepairdatabase\n");
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, "OK (0 Errors, 0 Warnings)\n\n" + lost + "OK (1 Errors, 0 Warnings)\n\n" + kHeader + lost +
                       "OK (1 Errors, 0 Warnings)\n\n");
}

// More findings than the daemon keeps for its client: the rest are counted
// in one message as grave as the gravest of them, and the closing line
// still comes, so an error past the kept ones still fails the command.
TEST(RepairDatabaseTest, FindingsBeyondTheKeptOnesAreCountedAndStillFailTheRepair) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon("--kuid-user 500"), 0u);
  constexpr int kAssets = 1002;
  const auto folder = [](int n) {
    char name[32];
    std::snprintf(name, sizeof name, "UserData/local/a%04d", n);
    return std::string(name);
  };
  const auto config = [](int n, const char* name) {
    return "kuid <kuid:500:" + std::to_string(n) + ">\nkind \"scenery\"\nusername \"" + name + "\"\n";
  };
  for (int n = 1; n <= kAssets; ++n) ASSERT_TRUE(root.WriteFile(folder(n) + "/config.txt", config(n, "Old")));
  ProcessResult r = root.Run({"repairdatabase", "extended"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Count(r.out, "was added to the database.\n"), 1000u);
  EXPECT_EQ(LastLines(r.out, 3), "; <NULL> : 2 further findings are listed in the daemon's log only.\n"
                                 "; <NULL> : Database repair finished: 1002 problems found.\n"
                                 "OK (0 Errors, 0 Warnings)\n");

  // Every record out of date, and the last asset's configuration gone: its
  // error is the 1,002nd finding.
  for (int n = 1; n < kAssets; ++n) ASSERT_TRUE(root.WriteFile(folder(n) + "/config.txt", config(n, "New")));
  fs::remove(root.Join(folder(kAssets) + "/config.txt"));
  r = root.Run({"repairdatabase"});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(Count(r.out, "brought up to date from its configuration.\n"), 1000u);
  EXPECT_EQ(LastLines(r.out, 3), "- <NULL> : 2 further findings are listed in the daemon's log only.\n"
                                 "; <NULL> : Database repair finished: 1002 problems found.\n"
                                 "OK (1 Errors, 0 Warnings)\n");
  EXPECT_NE(root.ReadFile("UserData/KadDaemon.log")
                .find("<kuid:500:1002> The asset's configuration is missing or cannot be read; marked faulty."),
            std::string::npos);
}

// A database file damaged past a few pages is reported in a few findings of
// one line each, not in one message of every damaged cell.
TEST(RepairDatabaseTest, ADamagedDatabaseFileIsReportedInAFewLines) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  ASSERT_TRUE(root.WriteFile("work/bridge/config.txt",
                             "kuid <kuid:1000:1>\nusername \"Stone bridge\"\nkind scenery\ncategory-class \"BR\"\n"));
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/bridge")}).exitCode, 0);
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  // Every page but the first (the header and the schema) scribbled over.
  std::string bytes = root.ReadFile("UserData/assets.tdx");
  ASSERT_GT(bytes.size(), 8192u);
  for (size_t at = 4096; at < bytes.size(); at += 7) bytes[at] = 'Z';
  ASSERT_TRUE(root.WriteFile("UserData/assets.tdx", bytes));

  const ProcessResult r = root.Run({"repairdatabase", "base"});
  EXPECT_EQ(r.exitCode, 255);
  const size_t damaged = Count(r.out, "- <NULL> : The database file is damaged: ");
  EXPECT_GE(damaged, 1u) << r.out;
  EXPECT_LE(damaged, 5u) << r.out;
  // Every line printed is a message, the header or the summary.
  size_t lines = 0;
  for (size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1) ++lines;
  EXPECT_EQ(lines, damaged + 3) << r.out;
}

// What repair found wrong with an asset, validate finds too, until the
// configuration is mended and repair has read it again.
TEST(RepairDatabaseTest, ValidateReportsWhatRepairMarkedFaulty) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  e2e::InstallSamples(root);
  const std::string config = "UserData/local/kuid 1000 1/config.txt";
  const std::string mended = root.ReadFile(config);
  std::string foreign = mended;
  ASSERT_EQ(foreign.find("<kuid:1000:1>"), foreign.rfind("<kuid:1000:1>"));
  foreign.replace(foreign.find("<kuid:1000:1>"), 13, "<kuid:1000:9>");
  ASSERT_TRUE(root.WriteFile(config, foreign));

  ProcessResult r = root.Run({"repairdatabase"});
  EXPECT_NE(r.out.find("- <kuid:1000:1> : The asset's configuration names <kuid:1000:9>, not this asset; marked faulty.\n"),
            std::string::npos)
      << r.out;
  r = root.Run({"status", "<kuid:1000:1>"});
  EXPECT_NE(r.out.find("F"), std::string::npos) << r.out;
  RunRows(root, {{{"validate", "<kuid:1000:1>"}, 255,
                  Error("The asset's configuration names <kuid:1000:9>, not this asset.", "<kuid:1000:1>")}});

  // Mended, and read again by repair: the mark goes and validate passes.
  ASSERT_TRUE(root.WriteFile(config, mended));
  r = root.Run({"repairdatabase"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  RunRows(root, {{{"validate", "<kuid:1000:1>"}, 0, kOK}});
  r = root.Run({"status", "<kuid:1000:1>"});
  EXPECT_EQ(r.out.find("F"), std::string::npos) << r.out;

  // Or mended in an edit copy and committed.
  ASSERT_TRUE(root.WriteFile(config, foreign));
  ASSERT_EQ(root.Run({"repairdatabase"}).exitCode, 255);
  ASSERT_EQ(root.Run({"edit", "<kuid:1000:1>"}).exitCode, 0);
  ASSERT_TRUE(root.WriteFile("UserData/editing/kuid 1000 1/config.txt", mended));
  RunRows(root, {{{"commit", "<kuid:1000:1>"}, 0, kOK}, {{"validate", "<kuid:1000:1>"}, 0, kOK}});
  r = root.Run({"status", "<kuid:1000:1>"});
  EXPECT_EQ(r.out.find("F"), std::string::npos) << r.out;
}

// The first command after a parse killed midway is a repair: it takes back
// what the parse left open, and names each asset.
TEST(RepairDatabaseTest, ARepairNamesTheEditsAKilledCommandLeftAndTakesThemBack) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  constexpr int kAssets = 50;
  const std::string package = WritePackage(root, "pk", kAssets, size_t{64} << 10);
  const Interrupted run = RunAndSignal(root, {"vrqparse", package}, [&] { return EditCopies(root) >= 6; }, SIGKILL);
  ASSERT_TRUE(run.seen) << run.result.out;
  const size_t left = EditCopies(root);
  const ProcessResult repair = root.Run({"repairdatabase"});
  EXPECT_EQ(repair.exitCode, 0) << repair.out;
  EXPECT_EQ(e2e::Count(repair.out, " : A command that did not end left the asset open for edit; its edit was taken back.\n"),
            left)
      << repair.out;
  EXPECT_EQ(EditCopies(root), 0u);
  EXPECT_EQ(OpenForEdit(root, kAssets), "");
}

}  // namespace
