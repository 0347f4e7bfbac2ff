// Who reaches an installation's daemon, its database and its secrets: its
// own user only. Another user is played by a forked child that became
// nobody's id; the daemon is the real one the tool starts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "assetdb/KADRendezvous.h"
#include "platform/os/Process.h"
#include "tests/daemon/KadTestClient.h"
#include "tests/e2e/AnotherUser.h"
#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/foundation/LoopbackListener.h"

namespace {

namespace fs = std::filesystem;
using e2e::AsAnotherUser;
using e2e::Count;
using KadTest::Reader;
using KadTest::Writer;

const char kOwnersBridge[] =
    "kuid <kuid:1000:1>\nusername \"Stone bridge\"\nkind scenery\ncategory-class \"BR\"\nkorvex-build 3.1\n"
    "author \"Sample author\"\n";
const char kIntruder[] =
    "kuid <kuid:1000:66>\nusername \"Not mine\"\nkind scenery\ncategory-class \"BR\"\nkorvex-build 3.1\n";

// The body of a transfer request for url.
std::vector<uint8_t> TransferOf(const std::string& url) {
  const std::vector<uint8_t> noOptions = {0x41, 0x43, 0x53, 0x24, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return Writer().U8(0).PStr(url).U32(2).U32(~0u).Raw(noOptions).Bytes();
}

// Where the daemon put its copy of a transfer of the file path; "" when it
// did not answer.
std::string TransferredCopy(KadTest::Client& client, const std::string& path) {
  const auto transfer = client.Call(230, 1, TransferOf("file://" + path));
  if (!transfer) return std::string();
  Reader in(transfer->payload);
  in.U64();
  in.Bool();
  in.U32();
  in.U32();
  in.U32();
  return in.Str();
}

// A path's permission bits, 0 when it is missing.
unsigned Mode(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

// The bytes of a block in which a live process (this test, unless owner is
// given) publishes port.
std::string BlockPublishing(uint16_t port, uint32_t owner = OSSupport::GetProcessId()) {
  std::string block(KADIPCBlock::kSize, '\0');
  auto put = [&block](uint32_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) block[at + static_cast<uint32_t>(i)] = static_cast<char>(value >> (8 * i));
  };
  put(KADIPCBlock::kMaster, KADIPCBlock::kNone);
  put(KADIPCBlock::kOwner, owner);
  put(KADIPCBlock::kRequester, KADIPCBlock::kNone);
  put(KADIPCBlock::kLevel, 3);
  block[KADIPCBlock::kCounter] = 1;
  put(KADIPCBlock::kPort, port);
  return block;
}

// Every request another user's client sends is refused with its
// connection, before the handshake is answered: nothing is read, changed,
// installed, copied, registered or ended for it. The same connection from
// the daemon's own user is served.
TEST(DaemonAccessTest, AnotherUsersClientIsRefusedEveryRequest) {
  if (!e2e::CanBecomeAnotherUser()) GTEST_SKIP() << "only the superuser can play another user";
  InstallationRoot root;
  ASSERT_TRUE(root.WriteFile("work/bridge/config.txt", kOwnersBridge));
  ASSERT_TRUE(root.WriteFile("work/intruder/config.txt", kIntruder));
  ASSERT_TRUE(root.WriteFile("work/private/notes.txt", "the owner's notes"));
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/bridge")}).exitCode, 0);
  const unsigned daemon = root.DaemonProcess();
  ASSERT_NE(daemon, 0u);
  const uint16_t port = root.DaemonPort();
  {
    KadTest::Client owner;
    ASSERT_TRUE(owner.Open(port, root.DatabasePath()));
    ASSERT_TRUE(owner.Call(103, 1, Writer().PStr("internet").PStr("credential").PStr("owner-token").Bytes()));
  }

  struct Row {
    const char* what;
    uint32_t op;
    std::vector<uint8_t> payload;
  };
  const std::vector<Row> rows = {
      {"a stored setting", 102, Writer().PStr("internet").PStr("credential").Bytes()},
      {"the online credential", 242, {}},
      {"a delete", 36, Writer().Kuid(1000, 1).U8(1).Bytes()},
      {"an install of a folder", 39, Writer().Str(root.Join("work/intruder")).U32(0).U8(0).Bytes()},
      {"the command host's role", 140, {}},
      {"a transfer of the owner's file", 230, TransferOf("file://" + root.Join("work/private/notes.txt"))},
      {"the daemon's end", 270, {}},
      {"an asset's details", 21, Writer().Kuid(1000, 1).U32(~0u).Bytes()},
  };
  for (const Row& row : rows) {
    const std::string seen = AsAnotherUser([&] {
      KadTest::Client c;
      if (!c.Connect(port)) return std::string("no connection");
      std::vector<uint8_t> bytes = KadTest::HandshakeBytes(root.DatabasePath());
      const std::vector<uint8_t> request = KadTest::RequestBytes(row.op, 1, row.payload);
      bytes.insert(bytes.end(), request.begin(), request.end());
      c.Send(bytes);
      return std::string(c.ClosedByPeer(20000) ? "closed unanswered" : "answered");
    });
    EXPECT_EQ(seen, "closed unanswered") << row.what << " (" << row.op << ")";
  }

  // Nothing of it happened.
  EXPECT_EQ(root.DaemonProcess(), daemon) << "still the same daemon";
  ProcessResult r = root.Run({"status", "<kuid:1000:1>"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  r = root.Run({"status", "<kuid:1000:66>"});
  EXPECT_NE(r.out.find("Unknown AssetID."), std::string::npos) << r.out << r.err;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root.Join("UserData/cache/transfers"), error))
    ADD_FAILURE() << "a transfer copy: " << entry.path();
  const std::string log = root.ReadFile("UserData/KadDaemon.log");
  EXPECT_EQ(Count(log, "command host registered"), 0u) << log;
  EXPECT_NE(log.find("KadDaemon> connection from user 65534 refused: this daemon serves only its own user (" +
                     std::to_string(geteuid()) + ")"),
            std::string::npos)
      << log;

  // The owner's own client is served as ever, its secret intact.
  KadTest::Client owner;
  ASSERT_TRUE(owner.Open(port, root.DatabasePath()));
  const auto secret = owner.Call(242, 2, {});
  ASSERT_TRUE(secret);
  EXPECT_EQ(Reader(secret->payload).Str(), "owner-token");
}

// The log once it holds part at least n times (as it stands after a
// generous wait otherwise).
std::string LogOnceItHolds(const InstallationRoot& root, const std::string& part, size_t n) {
  std::string log;
  for (int waited = 0; waited < 60000; waited += 20) {
    log = root.ReadFile("UserData/KadDaemon.log");
    if (e2e::CountLogLines(log, part) >= n) break;
    usleep(20 * 1000);
  }
  return log;
}

// A client that sent its request and closed before the daemon looked at it
// leaves a socket no process holds, which the kernel reports as the
// superuser's: a daemon run by the superuser still cannot tell who it was,
// and refuses it. The daemon is made to look only once each has closed.
TEST(DaemonAccessTest, AClientThatClosedBeforeItWasLookedAtIsRefusedByTheSuperusersDaemon) {
  if (!e2e::CanBecomeAnotherUser()) GTEST_SKIP() << "only the superuser can play another user";
  InstallationRoot root;
  ASSERT_TRUE(root.WriteFile("work/bridge/config.txt", kOwnersBridge));
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/bridge")}).exitCode, 0);
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> requests = {
      {103, Writer().PStr("internet").PStr("credential").PStr("intruder-token").Bytes()},
      {36, Writer().Kuid(1000, 1).U8(1).Bytes()},
      {270, {}},
  };
  const unsigned daemon =
      root.StartDaemon("--test-ops --test-look-after-hangup " + std::to_string(requests.size()));
  ASSERT_NE(daemon, 0u);
  const uint16_t port = root.DaemonPort();
  for (const auto& [op, payload] : requests) {
    const std::string sent = AsAnotherUser([&] {
      KadTest::Client c;
      if (!c.Connect(port)) return std::string("no connection");
      std::vector<uint8_t> bytes = KadTest::HandshakeBytes(root.DatabasePath());
      const std::vector<uint8_t> request = KadTest::RequestBytes(op, 0, payload);
      bytes.insert(bytes.end(), request.begin(), request.end());
      c.Send(bytes);
      // Its end goes with the close, so the daemon, which looks once the
      // end has come, finds a socket no process holds.
      c.Close();
      return std::string("sent and closed");
    });
    ASSERT_EQ(sent, "sent and closed") << op;
  }
  const std::string refusal = "KadDaemon> connection refused: the user at the other end cannot be told";
  const std::string log = LogOnceItHolds(root, refusal, requests.size());
  EXPECT_EQ(e2e::CountLogLines(log, refusal), requests.size()) << log;

  // Nothing of it happened.
  EXPECT_EQ(root.DaemonProcess(), daemon) << "still the same daemon";
  ProcessResult r = root.Run({"status", "<kuid:1000:1>"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Unknown AssetID."), std::string::npos) << r.out << r.err;
  KadTest::Client owner;
  ASSERT_TRUE(owner.Open(port, root.DatabasePath()));
  const auto secret = owner.Call(242, 1, {});
  ASSERT_TRUE(secret);
  EXPECT_NE(Reader(secret->payload).Str(), "intruder-token");
}

// A rendezvous file another user could have laid (theirs, one anyone may
// write, a link) is refused with one line that names it and what is
// wrong: the tool connects to nothing, starts no daemon and leaves the
// file as it was.
TEST(DaemonAccessTest, ARendezvousThatIsNotTheUsersOwnIsRefusedAndNothingIsSent) {
  InstallationRoot root;
  fs::create_directories(root.Join("UserData"));
  LoopbackListener impostor;  // stands in for a daemon
  // A client that came is taken in and let go, so each case counts its own.
  const auto someoneCame = [&impostor] {
    if (!impostor.HasPending()) return false;
    close(impostor.Accept());
    return true;
  };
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
    EXPECT_FALSE(someoneCame()) << "nothing is sent";
    EXPECT_FALSE(fs::exists(root.Join("UserData/KadDaemon.log"))) << "no daemon was started";
    EXPECT_EQ(root.ReadFile(c.watched.substr(root.Path().size() + 1)), bytes) << "never written";
    fs::remove(block);
    fs::remove(elsewhere);
  }
}

// Another user's listener on a port: ready with its port, and at its end
// says how many bytes came to it over every connection it was offered.
std::string ListenAndCount(int ready, int stop) {
  LoopbackListener listener;
  const std::string port = std::to_string(listener.Port()) + "\n";
  if (write(ready, port.data(), port.size()) != static_cast<ssize_t>(port.size())) return "<not ready>";
  std::vector<int> taken;
  size_t bytes = 0;
  bool stopping = false;
  for (;;) {
    pollfd told{stop, POLLIN, 0};
    stopping = stopping || poll(&told, 1, 10) == 1;
    while (listener.HasPending()) taken.push_back(listener.Accept());
    bool more = false;
    for (const int fd : taken) {
      char buffer[4096];
      const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        bytes += static_cast<size_t>(n);
        more = true;
      }
    }
    if (stopping && !more) break;
  }
  for (const int fd : taken) close(fd);
  return "received " + std::to_string(bytes) + " bytes";
}

// A rendezvous of the user's own, whose live owner (a daemon closing, its
// listener already gone) names a port another user now listens on: the
// tool asks who listens before it sends a byte, and says so in one line.
TEST(DaemonAccessTest, NothingIsSentToAnotherUsersListenerOnThePublishedPort) {
  if (!e2e::CanBecomeAnotherUser()) GTEST_SKIP() << "only the superuser can play another user";
  InstallationRoot root;
  fs::create_directories(root.Join("UserData"));
  e2e::AnotherUserAtWork theirs(ListenAndCount);
  const std::string port = theirs.Ready();
  ASSERT_FALSE(port.empty());
  ASSERT_TRUE(root.WriteFile("UserData/KadDaemon.rendezvous", BlockPublishing(static_cast<uint16_t>(std::stoi(port)))));
  chmod(root.Join("UserData/KadDaemon.rendezvous").c_str(), 0600);
  const ProcessResult r = root.Run({"registeraccount", "me", "Pa55word!"});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "- The program listening on port " + port + " belongs to user 65534, not to user " +
                       std::to_string(geteuid()) + "; nothing was sent to it.\n");
  EXPECT_EQ(theirs.Finish(), "received 0 bytes");
  EXPECT_FALSE(fs::exists(root.Join("UserData/KadDaemon.log"))) << "no daemon was started";
  // It names this test as its daemon, which the root must not end.
  fs::remove(root.Join("UserData/KadDaemon.rendezvous"));
}

// A daemon killed outright leaves its process id and port in the
// rendezvous. Another user's process that got that id and listens on that
// port is no daemon of this user's: the tool starts the user's own, which
// takes the rendezvous over, and the other user receives nothing.
TEST(DaemonAccessTest, AnotherUsersProcessWithTheDeadDaemonsIdIsNoDaemon) {
  if (!e2e::CanBecomeAnotherUser()) GTEST_SKIP() << "only the superuser can play another user";
  InstallationRoot root;
  ASSERT_EQ(root.Run({"version"}).exitCode, 0);
  const unsigned killed = root.DaemonProcess();
  ASSERT_NE(killed, 0u);
  kill(static_cast<pid_t>(killed), SIGKILL);
  for (int waited = 0; waited < 10000 && OSSupport::IsProcessAlive(killed); waited += 20) usleep(20 * 1000);
  e2e::AnotherUserAtWork theirs(ListenAndCount);
  const std::string port = theirs.Ready();
  ASSERT_FALSE(port.empty());
  const uint32_t impostor = static_cast<uint32_t>(theirs.Process());
  ASSERT_TRUE(root.WriteFile("UserData/KadDaemon.rendezvous",
                             BlockPublishing(static_cast<uint16_t>(std::stoi(port)), impostor)));
  chmod(root.Join("UserData/KadDaemon.rendezvous").c_str(), 0600);
  const ProcessResult r = root.Run({"registeraccount", "me", "Pa55word!"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(theirs.Finish(), "received 0 bytes");
  const unsigned daemon = root.DaemonProcess();
  EXPECT_NE(daemon, 0u);
  EXPECT_NE(daemon, impostor);
  EXPECT_NE(daemon, killed);
}

// Another user opens more connections than the daemon serves clients,
// each holding 19 bytes of a handshake and opened again whenever the daemon
// drops it: the daemon asks who is at the other end as it accepts each, so
// none takes a client's place, and the owner's commands are served.
TEST(DaemonAccessTest, AnotherUsersHalfHandshakesDoNotLockTheOwnerOut) {
  if (!e2e::CanBecomeAnotherUser()) GTEST_SKIP() << "only the superuser can play another user";
  InstallationRoot root;
  ASSERT_TRUE(root.WriteFile("work/bridge/config.txt", kOwnersBridge));
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/bridge")}).exitCode, 0);
  const uint16_t port = root.DaemonPort();
  ASSERT_NE(port, 0);
  const std::vector<uint8_t> handshake = KadTest::HandshakeBytes(root.DatabasePath());
  const std::vector<uint8_t> half(handshake.begin(), handshake.begin() + 19);
  constexpr size_t kHeld = 1100;
  e2e::AnotherUserAtWork flood([&](int ready, int stop) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    std::vector<std::unique_ptr<KadTest::Client>> held(kHeld);
    size_t opened = 0;
    const auto open = [&](std::unique_ptr<KadTest::Client>& c) {
      c = std::make_unique<KadTest::Client>();
      if (c->Connect(port) && c->Send(half)) ++opened;
    };
    for (auto& c : held) open(c);
    if (write(ready, "holding\n", 8) != 8) return std::string("<not ready>");
    for (;;) {
      pollfd told{stop, POLLIN, 0};
      if (poll(&told, 1, 100) == 1) break;
      // Those the daemon has dropped are opened again.
      for (auto& c : held)
        if (c->ClosedByPeer(0)) open(c);
    }
    return std::string(opened >= kHeld ? "held" : "only " + std::to_string(opened));
  });
  ASSERT_EQ(flood.Ready(), "holding");
  for (int i = 0; i < 3; ++i) {
    const ProcessResult r = root.Run({"status", "<kuid:1000:1>"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("serving as many tools as it can"), std::string::npos) << r.err;
  }
  EXPECT_EQ(flood.Finish(), "held");
  const std::string log = root.ReadFile("UserData/KadDaemon.log");
  EXPECT_NE(log.find("KadDaemon> connection from user 65534 refused: this daemon serves only its own user"),
            std::string::npos)
      << log.substr(0, 4000);
  EXPECT_EQ(log.find("clients are connected, the most this daemon serves"), std::string::npos)
      << "none of them took a client's place";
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

// The database, its journal files, the daemon's log and rendezvous, the
// settings and the transfers are the user's alone, in folders only the
// user may enter, however loose the umask the installation was made under.
TEST(DaemonAccessTest, AFreshRootKeepsItsSecretsFromOtherUsers) {
  InstallationRoot root;
  ASSERT_TRUE(root.WriteFile("work/notes.txt", "notes"));
  const mode_t umaskBefore = umask(022);
  ASSERT_EQ(root.Run({"registeraccount", "owner", "Pa55word!"}).exitCode, 0);
  umask(umaskBefore);
  KadTest::Client owner;
  ASSERT_TRUE(owner.Open(root.DaemonPort(), root.DatabasePath()));
  const std::string copy = TransferredCopy(owner, root.Join("work/notes.txt"));
  ASSERT_TRUE(fs::exists(copy)) << copy;

  struct Expected {
    std::string path;
    unsigned mode;
  };
  const std::vector<Expected> expected = {
      {"UserData", 0700},
      {"UserData/cache", 0700},
      {"UserData/cache/transfers", 0700},
      {"UserData/settings", 0700},
      {"UserData/assets.tdx", 0600},
      {"UserData/assets.tdx-wal", 0600},
      {"UserData/assets.tdx-shm", 0600},
      {"UserData/assets.tdx.lock", 0600},
      {"UserData/KadDaemon.log", 0600},
      {"UserData/KadDaemon.rendezvous", 0600},
      {copy.substr(root.Path().size() + 1), 0600},
  };
  for (const Expected& e : expected) EXPECT_EQ(Mode(root.Join(e.path)), e.mode) << e.path;
  EXPECT_EQ(Mode(root.Join("work/notes.txt")), 0644u) << "the source is left as it is";
}

// An installation whose secrets others could read is tightened when its
// daemon starts, and the daemon's log says what it changed.
TEST(DaemonAccessTest, TheDaemonTakesOtherUsersAccessAwayAtItsStart) {
  InstallationRoot root;
  ASSERT_EQ(root.Run({"registeraccount", "owner", "Pa55word!"}).exitCode, 0);
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  const std::vector<std::string> folders = {"UserData", "UserData/cache", "UserData/settings"};
  const std::vector<std::string> files = {"UserData/assets.tdx", "UserData/KadDaemon.log"};
  for (const std::string& folder : folders) ASSERT_EQ(chmod(root.Join(folder).c_str(), 0755), 0);
  for (const std::string& file : files) ASSERT_EQ(chmod(root.Join(file).c_str(), 0644), 0);
  ASSERT_EQ(chmod(root.Join("UserData/local").c_str(), 0755), 0);

  const ProcessResult r = root.Run({"status", "<kuid:1000:1>"});
  EXPECT_NE(r.out.find("Unknown AssetID."), std::string::npos) << r.out << r.err;
  const std::string log = root.ReadFile("UserData/KadDaemon.log");
  for (const std::string& folder : folders) {
    EXPECT_EQ(Mode(root.Join(folder)), 0700u) << folder;
    EXPECT_EQ(Count(log, "KadDaemon> other users' access taken away from " + root.Join(folder) +
                             ": mode 0755, now 0700"),
              1u)
        << log;
  }
  for (const std::string& file : files) {
    EXPECT_EQ(Mode(root.Join(file)), 0600u) << file;
    EXPECT_EQ(Count(log, "KadDaemon> other users' access taken away from " + root.Join(file) +
                             ": mode 0644, now 0600"),
              1u)
        << log;
  }
  EXPECT_EQ(Mode(root.Join("UserData/local")), 0755u) << "content folders stay as they are";
  // Once private, a later start has nothing to say.
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  ASSERT_EQ(root.Run({"version"}).exitCode, 0);
  EXPECT_EQ(Count(root.ReadFile("UserData/KadDaemon.log"), "access taken away"), folders.size() + files.size());
}

// A root made under a loose umask (user-data folder 0777) may hold what
// another user put in it: a rendezvous of his, which the owner's tools
// refuse naming him, and a cache folder of his in place of the owner's.
// The daemon's start moves each aside, under a name that says whose it is,
// makes the folder again the user's own, and says so in its log; the
// owner is served again and none of the daemon's files go into his folder.
TEST(DaemonAccessTest, AnOldLooseRootHealsWhatAnotherUserPutInItAtTheDaemonsStart) {
  if (!e2e::CanBecomeAnotherUser()) GTEST_SKIP() << "only the superuser can play another user";
  InstallationRoot root;
  ASSERT_EQ(root.Run({"registeraccount", "owner", "Pa55word!"}).exitCode, 0);
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  chmod(root.Path().c_str(), 0755);
  const std::string userData = root.Join("UserData");
  ASSERT_EQ(chmod(userData.c_str(), 0777), 0);
  ASSERT_EQ(chmod((userData + "/cache").c_str(), 0777), 0);
  const std::string block = KADRendezvousFilePath(Zun::FilePath(root.DatabasePath().c_str()));
  const std::string planted = AsAnotherUser([&] {
    unlink(block.c_str());
    const int fd = open(block.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return std::string("rendezvous: ") + std::strerror(errno);
    close(fd);
    if (rename((userData + "/cache").c_str(), (userData + "/owners-cache").c_str()) != 0)
      return std::string("cache: ") + std::strerror(errno);
    if (mkdir((userData + "/cache").c_str(), 0777) != 0 || chmod((userData + "/cache").c_str(), 0777) != 0)
      return std::string("his cache: ") + std::strerror(errno);
    return std::string("planted");
  });
  ASSERT_EQ(planted, "planted");

  const std::string hisUser = "user " + std::to_string(e2e::kAnotherUser);
  ProcessResult r = root.Run({"status", "<kuid:1000:1>"});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.err, "- The rendezvous file '" + block + "' is refused: it belongs to " + hisUser + ", not to user " +
                       std::to_string(geteuid()) + ".\n");

  ASSERT_NE(root.StartDaemon(), 0u) << root.ReadFile("UserData/KadDaemon.log");
  r = root.Run({"status", "<kuid:1000:1>"});
  EXPECT_NE(r.out.find("Unknown AssetID."), std::string::npos) << r.out << r.err;
  const std::string aside = ".of-user-" + std::to_string(e2e::kAnotherUser);
  const std::string log = root.ReadFile("UserData/KadDaemon.log");
  EXPECT_EQ(Count(log, "KadDaemon> " + block + " belonged to " + hisUser + ": moved aside to " + block + aside + "\n"),
            1u)
      << log;
  EXPECT_EQ(Count(log, "KadDaemon> " + userData + "/cache belonged to " + hisUser + ": moved aside to " + userData +
                           "/cache" + aside + " and made again\n"),
            1u)
      << log;
  for (const char* path : {"UserData", "UserData/cache", "UserData/KadDaemon.rendezvous"}) {
    struct stat st {};
    ASSERT_EQ(lstat(root.Join(path).c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, geteuid()) << path;
    EXPECT_EQ(st.st_mode & 077, 0u) << path;
  }
  struct stat his {};
  ASSERT_EQ(lstat((userData + "/cache" + aside).c_str(), &his), 0);
  EXPECT_EQ(his.st_uid, e2e::kAnotherUser);
  // The daemon's own work goes into the cache it made.
  ASSERT_TRUE(root.WriteFile("work/notes.txt", "notes"));
  KadTest::Client owner;
  ASSERT_TRUE(owner.Open(root.DaemonPort(), root.DatabasePath()));
  const std::string copy = TransferredCopy(owner, root.Join("work/notes.txt"));
  EXPECT_EQ(copy.rfind(userData + "/cache/", 0), 0u) << copy;
  EXPECT_FALSE(fs::exists(userData + "/cache" + aside + "/transfers"));
}

}  // namespace
