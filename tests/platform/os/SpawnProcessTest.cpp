/*
 * Starts real /bin/sh children through OSSupport::SpawnProcess and checks what they found on
 * starting. Run spawns a shell line and waits for its exit code; the line leaves its findings in
 * files of a temporary folder, which Read then loads. A relative redirection lands there only
 * because each test sets workingFolder to that folder. The last test covers the other way out: a
 * program that cannot be started at all.
 */
#include "platform/os/SpawnProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class SpawnProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/korvex-spawn-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_folder = folder;
  }
  void TearDown() override { std::system(("rm -rf '" + m_folder + "'").c_str()); }

  // Runs the shell line in the test's folder and waits for it; its exit code.
  int Run(const std::string& line, OSSupport::SpawnOptions options) {
    // argv holds plain char pointers, so the words live in local strings that must outlast the
    // spawn call.
    std::string sh = "sh", c = "-c", script = line;
    char* argv[] = {sh.data(), c.data(), script.data(), nullptr};
    pid_t pid = 0;
    const int error = OSSupport::SpawnProcess("/bin/sh", argv, options, pid);
    EXPECT_EQ(error, 0) << std::strerror(error);
    if (error != 0) return -1;
    EXPECT_GT(pid, 0);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    // A child ended by a signal gives -1, as a failed spawn does, which no exit code from 0 to 255
    // can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Read(const char* name) const {
    std::ifstream in(m_folder + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string m_folder;
};

TEST_F(SpawnProcess, ChildStartsInItsFolderWithTheEnvironmentGiven) {
  OSSupport::SpawnOptions options;
  options.workingFolder = m_folder;
  std::string own = "KORVEX_SPAWN_TEST=given";
  char* environment[] = {own.data(), nullptr};
  options.environment = environment;
  EXPECT_EQ(Run("pwd > here; echo \"$KORVEX_SPAWN_TEST\" > given; exit 3", options), 3);
  EXPECT_EQ(Read("here"), m_folder + "\n");
  EXPECT_EQ(Read("given"), "given\n");
}

// A quiet child reads nothing and writes into nothing; a child of a session
// of its own leads it; reset signals are not ignored as they are here.
TEST_F(SpawnProcess, QuietSessionAndSignalsAreTheChildsOwn) {
  OSSupport::SpawnOptions options;
  options.workingFolder = m_folder;
  options.quietStandardStreams = true;
  options.newSession = true;
  options.resetSignals = true;
  options.signalsToDefault = {SIGPIPE};
  // An ignored signal stays ignored across exec, so ignoring SIGPIPE here is what gives
  // signalsToDefault something to undo. The former action is kept in before and put back after the
  // run.
  struct sigaction ignore {}, before{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &before), 0);
  const int code = Run("readlink /proc/self/fd/0 /proc/self/fd/2 > streams; "
                       "read -r pid name state parent group sid rest < /proc/$$/stat; test \"$sid\" = $$ && echo leads > session; "
                       "grep SigIgn /proc/self/status > ignored",
                       options);
  sigaction(SIGPIPE, &before, nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Read("streams"), "/dev/null\n/dev/null\n");
  EXPECT_EQ(Read("session"), "leads\n");
  const std::string ignored = Read("ignored");
  ASSERT_FALSE(ignored.empty());
  // SigIgn is a hexadecimal mask with signal n at bit n - 1: SIGPIPE, 13, is bit 12, or 0x1000.
  const unsigned long long mask = std::strtoull(ignored.substr(ignored.find(':') + 1).c_str(), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << ignored;
}

TEST_F(SpawnProcess, AProgramThatCannotRunIsTheSystemsError) {
  std::string name = "missing";
  char* argv[] = {name.data(), nullptr};
  // Starts at a value other than 0, so that the check below shows the failed call wrote to it.
  pid_t pid = 1234;
  EXPECT_EQ(OSSupport::SpawnProcess(m_folder + "/missing", argv, {}, pid), ENOENT);
  EXPECT_EQ(pid, 0);
}

}  // namespace
