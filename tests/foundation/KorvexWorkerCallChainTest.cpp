/*
 * Runs chains of callbacks through a real ThreadTaskQueue and checks their order, their threads
 * and when the callbacks are destroyed. Steps are added with the kind of thread they need, Start
 * hands the chain to the queue, and WaitUntilDone returns true once the chain is finished or false
 * when the queue stops first. Steps log into shared records under a lock, because workers and the
 * test thread both write there.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "TaskTestSupport.h"
#include "foundation/threads/KorvexWorkerCallChain.h"
#include "foundation/threads/MainThread.h"
#include "foundation/threads/ThreadTaskQueue.h"
#include "platform/os/Process.h"
#include "platform/zun/testkit/FakeClock.h"

namespace {

using TaskTest::LambdaCallback;
using TaskTest::SpinUntil;

uint32_t Me() { return OSSupport::GetCurrentThreadId(); }

struct StepRecord {
  int step;
  uint32_t thread;
  uintptr_t argument;
};

class KorvexWorkerCallChainTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterMainThread("main"); }

  // The chain takes over the returned callback, so the tests never delete it and watch destroyed
  // instead. The lambda captures the fixture, which must outlive the step.
  LambdaCallback* Step(int n) {
    return new LambdaCallback(
        [this, n](uintptr_t argument) {
          std::lock_guard<std::mutex> guard(lock);
          records.push_back({n, Me(), argument});
          return 0;
        },
        &destroyed);
  }

  std::vector<StepRecord> Records() {
    std::lock_guard<std::mutex> guard(lock);
    return records;
  }

  ZunTest::ScopedFakeClock clock;  // outlives the queue and its workers
  std::mutex lock;
  std::vector<StepRecord> records;
  std::atomic<int> destroyed{0};
  TaskTest::Watchdog watchdog;
  // Declared last and so destroyed first, while the lock, records and counter that steps use still
  // exist.
  ThreadTaskQueue queue;
};

TEST_F(KorvexWorkerCallChainTest, StepsRunInOrderEachOnItsKindOfThread) {
  KorvexWorkerCallChain chain;
  chain.AddStep(Step(0), kThreadTaskWorker);
  chain.AddStep(Step(1), kThreadTaskMainThread);
  chain.AddStep(Step(2), kThreadTaskWorker);
  chain.Start(queue);
  EXPECT_TRUE(chain.IsRunning());
  // Step 1 belongs to the main thread, which only services the queue inside
  // this wait: the chain can only finish because the wait runs it.
  EXPECT_TRUE(chain.WaitUntilDone());
  EXPECT_FALSE(chain.IsRunning());

  const std::vector<StepRecord> got = Records();
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].step, i);
    EXPECT_EQ(got[i].argument, 0u) << "step " << i;
  }
  EXPECT_NE(got[0].thread, Me());
  EXPECT_EQ(got[1].thread, Me());
  EXPECT_NE(got[2].thread, Me());
  EXPECT_EQ(destroyed.load(), 3);  // every step's callback went after it ran
  EXPECT_EQ(chain.StepsLeft(), 0u);
}

TEST_F(KorvexWorkerCallChainTest, ChainWithoutStepsIsDoneAtOnce) {
  KorvexWorkerCallChain chain;
  // With no steps the chain is done as soon as Start returns, and nothing is left in the queue.
  chain.Start(queue);
  EXPECT_FALSE(chain.IsRunning());
  EXPECT_TRUE(chain.WaitUntilDone());
  EXPECT_FALSE(queue.HasPendingTasks());
}

TEST_F(KorvexWorkerCallChainTest, StepsThatNeverRanAreDeletedWithTheChain) {
  {
    KorvexWorkerCallChain chain;
    chain.AddStep(Step(0), kThreadTaskWorker);
    chain.AddStep(Step(1), kThreadTaskMainThread);
  }
  EXPECT_EQ(destroyed.load(), 2);
  EXPECT_TRUE(Records().empty());
}

TEST_F(KorvexWorkerCallChainTest, WaitReturnsWhenTheQueueIsStopped) {
  queue.Stop();
  KorvexWorkerCallChain chain;
  chain.AddStep(Step(0), kThreadTaskWorker);
  chain.Start(queue);
  EXPECT_FALSE(chain.WaitUntilDone());
  EXPECT_TRUE(Records().empty());
}

TEST_F(KorvexWorkerCallChainTest, QueueStoppingMidChainEndsTheWaitSafely) {
  // These two flags hold the first step halfway: it reports running, then spins until go, so the
  // stop is sure to begin before the step ends.
  std::atomic<bool> running{false}, go{false};
  auto chain = std::make_unique<KorvexWorkerCallChain>();
  chain->AddStep(new LambdaCallback(
                     [&](uintptr_t) {
                       running = true;
                       SpinUntil([&] { return go.load(); });
                       return 0;
                     },
                     &destroyed),
                 kThreadTaskWorker);
  chain->AddStep(Step(1), kThreadTaskMainThread);
  chain->Start(queue);
  SpinUntil([&] { return running.load(); });
  // Stop blocks until the first step ends, and that step waits for go, which this thread sets
  // below. Calling Stop here directly would deadlock.
  std::thread stopper([&] { queue.Stop(); });  // waits for the busy worker
  // Setting go any earlier could let the first step finish before the stop begins, and the wait
  // might then run step 1 and return true.
  SpinUntil([&] { return queue.IsStopping(); });
  go = true;
  EXPECT_FALSE(chain->WaitUntilDone());
  chain.reset();  // nothing of the queue refers to the chain any more
  stopper.join();
  EXPECT_TRUE(Records().empty());
  EXPECT_EQ(destroyed.load(), 2);
}

TEST_F(KorvexWorkerCallChainTest, WaiterMayDeleteTheChainTheMomentItIsDone) {
  // Deleting right after the wait leaves the worker no time for a late access to the chain; 200
  // rounds give such a race many chances to show.
  for (int i = 0; i < 200; ++i) {
    auto* chain = new KorvexWorkerCallChain;
    chain->AddStep(Step(i), kThreadTaskWorker);
    chain->Start(queue);
    ASSERT_TRUE(chain->WaitUntilDone());
    delete chain;
  }
  EXPECT_EQ(destroyed.load(), 200);
}

}  // namespace
