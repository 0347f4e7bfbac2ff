// The daemon connection against the real KadDaemon in a temporary
// installation root. Every daemon a test starts, by hand or through the
// connection, is ended by the fixture.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "assetdb/KADConnection.h"
#include "assetdb/KADInstallationPaths.h"
#include "assetdb/KADRendezvous.h"
#include "foundation/threads/MainThread.h"
#include "foundation/transports/Network.h"
#include "foundation/files/TBuffer.h"
#include "foundation/threads/ThreadTaskQueue.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/testkit/LogCapture.h"
#include "soup/KUIDForms.h"
#include "soup/KUIDParse.h"
#include "tests/daemon/DaemonInstall.h"
#include "tests/daemon/KadTestClient.h"
#include "tests/support/Bytes.h"
#include "tests/support/ServiceUntil.h"
#include "commandline/ResultsLog.h"
#include "tests/support/BufferBytes.h"

namespace {

using TestBytes::Bytes;
using TestBytes::StreamString;

using TestBytes::Cat;
using TestBytes::Word;

using namespace std::chrono_literals;

void NoFatal(const char*) {}

// The owner the rendezvous names now (0 for none).
pid_t PublishedOwner(const std::string& database) {
  // A database that can't be attached has no owner. An owner whose port is still 0 counts as none
  // too, as nobody could connect to it yet.
  if (!KADAttachDatabase(Zun::FilePath(database.c_str()))) return 0;
  uint32_t owner = 0, port = 0;
  KADReadDaemonOwner(owner, port);
  // Detached before the values are judged, so each successful attach is paired with a detach on
  // both outcomes.
  KADDetachDatabase();
  return owner == KADIPCBlock::kNone || port == 0 ? 0 : static_cast<pid_t>(owner);
}

// Sends one request and waits for its reply. `out` is overwritten on failure as well, so callers
// must go by the result and not by the bytes.
bool Call(uint32_t op, TBuffer& request, std::vector<uint8_t>* out = nullptr, KADRequestCallback* callback = nullptr,
          ResultsLog* log = nullptr) {
  // A request's payload is what follows its read position; without the rewind the bytes just
  // written would be left out.
  request.Rewind();
  TBuffer reply;
  const bool ok = KADSendRequest(op, request, reply, callback, log);
  if (out) *out = Bytes(reply);
  return ok;
}

bool Call(uint32_t op, std::vector<uint8_t>* out = nullptr) {
  TBuffer request;
  return Call(op, request, out);
}

// Gives "<failed>" when the request itself fails, so that a lost reply can't pass for an empty
// setting.
std::string ReadSetting(const char* section, const char* key) {
  TBuffer request;
  request.WritePString(Zun::PString(section));
  request.WritePString(Zun::PString(key));
  std::vector<uint8_t> out;
  if (!Call(102, request, &out)) return "<failed>";
  TBuffer reply;
  if (!out.empty()) reply.WriteBytes(out.data(), static_cast<uint32_t>(out.size()));
  reply.Rewind();
  Zun::String value;
  reply.ReadString(value);
  return value.c_str();
}

bool WriteSetting(const char* section, const char* key, const std::string& value) {
  TBuffer request;
  request.WritePString(Zun::PString(section));
  request.WritePString(Zun::PString(key));
  request.WritePString(Zun::PString(value.c_str()));
  return Call(103, request);
}

// Asks the daemon to misbehave. The tests use action 2 with a time in ms to hold back later
// replies, and actions 1 and 3 to have the connection ended.
bool TestFault(uint32_t action, uint32_t ms = 0) {
  TBuffer request;
  request.WriteU32(action);
  request.WriteU32(ms);
  return Call(9002, request);
}

// Has the daemon send a note of the given kind back over this link. The body goes behind its size:
// TestNote(0, Word(4711)) sends 0, 4 and then the four bytes.
bool TestNote(uint32_t kind, const std::vector<uint8_t>& body, ResultsLog* log = nullptr) {
  TBuffer request;
  request.WriteU32(kind);
  request.WriteU32(static_cast<uint32_t>(body.size()));
  if (!body.empty()) request.WriteBytes(body.data(), static_cast<uint32_t>(body.size()));
  return Call(9000, request, nullptr, nullptr, log);
}

class KADConnectionDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Notes of kinds 0 and 1 are run by the main thread when it services its tasks, so the test's
    // thread must be registered as that one.
    RegisterMainThread("daemon connection test");
    AddNetworkReference();
    m_previousFatal = SetInstallationFatalHandler(NoFatal);
    ASSERT_TRUE(InitialiseInstallationPaths(Zun::FilePath(m_install.Root().c_str())));
  }

  // The handlers and paths are global to the process and must not reach the next test. The
  // connection is closed first, then the daemons are ended, and only then are the paths they were
  // found by reset.
  void TearDown() override {
    KADCloseDatabase();
    KADSetHostCommandHandler(nullptr);
    KADSetTransferNoteHandler(nullptr);
    EndDaemonsOfTheConnection();
    ResetInstallationPaths();
    SetInstallationFatalHandler(m_previousFatal);
    ReleaseNetworkReference();
  }

  // Daemons the connection started are children of this process too.
  void EndDaemonsOfTheConnection() {
    // Also catches a daemon the test never noted, such as one started by a reconnect. As a set, it
    // holds a pid only once.
    m_seen.insert(PublishedOwner(m_install.Database()));
    for (const pid_t pid : m_seen) {
      // PublishedOwner gives 0 for none, and kill with pid 0 would signal this process's whole
      // group.
      if (pid <= 0) continue;
      kill(pid, SIGKILL);
      int status;
      // Reaps the child, which would otherwise stay behind as a zombie.
      waitpid(pid, &status, 0);
    }
  }

  // A daemon with the test operations, ready for the connection's first attempt.
  pid_t LaunchWithTestOps() {
    const pid_t pid = m_install.Launch("--test-ops");
    EXPECT_GT(pid, 0);
    // Waits until the port is published; otherwise the connection could find no daemon and start
    // its own, without the test operations.
    EXPECT_NE(m_install.WaitForPort(), 0);
    return pid;
  }

  // Reads the file anew at each call, so a polling condition sees lines added since.
  std::string DaemonLog() { return m_install.Temp().ReadFile("UserData/KadDaemon.log"); }

  KadTest::DaemonInstall m_install;
  std::set<pid_t> m_seen;
  InstallationFatalHandler m_previousFatal = nullptr;
};

TEST_F(KADConnectionDaemonTest, OpenStartsTheDaemonAndRequestsGetTheirReplies) {
  ASSERT_EQ(PublishedOwner(m_install.Database()), 0);
  ASSERT_TRUE(KADOpenDatabase(KADOpenDatabaseOptions()));
  // Noted at once, so that TearDown ends the daemon even if a later assertion leaves the test
  // early.
  m_seen.insert(PublishedOwner(m_install.Database()));
  std::vector<uint8_t> kuid;
  ASSERT_TRUE(Call(58, &kuid));
  EXPECT_EQ(kuid.size(), 8u);
  EXPECT_TRUE(WriteSetting("internet", "language", "de"));
  EXPECT_EQ(ReadSetting("internet", "language"), "de");
}

// Each thread writes a value and reads it back under its own key, so a reply given to the wrong
// thread shows as a mismatch, say "beta7" where "alpha7" was written. That makes 2 x 40 x 2 = 160
// requests on one link.
TEST_F(KADConnectionDaemonTest, InterleavedTransactionsOfTwoThreadsGetTheirOwnReplies) {
  LaunchWithTestOps();
  ASSERT_TRUE(KADOpenDatabase(KADOpenDatabaseOptions()));
  std::atomic<int> mismatches{0};
  auto worker = [&](const char* key) {
    for (int i = 0; i < 40; ++i) {
      const std::string value = std::string(key) + std::to_string(i);
      if (!WriteSetting("test", key, value) || ReadSetting("test", key) != value) ++mismatches;
    }
  };
  std::thread a(worker, "alpha");
  std::thread b(worker, "beta");
  a.join();
  b.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(KADCountPendingTransactions(), 0u);
}

// Written by the note handlers, which may run on the receiving thread, hence atomic.
std::atomic<uint32_t> g_value{0};
std::atomic<uint64_t> g_transfer{0};
std::atomic<int> g_hostCommands{0};

class CountingCallback : public KADRequestCallback {
 public:
  uint32_t Query(const Zun::PString&, Zun::String&, const KUID&, uint32_t) override {
    ++calls;
    return 1;
  }
  std::atomic<int> calls{0};
};

TEST_F(KADConnectionDaemonTest, NotesOfEveryKindReachTheirHandlers) {
  LaunchWithTestOps();
  KADOpenDatabaseOptions options;
  options.noteHandler = [](uint32_t value) { g_value = value; };
  ASSERT_TRUE(KADOpenDatabase(options));
  KADSetTransferNoteHandler([](uint64_t id, TStream&) { g_transfer = id; });
  KADSetHostCommandHandler([](TStream& payload, TStream& answer) {
    uint32_t command = 0;
    payload.ReadU32(command);
    ++g_hostCommands;
    answer.WriteU32(command * 2);
  });
  g_value = 0;
  g_transfer = 0;
  g_hostCommands = 0;

  // Kind 3 goes to the log of the request it names: here the note's own
  // request, whose messages arrive before its reply.
  ResultsLog log;
  // The note must name the request that carries it, so the id is read ahead; no other request may
  // be sent before TestNote, or it would take this id.
  const uint32_t id = KADGetNextTransactionId();
  ASSERT_TRUE(TestNote(3, Cat({Word(id), Word(0), Word(1), Word(2), StreamString("careful"), Word(0)}), &log));
  ASSERT_EQ(log.CountEntries(), 1u);
  EXPECT_EQ(log.GetEntry(0).type, 2u);
  EXPECT_STREQ(log.GetEntry(0).text.c_str(), "careful");
  EXPECT_EQ(log.GetWarningCount(), 1u);

  // The 64-bit transfer id comes low word first: 5 and 0 make 5.
  ASSERT_TRUE(TestNote(4, Cat({Word(5), Word(0), Word(1)})));
  EXPECT_EQ(g_transfer.load(), 5u);

  ASSERT_TRUE(TestNote(0, Word(4711)));
  EXPECT_TRUE(ServiceUntil([] { return g_value.load() == 4711; }));

  // Kind 1 runs the host handler, whose answer goes back as op 141.
  ASSERT_TRUE(TestNote(1, Word(21)));
  EXPECT_TRUE(ServiceUntil([] { return g_hostCommands.load() == 1; }));

  // Kind 2 about a request that has ended is answered "unknown" (op 150).
  ASSERT_TRUE(TestNote(2, Cat({Word(999999), StreamString("replace-existing"), Word(0xFFFFFFFF), Word(0xFFFFFFFF)})));
  // The daemon had asked nothing, so it logs and drops both answers; the two lines prove that the
  // answers to kinds 2 and 1 reached it.
  EXPECT_TRUE(ServiceUntil([this] {
    return DaemonLog().find("callback answer for no outstanding query dropped") != std::string::npos &&
           DaemonLog().find("host answer with no command outstanding") != std::string::npos;
  }));
  EXPECT_TRUE(KADIsConnected());
}

TEST_F(KADConnectionDaemonTest, HostCommandsRelayedByTheDaemonAreAnswered) {
  LaunchWithTestOps();
  ASSERT_TRUE(KADOpenDatabase(KADOpenDatabaseOptions()));
  KADSetHostCommandHandler([](TStream& payload, TStream& answer) {
    uint32_t command = 0;
    payload.ReadU32(command);
    answer.WriteU32(command + 1);
    answer.WriteU32(0xC0FFEE);
  });
  TBuffer registration;
  ASSERT_TRUE(KADPostRequest(140, registration));
  // A posted request gets no reply, so the daemon's log is the only sign that the host is
  // registered before the command is relayed.
  ASSERT_TRUE(ServiceUntil([this] { return DaemonLog().find("command host registered") != std::string::npos; }));

  // Another client asks the daemon to pass a command to the host.
  KadTest::Client other;
  ASSERT_TRUE(other.Open(m_install.PublishedPort(), m_install.Database()));
  // Called from another thread because the handler runs on this one: blocking here would keep the
  // command from ever being serviced.
  auto relayed = std::async(std::launch::async, [&other] { return other.Call(9001, 3, Word(41), nullptr, 10000); });
  ASSERT_TRUE(ServiceUntil([&] { return relayed.wait_for(0ms) == std::future_status::ready; }));
  const auto reply = relayed.get();
  ASSERT_TRUE(reply);
  // 41 + 1 = 42, and the second word shows that the host's answer is passed on whole.
  EXPECT_EQ(reply->payload, Cat({Word(42), Word(0xC0FFEE)}));
}

TEST_F(KADConnectionDaemonTest, DaemonKilledMidRequestFailsTheCallerAndTheNextOpenStartsANewOne) {
  const pid_t first = LaunchWithTestOps();
  ASSERT_TRUE(KADOpenDatabase(KADOpenDatabaseOptions()));
  ASSERT_TRUE(TestFault(2, 5000));
  auto waiting = std::async(std::launch::async, [] { return Call(0); });
  // Gives the request time to leave, well within the 5000 ms its reply is held back, so that the
  // kill meets it still waiting.
  std::this_thread::sleep_for(200ms);
  m_install.Kill(first, SIGKILL);
  // No reply can come now: the caller fails on its own, without one.
  ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  m_install.WaitExit(first);

  KADCloseDatabase();
  ASSERT_TRUE(KADOpenDatabase(KADOpenDatabaseOptions()));
  const pid_t second = PublishedOwner(m_install.Database());
  m_seen.insert(second);
  EXPECT_NE(second, 0);
  // The dead daemon's entry must not be taken for a live one: the new owner has to be another
  // process.
  EXPECT_NE(second, first);
  std::vector<uint8_t> kuid;
  EXPECT_TRUE(Call(58, &kuid));
  EXPECT_EQ(kuid.size(), 8u);
}

TEST_F(KADConnectionDaemonTest, LateReplyForAnAbandonedTransactionIsDropped) {
  LaunchWithTestOps();
  ASSERT_TRUE(KADOpenDatabase(KADOpenDatabaseOptions()));
  ZunTest::ScopedLogCapture capture;
  ASSERT_TRUE(TestFault(2, 600));
  TBuffer request, reply;
  // Gives up after 100 ms while the reply is held for 600, so that reply arrives when its
  // transaction is gone and the next request is reading the link.
  EXPECT_FALSE(KADSendRequestTimed(0, request, reply, 100));
  std::vector<uint8_t> kuid;
  EXPECT_TRUE(Call(58, &kuid));
  EXPECT_EQ(kuid.size(), 8u);
  EXPECT_TRUE(capture.Contains("received reply for unknown clientTransactionID="));
  EXPECT_TRUE(KADIsConnected());
}

TEST_F(KADConnectionDaemonTest, ConnectionsTheDaemonEndsAreReplacedByTheNextRequest) {
  LaunchWithTestOps();
  ASSERT_TRUE(KADOpenDatabase(KADOpenDatabaseOptions()));
  struct Case {
    uint32_t action;
    bool replied;
  } cases[] = {{1, true}, {3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(TestFault(c.action), c.replied);
    // The reply to the fault comes before the link ends; without this wait the next call could
    // still go out over the old link.
    ASSERT_TRUE(ServiceUntil([] { return !KADIsConnected(); }));
    std::vector<uint8_t> kuid;
    EXPECT_TRUE(Call(58, &kuid));
    EXPECT_EQ(kuid.size(), 8u);
  }
}

// The request is made the moment the old link reads as gone, while its
// receiver may still be winding down: it must go over the new link, not be
// failed with the requests the old link carried.
TEST_F(KADConnectionDaemonTest, RequestMadeAsTheOldLinkEndsIsNotFailedWithIt) {
  LaunchWithTestOps();
  ASSERT_TRUE(KADOpenDatabase(KADOpenDatabaseOptions()));
  int failed = 0;
  // The overlap is a matter of timing, so it is tried 200 times and the failures are counted
  // instead of stopping at the first.
  for (int round = 0; round < 200; ++round) {
    ASSERT_TRUE(TestFault(1));
    // The loop below spins without a pause to catch the moment the link reads as gone; the
    // deadline turns a link that never ends into a failure, not a hang.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (KADIsConnected()) ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::vector<uint8_t> kuid;
    if (!Call(58, &kuid) || kuid.size() != 8u) ++failed;
  }
  EXPECT_EQ(failed, 0);
}

TEST_F(KADConnectionDaemonTest, CloseDaemonReturnsAfterTheDaemonHasGone) {
  const pid_t pid = LaunchWithTestOps();
  ASSERT_TRUE(KADOpenDatabase(KADOpenDatabaseOptions()));
  KADCloseDaemon();
  EXPECT_FALSE(KADIsConnected());
  // The daemon ended by itself with status 0 and was not killed.
  EXPECT_EQ(m_install.WaitExit(pid), 0);
}

}  // namespace
