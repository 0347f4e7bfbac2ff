// Mesh instances: triangle addressing for every primitive, centres, normals
// and neighbours; rays against a generated two-plane mesh with distances
// and triangle ids worked out by hand; the tree path's id mapping; how
// instances of one definition share (and stop sharing) chunks and
// materials; what culling and drawing record; the validator's accessors.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mesh/KorvexIndexedMeshDefinition.h"
#include "mesh/KorvexIndexedMeshInstance.h"
#include "mesh/KorvexMeshResource.h"
#include "mesh/MeshData.h"
#include "platform/zun/render3d/Camera.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/rendersystem/StandardGeometryChunk.h"
#include "platform/zun/rendersystem/VertexItem.h"
#include "platform/zun/resource/ResourceSystem.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/mesh/MeshFileBuilder.h"

namespace {

using namespace Zun;
using meshtest::LoadedMesh;
using meshtest::MeshDesc;
namespace R = Zun::MeshFileResult;

// Two 4 x 4 squares over x and y from the origin: chunk 0 at z = 0 (its
// material culls back faces, face normals stored as (0, 0, -1), neighbour
// records), chunk 1 at z = 2 (no culling, no face normals). Each square is
// triangle 0 = (0,0) (4,0) (4,4) and triangle 1 = (0,0) (4,4) (0,4), both
// counter-clockwise seen from +z; so a ray going down meets their fronts.
MeshDesc TwoPlanes() {
  MeshDesc m;
  for (int c = 0; c < 2; ++c) {
    meshtest::ChunkDesc chunk;
    const float z = c ? 2.0f : 0.0f;
    chunk.material.name = c ? "upper.m.notex" : "lower.m.notex";
    chunk.material.flag = c ? 0 : 1;
    // Replaces the default triangle with an empty description, because the triangle's texture
    // coordinates would otherwise stay. With none given, GeomChunk writes zeros.
    chunk.geometry = meshtest::GeometryDesc();
    chunk.geometry.positions = {0, 0, z, 4, 0, z, 4, 4, z, 0, 4, z};
    chunk.geometry.indices = {0, 1, 2, 0, 2, 3};
    chunk.geometry.faces = 2;
    if (!c) {
      chunk.geometry.faceNormals = {0, 0, -1, 0, 0, -1};
      // Three words a face, one for each edge: the chunk in the high half, the triangle in the low
      // half, all ones for no neighbour. Triangle 0 therefore has nothing on edge 0, triangle 1 of
      // chunk 0 on edge 1 and triangle 0 of chunk 1 on edge 2.
      chunk.neighbours = {0xFFFFFFFFu, (0u << 16) | 1u, (1u << 16) | 0u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    }
    m.chunks.push_back(chunk);
  }
  // Each name tests one part of the reference point rule: "p.lamp.red" is cut at its first dot,
  // "Pole" begins with a capital, and "a.cab" is passed over.
  m.attachments = {{"p.lamp.red", {1, 2, 3}}, {"Pole", {0, 0, 1}}, {"a.cab", {0, 0, 0}}};
  return m;
}

LoadedMesh LoadTwoPlanes() {
  LoadedMesh mesh(meshtest::IndexedMesh(TwoPlanes()).String(), LoadedMesh::kBinary);
  // EXPECT and not ASSERT, since gtest's fatal assertions need a function returning void. A failed
  // load is reported here and the test still goes on with the mesh.
  EXPECT_EQ(mesh.result, R::Ok) << mesh.def->GetErrorText();
  return mesh;
}

// Instances end by plain delete when their scope closes, whereas chunks and materials in these
// tests are given up through ReleaseReference. The raw pointers from CreateInstance and
// CreateMeshInstance are wrapped the same way.
struct InstanceDeleter {
  void operator()(KorvexIndexedMeshInstance* p) const { delete p; }
};
using Instance = std::unique_ptr<KorvexIndexedMeshInstance, InstanceDeleter>;

// Gives an instance that is ready to use. For a loaded mesh, InitFromDefinition is the step that
// joins the definition's shared arrays and makes separate copies of chunks flagged per instance,
// so flags have to be set on the definition before this call.
Instance Over(const KorvexIndexedMeshDefinition& def, MeshContext* context = nullptr) {
  Instance instance(new KorvexIndexedMeshInstance(context));
  instance->InitFromDefinition(def);
  return instance;
}

// A chunk of 12 vertices, vertex k at (k, 0, 0), whose index array is
// 11, 10, ..., 0: the corner read from index position p lies at x = 11 - p.
GeometryChunk* Numbered(Display* display, uint32_t kind) {
  GeometryChunk::Setup setup;
  setup.vertexCount = 12;
  setup.indexCount = 12;
  // Four faces fit a list of 12 indices but are given for every kind. A strip or fan of 12 indices
  // has 10 triangles, so the totals expected below cannot come from this field alone.
  setup.faceCount = 4;
  setup.primitiveKind = kind;
  // The chunk comes back with one reference that belongs to the caller, who must release it even
  // after AddChunk has taken its own.
  GeometryChunk* chunk = StandardGeometryChunk::Create(display, setup, StandardGeometryChunk::Layout{kVertexItemPosition});
  const GeometryChunk::MutableItemStream positions = chunk->GetItemStream(kVertexItemPosition);
  for (uint32_t k = 0; k < 12; ++k) {
    const float p[3] = {float(k), 0, 0};
    std::memcpy(positions.pointer + k * positions.stride, p, sizeof p);
    // Running the indices backwards exposes code that skips the index array: since 11 is odd, no
    // position p equals 11 - p, so reading vertex p directly gives a wrong x at every position.
    chunk->GetIndexArray()[k] = static_cast<uint16_t>(11 - k);
  }
  return chunk;
}

// Starts from an empty definition so that the added chunks are numbered 0 to 3 in the order of the
// loop, which is what the case table relies on.
TEST(MeshInstance, TriangleCornersFollowThePrimitive) {
  Display display;
  KorvexIndexedMeshDefinition empty;
  MeshContext context{&display};
  Instance instance = Over(empty, &context);
  Material* material = new NullMaterial(PString("plain"));
  for (uint32_t kind : {GeometryChunk::kTriangleList, GeometryChunk::kTriangleStrip, GeometryChunk::kTriangleFan,
                        GeometryChunk::kLineList}) {
    GeometryChunk* chunk = Numbered(&display, kind);
    ASSERT_TRUE(instance->AddChunk(chunk, material));
    chunk->ReleaseReference();
  }
  material->ReleaseReference();
  // Strip triangle t uses positions t, t + 1, t + 2, with the last two swapped when t is odd to
  // keep the winding: t = 1 reads 1, 3, 2, so x is 10, 8, 9. Fan triangle t uses 0, t + 1, t + 2.
  // In both, triangle 9 is the last, as triangle 10 would need position 12.
  struct Case {
    uint32_t chunk, triangle;
    int positions[3];  // index positions of corners 0, 1, 2; -1: out left alone
  } cases[] = {
      {0, 0, {0, 1, 2}},   {0, 3, {9, 10, 11}},  {0, 4, {-1, -1, -1}},  // list
      {1, 0, {0, 1, 2}},   {1, 1, {1, 3, 2}},    {1, 2, {2, 3, 4}},    {1, 3, {3, 5, 4}},  // strip
      {1, 9, {9, 11, 10}}, {1, 10, {-1, -1, -1}},                      // strip end
      {2, 0, {0, 1, 2}},   {2, 1, {0, 2, 3}},    {2, 3, {0, 4, 5}},    {2, 9, {0, 10, 11}},  // fan
      {2, 10, {-1, -1, -1}},                                          // beyond the fan
      {3, 0, {-1, -1, -1}},                                           // lines have no triangles
      {4, 0, {-1, -1, -1}},                                           // no such chunk
  };
  for (const Case& c : cases) {
    for (uint32_t corner = 0; corner < 3; ++corner) {
      SCOPED_TRACE(testing::Message() << "chunk " << c.chunk << " triangle " << c.triangle << " corner " << corner);
      // No vertex has x = -7, so a corner that still holds it was left unwritten.
      Vector3 out{-7, -7, -7};
      // A TriangleId is filled as geometry, triangle, chunk, while the table gives the chunk
      // first; swapping the two would still compile.
      instance->GetTriangleVertex(out, {instance.get(), c.triangle, c.chunk}, corner);
      const float want = c.positions[corner] < 0 ? -7.0f : float(11 - c.positions[corner]);
      EXPECT_EQ(out.x, want);
    }
  }
  Vector3 centre;
  instance->GetTriangleCentre(centre, {instance.get(), 0, 0});  // x = 11, 10, 9
  EXPECT_NEAR(centre.x, 10.0f, 1e-5f);
  // Every corner on one line: no face normals, so the fixed answer.
  Vector3 normal{0, 0, 0};
  instance->GetTriangleNormal(normal, {instance.get(), 1, 1});
  EXPECT_EQ(normal, Vector3(1, 0, 0));
  // With 12 indices, a list has 12 / 3 = 4 triangles, a strip and a fan 12 - 2 = 10 each, and
  // lines none.
  EXPECT_EQ(instance->GetTriangleCount(), 4u + 10u + 10u + 0u);
}

TEST(MeshInstance, NormalsAndNeighbours) {
  LoadedMesh mesh = LoadTwoPlanes();
  Instance instance = Over(*mesh.def);
  Vector3 normal;
  // The stored normal points to -z although the corners are counter-clockwise seen from +z, so the
  // sign alone tells whether the stored value or a computed one came back.
  instance->GetTriangleNormal(normal, {instance.get(), 1, 0});
  EXPECT_EQ(normal, Vector3(0, 0, -1)) << "the chunk's face normal, not one worked out";
  // Chunk 1 stores no face normals, so this one is worked out from the corners: (4,0) x (4,4)
  // points to +z, giving (0, 0, 1).
  instance->GetTriangleNormal(normal, {instance.get(), 0, 1});
  EXPECT_NEAR(normal.z, 1.0f, 1e-5f);
  EXPECT_EQ(normal.x, 0.0f);
  EXPECT_EQ(normal.y, 0.0f);

  // The cases without a neighbour cover an all-ones word, a triangle and an edge one past the end,
  // and a chunk loaded without neighbour records.
  struct Case {
    uint32_t chunk, triangle, edge;
    bool found;
    uint32_t wantTriangle, wantChunk;
  } cases[] = {
      {0, 0, 0, false, 0, 0}, {0, 0, 1, true, 1, 0}, {0, 0, 2, true, 0, 1},
      {0, 1, 1, false, 0, 0}, {0, 2, 0, false, 0, 0}, {0, 0, 3, false, 0, 0},
      {1, 0, 0, false, 0, 0},  // no neighbour array
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.chunk << "/" << c.triangle << " edge " << c.edge);
    TriangleId out{nullptr, 99, 99};
    EXPECT_EQ(instance->GetFaceNeighbour(out, {instance.get(), c.triangle, c.chunk}, c.edge), c.found);
    // What the output holds after a failed lookup is not part of the test; only the return value
    // is checked there.
    if (!c.found) continue;
    EXPECT_EQ(out.geometry, instance.get());
    EXPECT_EQ(out.triangle, c.wantTriangle);
    EXPECT_EQ(out.chunk, c.wantChunk);
  }
  // Chunk i is drawn with material i, so the triangle number plays no part here. A chunk number
  // past the end gives null.
  EXPECT_EQ(instance->GetTriangleMaterial({instance.get(), 0, 1}), mesh.def->GetMaterial(1));
  EXPECT_EQ(instance->GetTriangleMaterial({instance.get(), 0, 2}), nullptr);
}

// Farther than any hit in these tests, so a query starting from it accepts the first surface it
// meets.
constexpr float kFar = 1e30f;

TEST(MeshInstance, RaysAgainstTwoPlanes) {
  LoadedMesh mesh = LoadTwoPlanes();
  // Distances count in lengths of the direction: from z = 5 to z = 2 is 3 for (0, 0, -1) but 1.5
  // for (0, 0, -2). For the mesh scaled by two, the point (6, 2, 10) becomes (3, 1, 5), and the
  // expected 3 is counted in the unscaled mesh, not the 6 between z = 10 and the scaled square at
  // z = 4.
  struct Case {
    const char* what;
    Vector3 point, direction, scale;
    float start;  // inOutDistance before
    bool hit;
    float distance;
    uint32_t triangle, chunk;
  } cases[] = {
      {"down onto the upper square, triangle 0", {3, 1, 5}, {0, 0, -1}, {1, 1, 1}, kFar, true, 3, 0, 1},
      {"down onto the upper square, triangle 1", {1, 3, 5}, {0, 0, -1}, {1, 1, 1}, kFar, true, 3, 1, 1},
      {"on the shared edge the first triangle stays", {2, 2, 5}, {0, 0, -1}, {1, 1, 1}, kFar, true, 3, 0, 1},
      {"a longer direction counts in its units", {3, 1, 5}, {0, 0, -2}, {1, 1, 1}, kFar, true, 1.5f, 0, 1},
      {"up: the lower square's back is culled", {3, 1, -5}, {0, 0, 1}, {1, 1, 1}, kFar, true, 7, 0, 1},
      {"between the squares going down", {3, 1, 1}, {0, 0, -1}, {1, 1, 1}, kFar, true, 1, 0, 0},
      {"between the squares going up: nothing behind counts", {3, 1, 1}, {0, 0, 1}, {1, 1, 1}, kFar, true, 1, 0, 1},
      {"beside the box", {5, 5, 5}, {0, 0, -1}, {1, 1, 1}, kFar, false, kFar, 0, 0},
      {"parallel between the squares", {1, 3, 1}, {1, 0, 0}, {1, 1, 1}, kFar, false, kFar, 0, 0},
      {"a nearer hit is already known", {3, 1, 5}, {0, 0, -1}, {1, 1, 1}, 2, false, 2, 0, 0},
      {"the same distance is already known", {3, 1, 5}, {0, 0, -1}, {1, 1, 1}, 3, false, 3, 0, 0},
      {"scaled twice: the ray comes into the unscaled mesh", {6, 2, 10}, {0, 0, -1}, {2, 2, 2}, kFar, true, 3, 0, 1},
      {"scaled on x only", {6, 1, 5}, {0, 0, -1}, {2, 1, 1}, kFar, true, 3, 0, 1},
      {"a zero scale hits nothing", {3, 1, 5}, {0, 0, -1}, {1, 0, 1}, kFar, false, kFar, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new instance for each case keeps one case's scale from reaching the next.
    Instance instance = Over(*mesh.def);
    instance->SetScale(c.scale);
    float distance = c.start;
    TriangleId id{nullptr, 77, 77};
    EXPECT_EQ(instance->TestCollisionGeometry({c.point, c.direction}, distance, id), c.hit);
    EXPECT_NEAR(distance, c.distance, 1e-5f);
    // On a miss both outputs must keep what the caller put in: the distance column repeats the
    // start value, and 77 is a triangle number the mesh does not have.
    if (!c.hit) {
      EXPECT_EQ(id.triangle, 77u);
      continue;
    }
    EXPECT_EQ(id.geometry, instance.get());
    EXPECT_EQ(id.triangle, c.triangle);
    EXPECT_EQ(id.chunk, c.chunk);
  }
}

// A tree that answers one fixed hit, as a built tree names triangles.
class OneHitTree : public MeshCollisionTree {
 public:
  // The id holds the chunk in the high half and the triangle's first index position in the low
  // half, unlike a neighbour word, which holds the triangle number. Position 3 thus means triangle
  // 3 / 3 = 1.
  OneHitTree(float fraction, uint32_t id) : m_fraction(fraction), m_id(id) {}
  bool TestSegment(const Vector3& start, const Vector3& end, float& fraction, uint32_t& id) const override {
    segments.push_back({start, end});
    fraction = m_fraction, id = m_id;
    return true;
  }
  // One entry for each query, so a test can see that the tree was asked and with which segment. It
  // is mutable because TestSegment is const.
  mutable std::vector<std::pair<Vector3, Vector3>> segments;

 private:
  float m_fraction;
  uint32_t m_id;
};

TEST(MeshInstance, CollisionTreeAnswersWithTheSameIds) {
  ZunTest::ScopedTempFolder folder;
  ASSERT_TRUE(folder.WriteFile("planes.im", meshtest::IndexedMesh(TwoPlanes()).String()));
  ResourceSystem system;
  system.SetRootFolder(FilePath(folder.Path().c_str()));
  Display display;
  MeshContext context{&display};
  auto* resource = new KorvexIndexedMeshResource(PString("planes.im"), &system);
  resource->SetContext(&context);
  int result = -1;
  resource->Load(result, FilePath("planes.im"));
  ASSERT_EQ(result, 0);
  {
    // The inner scope ends the instance before the lock count is read again: the resource is
    // locked once while the instance lives and not at all afterwards.
    Instance brute(resource->CreateMeshInstance());
    auto tree = std::make_unique<OneHitTree>(3.0f / 5000.0f, (1u << 16) | 3u);  // chunk 1, first index 3
    // Kept because ownership moves to the definition in the next step. The pointer must not be
    // used once the definition is given another tree.
    OneHitTree* seen = tree.get();
    resource->GetDefinition()->SetCollisionTree(std::move(tree));
    float distance = kFar;
    TriangleId id;
    // The tree was set after the instance was made and still has to answer, so the query goes
    // through the definition. The segment runs 5000 direction lengths, and the fraction 3 / 5000
    // of it gives the distance 3.
    ASSERT_TRUE(brute->TestCollisionGeometry({{1, 3, 5}, {0, 0, -1}}, distance, id));
    EXPECT_NEAR(distance, 3.0f, 1e-4f);
    EXPECT_EQ(id.triangle, 1u);
    EXPECT_EQ(id.chunk, 1u);
    ASSERT_EQ(seen->segments.size(), 1u);
    // From z = 5, going 5000 down ends at z = -4995.
    EXPECT_EQ(seen->segments[0].second, Vector3(1, 3, -4995));
    // Not nearer: no answer, the distance kept.
    EXPECT_FALSE(brute->TestCollisionGeometry({{1, 3, 5}, {0, 0, -1}}, distance, id));
    // The same question without the tree gives the same answer.
    resource->GetDefinition()->SetCollisionTree(nullptr);
    float again = kFar;
    TriangleId byTriangle;
    ASSERT_TRUE(brute->TestCollisionGeometry({{1, 3, 5}, {0, 0, -1}}, again, byTriangle));
    EXPECT_NEAR(again, distance, 1e-4f);
    EXPECT_EQ(byTriangle.triangle, id.triangle);
    EXPECT_EQ(byTriangle.chunk, id.chunk);
    EXPECT_EQ(resource->GetLockCount(), 1u);
  }
  EXPECT_EQ(resource->GetLockCount(), 0u);
  resource->ReleaseReference();
}

TEST(MeshInstance, InstancesShareUntilOneChanges) {
  LoadedMesh mesh = LoadTwoPlanes();
  const KorvexIndexedMeshDefinition& def = *mesh.def;
  GeometryChunk* chunk0 = def.GetChunk(0);
  Material* material0 = def.GetMaterial(0);
  // Both shared arrays are requested before the count is read, so that any references taken in
  // making them belong to the baseline and do not look like the work of an instance.
  const uint32_t chunkBaseline = [&] {
    def.GetChunkArray();
    def.GetMaterialArray();
    return chunk0->GetReferenceCount();
  }();
  const uint32_t materialBaseline = material0->GetReferenceCount();
  // The definition is the only user so far; each instance that shares the array adds one.
  EXPECT_EQ(def.GetChunkArray().UseCount(), 1u);
  {
    Instance first = Over(def);
    EXPECT_EQ(def.GetChunkArray().UseCount(), 2u);
    EXPECT_EQ(def.GetMaterialArray().UseCount(), 2u);
    Instance copy(first->CreateInstance());
    EXPECT_EQ(def.GetChunkArray().UseCount(), 3u);
    EXPECT_TRUE(copy->GetChunkArray().SameBlock(def.GetChunkArray()));
    EXPECT_EQ(copy->GetChunkCount(), 2u);
    EXPECT_EQ(copy->GetName(), first->GetName());
    EXPECT_EQ(chunk0->GetReferenceCount(), chunkBaseline) << "sharing adds uses, not references";

    // The copy gets an array block of its own that still lists the same chunks. The shared block
    // loses one user, and chunk 0 gains one reference from the second block.
    copy->UnshareChunkArray();
    EXPECT_EQ(def.GetChunkArray().UseCount(), 2u);
    EXPECT_EQ(copy->GetChunkArray().UseCount(), 1u);
    EXPECT_EQ(copy->GetChunk(0), chunk0);
    EXPECT_EQ(chunk0->GetReferenceCount(), chunkBaseline + 1);

    // Replaces chunk 0 in the copy's own array only and gives back the reference that array held,
    // so the count returns to the baseline.
    copy->CloneChunk(0);
    EXPECT_NE(copy->GetChunk(0), chunk0);
    EXPECT_EQ(first->GetChunk(0), chunk0);
    EXPECT_EQ(chunk0->GetReferenceCount(), chunkBaseline);

    first->CloneMaterial(1);  // unshares the material array first
    EXPECT_NE(first->GetMaterial(1), def.GetMaterial(1));
    EXPECT_EQ(copy->GetMaterial(1), def.GetMaterial(1));
    // Material 0 was not cloned; its extra reference comes from the first instance's new array,
    // which lists it beside the cloned material 1.
    EXPECT_EQ(material0->GetReferenceCount(), materialBaseline + 1);
  }
  // With both instances gone, every use and reference they took must have been returned, including
  // those of the separated arrays.
  EXPECT_EQ(def.GetChunkArray().UseCount(), 1u);
  EXPECT_EQ(def.GetMaterialArray().UseCount(), 1u);
  EXPECT_EQ(chunk0->GetReferenceCount(), chunkBaseline);
  EXPECT_EQ(material0->GetReferenceCount(), materialBaseline);
}

TEST(MeshInstance, PerInstanceChunksAreNeverShared) {
  LoadedMesh mesh = LoadTwoPlanes();
  GeometryChunk* chunk1 = mesh.def->GetChunk(1);
  // Set before any instance exists, because the decision to copy or share a chunk is made when an
  // instance is initialised.
  chunk1->SetFlags(chunk1->GetFlags() | GeometryChunk::kFlagPerInstance);
  Instance first = Over(*mesh.def);
  Instance copy(first->CreateInstance());
  for (const KorvexIndexedMeshInstance* i : {first.get(), copy.get()}) {
    EXPECT_EQ(i->GetChunk(0), mesh.def->GetChunk(0));
    EXPECT_NE(i->GetChunk(1), chunk1);
  }
  // Copying an instance must clone the flagged chunk again; handing on the first instance's clone
  // would pass the checks in the loop but fail here.
  EXPECT_NE(first->GetChunk(1), copy->GetChunk(1));
}

TEST(MeshInstance, TakesOverTheDefinition) {
  LoadedMesh mesh = LoadTwoPlanes();
  Instance instance = Over(*mesh.def);
  // Reference points from the names beginning with p or P only.
  ASSERT_EQ(instance->GetNumReferencePoints(), 2u);
  EXPECT_STREQ(instance->GetReferencePoint(0)->GetName().c_str(), "p");
  EXPECT_EQ(instance->GetReferencePoint(0)->GetPosition(), Vector3(1, 2, 3));
  EXPECT_STREQ(instance->GetReferencePoint(1)->GetName().c_str(), "Pole");
  EXPECT_EQ(instance->GetName(), mesh.def->GetName());
  EXPECT_EQ(instance->GetBoundsMax(), Vector3(4, 4, 2));
  EXPECT_EQ(instance->GetID(), 17u);

  EXPECT_FALSE(instance->IsScaled());
  instance->SetScale({1, 1, 1});
  EXPECT_FALSE(instance->IsScaled());
  EXPECT_EQ(instance->GetBoundingVolume().extent, mesh.def->GetOrientedBox().extent);
  // The scale works on each axis separately. Factors of 2, 1 and 0.5 are exact in binary floating
  // point, which is why the extents can be compared with ==.
  instance->SetScale({2, 1, 0.5f});
  EXPECT_TRUE(instance->IsScaled());
  const Vector3 e = mesh.def->GetOrientedBox().extent;
  EXPECT_EQ(instance->GetBoundingVolume().extent, Vector3(e.x * 2, e.y, e.z * 0.5f));

  std::vector<std::array<float, 2>> points;
  Matrix3 quarter;  // a quarter turn about z as rows: x' = -y, y' = x
  // Points multiply from the left, so row 0 says where x goes and row 1 where y goes. The third
  // row is not set because the collected points keep only x and y.
  quarter.m[0][0] = 0, quarter.m[0][1] = 1, quarter.m[1][0] = -1, quarter.m[1][1] = 0;
  instance->CollectChunkPoints(points, quarter, {10, 20, 30});
  // Four vertices from each of the two chunks, in chunk order. The turn comes before the offset:
  // (4, 0) becomes (0, 4), then (10, 24).
  ASSERT_EQ(points.size(), 8u);
  EXPECT_EQ(points[1], (std::array<float, 2>{10, 24}));  // (4, 0) turned to (0, 4)
  EXPECT_EQ(points[2], (std::array<float, 2>{6, 24}));   // (4, 4) to (-4, 4)
}

// Stands in for drawing: each RenderChunk call adds one matrix, so the list's length is the number
// of chunks drawn and its order is the drawing order.
class RecordingMaterial : public Material {
 public:
  void RenderChunk(Display*, ViewPort*, GeometryChunk*, const float* matrix) override {
    drawn.push_back(Matrix4());
    // Copies the 16 floats at once, so the record does not depend on the caller's matrix outliving
    // the call.
    std::memcpy(&drawn.back().m[0][0], matrix, sizeof(float) * 16);
  }
  std::vector<Matrix4> drawn;
};

// An instance whose chunks are drawn by bone particles.
class BonedInstance : public KorvexIndexedMeshInstance {
 public:
  using KorvexIndexedMeshInstance::KorvexIndexedMeshInstance;
  // Entry i drives chunk i. The instance is given bare pointers, so the particles must outlive
  // their use or be taken out again.
  void SetBones(std::vector<Particle*> bones) { m_chunkParticles = std::move(bones); }
};

TEST(MeshInstance, CullAndRenderRecord) {
  Display display;
  display.SetCurrentFrame(7);
  MeshContext context{&display};
  KorvexIndexedMeshDefinition empty;
  BonedInstance instance(&context);
  instance.InitFromDefinition(empty);
  // One material serves both chunks, so its list records the whole instance. The test keeps its
  // own reference until it has finished reading that list.
  auto* material = new RecordingMaterial;
  for (int i = 0; i < 2; ++i) {
    GeometryChunk* chunk = Numbered(&display, GeometryChunk::kTriangleList);
    ASSERT_TRUE(instance.AddChunk(chunk, material));
    chunk->ReleaseReference();
  }

  ViewPoint viewPoint(nullptr, nullptr);
  viewPoint.SetWantedMipLevel(3);
  EXPECT_TRUE(instance.Cull(viewPoint, Matrix4::Identity(), 7));
  // The instance is queued once as a whole, not once for each of its two chunks.
  EXPECT_EQ(viewPoint.GetAdded().size(), 1u);
  EXPECT_EQ(material->GetActivatedMipLevel(), 3);
  instance.SetOpacity(0.0f);
  EXPECT_EQ(instance.GetChunk(1)->GetOpacity(), 0.0f);
  EXPECT_FALSE(instance.Cull(viewPoint, Matrix4::Identity(), 8));
  EXPECT_EQ(viewPoint.GetAdded().size(), 1u) << "a transparent instance is not queued";

  instance.SetScale({2, 3, 4});
  Matrix4 matrix;
  matrix.SetTranslation({5, 6, 7});
  // Render is called directly and still draws both chunks at opacity 0, since leaving out
  // transparent instances is the work of Cull. The scale lands on the matrix diagonal and the
  // translation stays unscaled.
  instance.Render(&display, nullptr, matrix);
  ASSERT_EQ(material->drawn.size(), 2u);
  EXPECT_EQ(material->drawn[0].m[0][0], 2.0f);
  EXPECT_EQ(material->drawn[0].m[1][1], 3.0f);
  EXPECT_EQ(material->drawn[0].m[2][2], 4.0f);
  EXPECT_EQ(material->drawn[0].Translation(), Vector3(5, 6, 7));
  // Lighting is worked out once for the instance, although two chunks were drawn.
  EXPECT_EQ(instance.LightingCalculations(), 1u);

  // Drawn by bones: a bone not updated this frame leaves its chunk out.
  Particle fresh, stale;
  // A bone counts as updated when its stamp equals the display's current frame, which was set to 7
  // above.
  fresh.SetFrameStamp(7), stale.SetFrameStamp(6);
  fresh.SetFramePosition({1, 1, 1});
  instance.SetBones({&stale, &fresh});
  material->drawn.clear();
  instance.Render(&display, nullptr, matrix);
  ASSERT_EQ(material->drawn.size(), 1u);
  EXPECT_EQ(material->drawn[0].Translation(), Vector3(1, 1, 1));
  instance.SetBones({nullptr, &fresh});
  instance.Render(&display, nullptr, matrix);
  // The list was not cleared: one entry is left from the previous call and one is new for the
  // second chunk, so a chunk whose bone is null is left out as well.
  EXPECT_EQ(material->drawn.size(), 2u);
  // The particles are declared after the instance and so are destroyed before it; emptying the
  // list keeps the instance from holding pointers to them.
  instance.SetBones({});
  material->ReleaseReference();
}

TEST(MeshInstance, AddChunkRefusesSkinnedChunks) {
  Display display;
  LoadedMesh mesh = LoadTwoPlanes();
  Instance instance = Over(*mesh.def);
  Material* material = new NullMaterial(PString("plain"));
  GeometryChunk* skinned = Numbered(&display, GeometryChunk::kTriangleList);
  skinned->SetFlags(skinned->GetFlags() | GeometryChunk::kFlagSoftwareSkinned);
  EXPECT_FALSE(instance->AddChunk(skinned, material));
  GeometryChunk* palette = Numbered(&display, GeometryChunk::kTriangleList);
  palette->AddInfluenceMatrix(0);
  EXPECT_FALSE(instance->AddChunk(palette, material));
  EXPECT_EQ(instance->GetChunkCount(), 2u);
  // A refusal must come before the array is unshared, so after two refused chunks the instance
  // still uses the definition's block.
  EXPECT_TRUE(instance->GetChunkArray().SameBlock(mesh.def->GetChunkArray()));
  GeometryChunk* plain = Numbered(&display, GeometryChunk::kTriangleList);
  EXPECT_TRUE(instance->AddChunk(plain, material));
  EXPECT_EQ(instance->GetChunkCount(), 3u);
  // Accepting a chunk gives the instance its own array first; otherwise the new chunk would also
  // appear in the definition and in its other instances.
  EXPECT_FALSE(instance->GetChunkArray().SameBlock(mesh.def->GetChunkArray()));
  EXPECT_EQ(mesh.def->GetChunkCount(), 2u);
  // One reference is the test's and one belongs to the instance's array.
  EXPECT_EQ(plain->GetReferenceCount(), 2u);
  for (GeometryChunk* c : {skinned, palette, plain}) c->ReleaseReference();
  material->ReleaseReference();
}

}  // namespace

// ---- what the validator reads ----

namespace {

TEST(MeshData, AccessorsAnswerForTheHeldObjects) {
  LoadedMesh mesh = LoadTwoPlanes();
  Display display;
  MeshContext context{&display};
  KorvexIndexedMeshDefinition lodDefinition;
  Instance instance = Over(*mesh.def);
  Instance level = Over(lodDefinition, &context);
  // The strip has 10 triangles against the 4 of the two squares, so the count shows which instance
  // answered.
  GeometryChunk* strip = Numbered(&display, GeometryChunk::kTriangleStrip);
  Material* material = new NullMaterial(PString("plain"));
  ASSERT_TRUE(level->AddChunk(strip, material));
  strip->ReleaseReference(), material->ReleaseReference();

  MeshData plain(instance.get(), mesh.def.get(), PString("planes.im"));
  LODMeshData lod(instance.get(), mesh.def.get(), level.get(), &lodDefinition, PString("planes.lm"));
  EXPECT_EQ(plain.GetPrimitiveCount(), 4);
  EXPECT_EQ(lod.GetPrimitiveCount(), 10);
  // Asking through the base type shows that code knowing only MeshData gets the level's instance
  // and definition, while GetMeshInstance still leads to the mesh.
  const MeshData& asBase = lod;
  EXPECT_EQ(asBase.GetInstance(), level.get());
  EXPECT_EQ(asBase.GetMeshInstance(), instance.get());
  EXPECT_EQ(asBase.GetDefinition(), &lodDefinition);
  EXPECT_EQ(asBase.GetDefinitionBase(), &lodDefinition);
  EXPECT_EQ(plain.GetDefinition(), mesh.def.get());
  // Compares addresses, not text: both types must return the very same name object.
  EXPECT_EQ(&plain.GetTypeName(), &lod.GetTypeName());
  // The lists are filled through the accessors' references, and the counts follow their sizes. An
  // attachment point does not count as a named particle.
  plain.GetAttachmentPoints().push_back({{}, PString("a.cab")});
  plain.GetExtraRecords().resize(2);
  EXPECT_EQ(plain.GetAttachmentPointCount(), 1);
  EXPECT_EQ(plain.GetNamedParticleCount(), 0);
  EXPECT_EQ(plain.GetExtraRecordCount(), 2);
}

}  // namespace

namespace {

TEST(MeshInstance, ReplaceChunkGeometryTakesACompatibleList) {
  Display display;
  LoadedMesh mesh = LoadTwoPlanes();
  Instance instance = Over(*mesh.def);
  Instance sibling = Over(*mesh.def);
  GeometryChunk* original = mesh.def->GetChunk(1);
  // Same layout as the loaded chunks: a copy of the lower square moved up.
  GeometryChunk* source = mesh.def->GetChunk(0)->Clone();
  // The source has the layout of chunk 1 but the data of chunk 0, so its square lies at z = 0.
  // That difference in height is what the ray at the end measures.
  source->CopyData(&display, *mesh.def->GetChunk(0));
  GeometryChunk* strip = Numbered(&display, GeometryChunk::kTriangleStrip);
  GeometryChunk* otherLayout = Numbered(&display, GeometryChunk::kTriangleList);
  // All rows act on the same instance, so the accepted one has to come last: until then chunk 1
  // must still be the loaded chunk.
  struct Case {
    const char* what;
    GeometryChunk* source;
    uint32_t chunk;
    bool want;
  } cases[] = {
      {"a strip is no list", strip, 1, false},
      {"another vertex layout", otherLayout, 1, false},
      {"no such chunk", source, 2, false},
      {"a compatible list", source, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(instance->ReplaceChunkGeometry(*c.source, c.chunk), c.want);
  }
  // The replacement goes into a chunk belonging to this instance alone; the sibling still has the
  // chunk that both started with.
  EXPECT_NE(instance->GetChunk(1), original);
  EXPECT_EQ(sibling->GetChunk(1), original);
  // Chunk 1 now holds the lower square: a ray down meets it at z = 0.
  float distance = kFar;
  TriangleId id;
  ASSERT_TRUE(instance->TestCollisionGeometry({{3, 1, 5}, {0, 0, -1}}, distance, id));
  // Before the replacement the same ray stopped at z = 2 after a distance of 3. Now both squares
  // lie at z = 0, so it is 5.
  EXPECT_NEAR(distance, 5.0f, 1e-5f);
  for (GeometryChunk* chunk : {source, strip, otherLayout}) chunk->ReleaseReference();
}

}  // namespace
