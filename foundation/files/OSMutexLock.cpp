/*
 * Builds a re-entrant lock from a plain mutex, an owner id and a depth count, holding the inner
 * mutex only while those fields are tested or changed.
 */
#include "foundation/files/OSMutexLock.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/files/OSException.h"
#include "platform/os/LastError.h"

namespace OS {

struct MutexLock::Impl {
  std::mutex lock;
  std::condition_variable released;
  std::thread::id owner;
  uint32_t depth = 0;
};

MutexLock::MutexLock() : m_impl(new Impl) {}

MutexLock::~MutexLock() {
  {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    if (m_impl->depth > 0 && m_impl->owner == std::this_thread::get_id()) m_impl->depth = 0;
  }
  delete m_impl;
}

void MutexLock::Lock() {
  std::unique_lock<std::mutex> guard(m_impl->lock);
  const std::thread::id self = std::this_thread::get_id();
  // wait() lets go of the inner mutex while asleep, or the owner could never get into Unlock().
  m_impl->released.wait(guard, [&] { return m_impl->depth == 0 || m_impl->owner == self; });
  m_impl->owner = self;
  ++m_impl->depth;
}

void MutexLock::Unlock() {
  {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    if (m_impl->depth > 0 && m_impl->owner == std::this_thread::get_id()) {
      // Two Lock() calls need two Unlock() calls: the depth goes 2, 1, 0, and only 0 clears the
      // owner.
      if (--m_impl->depth == 0) m_impl->owner = std::thread::id();
      m_impl->released.notify_one();
      return;
    }
  }
  OSSupport::SetLastError(OSSupport::kErrorNotOwner);
  throw OSException("Failed to release the mutex");
}

}  // namespace OS
