/*
 * Builds the event from a mutex, a condition variable and counters, all in a State placed inside
 * the object's own m_storage. Set, Reset and Pulse change that state under the lock. Wait tests it
 * with one predicate, before sleeping and again on waking, and the predicate also consumes an
 * auto-reset signal. Pulses are counted apart from signalled, because they release waiters without
 * leaving the event set.
 */
#include "platform/zun/standard/WEvent.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

namespace Zun {

struct WEvent::State {
  std::mutex lock;
  std::condition_variable changed;
  bool signalled = false;
  uint64_t pulses = 0;     // manual reset: generation of the last pulse
  uint32_t waiters = 0;
  uint32_t pulseWakes = 0;  // auto reset: wakes owed by pulses
};

WEvent::State& WEvent::S() const {
  return *std::launder(reinterpret_cast<State*>(const_cast<unsigned char*>(m_storage)));
}

WEvent::WEvent(bool manualReset, bool initiallySet) : m_manual(manualReset) {
  // A State that outgrows m_storage stops the build here instead of overrunning the members behind
  // it.
  static_assert(sizeof(State) <= sizeof(m_storage) && alignof(State) <= 16);
  new (m_storage) State();
  S().signalled = initiallySet;
}

WEvent::~WEvent() { S().~State(); }

void WEvent::Set() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  s.signalled = true;
  if (m_manual) s.changed.notify_all();
  else s.changed.notify_one();
}

void WEvent::Reset() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  s.signalled = false;
}

void WEvent::Pulse() {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  s.signalled = false;
  if (s.waiters == 0) return;
  if (m_manual) {
    // Waiters compare this with the value they noted on entry, so a pulse that is over before they
    // run still releases them.
    ++s.pulses;
  } else if (s.pulseWakes < s.waiters) {
    // Capped at the number of waiters: two pulses with one thread waiting owe one wake, not two.
    ++s.pulseWakes;
  }
  s.changed.notify_all();
}

bool WEvent::Wait(uint32_t timeoutMs) {
  State& s = S();
  std::unique_lock<std::mutex> guard(s.lock);
  const uint64_t generation = s.pulses;
  auto released = [&] {
    if (s.signalled) {
      // Cleared under the lock by the waiter that takes it, so one Set cannot release two.
      if (!m_manual) s.signalled = false;
      return true;
    }
    if (m_manual) return s.pulses != generation;
    if (s.pulseWakes > 0) {
      --s.pulseWakes;
      return true;
    }
    return false;
  };
  if (released()) return true;
  if (timeoutMs == 0) return false;
  ++s.waiters;
  bool ok;
  if (timeoutMs == kInfinite) {
    s.changed.wait(guard, released);
    ok = true;
  } else {
    ok = s.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), released);
  }
  --s.waiters;
  // Example: one waiter is owed a pulse wake, but a Set arrives before it runs. It takes the
  // signal, pulseWakes stays 1 and waiters drops to 0; without this trim the next Wait would
  // return true at once.
  if (s.pulseWakes > s.waiters) s.pulseWakes = s.waiters;  // owed to waiters that left
  return ok;
}

bool WEvent::IsSet() const {
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.signalled;
}

}  // namespace Zun
