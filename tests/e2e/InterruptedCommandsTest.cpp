// Commands ended midway, as a user ends them (Ctrl-C, a closed terminal, a
// shutdown) or as the system does (kill -9, the out-of-memory killer): what
// each leaves, and that the next ordinary run mends it. A signal comes once
// the work is seen under way on disk, never after a set time.

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/TDBTagHandle.h"
#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/support/Noise.h"

namespace {

namespace fs = std::filesystem;
using e2e::kOK;

std::string Kuid(int i) { return "<kuid:610:" + std::to_string(i) + ">"; }

// count asset folders under work/<folder>, each with bytes of noise.
void WriteAssets(const InstallationRoot& root, const std::string& folder, int count, size_t bytes,
                 const std::string& name = "Crate") {
  for (int i = 1; i <= count; ++i) {
    const std::string asset = "work/" + folder + "/a" + std::to_string(i) + "/";
    ASSERT_TRUE(root.WriteFile(asset + "config.txt", "kuid " + Kuid(i) + "\nusername \"" + name + " " +
                                                         std::to_string(i) + "\"\nkind scenery\n"));
    ASSERT_TRUE(root.WriteFile(asset + "noise.dat", TestNoise::Bytes(bytes, static_cast<uint64_t>(i))));
  }
}

// The names in folder that start with prefix.
std::vector<std::string> NamesStartingWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  return names;
}

struct Interrupted {
  ProcessResult result;
  int pid = 0;
  bool seen = false;  // the condition held before the signal
};

// Runs the tool and, once underWay holds for it (checked every few
// milliseconds, for a long while at most), acts on it.
Interrupted RunAndAct(const InstallationRoot& root, const std::vector<std::string>& args,
                      const std::function<bool(int)>& underWay, const std::function<void(int)>& act) {
  Interrupted out;
  std::atomic<int> pid{0};
  std::atomic<bool> ended{false};
  ProcessOptions options;
  options.timeoutMs = 600000;
  options.started = [&](int child) { pid = child; };
  std::thread run([&] {
    out.result = root.Run(args, options);
    ended = true;
  });
  for (int waited = 0; waited < 300000 && !out.seen && !ended; waited += 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    out.seen = pid != 0 && underWay(pid);
  }
  if (out.seen) act(pid);
  run.join();
  out.pid = pid;
  return out;
}

// Runs the tool and sends it signalNumber once underWay holds; or sends it
// to process other (the daemon) instead, when given.
Interrupted RunAndSignal(const InstallationRoot& root, const std::vector<std::string>& args,
                         const std::function<bool()>& underWay, int signalNumber, unsigned other = 0) {
  return RunAndAct(
      root, args, [&](int) { return underWay(); },
      [&](int pid) { kill(other ? static_cast<int>(other) : pid, signalNumber); });
}

// The process holds a socket: the tool has begun to reach for its daemon.
bool HoldsASocket(int pid) {
  std::error_code error;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code linkError;
    if (fs::read_symlink(it->path(), linkError).string().rfind("socket:", 0) == 0) return true;
  }
  return false;
}

// The daemon's staging folder holds files: an install is under way.
std::function<bool()> StagingHoldsFiles(const InstallationRoot& root) {
  const std::string staging = root.Join("UserData/cache/kad-staging");
  return [staging] {
    std::error_code error;
    return fs::is_directory(staging, error) && !fs::is_empty(staging, error);
  };
}

// The status line of kuid once it names the asset (asked for a long while
// at most).
std::string StatusOnceNamed(const InstallationRoot& root, const std::string& kuid, const std::string& name) {
  std::string status;
  for (int tries = 0; tries < 6000 && status.find(name) == std::string::npos; ++tries) {
    status = root.Run({"status", kuid}).out;
    if (status.find(name) == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return status;
}

}  // namespace

// A package is built from spools beside it, one for each asset. A signal
// the tool can catch removes them as it ends; a kill -9 cannot be caught,
// and the next run that writes a package of that name removes what the
// killed one left, but never a spool of a process that still runs.
TEST(InterruptedCommandsTest, APackageInterruptedLeavesNoSpoolBehindOnceWrittenAgain) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  constexpr int kAssets = 24;
  WriteAssets(root, "assets", kAssets, size_t{1} << 20);
  ProcessOptions patient;
  patient.timeoutMs = 600000;
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/assets")}, patient).exitCode, 0);
  std::vector<std::string> args = {"createcdp", root.Join("work/out.cdp")};
  for (int i = 1; i <= kAssets; ++i) args.push_back(Kuid(i));
  const std::string work = root.Join("work");
  const auto spools = [&] { return NamesStartingWith(work, "~out.cdp."); };
  for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    const Interrupted run = RunAndSignal(root, args, [&] { return spools().size() >= 2; }, signalNumber);
    ASSERT_TRUE(run.seen) << run.result.out << run.result.err;
    EXPECT_EQ(run.result.signal, signalNumber) << run.result.out << run.result.err;
    EXPECT_EQ(spools(), std::vector<std::string>());
    EXPECT_FALSE(fs::exists(root.Join("work/out.cdp")));
  }
  const Interrupted killed = RunAndSignal(root, args, [&] { return spools().size() >= 2; }, SIGKILL);
  ASSERT_TRUE(killed.seen);
  EXPECT_EQ(killed.result.signal, SIGKILL);
  EXPECT_FALSE(spools().empty());
  // A spool of a package another run is writing right now.
  ASSERT_TRUE(root.WriteFile("work/~out.cdp.1-3.save", "under way"));
  // Of another package.
  ASSERT_TRUE(root.WriteFile("work/~other.cdp." + std::to_string(killed.pid) + "-1.save", "another's"));
  const ProcessResult again = root.Run(args, patient);
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_EQ(again.out, kOK);
  EXPECT_EQ(spools(), std::vector<std::string>{"~out.cdp.1-3.save"});
  EXPECT_TRUE(fs::exists(root.Join("work/~other.cdp." + std::to_string(killed.pid) + "-1.save")));
  EXPECT_TRUE(fs::exists(root.Join("work/out.cdp")));
}

namespace {

// A package of count assets under work/<folder>, as the download service
// would hand it in.
std::string WritePackage(const InstallationRoot& root, const std::string& folder, int count, size_t bytes) {
  WriteAssets(root, folder, count, bytes);
  TDBTagHandle package;
  for (int i = 1; i <= count; ++i) {
    const std::string asset = root.Join("work/" + folder + "/a" + std::to_string(i));
    EXPECT_TRUE(AddAssetFolderToCDP(package, Zun::PString(), Zun::FilePath(asset.c_str()), true).IsNull());
  }
  const std::string path = root.Join("work/" + folder + ".cdp");
  EXPECT_TRUE(SaveCDPFile(package, Zun::FilePath(path.c_str())).IsNull());
  return path;
}

size_t EditCopies(const InstallationRoot& root) {
  std::error_code error;
  size_t n = 0;
  for (auto it = fs::directory_iterator(root.Join("UserData/editing"), error); !error && it != fs::directory_iterator();
       it.increment(error))
    ++n;
  return n;
}

// The status line of each asset that is open for edit.
std::string OpenForEdit(const InstallationRoot& root, int count) {
  std::string open;
  for (int i = 1; i <= count; ++i) {
    const std::string out = root.Run({"status", Kuid(i)}).out;
    if (out.find(" : E") != std::string::npos) open += out;
  }
  return open;
}

}  // namespace

// vrqparse installs every asset of the package open for edit and commits
// them at its end. Killed midway, its command or its daemon, it leaves some
// open, which were its own work, not the user's: the next parse takes them
// back and installs the package whole, and a daemon restart takes them
// back too. An asset the user opened for edit stays open throughout.
TEST(InterruptedCommandsTest, AParseKilledMidwayLeavesNothingOpenThatTheNextParseRefuses) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  constexpr int kAssets = 50;
  const std::string package = WritePackage(root, "pk", kAssets, size_t{64} << 10);
  // The user's own work: an asset installed and opened for edit.
  ASSERT_TRUE(root.WriteFile("work/mine/config.txt", "kuid <kuid:611:1>\nusername \"Mine\"\nkind scenery\n"));
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/mine")}).exitCode, 0);
  ASSERT_EQ(root.Run({"edit", "<kuid:611:1>"}).exitCode, 0);
  ProcessOptions patient;
  patient.timeoutMs = 600000;
  const struct {
    const char* what;
    int signal;
    bool daemon;
  } rounds[] = {{"the tool killed", SIGKILL, false}, {"the tool interrupted", SIGINT, false},
                {"the daemon killed", SIGKILL, true}};
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.what);
    const Interrupted run = RunAndSignal(root, {"vrqparse", package}, [&] { return EditCopies(root) >= 6; },
                                         round.signal, round.daemon ? root.DaemonProcess() : 0);
    ASSERT_TRUE(run.seen) << run.result.out;
    if (round.signal == SIGINT) {
      EXPECT_EQ(run.result.out, "Interrupted: no asset of the package was installed.\n");
    }
    const ProcessResult again = root.Run({"vrqparse", package}, patient);
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_EQ(e2e::Count(again.out, "The asset is open for edit"), 0u) << again.out;
    EXPECT_EQ(e2e::Count(again.out, " : Installed.\n"), static_cast<size_t>(kAssets)) << again.out;
    EXPECT_EQ(OpenForEdit(root, kAssets), "");
    // Uninstalled again for the next round.
    for (int i = 1; i <= kAssets; ++i) ASSERT_EQ(root.Run({"delete", Kuid(i)}).exitCode, 0);
  }
  EXPECT_EQ(root.Run({"status", "<kuid:611:1>"}).out, "+ <kuid:611:1> : EIadlmf : SY;SCEN : Mine\n" + kOK);
}

// The first command after a parse killed midway is a repair: it takes back
// what the parse left open, and names each asset.
TEST(InterruptedCommandsTest, ARepairNamesTheEditsAKilledCommandLeftAndTakesThemBack) {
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

// Ctrl-C while the daemon installs a folder: the daemon has the whole
// request and finishes it, and the tool says so as it ends.
TEST(InterruptedCommandsTest, AnInstallInterruptedSaysTheDaemonWillFinishItAndItDoes) {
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

// Ctrl-C while the daemon installs a package the download service gave: as
// with a package of the user's, the daemon finishes it and the tool says so.
TEST(InterruptedCommandsTest, AnInstallFromTheServiceInterruptedSaysTheDaemonWillFinishIt) {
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
TEST(InterruptedCommandsTest, ACommandInterruptedBeforeItsWorkSaysNothingWasDone) {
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

// The daemon dies as vrqparse packs its second asset: the command says once
// that the daemon gave no answer, and not, for each asset left, that a
// package could not be written for want of a KUID.
TEST(InterruptedCommandsTest, AParseWhoseDaemonDiesWhileItPacksSaysOnlyThat) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon("--test-ops --test-kill-at archive:start#2"), 0u);
  constexpr int kAssets = 6;
  const std::string package = WritePackage(root, "pk", kAssets, 16);
  const ProcessResult r = root.Run({"vrqparse", package});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(e2e::Count(r.out, "Unable to write the package"), 0u) << r.out;
  EXPECT_EQ(e2e::Count(r.out, "\n- <NULL> : The asset-database daemon gave no answer; the package is not known to be "
                              "prepared.\n"),
            1u)
      << r.out;
  EXPECT_EQ(e2e::Count(r.out, "gave no answer"), 1u) << r.out;
  EXPECT_TRUE(fs::exists(root.Join("work/kuid 610 1.cdp")));
  EXPECT_FALSE(fs::exists(root.Join("work/kuid 610 2.cdp")));
}
