/*
 * Tests the geometry chunk base class through a small subclass that keeps its vertices in a
 * vector. A Setup gives the counts, primitive kind and hint; the chunk derives its flags and
 * triangle count from them and manages indices, face data, bone slots, appending and vertex locks.
 * Chunks are counted by reference, so the tests wrap them in a holder that gives the reference
 * back. The last two tests cover vertex layout descriptions and the display's buffer, colour and
 * viewport calls.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/GeometryChunkSingleStream.h"
#include "platform/zun/rendersystem/PackedVertex.h"
#include "platform/zun/rendersystem/StaticBuffer.h"
#include "platform/zun/rendersystem/VertexType.h"
#include "platform/zun/rendersystem/ViewPort.h"

namespace {

using Zun::GeometryChunk;

// The smallest vertex layout: PNT vertices in a plain vector.
class VectorChunk : public Zun::GeometryChunkSingleStream {
 public:
  // Each vertex takes 32 bytes, the stride of the layout used here. The product is formed in
  // size_t so that a large count can't wrap in 32 bits, and the vector starts zeroed.
  VectorChunk(Zun::Display* display, const Setup& setup)
      : GeometryChunkSingleStream(display, setup), m_vertices(size_t{setup.vertexCount} * 32) {
    SetVertexCount(setup.vertexCount, setup.vertexCount);
  }
  GeometryChunk* CreateChunk(const Setup& setup) const override { return new VectorChunk(GetDisplay(), setup); }
  // These overrides refuse or do nothing, so the vertices stay in m_vertices and never move to a
  // static buffer.
  GeometryChunk* Clone() const override { return nullptr; }
  bool CreateStaticBuffers(Zun::Display*, bool) override { return false; }
  bool UploadToStaticBuffers(Zun::Display*) override { return false; }
  void MakeVertexDataUnshared() override {}
  // Old vertices are kept and new ones are zero. The vector may move when it grows, so pointers
  // from GetVertexData or GetItemStream must be fetched again afterwards.
  bool ResizeVertexArray(uint32_t count) override {
    m_vertices.resize(size_t{count} * 32);
    SetVertexCount(count, count);
    return true;
  }
  const uint8_t* GetVertexData() const override { return m_vertices.data(); }
  using GeometryChunk::GetVertexData;
  const Zun::VertexType* InitVertexType() override { return nullptr; }
  uint32_t GetVertexSize() const override { return 32; }
  // The result is negative for an item the layout lacks, such as the diffuse colour, and callers
  // must test for that before adding it to an address.
  int32_t GetItemOffset(uint32_t item) const override {
    return Zun::VertexItemOffset(Zun::PackedVertexPNT::vertexItemOffset, item);
  }
  // An absent item gives an empty stream, so no address is ever formed from a negative offset.
  // Present items share the stride of 32 and differ in their start.
  ItemStream GetItemStream(uint32_t item) const override {
    const int32_t offset = GetItemOffset(item);
    return offset < 0 ? ItemStream{} : ItemStream{32, m_vertices.data() + offset};
  }

 private:
  // A private destructor keeps chunks off the stack and out of reach of a plain delete; they go
  // through ReleaseReference.
  ~VectorChunk() override = default;
  std::vector<uint8_t> m_vertices;
};

// Takes over the reference a new chunk starts with and releases it at the end of the scope, also
// when an ASSERT leaves the test early. Copying is barred because two holders would release the
// same reference twice. The chunk must not be null, since the destructor uses it unchecked.
struct Held {
  explicit Held(GeometryChunk* c) : chunk(c) {}
  ~Held() { chunk->ReleaseReference(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  GeometryChunk* operator->() const { return chunk; }
  GeometryChunk* chunk;
};

// The face count is a third of the indices, rounded down, whatever the kind. A strip of 6 indices
// therefore gets a faceCount of 2 although it draws 4 triangles.
GeometryChunk::Setup Shape(uint32_t vertices, uint32_t indices, uint32_t kind = GeometryChunk::kTriangleList) {
  GeometryChunk::Setup s;
  s.vertexCount = vertices;
  s.indexCount = indices;
  s.faceCount = indices / 3;
  s.primitiveKind = kind;
  return s;
}

TEST(GeometryChunkTest, PrimitiveCodesMapBothWays) {
  // The position in this table is the kind and the value is its code, so kind 2 has code 16 and
  // kind 5 has code 0.
  const uint32_t codeOfKind[] = {4, 8, 16, 1, 2, 0};
  for (uint32_t kind = 0; kind < 6; ++kind) {
    EXPECT_EQ(GeometryChunk::PrimitiveCode(kind), codeOfKind[kind]);
    uint32_t back = 99;
    ASSERT_TRUE(GeometryChunk::PrimitiveKindFromCode(codeOfKind[kind], back));
    EXPECT_EQ(back, kind);
  }
  // The refused codes include sums of valid ones, such as 3 and 12. A refusal leaves the output as
  // it was, which the preset 7 shows.
  for (uint32_t bad : {3u, 5u, 12u, 31u, 32u}) {
    uint32_t kind = 7;
    EXPECT_FALSE(GeometryChunk::PrimitiveKindFromCode(bad, kind)) << bad;
    EXPECT_EQ(kind, 7u);
  }
}

TEST(GeometryChunkTest, TriangleCountFollowsThePrimitiveKind) {
  // A list gives a third of its indices, rounded down: 10 give 3. Strips and fans give two fewer
  // than their indices: 6 give 4 and 5 give 3. With 2 indices the answer is 0, and lines and
  // points have no triangles.
  struct Case {
    uint32_t kind, indices, triangles;
  } cases[] = {
      {GeometryChunk::kTriangleList, 10, 3}, {GeometryChunk::kTriangleStrip, 6, 4}, {GeometryChunk::kTriangleFan, 5, 3},
      {GeometryChunk::kTriangleStrip, 2, 0}, {GeometryChunk::kLineList, 6, 0},      {GeometryChunk::kPointList, 6, 0},
  };
  for (const Case& c : cases) {
    Held chunk(new VectorChunk(nullptr, Shape(8, c.indices, c.kind)));
    EXPECT_EQ(chunk->GetNumTriangles(), c.triangles) << c.kind << "/" << c.indices;
    EXPECT_EQ(chunk->GetPrimitiveKind(), c.kind);
  }
}

TEST(GeometryChunkTest, HintSetsTheChunkFlags) {
  GeometryChunk::Setup s = Shape(3, 3);
  s.hint.weighted = true;
  s.hint.softwareSkinning = true;
  s.hint.vertexBufferMode = Zun::StandardChunkHint::kDynamic;
  Held skinned(new VectorChunk(nullptr, s));
  // The low bits hold the primitive code, 0x4 for a list and 0x10 for the fan below. The hint's
  // choices are added as separate flags on top.
  EXPECT_EQ(skinned->GetFlags(), 0x4u | GeometryChunk::kFlagSoftwareSkinned | GeometryChunk::kFlagPerInstance |
                                     GeometryChunk::kFlagNoStaticVertexBuffer);
  // Assigning a whole new Setup also drops the hint set above, so the fan shows the index buffer
  // flag alone.
  s = Shape(3, 3, GeometryChunk::kTriangleFan);
  s.hint.indexBufferMode = Zun::StandardChunkHint::kDynamic;
  Held fan(new VectorChunk(nullptr, s));
  EXPECT_EQ(fan->GetFlags(), 0x10u | GeometryChunk::kFlagNoStaticIndexBuffer);
}

// The vertex limit itself is still allowed and one more is refused. Kinds run from 0 to 5, so 6 is
// the first bad one.
TEST(GeometryChunkTest, SetupsBeyondTheLimitsAreRefused) {
  EXPECT_TRUE(GeometryChunk::IsValidSetup(Shape(GeometryChunk::kMaxVertices, 3)));
  EXPECT_FALSE(GeometryChunk::IsValidSetup(Shape(GeometryChunk::kMaxVertices + 1, 3)));
  EXPECT_FALSE(GeometryChunk::IsValidSetup(Shape(3, GeometryChunk::kMaxElements + 1)));
  EXPECT_FALSE(GeometryChunk::IsValidSetup(Shape(3, 3, 6)));
  GeometryChunk::Setup normals = Shape(3, 3);
  // Normals take three floats each, and three times this count wraps in 32 bits. The check has to
  // catch it before a size is worked out from it.
  normals.faceNormalCount = 0xFFFFFFFFu;
  EXPECT_FALSE(GeometryChunk::IsValidSetup(normals));
}

TEST(GeometryChunkTest, FaceNeighboursStartAsNoneOnePerFace) {
  GeometryChunk::Setup s = Shape(4, 6);
  s.faceNormalCount = 2;
  Held chunk(new VectorChunk(nullptr, s));
  EXPECT_EQ(chunk->GetFaceNeighborArray(), nullptr);
  EXPECT_EQ(chunk->GetNumFaceNeighbors(), 0u);
  // Neighbours are made on request, one entry of three edges per face; 6 indices give 2 faces.
  // Normals, by contrast, exist from the start when the setup asks for them.
  chunk->CreateFaceNeighborArray();
  ASSERT_EQ(chunk->GetNumFaceNeighbors(), 2u);
  for (uint32_t f = 0; f < 2; ++f)
    for (uint32_t e = 0; e < 3; ++e) EXPECT_EQ(chunk->GetFaceNeighborArray()[f].neighbour[e], GeometryChunk::kNoNeighbour);
  EXPECT_EQ(chunk->GetNumFaceNormals(), 2u);
  ASSERT_NE(chunk->GetFaceNormalArray(), nullptr);
  // Two normals of three floats make six values, so index 5 is the last.
  EXPECT_EQ(chunk->GetFaceNormalArray()[5], 0.0f);
}

TEST(GeometryChunkTest, InfluenceMatricesGiveOneSlotPerBone) {
  Held chunk(new VectorChunk(nullptr, Shape(3, 3)));
  // Slots are handed out in the order bones first appear: bone 7 gets slot 0 and bone 2 gets slot
  // 1. Asking for bone 7 again returns its old slot and adds none.
  EXPECT_EQ(chunk->AddInfluenceMatrix(7), 0u);
  EXPECT_EQ(chunk->AddInfluenceMatrix(2), 1u);
  EXPECT_EQ(chunk->AddInfluenceMatrix(7), 0u);
  EXPECT_EQ(chunk->GetNumInfluenceMatrices(), 2u);
  const float matrix[16] = {1};
  // Assigning goes by bone number but reading goes by slot, so the matrix for bone 2 is read at
  // slot 1. The chunk keeps the caller's address, not a copy, so the array must outlive its use. A
  // slot without a matrix, or out of range, reads as null.
  EXPECT_TRUE(chunk->AssignInfluenceMatrix(2, matrix));
  EXPECT_FALSE(chunk->AssignInfluenceMatrix(3, matrix));
  EXPECT_EQ(chunk->GetInfluenceMatrix(1), matrix);
  EXPECT_EQ(chunk->GetInfluenceMatrix(0), nullptr);
  EXPECT_EQ(chunk->GetInfluenceBone(1), 2u);
  EXPECT_EQ(chunk->GetInfluenceMatrix(5), nullptr);
  chunk->ResetMatrixArray();
  EXPECT_EQ(chunk->GetNumInfluenceMatrices(), 0u);
}

TEST(GeometryChunkTest, IndexArrayResizesAndDuplicates) {
  Held chunk(new VectorChunk(nullptr, Shape(3, 3)));
  chunk->GetIndexArray()[2] = 2;
  // Growing keeps the indices already there, and the new places are zero.
  ASSERT_TRUE(chunk->ResizeIndexArray(6));
  EXPECT_EQ(chunk->GetNumIndices(), 6u);
  EXPECT_EQ(chunk->GetMaxIndices(), 6u);
  EXPECT_EQ(chunk->GetIndexArray()[2], 2u);
  EXPECT_EQ(chunk->GetIndexArray()[5], 0u);
  EXPECT_TRUE(chunk->SetNumIndices(3));
  // The count in use may fall below the size of the array but not rise above it. With room for 6,
  // a request for 7 is refused and the count stays 3.
  EXPECT_FALSE(chunk->SetNumIndices(7));
  EXPECT_EQ(chunk->GetNumIndices(), 3u);
  // Kept for its address alone: the array behind it may be gone once the chunk has a copy of its
  // own.
  const uint16_t* before = chunk->GetIndexArray();
  ASSERT_TRUE(chunk->DuplicateIndexArray(nullptr));
  EXPECT_NE(chunk->GetIndexArray(), before);
  EXPECT_EQ(chunk->GetIndexArray()[2], 2u);
  EXPECT_FALSE(chunk->ResizeIndexArray(GeometryChunk::kMaxElements + 1));
  ASSERT_TRUE(chunk->ResizeIndexArray(0));
  EXPECT_EQ(chunk->GetIndexArray(), nullptr);
}

TEST(GeometryChunkTest, AppendRefusesOtherLayoutsAndKinds) {
  Held list(new VectorChunk(nullptr, Shape(3, 3)));
  Held strip(new VectorChunk(nullptr, Shape(3, 3, GeometryChunk::kTriangleStrip)));
  // A chunk is refused if its kind differs, if it is the target itself, or if the joined vertices
  // pass the limit. Each refusal must leave the target at its 3 vertices.
  EXPECT_FALSE(list->AppendChunk(*strip.chunk));
  EXPECT_FALSE(list->AppendChunk(*list.chunk));
  Held big(new VectorChunk(nullptr, Shape(GeometryChunk::kMaxVertices, 3)));
  EXPECT_FALSE(list->AppendChunk(*big.chunk));
  EXPECT_EQ(list->GetNumVertices(), 3u);
  list->CreateFaceNeighborArray();
  Held more(new VectorChunk(nullptr, Shape(2, 3)));
  ASSERT_TRUE(list->AppendChunk(*more.chunk));
  EXPECT_EQ(list->GetNumVertices(), 5u);
  EXPECT_EQ(list->GetNumFaces(), 2u);
  EXPECT_EQ(list->GetNumFaceNeighbors(), 0u);  // they named the old faces only
  EXPECT_TRUE(list->IsIndexDataDirty());
}

TEST(GeometryChunkTest, LockGivesStrideAndBaseOfAnItem) {
  Held chunk(new VectorChunk(nullptr, Shape(3, 3)));
  uint32_t stride = 0;
  uint8_t* base = nullptr;
  ASSERT_TRUE(chunk->LockVertexItem(Zun::kVertexItemTexCoord0, stride, base));
  EXPECT_EQ(stride, 32u);
  // The texture coordinates follow 12 bytes of position and 12 of normal, so they start at byte
  // 24.
  EXPECT_EQ(base, chunk->GetVertexData() + 24);
  EXPECT_EQ(chunk->GetLockCount(), 1u);
  chunk->UnlockVertices();
  // A layout without the item makes the lock fail and clears both outputs, so no stale address is
  // left to write through. The unlock after it must still leave the count at 0.
  EXPECT_FALSE(chunk->LockVertexItem(Zun::kVertexItemDiffuse, stride, base));
  EXPECT_EQ(stride, 0u);
  EXPECT_EQ(base, nullptr);
  chunk->UnlockVertices();
  EXPECT_EQ(chunk->GetLockCount(), 0u);
}

TEST(VertexTypeTest, KnownCodesDescribeTheirLayouts) {
  // A stream and offset of -1 mean that the layout lacks the item; item number 200 gets the same
  // answer.
  struct Case {
    uint32_t code, stride, item;
    int32_t stream, offset;
  } cases[] = {
      {18, 32, Zun::kVertexItemNormal, 0, 12},        {18, 32, Zun::kVertexItemDiffuse, -1, -1},
      {19, 24, Zun::kVertexItemDiffuse, 0, 12},       {19, 24, Zun::kVertexItemTexCoord0, 0, 16},
      {20, 40, Zun::kVertexItemBlendIndices, 0, 36},  {20, 40, 200, -1, -1},
  };
  for (const Case& c : cases) {
    const Zun::VertexType* type = Zun::VertexType::Find(c.code);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->GetCode(), c.code);
    EXPECT_EQ(type->GetStride(0), c.stride);
    EXPECT_EQ(type->GetItemStream(c.item), c.stream) << c.code << "/" << c.item;
    EXPECT_EQ(type->GetItemOffset(c.item), c.offset) << c.code << "/" << c.item;
  }
  EXPECT_EQ(Zun::VertexType::Find(17), nullptr);
  EXPECT_TRUE(Zun::VertexType::Find(18)->Accepts(*Zun::VertexType::Find(18)));
  EXPECT_FALSE(Zun::VertexType::Find(18)->Accepts(*Zun::VertexType::Find(19)));
  // Code 99 differs from 18, but the stride and offsets are the same. Acceptance goes by the
  // layout, not the code.
  const Zun::VertexType twin(99, 32, Zun::PackedVertexPNT::vertexItemOffset);
  EXPECT_TRUE(Zun::VertexType::Find(18)->Accepts(twin));
}

TEST(DisplayTest, BufferCopiesLargerThanTheBufferAreRefused) {
  Zun::Display display;
  Zun::StaticIndexBuffer* indices = display.CreateStaticIndexBuffer(2);
  const uint16_t three[3] = {1, 2, 3};
  // The buffer holds two indices, so three are refused outright, not cut short.
  EXPECT_FALSE(display.CopyIndexData(indices, three, 3));
  EXPECT_TRUE(display.CopyIndexData(indices, three, 2));
  indices->ReleaseReference();
  display.SetCapability(29, true);
  EXPECT_TRUE(display.GetCapability(29));
  EXPECT_FALSE(display.GetCapability(28));
  uint32_t colours[2] = {0};
  const uint32_t file[2] = {0xFF102030u, 0x80000000u};
  display.ConvertColorArray(file, colours, 2);
  EXPECT_EQ(colours[0], 0xFF102030u);
  Zun::ViewPort port(&display);
  display.PrepareViewPort(&port);
  EXPECT_EQ(display.GetPreparedViewPort(), &port);
  EXPECT_EQ(display.ViewPortPreparations(), 1u);
}

}  // namespace
