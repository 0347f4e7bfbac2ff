/*
 * Runs a recursive mutex built inside the object's own bytes; a thread must unlock as often as it
 * locked.
 */
#include "platform/zun/standard/CriticalSection.h"

#include "platform/zun/standard/RecursiveLock.h"

namespace Zun {

using RecursiveLock::In;

CriticalSection::CriticalSection() { new (m_storage) RecursiveLock::Type(); }
// The storage is raw bytes, so the mutex's destructor has to be called by hand.
CriticalSection::~CriticalSection() { In(m_storage).~recursive_mutex(); }
void CriticalSection::Enter() { In(m_storage).lock(); }
void CriticalSection::Leave() { In(m_storage).unlock(); }
bool CriticalSection::TryEnter() { return In(m_storage).try_lock(); }
bool CriticalSection::Lock(uint32_t timeoutMs) { return RecursiveLock::TimedLock(In(m_storage), timeoutMs); }

bool CriticalSection::Unlock() {
  In(m_storage).unlock();
  return true;
}

}  // namespace Zun
