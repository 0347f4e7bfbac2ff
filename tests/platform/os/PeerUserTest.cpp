// The user at the other end of a loopback connection, told by each of the
// kernel's two tables, for a peer of this user and for one of another.

#include "platform/os/PeerUser.h"

#include <gtest/gtest.h>
#include <poll.h>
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
  // A kept link answers each question asked through it.
  OSSupport::SocketDiagnosticsLink link;
  ASSERT_GE(link.Get(), 0);
  for (int ask = 0; ask < 3; ++ask) {
    uint32_t uid = ~0u;
    std::string error;
    EXPECT_TRUE(OSSupport::PeerUserOfLoopbackSocket(accepted, uid, error, &link)) << error;
    EXPECT_EQ(uid, geteuid());
  }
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

// A peer that has closed leaves an entry no process holds (a time-wait
// one): the tables report it as the superuser's, which it is not. Neither
// way takes that for an answer.
TEST(PeerUserTest, APeerThatHasClosedCannotTellItsUser) {
  LoopbackListener listener;
  const int client = ConnectToLoopback(listener.Port());
  ASSERT_GE(client, 0);
  const int accepted = listener.Accept();
  ASSERT_GE(accepted, 0);
  ASSERT_TRUE(SendExactly(client, "hello", 5));
  shutdown(client, SHUT_RDWR);
  close(client);
  pollfd hangup{accepted, POLLRDHUP, 0};
  ASSERT_EQ(poll(&hangup, 1, 30000), 1);
  uint32_t uid = 7;
  std::string error;
  EXPECT_FALSE(OSSupport::PeerUserBySocketDiagnostics(accepted, uid, error));
  EXPECT_EQ(error, "the peer's socket is held by no process (it has closed)");
  error.clear();
  EXPECT_FALSE(OSSupport::PeerUserBySocketTable(accepted, uid, error));
  EXPECT_EQ(error, "the peer's socket is held by no process (it has closed)");
  EXPECT_FALSE(OSSupport::PeerUserOfLoopbackSocket(accepted, uid, error));
  EXPECT_EQ(uid, 7u);
  close(accepted);
}

// The client's look at whom it reached: the listener's user, told before
// the listener's process has taken the connection, for a listener of this
// user and of another; none once the listener has closed.
TEST(PeerUserTest, TheListenerAConnectionReachedIsNamed) {
  {
    LoopbackListener listener;
    const int client = ConnectToLoopback(listener.Port());
    ASSERT_GE(client, 0);
    uint32_t uid = ~0u;
    std::string error;
    EXPECT_TRUE(OSSupport::ListenerUserOfLoopbackConnection(client, uid, error)) << error;
    EXPECT_EQ(uid, geteuid());
    // Taken in, the connection stands once its listener has gone.
    const int accepted = listener.Accept();
    ASSERT_GE(accepted, 0);
    listener.Close();
    uid = 7;
    EXPECT_FALSE(OSSupport::ListenerUserOfLoopbackConnection(client, uid, error));
    EXPECT_EQ(uid, 7u);
    EXPECT_NE(error.find("a listener on the port"), std::string::npos) << error;
    close(accepted);
    close(client);
  }
  if (geteuid() != 0) return;
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    close(done[1]);
    if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(2);
    LoopbackListener theirs;
    const uint16_t port = theirs.Port();
    (void)!write(ready[1], &port, sizeof port);
    char byte;
    (void)!read(done[0], &byte, 1);
    _exit(0);
  }
  close(ready[1]);
  close(done[0]);
  uint16_t port = 0;
  ASSERT_EQ(read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  const int client = ConnectToLoopback(port);
  ASSERT_GE(client, 0);
  uint32_t uid = ~0u;
  std::string error;
  EXPECT_TRUE(OSSupport::ListenerUserOfLoopbackConnection(client, uid, error)) << error;
  EXPECT_EQ(uid, kOtherUser);
  close(client);
  close(done[1]);
  close(ready[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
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
