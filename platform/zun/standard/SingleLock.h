/*
 * Holds a caller-owned SyncObject, which must outlive this holder, and unlocks it at most once per
 * successful Lock.
 */
#pragma once
// Scoped hold of a SyncObject (Zun::SingleLock): released on destruction.

#include "platform/zun/standard/SyncObject.h"

namespace Zun {

class SingleLock {
 public:
  explicit SingleLock(SyncObject* object, bool lockNow = false) : m_object(object) {
    if (lockNow) Lock();
  }
  ~SingleLock() { Unlock(); }
  SingleLock(const SingleLock&) = delete;
  SingleLock& operator=(const SingleLock&) = delete;

  bool Lock(uint32_t timeoutMs = SyncObject::kInfinite) {
    // A repeated Lock does not lock the object again, so one Unlock is enough; a null object
    // yields false.
    if (!m_locked && m_object) m_locked = m_object->Lock(timeoutMs);
    return m_locked;
  }
  bool Unlock() {
    if (!m_locked) return true;
    m_locked = false;
    return m_object->Unlock();
  }
  bool IsLocked() const { return m_locked; }

 private:
  SyncObject* m_object;
  bool m_locked = false;
};

}  // namespace Zun
