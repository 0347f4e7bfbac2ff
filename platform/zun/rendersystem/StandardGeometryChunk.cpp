/*
 * Builds and manages chunks whose vertices lie in one interleaved byte array, laid out by a list
 * of items. A layout is worked out once and then shared, unchanged, by a chunk and those made from
 * it through CreateChunk or Clone. Clones share the vertex bytes as well, until
 * MakeVertexDataUnshared or ResizeVertexArray gives one its own. Static buffers are copies of this
 * memory, and the dirty flags tell when they lag behind it.
 */
#include "platform/zun/rendersystem/StandardGeometryChunk.h"

#include <algorithm>
#include <cstring>

#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/StaticBuffer.h"

namespace Zun {
namespace {

uint32_t ItemSize(uint32_t item) {
  switch (item) {
    case kVertexItemPosition:
    case kVertexItemNormal:
    case kVertexItemTangent:
      return 12;
    case kVertexItemDiffuse:
    case kVertexItemSpecular:
    case kVertexItemPackedWeights:
    case kVertexItemBlendIndices:
      return 4;
    case kVertexItemWeights1:
    case kVertexItemWeights2:
    case kVertexItemWeights3:
    case kVertexItemWeights4:
      // The size grows with the item number: the third weights item gives 4 * (2 + 1) = 12 bytes.
      return 4 * (item - kVertexItemWeights1 + 1);
    default:
      return item >= kVertexItemTexCoord0 && item <= kVertexItemTexCoord7 ? 8 : 0;
  }
}

// Marking the wanted items first makes repeats harmless and drops items of size 0; the second loop
// then places them in number order, whatever order they came in. Items 1, 4, 2 and 15 get offsets
// 0, 16, 12 and 28, and a stride of 36.
template <typename Items>
void Build(StandardGeometryChunk::Layout& layout, const Items& items) {
  bool wanted[kVertexItemTableSize] = {};
  for (uint32_t item : items)
    if (item < kVertexItemTableSize && ItemSize(item)) wanted[item] = true;
  layout.stride = 0;
  for (uint32_t item = 0; item < kVertexItemTableSize; ++item) {
    layout.offsets[item] = wanted[item] ? static_cast<int32_t>(layout.stride) : -1;
    if (wanted[item]) layout.stride += ItemSize(item);
  }
}

}  // namespace

StandardGeometryChunk::Layout::Layout(std::initializer_list<uint32_t> items) { Build(*this, items); }
StandardGeometryChunk::Layout::Layout(const std::vector<uint32_t>& items) { Build(*this, items); }

StandardGeometryChunk::Layout StandardGeometryChunk::LayoutForHint(const StandardChunkHint& hint) {
  std::vector<uint32_t> items = {kVertexItemPosition, kVertexItemNormal, kVertexItemDiffuse, kVertexItemTexCoord0};
  if (hint.weighted && !hint.softwareSkinning && hint.blendWeights) {
    const uint32_t weights = std::min<uint32_t>(hint.blendWeights, 4);
    // Float weights take the item for their count, so 3 weights choose the third one. The packed
    // item is the same for any count.
    items.push_back(hint.floatWeights ? kVertexItemWeights1 + weights - 1 : kVertexItemPackedWeights);
    items.push_back(kVertexItemBlendIndices);
  }
  return Layout(items);
}

StandardGeometryChunk::StandardGeometryChunk(Display* display, const Setup& setup,
                                             std::shared_ptr<const SharedLayout> layout)
    : GeometryChunkSingleStream(display, setup), m_layout(std::move(layout)) {
  // Clone comes here without the IsValidSetup check the other makers do, but with a default setup.
  const uint32_t count = std::min(setup.vertexCount, kMaxVertices);
  m_vertices = std::make_shared<std::vector<uint8_t>>(size_t{count} * m_layout->layout.stride, uint8_t{0});
  SetVertexCount(count, count);
}

StandardGeometryChunk* StandardGeometryChunk::Create(Display* display, const Setup& setup, const Layout& layout) {
  if (!IsValidSetup(setup)) return nullptr;
  return new StandardGeometryChunk(display, setup, std::make_shared<const SharedLayout>(layout));
}

StandardGeometryChunk* StandardGeometryChunk::CreateMultiStream(Display* display, const Setup& setup,
                                                                const Layout& layout) {
  StandardGeometryChunk* chunk = Create(display, setup, layout);
  if (chunk) chunk->m_multiStream = true;
  return chunk;
}

GeometryChunk* StandardGeometryChunk::CreateChunk(const Setup& setup) const {
  if (!IsValidSetup(setup)) return nullptr;
  auto* chunk = new StandardGeometryChunk(GetDisplay(), setup, m_layout);
  chunk->m_multiStream = m_multiStream;
  return chunk;
}

// Starts from an empty setup, lets InitInstance copy the base state, then shares the vertex bytes
// instead of copying them. Call MakeVertexDataUnshared before writing to either chunk's vertices.
GeometryChunk* StandardGeometryChunk::Clone() const {
  auto* copy = new StandardGeometryChunk(GetDisplay(), Setup{}, m_layout);
  copy->m_multiStream = m_multiStream;
  copy->InitInstance(*this);
  copy->m_vertices = m_vertices;
  return copy;
}

// Creates only the buffers that are allowed and not there yet; one that exists is left alone, even
// with uploadNow. If the index part fails, a vertex buffer already set stays, and a later call
// goes on from there.
bool StandardGeometryChunk::CreateStaticBuffers(Display* display, bool uploadNow) {
  if (!display) return false;
  if (!(GetFlags() & kFlagNoStaticVertexBuffer) && !GetStaticVertexBuffer()) {
    StaticVertexBuffer* buffer = display->CreateStaticVertexBuffer(InitVertexType(), GetNumVertices());
    if (!buffer) return false;
    if (uploadNow && !display->CopyVertexData(buffer, GetVertexData(), GetNumVertices() * GetVertexSize())) {
      buffer->ReleaseReference();
      return false;
    }
    // Without an upload the new buffer has no data yet, so the vertices are marked as still to be
    // copied.
    SetVertexDataDirty(!uploadNow);
    SetStaticVertexBuffer(buffer);
    // Gives up the reference that came from creation, leaving the buffer to the one the chunk
    // holds.
    buffer->ReleaseReference();
  }
  if (!(GetFlags() & kFlagNoStaticIndexBuffer) && !GetStaticIndexBuffer()) {
    StaticIndexBuffer* buffer = display->CreateStaticIndexBuffer(GetMaxIndices());
    if (!buffer) return false;
    if (uploadNow && !display->CopyIndexData(buffer, GetIndexArray(), GetMaxIndices())) {
      buffer->ReleaseReference();
      return false;
    }
    SetIndexDataDirty(!uploadNow);
    SetStaticIndexBuffer(buffer);
    buffer->ReleaseReference();
  }
  return true;
}

// Copies into buffers that must already exist, and fails if an allowed one is missing. Each dirty
// flag is cleared only after its own copy succeeds, so a failed index copy leaves the vertices
// marked clean.
bool StandardGeometryChunk::UploadToStaticBuffers(Display* display) {
  if (!display) return false;
  if (!(GetFlags() & kFlagNoStaticVertexBuffer)) {
    StaticVertexBuffer* buffer = GetStaticVertexBuffer();
    if (!buffer || !display->CopyVertexData(buffer, GetVertexData(), GetNumVertices() * GetVertexSize()))
      return false;
    SetVertexDataDirty(false);
  }
  if (GetFlags() & kFlagNoStaticIndexBuffer) return true;
  StaticIndexBuffer* buffer = GetStaticIndexBuffer();
  if (!buffer || !display->CopyIndexData(buffer, GetIndexArray(), GetMaxIndices())) return false;
  SetIndexDataDirty(false);
  return true;
}

void StandardGeometryChunk::MakeVertexDataUnshared() {
  if (m_vertices.use_count() > 1) m_vertices = std::make_shared<std::vector<uint8_t>>(*m_vertices);
  // Marked even when no copy was needed, because the caller is about to change bytes the static
  // buffer mirrors.
  if (GetStaticVertexBuffer()) SetVertexDataDirty(true);
}

bool StandardGeometryChunk::ResizeVertexArray(uint32_t vertexCount) {
  if (vertexCount > kMaxVertices) return false;
  // Always a new array, so clones keep the old one. Going from 4 to 6 vertices at stride 36
  // allocates 216 zeroed bytes and copies 144; shrinking cuts off the tail.
  auto fresh = std::make_shared<std::vector<uint8_t>>(size_t{vertexCount} * GetVertexSize(), uint8_t{0});
  const size_t keep = std::min(fresh->size(), m_vertices->size());
  if (keep) std::memcpy(fresh->data(), m_vertices->data(), keep);
  m_vertices = std::move(fresh);
  SetVertexCount(vertexCount, vertexCount);
  if (GetStaticVertexBuffer()) SetVertexDataDirty(true);
  return true;
}

const uint8_t* StandardGeometryChunk::GetVertexData() const {
  return m_vertices->empty() ? nullptr : m_vertices->data();
}

const VertexType* StandardGeometryChunk::InitVertexType() {
  // The type belongs to the shared layout, which m_layout keeps alive as long as this chunk. A
  // type set earlier is kept.
  if (!GetVertexType()) SetVertexType(&m_layout->type);
  return GetVertexType();
}

int32_t StandardGeometryChunk::GetItemOffset(uint32_t item) const {
  return item < kVertexItemTableSize ? m_layout->layout.offsets[item] : -1;
}

GeometryChunk::ItemStream StandardGeometryChunk::GetItemStream(uint32_t item) const {
  const int32_t offset = GetItemOffset(item);
  const uint8_t* data = GetVertexData();
  // An item the layout lacks, or a chunk without vertices, gives an empty stream, so no offset is
  // added to a null pointer.
  if (offset < 0 || !data) return {};
  return {GetVertexSize(), data + offset};
}

}  // namespace Zun
