#pragma once
// Replaces the engine clock while it lives. Time stands still until the test
// advances it; Time::Delay advances it by the delay (after yielding the
// processor once) instead of sleeping, and every delay is recorded.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/zun/standard/Time.h"

namespace ZunTest {

class ScopedFakeClock : public Zun::Time::Clock {
 public:
  explicit ScopedFakeClock(uint64_t startMs = 1000);
  ~ScopedFakeClock() override;
  ScopedFakeClock(const ScopedFakeClock&) = delete;
  ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;

  uint32_t Ms() override;
  double GetSeconds() override;
  void Delay(uint32_t ms) override;

  void Advance(uint64_t ms) { m_nowMs.fetch_add(ms); }
  void SetMs(uint64_t ms) { m_nowMs.store(ms); }
  // The delays asked for so far, in order.
  std::vector<uint32_t> Delays() const;

 private:
  std::atomic<uint64_t> m_nowMs;
  mutable std::mutex m_lock;
  std::vector<uint32_t> m_delays;
  Zun::Time::Clock* m_previous;
};

}  // namespace ZunTest
