#pragma once
// A rotation quaternion (Zun::Quaternion), components in the order x, y, z,
// w (files store them in this order). The identity is (0, 0, 0, 1).

namespace Zun {

struct Matrix3;

struct Quaternion {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;

  Quaternion() = default;
  constexpr Quaternion(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}

  void Set(float ax, float ay, float az, float aw) { x = ax, y = ay, z = az, w = aw; }
  // Divides the four components by their root sum of squares; a zero
  // quaternion becomes the identity.
  Quaternion& Normalise();
  // The rotation matrix for row vectors, taking this as a unit quaternion
  // without normalising it.
  Matrix3 ToMatrix() const;
  // The unit quaternion of a rotation matrix for row vectors.
  static Quaternion FromMatrix(const Matrix3& m);
  // The rotation "this, then other".
  Quaternion Then(const Quaternion& other) const;

  bool operator==(const Quaternion&) const = default;
};

}  // namespace Zun
