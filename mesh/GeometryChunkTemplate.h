#pragma once
// Geometry chunks of the program's vertex layouts: the engine's chunk base
// with a vertex array of one packed vertex structure, held in a counted
// array block that clones share until one of them makes its vertices its
// own.
//
//   GeometryChunkTemplate<PackedVertexPNT, GeometryChunkSingleStream>     32-byte vertices, type 18
//   GeometryChunkTemplate<PackedVertexPCT, GeometryChunkSingleStream>     24-byte vertices, type 19
//   GeometryChunkNmlTemplate<PackedVertexPCT, GeometryChunkSingleStream>  PCT plus a separate array of
//                                                                         normals (3 floats a vertex)
//   GeometryChunkTemplate<PackedVertexPNTA, GeometryChunkSingleStream>    40-byte vertices, type 20
//
// New vertices (construction, a larger resize, an append) start zeroed.

#include <cstdint>

#include "mesh/CountedArrayBlock.h"
#include "platform/zun/rendersystem/GeometryChunkSingleStream.h"
#include "platform/zun/rendersystem/PackedVertex.h"

namespace Zun {

template <typename Vertex, typename Base>
class GeometryChunkTemplate : public Base {
 public:
  using Setup = GeometryChunk::Setup;
  using ItemStream = GeometryChunk::ItemStream;

  // A chunk with one reference, or null when the setup is beyond the limits.
  static GeometryChunkTemplate* Create(Display* display, const Setup& setup);

  // Takes the other chunk's state and shares its vertex block.
  GeometryChunkTemplate& operator=(const GeometryChunkTemplate& other);

  GeometryChunk* CreateChunk(const Setup& setup) const override;
  GeometryChunk* Clone() const override;
  // Makes the static buffers the display does not hold yet (flag bits 16
  // and 8 leave out the vertex or the index buffer); with uploadNow fills
  // them at once, otherwise marks them dirty. A buffer whose filling fails
  // is let go; one attached before the failure stays.
  bool CreateStaticBuffers(Display* display, bool uploadNow) override;
  bool UploadToStaticBuffers(Display* display) override;
  void MakeVertexDataUnshared() override;
  // The engine's duplicate, then a new static index buffer (marked dirty)
  // in place of one the chunk held.
  bool DuplicateIndexArray(Display* display) override;
  // Keeps min(old, new) vertices; count and capacity become vertexCount.
  bool ResizeVertexArray(uint32_t vertexCount) override;
  const uint8_t* GetVertexData() const override;
  using Base::GetVertexData;
  const VertexType* InitVertexType() override;
  uint32_t GetVertexSize() const override { return sizeof(Vertex); }
  int32_t GetItemOffset(uint32_t item) const override { return VertexItemOffset(Vertex::vertexItemOffset, item); }
  ItemStream GetItemStream(uint32_t item) const override;
  using Base::GetItemStream;

  const CountedArrayBlock* GetVertexBlock() const { return m_vertices; }

 protected:
  GeometryChunkTemplate(Display* display, const Setup& setup);
  ~GeometryChunkTemplate() override;
  // A new static vertex buffer, marked dirty, in place of one the chunk
  // holds (the old one no longer fits the vertices).
  void RefreshStaticVertexBuffer();

  CountedArrayBlock* m_vertices = nullptr;
};

template <typename Vertex, typename Base>
class GeometryChunkNmlTemplate : public GeometryChunkTemplate<Vertex, Base> {
  using Super = GeometryChunkTemplate<Vertex, Base>;

 public:
  using Setup = GeometryChunk::Setup;
  using ItemStream = GeometryChunk::ItemStream;
  static constexpr uint32_t kNormalSize = 12;

  static GeometryChunkNmlTemplate* Create(Display* display, const Setup& setup);
  GeometryChunkNmlTemplate& operator=(const GeometryChunkNmlTemplate& other);

  GeometryChunk* CreateChunk(const Setup& setup) const override;
  GeometryChunk* Clone() const override;
  void MakeVertexDataUnshared() override;
  bool ResizeVertexArray(uint32_t vertexCount) override;
  // The engine's append, then the other chunk's normals behind these
  // (zero for a chunk without normals).
  bool AppendChunk(const GeometryChunk& other) override;
  ItemStream GetItemStream(uint32_t item) const override;
  using Super::GetItemStream;

  const CountedArrayBlock* GetNormalBlock() const { return m_normals; }

 protected:
  GeometryChunkNmlTemplate(Display* display, const Setup& setup);
  ~GeometryChunkNmlTemplate() override;

 private:
  CountedArrayBlock* m_normals = nullptr;
};

using GeometryChunkPNT = GeometryChunkTemplate<PackedVertexPNT, GeometryChunkSingleStream>;
using GeometryChunkPCT = GeometryChunkTemplate<PackedVertexPCT, GeometryChunkSingleStream>;
using GeometryChunkPNTA = GeometryChunkTemplate<PackedVertexPNTA, GeometryChunkSingleStream>;
using GeometryChunkNmlPCT = GeometryChunkNmlTemplate<PackedVertexPCT, GeometryChunkSingleStream>;

extern template class GeometryChunkTemplate<PackedVertexPNT, GeometryChunkSingleStream>;
extern template class GeometryChunkTemplate<PackedVertexPCT, GeometryChunkSingleStream>;
extern template class GeometryChunkTemplate<PackedVertexPNTA, GeometryChunkSingleStream>;
extern template class GeometryChunkNmlTemplate<PackedVertexPCT, GeometryChunkSingleStream>;

}  // namespace Zun
