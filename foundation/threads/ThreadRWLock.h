#pragma once
// The program-wide recursive reader-writer lock, keyed by explicit thread
// ids. Any number of threads may hold it shared, or one thread exclusive; a
// holder may take it again (shared always, exclusive only when all its holds
// are exclusive); a shared holder is never upgraded; a writer that waits
// keeps new readers out. The main thread keeps servicing its task queue
// while it waits, so a holder that posts work to the main thread can finish.

#include <cstdint>

#include "foundation/containers/ChunkListFamilies.h"
#include "platform/zun/standard/CriticalSection.h"
#include "platform/zun/standard/WEvent.h"

class ThreadTaskQueue;

class ThreadRWLock {
 public:
  ThreadRWLock();
  ThreadRWLock(const ThreadRWLock&) = delete;
  ThreadRWLock& operator=(const ThreadRWLock&) = delete;

  // One attempt; never waits.
  bool TryAcquire(uint32_t threadId, bool exclusive);
  // Waits until granted (always true). On the main thread it runs one task
  // of `queue` per retry and does the lock-wait chores every 15 s.
  bool Acquire(uint32_t threadId, bool exclusive, ThreadTaskQueue& queue);
  // Drops one hold of threadId; true when the lock is free afterwards. A
  // thread that holds nothing is refused (false) and nothing changes.
  bool Release(uint32_t threadId);
  // Drops one hold without naming its holder (a task dropped with its lock).
  void ReleaseAnonymous();
  // The holder when held exclusive, else 0.
  uint32_t GetExclusiveOwner();

  // Probes for tests and diagnostics.
  uint32_t Holds();
  bool IsExclusive();
  uint32_t WaitingWriters();
  uint32_t HoldsOf(uint32_t threadId);
  bool IsReleasedSignalled() const { return m_released.IsSet(); }

  // The delay before retry number n (1-based) of a wait, in ms.
  static uint32_t RetryDelayMs(uint32_t retry);
  // How often the main thread's chores run while it waits.
  static constexpr uint32_t kChoresIntervalMs = 15000;

 private:
  uint32_t m_holds = 0;
  bool m_exclusive = false;
  uint32_t m_waitingWriters = 0;
  Zun::CriticalSection m_lock;
  Zun::WEvent m_released{true, true};
  SmallWordList m_holderIds;
};

// The one program-wide lock.
ThreadRWLock& GlobalRWLock();

bool TryAcquireGlobalRWLock(uint32_t threadId, bool exclusive);
// Waits, servicing the program's queue on the main thread.
bool AcquireGlobalRWLock(uint32_t threadId, bool exclusive);
void AcquireGlobalRWLockForCurrentThread(bool exclusive);
bool ReleaseGlobalRWLock(uint32_t threadId);
bool ReleaseGlobalRWLockForCurrentThread();

// Registry of which thread waits on which lock, for deadlock checks.
void RegisterLockWaiter(uint32_t threadId, ThreadRWLock& lock);
void RegisterLockWaiter(uint32_t threadId);  // waits on GlobalRWLock
void UnregisterLockWaiter(uint32_t threadId);
// Follows exclusive owners through the registry from GlobalRWLock: true when
// the chain comes back to threadId (or is longer than 128 steps).
bool WaitWouldDeadlock(uint32_t threadId);
