// The daemon connection against a scripted daemon in the test process:
// exact bytes of the handshake and frames, transactions, notes and the
// ways a connection ends.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/KADConnection.h"
#include "assetdb/KADInstallationPaths.h"
#include "assetdb/KADOperationTable.h"
#include "foundation/threads/MainThread.h"
#include "foundation/transports/DaemonSocket.h"
#include "foundation/transports/Network.h"
#include "foundation/files/TBuffer.h"
#include "foundation/threads/ThreadTaskQueue.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/testkit/FakeClock.h"
#include "platform/zun/testkit/LogCapture.h"
#include "platform/zun/testkit/TempFolder.h"
#include "soup/KUIDForms.h"
#include "soup/KUIDParse.h"
#include "tests/assetdb/FakeDaemon.h"
#include "tests/support/ServiceUntil.h"
#include "commandline/ResultsLog.h"
#include "tests/support/BufferBytes.h"

namespace {

using TestBytes::Bytes;
using TestBytes::StreamString;

using namespace std::chrono_literals;
using KadFake::Cat;
using KadFake::FakeDaemon;
using KadFake::Note;
using KadFake::Reply;
using KadFake::Word;

std::atomic<uint32_t> g_port{0};
std::atomic<int> g_launches{0};

void NoFatal(const char*) {}

TBuffer& Fill(TBuffer& b, const std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) b.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  b.Rewind();
  return b;
}

class KADConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterMainThread("connection test");
    // Start-up holds one while the database is open: the host name of a
    // transport resolves only then.
    AddNetworkReference();
    m_previousFatal = SetInstallationFatalHandler(NoFatal);
    ASSERT_TRUE(InitialiseInstallationPaths(Zun::FilePath(m_root.Path().c_str())));
    m_fake = std::make_unique<FakeDaemon>();
    g_port = m_fake->Port();
    g_launches = 0;
    KADSetNextTransactionId(1);
    KADSetDaemonPortFinder([] { return g_port.load(); });
    KADSetDaemonLauncher([] {
      ++g_launches;
      return 1u;
    });
  }

  void TearDown() override {
    KADCloseDatabase();
    KADSetHostCommandHandler(nullptr);
    KADSetTransferNoteHandler(nullptr);
    KADSetDaemonPortFinder(nullptr);
    KADSetDaemonLauncher(nullptr);
    m_fake.reset();
    ResetInstallationPaths();
    SetInstallationFatalHandler(m_previousFatal);
    ReleaseNetworkReference();
  }

  // Opens the database against the fake; returns the daemon side's socket.
  int Open(KADOpenDatabaseOptions options = KADOpenDatabaseOptions()) {
    auto opened = std::async(std::launch::async, [options] { return KADOpenDatabase(options); });
    const int fd = m_fake->NextConnection();
    EXPECT_TRUE(opened.get());
    return fd;
  }

  static std::future<bool> SendAsync(uint32_t op, std::vector<uint8_t> payload, std::vector<uint8_t>* out,
                                     KADRequestCallback* callback = nullptr, ResultsLog* log = nullptr) {
    return std::async(std::launch::async, [=] {
      TBuffer request;
      TBuffer reply;
      Fill(request, payload);
      const bool ok = KADSendRequest(op, request, reply, callback, log);
      if (out) *out = Bytes(reply);
      return ok;
    });
  }

  ZunTest::ScopedTempFolder m_root;
  std::unique_ptr<FakeDaemon> m_fake;
  InstallationFatalHandler m_previousFatal = nullptr;
};

TEST_F(KADConnectionTest, HandshakeCarriesMagicConstantsOptionAndPath) {
  KADOpenDatabaseOptions options;
  options.handshakeOption = 0;
  ASSERT_GE(Open(options), 0);
  const std::string path = GetDatabaseFilePath().c_str();
  const std::vector<uint8_t> expected =
      Cat({{0x43, 0x44, 0x41, 0x4B, 0x54, 0x01, 0x00, 0x00, 0x27, 0xB2, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
           Word(static_cast<uint32_t>(path.size())), std::vector<uint8_t>(path.begin(), path.end())});
  EXPECT_EQ(m_fake->LastHandshake(), expected);
  EXPECT_TRUE(KADIsConnected());
  EXPECT_EQ(g_launches.load(), 0);
}

TEST_F(KADConnectionTest, RefusedHandshakesLeaveNoConnection) {
  for (const KadFake::Answer answer : {KadFake::Answer::kWrongMagic, KadFake::Answer::kShort}) {
    m_fake->SetAnswer(answer);
    const int before = m_fake->HandshakesSeen();
    EXPECT_FALSE(KADConnect());
    EXPECT_EQ(m_fake->HandshakesSeen(), before + 1);
    EXPECT_FALSE(KADIsConnected());
  }
  // Nothing was left behind: a good answer now connects afresh.
  m_fake->SetAnswer(KadFake::Answer::kGood);
  EXPECT_TRUE(KADConnect());
  EXPECT_GE(m_fake->NextConnection(), 0);
  KADDisconnect(false);
}

// A daemon that takes the connection and then says nothing, or stops part
// way through its answer, holds the tool up only for the handshake's wait:
// the connection fails as unanswered, and opening gives up rather than
// starting a daemon and waiting again, attempt after attempt.
TEST_F(KADConnectionTest, AHandshakeLeftUnansweredFailsOnceItsWaitIsOver) {
  const int previous = KADSetHandshakeWait(200);
  for (const KadFake::Answer answer : {KadFake::Answer::kSilent, KadFake::Answer::kHalf}) {
    m_fake->SetAnswer(answer);
    EXPECT_FALSE(KADOpenDatabase(KADOpenDatabaseOptions()));
    EXPECT_TRUE(KADDaemonDidNotAnswer());
    EXPECT_EQ(g_launches.load(), 0) << "no second attempt";
    EXPECT_FALSE(KADIsConnected());
  }
  KADSetHandshakeWait(previous);
  m_fake->SetAnswer(KadFake::Answer::kGood);
  EXPECT_GE(Open(), 0);
  EXPECT_FALSE(KADDaemonDidNotAnswer());
}

TEST_F(KADConnectionTest, EmptyRequestIsTwelveBytesAndReplyBodyIsAppended) {
  const int fd = Open();
  std::vector<uint8_t> got;
  auto sent = SendAsync(58, {}, &got);
  const auto header = KadFake::ReadExactly(fd, 12);
  ASSERT_TRUE(header);
  EXPECT_EQ(*header, std::vector<uint8_t>({0x3A, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0}));
  const std::vector<uint8_t> kuid = {0x02, 0, 0, 0, 0x01, 0, 0, 0x06};
  ASSERT_TRUE(KadFake::Write(fd, Reply(1, kuid)));
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(got, kuid);

  // A reply of length 0 succeeds and appends nothing.
  sent = SendAsync(0, {}, &got);
  const auto request = KadFake::ReadRequest(fd);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->txid, 2u);
  ASSERT_TRUE(KadFake::Write(fd, Reply(2, {})));
  EXPECT_TRUE(sent.get());
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(KADCountPendingTransactions(), 0u);
}

// Threads of this process, as /proc counts them.
size_t ThreadCount() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

std::atomic<int> g_sends{0};
std::atomic<int> g_receives{0};

void CountSocketCall(bool isSend, uint32_t, long) { ++(isSend ? g_sends : g_receives); }

// A request and its reply cost one send and one receive, and a lone
// requester reads its reply itself: no thread is started for the link until
// something waits for what the daemon sends unasked. Starting a thread
// cost a small command more than its own work.
TEST_F(KADConnectionTest, ALoneRequesterReadsItsOwnReplyInOneReceive) {
  const int fd = Open();
  const size_t threads = ThreadCount();
  const DaemonSocketCallHook previous = SetDaemonSocketCallHook(CountSocketCall);
  g_sends = 0;
  g_receives = 0;
  std::vector<uint8_t> got;
  auto sent = SendAsync(58, {1, 2, 3}, &got);
  const auto request = KadFake::ReadRequest(fd);
  ASSERT_TRUE(request);
  const std::vector<uint8_t> kuid = {0x02, 0, 0, 0, 0x01, 0, 0, 0x06};
  ASSERT_TRUE(KadFake::Write(fd, Cat({Note(4, Cat({Word(7), Word(0)})), Reply(request->txid, kuid)})));
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(got, kuid);
  EXPECT_EQ(g_sends.load(), 1);
  EXPECT_EQ(g_receives.load(), 1);
  SetDaemonSocketCallHook(previous);
  EXPECT_EQ(ThreadCount(), threads);

  // What the daemon sends unasked needs a reader of its own.
  KADKeepReading();
  EXPECT_EQ(ThreadCount(), threads + 1);
  ASSERT_TRUE(KadFake::Write(fd, Note(4, Cat({Word(7), Word(0)}))));
  shutdown(fd, SHUT_RDWR);
  EXPECT_TRUE(ServiceUntil([] { return !KADIsConnected(); }));
}

// A request on its way when its link is given up fails at once: with no
// receiver thread nobody else is left to fail it, and its requester would
// wait for ever.
TEST_F(KADConnectionTest, ARequestOnItsWayFailsWhenItsLinkIsGivenUp) {
  const int fd = Open();
  TBuffer request;
  KADRequestInFlight* inFlight = KADBeginRequest(58, request);
  ASSERT_TRUE(KadFake::ReadRequest(fd));
  KADDisconnect(true);
  auto result = std::make_shared<std::promise<bool>>();
  std::future<bool> finished = result->get_future();
  // Detached: were the request left waiting, the test must still end.
  std::thread([inFlight, result] {
    TBuffer reply;
    result->set_value(KADFinishRequest(inFlight, reply));
  }).detach();
  ASSERT_EQ(finished.wait_for(30s), std::future_status::ready) << "the request was left waiting";
  EXPECT_FALSE(finished.get());
}

// Nobody reads a link between requests; its end still shows when asked.
TEST_F(KADConnectionTest, TheEndOfALinkNobodyReadsShowsWhenAsked) {
  const int fd = Open();
  EXPECT_TRUE(KADIsConnected());
  shutdown(fd, SHUT_RDWR);
  EXPECT_TRUE(ServiceUntil([] { return !KADIsConnected(); }));
}

TEST_F(KADConnectionTest, PostedRequestHasIdZeroAndWaitsForNothing) {
  const int fd = Open();
  const uint32_t nextId = KADGetNextTransactionId();
  TBuffer request;
  Fill(request, {0xAA, 0xBB, 0xCC});
  EXPECT_TRUE(KADPostRequest(50, request));
  const auto bytes = KadFake::ReadExactly(fd, 15);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::vector<uint8_t>({50, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(KADGetNextTransactionId(), nextId);
}

TEST_F(KADConnectionTest, PayloadIsWhatFollowsTheRequestPosition) {
  const int fd = Open();
  auto sent = std::async(std::launch::async, [] {
    TBuffer request;
    TBuffer reply;
    Fill(request, {1, 2, 3, 4, 5});
    uint32_t skipped;
    request.ReadU32(skipped);
    return KADSendRequest(kKADOpRepairProgress, request, reply);
  });
  const auto r = KadFake::ReadRequest(fd);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload, std::vector<uint8_t>({5}));
  KadFake::Write(fd, Reply(r->txid, {}));
  EXPECT_TRUE(sent.get());
}

TEST_F(KADConnectionTest, TransactionIdsSkipZeroWhenTheyWrap) {
  const int fd = Open();
  KADSetNextTransactionId(0xFFFFFFFFu);
  for (const uint32_t expected : {0xFFFFFFFFu, 1u}) {
    auto sent = SendAsync(0, {}, nullptr);
    const auto r = KadFake::ReadRequest(fd);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->txid, expected);
    KadFake::Write(fd, Reply(r->txid, {}));
    EXPECT_TRUE(sent.get());
  }
}

TEST_F(KADConnectionTest, RepliesInReverseOrderReachTheirOwnRequesters) {
  const int fd = Open();
  std::vector<uint8_t> a, b;
  auto first = SendAsync(100, {'A'}, &a);
  const auto ra = KadFake::ReadRequest(fd);
  auto second = SendAsync(100, {'B'}, &b);
  const auto rb = KadFake::ReadRequest(fd);
  ASSERT_TRUE(ra && rb);
  ASSERT_NE(ra->txid, rb->txid);
  // Answers carry the request's own byte, the later request first.
  KadFake::Write(fd, Cat({Reply(rb->txid, {rb->payload[0], 'b'}), Reply(ra->txid, {ra->payload[0], 'a'})}));
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(a, std::vector<uint8_t>({'A', 'a'}));
  EXPECT_EQ(b, std::vector<uint8_t>({'B', 'b'}));
}

// One thread sends several requests before it waits for any: all reach
// the daemon at once, each reply (and the messages before it) goes to its
// own request, taken in the order sent; a link lost meanwhile fails those
// still on their way, and each counts as unanswered.
TEST_F(KADConnectionTest, RequestsOnTheirWayTogetherAreAnsweredInTheOrderSent) {
  const int fd = Open();
  const KADAnswerWatch watch;
  std::vector<KADRequestInFlight*> sent;
  for (const uint8_t byte : {'A', 'B', 'C'}) {
    TBuffer request;
    sent.push_back(KADBeginRequest(100, Fill(request, {byte})));
  }
  std::vector<KadFake::Request> got;
  for (int i = 0; i < 3; ++i) {
    const auto r = KadFake::ReadRequest(fd);
    ASSERT_TRUE(r);
    got.push_back(*r);
  }
  EXPECT_EQ(got[0].payload, std::vector<uint8_t>({'A'}));
  EXPECT_EQ(got[2].payload, std::vector<uint8_t>({'C'}));
  KadFake::Write(fd, Cat({Reply(got[0].txid, {'a'}), Reply(got[1].txid, {'b'})}));
  for (const uint8_t expected : {'a', 'b'}) {
    TBuffer reply;
    EXPECT_TRUE(KADFinishRequest(sent.front(), reply));
    EXPECT_EQ(Bytes(reply), std::vector<uint8_t>({expected}));
    sent.erase(sent.begin());
  }
  EXPECT_FALSE(watch.Missed());
  shutdown(fd, SHUT_RDWR);
  TBuffer reply;
  EXPECT_FALSE(KADFinishRequest(sent.front(), reply));
  EXPECT_TRUE(watch.Missed());
  EXPECT_EQ(KADCountPendingTransactions(), 0u);
}

TEST_F(KADConnectionTest, LostConnectionFailsEveryWaiterAndTheNextRequestReconnects) {
  const int fd = Open();
  auto first = SendAsync(kKADOpSearchAssets, {}, nullptr);
  auto second = SendAsync(kKADOpStartRepair, {}, nullptr);
  ASSERT_TRUE(KadFake::ReadRequest(fd));
  ASSERT_TRUE(KadFake::ReadRequest(fd));
  shutdown(fd, SHUT_RDWR);
  // No reply can come now: they fail on their own, without one.
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(second.get());
  EXPECT_TRUE(KADIsDatabaseOpen());

  // The daemon is there again: the next request connects anew.
  std::vector<uint8_t> got;
  auto third = SendAsync(kKADOpRepairProgress, {}, &got);
  const int again = m_fake->NextConnection();
  ASSERT_GE(again, 0);
  const auto r = KadFake::ReadRequest(again);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->op, uint32_t{kKADOpRepairProgress});
  KadFake::Write(again, Reply(r->txid, {9}));
  EXPECT_TRUE(third.get());
  EXPECT_EQ(got, std::vector<uint8_t>({9}));
}

TEST_F(KADConnectionTest, WithoutStartOnDemandADeadLinkStillGetsOneFreshConnection) {
  KADOpenDatabaseOptions options;
  options.flags[2] = options.flags[3] = 0;  // as start-up passes them
  const int fd = Open(options);
  shutdown(fd, SHUT_RDWR);
  ASSERT_TRUE(ServiceUntil([] { return !KADIsConnected(); }));
  auto sent = SendAsync(kKADOpGetAssetInfo, {}, nullptr);
  const int again = m_fake->NextConnection();
  ASSERT_GE(again, 0);
  const auto r = KadFake::ReadRequest(again);
  ASSERT_TRUE(r);
  KadFake::Write(again, Reply(r->txid, {}));
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(g_launches.load(), 0);

  // With no daemon at all the request fails at once, starting nothing and
  // pausing for no second attempt.
  m_fake.reset();
  ASSERT_TRUE(ServiceUntil([] { return !KADIsConnected(); }));
  ZunTest::ScopedFakeClock clock;
  TBuffer request, reply;
  EXPECT_FALSE(KADSendRequest(kKADOpGetAssetInfo, request, reply));
  for (const uint32_t pause : clock.Delays()) EXPECT_LT(pause, 1000u);
  EXPECT_EQ(g_launches.load(), 0);
}

// Opening with no daemon to be found starts one, once, after the first
// attempt, and looks for it in small steps for ten seconds. A wait longer
// would hold a user's batch up; a shorter one would give a daemon healing a
// large database no time to be found.
TEST_F(KADConnectionTest, OpeningWithNoDaemonStartsOneAndLooksForItForTenSeconds) {
  g_port = 0;
  ZunTest::ScopedFakeClock clock;
  EXPECT_FALSE(KADOpenDatabase(KADOpenDatabaseOptions()));
  uint32_t waited = 0;
  for (const uint32_t pause : clock.Delays()) {
    EXPECT_LE(pause, 10u);
    waited += pause;
  }
  EXPECT_EQ(waited, 10000u);
  EXPECT_EQ(g_launches.load(), 1);
  EXPECT_FALSE(KADIsConnected());
}

// The daemon started serves once its port is published: the open connects
// then, not a fixed second later.
TEST_F(KADConnectionTest, OpeningConnectsAsSoonAsTheStartedDaemonPublishesItsPort) {
  static std::atomic<uint32_t> published{0};
  published = g_port.load();
  g_port = 0;
  KADSetDaemonLauncher([] {
    ++g_launches;
    g_port = published.load();
    return 1u;
  });
  ZunTest::ScopedFakeClock clock;
  Open();
  EXPECT_EQ(g_launches.load(), 1);
  EXPECT_EQ(clock.Delays(), std::vector<uint32_t>{10u});
}

TEST_F(KADConnectionTest, ReplyForUnknownTransactionIsDroppedAndTheStreamStaysInStep) {
  const int fd = Open();
  ZunTest::ScopedLogCapture log;
  std::vector<uint8_t> got;
  auto sent = SendAsync(21, {}, &got);
  const auto r = KadFake::ReadRequest(fd);
  ASSERT_TRUE(r);
  // A stray reply whose body looks like a frame tag must not be read as one.
  KadFake::Write(fd, Cat({Reply(999, Word(0x6E6F7465u)), Reply(r->txid, {7})}));
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(got, std::vector<uint8_t>({7}));
  EXPECT_TRUE(log.Contains("KADClientTransaction::ReceiveReply> received reply for unknown clientTransactionID=999"));
  EXPECT_TRUE(KADIsConnected());
}

TEST_F(KADConnectionTest, UnknownFrameTagEndsTheConnection) {
  const int fd = Open();
  auto sent = SendAsync(21, {}, nullptr);
  ASSERT_TRUE(KadFake::ReadRequest(fd));
  KadFake::Write(fd, KadFake::Frame(0x58585858u, 0, {}));
  EXPECT_FALSE(sent.get());
  EXPECT_TRUE(KadFake::WaitForClose(fd));
  EXPECT_FALSE(KADIsConnected());
}

TEST_F(KADConnectionTest, MessagesNoteFillsTheRequestsLogBeforeItsReply) {
  const int fd = Open();
  KADSetNextTransactionId(7);
  ResultsLog log;
  auto sent = SendAsync(21, {}, nullptr, nullptr, &log);
  const auto r = KadFake::ReadRequest(fd);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->txid, 7u);
  // The kind-3 note of one error for <kuid:1:2>, byte for byte.
  const std::vector<uint8_t> note = Cat({{0x65, 0x74, 0x6F, 0x6E, 0x03, 0, 0, 0, 0x41, 0, 0, 0},
                                         Word(7), Word(0), Word(1), Word(3), StreamString("Unknown AssetID."),
                                         Word(8), StreamString("AssetID"), StreamString("<kuid:1:2>")});
  ASSERT_EQ(note.size(), 12u + 65u);
  // A note for a request nobody waits on is read and dropped.
  const std::vector<uint8_t> stray =
      Note(3, Cat({Word(4242), Word(0), Word(1), Word(2), StreamString("lost"), Word(0)}));
  KadFake::Write(fd, Cat({stray, note, Reply(7, {})}));
  EXPECT_TRUE(sent.get());
  ASSERT_EQ(log.CountEntries(), 1u);
  const ResultsLogEntry e = log.GetEntry(0);
  EXPECT_EQ(e.type, 3u);
  EXPECT_STREQ(e.text.c_str(), "Unknown AssetID.");
  EXPECT_STREQ(KUIDToString(ParseKUID(e.property.GetValueText().c_str(), false)).c_str(), "<kuid:1:2>");
  EXPECT_EQ(log.GetErrorCount(), 1u);
  EXPECT_EQ(FindRequestResultsLog(7), nullptr);
}

// Answers callback queries with a fixed code, optionally slowly.
class FixedCallback : public KADRequestCallback {
 public:
  explicit FixedCallback(uint32_t code, std::chrono::milliseconds delay = 0ms) : m_code(code), m_delay(delay) {}
  uint32_t Query(const Zun::PString& text, Zun::String&, const KUID& kuid, uint32_t) override {
    m_started = true;
    std::this_thread::sleep_for(m_delay);
    m_text = text.c_str();
    m_kuid = kuid;
    m_done = true;
    return m_code;
  }
  std::string m_text;
  KUID m_kuid;
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_done{false};

 private:
  uint32_t m_code;
  std::chrono::milliseconds m_delay;
};

TEST_F(KADConnectionTest, CallbackQueriesAreAnsweredWithOperation150) {
  const int fd = Open();
  FixedCallback callback(11);
  auto withCallback = SendAsync(39, {}, nullptr, &callback);
  const auto r1 = KadFake::ReadRequest(fd);
  auto without = SendAsync(39, {}, nullptr);
  const auto r2 = KadFake::ReadRequest(fd);
  ASSERT_TRUE(r1 && r2);
  const std::vector<uint8_t> kuid = {0x02, 0, 0, 0, 0x01, 0, 0, 0x06};
  struct Case {
    uint32_t txid;
    uint32_t code;
  } cases[] = {{r1->txid, 11}, {r2->txid, kKADCallbackNoCallback}, {31337, kKADCallbackUnknownTransaction}};
  for (const Case& c : cases) {
    KadFake::Write(fd, Note(2, Cat({Word(c.txid), StreamString("replace-existing"), kuid})));
    std::optional<KadFake::Request> answer;
    ASSERT_TRUE(ServiceUntil([&] {
      answer = KadFake::ReadRequest(fd, 10);
      return answer.has_value();
    }));
    EXPECT_EQ(answer->op, 150u);
    EXPECT_EQ(answer->txid, 0u);
    EXPECT_EQ(answer->payload, Cat({Word(c.txid), Word(c.code)}));
  }
  EXPECT_EQ(callback.m_text, "replace-existing");
  EXPECT_STREQ(KUIDToString(callback.m_kuid).c_str(), "<kuid2:1:2:3>");
  KadFake::Write(fd, Cat({Reply(r1->txid, {}), Reply(r2->txid, {})}));
  EXPECT_TRUE(withCallback.get());
  EXPECT_TRUE(without.get());
}

TEST_F(KADConnectionTest, RequestOutlivesACallbackStillRunningWhenTheLinkDrops) {
  const int fd = Open();
  FixedCallback callback(1, 400ms);
  auto sent = SendAsync(40, {}, nullptr, &callback);
  const auto r = KadFake::ReadRequest(fd);
  ASSERT_TRUE(r);
  KadFake::Write(fd, Note(2, Cat({Word(r->txid), StreamString("q"), Word(0xFFFFFFFF), Word(0xFFFFFFFF)})));
  ASSERT_TRUE(ServiceUntil([&] { return callback.m_started.load(); }));
  shutdown(fd, SHUT_RDWR);
  // The requester may not leave while its callback object is in use.
  EXPECT_FALSE(sent.get());
  EXPECT_TRUE(callback.m_done.load());
}

std::atomic<uint32_t> g_noteValue{0};
std::atomic<uint64_t> g_transferId{0};
std::atomic<uint32_t> g_transferWord{0};

TEST_F(KADConnectionTest, NotesReachTheirHandlers) {
  KADOpenDatabaseOptions options;
  options.noteHandler = [](uint32_t value) { g_noteValue = value; };
  const int fd = Open(options);
  KADSetHostCommandHandler([](TStream& payload, TStream& answer) {
    uint32_t command = 0;
    payload.ReadU32(command);
    answer.WriteU32(command + 100);
  });
  KADSetTransferNoteHandler([](uint64_t id, TStream& state) {
    uint32_t word = 0;
    state.ReadU32(word);
    g_transferWord = word;
    g_transferId = id;
  });
  g_noteValue = 0;
  g_transferId = 0;
  g_transferWord = 0;
  KadFake::Write(fd, Cat({Note(0, Word(77)), Note(1, Word(3)),
                          Note(4, Cat({Word(0x89ABCDEF), Word(0x01234567), Word(55)})), Note(9, Word(1))}));
  // Kinds 0 and 1 run on the main thread when it services its tasks.
  ASSERT_TRUE(ServiceUntil([] { return g_noteValue.load() == 77; }));
  std::optional<KadFake::Request> answer;
  ASSERT_TRUE(ServiceUntil([&] {
    answer = KadFake::ReadRequest(fd, 10);
    return answer.has_value();
  }));
  EXPECT_EQ(answer->op, 141u);
  EXPECT_EQ(answer->txid, 0u);
  EXPECT_EQ(answer->payload, Word(103));
  // A transfer note is handed over on the receiving thread as it is read,
  // which a busy machine may put after the main thread's answer above.
  ASSERT_TRUE(ServiceUntil([] { return g_transferId.load() != 0; }));
  EXPECT_EQ(g_transferId.load(), 0x0123456789ABCDEFull);
  EXPECT_EQ(g_transferWord.load(), 55u);
  EXPECT_TRUE(KADIsConnected());
}

std::vector<std::string> g_hostEvents;

TEST_F(KADConnectionTest, HostCommandsRunOneAtATimeWhileOtherNotesPassThem) {
  KADOpenDatabaseOptions options;
  options.noteHandler = [](uint32_t value) { g_noteValue = value; };
  const int fd = Open(options);
  g_noteValue = 0;
  g_hostEvents.clear();
  // The first command services the main thread while it works, as a command
  // waiting for its own tasks does; it waits for the note sent after the
  // second command.
  KADSetHostCommandHandler([](TStream& payload, TStream& answer) {
    uint32_t command = 0;
    payload.ReadU32(command);
    g_hostEvents.push_back("start " + std::to_string(command));
    if (command == 1) {
      EXPECT_TRUE(ServiceUntil([] { return g_noteValue.load() == 77; }));
    }
    g_hostEvents.push_back("end " + std::to_string(command));
    answer.WriteU32(command + 100);
  });
  KadFake::Write(fd, Cat({Note(1, Word(1)), Note(1, Word(2)), Note(0, Word(77))}));
  std::vector<std::vector<uint8_t>> answers;
  ASSERT_TRUE(ServiceUntil([&] {
    if (auto answer = KadFake::ReadRequest(fd, 10)) answers.push_back(answer->payload);
    return answers.size() == 2;
  }));
  EXPECT_EQ(g_hostEvents, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2"}));
  EXPECT_EQ(answers, (std::vector<std::vector<uint8_t>>{Word(101), Word(102)}));
}

TEST_F(KADConnectionTest, TruncatedNoteEndsTheConnectionAndTheNextRequestReconnects) {
  const int fd = Open();
  KadFake::Write(fd, Cat({Word(0x6E6F7465u), Word(0), Word(100), Word(1)}));
  shutdown(fd, SHUT_RDWR);
  ASSERT_TRUE(ServiceUntil([] { return !KADIsConnected(); }));
  auto sent = SendAsync(0, {}, nullptr);
  const int again = m_fake->NextConnection();
  ASSERT_GE(again, 0);
  const auto r = KadFake::ReadRequest(again);
  ASSERT_TRUE(r);
  KadFake::Write(again, Reply(r->txid, {}));
  EXPECT_TRUE(sent.get());
}

TEST_F(KADConnectionTest, TimedRequestGivesUpOnASilentDaemonAndDropsTheLateReply) {
  const int fd = Open();
  ZunTest::ScopedLogCapture log;
  TBuffer request, reply;
  EXPECT_FALSE(KADSendRequestTimed(0, request, reply, 200));
  EXPECT_TRUE(log.Contains("no reply to operation 0 within 200 ms"));
  const auto r = KadFake::ReadRequest(fd);
  ASSERT_TRUE(r);
  std::vector<uint8_t> got;
  auto next = SendAsync(0, {}, &got);
  const auto r2 = KadFake::ReadRequest(fd);
  ASSERT_TRUE(r2);
  KadFake::Write(fd, Cat({Reply(r->txid, {1}), Reply(r2->txid, {2})}));
  EXPECT_TRUE(next.get());
  EXPECT_EQ(got, std::vector<uint8_t>({2}));
}

TEST_F(KADConnectionTest, CloseDaemonReturnsOnlyOnceTheDaemonHangsUp) {
  const int fd = Open();
  const auto start = std::chrono::steady_clock::now();
  std::thread daemon([fd] {
    const auto r = KadFake::ReadRequest(fd);
    if (!r) return;
    KadFake::Write(fd, Reply(r->txid, {}));
    std::this_thread::sleep_for(300ms);
    shutdown(fd, SHUT_RDWR);
  });
  KADCloseDaemon();
  daemon.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_FALSE(KADIsConnected());
}

TEST_F(KADConnectionTest, RequestsFailWhileTheDatabaseIsClosed) {
  TBuffer request, reply;
  EXPECT_FALSE(KADSendRequest(0, request, reply));
  EXPECT_FALSE(KADPostRequest(0, request));
  EXPECT_EQ(m_fake->HandshakesSeen(), 0);
  EXPECT_EQ(KADCountPendingTransactions(), 0u);
}

TEST_F(KADConnectionTest, CloseSendsTheGoodbyeWord) {
  const int fd = Open();
  KADCloseDatabase();
  const auto word = KadFake::ReadExactly(fd, 4);
  ASSERT_TRUE(word);
  EXPECT_EQ(*word, Word(1));
  EXPECT_TRUE(KadFake::WaitForClose(fd));
  EXPECT_FALSE(KADIsDatabaseOpen());
}

// Only the operation table's numbers go to the daemon, each the way its row
// says: a number without a row, a posted operation sent for an answer and an
// answered one posted fail before a byte is sent.
TEST_F(KADConnectionTest, OnlyTheTablesOperationsLeaveAsTheirRowsSay) {
  const int fd = Open();
  TBuffer request;
  TBuffer reply;
  EXPECT_FALSE(KADSendRequest(7, request, reply));
  EXPECT_FALSE(KADSendRequest(kKADOpRepairDatabase, request, reply));
  EXPECT_FALSE(KADPostRequest(kKADOpGenerateKUID, request));
  EXPECT_FALSE(KADFinishRequest(KADBeginRequest(4242, request), reply));
  auto sent = SendAsync(kKADOpLiveness, {}, nullptr);
  const auto r = KadFake::ReadRequest(fd);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->op, uint32_t{kKADOpLiveness}) << "nothing went before it";
  KadFake::Write(fd, Reply(r->txid, {}));
  EXPECT_TRUE(sent.get());
}

}  // namespace
