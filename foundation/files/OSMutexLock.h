#pragma once
// OS::MutexLock: a mutex that its owning thread may take again, and that
// only the owner may release. Destroying it releases it when the
// destroying thread holds it.

#include <cstdint>

namespace OS {

class MutexLock {
 public:
  MutexLock();
  virtual ~MutexLock();
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Waits without a time limit.
  void Lock();
  // Throws OSException "Failed to release the mutex" when the calling
  // thread does not hold it.
  void Unlock();

 private:
  struct Impl;
  Impl* m_impl;
};

// Holds a MutexLock for a scope.
class MutexLockGuard {
 public:
  explicit MutexLockGuard(MutexLock& lock) : m_lock(lock) { m_lock.Lock(); }
  ~MutexLockGuard() { m_lock.Unlock(); }
  MutexLockGuard(const MutexLockGuard&) = delete;
  MutexLockGuard& operator=(const MutexLockGuard&) = delete;

 private:
  MutexLock& m_lock;
};

}  // namespace OS
