/*
 * Maps each vertex item number to its byte offset in the three packed vertex structures, with -1
 * for an item the structure lacks.
 */
#include "platform/zun/rendersystem/PackedVertex.h"

#include <cstddef>

namespace Zun {

const int32_t PackedVertexPNT::vertexItemOffset[kVertexItemTableSize] = {
    -1, 0, -1, -1, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, 24, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

const int32_t PackedVertexPCT::vertexItemOffset[kVertexItemTableSize] = {
    -1, 0, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, 16, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

const int32_t PackedVertexPNTA::vertexItemOffset[kVertexItemTableSize] = {
    -1, 0, -1, -1, 12, -1, -1, -1, -1, 32, 36, -1, -1, -1,
    -1, 24, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// These compare the structures with literal numbers, not with the tables, so a moved member needs
// both its table entry and its assert changed.
static_assert(offsetof(PackedVertexPNT, normal) == 12 && offsetof(PackedVertexPNT, uv) == 24);
static_assert(offsetof(PackedVertexPCT, colour) == 12 && offsetof(PackedVertexPCT, uv) == 16);
static_assert(offsetof(PackedVertexPNTA, weights) == 32 && offsetof(PackedVertexPNTA, indices) == 36);

}  // namespace Zun
