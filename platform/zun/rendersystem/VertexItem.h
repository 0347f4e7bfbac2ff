#pragma once
// The engine's numbering of vertex items: the parts a vertex may carry.
// Mesh files name items by these numbers, and every vertex layout has a
// table from item number to byte offset (negative: the layout lacks it).

#include <cstdint>

namespace Zun {

enum VertexItem : uint32_t {
  kVertexItemPosition = 1,       // 3 floats
  kVertexItemDiffuse = 2,        // u32 colour, 0xAARRGGBB
  kVertexItemSpecular = 3,       // u32 colour, 0xAARRGGBB
  kVertexItemNormal = 4,         // 3 floats
  kVertexItemWeights1 = 5,       // 1 to 4 float blend weights (items 5 to 8)
  kVertexItemWeights2 = 6,
  kVertexItemWeights3 = 7,
  kVertexItemWeights4 = 8,
  kVertexItemPackedWeights = 9,  // u32: four blend weights of one byte each
  kVertexItemBlendIndices = 10,  // four bytes: matrix palette slot x 3
  kVertexItemTexCoord0 = 15,     // 2 floats; texture set k is item 15 + k
  kVertexItemTexCoord7 = 22,
  kVertexItemTangent = 27,       // 3 floats
};

// Size of every offset table: items 0 to 27.
constexpr uint32_t kVertexItemTableSize = 28;

}  // namespace Zun
