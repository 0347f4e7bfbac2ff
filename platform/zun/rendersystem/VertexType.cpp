/*
 * Looks up vertex layouts by code and compares them through their item offset tables, which belong
 * to the packed vertex structs.
 */
#include "platform/zun/rendersystem/VertexType.h"

#include "platform/zun/rendersystem/PackedVertex.h"

namespace Zun {

const VertexType* VertexType::Find(uint32_t code) {
  // Built on the first call and kept until the program ends, so callers may hold the pointers but
  // do not own them.
  static const VertexType pnt(kPNT, sizeof(PackedVertexPNT), PackedVertexPNT::vertexItemOffset);
  static const VertexType pct(kPCT, sizeof(PackedVertexPCT), PackedVertexPCT::vertexItemOffset);
  static const VertexType pnta(kPNTA, sizeof(PackedVertexPNTA), PackedVertexPNTA::vertexItemOffset);
  switch (code) {
    case kPNT: return &pnt;
    case kPCT: return &pct;
    case kPNTA: return &pnta;
    default: return nullptr;
  }
}

int32_t VertexType::GetItemStream(uint32_t item) const { return GetItemOffset(item) < 0 ? -1 : 0; }

int32_t VertexType::GetItemOffset(uint32_t item) const { return VertexItemOffset(m_offsets, item); }

// Type codes play no part: layouts with different codes match when stride and table agree.
bool VertexType::Accepts(const VertexType& other) const {
  if (m_stride != other.m_stride) return false;
  for (uint32_t item = 0; item < kVertexItemTableSize; ++item)
    if (m_offsets[item] != other.m_offsets[item]) return false;
  return true;
}

}  // namespace Zun
