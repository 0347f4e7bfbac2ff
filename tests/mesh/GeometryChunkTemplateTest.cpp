/*
 * Tests the four concrete geometry chunk layouts (PNT, PCT, NmlPCT and PNTA), mostly through the
 * GeometryChunk interface they share. The EveryLayout tests run once per layout on chunks built by
 * Make; the rest pick the layouts whose vertex size or separate normals matter. Small helpers
 * write and read floats through item streams, so a test can follow a vertex through cloning,
 * resizing, appending and assignment without knowing its layout. A second group creates static
 * buffers on a Display and checks which buffers a chunk holds and whether its data is dirty. A
 * Display is declared before the chunks that use it and so outlives them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "mesh/GeometryChunkTemplate.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/StaticBuffer.h"
#include "platform/zun/rendersystem/VertexType.h"

namespace {

using Zun::Display;
using Zun::GeometryChunk;
using Zun::GeometryChunkNmlPCT;
using Zun::GeometryChunkPCT;
using Zun::GeometryChunkPNT;
using Zun::GeometryChunkPNTA;

// Releases the chunk's one reference at the end of a test.
struct ChunkRef {
  // Takes over the caller's reference without adding one, so the result of Create, Clone or
  // CreateChunk can be passed straight in.
  explicit ChunkRef(GeometryChunk* c) : chunk(c) {}
  ~ChunkRef() {
    // The pointer can be null when a creation failed: a failed ASSERT returns from the test and
    // still runs this destructor.
    if (chunk) chunk->ReleaseReference();
  }
  // A copy would release the same single reference a second time.
  ChunkRef(const ChunkRef&) = delete;
  ChunkRef& operator=(const ChunkRef&) = delete;
  GeometryChunk* operator->() const { return chunk; }
  GeometryChunk* chunk;
};

// Sets sizes only. Tests that read untouched indices rely on them starting at zero. The face count
// rounds down, so 6 indices give 2 faces and 0 give none.
GeometryChunk::Setup Triangles(uint32_t vertices, uint32_t indices) {
  GeometryChunk::Setup s;
  s.vertexCount = vertices;
  s.indexCount = indices;
  s.faceCount = indices / 3;
  return s;
}

// The first float of an item of vertex v.
float Get(const GeometryChunk& c, uint32_t item, uint32_t v) {
  // The item must exist in the chunk's layout: an absent one has a null pointer, which is not
  // checked here. The size_t cast below keeps the byte offset from being computed in 32 bits, and
  // memcpy reads the float without assuming alignment.
  const GeometryChunk::ItemStream s = c.GetItemStream(item);
  float x;
  std::memcpy(&x, s.pointer + size_t{v} * s.stride, sizeof x);
  return x;
}

void Set(GeometryChunk& c, uint32_t item, uint32_t v, float x) {
  // Writes straight into the chunk's current block. While a clone shares that block it sees the
  // new value too; only MakeVertexDataUnshared separates them.
  const GeometryChunk::MutableItemStream s = c.GetItemStream(item);
  std::memcpy(s.pointer + size_t{v} * s.stride, &x, sizeof x);
}

float X(const GeometryChunk& c, uint32_t v) { return Get(c, Zun::kVertexItemPosition, v); }
void SetX(GeometryChunk& c, uint32_t v, float x) { Set(c, Zun::kVertexItemPosition, v, x); }
float NormalX(const GeometryChunk& c, uint32_t v) { return Get(c, Zun::kVertexItemNormal, v); }
void SetNormalX(GeometryChunk& c, uint32_t v, float x) { Set(c, Zun::kVertexItemNormal, v, x); }

// Kind numbers follow the order of kKindNames, and 3 falls to the default case. The caller owns
// the one reference of the result.
GeometryChunk* Make(int kind, Display* display, const GeometryChunk::Setup& setup) {
  switch (kind) {
    case 0: return GeometryChunkPNT::Create(display, setup);
    case 1: return GeometryChunkPCT::Create(display, setup);
    case 2: return GeometryChunkNmlPCT::Create(display, setup);
    default: return GeometryChunkPNTA::Create(display, setup);
  }
}

// Indexed by the kind number given to Make. The names become part of the test names, so they may
// hold only characters GoogleTest accepts there.
const char* const kKindNames[] = {"PNT", "PCT", "NmlPCT", "PNTA"};

class EveryLayout : public ::testing::TestWithParam<int> {
 protected:
  // GoogleTest builds a new fixture for each test, so no display state carries over between
  // layouts.
  Display display;
};

// Range leaves out its end, so this gives kinds 0 to 3. A new layout needs a case in Make, a name
// in kKindNames and a larger end here.
INSTANTIATE_TEST_SUITE_P(Layouts, EveryLayout, ::testing::Range(0, 4),
                         [](const auto& info) { return std::string(kKindNames[info.param]); });

TEST_P(EveryLayout, CloneSharesVerticesUntilUnsharedAndLeavesTheOriginalAlone) {
  ChunkRef original(Make(GetParam(), &display, Triangles(3, 3)));
  // Vertices 0, 1 and 2 get x = 1, 2 and 3, so each one can be told apart after a copy.
  for (uint32_t v = 0; v < 3; ++v) SetX(*original.chunk, v, 1.0f + v);
  ChunkRef clone(original->Clone());
  EXPECT_EQ(clone->GetVertexData(), original->GetVertexData());
  EXPECT_EQ(clone->GetNumVertices(), 3u);
  EXPECT_EQ(clone->GetIndexArray(), original->GetIndexArray());

  clone->MakeVertexDataUnshared();
  EXPECT_NE(clone->GetVertexData(), original->GetVertexData());
  SetX(*clone.chunk, 0, 99.0f);
  EXPECT_EQ(X(*original.chunk, 0), 1.0f);
  EXPECT_EQ(X(*clone.chunk, 0), 99.0f);
  // A vertex not written since the split shows that unsharing copied the data and did not just
  // allocate a block.
  EXPECT_EQ(X(*clone.chunk, 2), 3.0f);
}

TEST_P(EveryLayout, ResizeKeepsLeadingVerticesAndZeroesNewOnes) {
  ChunkRef chunk(Make(GetParam(), &display, Triangles(4, 3)));
  for (uint32_t v = 0; v < 4; ++v) SetX(*chunk.chunk, v, 1.0f + v);
  ASSERT_TRUE(chunk->ResizeVertexArray(2));
  EXPECT_EQ(chunk->GetNumVertices(), 2u);
  EXPECT_EQ(chunk->GetVertexCapacity(), 2u);
  EXPECT_EQ(X(*chunk.chunk, 1), 2.0f);

  // Growing after the cut to 2 must not bring back the old values 3 and 4 of vertices 2 and 3.
  ASSERT_TRUE(chunk->ResizeVertexArray(6));
  EXPECT_EQ(chunk->GetNumVertices(), 6u);
  EXPECT_EQ(X(*chunk.chunk, 0), 1.0f);
  EXPECT_EQ(X(*chunk.chunk, 1), 2.0f);
  const uint8_t* data = chunk->GetVertexData();
  const size_t size = chunk->GetVertexSize();
  // Covers vertices 2 to 5 whole, not just their positions. With 32-byte vertices these are bytes
  // 64 to 191.
  for (size_t b = 2 * size; b < 6 * size; ++b) ASSERT_EQ(data[b], 0) << "byte " << b;
  // One vertex over the limit is refused, and the chunk keeps its six vertices.
  EXPECT_FALSE(chunk->ResizeVertexArray(GeometryChunk::kMaxVertices + 1));
  EXPECT_EQ(chunk->GetNumVertices(), 6u);
}

TEST_P(EveryLayout, ResizeGivesAHeldStaticVertexBufferANewDirtyOne) {
  ChunkRef chunk(Make(GetParam(), &display, Triangles(3, 3)));
  ASSERT_TRUE(chunk->CreateStaticBuffers(&display, true));
  Zun::StaticVertexBuffer* before = chunk->GetStaticVertexBuffer();
  ASSERT_NE(before, nullptr);
  // The extra reference keeps the old buffer alive through the resize. Without it the new buffer
  // could land at the same address, and the count could not be read afterwards.
  before->AddReference();
  ASSERT_TRUE(chunk->ResizeVertexArray(5));
  ASSERT_NE(chunk->GetStaticVertexBuffer(), nullptr);
  EXPECT_NE(chunk->GetStaticVertexBuffer(), before);
  EXPECT_EQ(chunk->GetStaticVertexBuffer()->GetVertexCount(), 5u);
  // The new buffer has not received the resized vertices yet.
  EXPECT_TRUE(chunk->IsVertexDataDirty());
  EXPECT_EQ(before->GetReferenceCount(), 1u);  // only this test still holds the old one
  before->ReleaseReference();
}

TEST_P(EveryLayout, CreateChunkMakesTheSameClassForTheSameDisplay) {
  ChunkRef chunk(Make(GetParam(), &display, Triangles(3, 3)));
  ChunkRef made(chunk->CreateChunk(Triangles(7, 6)));
  ASSERT_NE(made.chunk, nullptr);
  // Dereferencing the pointers makes typeid compare the classes of the objects; on the pointers
  // themselves it would compare only the declared type.
  EXPECT_EQ(typeid(*made.chunk), typeid(*chunk.chunk));
  EXPECT_EQ(made->GetDisplay(), &display);
  EXPECT_EQ(made->GetNumVertices(), 7u);
  EXPECT_EQ(made->GetNumIndices(), 6u);
  // Too many vertices give null, so there is no reference to release here.
  EXPECT_EQ(chunk->CreateChunk(Triangles(GeometryChunk::kMaxVertices + 1, 3)), nullptr);
}

// Four threads make 2000 clones each, so the shared counts go up and down 8000 times. One lost
// update would leave a final count other than 1.
TEST(GeometryChunkTemplateTest, BlockCountsStayExactWhenThreadsCloneAndRelease) {
  Display display;
  GeometryChunkNmlPCT* chunk = GeometryChunkNmlPCT::Create(&display, Triangles(3, 3));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([chunk] {
      for (int i = 0; i < 2000; ++i) chunk->Clone()->ReleaseReference();
    });
  // All threads must be done before the counts are read and the chunk they use is released.
  for (auto& t : threads) t.join();
  EXPECT_EQ(chunk->GetVertexBlock()->GetReferenceCount(), 1u);
  EXPECT_EQ(chunk->GetNormalBlock()->GetReferenceCount(), 1u);
  chunk->ReleaseReference();
}

// NmlPCT keeps its normals in a block of their own, so cloning and unsharing have to handle two
// counts. Raw pointers are used because the original is released midway.
TEST(GeometryChunkTemplateTest, CloneAndUnshareCountTheBlocks) {
  Display display;
  GeometryChunkNmlPCT* original = GeometryChunkNmlPCT::Create(&display, Triangles(3, 3));
  auto* clone = static_cast<GeometryChunkNmlPCT*>(original->Clone());
  EXPECT_EQ(original->GetVertexBlock(), clone->GetVertexBlock());
  EXPECT_EQ(original->GetVertexBlock()->GetReferenceCount(), 2u);
  EXPECT_EQ(original->GetNormalBlock()->GetReferenceCount(), 2u);
  // Written while the block is still shared, so the clone's own copy must contain it.
  SetNormalX(*original, 1, 0.5f);
  clone->MakeVertexDataUnshared();
  EXPECT_EQ(original->GetVertexBlock()->GetReferenceCount(), 1u);
  EXPECT_EQ(clone->GetVertexBlock()->GetReferenceCount(), 1u);
  EXPECT_EQ(original->GetNormalBlock()->GetReferenceCount(), 1u);
  EXPECT_EQ(clone->GetNormalBlock()->GetReferenceCount(), 1u);
  EXPECT_EQ(NormalX(*clone, 1), 0.5f);
  // Written after the split, so the original must keep 0.5.
  SetNormalX(*clone, 1, -1.0f);
  EXPECT_EQ(NormalX(*original, 1), 0.5f);
  original->ReleaseReference();  // the clone's blocks do not depend on the original
  EXPECT_EQ(NormalX(*clone, 1), -1.0f);
  clone->ReleaseReference();
}

TEST(GeometryChunkTemplateTest, AssignmentSharesTheOtherChunksBlocks) {
  Display display;
  GeometryChunkPNT* a = GeometryChunkPNT::Create(&display, Triangles(3, 3));
  // Starts with other sizes than the first chunk, so the counts below show that assignment
  // replaced them.
  GeometryChunkPNT* b = GeometryChunkPNT::Create(&display, Triangles(5, 6));
  SetX(*a, 2, 4.0f);
  *b = *a;
  EXPECT_EQ(b->GetVertexBlock(), a->GetVertexBlock());
  EXPECT_EQ(b->GetNumVertices(), 3u);
  EXPECT_EQ(b->GetNumIndices(), 3u);
  // Leaves the assigned chunk as the only holder: its count must drop to 1 and the shared data
  // must survive.
  a->ReleaseReference();
  EXPECT_EQ(b->GetVertexBlock()->GetReferenceCount(), 1u);
  EXPECT_EQ(X(*b, 2), 4.0f);
  b->ReleaseReference();
}

// Follows the separate normals through a cut, a growth and two appends. They must stay in step
// with the vertices, at one normal per vertex.
TEST(GeometryChunkTemplateTest, NmlResizeAndAppendCarryTheNormals) {
  Display display;
  ChunkRef chunk(GeometryChunkNmlPCT::Create(&display, Triangles(2, 3)));
  SetNormalX(*chunk.chunk, 0, 0.25f);
  SetNormalX(*chunk.chunk, 1, 0.75f);
  ASSERT_TRUE(chunk->ResizeVertexArray(1));
  EXPECT_EQ(NormalX(*chunk.chunk, 0), 0.25f);
  // The 0.75 of vertex 1 was dropped by the cut to one vertex, so the vertices added here start
  // with zero normals.
  ASSERT_TRUE(chunk->ResizeVertexArray(3));
  EXPECT_EQ(NormalX(*chunk.chunk, 0), 0.25f);
  EXPECT_EQ(NormalX(*chunk.chunk, 1), 0.0f);
  EXPECT_EQ(NormalX(*chunk.chunk, 2), 0.0f);

  ChunkRef more(GeometryChunkNmlPCT::Create(&display, Triangles(2, 3)));
  SetNormalX(*more.chunk, 1, -0.5f);
  SetX(*more.chunk, 1, 8.0f);
  // The only nonzero index of the appended chunk. It lands at position 3 + 2 = 5 with the value 1
  // + 3 = 4.
  more->GetIndexArray()[2] = 1;
  ASSERT_TRUE(chunk->AppendChunk(*more.chunk));
  EXPECT_EQ(chunk->GetNumVertices(), 5u);
  EXPECT_EQ(NormalX(*chunk.chunk, 0), 0.25f);
  EXPECT_EQ(NormalX(*chunk.chunk, 4), -0.5f);
  EXPECT_EQ(X(*chunk.chunk, 4), 8.0f);
  EXPECT_EQ(chunk->GetNumIndices(), 6u);
  EXPECT_EQ(chunk->GetIndexArray()[5], 4u);  // moved up by the three vertices before it
  EXPECT_EQ(chunk->GetNumFaces(), 2u);

  // PCT has the same 24-byte vertex as NmlPCT, so it can be appended although it has no normal
  // block.
  ChunkRef plain(GeometryChunkPCT::Create(&display, Triangles(1, 0)));
  ASSERT_TRUE(chunk->AppendChunk(*plain.chunk));
  EXPECT_EQ(NormalX(*chunk.chunk, 5), 0.0f);  // a chunk without normals adds zero ones
  // PNT vertices take 32 bytes and do not fit; the refused append must leave the count at 6.
  ChunkRef wider(GeometryChunkPNT::Create(&display, Triangles(1, 0)));
  EXPECT_FALSE(chunk->AppendChunk(*wider.chunk));
  EXPECT_EQ(chunk->GetNumVertices(), 6u);
}

TEST(GeometryChunkTemplateTest, ItemStreamsFollowTheLayoutTables) {
  Display display;
  ChunkRef pnt(GeometryChunkPNT::Create(&display, Triangles(2, 3)));
  ChunkRef pct(GeometryChunkPCT::Create(&display, Triangles(2, 3)));
  ChunkRef nml(GeometryChunkNmlPCT::Create(&display, Triangles(2, 3)));
  ChunkRef pnta(GeometryChunkPNTA::Create(&display, Triangles(2, 3)));
  const auto* nmlChunk = static_cast<const GeometryChunkNmlPCT*>(nml.chunk);
  // Expected stride and address of one item; an absent item has stride 0 and a null pointer.
  // Offsets add up the items before: in PNT, position and normal take 12 bytes each, so texture
  // coordinates start at 24 and their 8 bytes end the vertex at 32.
  struct Case {
    GeometryChunk* chunk;
    uint32_t item;
    uint32_t stride;
    const uint8_t* pointer;
  } cases[] = {
      {pnt.chunk, Zun::kVertexItemPosition, 32, pnt->GetVertexData()},
      {pnt.chunk, Zun::kVertexItemNormal, 32, pnt->GetVertexData() + 12},
      {pnt.chunk, Zun::kVertexItemTexCoord0, 32, pnt->GetVertexData() + 24},
      {pnt.chunk, Zun::kVertexItemDiffuse, 0, nullptr},
      {pnt.chunk, Zun::kVertexItemTexCoord0 + 1, 0, nullptr},
      {pct.chunk, Zun::kVertexItemDiffuse, 24, pct->GetVertexData() + 12},
      {pct.chunk, Zun::kVertexItemTexCoord0, 24, pct->GetVertexData() + 16},
      {pct.chunk, Zun::kVertexItemNormal, 0, nullptr},
      {nml.chunk, Zun::kVertexItemNormal, 12, nmlChunk->GetNormalBlock()->Elements()},
      {nml.chunk, Zun::kVertexItemDiffuse, 24, nml->GetVertexData() + 12},
      {pnta.chunk, Zun::kVertexItemPackedWeights, 40, pnta->GetVertexData() + 32},
      {pnta.chunk, Zun::kVertexItemBlendIndices, 40, pnta->GetVertexData() + 36},
      {pnta.chunk, 0, 0, nullptr},
      {pnta.chunk, 1000, 0, nullptr},
  };
  for (const Case& c : cases) {
    // The chunk pointer is not const, so as_const is needed to reach the read-only overload.
    const GeometryChunk::ItemStream s = std::as_const(*c.chunk).GetItemStream(c.item);
    EXPECT_EQ(s.stride, c.stride) << typeid(*c.chunk).name() << " item " << c.item;
    EXPECT_EQ(s.pointer, c.pointer) << typeid(*c.chunk).name() << " item " << c.item;
    // The offset is inside the interleaved vertex, so it is negative for absent items and also for
    // NmlPCT normals, which have a stream but lie in another block.
    EXPECT_EQ(c.chunk->GetItemOffset(c.item) < 0, c.pointer == nullptr || (c.chunk == nml.chunk && c.item == Zun::kVertexItemNormal));
  }
  // PCT and NmlPCT share size and type, since separate normals do not change the interleaved
  // vertex.
  struct Layout {
    GeometryChunk* chunk;
    uint32_t size;
    uint32_t type;
  } layouts[] = {{pnt.chunk, 32, 18}, {pct.chunk, 24, 19}, {nml.chunk, 24, 19}, {pnta.chunk, 40, 20}};
  for (const Layout& l : layouts) {
    EXPECT_EQ(l.chunk->GetVertexSize(), l.size);
    EXPECT_EQ(l.chunk->GetVertexType(), nullptr);  // set the first time it is needed
    ASSERT_NE(l.chunk->InitVertexType(), nullptr);
    EXPECT_EQ(l.chunk->InitVertexType()->GetCode(), l.type);
  }
}

TEST(GeometryChunkTemplateTest, StaticBuffersUploadNowOrMarkDirty) {
  Display display;
  ChunkRef chunk(GeometryChunkPCT::Create(&display, Triangles(3, 3)));
  SetX(*chunk.chunk, 1, 2.0f);
  chunk->GetIndexArray()[1] = 2;
  ASSERT_TRUE(chunk->CreateStaticBuffers(&display, true));
  ASSERT_NE(chunk->GetStaticVertexBuffer(), nullptr);
  ASSERT_NE(chunk->GetStaticIndexBuffer(), nullptr);
  // The size, 3 vertices of 24 bytes, is asserted first so that the memcmp below cannot read past
  // the chunk's own data.
  const auto& bytes = chunk->GetStaticVertexBuffer()->Contents();
  ASSERT_EQ(bytes.size(), 72u);
  EXPECT_EQ(std::memcmp(bytes.data(), chunk->GetVertexData(), bytes.size()), 0);
  EXPECT_EQ(chunk->GetStaticIndexBuffer()->Contents(), (std::vector<uint16_t>{0, 2, 0}));
  EXPECT_FALSE(chunk->IsVertexDataDirty());
  EXPECT_FALSE(chunk->IsIndexDataDirty());
  // Asking again must succeed without creating anything, so both counters stay at 1.
  ASSERT_TRUE(chunk->CreateStaticBuffers(&display, false));  // both exist: nothing new
  EXPECT_EQ(display.VertexBuffersCreated(), 1u);
  EXPECT_EQ(display.IndexBuffersCreated(), 1u);

  // Without an immediate upload the buffers exist but stay empty and dirty until
  // UploadToStaticBuffers fills them, here with 3 x 32 = 96 bytes.
  ChunkRef later(GeometryChunkPNT::Create(&display, Triangles(3, 3)));
  ASSERT_TRUE(later->CreateStaticBuffers(&display, false));
  EXPECT_TRUE(later->IsVertexDataDirty());
  EXPECT_TRUE(later->IsIndexDataDirty());
  EXPECT_TRUE(later->GetStaticVertexBuffer()->Contents().empty());
  ASSERT_TRUE(later->UploadToStaticBuffers(&display));
  EXPECT_FALSE(later->IsVertexDataDirty());
  EXPECT_FALSE(later->IsIndexDataDirty());
  EXPECT_EQ(later->GetStaticVertexBuffer()->Contents().size(), 96u);
}

TEST(GeometryChunkTemplateTest, FlagBitsLeaveOutEitherStaticBuffer) {
  Display display;
  struct Case {
    uint32_t flags;
    bool vertexBuffer;
    bool indexBuffer;
  } cases[] = {
      {0, true, true},
      {GeometryChunk::kFlagNoStaticVertexBuffer, false, true},
      {GeometryChunk::kFlagNoStaticIndexBuffer, true, false},
      {GeometryChunk::kFlagNoStaticVertexBuffer | GeometryChunk::kFlagNoStaticIndexBuffer, false, false},
  };
  for (const Case& c : cases) {
    ChunkRef chunk(GeometryChunkPNT::Create(&display, Triangles(3, 3)));
    // Keeps the flags the chunk already has and adds those of the case.
    chunk->SetFlags(chunk->GetFlags() | c.flags);
    ASSERT_TRUE(chunk->CreateStaticBuffers(&display, true)) << c.flags;
    EXPECT_EQ(chunk->GetStaticVertexBuffer() != nullptr, c.vertexBuffer) << c.flags;
    EXPECT_EQ(chunk->GetStaticIndexBuffer() != nullptr, c.indexBuffer) << c.flags;
    // A buffer left out by flag is not a failure: creation and upload both still report success.
    EXPECT_TRUE(chunk->UploadToStaticBuffers(&display)) << c.flags;
  }
}

// The vertex buffer comes first. If creating or filling it fails, the chunk ends with neither
// buffer; if the index buffer fails, the finished vertex buffer stays.
TEST(GeometryChunkTemplateTest, FailingDisplayLeavesNoBufferBehind) {
  struct Case {
    uint32_t faults;
    bool vertexBuffer;  // what the chunk holds afterwards
  } cases[] = {
      {Display::kFailCreateVertexBuffer, false},
      {Display::kFailCopyVertexData, false},
      {Display::kFailCreateIndexBuffer, true},
      {Display::kFailCopyIndexData, true},
      {Display::kFailCreateVertexBuffer | Display::kFailCreateIndexBuffer | Display::kFailCopyVertexData |
           Display::kFailCopyIndexData,
       false},
  };
  for (const Case& c : cases) {
    Display display;
    display.SetFaults(c.faults);
    ChunkRef chunk(GeometryChunkPNT::Create(&display, Triangles(3, 3)));
    EXPECT_FALSE(chunk->CreateStaticBuffers(&display, true)) << c.faults;
    EXPECT_EQ(chunk->GetStaticVertexBuffer() != nullptr, c.vertexBuffer) << c.faults;
    EXPECT_EQ(chunk->GetStaticIndexBuffer(), nullptr) << c.faults;
    // The faults are still set. Unlike a buffer left out by flag, one missing through failure
    // makes the upload fail too.
    EXPECT_FALSE(chunk->UploadToStaticBuffers(&display)) << c.faults;
  }
  // A chunk can be made without a display, but static buffers cannot.
  ChunkRef chunk(GeometryChunkPNT::Create(nullptr, Triangles(3, 3)));
  EXPECT_FALSE(chunk->CreateStaticBuffers(nullptr, true));
}

TEST(GeometryChunkTemplateTest, DuplicateIndexArrayRemakesOnlyAHeldIndexBuffer) {
  Display display;
  ChunkRef bare(GeometryChunkPCT::Create(&display, Triangles(3, 3)));
  // A clone starts with the same index array, so a differing pointer below proves the duplication.
  ChunkRef bareClone(bare->Clone());
  ASSERT_TRUE(bareClone->DuplicateIndexArray(&display));
  EXPECT_NE(bareClone->GetIndexArray(), bare->GetIndexArray());
  EXPECT_EQ(bareClone->GetStaticIndexBuffer(), nullptr);
  EXPECT_EQ(bareClone->GetStaticVertexBuffer(), nullptr);
  EXPECT_EQ(display.IndexBuffersCreated(), 0u);

  ChunkRef buffered(GeometryChunkPNT::Create(&display, Triangles(3, 6)));
  ASSERT_TRUE(buffered->CreateStaticBuffers(&display, true));
  // The clone shares both static buffers. Duplicating the indices must replace just its index
  // buffer, with one of the same 6 indices marked dirty, and leave the vertex buffer shared.
  ChunkRef clone(buffered->Clone());
  EXPECT_EQ(clone->GetStaticIndexBuffer(), buffered->GetStaticIndexBuffer());
  ASSERT_TRUE(clone->DuplicateIndexArray(&display));
  // Writing to the duplicate must not reach the source, whose first index is still the initial 0.
  clone->GetIndexArray()[0] = 2;
  EXPECT_EQ(buffered->GetIndexArray()[0], 0u);
  ASSERT_NE(clone->GetStaticIndexBuffer(), nullptr);
  EXPECT_NE(clone->GetStaticIndexBuffer(), buffered->GetStaticIndexBuffer());
  EXPECT_EQ(clone->GetStaticIndexBuffer()->GetIndexCount(), 6u);
  EXPECT_TRUE(clone->IsIndexDataDirty());
  EXPECT_EQ(clone->GetStaticVertexBuffer(), buffered->GetStaticVertexBuffer());
}

TEST(GeometryChunkTemplateTest, UnsharingRebuildsAHeldStaticVertexBuffer) {
  Display display;
  ChunkRef chunk(GeometryChunkPNT::Create(&display, Triangles(3, 3)));
  ASSERT_TRUE(chunk->CreateStaticBuffers(&display, true));
  ChunkRef clone(chunk->Clone());
  clone->MakeVertexDataUnshared();
  ASSERT_NE(clone->GetStaticVertexBuffer(), nullptr);
  EXPECT_NE(clone->GetStaticVertexBuffer(), chunk->GetStaticVertexBuffer());
  EXPECT_TRUE(clone->IsVertexDataDirty());
  // Dirtiness belongs to each chunk: the source keeps its filled buffer and needs no new upload.
  EXPECT_FALSE(chunk->IsVertexDataDirty());
}

}  // namespace
