/*
 * Exercises fitting a box round points, listing its corners, scaling it and hitting it with rays.
 * Extents are half-lengths along the box's own axes, and the expected values build on that.
 * TurnedBlock supplies a cloud whose tightest box is known, so that the fit can be judged by
 * volume. The other tests set up boxes or points by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/zun/render3d/OrientedBox.h"
#include "platform/zun/render3d/Quaternion.h"
#include "platform/zun/render3d/Matrix.h"

namespace {

using Zun::OrientedBox;
using Zun::Vector3;

// The corners of a 4 x 2 x 1 block at (10, 0, 0), turned 30 degrees about z.
std::vector<Vector3> TurnedBlock() {
  // A quaternion holds the sine and cosine of half the turn, hence 15 degrees for a turn of 30.
  const float half = 15.0f * 3.14159265f / 180.0f;
  const Zun::Matrix3 r = Zun::Quaternion(0, 0, std::sin(half), std::cos(half)).ToMatrix();
  std::vector<Vector3> points;
  // Bits 0, 1 and 2 of i choose the signs of x, y and z: i = 5 gives (2, -1, 0.5) before the turn.
  for (int i = 0; i < 8; ++i)
    points.push_back(r.Transform(Vector3(i & 1 ? 2.0f : -2.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 0.5f : -0.5f)) +
                     Vector3(10, 0, 0));
  return points;
}

float Volume(const OrientedBox& b) { return 8 * b.extent.x * b.extent.y * b.extent.z; }

TEST(OrientedBoxTest, FitFindsTheTurnedBlockAndHoldsEveryPoint) {
  const std::vector<Vector3> points = TurnedBlock();
  OrientedBox box;
  box.Fit(points.data(), static_cast<uint32_t>(points.size()));
  for (const Vector3& p : points) EXPECT_TRUE(box.Contains(p)) << p.x << " " << p.y << " " << p.z;
  // The block measures 4 x 2 x 1 = 8. An axis-aligned box would be about 4.46 x 3.73 x 1, nearly
  // 16.7, so the tolerance tells them apart.
  EXPECT_NEAR(Volume(box), 8.0f, 0.01f);  // not the larger axis-aligned box
  EXPECT_NEAR(box.centre.x, 10.0f, 1e-4f);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(box.axis[k].LengthSquared(), 1.0f, 1e-5f);
  EXPECT_NEAR(box.axis[0].Dot(box.axis[1]), 0.0f, 1e-5f);
}

TEST(OrientedBoxTest, FitOverAStrideAndDegenerateInputs) {
  struct Vertex {
    float position[3];
    float uv[2];
  } vertices[] = {{{0, 0, 0}, {9, 9}}, {{2, 0, 0}, {9, 9}}, {{2, 4, 0}, {9, 9}}, {{0, 4, 0}, {9, 9}}};
  OrientedBox box;
  // The stride skips the uv values; were the 9s read as positions, the box would grow and no
  // longer be flat.
  box.Fit(reinterpret_cast<const uint8_t*>(vertices), sizeof(Vertex), 4);
  for (const Vertex& v : vertices) EXPECT_TRUE(box.Contains(Vector3::FromArray(v.position)));
  EXPECT_NEAR(box.extent.z, 0.0f, 1e-6f);  // flat points make a flat box
  // Testing the product leaves open which of the two axes is the longer: 1 x 2 or 2 x 1.
  EXPECT_NEAR(box.extent.x * box.extent.y, 2.0f, 1e-3f);  // half-lengths of a 2 x 4 rectangle

  const Vector3 one[] = {{3, 4, 5}};
  box.Fit(one, 1);
  EXPECT_EQ(box.centre, Vector3(3, 4, 5));
  EXPECT_EQ(box.extent, Vector3());
  // With no points the pointer is not needed, and the centre left by the previous fit is reset to
  // the origin.
  box.Fit(nullptr, 0);
  EXPECT_EQ(box.centre, Vector3());
}

TEST(OrientedBoxTest, CornersRunOverEverySignOfTheAxes) {
  OrientedBox box;
  box.centre = Vector3(1, 1, 1);
  box.extent = Vector3(1, 2, 3);
  Vector3 corners[8];
  box.GetCorners(corners);
  EXPECT_EQ(corners[0], Vector3(0, -1, -2));
  EXPECT_EQ(corners[7], Vector3(2, 3, 4));
  // The index bits pick the signs, as above: 5 is plus x, minus y, plus z, so (1 + 1, 1 - 2, 1 +
  // 3).
  EXPECT_EQ(corners[5], Vector3(2, -1, 4));
  const OrientedBox scaled = box.Scaled(Vector3(2, 1, 0));
  EXPECT_EQ(scaled.extent, Vector3(2, 2, 0));
  EXPECT_EQ(scaled.centre, box.centre);
}

TEST(OrientedBoxTest, RayTestsHitMissAndStartInside) {
  OrientedBox box;
  box.extent = Vector3(1, 1, 1);
  // The box spans -1 to 1 on each axis. From x = -5 the near face is 4 away, and the diagonal ray
  // travels 4 times the root of 2, about 5.657. A ray running along the face y = 1 still counts as
  // a hit, and a start inside gives distance 0.
  struct Case {
    Vector3 origin, direction;
    bool hit;
    float distance;
  } cases[] = {
      {{-5, 0, 0}, {1, 0, 0}, true, 4.0f},   {{-5, 0, 0}, {-1, 0, 0}, false, 0},
      {{-5, 2, 0}, {1, 0, 0}, false, 0},     {{0, 0, 0}, {0, 1, 0}, true, 0.0f},
      {{-5, 1, 0}, {1, 0, 0}, true, 4.0f},   {{-5, -5, 0}, {0.7071f, 0.7071f, 0}, true, 5.657f},
      {{3, 3, 3}, {0, 0, 1}, false, 0},
  };
  for (const Case& c : cases) {
    float distance = -1.0f;
    EXPECT_EQ(box.TestCollision(c.origin, c.direction, &distance), c.hit) << c.origin.x << "," << c.origin.y;
    // After a miss the distance has no promised value, so it is not checked.
    if (c.hit) {
      EXPECT_NEAR(distance, c.distance, 1e-3f);
    }
  }
}

}  // namespace
