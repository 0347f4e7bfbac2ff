// The daemon as a user meets it through the tool: which installation it
// serves, when it starts and ends, and what it leaves behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/KADRendezvous.h"
#include "commandline/ProcessLaunchers.h"
#include "platform/os/Process.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/daemon/KadTestClient.h"
#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"

namespace {

namespace fs = std::filesystem;
using e2e::Count;
using e2e::kOK;

const char kBridge[] =
    "kuid <kuid:1000:1>\nusername \"Stone bridge\"\nkind scenery\ncategory-class \"BR\"\nkorvex-build 3.1\n"
    "author \"Sample author\"\n";

// Whether the process has ended within ms. A daemon the tool started may
// have been handed to this process when the tool ended: it is reaped here.
bool Ends(unsigned pid, int ms) {
  for (int waited = 0; waited <= ms; waited += 20) {
    int status;
    waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    if (!OSSupport::IsProcessAlive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(DaemonLifecycleTest, RootsDifferingOnlyInCaseHaveADaemonAndADatabaseEach) {
  ZunTest::ScopedTempFolder x;
  ASSERT_TRUE(x.WriteFile("content/bridge/config.txt", kBridge));
  InstallationRoot upper(true, "", x.Join("Root"));
  InstallationRoot lower(true, "", x.Join("root"));

  ProcessResult r = upper.Run({"version"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  r = lower.Run({"installfrompath", x.Join("content/bridge")});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  EXPECT_TRUE(fs::is_directory(lower.Join("UserData/local/kuid 1000 1")));
  EXPECT_FALSE(fs::exists(upper.Join("UserData/local/kuid 1000 1")));
  EXPECT_TRUE(fs::exists(upper.DatabasePath()));
  EXPECT_TRUE(fs::exists(lower.DatabasePath()));
  const unsigned upperDaemon = upper.DaemonProcess();
  const unsigned lowerDaemon = lower.DaemonProcess();
  ASSERT_NE(upperDaemon, 0u);
  ASSERT_NE(lowerDaemon, 0u);
  EXPECT_NE(upperDaemon, lowerDaemon);
  EXPECT_EQ(upper.Run({"status", "<kuid:1000:1>"}).exitCode, 255) << "the other installation's asset";

  r = lower.Run({"closekaddaemon"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(lower.DaemonProcess(), 0u);
  EXPECT_TRUE(Ends(lowerDaemon, 30000));
  EXPECT_TRUE(OSSupport::IsProcessAlive(upperDaemon));
  EXPECT_EQ(upper.DaemonProcess(), upperDaemon);
}

// The rendezvous block of the root, a file beside its database.
std::string BlockFile(const InstallationRoot& root) {
  return KADRendezvousFilePath(Zun::FilePath(root.DatabasePath().c_str()));
}

TEST(DaemonLifecycleTest, ADaemonRemovesItsRendezvousBlockAsItEndsAndAKilledOnesIsTakenOver) {
  InstallationRoot root;
  const std::string block = BlockFile(root);
  ASSERT_FALSE(block.empty());
  ASSERT_EQ(root.Run({"version"}).exitCode, 0);
  const unsigned first = root.DaemonProcess();
  ASSERT_NE(first, 0u);
  EXPECT_TRUE(fs::exists(block));
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  EXPECT_TRUE(Ends(first, 30000));
  EXPECT_FALSE(fs::exists(block)) << "closekaddaemon leaves no block behind";

  // A killed daemon cannot tidy up; the next one takes its block over.
  const unsigned killed = root.StartDaemon();
  ASSERT_NE(killed, 0u);
  kill(static_cast<pid_t>(killed), SIGKILL);
  EXPECT_TRUE(Ends(killed, 30000));
  EXPECT_TRUE(fs::exists(block));
  ProcessResult r = root.Run({"status", "<kuid:1:1>"});
  EXPECT_EQ(r.exitCode, 255) << r.out << r.err;
  EXPECT_NE(r.out.find("Unknown AssetID."), std::string::npos) << r.out << r.err;
  const unsigned next = root.DaemonProcess();
  ASSERT_NE(next, 0u);
  EXPECT_NE(next, killed);
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  EXPECT_TRUE(Ends(next, 30000));
  EXPECT_FALSE(fs::exists(block));
}

TEST(DaemonLifecycleTest, AnIdleDaemonEndsAndTheToolStartsItAgain) {
  InstallationRoot root;
  const std::string block = BlockFile(root);
  const unsigned idle = root.StartDaemon("--exit-when-idle 1");
  ASSERT_NE(idle, 0u);
  // A client keeps it: a whole command runs against it (however long the
  // tool takes to start on a busy machine, while this client is there).
  KadTest::Client keeper;
  ASSERT_TRUE(keeper.Open(root.DaemonPort(), root.DatabasePath()));
  ProcessResult r = root.Run({"status", "<kuid:1:1>"});
  EXPECT_NE(r.out.find("Unknown AssetID."), std::string::npos) << r.out << r.err;
  EXPECT_EQ(root.DaemonProcess(), idle);
  keeper.Close();
  EXPECT_TRUE(Ends(idle, 30000)) << "no client for a second";
  EXPECT_FALSE(fs::exists(block));
  EXPECT_NE(root.ReadFile("UserData/KadDaemon.log").find("no client for 1 s; exiting"), std::string::npos);
  r = root.Run({"status", "<kuid:1:1>"});
  EXPECT_NE(r.out.find("Unknown AssetID."), std::string::npos) << r.out << r.err;
  const unsigned next = root.DaemonProcess();
  EXPECT_NE(next, 0u);
  EXPECT_NE(next, idle);
}

TEST(DaemonLifecycleTest, ARepairStartedMeanwhileTakesNoFindingFromTheFirst) {
  InstallationRoot root;
  ASSERT_TRUE(root.WriteFile("work/bridge/config.txt", kBridge));
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/bridge")}).exitCode, 0);
  fs::rename(root.Join("UserData/local/kuid 1000 1"), root.Join("work/moved"));

  // The tool waits a second before its first poll; the second repair asks
  // once the first has started (whichever tool is quicker to start on a
  // busy machine).
  auto first = std::async(std::launch::async, [&root] { return root.Run({"repairdatabase", "base"}); });
  for (int waited = 0; waited < 60000 && Count(root.ReadFile("UserData/KadDaemon.log"), "repair of depth") == 0;
       waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const ProcessResult second = root.Run({"repairdatabase", "base"});
  const ProcessResult firstResult = first.get();
  const std::string finding = "! <kuid:1000:1> : The files of this asset are missing; it is no longer installed.\n";
  EXPECT_EQ(firstResult.exitCode, 0) << firstResult.err;
  EXPECT_NE(firstResult.out.find(finding), std::string::npos) << firstResult.out;
  EXPECT_NE(firstResult.out.find("OK (0 Errors, 1 Warnings)"), std::string::npos) << firstResult.out;
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_NE(second.out.find("Database repair finished"), std::string::npos) << second.out;
}

// Clients that leave the daemon's question before a replace unanswered
// hold no worker the others need: with forty of them waiting, a tool is
// answered before any of their installs has ended.
TEST(DaemonLifecycleTest, UnansweredCallbacksHoldNoWorkerAToolNeeds) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon("--ask-before-replace"), 0u);
  ASSERT_TRUE(root.WriteFile("work/shed/config.txt", "kuid <kuid:523:600>\nusername \"Shed\"\nkind scenery\n"));
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/shed")}).exitCode, 0);

  std::vector<std::unique_ptr<KadTest::Client>> silent;
  for (uint32_t i = 0; i < 40; ++i) {
    silent.push_back(std::make_unique<KadTest::Client>());
    ASSERT_TRUE(silent.back()->Open(root.DaemonPort(), root.DatabasePath())) << i;
    ASSERT_TRUE(silent.back()->SendRequest(
        39, 1, KadTest::Writer().Str(root.Join("work/shed")).U32(0).U8(1).Bytes()));
  }
  // Every install has asked its question, so each holds its request.
  for (size_t i = 0; i < silent.size(); ++i) {
    const auto question = silent[i]->ReadFrame(20000);
    ASSERT_TRUE(question) << i;
    EXPECT_EQ(question->tag, 0x6E6F7465u) << i;
    EXPECT_EQ(question->word, 2u) << i;
  }

  const ProcessResult r = root.Run({"status", "<kuid:523:600>"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("<kuid:523:600>"), std::string::npos) << r.out;
  // None of them has been answered meanwhile: the tool did not wait for them.
  for (size_t i = 0; i < silent.size(); ++i) EXPECT_FALSE(silent[i]->ReadFrame(0)) << i;
}

TEST(DaemonLifecycleTest, AToolTheFullDaemonRefusesSaysSoAtOnceAndFails) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon("--max-clients 1"), 0u);
  KadTest::Client held;
  ASSERT_TRUE(held.Open(root.DaemonPort(), root.DatabasePath()));

  const ProcessResult r = root.Run({"status", "<kuid:1:1>"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(r.err, "- The asset-database daemon is serving as many tools as it can; try again later.\n") << r.out;
  // No connection attempts after the refusal.
  const std::string log = root.ReadFile("UserData/KadDaemon.log");
  EXPECT_EQ(Count(log, "connection refused:"), 1u) << log;
  EXPECT_NE(log.find("(1 refused)"), std::string::npos) << log;

  // Once the slot is free, the next tool is served as ever.
  held.Close();
  const ProcessResult next = root.Run({"status", "<kuid:1:1>"});
  EXPECT_NE(next.out.find("Unknown AssetID."), std::string::npos) << next.out << next.err;
}

// A daemon started by hand that cannot serve says why on standard error in
// one line, the text of its log line, and ends with its exit status; with
// --foreground the log line itself is the one line.
TEST(DaemonLifecycleTest, ADaemonThatCannotServeSaysWhyOnStandardError) {
  InstallationRoot running;
  ASSERT_NE(running.StartDaemon(), 0u);
  const std::string busyPort = std::to_string(running.DaemonPort());
  InstallationRoot other;
  const struct {
    const char* why;
    const InstallationRoot& root;
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  } cases[] = {
      {"a daemon runs", running, {"--kuid-user", "523"}, 2,
       "KadDaemon: another daemon is already running on this database; exiting\n"},
      {"a daemon runs, foreground", running, {"--foreground"}, 2,
       "KadDaemon> another daemon is already running on this database; exiting\n"},
      {"port taken", other, {"--listen-port", busyPort}, 4,
       "KadDaemon: cannot listen on 127.0.0.1:" + busyPort + ": Address already in use\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const ProcessResult r = c.root.Run(c.args, {}, "KadDaemon");
    EXPECT_EQ(r.exitCode, c.exitCode);
    if (c.args[0] == "--foreground") {
      // The foreground echo also carries the start line before it.
      EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), c.err) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(r.out, "");
    std::string logLine = c.err.substr(c.err.find(' ') + 1);
    EXPECT_NE(c.root.ReadFile("UserData/KadDaemon.log").find("KadDaemon> " + logLine), std::string::npos);
  }
}

// A daemon that takes the connection but never answers (held still here)
// keeps no tool waiting for ever: the tool says so in one line and fails.
TEST(DaemonLifecycleTest, AToolWhoseDaemonNeverAnswersSaysSoAndFails) {
  InstallationRoot root;
  const unsigned daemon = root.StartDaemon();
  ASSERT_NE(daemon, 0u);
  ASSERT_EQ(kill(static_cast<pid_t>(daemon), SIGSTOP), 0);
  const ProcessResult r = root.Run({"status", "<kuid:1:1>"});
  kill(static_cast<pid_t>(daemon), SIGCONT);
  EXPECT_EQ(r.exitCode, 255) << r.out << r.err;
  EXPECT_EQ(r.err, "- The asset-database daemon did not answer; try again later.\n") << r.out;
}

// Started by hand, with the installation and the database named relative
// to the folder it is started in or through a link to the installation,
// the daemon is found by the tool, which then starts no second one.
TEST(DaemonLifecycleTest, ADaemonGivenItsPathsAnotherWayServesItsInstallation) {
  InstallationRoot root;
  fs::create_directories(root.Join("UserData"));
  ZunTest::ScopedTempFolder elsewhere;
  const std::string link = elsewhere.Join("current");
  fs::create_directory_symlink(root.Path(), link);
  const std::vector<std::string> ways = {
      "--root .. --db ../UserData/./assets.tdx",
      "--root \"" + link + "\"",
      "--db \"" + link + "/UserData/assets.tdx\"",
      "--root \"" + link + "\" --db \"" + link + "/UserData/assets.tdx\"",
  };
  for (const std::string& way : ways) {
    SCOPED_TRACE(way);
    const size_t started = Count(root.ReadFile("UserData/KadDaemon.log"), "KadDaemon> starting");
    const unsigned daemon = LaunchProcess(root.Join("bin/KadDaemon"), way, root.Join("bin"), kLaunchHidden);
    ASSERT_NE(daemon, 0u);
    unsigned published = 0;
    for (int waited = 0; waited < 10000 && published == 0 && OSSupport::IsProcessAlive(daemon); waited += 20) {
      published = root.DaemonProcess();
      if (published == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(published, daemon) << root.ReadFile("UserData/KadDaemon.log");

    ProcessOptions quick;
    quick.timeoutMs = 30000;
    const ProcessResult r = root.Run({"version"}, quick);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(root.DaemonProcess(), daemon);
    const std::string log = root.ReadFile("UserData/KadDaemon.log");
    EXPECT_EQ(Count(log, "KadDaemon> starting"), started + 1) << "one daemon only\n" << log;

    kill(static_cast<pid_t>(daemon), SIGTERM);
    EXPECT_TRUE(Ends(daemon, 30000));
    // A daemon the tool started meanwhile goes too.
    if (const unsigned other = root.DaemonProcess()) {
      kill(static_cast<pid_t>(other), SIGTERM);
      Ends(other, 30000);
    }
  }
}

// An installer that runs the tool under a lock (`flock LOCK KorvexUtil …`)
// hands the tool the lock's descriptor; the daemon the tool starts must
// not keep it, or the installer's next run waits for ever.
TEST(DaemonLifecycleTest, TheDaemonKeepsNoDescriptorOfTheToolThatStartedIt) {
  InstallationRoot root;
  const std::string lock = root.Join("installer.lock");
  // Without close-on-exec, as a shell or flock hands it on.
  const int held = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const ProcessResult r = root.Run({"version"});
  close(held);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_NE(root.DaemonProcess(), 0u) << "the tool started a daemon";

  const int next = open(lock.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(next, 0);
  EXPECT_EQ(flock(next, LOCK_EX | LOCK_NB), 0) << "the daemon holds the installer's lock";
  close(next);
}

TEST(DaemonLifecycleTest, CloseKadDaemonEndsTheDaemon) {
  InstallationRoot root;
  ASSERT_EQ(root.Run({"version"}).exitCode, 0);
  ASSERT_NE(root.DaemonProcess(), 0u);
  const ProcessResult r = root.Run({"CloseKadDaemon"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kOK);
  for (int i = 0; i < 100 && root.DaemonProcess() != 0; ++i) usleep(50000);
  EXPECT_EQ(root.DaemonProcess(), 0u);
}

}  // namespace
