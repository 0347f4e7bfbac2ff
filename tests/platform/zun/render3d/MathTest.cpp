/*
 * Checks the vector, quaternion, matrix, transformation and plane arithmetic against hand-computed
 * values and against itself. Where two routes should give the same answer, such as a quaternion
 * product and a matrix product, both are run and compared. The tests fix one convention: points
 * are row vectors, so in a product the left factor acts first. They also pin the degenerate
 * inputs, namely zero vectors, singular matrices and collinear points. Each test builds its own
 * values, so order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/zun/render3d/Matrix.h"
#include "platform/zun/render3d/Plane.h"
#include "platform/zun/render3d/Quaternion.h"
#include "platform/zun/render3d/StdMath.h"
#include "platform/zun/render3d/Transformation.h"

namespace {

using Zun::Matrix3;
using Zun::Matrix4;
using Zun::Quaternion;
using Zun::Vector3;

void ExpectNear(const Vector3& a, const Vector3& b, float tolerance = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

void ExpectNear(const Matrix4& a, const Matrix4& b, float tolerance = 1e-5f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.Data()[i], b.Data()[i], tolerance) << "element " << i;
}

TEST(StdMathTest, TableInverseSquareRootIsCloseEverywhere) {
  // Pairs such as 1.9999 and 2.0 or 3.9999 and 4.0 sit on either side of a power of two, where the
  // table lookup changes half or wraps round. Multiplying by the true root makes the tolerance
  // relative, so one bound serves 1e-30 and 1e20 alike.
  for (float x : {1e-30f, 1e-6f, 0.01f, 0.5f, 1.0f, 1.9999f, 2.0f, 3.0f, 3.9999f, 4.0f, 10.0f, 12345.678f, 1e20f}) {
    const float r = Zun::StdMath::InverseSqrt(x);
    EXPECT_NEAR(r * std::sqrt(x), 1.0f, 2e-6f) << x;
  }
  // Zero and negative input answer 0 instead of infinity or NaN.
  EXPECT_EQ(Zun::StdMath::InverseSqrt(0.0f), 0.0f);
  EXPECT_EQ(Zun::StdMath::InverseSqrt(-4.0f), 0.0f);
  // The estimate falls as x grows: within each half of the table the
  // mantissas fall, and the [2, 4) half sits below the [1, 2) half.
  for (uint32_t j = 1; j < 256; ++j) {
    // Each half is compared only within itself: j starts at 1, so entry 256 is never compared with
    // entry 255.
    EXPECT_LT(Zun::StdMath::s_sqrtLUT[j], Zun::StdMath::s_sqrtLUT[j - 1]);
    EXPECT_LT(Zun::StdMath::s_sqrtLUT[256 + j], Zun::StdMath::s_sqrtLUT[256 + j - 1]);
  }
}

TEST(StdMathTest, NormaliseGivesUnitLengthAndKeepsZero) {
  // 9 + 16 + 144 = 169, so the exact length is 13.
  Vector3 v(3, 4, 12);
  EXPECT_NEAR(v.Length(), 13.0f, 1e-4f);
  v.Normalise();
  EXPECT_NEAR(v.LengthSquared(), 1.0f, 1e-5f);
  ExpectNear(v, Vector3(3.0f / 13, 4.0f / 13, 12.0f / 13));
  Vector3 zero;
  zero.Normalise();
  EXPECT_EQ(zero, Vector3());
}

TEST(QuaternionTest, MatrixFollowsTheRowVectorFormula) {
  const float h = std::sqrt(0.5f);
  const Quaternion quarterTurnY(0, h, 0, h);
  const Matrix3 r = quarterTurnY.ToMatrix();
  // Row 0 is (1 - 2(y^2 + z^2), 2(xy + zw), 2(xz - yw)).
  EXPECT_NEAR(r.m[0][0], 0.0f, 1e-6f);
  // Here xz is 0 and yw is 0.5, so the entry is 2(0 - 0.5) = -1. A matrix meant for column vectors
  // would hold +1 in this place.
  EXPECT_NEAR(r.m[0][2], -1.0f, 1e-6f);
  ExpectNear(r.Transform(Vector3(1, 0, 0)), Vector3(0, 0, -1));
  // Two of these are half turns with w = 0, on which a conversion that always divides by w would
  // break down.
  const Quaternion cases[] = {{0, 0, 0, 1}, quarterTurnY, {0.1826f, 0.3651f, 0.5477f, 0.7303f}, {1, 0, 0, 0},
                              {0, 0.6f, 0.8f, 0}, {0.5f, -0.5f, 0.5f, -0.5f}};
  for (Quaternion q : cases) {
    q.Normalise();
    const Quaternion back = Quaternion::FromMatrix(q.ToMatrix());
    // The matrices are compared, not the quaternions, because q and -q describe the same rotation
    // and FromMatrix may return either.
    const Matrix3 a = q.ToMatrix(), b = back.ToMatrix();
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], 1e-5f);
  }
}

TEST(QuaternionTest, ThenMatchesTheMatrixProduct) {
  Quaternion a(0.1f, 0.2f, 0.3f, 0.9f), b(-0.4f, 0.1f, 0.2f, 0.8f);
  a.Normalise();
  b.Normalise();
  // a.Then(b) turns by a first, which for row vectors is the product with a on the left.
  const Matrix3 viaQuaternion = a.Then(b).ToMatrix();
  const Matrix3 viaMatrices = a.ToMatrix() * b.ToMatrix();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(viaQuaternion.m[i][j], viaMatrices.m[i][j], 1e-5f);
  // A quaternion of length 0 has no direction to keep, so Normalise falls back to the default one.
  Quaternion zero(0, 0, 0, 0);
  EXPECT_EQ(zero.Normalise(), Quaternion());
}

TEST(Matrix4Test, InverseUndoesTheTransform) {
  Quaternion q(0.2f, -0.3f, 0.1f, 0.9f);
  q.Normalise();
  Matrix4 m = Matrix4::FromRotation(q, Vector3(5, -2, 7));
  // Unequal scales leave a basis whose transpose is not its inverse, so an Invert that merely
  // transposed the rotation part would fail here.
  m.ScaleBasis(Vector3(2, 0.5f, 3));
  Matrix4 inverse;
  ASSERT_TRUE(inverse.Invert(m));
  ExpectNear(m * inverse, Matrix4::Identity());
  ExpectNear(inverse * m, Matrix4::Identity());
  const Vector3 p(1, 2, 3);
  ExpectNear(inverse.TransformPoint(m.TransformPoint(p)), p, 1e-4f);

  Matrix4 flat = Matrix4::Identity();
  flat.m[2][2] = 0;  // squashes z: no inverse
  // This starts as a copy of m to show that a failed Invert leaves its target unchanged.
  Matrix4 untouched = m;
  EXPECT_FALSE(untouched.Invert(flat));
  EXPECT_EQ(untouched, m);
}

TEST(Matrix4Test, HomogeneousTransformDividesByW) {
  Matrix4 m;
  // The fourth column feeds w. For x = 1 the result is w = 1 + 1 = 2, so (1, 4, 6) becomes (0.5,
  // 2, 3).
  m.m[0][3] = 1.0f;  // w = x + 1
  ExpectNear(m.TransformPointHomogeneous(Vector3(1, 4, 6)), Vector3(0.5f, 2, 3));
  m.m[3][3] = -1.0f;  // w = x - 1: zero for x = 1, left undivided
  ExpectNear(m.TransformPointHomogeneous(Vector3(1, 4, 6)), Vector3(1, 4, 6));
  Matrix4 copy;
  Zun::CopyMatrix4(copy, m);
  EXPECT_EQ(copy, m);
}

TEST(TransformationTest, MultiplyAppliesTheFirstThenTheSecond) {
  const float h = std::sqrt(0.5f);
  const auto first = Zun::Transformation::FromRotation(Quaternion(0, 0, h, h), Vector3(1, 0, 0));
  const auto then = Zun::Transformation::FromRotation(Quaternion(), Vector3(0, 10, 0));
  Zun::Transformation both;
  // The order matters: applied the other way round, the shift by 10 would itself be turned by the
  // first rotation.
  both.MultiplyTransform(first, then);
  const Vector3 p(2, 3, 4);
  ExpectNear(both.Transform(p), then.Transform(first.Transform(p)));
  // The result now stands for three steps: first, then, first. Writing entries into the output
  // while they are still needed as input would spoil it.
  both.MultiplyTransform(both, first);  // may be one of its own inputs
  ExpectNear(both.Transform(p), first.Transform(then.Transform(first.Transform(p))));
}

TEST(PlaneTest, ThroughThreePoints) {
  Zun::Plane plane;
  // The edges (1, 0, 0) and (0, 1, 0) have the cross product (0, 0, 1), so the order of the points
  // decides the side. The distance is normal dot point, 2, and (5, 5, 5) lies 5 - 2 = 3 in front.
  plane.Set(Vector3(0, 0, 2), Vector3(1, 0, 2), Vector3(0, 1, 2));
  ExpectNear(plane.normal, Vector3(0, 0, 1));
  EXPECT_NEAR(plane.distance, 2.0f, 1e-6f);
  EXPECT_NEAR(plane.DistanceTo(Vector3(5, 5, 5)), 3.0f, 1e-5f);
  // Collinear points have a zero cross product and define no plane, and the normal stays zero
  // instead of becoming NaN.
  plane.Set(Vector3(0, 0, 0), Vector3(1, 1, 1), Vector3(2, 2, 2));
  EXPECT_EQ(plane.normal, Vector3());
}

}  // namespace
