// The repair task against a scripted daemon, with its sleeps taken by a fake
// clock: the requests it sends, what its owner hears, when it stops polling,
// and one repair at a time.

#include "tasks/KADTaskRepairDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "assetdb/KADConnection.h"
#include "platform/zun/testkit/FakeClock.h"
#include "soup/InterfaceTextDB.h"
#include "tests/assetdb/FakeDaemon.h"
#include "tests/assetdb/ScriptedDaemonTest.h"

namespace {

using Bytes = std::vector<uint8_t>;
using KadFake::Cat;
using KadFake::Word;

// Str("ab") gives 02 00 00 00 61 62.
Bytes Str(const std::string& s) { return Cat({Word(static_cast<uint32_t>(s.size())), Bytes(s.begin(), s.end())}); }
// Sends the float's own bits as a word: 0.25f is 0x3E800000, so 00 00 80 3E.
Bytes Float(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return Word(u);
}
// The reply to a poll: a byte for running, the fraction, then the status. With "Checking" that is
// 1 + 4 + 4 + 8 = 17 bytes.
Bytes Progress(bool running, float fraction, const std::string& status) {
  return Cat({Bytes{static_cast<uint8_t>(running)}, Float(fraction), Str(status)});
}

// The repair's thread writes these lists under the lock. The tests read them without it, but only
// after the future's get() or when the repair ran on their own thread.
class RecordingTask : public KADTask {
 public:
  void SetProgress(float fraction) override {
    std::lock_guard<std::mutex> guard(lock);
    progress.push_back(fraction);
  }
  void SetStatusText(const Zun::String& text) override {
    std::lock_guard<std::mutex> guard(lock);
    status.emplace_back(text.c_str());
  }
  std::mutex lock;
  std::vector<float> progress;
  std::vector<std::string> status;
};

// The test's thread plays the daemon on m_fd while the repair runs on another, so each test must
// answer the requests in the order they are sent.
class KADTaskRepairDatabaseTest : public KadFake::OpenScriptedDaemonTest {
 protected:
  void SetUp() override {
    OpenScriptedDaemonTest::SetUp();
    // A fatal failure in the base's SetUp returns only from that function, so it has to be asked
    // for here.
    if (HasFatalFailure()) return;
    m_clock = std::make_unique<ZunTest::ScopedFakeClock>();
  }
  void TearDown() override {
    m_clock.reset();
    ScriptedDaemonTest::TearDown();
  }
  // The next request must be op (with payload); it gets reply, after notes.
  uint32_t Answer(uint32_t op, const Bytes& payload, const Bytes& reply, const Bytes& notes = {}) {
    const std::optional<KadFake::Request> r = KadFake::ReadRequest(m_fd);
    EXPECT_TRUE(r.has_value()) << "op " << op;
    if (!r) return 0;
    EXPECT_EQ(r->op, op);
    EXPECT_EQ(r->payload, payload) << "op " << op;
    // Notes go ahead of the reply in one write, so they are on the wire before the answer the
    // repair waits for.
    EXPECT_TRUE(KadFake::Write(m_fd, Cat({notes, KadFake::Reply(r->txid, reply)})));
    return r->txid;
  }
  // The future gives whether the repair was seen to its end.
  std::future<bool> RunRepair(RecordingTask& task, uint32_t depth) {
    // Without launch::async the repair could be put off until get(), and Answer would wait for a
    // request nobody sends. The task is held by reference and must outlive the future.
    return std::async(std::launch::async, [&task, depth] {
      KADTaskRepairDatabase repair(depth);
      repair.RunOnCurrentThread(&task);
      return repair.SeenToEnd();
    });
  }
  // Nothing more is sent within a short wait.
  bool Quiet() { return !KadFake::ReadRequest(m_fd, 200).has_value(); }

  std::unique_ptr<ZunTest::ScopedFakeClock> m_clock;
};

TEST_F(KADTaskRepairDatabaseTest, PollsUntilTheDaemonSaysItIsOverAndKeepsItsMessages) {
  RecordingTask task;
  std::future<bool> done = RunRepair(task, KADTaskRepairDatabase::kDepthExtended);
  const uint32_t start = Answer(3, Word(150), {});
  // The repair's messages come later, as notes of the start request.
  const Bytes message = Cat({Word(start), Word(0), Word(1), Word(3), Str("The database file is damaged."), Word(0)});
  Answer(4, {}, Progress(true, 0.25f, "Checking"));
  Answer(4, {}, Progress(true, 0.75f, "Reading"), KadFake::Note(3, message));
  Answer(4, {}, Progress(false, 1.0f, "Finished"));
  EXPECT_TRUE(done.get());
  // The last reply says the repair is over, so its "Finished" and 1.0 are not passed on.
  EXPECT_EQ(task.status, (std::vector<std::string>{"Checking", "Reading"}));
  EXPECT_EQ(task.progress, (std::vector<float>{0.25f, 0.75f}));
  // One second before the first poll, then 250 ms before each later one; the fake clock records
  // these waits.
  EXPECT_EQ(m_clock->Delays(), (std::vector<uint32_t>{1000, 250, 250}));
  ASSERT_EQ(task.CountEntries(), 1u);
  EXPECT_EQ(task.GetErrorCount(), 1u);
  EXPECT_STREQ(task.GetEntry(0).text.c_str(), "The database file is damaged.");
  EXPECT_FALSE(KADTaskRepairDatabase::IsRepairRunning());
  EXPECT_TRUE(Quiet());
}

// A first reply that is already not running counts as seen to the end, yet its empty status and
// 0.0 never reach the task.
TEST_F(KADTaskRepairDatabaseTest, AFailingFirstPollReportsNothing) {
  RecordingTask task;
  std::future<bool> done = RunRepair(task, KADTaskRepairDatabase::kDepthBase);
  Answer(3, Word(20), {});
  Answer(4, {}, Progress(false, 0.0f, ""));
  EXPECT_TRUE(done.get()) << "the daemon said it was over";
  EXPECT_TRUE(task.status.empty());
  EXPECT_TRUE(task.progress.empty());
  EXPECT_FALSE(KADTaskRepairDatabase::IsRepairRunning());
  EXPECT_EQ(m_clock->Delays(), (std::vector<uint32_t>{1000}));
}

TEST_F(KADTaskRepairDatabaseTest, ACancelBeforeTheFirstPollStillPassesOneReport) {
  RecordingTask task;
  // Asked for before the repair starts, so the outcome does not depend on which thread is faster.
  // The start request and one poll are still sent.
  task.RequestStop();
  std::future<bool> done = RunRepair(task, KADTaskRepairDatabase::kDepthDefault);
  Answer(3, Word(100), {});
  Answer(4, {}, Progress(true, 0.5f, "Scanning"));
  EXPECT_FALSE(done.get()) << "stopped before the daemon said it was over";
  EXPECT_EQ(task.status, (std::vector<std::string>{"Scanning"}));
  EXPECT_EQ(task.progress, (std::vector<float>{0.5f}));
  EXPECT_TRUE(Quiet()) << "no further poll, and nothing tells the daemon to stop";
  EXPECT_FALSE(KADTaskRepairDatabase::IsRepairRunning());
}

TEST_F(KADTaskRepairDatabaseTest, ASecondRepairWhileOneRunsOnlySaysSo) {
  RecordingTask first;
  std::future<bool> done = RunRepair(first, KADTaskRepairDatabase::kDepthDefault);
  Answer(3, Word(100), {});
  // The first now waits for its first poll.
  ASSERT_TRUE(KADTaskRepairDatabase::IsRepairRunning());
  RecordingTask second;
  KADTaskRepairDatabase repair(KADTaskRepairDatabase::kDepthBase);
  // Runs on the test's own thread, the one that answers requests, so a refused repair has to
  // return without needing a reply.
  repair.RunOnCurrentThread(&second);
  // The expected text goes through the same lookup, so the check does not depend on the wording.
  EXPECT_EQ(second.status,
            (std::vector<std::string>{GetLocalisedText(Zun::PString("$kadtask_repair_err_duplicate")).c_str()}));
  EXPECT_EQ(repair.GetProgressTarget(), &second);
  // The first repair must be over before Quiet looks, or a poll of its own would count as
  // something the second sent.
  Answer(4, {}, Progress(false, 0.0f, ""));
  done.get();
  EXPECT_TRUE(Quiet()) << "the second sent nothing";
}

}  // namespace
