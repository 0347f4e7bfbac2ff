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
  // An object carved from an open arena: the arena counts its objects as
  // alive in one step, so the object itself does not.
  explicit ReferenceCountMP(SoupArena* arena) : m_count(1), m_arena(arena) {}
  ReferenceCountMP(const ReferenceCountMP&) = delete;
  ReferenceCountMP& operator=(const ReferenceCountMP&) = delete;
  virtual ~ReferenceCountMP();

  void AddReference() {
    m_count.Increment();
    if (m_arena) SharedInArena(m_arena);
  }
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

  // The arena the object was made in, if any.
  SoupArena* Arena() const { return m_arena; }

  // True while ending the object would do nothing but give its memory back
  // to its arena: the owner of the last count may then count it as gone
  // without calling its destructor.
  bool EndsPlainly() const { return m_endsPlainly; }

 protected:
  void SetEndsPlainly(bool plainly) { m_endsPlainly = plainly; }

 private:
  friend class SoupArena;
  void Destroy();
  // Arena objects made or ended, counted in one step by their arena.
  static void CountArenaObjects(int64_t delta);
  // A count beyond the first was taken on an arena object.
  static void SharedInArena(SoupArena* arena);

  Zun::ProtectedLong m_count;
  bool m_endsPlainly = false;
  SoupArena* m_arena = nullptr;
};
