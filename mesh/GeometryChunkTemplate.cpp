/*
 * Implements geometry chunks whose vertices, and in one variant a separate array of normals, live
 * in counted blocks. Construction allocates zeroed blocks, cloning and assignment only add
 * references, and resizing or unsharing puts a freshly copied block in place. The arrays in memory
 * are the source for the display's static buffers, so resizing or unsharing the vertices also
 * replaces a static vertex buffer the chunk holds and marks it dirty. The normals variant runs the
 * base step and then does the same for its second block.
 */
#include "mesh/GeometryChunkTemplate.h"

#include <algorithm>
#include <cstring>

#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/StaticBuffer.h"
#include "platform/zun/rendersystem/VertexType.h"

namespace Zun {
namespace {

// The vertex type code each vertex structure is drawn with.
template <typename Vertex>
constexpr uint32_t kVertexTypeCode = 0;
// Each structure instantiated below needs a specialisation here; without one InitVertexType would
// look up code 0.
template <>
constexpr uint32_t kVertexTypeCode<PackedVertexPNT> = VertexType::kPNT;
template <>
constexpr uint32_t kVertexTypeCode<PackedVertexPCT> = VertexType::kPCT;
template <>
constexpr uint32_t kVertexTypeCode<PackedVertexPNTA> = VertexType::kPNTA;

// A copy of the first keep elements of block in a new block of count
// elements (the rest zeroed); null when the new block cannot be had.
CountedArrayBlock* Resized(const CountedArrayBlock* block, uint32_t count, uint32_t elementSize, uint32_t keep) {
  // The new block comes with one reference, which the caller passes on through Adopt or drops with
  // Release.
  CountedArrayBlock* fresh = CountedArrayBlock::Allocate(count, elementSize);
  if (fresh && block) {
    // Growing 4 vertices to 6 copies 4 and leaves 2 zeroed; shrinking 6 to 4 copies 4.
    keep = std::min({keep, count, block->Count()});
    if (keep) std::memcpy(fresh->Elements(), block->Elements(), size_t{keep} * elementSize);
  }
  return fresh;
}

}  // namespace

// ---- GeometryChunkTemplate ----

template <typename Vertex, typename Base>
GeometryChunkTemplate<Vertex, Base>::GeometryChunkTemplate(Display* display, const Setup& setup)
    : Base(display, setup) {
  // Clamped here too, because Clone constructs directly and does not go through Create's setup
  // check.
  const uint32_t count = std::min(setup.vertexCount, GeometryChunk::kMaxVertices);
  CountedArrayBlock::Adopt(m_vertices, CountedArrayBlock::Allocate(count, sizeof(Vertex)));
  this->SetVertexCount(count, count);
}

template <typename Vertex, typename Base>
GeometryChunkTemplate<Vertex, Base>::~GeometryChunkTemplate() {
  // Gives up this chunk's reference only; a block shared with a clone lives on.
  CountedArrayBlock::Hold(m_vertices, nullptr);
}

template <typename Vertex, typename Base>
GeometryChunkTemplate<Vertex, Base>* GeometryChunkTemplate<Vertex, Base>::Create(Display* display,
                                                                                 const Setup& setup) {
  if (!GeometryChunk::IsValidSetup(setup)) return nullptr;
  return new GeometryChunkTemplate(display, setup);
}

template <typename Vertex, typename Base>
GeometryChunkTemplate<Vertex, Base>& GeometryChunkTemplate<Vertex, Base>::operator=(
    const GeometryChunkTemplate& other) {
  if (&other == this) return *this;
  this->InitInstance(other);
  // Both chunks now point at the same vertices, so a write through one shows in the other until
  // MakeVertexDataUnshared is called.
  CountedArrayBlock::Hold(m_vertices, other.m_vertices);
  return *this;
}

template <typename Vertex, typename Base>
GeometryChunk* GeometryChunkTemplate<Vertex, Base>::CreateChunk(const Setup& setup) const {
  return Create(this->GetDisplay(), setup);
}

template <typename Vertex, typename Base>
GeometryChunk* GeometryChunkTemplate<Vertex, Base>::Clone() const {
  // The default setup is a placeholder: the assignment below takes over this chunk's state and
  // shares its block, so no vertices are copied.
  auto* copy = new GeometryChunkTemplate(this->GetDisplay(), Setup{});
  *copy = *this;
  return copy;
}

template <typename Vertex, typename Base>
bool GeometryChunkTemplate<Vertex, Base>::CreateStaticBuffers(Display* display, bool uploadNow) {
  if (!display) return false;
  // A buffer the chunk already has is left alone, so a second call after a partial failure only
  // makes what is still missing.
  if (!(this->GetFlags() & GeometryChunk::kFlagNoStaticVertexBuffer) && !this->GetStaticVertexBuffer()) {
    const VertexType* type = InitVertexType();
    if (!type) return false;
    StaticVertexBuffer* buffer = display->CreateStaticVertexBuffer(type, this->GetNumVertices());
    if (!buffer) return false;
    if (uploadNow) {
      if (!display->CopyVertexData(buffer, GetVertexData(), this->GetNumVertices() * GetVertexSize())) {
        buffer->ReleaseReference();
        return false;
      }
      this->SetVertexDataDirty(false);
    } else {
      this->SetVertexDataDirty(true);
    }
    // The chunk gets the buffer before the creation reference is dropped. This relies on the
    // setter taking a reference of its own; in the opposite order the buffer could be gone before
    // the chunk held it.
    this->SetStaticVertexBuffer(buffer);
    buffer->ReleaseReference();
  }
  if (!(this->GetFlags() & GeometryChunk::kFlagNoStaticIndexBuffer) && !this->GetStaticIndexBuffer()) {
    StaticIndexBuffer* buffer = display->CreateStaticIndexBuffer(this->GetMaxIndices());
    if (!buffer) return false;
    if (uploadNow) {
      if (!display->CopyIndexData(buffer, this->GetIndexArray(), this->GetMaxIndices())) {
        buffer->ReleaseReference();
        return false;
      }
      this->SetIndexDataDirty(false);
    } else {
      this->SetIndexDataDirty(true);
    }
    this->SetStaticIndexBuffer(buffer);
    buffer->ReleaseReference();
  }
  return true;
}

template <typename Vertex, typename Base>
bool GeometryChunkTemplate<Vertex, Base>::UploadToStaticBuffers(Display* display) {
  // Fills buffers but never makes them: one that the flags call for and the chunk lacks is a
  // failure, so CreateStaticBuffers has to come first. When the index copy fails after the vertex
  // copy worked, the vertices stay marked as uploaded.
  if (!display) return false;
  if (!(this->GetFlags() & GeometryChunk::kFlagNoStaticVertexBuffer)) {
    StaticVertexBuffer* buffer = this->GetStaticVertexBuffer();
    if (!buffer || !display->CopyVertexData(buffer, GetVertexData(), this->GetNumVertices() * GetVertexSize()))
      return false;
    this->SetVertexDataDirty(false);
  }
  if (this->GetFlags() & GeometryChunk::kFlagNoStaticIndexBuffer) return true;
  StaticIndexBuffer* buffer = this->GetStaticIndexBuffer();
  if (!buffer || !display->CopyIndexData(buffer, this->GetIndexArray(), this->GetMaxIndices())) return false;
  this->SetIndexDataDirty(false);
  return true;
}

template <typename Vertex, typename Base>
void GeometryChunkTemplate<Vertex, Base>::RefreshStaticVertexBuffer() {
  // A chunk without a static buffer does not gain one here.
  if (!this->GetStaticVertexBuffer()) return;
  Display* display = this->GetDisplay();
  const VertexType* type = InitVertexType();
  // Without a display, a vertex type or a new buffer this is null, and the chunk then lets go of
  // its old buffer instead of keeping one of the wrong size.
  StaticVertexBuffer* fresh =
      display && type ? display->CreateStaticVertexBuffer(type, this->GetNumVertices()) : nullptr;
  this->SetStaticVertexBuffer(fresh);
  if (fresh) fresh->ReleaseReference();
  this->SetVertexDataDirty(true);
}

template <typename Vertex, typename Base>
void GeometryChunkTemplate<Vertex, Base>::MakeVertexDataUnshared() {
  if (!m_vertices) return;
  const uint32_t count = this->GetNumVertices();
  // Resized reads the old block before Adopt releases it. The copy is made even when no other
  // chunk shares the block, and it holds exactly the current vertex count.
  CountedArrayBlock::Adopt(m_vertices, Resized(m_vertices, count, sizeof(Vertex), count));
  RefreshStaticVertexBuffer();
}

template <typename Vertex, typename Base>
bool GeometryChunkTemplate<Vertex, Base>::DuplicateIndexArray(Display* display) {
  if (!GeometryChunk::DuplicateIndexArray(display)) return false;
  if (!this->GetStaticIndexBuffer()) return true;
  // Detached first because CreateStaticBuffers skips an index buffer that is still set. That call
  // also makes a missing static vertex buffer unless the flags leave it out.
  this->SetStaticIndexBuffer(nullptr);
  return CreateStaticBuffers(display, false);
}

template <typename Vertex, typename Base>
bool GeometryChunkTemplate<Vertex, Base>::ResizeVertexArray(uint32_t vertexCount) {
  if (vertexCount > GeometryChunk::kMaxVertices) return false;
  // Obtained before anything changes, so a failed allocation leaves the chunk as it was.
  CountedArrayBlock* fresh = Resized(m_vertices, vertexCount, sizeof(Vertex), this->GetNumVertices());
  if (!fresh) return false;
  CountedArrayBlock::Adopt(m_vertices, fresh);
  // Has to come before the refresh, which sizes the new static buffer by the vertex count.
  this->SetVertexCount(vertexCount, vertexCount);
  RefreshStaticVertexBuffer();
  return true;
}

template <typename Vertex, typename Base>
const uint8_t* GeometryChunkTemplate<Vertex, Base>::GetVertexData() const {
  return m_vertices ? m_vertices->Elements() : nullptr;
}

template <typename Vertex, typename Base>
const VertexType* GeometryChunkTemplate<Vertex, Base>::InitVertexType() {
  // Looked up on first use and kept; when nothing was found, the next call looks again.
  if (!this->GetVertexType()) this->SetVertexType(VertexType::Find(kVertexTypeCode<Vertex>));
  return this->GetVertexType();
}

template <typename Vertex, typename Base>
GeometryChunk::ItemStream GeometryChunkTemplate<Vertex, Base>::GetItemStream(uint32_t item) const {
  const int32_t offset = GetItemOffset(item);
  const uint8_t* data = GetVertexData();
  // A negative offset means the layout has no such item, and the caller gets an empty stream.
  // Otherwise the stride is the whole vertex, for example 32 bytes for PNT, because the items are
  // interleaved.
  if (offset < 0 || !data) return {};
  return {GetVertexSize(), data + offset};
}

// ---- GeometryChunkNmlTemplate ----

template <typename Vertex, typename Base>
GeometryChunkNmlTemplate<Vertex, Base>::GeometryChunkNmlTemplate(Display* display, const Setup& setup)
    : Super(display, setup) {
  // Sized by the count the base constructor settled on after clamping, not by the setup's own
  // number.
  CountedArrayBlock::Adopt(m_normals, CountedArrayBlock::Allocate(this->GetNumVertices(), kNormalSize));
}

template <typename Vertex, typename Base>
GeometryChunkNmlTemplate<Vertex, Base>::~GeometryChunkNmlTemplate() {
  CountedArrayBlock::Hold(m_normals, nullptr);
}

template <typename Vertex, typename Base>
GeometryChunkNmlTemplate<Vertex, Base>* GeometryChunkNmlTemplate<Vertex, Base>::Create(Display* display,
                                                                                       const Setup& setup) {
  if (!GeometryChunk::IsValidSetup(setup)) return nullptr;
  return new GeometryChunkNmlTemplate(display, setup);
}

template <typename Vertex, typename Base>
GeometryChunkNmlTemplate<Vertex, Base>& GeometryChunkNmlTemplate<Vertex, Base>::operator=(
    const GeometryChunkNmlTemplate& other) {
  if (&other == this) return *this;
  // Shares the vertex block; the normals have their own block and need sharing separately.
  Super::operator=(other);
  CountedArrayBlock::Hold(m_normals, other.m_normals);
  return *this;
}

template <typename Vertex, typename Base>
GeometryChunk* GeometryChunkNmlTemplate<Vertex, Base>::CreateChunk(const Setup& setup) const {
  return Create(this->GetDisplay(), setup);
}

template <typename Vertex, typename Base>
GeometryChunk* GeometryChunkNmlTemplate<Vertex, Base>::Clone() const {
  // Overridden because the base version would build a chunk without the normals array.
  auto* copy = new GeometryChunkNmlTemplate(this->GetDisplay(), Setup{});
  *copy = *this;
  return copy;
}

template <typename Vertex, typename Base>
void GeometryChunkNmlTemplate<Vertex, Base>::MakeVertexDataUnshared() {
  // Vertices and normals sit in separate blocks, so unsharing one does nothing for the other.
  Super::MakeVertexDataUnshared();
  if (!m_normals) return;
  const uint32_t count = this->GetNumVertices();
  CountedArrayBlock::Adopt(m_normals, Resized(m_normals, count, kNormalSize, count));
}

template <typename Vertex, typename Base>
bool GeometryChunkNmlTemplate<Vertex, Base>::ResizeVertexArray(uint32_t vertexCount) {
  if (vertexCount > GeometryChunk::kMaxVertices) return false;
  const uint32_t old = this->GetNumVertices();
  // The normals are prepared first and adopted last. If the vertices cannot be resized, the
  // prepared block is released and both arrays keep their old length.
  CountedArrayBlock* normals = Resized(m_normals, vertexCount, kNormalSize, old);
  if (!normals) return false;
  if (!Super::ResizeVertexArray(vertexCount)) {
    normals->Release();
    return false;
  }
  CountedArrayBlock::Adopt(m_normals, normals);
  return true;
}

template <typename Vertex, typename Base>
bool GeometryChunkNmlTemplate<Vertex, Base>::AppendChunk(const GeometryChunk& other) {
  // Read before the append, which changes the count. With 4 vertices here and 3 added, the new
  // normals go to elements 4 to 6, starting at byte 48.
  const uint32_t base = this->GetNumVertices();
  const uint32_t added = other.GetNumVertices();
  // Other keeps its own blocks alive while this chunk's are replaced.
  const ItemStream theirs = other.GetItemStream(kVertexItemNormal);
  // The copy below relies on this call having grown m_normals to hold base + added entries.
  const bool appended = GeometryChunk::AppendChunk(other);
  if (appended && theirs.pointer) {
    uint8_t* mine = m_normals->Elements() + size_t{base} * kNormalSize;
    // Copied one by one because the strides can differ: the other chunk may interleave its normals
    // with its vertices, while these are packed at 12 bytes.
    for (uint32_t v = 0; v < added; ++v)
      std::memcpy(mine + size_t{v} * kNormalSize, theirs.pointer + size_t{v} * theirs.stride, kNormalSize);
  }
  return appended;
}

template <typename Vertex, typename Base>
GeometryChunk::ItemStream GeometryChunkNmlTemplate<Vertex, Base>::GetItemStream(uint32_t item) const {
  // Normals come from the separate array; other items are looked up in the vertex structure.
  if (item == kVertexItemNormal) return m_normals ? ItemStream{kNormalSize, m_normals->Elements()} : ItemStream{};
  return Super::GetItemStream(item);
}

// These match the extern declarations in the header; a layout declared there but not instantiated
// here would fail to link.
template class GeometryChunkTemplate<PackedVertexPNT, GeometryChunkSingleStream>;
template class GeometryChunkTemplate<PackedVertexPCT, GeometryChunkSingleStream>;
template class GeometryChunkTemplate<PackedVertexPNTA, GeometryChunkSingleStream>;
template class GeometryChunkNmlTemplate<PackedVertexPCT, GeometryChunkSingleStream>;

}  // namespace Zun
