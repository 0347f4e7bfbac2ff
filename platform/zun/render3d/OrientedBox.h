#pragma once
// A box with its own axes (Zun::OrientedBox): a centre, three unit axes and
// the half-length along each.

#include <cstddef>
#include <cstdint>

#include "platform/zun/render3d/Vector3.h"

namespace Zun {

struct OrientedBox {
  Vector3 centre;
  Vector3 axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Vector3 extent;  // half-lengths along the axes

  // The box over count points, stride bytes apart from base (3 floats each).
  // The axes are the principal directions of the points when that box is
  // smaller than the axis-aligned one, else the world axes; every point
  // lies inside either way. No points give an empty box at the origin.
  void Fit(const uint8_t* base, uint32_t stride, uint32_t count);
  void Fit(const Vector3* points, uint32_t count) {
    Fit(reinterpret_cast<const uint8_t*>(points), sizeof(Vector3), count);
  }

  // The eight corners: corner i takes +extent on axis k when bit k of i is set.
  void GetCorners(Vector3 corners[8]) const;
  // The same box with its extents multiplied by s.x, s.y and s.z.
  OrientedBox Scaled(const Vector3& s) const;
  bool Contains(const Vector3& p, float tolerance = 1e-4f) const;
  // Whether the ray from origin along direction meets the box (at a
  // distance >= 0, in units of direction); the entry distance (0 when the
  // origin is inside) goes to distance when given.
  bool TestCollision(const Vector3& origin, const Vector3& direction, float* distance = nullptr) const;
};

}  // namespace Zun
