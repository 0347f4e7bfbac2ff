/*
 * Inverts the camera's pose into a view matrix and picks detail levels from camera distance, with
 * FindLOD's result meant as input for FindLODIndex.
 */
#include "platform/zun/render3d/ObjectLOD.h"

#include <algorithm>

#include "platform/zun/render3d/Camera.h"

namespace Zun {

Matrix4 Camera::GetViewTransform() const {
  Matrix4 view;
  view.Invert(Matrix4::FromRotation(m_orientation, m_position));
  return view;
}

void ObjectLOD::Init(const float* distances, uint32_t count, uint32_t calcPoint) {
  m_count = distances ? std::min(count, kMaxLevels) : 0;
  std::copy_n(distances, m_count, m_distances.begin());
  m_calcPoint = calcPoint <= kFar ? calcPoint : kCentre;
  m_current = 0;
}

float ObjectLOD::FindLOD(const Vector3& centre, float radius, const Camera& camera) {
  float r = (centre - camera.GetPosition()).Length();
  if (m_calcPoint == kNear) r -= radius;
  else if (m_calcPoint == kFar) r += radius;
  m_value = std::max(r, 0.0f) * m_multiplier;
  return m_value + m_offset;
}

uint32_t ObjectLOD::FindLODIndex(float d) {
  // With distances 10, 50, 200, d = 10 gives level 1 and d = 1000 level 2. The last distance is
  // never compared, and no levels give 0.
  uint32_t level = 0;
  while (level + 1 < m_count && !(d < m_distances[level])) ++level;
  m_current = level;
  return level;
}

}  // namespace Zun
