/*
 * Grants shared and exclusive holds by thread id, with one entry in the holder list per hold, all
 * guarded by the lock's own critical section. Acquire does not block on the released event; it
 * repeats TryAcquire with growing sleeps, and on the main thread runs queued tasks in between. The
 * free functions apply this to one process-wide lock. A separate registry records who waits on
 * what for WaitWouldDeadlock; Acquire does not fill it, so callers register and unregister
 * themselves.
 */
#include "foundation/threads/ThreadRWLock.h"

#include <algorithm>
#include <map>

#include "foundation/threads/LockWaitChores.h"
#include "foundation/threads/MainThread.h"
#include "foundation/threads/ThreadTaskQueue.h"
#include "platform/os/Process.h"
#include "platform/zun/standard/Log.h"
#include "platform/zun/standard/SingleLock.h"
#include "platform/zun/standard/Time.h"

namespace {

// A wait starts with this many retries' worth of zero-length sleeps (the
// delay is the counter / 10, clamped to 0..20 ms).
constexpr int32_t kFirstRetryCounter = -100;
constexpr int32_t kMaxDelayMs = 20;
constexpr uint32_t kMaxDeadlockSteps = 128;

uint32_t DelayForCounter(int32_t counter) {
  return static_cast<uint32_t>(std::clamp(counter / 10, 0, kMaxDelayMs));
}

struct WaiterRegistry {
  Zun::CriticalSection lock;
  std::map<uint32_t, ThreadRWLock*> waits;
};

// Built on first use, so it is ready even for callers that run during static initialisation.
WaiterRegistry& Registry() {
  static WaiterRegistry registry;
  return registry;
}

}  // namespace

ThreadRWLock::ThreadRWLock() = default;

bool ThreadRWLock::TryAcquire(uint32_t threadId, bool exclusive) {
  Zun::SingleLock guard(&m_lock, true);
  bool granted;
  if (m_holds == 0) {
    // Even a free lock turns readers away while a writer waits; otherwise a stream of readers
    // could keep the writer out.
    granted = exclusive || m_waitingWriters == 0;
  } else if (!FindInChunkedList(m_holderIds, threadId).AtEnd()) {
    if (!exclusive) {
      granted = true;  // a holder re-enters shared whatever else is going on
    } else {
      // Needs exclusive mode and every entry to be this thread's. A shared holder is therefore
      // refused, and must release before calling Acquire for exclusive or it would wait on itself.
      granted = m_exclusive;
      m_holderIds.ForEach([&](uint32_t id) { granted = granted && id == threadId; });
    }
  } else {
    granted = !exclusive && !m_exclusive && m_waitingWriters == 0;
  }
  if (!granted) return false;
  ++m_holds;
  // Set but never cleared here: a shared re-entry by the exclusive holder leaves the lock
  // exclusive until its last hold goes.
  if (exclusive) m_exclusive = true;
  m_holderIds.Append(threadId);
  m_released.Reset();
  return true;
}

bool ThreadRWLock::Acquire(uint32_t threadId, bool exclusive, ThreadTaskQueue& queue) {
  if (TryAcquire(threadId, exclusive)) return true;

  const bool onMainThread = IsMainThread();
  uint32_t mark = Zun::Time::Ms();
  bool screenShown = false;
  if (exclusive) {
    Zun::SingleLock guard(&m_lock, true);
    // From here on TryAcquire refuses new readers, while present holders can still re-enter and so
    // finish. The count comes down only after the grant.
    ++m_waitingWriters;
  }
  for (int32_t counter = kFirstRetryCounter; !TryAcquire(threadId, exclusive);) {
    Zun::Time::Delay(DelayForCounter(counter));
    // Stops at 200, where the delay has reached its 20 ms limit, so a long wait cannot overflow
    // the counter.
    if (counter < kMaxDelayMs * 10) ++counter;
    if (!onMainThread) continue;
    const uint32_t now = Zun::Time::Ms();
    // Elapsed time by difference, so the 49.7-day wrap of the clock does not
    // fire the chores early.
    if (now - mark > kChoresIntervalMs) {
      mark = now;
      LockWaitChores& chores = LockWaitChores::Current();
      // The screen first appears after 15 s of waiting, so shorter waits never show it.
      if (!screenShown) {
        chores.ShowScreen();
        screenShown = true;
      } else {
        chores.RefreshScreen();
      }
      chores.TrimCaches();
    }
    queue.RunPendingThreadTasks(0);
  }
  if (screenShown) LockWaitChores::Current().HideScreen();
  if (exclusive) {
    Zun::SingleLock guard(&m_lock, true);
    --m_waitingWriters;
  }
  return true;
}

bool ThreadRWLock::Release(uint32_t threadId) {
  Zun::SingleLock guard(&m_lock, true);
  SmallWordList::Iterator it = FindInChunkedList(m_holderIds, threadId);
  if (m_holds == 0 || it.AtEnd()) {
    // Counting this down would let the holds and the holders drift apart and
    // hand the lock to two writers; refuse and say who got it wrong.
    Zun::Log::GetClient("ThreadRWLock")
        ->OutputString("ThreadRWLock::Release> thread %u releases a lock it does not hold", threadId);
    return false;
  }
  // Removes one entry only; a thread that holds the lock twice is still listed after the first
  // release.
  ChunkList4EraseFillFromLast(m_holderIds, it);
  --m_holds;
  const bool free = m_holds == 0;
  if (free) {
    m_exclusive = false;
    m_holderIds.Clear();
  }
  m_released.Set();
  return free;
}

void ThreadRWLock::ReleaseAnonymous() {
  Zun::SingleLock guard(&m_lock, true);
  if (m_holds > 0) --m_holds;
  m_exclusive = false;
  if (m_holds == 0) m_holderIds.Clear();
  m_released.Set();
}

uint32_t ThreadRWLock::GetExclusiveOwner() {
  Zun::SingleLock guard(&m_lock, true);
  if (!m_exclusive || m_holderIds.Empty()) return 0;
  // The first entry is enough, because exclusive holds all belong to one thread.
  return *m_holderIds.Begin().item;
}

uint32_t ThreadRWLock::Holds() {
  Zun::SingleLock guard(&m_lock, true);
  return m_holds;
}

bool ThreadRWLock::IsExclusive() {
  Zun::SingleLock guard(&m_lock, true);
  return m_exclusive;
}

uint32_t ThreadRWLock::WaitingWriters() {
  Zun::SingleLock guard(&m_lock, true);
  return m_waitingWriters;
}

uint32_t ThreadRWLock::HoldsOf(uint32_t threadId) {
  Zun::SingleLock guard(&m_lock, true);
  uint32_t count = 0;
  m_holderIds.ForEach([&](uint32_t id) { count += id == threadId; });
  return count;
}

// Mirrors the counter in Acquire: retry 1 gives -100 and no delay, retry 111 gives 10 and 1 ms,
// retry 301 gives 200 and 20 ms. The sum is 64-bit and capped before narrowing, so a huge retry
// number cannot wrap.
uint32_t ThreadRWLock::RetryDelayMs(uint32_t retry) {
  const int64_t counter = int64_t{kFirstRetryCounter} + retry - 1;
  return DelayForCounter(static_cast<int32_t>(std::min<int64_t>(counter, kMaxDelayMs * 10)));
}

ThreadRWLock& GlobalRWLock() {
  static ThreadRWLock lock;
  return lock;
}

bool TryAcquireGlobalRWLock(uint32_t threadId, bool exclusive) {
  return GlobalRWLock().TryAcquire(threadId, exclusive);
}

bool AcquireGlobalRWLock(uint32_t threadId, bool exclusive) {
  return GlobalRWLock().Acquire(threadId, exclusive, ThreadTaskQueue::Singleton());
}

void AcquireGlobalRWLockForCurrentThread(bool exclusive) {
  AcquireGlobalRWLock(OSSupport::GetCurrentThreadId(), exclusive);
}

bool ReleaseGlobalRWLock(uint32_t threadId) { return GlobalRWLock().Release(threadId); }

bool ReleaseGlobalRWLockForCurrentThread() { return ReleaseGlobalRWLock(OSSupport::GetCurrentThreadId()); }

void RegisterLockWaiter(uint32_t threadId, ThreadRWLock& lock) {
  WaiterRegistry& registry = Registry();
  Zun::SingleLock guard(&registry.lock, true);
  // One entry per thread: registering again replaces the earlier lock. Only the address is kept,
  // so the lock must outlive the entry.
  registry.waits[threadId] = &lock;
}

void RegisterLockWaiter(uint32_t threadId) { RegisterLockWaiter(threadId, GlobalRWLock()); }

void UnregisterLockWaiter(uint32_t threadId) {
  WaiterRegistry& registry = Registry();
  Zun::SingleLock guard(&registry.lock, true);
  registry.waits.erase(threadId);
}

bool WaitWouldDeadlock(uint32_t threadId) {
  WaiterRegistry& registry = Registry();
  Zun::SingleLock guard(&registry.lock, true);
  ThreadRWLock* lock = &GlobalRWLock();
  // If thread 7 asks, 3 owns the global lock and 3 waits on a lock owned by 7, the second step
  // answers true. The step limit also ends a cycle among other threads that never reaches the
  // asker.
  for (uint32_t step = 0; step < kMaxDeadlockSteps; ++step) {
    // This takes the lock's critical section inside the registry's, so code holding the former
    // must not call into the registry.
    const uint32_t owner = lock->GetExclusiveOwner();
    if (owner == threadId || owner == 0xFFFFFFFFu) return true;
    auto found = registry.waits.find(owner);
    if (found == registry.waits.end()) return false;
    lock = found->second;
  }
  return true;
}
