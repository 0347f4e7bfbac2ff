#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "TaskTestSupport.h"
#include "foundation/threads/MainThread.h"
#include "foundation/threads/TaskGuard.h"
#include "foundation/threads/ThreadTaskQueue.h"
#include "platform/os/Process.h"
#include "platform/zun/testkit/FakeClock.h"

namespace {

using TaskTest::LambdaCallback;
using TaskTest::SpinUntil;

uint32_t Me() { return OSSupport::GetCurrentThreadId(); }

class ThreadTaskQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterMainThread("main");
    ResetThreadTaskSignal();
  }

  // A callback that records the thread it ran on and the argument it got.
  LambdaCallback* Recorder(std::atomic<uint32_t>& thread, std::atomic<uintptr_t>* argument = nullptr) {
    return new LambdaCallback(
        [&thread, argument](uintptr_t a) {
          thread = Me();
          if (argument) *argument = a;
          return 0;
        },
        &destroyed);
  }

  // Posters poll for their task every millisecond; on this clock a poll
  // only yields. Declared first, so it outlives every queue of a test.
  ZunTest::ScopedFakeClock pollClock;
  std::atomic<int> destroyed{0};
  TaskTest::Watchdog watchdog;
};

TEST_F(ThreadTaskQueueTest, ThreadBitsTellTheMainThreadApart) {
  EXPECT_TRUE(IsMainThread());
  EXPECT_EQ(GetThreadTaskBit(), 16u);
  EXPECT_EQ(GetMainThreadId(), Me());
  EXPECT_STREQ(GetMainThreadName().c_str(), "main");
  uint32_t otherBit = 0;
  bool otherIsMain = true;
  std::thread other([&] {
    otherBit = GetThreadTaskBit();
    otherIsMain = IsMainThread();
  });
  other.join();
  EXPECT_EQ(otherBit, 1u);
  EXPECT_FALSE(otherIsMain);
}

TEST_F(ThreadTaskQueueTest, TaskTheCallerMayRunRunsAtOnceOnTheCaller) {
  ThreadTaskQueue queue;
  std::atomic<uint32_t> ranOn{0};
  std::atomic<uintptr_t> argument{0};
  EXPECT_TRUE(PostThreadTask(queue, Recorder(ranOn, &argument), 0, 77));
  EXPECT_EQ(ranOn.load(), Me());
  EXPECT_EQ(argument.load(), 77u);
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_FALSE(queue.HasPendingTasks());
  EXPECT_EQ(queue.WorkerCount(), 0u);
}

TEST_F(ThreadTaskQueueTest, NoWaitTaskIsQueuedEvenWhenTheCallerCouldRunIt) {
  ThreadTaskQueue queue;
  std::atomic<uint32_t> ranOn{0};
  const uint32_t messages = ThreadTaskMessagesPosted();
  EXPECT_TRUE(PostThreadTask(queue, Recorder(ranOn), kThreadTaskMainThread | kThreadTaskNoWait, 0));
  EXPECT_EQ(ranOn.load(), 0u);
  EXPECT_TRUE(queue.HasPendingTasks());
  EXPECT_TRUE(WaitForThreadTaskSignal(0));
  EXPECT_EQ(ThreadTaskMessagesPosted(), messages + 1);

  EXPECT_EQ(queue.RunPendingThreadTasks(0), 0u);  // one was queued: 1 - 1
  EXPECT_EQ(ranOn.load(), Me());
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_FALSE(WaitForThreadTaskSignal(0));  // servicing cleared the signal
  EXPECT_EQ(queue.RunPendingThreadTasks(0), 0u);
}

TEST_F(ThreadTaskQueueTest, MainThreadMessageIsPostedOncePerService) {
  ThreadTaskQueue queue;
  std::atomic<uint32_t> ranOn{0};
  const uint32_t messages = ThreadTaskMessagesPosted();
  PostThreadTask(queue, Recorder(ranOn), kThreadTaskMainThread | kThreadTaskNoWait, 0);
  PostThreadTask(queue, Recorder(ranOn), kThreadTaskMainThread | kThreadTaskNoWait, 0);
  EXPECT_EQ(ThreadTaskMessagesPosted(), messages + 1);
  EXPECT_EQ(queue.RunPendingThreadTasks(0), 1u);  // two were queued
  PostThreadTask(queue, Recorder(ranOn), kThreadTaskMainThread | kThreadTaskNoWait, 0);
  EXPECT_EQ(ThreadTaskMessagesPosted(), messages + 2);
  while (queue.RunPendingThreadTasks(0) != 0) {
  }
  EXPECT_FALSE(queue.HasPendingTasks());
}

TEST_F(ThreadTaskQueueTest, MaskedClassBitsAreSkipped) {
  ThreadTaskQueue queue;
  std::atomic<uint32_t> ranOn{0};
  PostThreadTask(queue, Recorder(ranOn), kThreadTaskMainThread | kThreadTaskClass4 | kThreadTaskNoWait, 0);
  EXPECT_EQ(queue.RunPendingThreadTasks(kThreadTaskClass4), 0u);
  EXPECT_EQ(ranOn.load(), 0u);
  queue.RunPendingThreadTasks(0);
  EXPECT_EQ(ranOn.load(), Me());
}

TEST_F(ThreadTaskQueueTest, MainThreadLeavesWorkerTasksToAWorker) {
  ThreadTaskQueue queue;
  std::atomic<uint32_t> ranOn{0};
  EXPECT_TRUE(PostThreadTask(queue, Recorder(ranOn), kThreadTaskWorker | kThreadTaskNoWait, 0));
  EXPECT_EQ(queue.RunPendingThreadTasks(0), 0u);
  SpinUntil([&] { return ranOn.load() != 0; });
  EXPECT_NE(ranOn.load(), Me());
  EXPECT_EQ(queue.WorkerCount(), 1u);
}

TEST_F(ThreadTaskQueueTest, PosterThatWaitsReturnsAfterAWorkerRanItsTask) {
  ThreadTaskQueue queue;
  std::atomic<uint32_t> ranOn{0};
  EXPECT_TRUE(PostThreadTask(queue, Recorder(ranOn), kThreadTaskWorker, 0));
  EXPECT_NE(ranOn.load(), 0u);
  EXPECT_NE(ranOn.load(), Me());
  EXPECT_EQ(destroyed.load(), 1);
}

TEST_F(ThreadTaskQueueTest, WorkerPostsMainTaskAndWaitsWhileMainServices) {
  ThreadTaskQueue queue;
  std::atomic<uint32_t> workerId{0}, mainRanOn{0};
  std::atomic<bool> finished{false};
  PostThreadTask(queue, new LambdaCallback([&](uintptr_t) {
                   workerId = Me();
                   PostThreadTask(queue, Recorder(mainRanOn), kThreadTaskMainThread, 0);
                   finished = true;
                   return 0;
                 }),
                 kThreadTaskWorker | kThreadTaskNoWait, 0);
  while (!finished.load()) ServiceMainThread(queue);
  EXPECT_EQ(mainRanOn.load(), Me());
  EXPECT_NE(workerId.load(), Me());
}

TEST_F(ThreadTaskQueueTest, ServiceRunsOnlyTheTasksQueuedWhenItStarted) {
  ThreadTaskQueue queue;
  std::vector<int> order;
  auto add = [&](int n) {
    return new LambdaCallback([&order, &queue, n](uintptr_t) {
      order.push_back(n);
      if (n == 1)  // a task that queues another one
        PostThreadTask(queue, new LambdaCallback([&order](uintptr_t) {
                         order.push_back(4);
                         return 0;
                       }),
                       kThreadTaskMainThread | kThreadTaskNoWait, 0);
      return 0;
    });
  };
  for (int n = 1; n <= 3; ++n) PostThreadTask(queue, add(n), kThreadTaskMainThread | kThreadTaskNoWait, 0);
  ServiceMainThread(queue);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(queue.HasPendingTasks());
  ServiceMainThread(queue);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(ThreadTaskQueueTest, IdleWorkerRetiresAfterThirtySecondsAndANewOneStarts) {
  ZunTest::ScopedFakeClock clock;  // outlives the queue and its workers
  ThreadTaskQueue queue;
  std::atomic<uint32_t> first{0}, second{0};
  ASSERT_TRUE(PostThreadTask(queue, Recorder(first), kThreadTaskWorker, 0));
  SpinUntil([&] { return queue.HasIdleWorker(); });
  EXPECT_EQ(queue.WorkerCount(), 1u);

  clock.Advance(ThreadTaskQueue::kWorkerIdleMs);
  queue.WakeWorker();  // an idle worker is woken, finds nothing and ends
  SpinUntil([&] { return queue.WorkerCount() == 0; });
  EXPECT_FALSE(queue.HasIdleWorker());

  ASSERT_TRUE(PostThreadTask(queue, Recorder(second), kThreadTaskWorker, 0));
  EXPECT_NE(second.load(), 0u);
  EXPECT_NE(second.load(), first.load());
  EXPECT_EQ(queue.WorkerCount(), 1u);
}

TEST_F(ThreadTaskQueueTest, BusyPoolGrowsOnlyOnceTheApplicationClockMovedFiveSeconds) {
  ZunTest::ScopedFakeClock clock;
  ResetApplicationClock();
  // Declared before the queue: its workers read them until the queue is gone.
  std::atomic<bool> release{false};
  std::atomic<uint32_t> blockerOn{0}, secondOn{0};
  ThreadTaskQueue queue;
  ServiceMainThread(queue);  // application clock starts at 0
  PostThreadTask(queue, new LambdaCallback([&](uintptr_t) {
                   blockerOn = Me();
                   SpinUntil([&] { return release.load(); });
                   return 0;
                 }),
                 kThreadTaskWorker | kThreadTaskNoWait, 0);
  SpinUntil([&] { return blockerOn.load() != 0; });
  PostThreadTask(queue, Recorder(secondOn), kThreadTaskWorker | kThreadTaskNoWait, 0);
  // Without the main thread's service the clock stands still, so the one
  // busy worker is all there is.
  EXPECT_EQ(queue.WorkerCount(), 1u);
  EXPECT_EQ(secondOn.load(), 0u);

  clock.Advance(6000);
  ServiceMainThread(queue);  // moves the clock; skipping the worker task wakes the pool
  SpinUntil([&] { return secondOn.load() != 0; });
  EXPECT_NE(secondOn.load(), blockerOn.load());
  EXPECT_EQ(queue.WorkerCount(), 2u);
  release = true;
  ResetApplicationClock();
}

// Tasks posted to idle workers each get a worker, however quickly they come:
// here no task can end until every one of them has started. (On the
// fixture's clock idle workers never retire, so only wakes start them.)
TEST_F(ThreadTaskQueueTest, TasksPostedTogetherAllStartOnIdleWorkers) {
  constexpr int kTasks = 8;
  // Declared before the queue: its workers use them until the queue is gone.
  std::mutex lock;
  std::condition_variable changed;
  int started = 0;
  bool giveUp = false;
  ThreadTaskQueue queue;
  queue.ReserveWorkers(kTasks);
  SpinUntil([&] { return queue.IdleWorkerCount() == kTasks; });
  for (int i = 0; i < kTasks; ++i)
    PostThreadTask(queue, new LambdaCallback([&](uintptr_t) {
                     std::unique_lock<std::mutex> hold(lock);
                     ++started;
                     changed.notify_all();
                     changed.wait(hold, [&] { return started == kTasks || giveUp; });
                     return 0;
                   }),
                   kThreadTaskWorker | kThreadTaskNoWait, 0);
  {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait_for(hold, std::chrono::seconds(60), [&] { return started == kTasks; });
    EXPECT_EQ(started, kTasks);
    giveUp = true;
  }
  changed.notify_all();
}

TEST_F(ThreadTaskQueueTest, DestroyingTheQueueFailsAWaitingPoster) {
  auto* queue = new ThreadTaskQueue;
  std::atomic<uint32_t> ranOn{0};
  std::atomic<int> result{-1};
  std::thread poster([&] { result = PostThreadTask(*queue, Recorder(ranOn), kThreadTaskMainThread, 5) ? 1 : 0; });
  SpinUntil([&] { return queue->HasPendingTasks(); });
  delete queue;
  poster.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(ranOn.load(), 0u);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST_F(ThreadTaskQueueTest, StopLetsWaitingPostersGoAndLaterWaitingPostsFailAtOnce) {
  ThreadTaskQueue queue;
  std::atomic<uint32_t> ranOn{0};
  std::atomic<int> result{-1};
  std::thread poster([&] { result = PostThreadTask(queue, Recorder(ranOn), kThreadTaskMainThread, 0) ? 1 : 0; });
  SpinUntil([&] { return queue.HasPendingTasks(); });
  queue.Stop();
  poster.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(queue.RunPendingThreadTasks(0), 0u);

  bool late = true;
  std::thread latePoster([&] { late = PostThreadTask(queue, Recorder(ranOn), kThreadTaskMainThread, 0); });
  latePoster.join();
  EXPECT_FALSE(late);
  EXPECT_EQ(ranOn.load(), 0u);
  EXPECT_EQ(destroyed.load(), 2);
}

TEST_F(ThreadTaskQueueTest, CancellingAnOwnersTasksFailsItsWaitingPoster) {
  ThreadTaskQueue queue;
  std::atomic<uint32_t> cancelledOn{0}, keptOn{0};
  std::atomic<int> result{-1};
  std::thread poster([&] { result = PostThreadTask(queue, Recorder(cancelledOn), kThreadTaskMainThread, 42) ? 1 : 0; });
  SpinUntil([&] { return queue.HasPendingTasks(); });
  PostThreadTask(queue, Recorder(keptOn), kThreadTaskMainThread | kThreadTaskNoWait, 7);
  queue.CancelTasksOfOwner(42, true);
  poster.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(cancelledOn.load(), 0u);
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(queue.RunPendingThreadTasks(0), 0u);  // only the other owner's task was left
  EXPECT_EQ(keptOn.load(), Me());
}

TEST_F(ThreadTaskQueueTest, CancelWithWaitReturnsOnlyAfterTheOwnersRunningTaskEnds) {
  ThreadTaskQueue queue;
  std::atomic<bool> started{false}, release{false}, ended{false};
  PostThreadTask(queue, new LambdaCallback([&](uintptr_t) {
                   started = true;
                   SpinUntil([&] { return release.load(); });
                   ended = true;
                   return 0;
                 }),
                 kThreadTaskWorker | kThreadTaskNoWait, 9);
  SpinUntil([&] { return started.load(); });
  EXPECT_TRUE(queue.IsOwnerTaskRunning(9));
  std::thread releaser([&] { release = true; });
  queue.CancelTasksOfOwner(9, true);
  EXPECT_TRUE(ended.load());
  EXPECT_FALSE(queue.IsOwnerTaskRunning(9));
  releaser.join();
}

TEST_F(ThreadTaskQueueTest, UnguardedExceptionTravelsOnAndTheQueueStaysSound) {
  ExceptionGuardActive = 0;
  ThreadTaskQueue queue;
  auto* thrower = new LambdaCallback([](uintptr_t) -> int32_t { throw std::runtime_error("task failed"); }, &destroyed);
  EXPECT_THROW(PostThreadTask(queue, thrower, 0, 0), std::runtime_error);
  EXPECT_EQ(destroyed.load(), 1);

  std::atomic<int> result{-1};
  std::thread poster([&] {
    auto* queued = new LambdaCallback([](uintptr_t) -> int32_t { throw std::runtime_error("task failed"); });
    result = PostThreadTask(queue, queued, kThreadTaskMainThread, 3) ? 1 : 0;
  });
  SpinUntil([&] { return queue.HasPendingTasks(); });
  EXPECT_THROW(queue.RunPendingThreadTasks(0), std::runtime_error);
  poster.join();
  EXPECT_EQ(result.load(), 0);  // its task did not complete
  EXPECT_FALSE(queue.IsOwnerTaskRunning(3));
}

TEST(ThreadTaskGuardDeathTest, GuardedExceptionEndsTheProcessWithMinus100) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ExceptionGuardActive = 1;
        ThreadTaskQueue queue;
        PostThreadTask(queue, new LambdaCallback([](uintptr_t) -> int32_t { throw std::runtime_error("boom"); }), 0, 0);
      },
      ::testing::ExitedWithCode(156), "");
  EXPECT_EQ(ExceptionGuardActive.load(), 0);
}

TEST(MainThreadFacts, ApplicationInformationReadsEmpty) {
  EXPECT_EQ(GetApplicationInfoFloat(), 0.0f);
  EXPECT_EQ(GetApplicationInfoNumber(), 0u);
  EXPECT_FALSE(GetApplicationInfoFlag());
  EXPECT_EQ(GetApplicationHookResult(1, 2), 0u);
  std::tm epochDay{};
  epochDay.tm_year = 100;  // 2000-01-01, local time
  epochDay.tm_mday = 1;
  EXPECT_EQ(MakeTime32(epochDay), static_cast<uint32_t>(std::mktime(&epochDay)));
  EXPECT_GT(GetTime32(), MakeTime32(epochDay));
}

TEST(MainThreadFacts, ApplicationClockMovesOnlyWhenTheMainThreadIsServiced) {
  ZunTest::ScopedFakeClock clock(5000);
  ResetApplicationClock();
  ThreadTaskQueue queue;
  ServiceMainThread(queue);
  EXPECT_EQ(GetApplicationTime(), 0.0f);
  clock.Advance(2500);
  EXPECT_EQ(GetApplicationTime(), 0.0f);
  ServiceMainThread(queue);
  EXPECT_FLOAT_EQ(GetApplicationTime(), 2.5f);
  EXPECT_DOUBLE_EQ(GetApplicationTimeF64(), 2.5);
  ResetApplicationClock();
}

}  // namespace
