#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os/Process.h"

namespace {

TEST(Process, ExecutablePathNamesThisProgram) {
  std::string path;
  ASSERT_TRUE(OSSupport::GetExecutablePath(path));
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_NE(path.find("korvex_os_tests"), std::string::npos) << path;
}

TEST(Process, IdsAndLiveness) {
  EXPECT_EQ(OSSupport::GetProcessId(), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(OSSupport::GetCurrentThreadId(), static_cast<uint32_t>(gettid()));
  EXPECT_TRUE(OSSupport::IsProcessAlive(OSSupport::GetProcessId()));
  EXPECT_FALSE(OSSupport::IsProcessAlive(0));

  // A forked child has ids of its own, however often the parent asked.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool own = OSSupport::GetProcessId() == static_cast<uint32_t>(getpid()) &&
                     OSSupport::GetCurrentThreadId() == static_cast<uint32_t>(gettid());
    _exit(own ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child saw its parent's ids";
  EXPECT_FALSE(OSSupport::IsProcessAlive(static_cast<uint32_t>(child)));
  EXPECT_EQ(OSSupport::GetProcessId(), static_cast<uint32_t>(getpid()));
}

// A process that has ended is no longer alive while its parent has not yet
// collected it (a daemon whose starter has gone waits on whoever adopts it).
TEST(Process, AnEndedProcessNotYetCollectedIsNotAlive) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(OSSupport::IsProcessAlive(static_cast<uint32_t>(child)));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
}

// A process of another user is alive, but none of this user's; an ended one
// (collected or not) is neither.
TEST(Process, AnotherUsersProcessIsNoneOfThisUsers) {
  EXPECT_TRUE(OSSupport::IsOwnProcessAlive(OSSupport::GetProcessId()));
  EXPECT_FALSE(OSSupport::IsOwnProcessAlive(0));
  const bool another = geteuid() == 0;
  int hold[2], ready[2];
  ASSERT_EQ(pipe(hold), 0);
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(hold[1]);
    close(ready[0]);
    if (another && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    (void)!write(ready[1], "r", 1);
    char byte;
    (void)!read(hold[0], &byte, 1);
    _exit(0);
  }
  close(hold[0]);
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_TRUE(OSSupport::IsProcessAlive(static_cast<uint32_t>(child)));
  EXPECT_EQ(OSSupport::IsOwnProcessAlive(static_cast<uint32_t>(child)), !another);
  close(hold[1]);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(OSSupport::IsOwnProcessAlive(static_cast<uint32_t>(child)));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(OSSupport::IsOwnProcessAlive(static_cast<uint32_t>(child)));
}

// The end of the process keeps buffered output and the low 8 bits of the code.
TEST(Process, EndProcessFlushesOutputAndTruncatesTheCode) {
  for (const int code : {-1, -100, 0, 3}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // What this process has buffered would otherwise be the child's too.
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      static char buffer[256];
      setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
      std::fputs("still buffered", stdout);
      OSSupport::EndProcess(code);
    }
    close(fds[1]);
    std::string out;
    char chunk[64];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), code & 0xFF);
    EXPECT_EQ(out, "still buffered");
  }
}

}  // namespace
