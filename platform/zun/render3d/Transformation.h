#pragma once
// A rotation and a translation (Zun::Transformation) for row vectors:
// Transform(p) = p x rotation + translation.

#include "platform/zun/render3d/Matrix.h"
#include "platform/zun/render3d/Vector3.h"

namespace Zun {

struct Quaternion;

struct Transformation {
  Matrix3 rotation;
  Vector3 translation;

  static Transformation FromRotation(const Quaternion& q, const Vector3& t);
  // Makes this "first, then then": a point goes through first, then through then.
  void MultiplyTransform(const Transformation& first, const Transformation& then);
  Vector3 Transform(const Vector3& p) const { return rotation.Transform(p) + translation; }
};

}  // namespace Zun
