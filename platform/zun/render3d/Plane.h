#pragma once
// A plane (Zun::Plane): the points p with normal . p = distance.

#include "platform/zun/render3d/Vector3.h"

namespace Zun {

struct Plane {
  Vector3 normal;
  float distance = 0.0f;

  void Set(const Vector3& n, float d) { normal = n, distance = d; }
  // Through three points, normal (b - a) x (c - a) made unit length (zero
  // for points on one line).
  void Set(const Vector3& a, const Vector3& b, const Vector3& c);
  // Signed distance of p along the normal (exact for a unit normal).
  float DistanceTo(const Vector3& p) const { return normal.Dot(p) - distance; }
};

}  // namespace Zun
