#pragma once
// One bone of a skinned mesh and the vertices it moves
// (Zun::InfluenceDefinition): names, rest position and rotation, and per
// chunk a list of (vertex, weight, offset) entries; the offset is the
// vertex's position in the bone's space.

#include <cstdint>
#include <vector>

#include "platform/zun/render3d/Matrix.h"
#include "platform/zun/render3d/Vector3.h"
#include "platform/zun/standard/String.h"

namespace Zun {

struct InfluenceEntry {
  uint32_t vertex = 0;
  float weight = 0.0f;
  float offset[3] = {0.0f, 0.0f, 0.0f};
};

struct InfluenceList {
  uint32_t chunk = 0;
  std::vector<InfluenceEntry> entries;
};

struct InfluenceDefinition {
  String name;
  String parentName;
  Vector3 position;
  Matrix3 rotation;
  std::vector<InfluenceList> lists;
};

}  // namespace Zun
