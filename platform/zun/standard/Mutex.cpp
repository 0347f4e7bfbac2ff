/*
 * Builds a recursive lock inside the object's own storage; placement new made it, so the
 * destructor must end its lifetime by an explicit call.
 */
#include "platform/zun/standard/Mutex.h"

#include "platform/zun/standard/RecursiveLock.h"

namespace Zun {

using RecursiveLock::In;

Mutex::Mutex(bool initiallyOwned) {
  new (m_storage) RecursiveLock::Type();
  if (initiallyOwned) In(m_storage).lock();
}

Mutex::~Mutex() { In(m_storage).~recursive_mutex(); }

bool Mutex::Lock(uint32_t timeoutMs) { return RecursiveLock::TimedLock(In(m_storage), timeoutMs); }

bool Mutex::Unlock() {
  In(m_storage).unlock();
  return true;
}

}  // namespace Zun
