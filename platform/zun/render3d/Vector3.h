#pragma once
// A 3-D vector of floats (Zun::Vector3). Points and directions are row
// vectors: a point is transformed by multiplying it by a matrix on its right.

#include <cstdint>

namespace Zun {

struct Vector3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;

  Vector3() = default;
  constexpr Vector3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}
  static Vector3 FromArray(const float* v) { return {v[0], v[1], v[2]}; }
  void ToArray(float* v) const { v[0] = x, v[1] = y, v[2] = z; }

  float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
  float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }

  Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  Vector3 operator-() const { return {-x, -y, -z}; }
  Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
  Vector3& operator+=(const Vector3& o) { return *this = *this + o; }
  Vector3& operator-=(const Vector3& o) { return *this = *this - o; }
  Vector3& operator*=(float s) { return *this = *this * s; }
  bool operator==(const Vector3&) const = default;

  float Dot(const Vector3& o) const { return x * o.x + y * o.y + z * o.z; }
  Vector3 Cross(const Vector3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
  Vector3 Scaled(const Vector3& s) const { return {x * s.x, y * s.y, z * s.z}; }
  float LengthSquared() const { return Dot(*this); }
  // Through the table-based inverse square root (StdMath), as the engine measures.
  float Length() const;
  // Unit length through the same; a zero vector stays zero.
  Vector3& Normalise();
};

}  // namespace Zun
