#pragma once
// The chunk the engine's standard materials build (Zun::StandardGeometryChunk):
// one interleaved stream whose items are chosen when the chunk is made, so
// a material can give a mesh exactly the vertex items its hint asks for.
//
// Item sizes: 1 position and 4 normal 12 bytes, 2 and 3 colours 4, 4 + k
// (items 5 to 8) k float weights, 9 packed weights 4, 10 blend indices 4,
// 15 to 22 texture sets 8, 27 tangent 12. Items lie in number order.
// New vertices start zeroed.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/zun/rendersystem/GeometryChunkSingleStream.h"
#include "platform/zun/rendersystem/VertexItem.h"
#include "platform/zun/rendersystem/VertexType.h"

namespace Zun {

class StandardGeometryChunk : public GeometryChunkSingleStream {
 public:
  // The vertex type code every such layout reports.
  static constexpr uint32_t kVertexTypeCode = 0x100;

  struct Layout {
    uint32_t stride = 0;
    int32_t offsets[kVertexItemTableSize];
    // Items in any order; unknown numbers and repeats are ignored.
    Layout(std::initializer_list<uint32_t> items);
    explicit Layout(const std::vector<uint32_t>& items);
    bool Has(uint32_t item) const { return item < kVertexItemTableSize && offsets[item] >= 0; }
  };

  // The items a standard material gives a chunk built for hint: position,
  // normal, diffuse colour, one texture set, and for hardware skinning the
  // hint's weights (float or packed) and the blend indices.
  static Layout LayoutForHint(const StandardChunkHint& hint);

  // A chunk with one reference, or null when the setup is beyond the limits.
  static StandardGeometryChunk* Create(Display* display, const Setup& setup, const Layout& layout);
  // The same, for a display that keeps the vertices in several streams
  // (GetKind 2); the vertices stay interleaved here.
  static StandardGeometryChunk* CreateMultiStream(Display* display, const Setup& setup, const Layout& layout);
  uint32_t GetKind() const override { return m_multiStream ? 2 : 1; }

  GeometryChunk* CreateChunk(const Setup& setup) const override;
  GeometryChunk* Clone() const override;
  bool CreateStaticBuffers(Display* display, bool uploadNow) override;
  bool UploadToStaticBuffers(Display* display) override;
  void MakeVertexDataUnshared() override;
  bool ResizeVertexArray(uint32_t vertexCount) override;
  const uint8_t* GetVertexData() const override;
  using GeometryChunk::GetVertexData;
  const VertexType* InitVertexType() override;
  uint32_t GetVertexSize() const override { return m_layout->layout.stride; }
  int32_t GetItemOffset(uint32_t item) const override;
  ItemStream GetItemStream(uint32_t item) const override;
  using GeometryChunk::GetItemStream;

 private:
  struct SharedLayout {
    Layout layout;
    VertexType type;
    explicit SharedLayout(const Layout& l) : layout(l), type(kVertexTypeCode, l.stride, layout.offsets) {}
  };

  StandardGeometryChunk(Display* display, const Setup& setup, std::shared_ptr<const SharedLayout> layout);

  std::shared_ptr<const SharedLayout> m_layout;
  std::shared_ptr<std::vector<uint8_t>> m_vertices;
  bool m_multiStream = false;
};

}  // namespace Zun
