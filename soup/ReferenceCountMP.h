#pragma once
// Base of every soup object: a thread-safe intrusive count that starts at 1.
// The first count belongs to the creator (as a rule it goes straight into a
// handle); whoever brings the count to 0 destroys the object.

#include <cstdint>

#include "platform/zun/standard/ProtectedLong.h"

class SoupArena;

class ReferenceCountMP {
 public:
  ReferenceCountMP();
  ReferenceCountMP(const ReferenceCountMP&) = delete;
  ReferenceCountMP& operator=(const ReferenceCountMP&) = delete;
  virtual ~ReferenceCountMP();

  void AddReference() { m_count.Increment(); }
  // Destroys the object when this was the last count. A count of 1 is the
  // caller's own, which nobody else can copy any more: the last release of
  // an object that was never shared takes no atomic step.
  void ReleaseReference() {
    if (m_count.Get() == 1 || m_count.Decrement() == 0) Destroy();
  }
  int32_t ReferenceCount() const { return m_count.Get(); }

  // Soup objects alive in the process: a probe for tests that check every
  // count taken was given back.
  static int64_t LiveObjects();

  // The arena the object was made in, if any (SoupArena::NewNode sets it).
  SoupArena* Arena() const { return m_arena; }
  void SetArena(SoupArena* arena) { m_arena = arena; }

 private:
  void Destroy();

  Zun::ProtectedLong m_count;
  SoupArena* m_arena = nullptr;
};
