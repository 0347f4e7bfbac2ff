// Who reaches an installation's daemon, its database and its secrets: its
// own user only. Another user is played by a forked child that became
// nobody's id; the daemon is the real one the tool starts.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "assetdb/KADRendezvous.h"
#include "platform/os/Process.h"
#include "tests/e2e/AnotherUser.h"
#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"

namespace {

namespace fs = std::filesystem;
using e2e::AsAnotherUser;

// A loopback listener that stands in for a daemon: it is told whether any
// client came to it.
class Listener {
 public:
  Listener() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(m_fd, 16), 0);
    EXPECT_EQ(getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    m_port = ntohs(addr.sin_port);
  }
  ~Listener() { close(m_fd); }
  uint16_t Port() const { return m_port; }
  bool SomeoneCame() {
    const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
  }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

// The bytes of a block in which a live process (this test) publishes port.
std::string BlockPublishing(uint16_t port) {
  std::string block(KADIPCBlock::kSize, '\0');
  auto put = [&block](uint32_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) block[at + static_cast<uint32_t>(i)] = static_cast<char>(value >> (8 * i));
  };
  put(KADIPCBlock::kMaster, KADIPCBlock::kNone);
  put(KADIPCBlock::kOwner, OSSupport::GetProcessId());
  put(KADIPCBlock::kRequester, KADIPCBlock::kNone);
  put(KADIPCBlock::kLevel, 3);
  block[KADIPCBlock::kCounter] = 1;
  put(KADIPCBlock::kPort, port);
  return block;
}

// A rendezvous file another user could have laid (theirs, one anyone may
// write, a link) is refused with one line that names it and what is
// wrong: the tool connects to nothing, starts no daemon and leaves the
// file as it was.
TEST(DaemonAccessTest, ARendezvousThatIsNotTheUsersOwnIsRefusedAndNothingIsSent) {
  InstallationRoot root;
  fs::create_directories(root.Join("UserData"));
  Listener impostor;
  const std::string block = KADRendezvousFilePath(Zun::FilePath(root.DatabasePath().c_str()));
  const std::string elsewhere = root.Join("elsewhere.rendezvous");
  const std::string bytes = BlockPublishing(impostor.Port());
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string problem;
    std::string watched;
  };
  const std::vector<Case> cases = {
      {"another user's",
       [&] {
         if (chown(block.c_str(), e2e::kAnotherUser, e2e::kAnotherUser) != 0) ADD_FAILURE() << std::strerror(errno);
       },
       "it belongs to user 65534, not to user " + std::to_string(geteuid()), block},
      {"anyone's to write", [&] { chmod(block.c_str(), 0666); }, "other users may write to it (mode 0666)", block},
      {"a link",
       [&] {
         fs::rename(block, elsewhere);
         fs::create_symlink(elsewhere, block);
       },
       "it is a symbolic link", elsewhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(root.WriteFile("UserData/KadDaemon.rendezvous", bytes));
    chmod(block.c_str(), 0600);
    c.make();
    const ProcessResult r = root.Run({"status", "<kuid:1000:1>"});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "- The rendezvous file '" + block + "' is refused: " + c.problem + ".\n");
    EXPECT_FALSE(impostor.SomeoneCame()) << "nothing is sent";
    EXPECT_FALSE(fs::exists(root.Join("UserData/KadDaemon.log"))) << "no daemon was started";
    EXPECT_EQ(root.ReadFile(c.watched.substr(root.Path().size() + 1)), bytes) << "never written";
    fs::remove(block);
    fs::remove(elsewhere);
  }
}

// The rendezvous lies where only the installation's user can make it:
// another user cannot take its name first and lock the owner out.
TEST(DaemonAccessTest, AnotherUserCannotMakeTheRendezvousFirst) {
  if (!e2e::CanBecomeAnotherUser()) GTEST_SKIP() << "only the superuser can play another user";
  InstallationRoot root;
  ASSERT_EQ(root.Run({"version"}).exitCode, 0);
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  const std::string block = KADRendezvousFilePath(Zun::FilePath(root.DatabasePath().c_str()));
  ASSERT_FALSE(block.empty());
  // The temporary root itself may be closed to others; the installation's
  // own folders decide here.
  chmod(root.Path().c_str(), 0755);
  const std::string made = AsAnotherUser([&] {
    const int fd = open(block.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    return std::string(fd >= 0 ? "made" : std::strerror(errno));
  });
  EXPECT_EQ(made, "Permission denied");
  EXPECT_FALSE(fs::exists(block));
  const ProcessResult r = root.Run({"status", "<kuid:1000:1>"});
  EXPECT_NE(r.out.find("Unknown AssetID."), std::string::npos) << r.out << r.err;
}

}  // namespace
