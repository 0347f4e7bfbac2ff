// The rendezvous block across real processes: children are forked while
// the parent is detached (a forked child would otherwise share the
// parent's lock descriptor) and started with a byte on a pipe.

#include "assetdb/KADRendezvous.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <thread>
#include <string>

#include "platform/os/IpcRendezvous.h"
#include "platform/os/Process.h"
#include "platform/zun/testkit/LogCapture.h"
#include "platform/zun/testkit/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using Zun::FilePath;

uint32_t U32At(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[offset + static_cast<size_t>(i)]);
  return v;
}

// A forked child that runs its task when told to and sends back a word.
class Child {
 public:
  explicit Child(std::function<uint32_t()> task) {
    int go[2], result[2];
    EXPECT_EQ(pipe(go), 0);
    EXPECT_EQ(pipe(result), 0);
    m_pid = fork();
    if (m_pid == 0) {
      close(go[1]);
      close(result[0]);
      char byte;
      if (read(go[0], &byte, 1) != 1) _exit(3);
      const uint32_t answer = task();
      if (write(result[1], &answer, 4) != 4) _exit(4);
      if (read(go[0], &byte, 1) < 0) _exit(5);  // holds on until released
      _exit(0);
    }
    close(go[0]);
    close(result[1]);
    m_go = go[1];
    m_result = result[0];
  }
  ~Child() { Finish(); }

  uint32_t Run() {
    const char byte = 1;
    EXPECT_EQ(write(m_go, &byte, 1), 1);
    uint32_t answer = 0xDEADBEEF;
    EXPECT_EQ(read(m_result, &answer, 4), 4);
    return answer;
  }
  // Lets the child end and reaps it.
  void Finish() {
    if (m_pid <= 0) return;
    close(m_go);
    close(m_result);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
  }
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_go = -1;
  int m_result = -1;
};

class KADRendezvousTest : public ::testing::Test {
 protected:
  KADRendezvousTest() {
    fs::create_directories(temp.Join("UserData"));
    database = temp.Join("UserData/assets.tdx");
    blockFile = KADRendezvousFilePath(FilePath(database.c_str()));
  }
  ~KADRendezvousTest() override { KADDetachDatabase(); }
  bool Attach() { return KADAttachDatabase(FilePath(database.c_str())); }
  // The block through a mapping of its own, as another process sees it.
  std::string RawBlock() {
    OSSupport::IpcRendezvous view;
    EXPECT_TRUE(view.Open(blockFile, KADIPCBlock::kSize));
    EXPECT_FALSE(view.Created());
    return std::string(reinterpret_cast<const char*>(view.Data()), KADIPCBlock::kSize);
  }
  void Poke32(size_t offset, uint32_t value) {
    OSSupport::IpcRendezvous view;
    ASSERT_TRUE(view.Open(blockFile, KADIPCBlock::kSize));
    for (int i = 0; i < 4; ++i) view.Data()[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  }
  pid_t DeadPid() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status;
    waitpid(pid, &status, 0);
    return pid;
  }

  ZunTest::ScopedTempFolder temp;
  std::string database;
  std::string blockFile;
};

TEST(KADRendezvousNameTest, NamesFollowTheFolderInItsOwnCase) {
  std::string name;
  ASSERT_TRUE(KADRendezvousName(FilePath("/Games/Korvex/UserData/Assets.TDX"), name));
  EXPECT_EQ(name, "09731AC6-B611-4e2a-B181-578073F64F24/Games/Korvex/UserData");
  EXPECT_EQ(KADRendezvousFilePath(FilePath("/Games/Korvex/UserData/Assets.TDX")),
            "/Games/Korvex/UserData/KadDaemon.rendezvous");
  EXPECT_EQ(KADRendezvousFilePath(FilePath("/games/korvex/userdata/assets.tdx")),
            "/games/korvex/userdata/KadDaemon.rendezvous");
  EXPECT_EQ(KADRendezvousFilePath(FilePath("/Games/Korvex/UserData/assets.tdx.bak")), "");
  ASSERT_TRUE(KADRendezvousName(FilePath("C:\\Korvex\\UserData\\assets.tdx"), name));
  EXPECT_EQ(name, "09731AC6-B611-4e2a-B181-578073F64F24/C:/Korvex/UserData");
}

TEST_F(KADRendezvousTest, AcceptsOnlyADatabaseFileInAnExistingFolder) {
  fs::create_directories(temp.Join("UserData/assets.tdx/x"));
  struct Case {
    std::string path;
    bool accepted;
  } cases[] = {
      {temp.Join("UserData/assets.tdx"), true},
      {temp.Join("UserData/ASSETS.TDX"), true},
      {temp.Join("UserData/assets.tdx.bak"), false},
      {temp.Join("UserData/assets.tdx/x/assets.tdx"), false},
      {temp.Join("Missing/assets.tdx"), false},
      {"assets.tdx", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KADAttachDatabase(FilePath(c.path.c_str())), c.accepted) << c.path;
    EXPECT_EQ(KADIsDatabaseAttached(), c.accepted) << c.path;
    KADDetachDatabase();
  }
}

// A block file that is not the user's own is refused by what is wrong with
// it, and neither read nor written: another user could have put it there to
// stand in for the daemon, or to change what the user's processes read.
TEST_F(KADRendezvousTest, ABlockFileThatIsNotTheUsersOwnIsRefusedUntouched) {
  const std::string me = std::to_string(geteuid());
  const std::string elsewhere = temp.Join("elsewhere");
  // A block as a daemon on port 4321 would leave it.
  std::string bytes(KADIPCBlock::kSize, '\0');
  bytes[KADIPCBlock::kPort] = static_cast<char>(4321 & 0xFF);
  bytes[KADIPCBlock::kPort + 1] = static_cast<char>(4321 >> 8);
  struct Case {
    const char* what;
    std::function<void()> make;  // lays the file at blockFile
    std::string problem;
    std::string watched;  // the file whose bytes must stay as they are
  } cases[] = {
      {"another user's", [&] { ASSERT_EQ(chown(blockFile.c_str(), 65534, 65534), 0); },
       "it belongs to user 65534, not to user " + me, blockFile},
      {"writable by all", [&] { ASSERT_EQ(chmod(blockFile.c_str(), 0666), 0); },
       "other users may write to it (mode 0666)", blockFile},
      {"writable by the group", [&] { ASSERT_EQ(chmod(blockFile.c_str(), 0620), 0); },
       "other users may write to it (mode 0620)", blockFile},
      {"a link",
       [&] {
         fs::rename(blockFile, elsewhere);
         fs::create_symlink(elsewhere, blockFile);
       },
       "it is a symbolic link", elsewhere},
      {"a second name", [&] { fs::create_hard_link(blockFile, elsewhere); }, "it has 2 names (hard links)",
       blockFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::ofstream out(blockFile, std::ios::binary);
      out << bytes;
    }
    ASSERT_EQ(chmod(blockFile.c_str(), 0600), 0);
    c.make();
    struct stat before {};
    ASSERT_EQ(stat(c.watched.c_str(), &before), 0);
    EXPECT_FALSE(Attach());
    EXPECT_FALSE(KADIsDatabaseAttached());
    EXPECT_EQ(KADRendezvousRefusal(), "The rendezvous file '" + blockFile + "' is refused: " + c.problem + ".");
    std::ifstream in(c.watched, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes) << "never written";
    struct stat after {};
    ASSERT_EQ(stat(c.watched.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    fs::remove(blockFile);
    fs::remove(elsewhere);
  }
  // The user's own file again: taken, and the refusal is forgotten.
  EXPECT_TRUE(Attach());
  EXPECT_EQ(KADRendezvousRefusal(), "");
  struct stat own {};
  ASSERT_EQ(stat(blockFile.c_str(), &own), 0);
  EXPECT_EQ(own.st_mode & 07777, 0600u);
}

TEST_F(KADRendezvousTest, CreatorWritesTheFreshBlockAndReleasesTheLock) {
  Child other([this] { return Attach() ? 1u : 0u; });
  ASSERT_TRUE(Attach());
  const std::string block = RawBlock();
  EXPECT_EQ(U32At(block, 0), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(U32At(block, 4), 0xFFFFFFFFu);
  EXPECT_EQ(U32At(block, 8), 0xFFFFFFFFu);
  EXPECT_EQ(U32At(block, 12), 0u);
  EXPECT_EQ(U32At(block, 16), 3u);
  EXPECT_EQ(static_cast<uint8_t>(block[20]), 1u);
  EXPECT_EQ(U32At(block, 24), 0u);
  EXPECT_EQ(static_cast<uint8_t>(block[28]), 0u);
  EXPECT_EQ(U32At(block, 32), 0u);
  EXPECT_EQ(KADGetDaemonPort(), 0u);
  // The lock is free: another process can take it.
  EXPECT_EQ(other.Run(), 1u);
  other.Finish();
  KADDetachDatabase();
  const std::string after = RawBlock();
  EXPECT_EQ(U32At(after, 0), 0xFFFFFFFFu);
  EXPECT_EQ(static_cast<uint8_t>(after[20]), 1u) << "the master's detach takes one step back";
}

TEST_F(KADRendezvousTest, LaterAttachesCountAndARefusalWordShutsThemOut) {
  Child second([this] { return Attach() ? 1u : 0u; });
  Child third([this] { return Attach() ? 1u : 0u; });
  Child refused([this] { return Attach() ? 1u : (KADIsDatabaseAttached() ? 2u : 0u); });
  ASSERT_TRUE(Attach());
  EXPECT_EQ(second.Run(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(RawBlock()[20]), 2u);
  Poke32(16, 0);  // level 0 with a master set: the counter saturates
  EXPECT_EQ(third.Run(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(RawBlock()[20]), 255u);
  Poke32(16, 3);
  Poke32(24, 1);
  EXPECT_EQ(refused.Run(), 0u) << "refused and left detached";
}

TEST_F(KADRendezvousTest, AnIdleProcessTakesOverFromADeadMaster) {
  Child first([this] { return Attach() ? 1u : 0u; });
  ASSERT_EQ(first.Run(), 1u);  // creates the block and becomes master
  const pid_t firstPid = first.Pid();
  first.Finish();              // dies without detaching
  EXPECT_EQ(U32At(RawBlock(), 0), static_cast<uint32_t>(firstPid));
  ASSERT_TRUE(Attach());
  EXPECT_EQ(U32At(RawBlock(), 0), static_cast<uint32_t>(getpid()));
}

std::atomic<int> g_aliveChecks{0};

bool CountedAliveCheck(uint32_t id) {
  ++g_aliveChecks;
  return OSSupport::IsProcessAlive(id);
}

// A client's look-up of the port attaches (two idle passes, each looking at
// the master) and reads the owner's port: the daemon, master and owner at
// once, is looked at once. A process that stays attached looks again.
TEST_F(KADRendezvousTest, ALookUpOfThePortLooksAtTheDaemonsLifeOnce) {
  Child daemon([this] { return Attach() && KADPublishDaemonPort(5555) ? 1u : 0u; });
  ASSERT_EQ(daemon.Run(), 1u);
  const KADAliveCheck previous = KADSetAliveCheckForTesting(CountedAliveCheck);
  g_aliveChecks = 0;
  EXPECT_EQ(KADLookUpDaemonPort(FilePath(database.c_str())), 5555u);
  EXPECT_EQ(g_aliveChecks.load(), 1);
  EXPECT_FALSE(KADIsDatabaseAttached());

  ASSERT_TRUE(Attach());
  g_aliveChecks = 0;
  EXPECT_EQ(KADGetDaemonPort(), 5555u);
  EXPECT_EQ(KADGetDaemonPort(), 5555u);
  EXPECT_EQ(g_aliveChecks.load(), 2);
  KADDetachDatabase();
  daemon.Finish();
  EXPECT_EQ(KADLookUpDaemonPort(FilePath(database.c_str())), 0u) << "a dead daemon has no port";
  KADSetAliveCheckForTesting(previous);
}

// A client looking for the port while the daemon starts may make the
// block's file itself, and the daemon may lock it, fill it and publish its
// port before that client's first lock. The block is the daemon's then: the
// client reads the port, and writes no fresh block over it (a port lost so
// was never published again, and every later look-up found none).
TEST_F(KADRendezvousTest, ALookUpThatMadeTheFileKeepsThePortADaemonPublishedBeforeItsLock) {
  Child daemon([this] { return Attach() && KADPublishDaemonPort(5555) ? 1u : 0u; });
  struct Between {
    const std::string* file;
    Child* daemon;
    uintmax_t sizeMade = 1;
    uint32_t published = 0;
  } between{&blockFile, &daemon};
  ASSERT_FALSE(fs::exists(blockFile));
  OSSupport::IpcRendezvous::SetPauseBeforeLockForTesting(
      [](void* context) {
        auto& b = *static_cast<Between*>(context);
        b.sizeMade = fs::file_size(*b.file);
        b.published = b.daemon->Run();
      },
      &between);
  EXPECT_EQ(KADLookUpDaemonPort(FilePath(database.c_str())), 5555u);
  EXPECT_EQ(between.sizeMade, 0u) << "the look-up made the file";
  EXPECT_EQ(between.published, 1u) << "the daemon attached and published before the look-up's lock";
  EXPECT_EQ(KADLookUpDaemonPort(FilePath(database.c_str())), 5555u) << "the port stays for the next look-up";
  const std::string block = RawBlock();
  EXPECT_EQ(U32At(block, 0), static_cast<uint32_t>(daemon.Pid())) << "the daemon stays master";
  EXPECT_EQ(U32At(block, 4), static_cast<uint32_t>(daemon.Pid()));
}

TEST_F(KADRendezvousTest, PortOnlyFromALiveOwnerThatIsAnotherProcess) {
  Child daemon([this] {
    if (!Attach() || !KADPublishDaemonPort(5555)) return 0u;
    return 1u;
  });
  ASSERT_TRUE(Attach());
  ZunTest::ScopedLogCapture log;
  const pid_t dead = DeadPid();
  Poke32(4, static_cast<uint32_t>(dead));
  Poke32(32, 4321);
  EXPECT_EQ(KADGetDaemonPort(), 0u) << "a crashed daemon's port is stale";
  KADDatabaseIdle();
  EXPECT_EQ(U32At(RawBlock(), 4), 0xFFFFFFFFu);
  EXPECT_TRUE(log.Contains("IPCIdle> clearing dead database owner (owner processID was " + std::to_string(dead) + ")"));

  KADDetachDatabase();
  ASSERT_EQ(daemon.Run(), 1u);
  ASSERT_TRUE(Attach());
  EXPECT_EQ(U32At(RawBlock(), 4), static_cast<uint32_t>(daemon.Pid()));
  EXPECT_EQ(KADGetDaemonPort(), 5555u);
  EXPECT_FALSE(KADPublishDaemonPort(6666)) << "a live owner keeps the database";
  daemon.Finish();
  EXPECT_EQ(KADGetDaemonPort(), 0u);
  EXPECT_TRUE(KADPublishDaemonPort(6666)) << "a dead owner is taken over";
  EXPECT_EQ(KADGetDaemonPort(), 0u) << "this process's own port is no daemon to it";
  EXPECT_EQ(U32At(RawBlock(), 32), 6666u);
  KADWithdrawDaemonPort();
  EXPECT_EQ(U32At(RawBlock(), 4), 0xFFFFFFFFu);
  EXPECT_EQ(U32At(RawBlock(), 32), 0u);
}

TEST_F(KADRendezvousTest, TheLockHoldsAcrossProcessesUnderLoad) {
  // A counter in memory shared by the children, bumped with a plain read
  // and write under the rendezvous lock: lost updates would show.
  auto* shared = static_cast<volatile uint32_t*>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  *shared = 0;
  constexpr uint32_t kRounds = 1000;
  auto hammer = [this, shared] {
    for (uint32_t i = 0; i < kRounds; ++i) {
      if (!Attach()) return 0u;
      KADLockIPC();
      const uint32_t v = *shared;
      sched_yield();
      *shared = v + 1;
      KADUnlockIPC();
      KADDetachDatabase();
    }
    return 1u;
  };
  Child a(hammer), b(hammer);
  // Start both before waiting for either.
  std::atomic<uint32_t> resultA{0};
  std::thread ta([&] { resultA = a.Run(); });
  const uint32_t resultB = b.Run();
  ta.join();
  EXPECT_EQ(resultA.load(), 1u);
  EXPECT_EQ(resultB, 1u);
  EXPECT_EQ(*shared, 2 * kRounds);
  const std::string block = RawBlock();
  EXPECT_EQ(U32At(block, 16), 3u);
  EXPECT_EQ(U32At(block, 24), 0u);
  munmap(const_cast<uint32_t*>(shared), 4096);
}

}  // namespace
