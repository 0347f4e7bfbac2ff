#pragma once
// Level-of-detail choice by distance (Zun::ObjectLOD).
//
// FindLOD measures r, the distance from the camera to the object's
// bounding sphere: to its centre (calcPoint 0), its nearest point (1, r
// minus the radius) or its farthest point (2, r plus the radius), never
// below 0. It keeps the LOD value v = r x multiplier and returns
// d = v + offset. FindLODIndex(d) chooses the first level whose switch
// distance is above d, the last level when none is, and makes it current.

#include <array>
#include <cstdint>

#include "platform/zun/render3d/Vector3.h"

namespace Zun {

class Camera;

class ObjectLOD {
 public:
  enum CalcPoint : uint32_t { kCentre = 0, kNear = 1, kFar = 2 };
  static constexpr uint32_t kMaxLevels = 128;

  ObjectLOD() = default;
  virtual ~ObjectLOD() = default;

  // Switch distances of the levels, nearest first (at most kMaxLevels are
  // taken); a calcPoint beyond 2 counts as the centre.
  void Init(const float* distances, uint32_t count, uint32_t calcPoint);
  void SetOffset(float offset) { m_offset = offset; }
  void SetMultiplier(float multiplier) { m_multiplier = multiplier; }
  float GetOffset() const { return m_offset; }
  float GetMultiplier() const { return m_multiplier; }

  virtual float FindLOD(const Vector3& centre, float radius, const Camera& camera);
  virtual uint32_t FindLODIndex(float d);

  float GetValue() const { return m_value; }
  uint32_t GetCurrentLevel() const { return m_current; }
  uint32_t GetNumLevels() const { return m_count; }
  float GetDistance(uint32_t level) const { return level < m_count ? m_distances[level] : 0.0f; }

 private:
  std::array<float, kMaxLevels> m_distances{};
  uint32_t m_count = 0;
  uint32_t m_calcPoint = kCentre;
  float m_offset = 0.0f;
  float m_multiplier = 1.0f;
  float m_value = 0.0f;
  uint32_t m_current = 0;
};

}  // namespace Zun
