#pragma once
// An event (Zun::WEvent). Manual reset: stays set until Reset, releasing
// every waiter. Auto reset: a Set releases one waiter and clears itself.
// Pulse releases the threads waiting at that moment and leaves the event
// clear (all of them for manual reset, one for auto reset). Set wakes waiters
// while it still holds the event's lock, so a waiter may destroy the event as
// soon as its wait returns. Timed waits run on the real clock.

#include "platform/zun/standard/SyncObject.h"

namespace Zun {

class WEvent : public SyncObject {
 public:
  explicit WEvent(bool manualReset = false, bool initiallySet = false);
  ~WEvent() override;
  WEvent(const WEvent&) = delete;
  WEvent& operator=(const WEvent&) = delete;

  void Set();
  void Reset();
  void Pulse();
  // True when the event was signalled within timeoutMs (0 polls).
  bool Wait(uint32_t timeoutMs = kInfinite);
  bool IsSet() const;
  bool IsManualReset() const { return m_manual; }

  bool Lock(uint32_t timeoutMs = kInfinite) override { return Wait(timeoutMs); }
  bool Unlock() override { return true; }

 private:
  struct State;
  State& S() const;

  alignas(16) unsigned char m_storage[160];
  bool m_manual;
};

}  // namespace Zun
