#pragma once
// The display (Zun::Display). Nothing is drawn on this system: the display
// answers the queries the program makes, keeps the buffers made on it and
// counts the calls, and a test may make any of its buffer operations fail.
//
// Vertex colours are kept as 0xAARRGGBB, so ConvertColorArray copies.

#include <cstdint>
#include <set>

namespace Zun {

class StaticIndexBuffer;
class StaticVertexBuffer;
class VertexType;
class ViewPort;

class Display {
 public:
  // Operations a test can make fail.
  enum Fault : uint32_t {
    kFailCreateVertexBuffer = 1,
    kFailCreateIndexBuffer = 2,
    kFailCopyVertexData = 4,
    kFailCopyIndexData = 8,
  };

  Display() = default;
  virtual ~Display() = default;
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // Capability query: the answers are set, all false until then.
  bool GetCapability(uint32_t capability) const { return m_capabilities.count(capability) != 0; }
  void SetCapability(uint32_t capability, bool present);

  // The frame being drawn; advanced by whoever drives the display.
  uint32_t GetCurrentFrame() const { return m_frame; }
  void SetCurrentFrame(uint32_t frame) { m_frame = frame; }

  // File colours (0xAARRGGBB) into the display's vertex colours.
  void ConvertColorArray(const uint32_t* source, uint32_t* dest, uint32_t count) const;

  // New buffers with one reference for the caller; null on an injected fault.
  StaticVertexBuffer* CreateStaticVertexBuffer(const VertexType* type, uint32_t vertexCount);
  StaticIndexBuffer* CreateStaticIndexBuffer(uint32_t indexCount);
  // Device copies into a buffer; false on an injected fault or when the
  // data is larger than the buffer (nothing is copied then).
  bool CopyVertexData(StaticVertexBuffer* buffer, const void* data, uint32_t bytes);
  bool CopyIndexData(StaticIndexBuffer* buffer, const uint16_t* indices, uint32_t count);

  // Makes a view port the target of the next draws; recorded.
  void PrepareViewPort(ViewPort* viewPort) {
    m_viewPort = viewPort;
    ++m_viewPortPreparations;
  }
  ViewPort* GetPreparedViewPort() const { return m_viewPort; }
  uint32_t ViewPortPreparations() const { return m_viewPortPreparations; }

  void SetFaults(uint32_t faults) { m_faults = faults; }
  uint32_t VertexBuffersCreated() const { return m_vertexBuffers; }
  uint32_t IndexBuffersCreated() const { return m_indexBuffers; }

 private:
  std::set<uint32_t> m_capabilities;
  uint32_t m_frame = 0;
  uint32_t m_faults = 0;
  uint32_t m_vertexBuffers = 0;
  uint32_t m_indexBuffers = 0;
  ViewPort* m_viewPort = nullptr;
  uint32_t m_viewPortPreparations = 0;
};

}  // namespace Zun
