#pragma once
// The engine clock (Zun::Time). Tests substitute a clock of their own
// (testkit's ScopedFakeClock); the real one runs on the monotonic clock.

#include <cstdint>

namespace Zun {

class Time {
 public:
  class Clock {
   public:
    virtual ~Clock() = default;
    virtual uint32_t Ms() = 0;
    virtual double GetSeconds() = 0;
    virtual void Delay(uint32_t ms) = 0;
  };

  // Milliseconds since an arbitrary start; wraps around at 2^32.
  static uint32_t Ms();
  // Seconds since an arbitrary start.
  static double GetSeconds();
  // Sleeps ms milliseconds (0 yields the processor).
  static void Delay(uint32_t ms);

  // Installs a clock (null: the real one); returns the one it replaces
  // (null when that was the real one).
  static Clock* SetClock(Clock* clock);
};

}  // namespace Zun
