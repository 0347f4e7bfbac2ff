// Files only the installation's user may open: what a user is told of
// one that is not his own.

#include "platform/os/PrivateFiles.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr uid_t kFileReader = 65534;

// A file of this user that another user cannot open names its owner to
// him, where the system alone would say "Permission denied".
TEST(PrivateFilesTest, AFileAnotherUserCannotOpenNamesItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser can become another user";
  char pattern[] = "/tmp/korvex-private-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  const std::string path = folder + "/KadDaemon.rendezvous";
  std::ofstream(path) << "";
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  int answer[2];
  ASSERT_EQ(pipe(answer), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(answer[0]);
    if (setgroups(0, nullptr) != 0 || setgid(kFileReader) != 0 || setuid(kFileReader) != 0) _exit(2);
    bool created = false;
    std::string problem;
    const int fd = OSSupport::OpenOwnFile(path, created, problem);
    if (fd >= 0) problem = "opened";
    (void)!write(answer[1], problem.data(), problem.size());
    _exit(0);
  }
  close(answer[1]);
  std::string problem;
  char buffer[256];
  for (ssize_t n; (n = read(answer[0], buffer, sizeof buffer)) > 0;) problem.append(buffer, static_cast<size_t>(n));
  close(answer[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(problem, "it belongs to user " + std::to_string(geteuid()) + ", not to user 65534");
  unlink(path.c_str());
  rmdir(folder.c_str());
}

}  // namespace
