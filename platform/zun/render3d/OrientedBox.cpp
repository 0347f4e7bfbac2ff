/*
 * Fits oriented boxes to point sets and tests points and rays against them. Fit builds one box
 * along the world axes and one along the eigenvectors of the points' covariance, then keeps the
 * smaller. The tests project onto the box axes and compare with the half-lengths, so they rely on
 * the axes being orthogonal unit vectors.
 */
#include "platform/zun/render3d/OrientedBox.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace Zun {
namespace {

Vector3 PointAt(const uint8_t* base, uint32_t stride, uint32_t i) {
  float v[3];
  // Copied bytewise because base and stride need not be aligned for floats.
  std::memcpy(v, base + size_t{i} * stride, sizeof v);
  return Vector3::FromArray(v);
}

// Eigenvectors of a symmetric 3x3 matrix (cyclic Jacobi), as unit columns of v.
void Eigenvectors(double a[3][3], double v[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) v[i][j] = i == j ? 1.0 : 0.0;
  for (int sweep = 0; sweep < 50; ++sweep) {
    const double off = std::fabs(a[0][1]) + std::fabs(a[0][2]) + std::fabs(a[1][2]);
    if (off < 1e-15) return;
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        // Skips entries that are already negligible, which also keeps the division below away from
        // zero.
        if (std::fabs(a[p][q]) < 1e-18) continue;
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        // The smaller root of t^2 + 2 theta t - 1 = 0, which limits the turn to 45 degrees. Equal
        // diagonal entries give theta = 0, t = 1 and exactly 45 degrees.
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < 3; ++k) {  // a = J^T a J
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 3; ++k) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
  }
}

// The box over the points along the given unit axes.
OrientedBox AlongAxes(const uint8_t* base, uint32_t stride, uint32_t count, const Vector3 axes[3]) {
  // Inverted limits let the first point set both ends; count must therefore be above 0, which Fit
  // ensures.
  float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (uint32_t i = 0; i < count; ++i) {
    const Vector3 p = PointAt(base, stride, i);
    for (int k = 0; k < 3; ++k) {
      const float d = p.Dot(axes[k]);
      lo[k] = std::min(lo[k], d);
      hi[k] = std::max(hi[k], d);
    }
  }
  OrientedBox box;
  box.centre = Vector3();
  for (int k = 0; k < 3; ++k) {
    box.axis[k] = axes[k];
    box.extent[k] = 0.5f * (hi[k] - lo[k]);
    // Adding up the midpoints along each axis gives the centre only for orthonormal axes.
    // Projections from 2 to 6 give extent 2 and midpoint 4.
    box.centre += axes[k] * (0.5f * (hi[k] + lo[k]));
  }
  return box;
}

// An eighth of the real volume, which is enough for comparing two boxes.
float Volume(const OrientedBox& b) { return b.extent.x * b.extent.y * b.extent.z; }

}  // namespace

void OrientedBox::Fit(const uint8_t* base, uint32_t stride, uint32_t count) {
  if (!base || count == 0) {
    *this = OrientedBox();
    return;
  }
  const Vector3 world[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const OrientedBox aligned = AlongAxes(base, stride, count, world);

  double mean[3] = {0, 0, 0};
  for (uint32_t i = 0; i < count; ++i) {
    const Vector3 p = PointAt(base, stride, i);
    for (int k = 0; k < 3; ++k) mean[k] += p[k];
  }
  for (double& m : mean) m /= count;
  // Not divided by count, as a common factor does not change the eigenvectors.
  double cov[3][3] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const Vector3 p = PointAt(base, stride, i);
    const double d[3] = {p.x - mean[0], p.y - mean[1], p.z - mean[2]};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) cov[r][c] += d[r] * d[c];
  }
  double v[3][3];
  Eigenvectors(cov, v);
  Vector3 axes[3];
  for (int k = 0; k < 3; ++k) {
    axes[k] = Vector3(static_cast<float>(v[0][k]), static_cast<float>(v[1][k]), static_cast<float>(v[2][k]));
    axes[k].Normalise();
  }
  axes[2] = axes[0].Cross(axes[1]);  // a right-handed, exactly orthogonal set
  axes[2].Normalise();
  axes[1] = axes[2].Cross(axes[0]);
  // The principal box must win by more than 0.1 percent, so near ties keep the world axes. So do
  // points flat in a world plane, whose aligned volume is already 0.
  const OrientedBox principal = AlongAxes(base, stride, count, axes);
  *this = Volume(principal) < Volume(aligned) * 0.999f ? principal : aligned;
}

void OrientedBox::GetCorners(Vector3 corners[8]) const {
  for (int i = 0; i < 8; ++i) {
    Vector3 c = centre;
    // Corner 5, binary 101, lies at +extent on axes 0 and 2 and -extent on axis 1.
    for (int k = 0; k < 3; ++k) c += axis[k] * ((i >> k) & 1 ? extent[k] : -extent[k]);
    corners[i] = c;
  }
}

OrientedBox OrientedBox::Scaled(const Vector3& s) const {
  OrientedBox box = *this;
  // The factors act along the box's own axes, and the centre stays put.
  box.extent = extent.Scaled(s);
  return box;
}

bool OrientedBox::Contains(const Vector3& p, float tolerance) const {
  const Vector3 d = p - centre;
  for (int k = 0; k < 3; ++k)
    if (std::fabs(d.Dot(axis[k])) > extent[k] + tolerance) return false;
  return true;
}

// Clips the ray against the pair of faces on each axis and keeps the overlap of the intervals. For
// half-lengths of 1 around the origin, a ray from (-5, 0, 0) along (1, 0, 0) enters at 4 and
// leaves at 6. A miss leaves distance unwritten.
bool OrientedBox::TestCollision(const Vector3& origin, const Vector3& direction, float* distance) const {
  // Starting at 0 rejects boxes wholly behind the origin, whose leave is negative.
  float enter = 0.0f, leave = FLT_MAX;
  const Vector3 d = origin - centre;
  for (int k = 0; k < 3; ++k) {
    const float o = d.Dot(axis[k]);
    const float dir = direction.Dot(axis[k]);
    // A ray parallel to these faces never crosses them, so it misses unless it starts between
    // them.
    if (std::fabs(dir) < 1e-12f) {
      if (std::fabs(o) > extent[k]) return false;
      continue;
    }
    float t1 = (-extent[k] - o) / dir, t2 = (extent[k] - o) / dir;
    if (t1 > t2) std::swap(t1, t2);
    enter = std::max(enter, t1);
    leave = std::min(leave, t2);
    if (enter > leave) return false;
  }
  if (distance) *distance = enter;
  return true;
}

}  // namespace Zun
