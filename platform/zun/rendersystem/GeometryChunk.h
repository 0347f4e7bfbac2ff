#pragma once
// The engine's geometry chunk (Zun::GeometryChunk): one vertex array of one
// vertex layout plus its index array, face normals, face neighbours,
// influence matrices and the static buffers a display made for it.
//
// This base owns everything but the vertex array; the vertex layouts are
// classes derived from it (see GeometryChunkSingleStream), which own the
// vertices and answer the pure virtual operations. Index, face-normal and
// face-neighbour arrays are shared between a chunk and its clones until
// DuplicateIndexArray makes the index array a chunk's own.
//
// Flags word: bits 0-4 the primitive code (one-hot, see PrimitiveCode),
// then the kFlag bits below, set from the hint when the chunk is built.
//
// Limits: a chunk holds at most kMaxVertices vertices (16-bit indices reach
// no further) and at most kMaxElements indices, faces or face normals.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/zun/rendersystem/StandardChunkHint.h"
#include "platform/zun/standard/ReferenceCount.h"

namespace Zun {

class Display;
class StaticIndexBuffer;
class StaticVertexBuffer;
class VertexProgram;
class VertexType;

class GeometryChunk : public ReferenceCount {
 public:
  static constexpr uint32_t kMaxVertices = 65536;
  static constexpr uint32_t kMaxElements = 1u << 22;

  enum PrimitiveKind : uint32_t {
    kTriangleList = 0,
    kTriangleStrip = 1,
    kTriangleFan = 2,
    kLineList = 3,
    kLineStrip = 4,
    kPointList = 5,
  };

  enum Flag : uint32_t {
    kPrimitiveMask = 0x1F,
    kFlagSoftwareSkinned = 1u << 6,        // vertices rewritten by software skinning
    kFlagNoStaticIndexBuffer = 1u << 8,    // dynamic indices: no static index buffer
    kFlagPerInstance = 1u << 12,           // every instance keeps its own copy
    kFlagNoStaticVertexBuffer = 1u << 16,  // dynamic vertices: no static vertex buffer
  };

  // What a chunk is built from.
  struct Setup {
    uint32_t vertexCount = 0;
    uint32_t faceCount = 0;
    uint32_t indexCount = 0;
    uint32_t faceNormalCount = 0;
    uint32_t primitiveKind = kTriangleList;
    StandardChunkHint hint;

    static Setup Of(uint32_t vertexCount, uint32_t faceCount, uint32_t indexCount, uint32_t faceNormalCount,
                    uint32_t primitiveKind, const StandardChunkHint& hint) {
      Setup setup;
      setup.vertexCount = vertexCount;
      setup.faceCount = faceCount;
      setup.indexCount = indexCount;
      setup.faceNormalCount = faceNormalCount;
      setup.primitiveKind = primitiveKind;
      setup.hint = hint;
      return setup;
    }
  };

  // The neighbours of one face: entry k is the face across edge k (corner k
  // to corner k + 1), as chunk index << 16 | triangle index, or kNoNeighbour.
  struct FaceNeighbors {
    uint32_t neighbour[3];
  };
  static constexpr uint32_t kNoNeighbour = 0xFFFFFFFFu;
  static constexpr uint32_t MakeNeighbour(uint32_t chunk, uint32_t triangle) {
    return ((chunk & 0xFFFFu) << 16) | (triangle & 0xFFFFu);
  }
  static constexpr uint32_t NeighbourChunk(uint32_t neighbour) { return neighbour >> 16; }
  static constexpr uint32_t NeighbourTriangle(uint32_t neighbour) { return neighbour & 0xFFFFu; }

  // Where one vertex item lies: {0, null} when the layout lacks it.
  struct ItemStream {
    uint32_t stride = 0;
    const uint8_t* pointer = nullptr;
  };
  struct MutableItemStream {
    uint32_t stride = 0;
    uint8_t* pointer = nullptr;
  };

  // What the display draws a chunk as (Zun::DPrimitive).
  enum DPrimitive : uint32_t {
    kDrawPoints = 0,
    kDrawLines = 1,
    kDrawLineStrip = 2,
    kDrawTriangles = 3,
    kDrawTriangleStrip = 4,
    kDrawTriangleFan = 5,
  };
  // The draw type of a primitive kind (the engine's primitiveLookup).
  static uint32_t PrimitiveLookup(uint32_t kind);

  // Primitive kind to its one-hot code and back (false for an unknown code).
  static uint32_t PrimitiveCode(uint32_t kind);
  static bool PrimitiveKindFromCode(uint32_t code, uint32_t& kind);
  // False when a count is beyond the limits or the kind is unknown.
  static bool IsValidSetup(const Setup& setup);
  // The flags word a chunk of the primitive kind built for hint starts with.
  static uint32_t MakeFlags(uint32_t primitiveKind, const StandardChunkHint& hint);

  // --- operations the vertex layouts supply ---
  // A new chunk of the same class, for the same display, with one reference.
  virtual GeometryChunk* CreateChunk(const Setup& setup) const = 0;
  // A new chunk of the same class sharing this chunk's arrays.
  virtual GeometryChunk* Clone() const = 0;
  virtual bool CreateStaticBuffers(Display* display, bool uploadNow) = 0;
  virtual bool UploadToStaticBuffers(Display* display) = 0;
  virtual void MakeVertexDataUnshared() = 0;
  virtual bool ResizeVertexArray(uint32_t vertexCount) = 0;
  virtual const uint8_t* GetVertexData() const = 0;
  virtual const VertexType* InitVertexType() = 0;
  virtual uint32_t GetVertexSize() const = 0;
  virtual int32_t GetItemOffset(uint32_t item) const = 0;
  virtual ItemStream GetItemStream(uint32_t item) const = 0;

  // --- engine operations ---
  // Per-instance set-up: an instance that takes this chunk over makes its
  // vertices its own.
  virtual void DuplicateUnsharedArrays(Display* display);
  // Makes the index array this chunk's own copy.
  virtual bool DuplicateIndexArray(Display* display);
  // New index array of count indices: leading ones kept, new ones 0.
  virtual bool ResizeIndexArray(uint32_t count);
  // Appends another chunk of the same layout and primitive kind: its
  // vertices after these, its indices moved up by this vertex count, its
  // faces and face normals after these. Face neighbours are dropped (they
  // would name the other chunk's faces). False, nothing changed, when the
  // layouts or kinds differ or a limit would be passed.
  virtual bool AppendChunk(const GeometryChunk& other);
  // Takes over the geometry of another chunk of the same vertex size: its
  // vertices, indices, faces, face normals and face neighbours (this
  // chunk's own copies). False, nothing changed, when the sizes differ.
  virtual bool CopyData(Display* display, const GeometryChunk& source);
  virtual void SetOpacity(Display* display, float opacity);
  // 1 for a chunk whose vertices lie in one stream.
  virtual uint32_t GetKind() const = 0;

  uint8_t* GetVertexData() { return const_cast<uint8_t*>(static_cast<const GeometryChunk*>(this)->GetVertexData()); }
  MutableItemStream GetItemStream(uint32_t item);
  // Item access for reading or writing vertices; every lock is paired with
  // an UnlockVertices. False (stride 0, base null) when the item is absent.
  bool LockVertexItem(uint32_t item, uint32_t& stride, uint8_t*& base);
  void UnlockVertices();
  uint32_t GetLockCount() const { return m_locks; }

  Display* GetDisplay() const { return m_display; }
  uint32_t GetFlags() const { return m_flags; }
  void SetFlags(uint32_t flags) { m_flags = flags; }
  uint32_t GetPrimitiveKind() const;
  const StandardChunkHint& GetHint() const { return m_hint; }

  uint32_t GetNumVertices() const { return m_vertexCount; }
  uint32_t GetVertexCapacity() const { return m_vertexCapacity; }
  uint32_t GetNumFaces() const { return m_faceCount; }
  // Triangles the indices make for the primitive kind (0 for lines and points).
  uint32_t GetNumTriangles() const;
  // Primitives the indices make for the primitive kind: points, lines or triangles.
  uint32_t GetNumPrimitives() const;

  uint16_t* GetIndexArray();
  const uint16_t* GetIndexArray() const;
  uint32_t GetNumIndices() const { return m_numIndices; }
  uint32_t GetMaxIndices() const;
  // Indices in use, at most GetMaxIndices.
  bool SetNumIndices(uint32_t count);

  float* GetFaceNormalArray();
  const float* GetFaceNormalArray() const;
  uint32_t GetNumFaceNormals() const;

  FaceNeighbors* GetFaceNeighborArray();
  const FaceNeighbors* GetFaceNeighborArray() const;
  uint32_t GetNumFaceNeighbors() const;
  // One record per face, every neighbour kNoNeighbour; keeps an existing array.
  void CreateFaceNeighborArray();

  // Influence matrices: the palette of bones a hardware-skinned chunk uses.
  // AddInfluenceMatrix gives the palette slot of a bone (adding it when new);
  // AssignInfluenceMatrix points that bone's slot at a 4x4 matrix (16
  // floats, kept by the caller); false when the chunk does not use the bone.
  uint32_t AddInfluenceMatrix(uint32_t bone);
  bool AssignInfluenceMatrix(uint32_t bone, const float* matrix);
  void ResetMatrixArray();
  uint32_t GetNumInfluenceMatrices() const { return static_cast<uint32_t>(m_influences.size()); }
  uint32_t GetInfluenceBone(uint32_t slot) const;
  const float* GetInfluenceMatrix(uint32_t slot) const;

  float GetOpacity() const { return m_opacity; }

  StaticVertexBuffer* GetStaticVertexBuffer() const { return m_staticVertices; }
  StaticIndexBuffer* GetStaticIndexBuffer() const { return m_staticIndices; }
  // Takes a reference to the new buffer (null detaches) and drops the old one.
  void SetStaticVertexBuffer(StaticVertexBuffer* buffer);
  void SetStaticIndexBuffer(StaticIndexBuffer* buffer);
  bool IsVertexDataDirty() const { return m_vertexDirty; }
  bool IsIndexDataDirty() const { return m_indexDirty; }
  void SetVertexDataDirty(bool dirty) { m_vertexDirty = dirty; }
  void SetIndexDataDirty(bool dirty) { m_indexDirty = dirty; }

  // The vertex program the chunk is drawn with on a stream (a display
  // without programs leaves it null); the chunk holds a reference.
  VertexProgram* GetVertexProgram(uint32_t stream) const { return stream == 0 ? m_vertexProgram : nullptr; }
  void SetVertexProgram(VertexProgram* program);

  const VertexType* GetVertexType() const { return m_vertexType; }
  void SetVertexType(const VertexType* type) { m_vertexType = type; }

  // Layout set-up a material asks of a new chunk (three small integers
  // whose meaning is the display's) and the final preparation for the
  // display: recorded in order, for the display that draws the chunk.
  struct SetupCall {
    int32_t first;
    int32_t second;
    int32_t third;
  };
  void SetupComponents(int32_t first, int32_t second, int32_t third) {
    m_setupCalls.push_back({first, second, third});
  }
  const std::vector<SetupCall>& GetSetupCalls() const { return m_setupCalls; }
  void FinishPreparation() { ++m_preparations; }
  uint32_t GetPreparationCount() const { return m_preparations; }

  // Named float properties materials keep per chunk. AddChunkProperty
  // answers true when it added the name (false when it was there).
  bool AddChunkProperty(const std::string& name);
  // False, value untouched, for a name the chunk does not have.
  bool GetChunkProperty(const std::string& name, float& value) const;
  // False for a name the chunk does not have.
  bool SetChunkProperty(const std::string& name, float value);

 protected:
  GeometryChunk(Display* display, const Setup& setup);
  ~GeometryChunk() override;

  // Takes over the other chunk's state but its vertex array: flags, counts
  // (vertex count and capacity included), hint, vertex type, opacity,
  // influence matrices, and shares its index, face-normal and face-neighbour
  // arrays and static buffers.
  void InitInstance(const GeometryChunk& other);
  void SetVertexCount(uint32_t count, uint32_t capacity) {
    m_vertexCount = count;
    m_vertexCapacity = capacity;
  }

 private:
  struct Influence {
    uint32_t bone;
    const float* matrix;
  };

  Display* m_display;
  uint32_t m_flags = 0;
  StandardChunkHint m_hint;
  uint32_t m_vertexCount = 0;
  uint32_t m_vertexCapacity = 0;
  uint32_t m_faceCount = 0;
  uint32_t m_numIndices = 0;
  std::shared_ptr<std::vector<uint16_t>> m_indices;
  std::shared_ptr<std::vector<float>> m_faceNormals;
  std::shared_ptr<std::vector<FaceNeighbors>> m_faceNeighbors;
  std::vector<Influence> m_influences;
  float m_opacity = 1.0f;
  StaticVertexBuffer* m_staticVertices = nullptr;
  StaticIndexBuffer* m_staticIndices = nullptr;
  bool m_vertexDirty = false;
  bool m_indexDirty = false;
  const VertexType* m_vertexType = nullptr;
  VertexProgram* m_vertexProgram = nullptr;
  std::vector<std::pair<std::string, float>> m_properties;
  uint32_t m_locks = 0;
  std::vector<SetupCall> m_setupCalls;
  uint32_t m_preparations = 0;
};

}  // namespace Zun
