#pragma once
// What a mesh instance asks of its definition's collision tree: the nearest
// triangle a segment meets. The tree is built in the background; until a
// definition holds one, instances test every triangle themselves.

#include <cstdint>

#include "platform/zun/render3d/Vector3.h"

namespace Zun {

class MeshCollisionTree {
 public:
  virtual ~MeshCollisionTree() = default;
  // The first triangle the segment from start to end meets: fraction is
  // where along the segment (0 at start), triangleId the chunk in the high
  // 16 bits and the triangle's first index position in the low 16 bits.
  virtual bool TestSegment(const Vector3& start, const Vector3& end, float& fraction, uint32_t& triangleId) const = 0;
};

}  // namespace Zun
