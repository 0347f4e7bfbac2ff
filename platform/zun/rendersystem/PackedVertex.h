#pragma once
// The engine's vertex structures and their item offset tables. These are
// in-memory layouts only; files carry vertices field by field.
//
//   PNT  (32 bytes): position, normal, texture set 0
//   PCT  (24 bytes): position, diffuse colour, texture set 0
//   PNTA (40 bytes): position, normal, texture set 0, packed blend weights,
//                    blend indices

#include <cstdint>

#include "platform/zun/rendersystem/VertexItem.h"

namespace Zun {

struct PackedVertexPNT {
  float position[3];
  float normal[3];
  float uv[2];
  static const int32_t vertexItemOffset[kVertexItemTableSize];
};

struct PackedVertexPCT {
  float position[3];
  uint32_t colour;
  float uv[2];
  static const int32_t vertexItemOffset[kVertexItemTableSize];
};

struct PackedVertexPNTA {
  float position[3];
  float normal[3];
  float uv[2];
  uint32_t weights;
  uint8_t indices[4];
  static const int32_t vertexItemOffset[kVertexItemTableSize];
};

static_assert(sizeof(PackedVertexPNT) == 32);
static_assert(sizeof(PackedVertexPCT) == 24);
static_assert(sizeof(PackedVertexPNTA) == 40);

// The offset of item in a table, -1 for an item number beyond it.
inline int32_t VertexItemOffset(const int32_t* table, uint32_t item) {
  return item < kVertexItemTableSize ? table[item] : -1;
}

}  // namespace Zun
