#pragma once
// Static vertex and index buffers of a display. There is no device memory
// here: a buffer keeps the bytes last copied into it, so tests can see what
// a chunk uploaded.

#include <cstdint>
#include <vector>

#include "platform/zun/standard/ReferenceCount.h"

namespace Zun {

class VertexType;

class StaticVertexBuffer : public ReferenceCount {
 public:
  StaticVertexBuffer(const VertexType* type, uint32_t vertexCount) : m_type(type), m_vertexCount(vertexCount) {}
  const VertexType* GetVertexType() const { return m_type; }
  uint32_t GetVertexCount() const { return m_vertexCount; }
  const std::vector<uint8_t>& Contents() const { return m_contents; }
  uint32_t UploadCount() const { return m_uploads; }

 private:
  friend class Display;
  const VertexType* m_type;
  uint32_t m_vertexCount;
  std::vector<uint8_t> m_contents;
  uint32_t m_uploads = 0;
};

class StaticIndexBuffer : public ReferenceCount {
 public:
  explicit StaticIndexBuffer(uint32_t indexCount) : m_indexCount(indexCount) {}
  uint32_t GetIndexCount() const { return m_indexCount; }
  const std::vector<uint16_t>& Contents() const { return m_contents; }
  uint32_t UploadCount() const { return m_uploads; }

 private:
  friend class Display;
  uint32_t m_indexCount;
  std::vector<uint16_t> m_contents;
  uint32_t m_uploads = 0;
};

}  // namespace Zun
