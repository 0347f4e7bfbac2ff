#pragma once
// The engine's fast square roots (Zun::StdMath). An estimate of 1/sqrt(x)
// takes its exponent from x's exponent and its mantissa from s_sqrtLUT,
// indexed by the lowest exponent bit and the top eight mantissa bits of x,
// and is refined by two Newton steps, r = r * (1.5 - 0.5 * x * r * r).

#include <array>
#include <cstdint>

namespace Zun {

class StdMath {
 public:
  // Mantissa bits of 1/sqrt for each of the 512 table slots.
  static const std::array<uint32_t, 512> s_sqrtLUT;

  // 1/sqrt(x) for x > 0 (0 for x <= 0).
  static float InverseSqrt(float x);
  // sqrt(x) as x * InverseSqrt(x).
  static float Sqrt(float x) { return x * InverseSqrt(x); }
};

}  // namespace Zun
