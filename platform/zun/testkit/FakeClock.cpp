/*
 * Keeps time as a 64-bit millisecond count behind the engine clock's interface, so tests decide
 * when it moves.
 */
#include "platform/zun/testkit/FakeClock.h"

#include <thread>

namespace ZunTest {

ScopedFakeClock::ScopedFakeClock(uint64_t startMs) : m_nowMs(startMs), m_previous(Zun::Time::SetClock(this)) {}

// Nested fake clocks must go in reverse order, since each puts back the clock it replaced.
ScopedFakeClock::~ScopedFakeClock() { Zun::Time::SetClock(m_previous); }

// Wraps like the real clock: 4294967296 reads as 0.
uint32_t ScopedFakeClock::Ms() { return static_cast<uint32_t>(m_nowMs.load()); }

double ScopedFakeClock::GetSeconds() { return static_cast<double>(m_nowMs.load()) / 1000.0; }

void ScopedFakeClock::Delay(uint32_t ms) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_delays.push_back(ms);
  }
  std::this_thread::yield();
  m_nowMs.fetch_add(ms);
}

std::vector<uint32_t> ScopedFakeClock::Delays() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_delays;
}

}  // namespace ZunTest
