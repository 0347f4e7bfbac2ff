#pragma once
// The ray against one triangle (corners a, b, c), as the mesh instances use
// it when no collision tree is at hand. With cullBackFaces a triangle seen
// from behind (its corners clockwise from the ray) is never hit.
//
// A hit at distance t (in units of the direction) counts only for t >= 0:
// a triangle behind the ray's start is no hit. It replaces best only when
// strictly nearer; the answer is true for any hit, nearer or not.

#include "platform/zun/render3d/Vector3.h"

namespace Zun {

bool TestRayTriangle(const Vector3& origin, const Vector3& direction, const Vector3& a, const Vector3& b,
                     const Vector3& c, bool cullBackFaces, float& best);

}  // namespace Zun
