/*
 * Builds, clones, merges and copies the parts of a mesh chunk that do not depend on the vertex
 * layout. The constructor sizes the index and face-normal arrays from a setup, and a derived
 * layout class adds the vertices through the virtual operations that AppendChunk and CopyData
 * call. Arrays sit behind shared pointers: InitInstance shares them between clones, and the
 * operations that resize, join or replace one build a new array, so clones keep the old one.
 * Static buffers and the vertex program are reference counted and pass through one helper, Hold.
 * The dirty flags mark data that still has to reach the static buffers.
 */
#include "platform/zun/rendersystem/GeometryChunk.h"

#include <algorithm>
#include <cstring>

#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/ShaderPrograms.h"
#include "platform/zun/rendersystem/StaticBuffer.h"

namespace Zun {
namespace {

// Primitive kind -> one-hot code, by kind.
constexpr uint32_t kCodeOfKind[] = {4, 8, 16, 1, 2, 0};

// Swaps the counted object in a slot. The new one gains its reference before the old one loses its
// own, so an object kept alive only through the old one survives the swap. Null on either side is
// allowed.
template <typename T>
void Hold(T*& slot, T* buffer) {
  if (slot == buffer) return;
  if (buffer) buffer->AddReference();
  if (slot) slot->ReleaseReference();
  slot = buffer;
}

}  // namespace

// An unknown kind gets the triangle list code: kind 3 gives 1, kind 5 gives 0 and kind 6 falls
// back to 4.
uint32_t GeometryChunk::PrimitiveCode(uint32_t kind) {
  return kind < std::size(kCodeOfKind) ? kCodeOfKind[kind] : kCodeOfKind[kTriangleList];
}

// Code 0 is a valid match, the point list, so a flags word with no primitive bits set reads as
// points. A code with two bits, such as 3, matches nothing and leaves kind untouched.
bool GeometryChunk::PrimitiveKindFromCode(uint32_t code, uint32_t& kind) {
  for (uint32_t k = 0; k < std::size(kCodeOfKind); ++k)
    if (kCodeOfKind[k] == code) return kind = k, true;
  return false;
}

bool GeometryChunk::IsValidSetup(const Setup& s) {
  return s.vertexCount <= kMaxVertices && s.indexCount <= kMaxElements && s.faceCount <= kMaxElements &&
         s.faceNormalCount <= kMaxElements && s.primitiveKind < std::size(kCodeOfKind);
}

// A triangle list with weighted, software-skinned, dynamic vertices and static indices gives 4 |
// 0x40 | 0x1000 | 0x10000 = 0x11044. Weights alone set no skinning flag; the hint must ask for
// software skinning too.
uint32_t GeometryChunk::MakeFlags(uint32_t primitiveKind, const StandardChunkHint& hint) {
  uint32_t flags = PrimitiveCode(primitiveKind);
  if (hint.weighted && hint.softwareSkinning) flags |= kFlagSoftwareSkinned | kFlagPerInstance;
  if (hint.vertexBufferMode == StandardChunkHint::kDynamic) flags |= kFlagNoStaticVertexBuffer;
  if (hint.indexBufferMode == StandardChunkHint::kDynamic) flags |= kFlagNoStaticIndexBuffer;
  return flags;
}

// Counts over the limit are clamped here, not refused; IsValidSetup is the check that refuses
// them. The vertex count stays 0 until the derived class calls SetVertexCount. A zero count leaves
// its array pointer null, which the accessors report as null or 0.
GeometryChunk::GeometryChunk(Display* display, const Setup& setup)
    : m_display(display), m_hint(setup.hint), m_faceCount(std::min(setup.faceCount, kMaxElements)) {
  m_flags = MakeFlags(setup.primitiveKind, m_hint);
  const uint32_t indices = std::min(setup.indexCount, kMaxElements);
  if (indices) m_indices = std::make_shared<std::vector<uint16_t>>(indices, uint16_t{0});
  m_numIndices = indices;
  const uint32_t normals = std::min(setup.faceNormalCount, kMaxElements);
  if (normals) m_faceNormals = std::make_shared<std::vector<float>>(size_t{normals} * 3, 0.0f);
}

GeometryChunk::~GeometryChunk() {
  SetStaticVertexBuffer(nullptr);
  SetStaticIndexBuffer(nullptr);
  SetVertexProgram(nullptr);
}

void GeometryChunk::SetVertexProgram(VertexProgram* program) { Hold(m_vertexProgram, program); }

// The copied shared pointers make both chunks see the same arrays, while buffers and program go
// through the setters so that each chunk holds its own reference. Lock count, setup calls and
// preparation count are not taken over.
void GeometryChunk::InitInstance(const GeometryChunk& other) {
  if (&other == this) return;
  m_display = other.m_display;
  m_flags = other.m_flags;
  m_hint = other.m_hint;
  m_vertexCount = other.m_vertexCount;
  m_vertexCapacity = other.m_vertexCapacity;
  m_faceCount = other.m_faceCount;
  m_numIndices = other.m_numIndices;
  m_indices = other.m_indices;
  m_faceNormals = other.m_faceNormals;
  m_faceNeighbors = other.m_faceNeighbors;
  m_influences = other.m_influences;
  m_properties = other.m_properties;
  m_opacity = other.m_opacity;
  SetStaticVertexBuffer(other.m_staticVertices);
  SetStaticIndexBuffer(other.m_staticIndices);
  m_vertexDirty = other.m_vertexDirty;
  m_indexDirty = other.m_indexDirty;
  m_vertexType = other.m_vertexType;
  SetVertexProgram(other.m_vertexProgram);
}

void GeometryChunk::DuplicateUnsharedArrays(Display*) { MakeVertexDataUnshared(); }

bool GeometryChunk::DuplicateIndexArray(Display*) {
  if (m_indices) m_indices = std::make_shared<std::vector<uint16_t>>(*m_indices);
  return true;
}

// All the new indices count as in use afterwards: going from 6 to 9 keeps the first six and adds
// three zeros. A count of 0 drops the array.
bool GeometryChunk::ResizeIndexArray(uint32_t count) {
  if (count > kMaxElements) return false;
  auto fresh = std::make_shared<std::vector<uint16_t>>(count, uint16_t{0});
  if (m_indices) std::copy_n(m_indices->begin(), std::min<size_t>(count, m_indices->size()), fresh->begin());
  m_indices = count ? std::move(fresh) : nullptr;
  m_numIndices = count;
  return true;
}

bool GeometryChunk::AppendChunk(const GeometryChunk& other) {
  if (&other == this || other.GetVertexSize() != GetVertexSize() || other.GetPrimitiveKind() != GetPrimitiveKind())
    return false;
  // Kept in a local because the resize below may change the member, and both the copy offset and
  // the index shift need the old count.
  const uint32_t base = m_vertexCount;
  // The sums are 64-bit so that they cannot wrap before they are compared with the limits.
  const uint64_t vertices = uint64_t{base} + other.m_vertexCount;
  const uint64_t indices = uint64_t{m_numIndices} + other.m_numIndices;
  const uint64_t faces = uint64_t{m_faceCount} + other.m_faceCount;
  const uint64_t normals = uint64_t{GetNumFaceNormals()} + other.GetNumFaceNormals();
  if (vertices > kMaxVertices || indices > kMaxElements || faces > kMaxElements || normals > kMaxElements)
    return false;
  const uint8_t* otherVertices = other.GetVertexData();
  const size_t otherBytes = size_t{other.m_vertexCount} * other.GetVertexSize();
  // This step can still fail, so it comes before any index, face or normal state changes.
  if (!ResizeVertexArray(static_cast<uint32_t>(vertices))) return false;
  if (otherBytes) std::memcpy(GetVertexData() + size_t{base} * GetVertexSize(), otherVertices, otherBytes);

  auto joined = std::make_shared<std::vector<uint16_t>>();
  joined->reserve(indices);
  // Only indices in use are joined, so spare room in either array is dropped and the new array is
  // exactly full.
  if (m_indices) joined->insert(joined->end(), m_indices->begin(), m_indices->begin() + m_numIndices);
  // With 4 vertices already here, the other chunk's 0, 1, 2 become 4, 5, 6. The vertex limit keeps
  // a shifted index within 16 bits, as long as it named a vertex of its own chunk.
  for (uint32_t i = 0; i < other.m_numIndices; ++i)
    joined->push_back(static_cast<uint16_t>((*other.m_indices)[i] + base));
  m_indices = joined->empty() ? nullptr : std::move(joined);
  m_numIndices = static_cast<uint32_t>(indices);

  if (normals) {
    auto all = std::make_shared<std::vector<float>>();
    all->reserve(normals * 3);
    if (m_faceNormals) all->insert(all->end(), m_faceNormals->begin(), m_faceNormals->end());
    if (other.m_faceNormals) all->insert(all->end(), other.m_faceNormals->begin(), other.m_faceNormals->end());
    m_faceNormals = std::move(all);
  }
  m_faceCount = static_cast<uint32_t>(faces);
  m_faceNeighbors.reset();
  if (m_staticIndices) {
    // The old buffer is too small now: a new one, filled on the next upload.
    StaticIndexBuffer* fresh = m_display ? m_display->CreateStaticIndexBuffer(GetMaxIndices()) : nullptr;
    SetStaticIndexBuffer(fresh);
    // The buffer came with one reference for its creator and the setter added another; dropping
    // the first leaves the chunk as the holder. When creation fails, the chunk is left with no
    // static index buffer.
    if (fresh) fresh->ReleaseReference();
  }
  m_indexDirty = true;
  return true;
}

// Flags, hint, opacity, influences and properties stay as they were, so the copied indices are
// read with this chunk's own primitive kind.
bool GeometryChunk::CopyData(Display*, const GeometryChunk& source) {
  if (&source == this || source.GetVertexSize() != GetVertexSize()) return false;
  const uint8_t* vertices = source.GetVertexData();
  const size_t bytes = size_t{source.m_vertexCount} * source.GetVertexSize();
  // Unsharing comes before the resize and copy so that clones sharing these vertices are not
  // overwritten.
  MakeVertexDataUnshared();
  if (!ResizeVertexArray(source.m_vertexCount)) return false;
  if (bytes) std::memcpy(GetVertexData(), vertices, bytes);
  m_indices = source.m_indices ? std::make_shared<std::vector<uint16_t>>(*source.m_indices) : nullptr;
  m_numIndices = source.m_numIndices;
  m_faceNormals = source.m_faceNormals ? std::make_shared<std::vector<float>>(*source.m_faceNormals) : nullptr;
  m_faceNeighbors =
      source.m_faceNeighbors ? std::make_shared<std::vector<FaceNeighbors>>(*source.m_faceNeighbors) : nullptr;
  m_faceCount = source.m_faceCount;
  if (m_staticIndices) {
    StaticIndexBuffer* fresh = m_display ? m_display->CreateStaticIndexBuffer(GetMaxIndices()) : nullptr;
    SetStaticIndexBuffer(fresh);
    if (fresh) fresh->ReleaseReference();
  }
  m_vertexDirty = m_indexDirty = true;
  return true;
}

void GeometryChunk::SetOpacity(Display*, float opacity) { m_opacity = opacity; }

GeometryChunk::MutableItemStream GeometryChunk::GetItemStream(uint32_t item) {
  // The cast selects the const virtual overload; without it this method would call itself.
  const ItemStream s = static_cast<const GeometryChunk*>(this)->GetItemStream(item);
  return {s.stride, const_cast<uint8_t*>(s.pointer)};
}

// The lock is counted even when the item is absent and the answer is false, so a failed call needs
// its UnlockVertices too.
bool GeometryChunk::LockVertexItem(uint32_t item, uint32_t& stride, uint8_t*& base) {
  const MutableItemStream s = GetItemStream(item);
  stride = s.stride;
  base = s.pointer;
  ++m_locks;
  return base != nullptr;
}

void GeometryChunk::UnlockVertices() {
  // An unlock without a lock is ignored, which keeps the unsigned count from wrapping.
  if (m_locks) --m_locks;
}

uint32_t GeometryChunk::GetPrimitiveKind() const {
  // The preset kind stands when the code is unknown, so such flags read as a triangle list.
  uint32_t kind = kTriangleList;
  PrimitiveKindFromCode(m_flags & kPrimitiveMask, kind);
  return kind;
}

uint32_t GeometryChunk::PrimitiveLookup(uint32_t kind) {
  switch (kind) {
    case kTriangleList: return kDrawTriangles;
    case kTriangleStrip: return kDrawTriangleStrip;
    case kTriangleFan: return kDrawTriangleFan;
    case kLineList: return kDrawLines;
    case kLineStrip: return kDrawLineStrip;
    case kPointList: return kDrawPoints;
    default: return kDrawTriangles;
  }
}

// Leftover indices make no primitive: 7 indices give 3 lines as a list and 6 as a strip. The check
// for 2 stops the subtraction from wrapping on an empty chunk.
uint32_t GeometryChunk::GetNumPrimitives() const {
  switch (GetPrimitiveKind()) {
    case kPointList: return m_numIndices;
    case kLineList: return m_numIndices / 2;
    case kLineStrip: return m_numIndices >= 2 ? m_numIndices - 1 : 0;
    default: return GetNumTriangles();
  }
}

// 8 indices make 2 triangles as a list and 6 as a strip or fan.
uint32_t GeometryChunk::GetNumTriangles() const {
  switch (GetPrimitiveKind()) {
    case kTriangleList: return m_numIndices / 3;
    case kTriangleStrip:
    case kTriangleFan: return m_numIndices >= 3 ? m_numIndices - 2 : 0;
    default: return 0;
  }
}

uint16_t* GeometryChunk::GetIndexArray() { return m_indices ? m_indices->data() : nullptr; }
const uint16_t* GeometryChunk::GetIndexArray() const { return m_indices ? m_indices->data() : nullptr; }
uint32_t GeometryChunk::GetMaxIndices() const { return m_indices ? static_cast<uint32_t>(m_indices->size()) : 0; }

// Moves only the count in use; the array keeps its length and contents, so a lowered count can be
// raised again up to GetMaxIndices.
bool GeometryChunk::SetNumIndices(uint32_t count) {
  if (count > GetMaxIndices()) return false;
  m_numIndices = count;
  return true;
}

float* GeometryChunk::GetFaceNormalArray() { return m_faceNormals ? m_faceNormals->data() : nullptr; }
const float* GeometryChunk::GetFaceNormalArray() const { return m_faceNormals ? m_faceNormals->data() : nullptr; }
uint32_t GeometryChunk::GetNumFaceNormals() const {
  return m_faceNormals ? static_cast<uint32_t>(m_faceNormals->size() / 3) : 0;
}

GeometryChunk::FaceNeighbors* GeometryChunk::GetFaceNeighborArray() {
  return m_faceNeighbors ? m_faceNeighbors->data() : nullptr;
}
const GeometryChunk::FaceNeighbors* GeometryChunk::GetFaceNeighborArray() const {
  return m_faceNeighbors ? m_faceNeighbors->data() : nullptr;
}
uint32_t GeometryChunk::GetNumFaceNeighbors() const {
  return m_faceNeighbors ? static_cast<uint32_t>(m_faceNeighbors->size()) : 0;
}

// Sized by the face count, so a chunk without faces gets no array.
void GeometryChunk::CreateFaceNeighborArray() {
  if (m_faceNeighbors || m_faceCount == 0) return;
  m_faceNeighbors =
      std::make_shared<std::vector<FaceNeighbors>>(m_faceCount, FaceNeighbors{{kNoNeighbour, kNoNeighbour, kNoNeighbour}});
}

// Slots are handed out in order of first use and stay fixed until ResetMatrixArray. A new slot has
// a null matrix until AssignInfluenceMatrix fills it.
uint32_t GeometryChunk::AddInfluenceMatrix(uint32_t bone) {
  for (uint32_t slot = 0; slot < m_influences.size(); ++slot)
    if (m_influences[slot].bone == bone) return slot;
  m_influences.push_back({bone, nullptr});
  return static_cast<uint32_t>(m_influences.size() - 1);
}

bool GeometryChunk::AssignInfluenceMatrix(uint32_t bone, const float* matrix) {
  bool found = false;
  for (Influence& influence : m_influences)
    if (influence.bone == bone) influence.matrix = matrix, found = true;
  return found;
}

void GeometryChunk::ResetMatrixArray() { m_influences.clear(); }

uint32_t GeometryChunk::GetInfluenceBone(uint32_t slot) const {
  // The no-neighbour value doubles here as the answer for a slot out of range.
  return slot < m_influences.size() ? m_influences[slot].bone : kNoNeighbour;
}

const float* GeometryChunk::GetInfluenceMatrix(uint32_t slot) const {
  return slot < m_influences.size() ? m_influences[slot].matrix : nullptr;
}

void GeometryChunk::SetStaticVertexBuffer(StaticVertexBuffer* buffer) { Hold(m_staticVertices, buffer); }
void GeometryChunk::SetStaticIndexBuffer(StaticIndexBuffer* buffer) { Hold(m_staticIndices, buffer); }

// A new property starts at 0. Refusing duplicates keeps names unique, so the searches below can
// stop at the first match.
bool GeometryChunk::AddChunkProperty(const std::string& name) {
  for (const auto& property : m_properties)
    if (property.first == name) return false;
  m_properties.emplace_back(name, 0.0f);
  return true;
}

bool GeometryChunk::GetChunkProperty(const std::string& name, float& value) const {
  for (const auto& property : m_properties)
    if (property.first == name) {
      value = property.second;
      return true;
    }
  return false;
}

// Never adds a name; AddChunkProperty has to come first.
bool GeometryChunk::SetChunkProperty(const std::string& name, float value) {
  for (auto& property : m_properties)
    if (property.first == name) {
      property.second = value;
      return true;
    }
  return false;
}

}  // namespace Zun
