/*
 * Solves for the hit point's weights u and v along the edges from a, then for the distance t,
 * giving up at the first value out of range.
 */
#include "mesh/RayTriangleTest.h"

namespace Zun {

bool TestRayTriangle(const Vector3& origin, const Vector3& direction, const Vector3& a, const Vector3& b,
                     const Vector3& c, bool cullBackFaces, float& best) {
  constexpr float kEpsilon = 1e-6f;
  const Vector3 e1 = b - a, e2 = c - a;
  const Vector3 p = direction.Cross(e2);
  const float det = e1.Dot(p);
  const Vector3 s = origin - a;
  float t = 0.0f;
  if (cullBackFaces) {
    // Near zero the ray runs parallel to the triangle; below zero it meets the back.
    if (det < kEpsilon) return false;
    const float u = s.Dot(p);
    if (u < 0.0f || u > det) return false;
    const Vector3 q = s.Cross(e1);
    const float v = direction.Dot(q);
    // Here u and v are still multiplied by det, so det stands in for 1 as their limit.
    if (v < 0.0f || u + v > det) return false;
    t = e2.Dot(q) / det;
  } else {
    if (det > -kEpsilon && det < kEpsilon) return false;
    const float inverse = 1.0f / det;
    const float u = s.Dot(p) * inverse;
    if (u < 0.0f || u > 1.0f) return false;
    const Vector3 q = s.Cross(e1);
    const float v = direction.Dot(q) * inverse;
    if (v < 0.0f || u + v > 1.0f) return false;
    t = e2.Dot(q) * inverse;
  }
  if (t < 0.0f) return false;
  if (t < best) best = t;
  return true;
}

}  // namespace Zun
