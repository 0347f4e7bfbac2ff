#include "commandline/ProcessLaunchers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/os/Process.h"
#include "platform/zun/testkit/LogCapture.h"
#include "platform/zun/testkit/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// A private copy of sleep, so ending "every process of this executable"
// can only ever reach the test's own children.
class ProcessLaunchersTest : public ::testing::Test {
 protected:
  ProcessLaunchersTest() {
    fs::create_directories(temp.Join("bin"));
    sleeper = temp.Join("bin/Sleeper");
    fs::copy_file("/bin/sleep", sleeper);
  }
  ~ProcessLaunchersTest() override {
    for (const pid_t pid : started) {
      kill(pid, SIGKILL);
      int status;
      waitpid(pid, &status, 0);
    }
  }
  pid_t Start(const std::string& seconds) {
    const pid_t pid = static_cast<pid_t>(LaunchProcess(sleeper, seconds, temp.Path(), kLaunchHidden));
    if (pid > 0) started.push_back(pid);
    return pid;
  }
  // Alive and not yet a zombie.
  static bool Running(pid_t pid) {
    int status;
    return waitpid(pid, &status, WNOHANG) == 0;
  }

  ZunTest::ScopedTempFolder temp;
  std::string sleeper;
  std::vector<pid_t> started;
};

TEST_F(ProcessLaunchersTest, HiddenStartRunsInItsOwnSessionAndFolder) {
  const std::string marker = temp.Join("out/marker");
  fs::create_directories(temp.Join("out"));
  const pid_t pid = static_cast<pid_t>(
      LaunchProcess("/bin/sh", "-c \"pwd > marker; echo to-null\"", temp.Join("out"), kLaunchHidden));
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(temp.ReadFile("out/marker"), fs::canonical(temp.Join("out")).string() + "\n");

  const pid_t sleeping = Start("30");
  ASSERT_GT(sleeping, 0);
  EXPECT_EQ(getsid(sleeping), sleeping) << "a session of its own: no terminal signals reach it";
}

TEST_F(ProcessLaunchersTest, FailuresGiveZero) {
  EXPECT_EQ(LaunchProcess("", "", "", kLaunchHidden), 0u);
  EXPECT_EQ(LaunchProcess(temp.Join("bin/none"), "", "", kLaunchHidden), 0u);
  EXPECT_EQ(LaunchProcess(sleeper, "1", temp.Join("no-such-folder"), kLaunchHidden), 0u);
}

TEST_F(ProcessLaunchersTest, EndsMatchingProcessesOnlyAfterTheirWait) {
  const pid_t a = Start("30");
  const pid_t b = Start("30");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // exec done
  ZunTest::ScopedLogCapture log;
  // Slashes do not matter; case does (another folder here). A wait of 0
  // ends nothing.
  KillProcessesByExecutable(temp.Path() + "//bin/sleeper", 400);
  EXPECT_TRUE(Running(a));
  const std::string doubled = temp.Path() + "//bin/Sleeper";
  KillProcessesByExecutable(doubled, 0);
  EXPECT_TRUE(Running(a));
  KillProcessesByExecutable(doubled, 400);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(Running(a));
  EXPECT_FALSE(Running(b));
  EXPECT_TRUE(log.Contains("Terminating process with ID " + std::to_string(a)));
}

TEST_F(ProcessLaunchersTest, AProcessThatEndsDuringTheWaitIsLeftAlone) {
  const pid_t quick = Start("0.3");
  ASSERT_GT(quick, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ZunTest::ScopedLogCapture log;
  KillProcessesByExecutable(sleeper, 2000);
  EXPECT_FALSE(log.Contains("Terminating process"));
  int status = 0;
  ASSERT_EQ(waitpid(quick, &status, 0), quick);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  started.clear();
}

// The countdown is not bound to steps of 200 ms: any wait ends, and a
// sleeping child is ended when it does (by a signal, long before its own
// thirty seconds are up).
TEST_F(ProcessLaunchersTest, AWaitOfAnyLengthEndsWithTheChildGone) {
  for (const uint32_t wait : {250u, 1u, 399u}) {
    const pid_t child = Start("30");
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    KillProcessesByExecutable(sleeper, wait);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child) << wait;
    started.pop_back();  // reaped: its number may be another's now
    EXPECT_TRUE(WIFSIGNALED(status)) << wait;
  }
}

TEST_F(ProcessLaunchersTest, LaunchersWithoutCallers) {
  EXPECT_FALSE(RegisterUrlProtocol("/opt/korvex/bin/KorvexUtil")) << "no URL protocols here";
  EXPECT_FALSE(LaunchLedgerwick(temp.Path())) << "no content manager in this root";
}

}  // namespace
