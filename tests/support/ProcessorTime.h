#pragma once
// Work that must grow in proportion to its size is checked by the processor
// time this thread spends on it, never by elapsed time: other work on a busy
// machine stretches the one but not the other.

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <functional>

inline double ThreadProcessorSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline double ProcessorSecondsOf(const std::function<void()>& work) {
  const double start = ThreadProcessorSeconds();
  work();
  return ThreadProcessorSeconds() - start;
}

// Success when `large` costs this thread less than `factor` times what
// `small` costs. A failing try is repeated (three tries at most), each size
// keeping its least cost, so a stray page fault or cache miss does not
// decide it.
inline testing::AssertionResult CostsLessThan(double factor, const std::function<void()>& small,
                                              const std::function<void()>& large) {
  double leastSmall = 1e300, leastLarge = 1e300;
  for (int run = 0; run < 3; ++run) {
    leastSmall = std::min(leastSmall, ProcessorSecondsOf(small));
    leastLarge = std::min(leastLarge, ProcessorSecondsOf(large));
    if (leastLarge < factor * leastSmall) return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "the small work took " << leastSmall << " s of processor time, the large "
                                     << leastLarge << " s: not less than " << factor << " times as much";
}
