/*
 * Reads time and sleeps through the clock installed with SetClock or, when there is none, through
 * steady_clock measured from a shared origin.
 */
#include "platform/zun/standard/Time.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace Zun {
namespace {

// Not owned: whoever installs a clock keeps it alive until it has been replaced.
std::atomic<Time::Clock*> g_clock{nullptr};

// Fixed by the first call, so Ms and GetSeconds count from the same moment.
std::chrono::steady_clock::time_point Origin() {
  static const auto origin = std::chrono::steady_clock::now();
  return origin;
}

}  // namespace

uint32_t Time::Ms() {
  if (Clock* c = g_clock.load(std::memory_order_acquire)) return c->Ms();
  const auto elapsed = std::chrono::steady_clock::now() - Origin();
  // The cast keeps the low 32 bits: 4294967301 ms reads as 5.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

double Time::GetSeconds() {
  if (Clock* c = g_clock.load(std::memory_order_acquire)) return c->GetSeconds();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Origin()).count();
}

void Time::Delay(uint32_t ms) {
  if (Clock* c = g_clock.load(std::memory_order_acquire)) {
    c->Delay(ms);
    return;
  }
  if (ms == 0) std::this_thread::yield();
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Time::Clock* Time::SetClock(Clock* clock) { return g_clock.exchange(clock, std::memory_order_acq_rel); }

}  // namespace Zun
