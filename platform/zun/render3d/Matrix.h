#pragma once
// 3x3 and 4x4 float matrices for row vectors (Zun::Matrix3, Zun::Matrix4):
// a point p becomes p x M. In a 4x4 transform rows 0 to 2 are the basis
// vectors and row 3 the translation. A 3x3 matrix in a file is nine floats,
// row after row.

#include "platform/zun/render3d/Vector3.h"

namespace Zun {

struct Quaternion;

struct Matrix3 {
  float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

  static Matrix3 Identity() { return {}; }
  // Nine floats, row after row.
  static Matrix3 FromArray(const float* v);
  void ToArray(float* v) const;
  Matrix3 operator*(const Matrix3& o) const;
  Vector3 Transform(const Vector3& p) const;
  Vector3 Row(int r) const { return {m[r][0], m[r][1], m[r][2]}; }
  bool operator==(const Matrix3&) const = default;
};

struct Matrix4 {
  float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

  static Matrix4 Identity() { return {}; }
  // Rotation of q (as Quaternion::ToMatrix) and translation t.
  static Matrix4 FromRotation(const Quaternion& q, const Vector3& t);
  static Matrix4 FromRotation(const Matrix3& r, const Vector3& t);
  Matrix4 operator*(const Matrix4& o) const;
  // The 3x3 rotation part transposed, translation dropped: turns view
  // directions back into world directions.
  Matrix4 RotationTransposed() const;
  bool operator==(const Matrix4&) const = default;

  // Makes this the inverse of source; false, this unchanged, when source
  // is singular (its determinant's magnitude below 1e-12).
  bool Invert(const Matrix4& source);
  // (x, y, z, 1) x M, without a divide.
  Vector3 TransformPoint(const Vector3& p) const;
  // (x, y, z, 1) x M, divided by the resulting w (unchanged when w is 0).
  Vector3 TransformPointHomogeneous(const Vector3& p) const;
  Vector3 Translation() const { return {m[3][0], m[3][1], m[3][2]}; }
  void SetTranslation(const Vector3& t) { m[3][0] = t.x, m[3][1] = t.y, m[3][2] = t.z; }
  // Multiplies the basis rows by s.x, s.y and s.z.
  void ScaleBasis(const Vector3& s);
  // The sixteen floats in order.
  const float* Data() const { return &m[0][0]; }
};

// Copies a 4x4 matrix as 16 floats.
inline void CopyMatrix4(Matrix4& dest, const Matrix4& source) { dest = source; }

}  // namespace Zun
