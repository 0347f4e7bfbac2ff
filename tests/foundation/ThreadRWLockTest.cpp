/*
 * Checks a re-entrant reader/writer lock that identifies holders by thread id, first through
 * single attempts and then through real waits. TryAcquire answers at once, while Acquire retries
 * with growing delays, runs queued tasks and, on the main thread, does chores such as showing a
 * screen and trimming caches. A fake clock with a hook lets one thread play both the waiter and
 * the holder that finally lets go. The last tests use real threads and the program-wide lock,
 * which is shared state and must be left free when a test ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "TaskTestSupport.h"
#include "foundation/threads/LockWaitChores.h"
#include "foundation/threads/MainThread.h"
#include "foundation/threads/ThreadRWLock.h"
#include "foundation/threads/ThreadTaskQueue.h"
#include "foundation/threads/TrimResourceMemory.h"
#include "foundation/threads/BlockingScreen.h"
#include "platform/os/Process.h"
#include "platform/zun/resource/ResourceSystem.h"
#include "platform/zun/testkit/FakeClock.h"
#include "platform/zun/testkit/LogCapture.h"

namespace {

using TaskTest::LambdaCallback;

// Made-up thread ids: the lock takes the id as an argument, so one thread can act for several.
// They must not be 0, which GetExclusiveOwner returns when there is no owner.
constexpr uint32_t kA = 101;
constexpr uint32_t kB = 202;
constexpr uint32_t kC = 303;

// ---- one attempt at a time, explicit thread ids, no threads ----------------

struct LockStep {
  // For Try, the expected value says whether the hold was granted. For Release it says whether
  // that call freed the lock, so false covers both a refused release and one that leaves holds
  // behind. The exclusive flag is ignored for Release.
  enum Kind { Try, Release } kind;
  uint32_t thread;
  bool exclusive;
  bool expected;
};

struct LockScenario {
  const char* name;
  std::vector<LockStep> steps;
  // Holds of all threads added together, re-entries included: one exclusive hold and two shared
  // re-entries by the same thread make 3.
  uint32_t holdsAfter;
};

class ThreadRWLockTable : public ::testing::TestWithParam<LockScenario> {};

TEST_P(ThreadRWLockTable, GrantsAndRefusesAsTheRulesSay) {
  ThreadRWLock lock;
  ZunTest::ScopedLogCapture log;
  const LockScenario& scenario = GetParam();
  for (size_t i = 0; i < scenario.steps.size(); ++i) {
    const LockStep& step = scenario.steps[i];
    const bool result =
        step.kind == LockStep::Try ? lock.TryAcquire(step.thread, step.exclusive) : lock.Release(step.thread);
    EXPECT_EQ(result, step.expected) << "step " << i;
  }
  EXPECT_EQ(lock.Holds(), scenario.holdsAfter);
}

// A shared holder that asks for exclusive is refused even when it is the sole reader, so it has to
// release first. An exclusive holder may take either kind again, but must release once for each
// grant before another thread gets in.
INSTANTIATE_TEST_SUITE_P(
    Rules, ThreadRWLockTable,
    ::testing::Values(
        LockScenario{"ExclusiveHolderReentersBothWays",
                     {{LockStep::Try, kA, true, true},
                      {LockStep::Try, kA, false, true},
                      {LockStep::Try, kA, false, true},
                      {LockStep::Try, kB, false, false},
                      {LockStep::Try, kB, true, false}},
                     3},
        LockScenario{"SharedHolderIsNeverUpgraded",
                     {{LockStep::Try, kA, false, true},
                      {LockStep::Try, kA, true, false},
                      {LockStep::Try, kB, false, true},
                      {LockStep::Try, kB, true, false}},
                     2},
        LockScenario{"ReadersShareAndKeepWriterOut",
                     {{LockStep::Try, kA, false, true},
                      {LockStep::Try, kB, false, true},
                      {LockStep::Try, kC, true, false},
                      {LockStep::Release, kA, false, false},
                      {LockStep::Release, kB, false, true},
                      {LockStep::Try, kC, true, true}},
                     1},
        LockScenario{"OtherThreadsWaitUntilEveryHoldIsReleased",
                     {{LockStep::Try, kA, true, true},
                      {LockStep::Try, kA, true, true},
                      {LockStep::Release, kA, false, false},
                      {LockStep::Try, kB, false, false},
                      {LockStep::Release, kA, false, true},
                      {LockStep::Try, kB, false, true}},
                     1},
        LockScenario{"ReleaseByAThreadThatHoldsNothingIsRefused",
                     {{LockStep::Release, kA, false, false},
                      {LockStep::Try, kA, false, true},
                      {LockStep::Release, kB, false, false},
                      {LockStep::Release, kA, false, true},
                      {LockStep::Release, kA, false, false},
                      {LockStep::Try, kB, true, true}},
                     1}),
    [](const ::testing::TestParamInfo<LockScenario>& info) { return std::string(info.param.name); });

// The hold count goes 2, 1, 2, 1, 0. The released signal comes on with any accepted release, not
// just the last one, and goes off with the next grant. Exclusive mode and its owner last until the
// count reaches 0, even when the remaining hold was asked for as shared.
TEST(ThreadRWLock, LastReleaseFreesAndClearsExclusiveAndEveryReleaseSignals) {
  ThreadRWLock lock;
  ASSERT_TRUE(lock.TryAcquire(kA, true));
  ASSERT_TRUE(lock.TryAcquire(kA, false));
  EXPECT_FALSE(lock.IsReleasedSignalled());
  EXPECT_EQ(lock.GetExclusiveOwner(), kA);
  EXPECT_EQ(lock.HoldsOf(kA), 2u);

  EXPECT_FALSE(lock.Release(kA));
  EXPECT_TRUE(lock.IsReleasedSignalled());
  EXPECT_TRUE(lock.IsExclusive());  // the remaining hold is still the exclusive one
  ASSERT_TRUE(lock.TryAcquire(kA, false));
  EXPECT_FALSE(lock.IsReleasedSignalled());  // a grant resets it

  EXPECT_FALSE(lock.Release(kA));
  EXPECT_TRUE(lock.Release(kA));
  EXPECT_TRUE(lock.IsReleasedSignalled());
  EXPECT_FALSE(lock.IsExclusive());
  EXPECT_EQ(lock.GetExclusiveOwner(), 0u);
  EXPECT_EQ(lock.HoldsOf(kA), 0u);
}

TEST(ThreadRWLock, RefusedReleaseIsLoggedAndChangesNothing) {
  ThreadRWLock lock;
  ZunTest::ScopedLogCapture log;
  ASSERT_TRUE(lock.TryAcquire(kA, true));
  // False alone would not prove the refusal, since a release that leaves holds behind returns
  // false too. The log line and the unchanged count and owner settle it.
  EXPECT_FALSE(lock.Release(kB));
  EXPECT_TRUE(log.Contains("releases a lock it does not hold"));
  EXPECT_EQ(lock.Holds(), 1u);
  EXPECT_EQ(lock.GetExclusiveOwner(), kA);
}

TEST(ThreadRWLock, AnonymousReleaseOfTheLastHoldFreesTheLock) {
  ThreadRWLock lock;
  ASSERT_TRUE(lock.TryAcquire(kA, true));
  lock.ReleaseAnonymous();
  EXPECT_EQ(lock.Holds(), 0u);
  EXPECT_FALSE(lock.IsExclusive());
  EXPECT_TRUE(lock.IsReleasedSignalled());
  // A stale hold of the first thread would block this request, so the grant shows that the release
  // without an id cleared the owner as well as the count.
  EXPECT_TRUE(lock.TryAcquire(kB, true));
  lock.ReleaseAnonymous();
  lock.ReleaseAnonymous();  // nothing left: no wrap below zero
  EXPECT_EQ(lock.Holds(), 0u);
}

// ---- waits, driven by a fake clock -------------------------------------------

// A fake clock that lets the test act at a given point of a wait: the hook
// runs after each recorded delay, on the waiting thread.
class HookedClock : public ZunTest::ScopedFakeClock {
 public:
  using ZunTest::ScopedFakeClock::ScopedFakeClock;
  // Gets the number of delays so far, starting at 1. Because it runs inside the wait, it can
  // release the lock in the name of the holder without a second thread.
  std::function<void(size_t delays)> hook;

  void Delay(uint32_t ms) override {
    ZunTest::ScopedFakeClock::Delay(ms);
    ++m_count;
    if (hook) hook(m_count);
  }

 private:
  size_t m_count = 0;
};

// Stands in for the installed chores while it lives and puts the previous ones back when
// destroyed, so instances must end in the reverse order of their creation. Each override counts
// the call and then passes it to the base class, which keeps the real effects visible to the
// tests. The counters are atomic because a wait may run on another thread.
class RecordingChores : public LockWaitChores {
 public:
  RecordingChores() : m_previous(LockWaitChores::Install(this)) {}
  ~RecordingChores() override { LockWaitChores::Install(m_previous); }

  void ShowScreen() override {
    ++shows;
    LockWaitChores::ShowScreen();
  }
  void RefreshScreen() override {
    ++refreshes;
    LockWaitChores::RefreshScreen();
  }
  void HideScreen() override {
    ++hides;
    LockWaitChores::HideScreen();
  }
  void TrimCaches() override {
    ++trims;
    LockWaitChores::TrimCaches();
  }

  std::atomic<int> shows{0}, refreshes{0}, hides{0}, trims{0};

 private:
  LockWaitChores* m_previous;
};

TEST(ThreadRWLockWait, RetriesSpinFirstThenSleepLongerUpToTwentyMs) {
  HookedClock clock;
  ThreadTaskQueue queue;
  ThreadRWLock lock;
  ASSERT_TRUE(lock.TryAcquire(kA, true));
  clock.hook = [&](size_t delays) {
    // Releasing on the 400th delay ends the wait there, so exactly 400 delays are recorded.
    if (delays == 400) lock.Release(kA);
  };
  EXPECT_TRUE(lock.Acquire(kB, false, queue));
  const std::vector<uint32_t> delays = clock.Delays();
  ASSERT_EQ(delays.size(), 400u);
  for (size_t i = 0; i < 110; ++i) EXPECT_EQ(delays[i], 0u) << "retry " << i + 1;
  EXPECT_EQ(delays[110], 1u);  // retry 111
  EXPECT_EQ(delays[119], 1u);
  // From here the delay grows by 1 ms for every ten retries. The index is one below the retry
  // number: index 120 is retry 121, and (121 - 101) / 10 = 2. Retry 300 gives 19, retry 301
  // reaches the cap of 20.
  EXPECT_EQ(delays[120], 2u);
  EXPECT_EQ(delays[299], 19u);
  for (size_t i = 300; i < 400; ++i) EXPECT_EQ(delays[i], 20u) << "retry " << i + 1;
  EXPECT_EQ(ThreadRWLock::RetryDelayMs(1), 0u);
  EXPECT_EQ(ThreadRWLock::RetryDelayMs(301), 20u);
  EXPECT_EQ(ThreadRWLock::RetryDelayMs(1000000), 20u);
  lock.Release(kB);
}

TEST(ThreadRWLockWait, WaitingWriterKeepsNewReadersOutButNotHolders) {
  HookedClock clock;
  ThreadTaskQueue queue;
  ThreadRWLock lock;
  ASSERT_TRUE(lock.TryAcquire(kA, false));
  // Both start as the opposite of what is expected, so the test fails if the hook never gets to
  // act.
  bool newReader = true, holderAgain = false;
  uint32_t waiting = 0;
  clock.hook = [&](size_t delays) {
    if (delays != 5) return;
    waiting = lock.WaitingWriters();
    newReader = lock.TryAcquire(kC, false);
    // A thread that already holds the lock must be let in again: the writer waits for that thread,
    // and refusing it would leave the two waiting on each other.
    holderAgain = lock.TryAcquire(kA, false);
    lock.Release(kA);
    // The re-entry just above brought the count to 2, so it takes two releases before the waiting
    // writer can be granted.
    lock.Release(kA);
  };
  EXPECT_TRUE(lock.Acquire(kB, true, queue));
  EXPECT_EQ(waiting, 1u);
  EXPECT_FALSE(newReader);
  EXPECT_TRUE(holderAgain);
  EXPECT_EQ(lock.WaitingWriters(), 0u);
  EXPECT_EQ(lock.GetExclusiveOwner(), kB);
  EXPECT_TRUE(lock.Release(kB));
}

// One wait and the chores it should cause. Chores fall due every 15 seconds: a 16-second wait
// passes one mark, which shows the screen and trims; a 31-second wait passes two, and the second
// refreshes the screen instead of showing it again. The screen is hidden once when the wait ends,
// and not at all if it was never shown.
struct ChoreCase {
  const char* name;
  bool onMainThread;
  uint64_t startMs;
  uint32_t waitMs;
  int shows, refreshes, hides, trims;
};

class ThreadRWLockChores : public ::testing::TestWithParam<ChoreCase> {};

TEST_P(ThreadRWLockChores, MainThreadShowsScreenAndTrimsEveryFifteenSeconds) {
  const ChoreCase& c = GetParam();
  // Makes the calling thread the main one. The case for other threads runs its wait on a new
  // thread, which is not registered and so must do no chores.
  RegisterMainThread("main");
  HookedClock clock(c.startMs);
  ThreadTaskQueue queue;
  ThreadRWLock lock;
  RecordingChores chores;
  Zun::ResourceSystem resources;
  ASSERT_TRUE(lock.TryAcquire(kA, true));
  const uint32_t start = clock.Ms();
  clock.hook = [&](size_t) {
    // The subtraction is done in 32 bits so that it survives the clock's wrap. Starting at
    // 0xFFFFFFFF - 5000, the clock reads 4999 after 10000 ms, and 4999 minus the start is still
    // 10000 modulo 2^32.
    if (static_cast<uint32_t>(clock.Ms() - start) >= c.waitMs) lock.Release(kA);
  };
  auto wait = [&] { lock.Acquire(kB, false, queue); };
  if (c.onMainThread) {
    wait();
  } else {
    std::thread other(wait);
    other.join();
  }
  EXPECT_EQ(chores.shows.load(), c.shows);
  EXPECT_EQ(chores.refreshes.load(), c.refreshes);
  EXPECT_EQ(chores.hides.load(), c.hides);
  EXPECT_EQ(chores.trims.load(), c.trims);
  ASSERT_EQ(Zun::ResourceSystem::Instance(), &resources);
  // Ties the counted trims to their real effect: each one must have reached the resource system
  // exactly once.
  EXPECT_EQ(resources.DumpCount(), uint32_t(c.trims));
  // No display is attached: the screen itself never changes.
  EXPECT_EQ(BlockingScreen::Instance().DisplayCount(), 0);
  lock.Release(kB);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, ThreadRWLockChores,
    ::testing::Values(ChoreCase{"ShortWaitDoesNothing", true, 1000, 10000, 0, 0, 0, 0},
                      ChoreCase{"SixteenSecondsShowOnceThenHide", true, 1000, 16000, 1, 0, 1, 1},
                      ChoreCase{"ThirtyOneSecondsAlsoRefreshOnce", true, 1000, 31000, 1, 1, 1, 2},
                      ChoreCase{"ClockWrapDoesNotFireEarly", true, 0xFFFFFFFFull - 5000, 10000, 0, 0, 0, 0},
                      ChoreCase{"ClockWrapStillFiresOnTime", true, 0xFFFFFFFFull - 5000, 16000, 1, 0, 1, 1},
                      ChoreCase{"OtherThreadsDoNoChores", false, 1000, 31000, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<ChoreCase>& info) { return std::string(info.param.name); });

TEST(TrimResourceMemoryTest, OnlyTheMainThreadTrimsOthersLeaveARequest) {
  RegisterMainThread("main");
  RecordingChores chores;
  Zun::ResourceSystem resources;
  // Off the main thread the call leaves nothing but a request. The later call on the main thread
  // does one trim, not two, and clears that request.
  std::thread other(TrimResourceMemory);
  other.join();
  EXPECT_EQ(chores.trims.load(), 0);
  EXPECT_EQ(resources.DumpCount(), 0u);
  EXPECT_TRUE(IsResourceTrimRequested());
  TrimResourceMemory();
  EXPECT_EQ(chores.trims.load(), 1);
  EXPECT_EQ(resources.DumpCount(), 1u);
  EXPECT_FALSE(IsResourceTrimRequested());
}

// The holder posts a task meant for the main thread before it releases the lock the main thread is
// waiting for. A wait that merely slept would leave that task undone, so the test records which
// thread ran it.
TEST(ThreadRWLockWait, MainThreadRunsTasksOfTheHolderWhileItWaits) {
  TaskTest::Watchdog watchdog;
  RegisterMainThread("main");
  ZunTest::ScopedFakeClock clock;
  const uint32_t mainId = OSSupport::GetCurrentThreadId();
  std::atomic<bool> holding{false};
  std::atomic<uint32_t> ranOn{0};
  std::atomic<bool> posted{false};
  std::thread holder([&] {
    const uint32_t me = OSSupport::GetCurrentThreadId();
    ASSERT_TRUE(TryAcquireGlobalRWLock(me, true));
    holding = true;
    posted = PostThreadTask(ThreadTaskQueue::Singleton(), new LambdaCallback([&](uintptr_t) {
                              ranOn = OSSupport::GetCurrentThreadId();
                              return 0;
                            }),
                            kThreadTaskMainThread | kThreadTaskClass2, 0);
    ReleaseGlobalRWLock(me);
  });
  // Without this the main thread could take the lock first and there would be no wait to test.
  TaskTest::SpinUntil([&] { return holding.load(); });
  EXPECT_TRUE(AcquireGlobalRWLock(mainId, true));
  EXPECT_TRUE(ReleaseGlobalRWLock(mainId));
  holder.join();
  EXPECT_TRUE(posted.load());
  EXPECT_EQ(ranOn.load(), mainId);
  EXPECT_EQ(GlobalRWLock().Holds(), 0u);
}

TEST(ThreadRWLockWait, WritersAndReadersNeverOverlap) {
  TaskTest::Watchdog watchdog;
  ZunTest::ScopedFakeClock clock;
  ThreadTaskQueue queue;
  ThreadRWLock lock;
  std::atomic<int> readers{0}, writers{0}, overlaps{0};
  auto body = [&](int index) {
    const uint32_t me = OSSupport::GetCurrentThreadId();
    for (int i = 0; i < 200; ++i) {
      // The index shifts the pattern, so in each round one of the four threads writes and the
      // other three read. Every thread writes in 50 of its 200 rounds.
      const bool exclusive = (i + index) % 4 == 0;
      lock.Acquire(me, exclusive, queue);
      if (exclusive) {
        // The old value from fetch_add shows another writer already inside, and the reader count
        // shows readers that should have been kept out.
        if (writers.fetch_add(1) != 0 || readers.load() != 0) ++overlaps;
        // Only the thread with index 0 gets here, 25 times: the others write when i leaves 3, 2 or
        // 1 on division by 4, which is never a multiple of 8. The two releases match the two inner
        // grants, so the outer hold lasts until the end of the round.
        if (i % 8 == 0) {  // re-entry of the writer, both ways
          lock.Acquire(me, false, queue);
          lock.Acquire(me, true, queue);
          lock.Release(me);
          lock.Release(me);
        }
        // The count must drop before the lock is released, or the next holder could still see it
        // and report an overlap that never happened.
        writers.fetch_sub(1);
      } else {
        readers.fetch_add(1);
        if (writers.load() != 0) ++overlaps;
        readers.fetch_sub(1);
      }
      lock.Release(me);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(body, t);
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(lock.Holds(), 0u);
}

// The check goes from the program-wide lock to its exclusive owner, and on from there if that
// owner is registered as a waiter. It needs just the ids, so no thread really blocks here.
TEST(ThreadRWLock, DeadlockCheckFollowsExclusiveOwnersThroughWaiters) {
  // The program-wide lock held exclusive by A; B waits on it.
  ASSERT_TRUE(TryAcquireGlobalRWLock(kA, true));
  EXPECT_TRUE(WaitWouldDeadlock(kA));   // A would wait on itself
  EXPECT_FALSE(WaitWouldDeadlock(kB));  // A waits on nothing
  RegisterLockWaiter(kA);               // A now waits on the lock it owns
  EXPECT_TRUE(WaitWouldDeadlock(kB));   // the chain never ends
  // The waiter list outlives the test like the lock itself, so the entry is taken out before the
  // lock is released.
  UnregisterLockWaiter(kA);
  EXPECT_TRUE(ReleaseGlobalRWLock(kA));
  ASSERT_TRUE(TryAcquireGlobalRWLock(kA, false));
  EXPECT_FALSE(WaitWouldDeadlock(kA));  // shared holds have no owner
  EXPECT_TRUE(ReleaseGlobalRWLock(kA));
}

}  // namespace
