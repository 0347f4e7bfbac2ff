// Skinning influences: software positions worked out by hand for a
// two-bone arm (the child composing with its parent), hardware matrices for
// the same arm, once-per-frame updates, bones without particles, several
// roots, the blend-index remap table and merging an added chunk's weights.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "mesh/KorvexInfluenceMesh.h"
#include "platform/zun/render3d/ParticleTypes.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/StandardGeometryChunk.h"
#include "platform/zun/rendersystem/VertexItem.h"

namespace {

using namespace Zun;

constexpr float kHalf = 0.70710678f;

GeometryChunk* PositionChunk(Display* display, uint32_t vertices) {
  GeometryChunk::Setup setup;
  setup.vertexCount = vertices;
  return StandardGeometryChunk::Create(display, setup, StandardGeometryChunk::Layout{kVertexItemPosition});
}

Vector3 Position(const GeometryChunk& chunk, uint32_t v) {
  const GeometryChunk::ItemStream s = chunk.GetItemStream(kVertexItemPosition);
  float p[3];
  std::memcpy(p, s.pointer + size_t{v} * s.stride, sizeof p);
  return Vector3::FromArray(p);
}

void SetPosition(GeometryChunk& chunk, uint32_t v, const Vector3& p) {
  const GeometryChunk::MutableItemStream s = chunk.GetItemStream(kVertexItemPosition);
  const float f[3] = {p.x, p.y, p.z};
  std::memcpy(s.pointer + size_t{v} * s.stride, f, sizeof f);
}

void ExpectNear(const Vector3& got, const Vector3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-5f);
  EXPECT_NEAR(got.y, want.y, 1e-5f);
  EXPECT_NEAR(got.z, want.z, 1e-5f);
}

InfluenceEntry Entry(uint32_t vertex, float weight, Vector3 offset) {
  InfluenceEntry e;
  e.vertex = vertex, e.weight = weight;
  e.offset[0] = offset.x, e.offset[1] = offset.y, e.offset[2] = offset.z;
  return e;
}

// Bone "upper" at the origin, bone "lower" below it at (0, 2, 0). Vertex 0
// lies at (1, 0, 0), half on each bone; vertex 1 has no influence; one
// weight names vertex 5 of a 3-vertex chunk.
std::vector<InfluenceDefinition> Arm() {
  std::vector<InfluenceDefinition> bones(2);
  bones[0].name = "upper";
  bones[1].name = "lower", bones[1].parentName = "upper", bones[1].position = {0, 2, 0};
  bones[0].lists.push_back({0, {Entry(0, 0.5f, {1, 0, 0}), Entry(2, 1.0f, {0, 0, 1})}});
  bones[1].lists.push_back({0, {Entry(0, 0.5f, {1, -2, 0}), Entry(5, 1.0f, {9, 9, 9})}});
  return bones;
}

// The skeleton particles of the arm: upper, and lower below it.
struct Skeleton {
  std::unique_ptr<Particle> upper = std::make_unique<Particle>(PString("upper"));
  Particle* lower = new ParticleBone(PString("lower"));
  Skeleton() {
    lower->SetFramePosition({0, 2, 0});
    upper->AddChild(lower);
  }
};

TEST(InfluenceMesh, SoftwareSkinningFollowsTheHierarchy) {
  struct Case {
    const char* pose;
    Quaternion upperTurn;
    Vector3 lowerAt;
    Vector3 lowerScale;
    Vector3 want0, want2;
  } cases[] = {
      {"rest", {}, {0, 2, 0}, {1, 1, 1}, {1, 0, 0}, {0, 0, 1}},
      {"lower moved by +x", {}, {1, 2, 0}, {1, 1, 1}, {1.5f, 0, 0}, {0, 0, 1}},
      // 90 degrees about z turns x into y; lower's place (1, 2, 0) turns
      // into (-2, 1, 0) and its offset (1, -2, 0) into (2, 1, 0).
      {"upper turned, lower moved", {0, 0, kHalf, kHalf}, {1, 2, 0}, {1, 1, 1}, {0, 1.5f, 0}, {0, 0, 1}},
      // lower's unapplied scale doubles its x basis: offset x counts twice.
      {"lower scaled", {}, {0, 2, 0}, {2, 1, 1}, {1.5f, 0, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pose);
    Display display;
    GeometryChunk* chunk = PositionChunk(&display, 3);
    SetPosition(*chunk, 1, {7, 7, 7});
    Skeleton skeleton;
    KorvexInfluenceMesh mesh;
    mesh.BuildSingle(Arm(), false, 1, &chunk);
    mesh.BindSkeleton(skeleton.upper.get());
    ASSERT_EQ(mesh.GetBone(1).particle, skeleton.lower);
    skeleton.upper->SetFrameOrientation(c.upperTurn);
    skeleton.lower->SetFramePosition(c.lowerAt);
    static_cast<ParticleBone*>(skeleton.lower)->SetScale(c.lowerScale);
    mesh.Update(1, 1, &chunk, 0);
    ExpectNear(Position(*chunk, 0), c.want0);
    ExpectNear(Position(*chunk, 1), {0, 0, 0});
    ExpectNear(Position(*chunk, 2), c.want2);
    EXPECT_EQ(chunk->GetLockCount(), 0u);
    chunk->ReleaseReference();
  }
}

TEST(InfluenceMesh, OneUpdatePerSetAndFrameButFrameZeroAlways) {
  Display display;
  GeometryChunk* chunk = PositionChunk(&display, 3);
  Skeleton skeleton;
  KorvexInfluenceMesh mesh;
  mesh.BuildSingle(Arm(), false, 1, &chunk);
  mesh.BindSkeleton(skeleton.upper.get());
  mesh.Update(4, 1, &chunk, 0);
  SetPosition(*chunk, 0, {9, 9, 9});
  mesh.Update(4, 1, &chunk, 0);
  ExpectNear(Position(*chunk, 0), {9, 9, 9});
  mesh.Update(5, 1, &chunk, 0);
  ExpectNear(Position(*chunk, 0), {1, 0, 0});
  for (int pass = 0; pass < 2; ++pass) {
    SetPosition(*chunk, 0, {9, 9, 9});
    mesh.Update(0, 1, &chunk, 0);
    ExpectNear(Position(*chunk, 0), {1, 0, 0});
  }
  // A set the mesh does not have is no update and no fault.
  SetPosition(*chunk, 0, {9, 9, 9});
  mesh.Update(6, 1, &chunk, 7);
  ExpectNear(Position(*chunk, 0), {9, 9, 9});
  chunk->ReleaseReference();
}

TEST(InfluenceMesh, HardwareMatricesAreInverseBindTimesWorld) {
  Display display;
  GeometryChunk* chunk = PositionChunk(&display, 1);
  ASSERT_EQ(chunk->AddInfluenceMatrix(0), 0u);
  ASSERT_EQ(chunk->AddInfluenceMatrix(1), 1u);
  Skeleton skeleton;
  KorvexInfluenceMesh mesh;
  mesh.BuildSingle(Arm(), true, 1, &chunk);
  EXPECT_EQ(chunk->GetInfluenceMatrix(1), mesh.GetBone(1).matrix.Data());
  mesh.BindSkeleton(skeleton.upper.get());
  // The bind pose of lower: its place under upper, and the inverse of it.
  EXPECT_EQ(mesh.GetBone(1).matrix.Translation(), (Vector3{0, 2, 0}));
  ExpectNear(mesh.GetBone(1).inverseBind.Translation(), {0, -2, 0});

  skeleton.upper->SetFrameOrientation({0, 0, kHalf, kHalf});
  skeleton.lower->SetFramePosition({1, 2, 0});
  mesh.Update(1, 1, &chunk, 0);
  // The vertex at (1, 0, 0) half on each bone lands where software
  // skinning puts it for the same pose.
  const Vector3 p{1, 0, 0};
  Matrix4 m0, m1;
  std::memcpy(m0.m, chunk->GetInfluenceMatrix(0), sizeof m0.m);
  std::memcpy(m1.m, chunk->GetInfluenceMatrix(1), sizeof m1.m);
  const Vector3 a = m0.TransformPoint(p), b = m1.TransformPoint(p);
  ExpectNear({0.5f * (a.x + b.x), 0.5f * (a.y + b.y), 0.5f * (a.z + b.z)}, {0, 1.5f, 0});
  chunk->ReleaseReference();
}

TEST(InfluenceMesh, BindPoseRotationRowsAsTheQuaternionGives) {
  // A quarter turn about each axis, and a quaternion that is not of unit
  // length: it is taken as it stands, never normalised.
  struct Case {
    const char* name;
    Quaternion q;
    float rows[3][3];
  } const cases[] = {
      {"x", {kHalf, 0, 0, kHalf}, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},
      {"y", {0, kHalf, 0, kHalf}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}},
      {"z", {0, 0, kHalf, kHalf}, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},
      {"not unit", {0, 0, 1, 1}, {{-1, 2, 0}, {-2, -1, 0}, {0, 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<InfluenceDefinition> bones(1);
    bones[0].name = "hip";
    Particle hip{PString("hip")};
    hip.SetFrameOrientation(c.q);
    hip.SetFramePosition({1, 2, 3});
    KorvexInfluenceMesh mesh;
    mesh.BuildSingle(bones, true, 0, nullptr);
    mesh.BindSkeleton(&hip);
    const Matrix4& world = mesh.GetBone(0).matrix;
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(world.m[r][k], c.rows[r][k], 1e-5f) << r << "," << k;
    EXPECT_EQ(world.Translation(), (Vector3{1, 2, 3}));
  }
}

TEST(InfluenceMesh, BindingByNameAndRoots) {
  // A skeleton named like a bone binds that bone; a bone not found keeps
  // its rest pose; a second parentless bone is still updated.
  std::vector<InfluenceDefinition> bones(3);
  bones[0].name = "hip";
  bones[1].name = "ghost", bones[1].parentName = "hip", bones[1].position = {0, 0, 3};
  bones[2].name = "tail", bones[2].position = {4, 0, 0};
  Display display;
  GeometryChunk* chunk = PositionChunk(&display, 1);
  for (uint32_t b = 0; b < 3; ++b) chunk->AddInfluenceMatrix(b);
  Particle hip{PString("hip")};
  Particle* tail = new Particle(PString("tail"));
  tail->SetFramePosition({4, 0, 0});
  hip.AddChild(tail);
  KorvexInfluenceMesh mesh;
  mesh.BuildSingle(bones, true, 1, &chunk);
  mesh.BindSkeleton(&hip);
  EXPECT_EQ(mesh.GetSkeleton(), &hip);
  EXPECT_EQ(mesh.GetBone(0).particle, &hip);
  EXPECT_EQ(mesh.GetBone(1).particle, nullptr);
  EXPECT_EQ(mesh.GetBone(1).matrix.Translation(), (Vector3{0, 0, 3}));
  EXPECT_EQ(mesh.GetBone(1).inverseBind, Matrix4::Identity());
  EXPECT_EQ(mesh.GetRoot(), &mesh.GetBone(0));
  tail->SetFramePosition({5, 0, 0});
  mesh.Update(2, 1, &chunk, 0);
  ExpectNear(mesh.GetBone(2).matrix.Translation(), {1, 0, 0});

  // A copy has its own bones, linked the same way, and fresh stamps.
  KorvexInfluenceMesh copy(mesh);
  EXPECT_EQ(copy.GetRoot(), &copy.GetBone(0));
  ASSERT_EQ(copy.GetRoot()->children.size(), 2u);
  EXPECT_EQ(copy.GetRoot()->children[0], &copy.GetBone(1));
  EXPECT_EQ(copy.GetFrameStampCount(), 3u);
  copy.Update(2, 1, &chunk, 0);
  EXPECT_EQ(chunk->GetInfluenceMatrix(2), copy.GetBone(2).matrix.Data());
  chunk->ReleaseReference();
}

TEST(InfluenceMesh, BoneBytesRemap) {
  struct Case {
    uint8_t in[4];
    uint8_t out[4];
  } cases[] = {
      {{0, 3, 6, 0}, {6, 0, 3, 6}},
      {{3, 9, 0, 0}, {0, 9, 0, 0}},   // slot 3 is past the map: the rest stays
      {{12, 0, 3, 6}, {12, 0, 3, 6}}, // the first byte already out of range
      {{1, 4, 8, 2}, {6, 0, 3, 6}},   // bytes are read as slot x 3, rounded down
  };
  const std::vector<uint32_t> map{2, 0, 1};
  std::vector<uint8_t> bytes(6 * std::size(cases), 0xEE);
  for (size_t v = 0; v < std::size(cases); ++v) std::memcpy(&bytes[v * 6], cases[v].in, 4);
  RemapBoneBytes(bytes.data(), 6, 4, map);
  for (size_t v = 0; v < std::size(cases); ++v) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(bytes[v * 6 + k], cases[v].out[k]) << "vertex " << v << " byte " << k;
    EXPECT_EQ(bytes[v * 6 + 4], 0xEE);
  }
}

TEST(InfluenceMesh, MergingAnAddedChunksWeights) {
  Display display;
  GeometryChunk* chunk = PositionChunk(&display, 3);
  KorvexInfluenceMesh mesh;
  mesh.BuildSingle(Arm(), false, 1, &chunk);
  std::vector<InfluenceDefinition> other(1);
  other[0].name = "lower", other[0].parentName = "upper";
  other[0].lists.push_back({0, {Entry(1, 0.25f, {1, 1, 1})}});
  KorvexInfluenceMesh added;
  added.BuildSingle(other, false, 0, nullptr);

  ASSERT_TRUE(mesh.MergeChunkInfluences(added, 0, 1, 0, KorvexInfluenceMesh::Merge::kNewChunk));
  const auto& items = mesh.GetBone(1).sets[0].items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].chunk, 1u);
  EXPECT_EQ(items[1].weights[0].vertex, 1u);

  ASSERT_TRUE(mesh.MergeChunkInfluences(added, 0, 0, 3, KorvexInfluenceMesh::Merge::kAppend));
  ASSERT_EQ(items.size(), 2u);
  ASSERT_EQ(items[0].weights.size(), 3u);
  EXPECT_EQ(items[0].weights[2].vertex, 4u);
  EXPECT_EQ(items[0].weights[2].weight, 0.25f);

  other[0].name = "stranger";
  KorvexInfluenceMesh unknown;
  unknown.BuildSingle(other, false, 0, nullptr);
  EXPECT_FALSE(mesh.MergeChunkInfluences(unknown, 0, 0, 3, KorvexInfluenceMesh::Merge::kReplace));
  EXPECT_EQ(items[0].weights.size(), 3u);

  // Replaced geometry: chunk 0's own weights on that bone give way to the new ones.
  ASSERT_TRUE(mesh.MergeChunkInfluences(added, 0, 0, 3, KorvexInfluenceMesh::Merge::kReplace));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].chunk, 0u);
  ASSERT_EQ(items[1].weights.size(), 1u);
  EXPECT_EQ(items[1].weights[0].vertex, 1u);
  EXPECT_TRUE(mesh.GetBone(0).sets[0].items.empty());
  chunk->ReleaseReference();
}

}  // namespace
