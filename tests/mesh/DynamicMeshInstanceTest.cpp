// Skinned mesh instances: a two-bone arm loaded under both display profiles
// (hardware matrices and software vertices), drawn after moving one bone,
// with positions worked out by hand; copies skinned on their own; chunks
// added and replaced with their bone palette mapped onto the instance's
// bones.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "mesh/KorvexDynamicMeshInstance.h"
#include "mesh/KorvexIndexedMeshDefinition.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/rendersystem/StandardGeometryChunk.h"
#include "platform/zun/rendersystem/VertexItem.h"
#include "tests/mesh/MeshFileBuilder.h"
#include "tests/mesh/SkinnedArm.h"

namespace {

using namespace Zun;
using meshtest::ExpectNear;
using meshtest::kProfiles;
using meshtest::LoadedMesh;
using meshtest::Position;
using meshtest::Profile;
using meshtest::Skinned;
namespace R = Zun::MeshFileResult;

// Instances are deleted outright, unlike the chunks and materials, which these tests give up with
// ReleaseReference. Deleting a derived instance through this base type needs a virtual destructor
// there.
struct InstanceDeleter {
  void operator()(KorvexIndexedMeshInstance* p) const { delete p; }
};
using Instance = std::unique_ptr<KorvexIndexedMeshInstance, InstanceDeleter>;

// Member order matters: context holds a pointer to display, and instance is set up from the
// definition in mesh. Destruction runs backwards, so the instance goes first and the display last;
// reordering the members could leave one pointing at something already gone.
struct ArmFixture {
  Display display;
  MeshContext context{&display};
  std::unique_ptr<LoadedMesh> mesh;
  Instance instance;
  explicit ArmFixture(bool hardware) {
    // The profile is chosen before the mesh is loaded, because loading is given the display and
    // the definition's IsHardwareSkinning has to match the profile.
    hardware ? display.UseHardwareProfile() : display.UseNullProfile();
    mesh = std::make_unique<LoadedMesh>(meshtest::IndexedMesh(meshtest::Arm()).String(), LoadedMesh::kBinary, nullptr,
                                        &display);
    EXPECT_EQ(mesh->result, R::Ok) << mesh->def->GetErrorText();
    instance.reset(new KorvexDynamicIndexedMeshInstance(&context));
    instance->SetUpFromResource(nullptr, *mesh->def);
  }
  // The cast holds because the constructor puts no other class into instance; the progressive test
  // keeps its instances in variables of its own.
  KorvexDynamicIndexedMeshInstance& Dynamic() { return static_cast<KorvexDynamicIndexedMeshInstance&>(*instance); }
  Particle* Bone(const char* name) { return Dynamic().GetSkeleton()->FindByName(PString(name)); }
};

TEST(DynamicMeshInstance, DrawnAfterMovingOneBoneUnderBothProfiles) {
  for (const Profile& profile : kProfiles) {
    SCOPED_TRACE(profile.name);
    ArmFixture arm(profile.hardware);
    KorvexDynamicIndexedMeshInstance& instance = arm.Dynamic();
    EXPECT_EQ(instance.GetID(), 18u);
    ASSERT_EQ(arm.mesh->def->IsHardwareSkinning(), profile.hardware);
    ASSERT_NE(instance.GetSkeleton(), nullptr);
    EXPECT_EQ(instance.GetSkeleton()->GetParent(), &instance);
    EXPECT_EQ(instance.GetSkeleton()->GetName(), PString("upper"));
    Particle* lower = arm.Bone("lower");
    ASSERT_NE(lower, nullptr);
    // The definition's chunks are not this instance's to skin in software,
    // but the arrays are shared: what is drawn is what the chunk holds.
    GeometryChunk* chunk = instance.GetChunk(0);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ((chunk->GetFlags() & GeometryChunk::kFlagSoftwareSkinned) != 0, !profile.hardware);

    arm.display.SetCurrentFrame(1);
    // The rest pose is drawn through RenderGeometry and the moved one through Render, so both ways
    // of drawing have to bring the skin up to date. Skinned is told the profile, which lets one
    // set of expected positions serve for both.
    instance.RenderGeometry(&arm.display, nullptr, nullptr, false);
    std::vector<Vector3> rest = Skinned(*chunk, profile.hardware);
    ExpectNear(rest[0], {1, 0, 0});
    ExpectNear(rest[1], {0, 2, 0});
    ExpectNear(rest[2], {0, 0, 1});

    // lower moved by (1, 0, 0): vertex 0 goes half of that, vertex 1 all.
    lower->SetFramePosition({1, 2, 0});
    arm.display.SetCurrentFrame(2);
    instance.Render(&arm.display, nullptr, Matrix4::Identity());
    std::vector<Vector3> moved = Skinned(*chunk, profile.hardware);
    ExpectNear(moved[0], {1.5f, 0, 0});
    ExpectNear(moved[1], {1, 2, 0});
    ExpectNear(moved[2], {0, 0, 1});

    // A copy has its own skeleton: moving the copy's bone moves the copy.
    Instance copy(instance.CreateInstance());
    auto& dynamicCopy = static_cast<KorvexDynamicIndexedMeshInstance&>(*copy);
    ASSERT_NE(dynamicCopy.GetSkeleton(), instance.GetSkeleton());
    EXPECT_EQ(dynamicCopy.GetSkeleton()->GetParent(), copy.get());
    Particle* copyLower = dynamicCopy.GetSkeleton()->FindByName(PString("lower"));
    ASSERT_NE(copyLower, nullptr);
    // The copy starts in the pose its source had when copied, not at the bone's rest position (0,
    // 2, 0).
    EXPECT_EQ(copyLower->GetFramePosition(), (Vector3{1, 2, 0}));
    copyLower->SetFramePosition({0, 3, 0});
    arm.display.SetCurrentFrame(3);
    copy->RenderGeometry(&arm.display, nullptr, nullptr, false);
    GeometryChunk* copyChunk = copy->GetChunk(0);
    // Vertex 1 follows lower entirely and sits at that bone's origin, so it lands exactly where
    // the bone was put.
    ExpectNear(Skinned(*copyChunk, profile.hardware)[1], {0, 3, 0});
  }
}

TEST(DynamicMeshInstance, ProgressiveInstancesSkinTheirOwnChunks) {
  for (const Profile& profile : kProfiles) {
    SCOPED_TRACE(profile.name);
    ArmFixture arm(profile.hardware);
    Instance instance(new KorvexDynamicProgressiveMeshInstance(&arm.context));
    instance->SetUpFromResource(nullptr, *arm.mesh->def);
    EXPECT_EQ(instance->GetID(), 20u);
    auto& dynamic = static_cast<KorvexDynamicProgressiveMeshInstance&>(*instance);
    dynamic.GetSkeleton()->FindByName(PString("lower"))->SetFramePosition({1, 2, 0});
    arm.display.SetCurrentFrame(1);
    instance->Render(&arm.display, nullptr, Matrix4::Identity());
    // A progressive instance draws from a chunk of its own, not the definition's, and its copy
    // gets another one again. Skinning one therefore must not show in the other.
    ASSERT_NE(instance->GetChunk(0), arm.mesh->def->GetChunk(0));
    ExpectNear(Skinned(*instance->GetChunk(0), profile.hardware)[0], {1.5f, 0, 0});
    Instance copy(instance->CreateInstance());
    EXPECT_EQ(copy->GetID(), 20u);
    EXPECT_NE(copy->GetChunk(0), instance->GetChunk(0));
    arm.display.SetCurrentFrame(2);
    copy->RenderGeometry(&arm.display, nullptr, nullptr, false);
    // The copy's bone was never moved by hand: vertex 1 is at (1, 2, 0) only because the copy took
    // over its source's pose.
    ExpectNear(Skinned(*copy->GetChunk(0), profile.hardware)[1], {1, 2, 0});
  }
}

// Makes a one-face chunk with four blend index bytes per vertex, so 12 bytes give three vertices.
// Positions and face indices are not filled in. Bones take palette slots in the order listed, and
// flags are added to those the chunk was created with. The caller gets a reference it must
// release.
GeometryChunk* PaletteChunk(Display* display, std::initializer_list<uint32_t> bones, uint32_t flags,
                            const std::vector<uint8_t>& bytes) {
  GeometryChunk::Setup setup;
  setup.vertexCount = static_cast<uint32_t>(bytes.size() / 4);
  setup.indexCount = 3;
  setup.faceCount = 1;
  GeometryChunk* chunk = StandardGeometryChunk::Create(
      display, setup, StandardGeometryChunk::Layout{kVertexItemPosition, kVertexItemBlendIndices});
  chunk->SetFlags(chunk->GetFlags() | flags);
  for (uint32_t bone : bones) chunk->AddInfluenceMatrix(bone);
  const GeometryChunk::MutableItemStream s = chunk->GetItemStream(kVertexItemBlendIndices);
  // Vertices lie stride bytes apart in the chunk but 4 apart in bytes, so each is copied on its
  // own.
  for (size_t v = 0; v < bytes.size() / 4; ++v) std::memcpy(s.pointer + v * s.stride, &bytes[4 * v], 4);
  return chunk;
}

TEST(DynamicMeshInstance, AddedChunkPaletteMapsOntoTheInstanceBones) {
  ArmFixture arm(true);
  KorvexDynamicIndexedMeshInstance& instance = arm.Dynamic();
  // The other mesh names its bones lower, upper, lower (again): its slots
  // 0, 1, 2 become this mesh's bones 1, 0, 1, that is slots 0, 1, 0.
  std::vector<InfluenceDefinition> otherBones(3);
  otherBones[0].name = "lower", otherBones[1].name = "upper", otherBones[2].name = "lower";
  KorvexInfluenceMesh other;
  other.BuildSingle(otherBones, true, 0, nullptr);
  // A byte is three times its palette slot. Slot 2 becomes slot 0, so 6 turns into 0, while slot 1
  // stays and 3 remains 3. The 9 would mean slot 3, which a palette of three does not have, and it
  // is expected back unchanged.
  const std::vector<uint8_t> bytes = {6, 3, 0, 0, 3, 6, 9, 0, 0, 0, 0, 0};
  GeometryChunk* chunk = PaletteChunk(&arm.display, {0, 1, 2}, 0, bytes);
  Material* material = new NullMaterial(PString("added"));

  ASSERT_TRUE(instance.AddSkinnedChunk(chunk, material, other));
  ASSERT_EQ(instance.GetChunkCount(), 2u);
  GeometryChunk* added = instance.GetChunk(1);
  ASSERT_NE(added, chunk);
  // Both slots named lower fold into one, leaving two matrices for three. The new slots follow
  // first appearance in the old palette: lower, bone 1, then upper, bone 0.
  ASSERT_EQ(added->GetNumInfluenceMatrices(), 2u);
  EXPECT_EQ(added->GetInfluenceBone(0), 1u);
  EXPECT_EQ(added->GetInfluenceBone(1), 0u);
  const uint8_t want[12] = {0, 3, 0, 0, 3, 0, 9, 0, 0, 0, 0, 0};
  for (uint32_t v = 0; v < 3; ++v)
    for (uint32_t k = 0; k < 4; ++k)
      EXPECT_EQ((meshtest::Item<uint8_t>(added, kVertexItemBlendIndices, v, k)), want[4 * v + k]) << v << "/" << k;
  // The caller's chunk is untouched; the copy's matrices are the bones'.
  EXPECT_EQ((meshtest::Item<uint8_t>(chunk, kVertexItemBlendIndices, 0, 0)), 6);
  EXPECT_EQ(added->GetInfluenceMatrix(0), instance.GetBone(1).matrix.Data());
  EXPECT_EQ(instance.GetMaterial(1), material);

  // Refused, nothing changed: a bone this mesh lacks, a software chunk in a
  // hardware instance, a chunk flagged software that has matrices.
  otherBones[2].name = "stranger";
  KorvexInfluenceMesh strange;
  strange.BuildSingle(otherBones, true, 0, nullptr);
  GeometryChunk* software = PaletteChunk(&arm.display, {}, GeometryChunk::kFlagSoftwareSkinned, bytes);
  GeometryChunk* inconsistent = PaletteChunk(&arm.display, {0}, GeometryChunk::kFlagSoftwareSkinned, bytes);
  // Two of this mesh's three bone names are known, yet the single unknown one is enough to refuse
  // the whole chunk; nothing is added in part.
  EXPECT_FALSE(instance.AddSkinnedChunk(chunk, material, strange));
  EXPECT_FALSE(instance.AddSkinnedChunk(software, material, other));
  EXPECT_FALSE(instance.AddSkinnedChunk(inconsistent, material, other));
  EXPECT_FALSE(instance.AddSkinnedChunk(nullptr, material, other));
  EXPECT_EQ(instance.GetChunkCount(), 2u);

  // Replacing chunk 1 with the same geometry under the other palette.
  ASSERT_TRUE(instance.ReplaceSkinnedChunkGeometry(*chunk, 1, other, 4));
  // The palette is mapped afresh on replacement, so slot 0 must again be bone 1 and not the source
  // chunk's bone 0. The two refusals after it are an unknown bone name and chunk number 2, one
  // past the end.
  EXPECT_EQ(instance.GetChunk(1)->GetInfluenceBone(0), 1u);
  EXPECT_FALSE(instance.ReplaceSkinnedChunkGeometry(*chunk, 1, strange, 4));
  EXPECT_FALSE(instance.ReplaceSkinnedChunkGeometry(*chunk, 2, other, 4));
  // Adding, replacing and being refused all leave the caller's own references in place, so each
  // chunk made here and the material are released once, whatever became of them.
  for (GeometryChunk* c : {chunk, software, inconsistent}) c->ReleaseReference();
  material->ReleaseReference();
}

TEST(DynamicMeshInstance, AddedSoftwareChunkIsSkinnedWithTheMesh) {
  ArmFixture arm(false);
  KorvexDynamicIndexedMeshInstance& instance = arm.Dynamic();
  // One vertex on "lower", offset (0, 0, 5) in its space.
  std::vector<InfluenceDefinition> bones(1);
  bones[0].name = "lower";
  InfluenceEntry entry;
  entry.vertex = 0, entry.weight = 1, entry.offset[2] = 5;
  bones[0].lists.push_back({0, {entry}});
  KorvexInfluenceMesh influences;
  // The second argument goes with the profile: false for this software arm, true for the hardware
  // one above. The chunk made next has no matrices, only the software flag, the very kind a
  // hardware instance refuses.
  influences.BuildSingle(bones, false, 0, nullptr);
  GeometryChunk* chunk = PaletteChunk(&arm.display, {}, GeometryChunk::kFlagSoftwareSkinned, {0, 0, 0, 0});
  Material* material = new NullMaterial(PString("added"));
  ASSERT_TRUE(instance.AddSkinnedChunk(chunk, material, influences));
  // With no rotation the vertex is the bone's position plus its offset: (1, 2, 0) + (0, 0, 5) =
  // (1, 2, 5). The one draw that follows has to skin the added chunk and the arm's own chunk
  // alike.
  arm.Bone("lower")->SetFramePosition({1, 2, 0});
  arm.display.SetCurrentFrame(7);
  instance.RenderGeometry(&arm.display, nullptr, nullptr, false);
  ExpectNear(Position(*instance.GetChunk(1), 0), {1, 2, 5});
  ExpectNear(Position(*instance.GetChunk(0), 1), {1, 2, 0});

  // Replaced geometry is skinned at once, with the new weights only.
  entry.offset[2] = -1;
  bones[0].lists[0].entries = {entry};
  KorvexInfluenceMesh replacement;
  replacement.BuildSingle(bones, false, 0, nullptr);
  // No draw comes between this call and the check, so the call itself must do the skinning, in the
  // pose already set: (1, 2, 0) + (0, 0, -1) = (1, 2, -1). The 7 is the frame last drawn, so the
  // skin must be renewed even though the frame has not moved on.
  ASSERT_TRUE(instance.ReplaceSkinnedChunkGeometry(*chunk, 1, replacement, 7));
  ExpectNear(Position(*instance.GetChunk(1), 0), {1, 2, -1});
  chunk->ReleaseReference();
  material->ReleaseReference();
}

}  // namespace
