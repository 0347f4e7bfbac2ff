// The user at the other end of a loopback connection, told by each of the
// kernel's two tables, for a peer of this user and for one of another.

#include "platform/os/PeerUser.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "tests/foundation/LoopbackListener.h"

namespace {

constexpr uid_t kOtherUser = 65534;

void ExpectBothTablesName(int accepted, uint32_t expected) {
  uint32_t uid = ~0u;
  std::string error;
  EXPECT_TRUE(OSSupport::PeerUserBySocketDiagnostics(accepted, uid, error)) << error;
  EXPECT_EQ(uid, expected);
  uid = ~0u;
  EXPECT_TRUE(OSSupport::PeerUserBySocketTable(accepted, uid, error)) << error;
  EXPECT_EQ(uid, expected);
  uid = ~0u;
  EXPECT_TRUE(OSSupport::PeerUserOfLoopbackSocket(accepted, uid, error)) << error;
  EXPECT_EQ(uid, expected);
}

TEST(PeerUserTest, APeerOfThisUserIsNamedByBothTables) {
  LoopbackListener listener;
  const int client = ConnectToLoopback(listener.Port());
  ASSERT_GE(client, 0);
  const int accepted = listener.Accept();
  ASSERT_GE(accepted, 0);
  ExpectBothTablesName(accepted, geteuid());
  close(accepted);
  close(client);
}

TEST(PeerUserTest, APeerOfAnotherUserIsNamedByBothTables) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser can become another user";
  LoopbackListener listener;
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(done[1]);
    if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(2);
    const int fd = ConnectToLoopback(listener.Port());
    if (fd < 0) _exit(3);
    char byte;
    (void)!read(done[0], &byte, 1);  // holds the connection until told
    _exit(0);
  }
  close(done[0]);
  const int accepted = listener.Accept();
  ASSERT_GE(accepted, 0);
  ExpectBothTablesName(accepted, kOtherUser);
  close(done[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(accepted);
}

TEST(PeerUserTest, APeerNoTableListsIsNotGuessed) {
  LoopbackListener listener;
  const int client = ConnectToLoopback(listener.Port());
  ASSERT_GE(client, 0);
  const int accepted = listener.Accept();
  ASSERT_GE(accepted, 0);
  uint32_t uid = 7;
  std::string error;
  EXPECT_FALSE(OSSupport::PeerUserBySocketTable(accepted, uid, error, "/dev/null"));
  EXPECT_EQ(uid, 7u);
  EXPECT_EQ(error, "/dev/null does not list the peer's socket");
  // A socket that is not connected has no peer to name.
  const int unconnected = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_FALSE(OSSupport::PeerUserOfLoopbackSocket(unconnected, uid, error));
  EXPECT_FALSE(error.empty());
  close(unconnected);
  close(accepted);
  close(client);
}

}  // namespace
