/*
 * Rotation, matrix, rigid-transform and plane arithmetic for row vectors, where p x A x B applies
 * A first. Quaternions become 3x3 matrices through ToMatrix, which both FromRotation families
 * build on, and FromMatrix leads back. Products and the inverse are gathered in locals before they
 * are stored, so a matrix may be multiplied or inverted into itself. The signs in ToMatrix, the
 * differences in FromMatrix and the operand order in Then depend on each other and must change
 * together.
 */
#include "platform/zun/render3d/Matrix.h"

#include <cmath>

#include "platform/zun/render3d/Plane.h"
#include "platform/zun/render3d/Quaternion.h"
#include "platform/zun/render3d/Transformation.h"

namespace Zun {

// ---- Quaternion ----

Quaternion& Quaternion::Normalise() {
  const float length = std::sqrt(x * x + y * y + z * z + w * w);
  // A zero length cannot be divided by, so the default quaternion is stored instead.
  if (length == 0.0f) return *this = Quaternion();
  x /= length, y /= length, z /= length, w /= length;
  return *this;
}

// Needs a unit quaternion, since the diagonal relies on the four squares adding up to 1. With z =
// w = 0.7071 the first row is (0, 1, 0): the x axis turns onto y.
Matrix3 Quaternion::ToMatrix() const {
  Matrix3 r;
  r.m[0][0] = 1 - 2 * (y * y + z * z), r.m[0][1] = 2 * (x * y + z * w), r.m[0][2] = 2 * (x * z - y * w);
  r.m[1][0] = 2 * (x * y - z * w), r.m[1][1] = 1 - 2 * (x * x + z * z), r.m[1][2] = 2 * (y * z + x * w);
  r.m[2][0] = 2 * (x * z + y * w), r.m[2][1] = 2 * (y * z - x * w), r.m[2][2] = 1 - 2 * (x * x + y * y);
  return r;
}

// One component comes from the diagonal, and the other three from off-diagonal sums or differences
// divided by four times that component. The branches keep this divisor away from zero: a half turn
// about x, diagonal (1, -1, -1), has trace -1 and w = 0, so it takes the x branch with s = 4 and x
// = 1.
Quaternion Quaternion::FromMatrix(const Matrix3& r) {
  const auto& m = r.m;
  const float trace = m[0][0] + m[1][1] + m[2][2];
  Quaternion q;
  if (trace > 0.0f) {
    // For a unit quaternion the trace is 4w^2 - 1, so the root is 2w. m[1][2] - m[2][1] is 4xw,
    // and dividing by 4w leaves x.
    const float s = std::sqrt(1.0f + trace) * 2.0f;  // 4w
    q = {(m[1][2] - m[2][1]) / s, (m[2][0] - m[0][2]) / s, (m[0][1] - m[1][0]) / s, 0.25f * s};
  } else if (m[0][0] >= m[1][1] && m[0][0] >= m[2][2]) {
    const float s = std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]) * 2.0f;  // 4x
    q = {0.25f * s, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s, (m[1][2] - m[2][1]) / s};
  } else if (m[1][1] >= m[2][2]) {
    const float s = std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]) * 2.0f;  // 4y
    q = {(m[0][1] + m[1][0]) / s, 0.25f * s, (m[1][2] + m[2][1]) / s, (m[2][0] - m[0][2]) / s};
  } else {
    const float s = std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]) * 2.0f;  // 4z
    q = {(m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, 0.25f * s, (m[0][1] - m[1][0]) / s};
  }
  // A matrix slightly off orthonormal gives a length slightly off 1, which ToMatrix would turn
  // into distortion.
  return q.Normalise();
}

Quaternion Quaternion::Then(const Quaternion& o) const {
  // Row vectors: "this, then o" is the matrix product this x o, which for
  // these matrices is the Hamilton product o * this.
  return {o.w * x + o.x * w + o.y * z - o.z * y, o.w * y - o.x * z + o.y * w + o.z * x,
          o.w * z + o.x * y - o.y * x + o.z * w, o.w * w - o.x * x - o.y * y - o.z * z};
}

// ---- Matrix3 ----

Matrix3 Matrix3::FromArray(const float* v) {
  Matrix3 r;
  // Entry i goes to row i / 3, column i % 3: v[5] lands in m[1][2].
  for (int i = 0; i < 9; ++i) r.m[i / 3][i % 3] = v[i];
  return r;
}

void Matrix3::ToArray(float* v) const {
  for (int i = 0; i < 9; ++i) v[i] = m[i / 3][i % 3];
}

Matrix3 Matrix3::operator*(const Matrix3& o) const {
  Matrix3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = m[i][0] * o.m[0][j] + m[i][1] * o.m[1][j] + m[i][2] * o.m[2][j];
  return r;
}

Vector3 Matrix3::Transform(const Vector3& p) const {
  // The components of p weight the rows, so row k is where axis k ends up.
  return {p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0], p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1],
          p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2]};
}

// ---- Matrix4 ----

Matrix4 Matrix4::FromRotation(const Matrix3& r, const Vector3& t) {
  // Starts as the identity, so the last column stays (0, 0, 0, 1) and later products remain
  // affine.
  Matrix4 out;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out.m[i][j] = r.m[i][j];
  out.SetTranslation(t);
  return out;
}

Matrix4 Matrix4::FromRotation(const Quaternion& q, const Vector3& t) { return FromRotation(q.ToMatrix(), t); }

// The transpose undoes the rotation only while the basis rows are orthonormal. With a basis scaled
// by 2, a direction sent through both matrices comes back 4 times as long.
Matrix4 Matrix4::RotationTransposed() const {
  Matrix4 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = m[j][i];
  return r;
}

Matrix4 Matrix4::operator*(const Matrix4& o) const {
  Matrix4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = m[i][0] * o.m[0][j] + m[i][1] * o.m[1][j] + m[i][2] * o.m[2][j] + m[i][3] * o.m[3][j];
  return r;
}

bool Matrix4::Invert(const Matrix4& source) {
  // Cofactors in double, so near-singular bone matrices lose little.
  double a[16], inv[16];
  // Working from a copy lets source be this very matrix.
  for (int i = 0; i < 16; ++i) a[i] = source.m[i / 4][i % 4];
  inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
           a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
  inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
           a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
  inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
           a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
  inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
            a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
  inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
           a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
  inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
           a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
  inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
           a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
  inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
            a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
  inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
           a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
  inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
           a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
  inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
            a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
  inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
            a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
  inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
           a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
  inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
           a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
  inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
            a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
  inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
            a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
  // Expansion along the first row. inv is already transposed, so the matching cofactors stand in
  // its first column, at 0, 4, 8 and 12.
  const double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
  // The negated comparison also refuses a NaN determinant. The limit is absolute: a scale of 0.001
  // on three axes gives 1e-9 and passes, 0.00001 gives 1e-15 and fails.
  if (!(std::fabs(det) >= 1e-12)) return false;
  for (int i = 0; i < 16; ++i) m[i / 4][i % 4] = static_cast<float>(inv[i] / det);
  return true;
}

Vector3 Matrix4::TransformPoint(const Vector3& p) const {
  return {p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0],
          p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1],
          p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2]};
}

Vector3 Matrix4::TransformPointHomogeneous(const Vector3& p) const {
  const Vector3 r = TransformPoint(p);
  // Stays 1 while the last column is (0, 0, 0, 1), and then the result equals TransformPoint.
  const float w = p.x * m[0][3] + p.y * m[1][3] + p.z * m[2][3] + m[3][3];
  return w == 0.0f ? r : r * (1.0f / w);
}

// Equals a scale matrix multiplied on the left: points are scaled along the local axes before the
// rotation, and the translation row keeps its value.
void Matrix4::ScaleBasis(const Vector3& s) {
  for (int row = 0; row < 3; ++row)
    for (int j = 0; j < 4; ++j) m[row][j] *= s[row];
}

// ---- Transformation ----

Transformation Transformation::FromRotation(const Quaternion& q, const Vector3& t) { return {q.ToMatrix(), t}; }

void Transformation::MultiplyTransform(const Transformation& first, const Transformation& then) {
  // Both results are computed before either member is written, because first or then may be this
  // object. A first translation of (1, 0, 0) followed by a quarter turn of x onto y and a shift of
  // (0, 0, 5) gives (0, 1, 5).
  const Matrix3 r = first.rotation * then.rotation;
  const Vector3 t = then.rotation.Transform(first.translation) + then.translation;
  rotation = r;
  translation = t;
}

// ---- Plane ----

void Plane::Set(const Vector3& a, const Vector3& b, const Vector3& c) {
  // The points must not lie on one line, or the cross product is zero and has no direction. For
  // (0, 0, 2), (1, 0, 2), (0, 1, 2) the normal is (0, 0, 1) and distance 2; swapping b and c
  // negates both.
  normal = (b - a).Cross(c - a);
  normal.Normalise();
  distance = normal.Dot(a);
}

}  // namespace Zun
