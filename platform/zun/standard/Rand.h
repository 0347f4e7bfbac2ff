#pragma once
// The engine's random numbers (Zun::Rand): a 64-bit counter stepped by a
// fixed odd constant and mixed (the SplitMix64 finaliser). The same seed
// gives the same sequence on every machine. Safe to share between threads:
// each draw takes its own step atomically.

#include <atomic>
#include <cstdint>

namespace Zun {

class Rand {
 public:
  static constexpr uint64_t kDefaultSeed = 0x4B6F7276u;

  explicit Rand(uint64_t seed = kDefaultSeed) : m_state(seed) {}
  Rand(const Rand&) = delete;
  Rand& operator=(const Rand&) = delete;

  void Seed(uint64_t seed) { m_state.store(seed, std::memory_order_relaxed); }
  // Seeds from the clock and the process id.
  void Randomise();

  uint32_t Next32();
  uint64_t Next64();
  // 0 <= result < n; 0 when n <= 0.
  int NextInt(int n);
  // lo <= result <= hi; lo when hi < lo.
  int NextInt(int lo, int hi);

 private:
  uint64_t Below(uint64_t range);

  std::atomic<uint64_t> m_state;
};

}  // namespace Zun
