/*
 * Draws random numbers by atomically stepping a shared counter and mixing the value reached; the
 * bounded draws reduce that 64-bit result to a range.
 */
#include "platform/zun/standard/Rand.h"

#include <chrono>

#include "platform/os/Process.h"

namespace Zun {
namespace {

constexpr uint64_t kGamma = 0x9E3779B97F4A7C15ull;

uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

void Rand::Randomise() {
  const auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  Seed(Mix(static_cast<uint64_t>(now)) ^ (static_cast<uint64_t>(OSSupport::GetProcessId()) << 32));
}

uint64_t Rand::Next64() { return Mix(m_state.fetch_add(kGamma, std::memory_order_relaxed) + kGamma); }

uint32_t Rand::Next32() { return static_cast<uint32_t>(Next64() >> 32); }

// range must not be zero. The limit is a multiple of range: for 10 it is UINT64_MAX - 5, and draws
// from there up are retried.
uint64_t Rand::Below(uint64_t range) {
  // Rejection keeps every value equally likely.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % range;
  uint64_t v;
  do v = Next64();
  while (v >= limit);
  return v % range;
}

int Rand::NextInt(int n) {
  if (n <= 0) return 0;
  return static_cast<int>(Below(static_cast<uint64_t>(n)));
}

int Rand::NextInt(int lo, int hi) {
  if (hi <= lo) return lo;
  // Widened to 64 bits because INT_MIN to INT_MAX spans 2^32 values; -2 to 3 gives 6.
  const uint64_t range = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
  return static_cast<int>(static_cast<int64_t>(lo) + static_cast<int64_t>(Below(range)));
}

}  // namespace Zun
