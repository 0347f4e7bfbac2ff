/*
 * Checks the waiting and locking classes with real threads: events, a thread that stops on
 * request, and two kinds of lock. Atomic counters show how many waiters got through, and joins
 * come before the final checks. Short sleeps give threads time to block or a wrong release time to
 * show, and timeouts keep most waits from hanging.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/zun/standard/CriticalSection.h"
#include "platform/zun/standard/Mutex.h"
#include "platform/zun/standard/SingleLock.h"
#include "platform/zun/standard/Thread.h"
#include "platform/zun/standard/WEvent.h"

namespace {

using Zun::WEvent;
using Clock = std::chrono::steady_clock;

TEST(WEvent, AutoResetReleasesOneWaiterPerSet) {
  // The first argument selects manual reset, the second the starting state.
  WEvent e(false, false);
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));  // the wait consumed the signal

  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (e.Wait(60000)) ++released;
    });
  for (int expected = 1; expected <= 3; ++expected) {
    // An unconsumed signal does not add up with a second Set, so each round waits for its one
    // release before the next begins.
    e.Set();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (released.load() < expected && Clock::now() < deadline) std::this_thread::yield();
    // Time for a wrongly released second waiter to be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(released.load(), expected);
  }
  for (auto& w : waiters) w.join();
  EXPECT_FALSE(e.IsSet());
}

TEST(WEvent, ManualResetStaysSetUntilReset) {
  WEvent e(true, true);
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Lock(0));
  e.Reset();
  EXPECT_FALSE(e.Wait(0));

  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      if (e.Wait(5000)) ++released;
    });
  e.Set();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(released.load(), 4);
  EXPECT_TRUE(e.IsSet());
}

TEST(WEvent, TimedWaitGivesUpAfterItsTime) {
  WEvent e(true, false);
  const auto start = Clock::now();
  EXPECT_FALSE(e.Wait(40));
  // The limit is 5 ms below the requested 40 to allow for timer rounding.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(35));
}

TEST(WEvent, PulseReleasesCurrentWaitersAndLeavesItClear) {
  WEvent e(true, false);
  std::atomic<int> waiting{0}, released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      // Counted before the wait begins, so a count of 3 does not yet mean that all three are
      // blocked; hence the sleep before Pulse, which reaches only threads already waiting.
      ++waiting;
      if (e.Wait(5000)) ++released;
    });
  while (waiting.load() < 3) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let them block
  e.Pulse();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(released.load(), 3);
  EXPECT_FALSE(e.IsSet());
  e.Pulse();  // nobody waiting: nothing is remembered
  EXPECT_FALSE(e.Wait(0));
}

// The waiter deletes the event as soon as its wait returns.
TEST(WEvent, MayBeDestroyedRightAfterSet) {
  // Even turns use a manual-reset event, odd turns an auto-reset one.
  for (int i = 0; i < 200; ++i) {
    auto* e = new WEvent(i % 2 == 0, false);
    std::thread waiter([e] {
      e->Wait();
      delete e;
    });
    // The waiter may delete the event while this call is still returning, so Set must not touch
    // the object once the waiter can leave Wait.
    e->Set();
    waiter.join();
  }
}

// Shared between the test and its thread; self lets the loop ask its own Thread whether to stop.
struct StopLoop {
  std::atomic<int> turns{0};
  Zun::Thread* self = nullptr;
};

uint32_t RunUntilStopped(void* argument) {
  auto* s = static_cast<StopLoop*>(argument);
  while (!s->self->IsDone()) {
    ++s->turns;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 77;
}

TEST(Thread, StartsJoinsAndStopsOnRequest) {
  StopLoop loop;
  Zun::Thread t(RunUntilStopped, &loop);
  // Must be set before Start, because the loop reads self at once.
  loop.self = &t;
  EXPECT_EQ(t.Id(), 0u);
  EXPECT_TRUE(t.Join(0));  // not started: nothing to wait for
  ASSERT_TRUE(t.Start());
  EXPECT_FALSE(t.Start());
  EXPECT_NE(t.Id(), 0u);
  EXPECT_NE(t.Id(), Zun::Thread::CurrentId());
  EXPECT_FALSE(t.Join(20));  // still running
  EXPECT_FALSE(t.HasEnded());
  // This only raises a request; the thread ends when its loop next sees IsDone, and its return
  // value 77 becomes the exit code.
  t.RequestStop();
  EXPECT_TRUE(t.Lock(Zun::SyncObject::kInfinite));
  EXPECT_TRUE(t.HasEnded());
  EXPECT_EQ(t.ExitCode(), 77u);
  EXPECT_GT(loop.turns.load(), 0);
  EXPECT_TRUE(Zun::Thread::IsProcessAlive(Zun::Thread::GetProcessId()));
}

TEST(Locks, CriticalSectionAndMutexAreRecursiveAndExclusive) {
  Zun::CriticalSection cs;
  Zun::Mutex mutex;
  for (Zun::SyncObject* lock : {static_cast<Zun::SyncObject*>(&cs), static_cast<Zun::SyncObject*>(&mutex)}) {
    Zun::SingleLock outer(lock, true);
    ASSERT_TRUE(outer.IsLocked());
    {
      Zun::SingleLock inner(lock, true);  // the owner may take it again
      EXPECT_TRUE(inner.IsLocked());
    }
    // Starts as true so that false can only come from the failed Lock. The attempt needs another
    // thread, since the owner would simply get the lock again.
    bool other = true;
    std::thread([&] { other = lock->Lock(10); }).join();
    EXPECT_FALSE(other);
    outer.Unlock();
    std::thread([&] {
      other = lock->Lock(1000);
      if (other) lock->Unlock();
    }).join();
    EXPECT_TRUE(other);
  }
  EXPECT_TRUE(cs.TryEnter());
  cs.Leave();
}

}  // namespace
