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
  // The same with the chunk and the first index position in full: a chunk
  // may hold more than 65,536 indices, which the packed id cannot name.
  virtual bool FindSegmentHit(const Vector3& start, const Vector3& end, float& fraction, uint32_t& chunk,
                              uint32_t& firstIndex) const {
    uint32_t id = 0;
    if (!TestSegment(start, end, fraction, id)) return false;
    chunk = id >> 16, firstIndex = id & 0xFFFFu;
    return true;
  }
};

}  // namespace Zun
