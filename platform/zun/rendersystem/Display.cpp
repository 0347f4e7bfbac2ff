#include "platform/zun/rendersystem/Display.h"

#include <cstring>

#include "platform/zun/rendersystem/StaticBuffer.h"
#include "platform/zun/rendersystem/VertexType.h"

namespace Zun {

void Display::SetCapability(uint32_t capability, bool present) {
  if (present) m_capabilities.insert(capability);
  else m_capabilities.erase(capability);
}

void Display::ConvertColorArray(const uint32_t* source, uint32_t* dest, uint32_t count) const {
  if (source && dest && count && source != dest) std::memmove(dest, source, sizeof(uint32_t) * count);
}

StaticVertexBuffer* Display::CreateStaticVertexBuffer(const VertexType* type, uint32_t vertexCount) {
  if ((m_faults & kFailCreateVertexBuffer) || !type) return nullptr;
  ++m_vertexBuffers;
  return new StaticVertexBuffer(type, vertexCount);
}

StaticIndexBuffer* Display::CreateStaticIndexBuffer(uint32_t indexCount) {
  if (m_faults & kFailCreateIndexBuffer) return nullptr;
  ++m_indexBuffers;
  return new StaticIndexBuffer(indexCount);
}

bool Display::CopyVertexData(StaticVertexBuffer* buffer, const void* data, uint32_t bytes) {
  if ((m_faults & kFailCopyVertexData) || !buffer || (bytes && !data)) return false;
  const uint64_t room = uint64_t{buffer->m_vertexCount} * buffer->m_type->GetStride(0);
  if (bytes > room) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  buffer->m_contents.assign(p, p + bytes);
  ++buffer->m_uploads;
  return true;
}

bool Display::CopyIndexData(StaticIndexBuffer* buffer, const uint16_t* indices, uint32_t count) {
  if ((m_faults & kFailCopyIndexData) || !buffer || (count && !indices)) return false;
  if (count > buffer->m_indexCount) return false;
  buffer->m_contents.assign(indices, indices + count);
  ++buffer->m_uploads;
  return true;
}

}  // namespace Zun
