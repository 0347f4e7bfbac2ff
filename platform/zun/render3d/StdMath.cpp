#include "platform/zun/render3d/StdMath.h"

#include <array>
#include <cstring>

#include "platform/zun/render3d/Vector3.h"

namespace Zun {
namespace {

constexpr double ConstSqrt(double x) {
  double r = x > 1.0 ? x : 1.0;
  for (int i = 0; i < 64; ++i) r = 0.5 * (r + x / r);
  return r;
}

// Slot j: bit 8 is the lowest exponent bit (set: x in [1, 2), clear: x in
// [2, 4)), bits 0-7 the top mantissa bits. The estimate's exponent gives
// 0.5, so the mantissa t must make 0.5 * (1 + t) = 1/sqrt(x), taken at the
// middle of the slot.
constexpr std::array<uint32_t, 512> MakeTable() {
  std::array<uint32_t, 512> table{};
  for (uint32_t j = 0; j < 512; ++j) {
    const double x = ((j & 0x100) ? 1.0 : 2.0) * (1.0 + ((j & 0xFF) + 0.5) / 256.0);
    const double t = 2.0 / ConstSqrt(x) - 1.0;
    const double bits = t * 8388608.0 + 0.5;
    table[j] = bits >= 8388607.0 ? 0x7FFFFFu : static_cast<uint32_t>(bits);
  }
  return table;
}

}  // namespace

constinit const std::array<uint32_t, 512> StdMath::s_sqrtLUT = MakeTable();

float StdMath::InverseSqrt(float x) {
  if (!(x > 0.0f)) return 0.0f;
  uint32_t i;
  std::memcpy(&i, &x, sizeof i);
  const uint32_t bits = (((380u - ((i >> 23) & 255u)) >> 1) << 23) | s_sqrtLUT[(i >> 15) & 0x1FF];
  float r;
  std::memcpy(&r, &bits, sizeof r);
  r = r * (1.5f - 0.5f * x * r * r);
  r = r * (1.5f - 0.5f * x * r * r);
  return r;
}

float Vector3::Length() const { return StdMath::Sqrt(LengthSquared()); }

Vector3& Vector3::Normalise() {
  const float r = StdMath::InverseSqrt(LengthSquared());
  return *this *= r;
}

}  // namespace Zun
