// Meshes with a skeleton. A static instance hangs its own copy of the
// skeleton and draws each chunk by the bone its name gives (one level and
// LOD); a copy rides its own bones. Skinned instances (one level and LOD)
// follow a moved bone under both display profiles, draw with the
// instance's matrix, and a skinned LOD instance takes no outside chunks.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mesh/KorvexDynamicMeshInstance.h"
#include "mesh/KorvexIndexedMeshLODInstance.h"
#include "mesh/KorvexMeshResource.h"
#include "platform/zun/render3d/ParticleTypes.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/resource/ResourceSystem.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/mesh/MeshFileBuilder.h"
#include "tests/mesh/SkinnedArm.h"

namespace {

using namespace Zun;
using meshtest::Bytes;
using meshtest::ExpectNear;
using meshtest::kProfiles;
using meshtest::Profile;
using meshtest::Skinned;

// Sine and cosine of 45 degrees. A quaternion holds half the angle, so (0, 0, s, c) with these
// values turns by 90 degrees about z.
constexpr float kHalfRoot = 0.70710678f;

// One triangle a chunk, (1, 0, 0), (0, 1, 0), (0, 0, 1), each chunk carrying
// the given name. The skeleton: "upper" at the origin turned a quarter
// about z ((x, y, z) -> (-y, x, z)), "lower" below it at (0, 2, 0).
std::string SkeletonMesh(std::initializer_list<const char*> names) {
  meshtest::MeshDesc m;
  for (const char* name : names) {
    meshtest::ChunkDesc chunk;
    chunk.material.name = "plank.m.notex";
    chunk.geometry.positions = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    chunk.geometry.materialName = name;
    m.chunks.push_back(chunk);
  }
  // Inner bones are built first, because a bone's bytes contain its finished children. After the
  // 100 come name, position, rotation as x, y, z, w, the number of children and then the children.
  // The rotation (0, 0, 0, 1) is no turn, so "lower" is turned only through "upper".
  Bytes lower;
  lower.U32(100).Str("lower").Floats({0, 2, 0}).Floats({0, 0, 0, 1}).U32(0);
  Bytes upper;
  upper.U32(100).Str("upper").Floats({0, 0, 0}).Floats({0, 0, kHalfRoot, kHalfRoot}).U32(1).Chunk("BONE", lower);
  m.trailer.Chunk("SKEL", Bytes().U32(100).Chunk("BONE", upper));
  return meshtest::IndexedMesh(m).String();
}

// Stands in for drawing: it keeps each chunk with the matrix it was drawn with, so a test can see
// what was drawn, in what order and where.
class RecordingMaterial : public Material {
 public:
  // The floats are copied, so an entry stays valid after the call. The matrix must point at a
  // complete Matrix4.
  void RenderChunk(Display*, ViewPort*, GeometryChunk* chunk, const float* matrix) override {
    Matrix4 m;
    std::memcpy(&m.m[0][0], matrix, sizeof m.m);
    drawn.emplace_back(chunk, m);
  }
  // Where vertex 0, (1, 0, 0), of each chunk drawn went.
  std::vector<Vector3> FirstCorners() const {
    std::vector<Vector3> out;
    for (const auto& [chunk, m] : drawn) out.push_back(m.TransformPoint(meshtest::Position(*chunk, 0)));
    return out;
  }
  // Grows over several frames; a test clears it before a frame it wants to look at alone. The
  // chunk pointers are borrowed from the instance.
  std::vector<std::pair<GeometryChunk*, Matrix4>> drawn;
};

// An instance whose every chunk (of every level) its test draws with one
// recording material.
template <class Base>
class Recorded : public Base {
 public:
  using Base::Base;
  // The array is made the instance's own first, as replacing entries in a shared one would change
  // the materials of its other holders. A reference is added for every slot filled, so the test
  // keeps the one it got from creating the material and releases that at the end.
  void DrawWith(Material* material) {
    this->UnshareMaterialArray();
    for (uint32_t i = 0; i < this->m_chunkCount; ++i) material->AddReference(), this->m_materials.Replace(i, material);
  }
};

class RecordedLOD : public Recorded<KorvexIndexedMeshLODInstance> {
 public:
  using Recorded::Recorded;
  // DrawWith reaches only the materials of the selected level, so every level is selected in turn.
  // The level found at the start is selected again afterwards; otherwise the last one would stay
  // and a later Render would draw it.
  void DrawEveryLevelWith(Material* material) {
    const uint32_t current = m_currentLevel;
    for (uint32_t l = 0; l < GetLevelCount(); ++l) SelectLevel(l), DrawWith(material);
    SelectLevel(current);
  }
};

template <typename T>
struct Released {
  // Resources are counted, so this gives back the holder's one reference and does not delete.
  void operator()(T* p) const { p->ReleaseReference(); }
};
template <typename T>
using Ref = std::unique_ptr<T, Released<T>>;

struct InstanceDeleter {
  void operator()(KorvexIndexedMeshInstance* p) const { delete p; }
};
using Instance = std::unique_ptr<KorvexIndexedMeshInstance, InstanceDeleter>;

// Mesh files below a resource system's root, loaded as resources.
class MeshFiles {
 public:
  // The profile is chosen before anything is loaded, and the skinned tests expect it to decide
  // whether chunks are skinned in hardware. Without an argument the null profile is used.
  explicit MeshFiles(bool hardware = false) {
    hardware ? display.UseHardwareProfile() : display.UseNullProfile();
    system.SetRootFolder(FilePath(folder.Path().c_str()));
  }
  // A failed load is reported as a test failure, but the resource is returned all the same. It
  // keeps pointers to the system and the context here, so it must go before this object does.
  Ref<KorvexIndexedMeshResource> Indexed(const char* name) {
    Ref<KorvexIndexedMeshResource> resource(new KorvexIndexedMeshResource(PString(name), &system));
    resource->SetContext(&context);
    int result = -1;
    resource->Load(result, FilePath(name));
    EXPECT_EQ(result, Resource::kLoaded) << name;
    return resource;
  }
  // The mesh files named in the description must have been written already. The description always
  // goes to the same file, so a second call overwrites the first one's text. LoadComplete runs
  // after the load, before anyone makes an instance.
  Ref<KorvexIndexedMeshLODResource> LOD(const std::string& description) {
    EXPECT_TRUE(folder.WriteFile("test.lm.txt", description));
    Ref<KorvexIndexedMeshLODResource> resource(new KorvexIndexedMeshLODResource(PString("test.lm.txt"), &system));
    resource->SetContext(&context);
    int result = -1;
    resource->LoadTxt(result, FilePath("test.lm.txt"));
    EXPECT_EQ(result, Resource::kLoaded);
    resource->LoadComplete(result);
    return resource;
  }
  ZunTest::ScopedTempFolder folder;
  ResourceSystem system;
  Display display;
  MeshContext context{&display};
};

// One level's block of a LOD description: Level("10", "near.im") gives "mesh 10 {", a line with
// the name in quotes, and "}". The caller puts the version line in front.
std::string Level(const char* distance, const char* file) {
  return std::string("mesh ") + distance + " {\n  name \"" + file + "\"\n}\n";
}

// Walks up the parents. A particle counts as below itself, and null is below nothing, which is why
// callers let chunks without a bone pass separately.
bool Below(const Particle* particle, const Particle* ancestor) {
  for (const Particle* p = particle; p; p = p->GetParent())
    if (p == ancestor) return true;
  return false;
}

// The names of the chunk particles, "-" for none.
std::vector<std::string> Names(const std::vector<Particle*>& particles) {
  std::vector<std::string> names;
  for (const Particle* p : particles) names.push_back(p ? p->GetName().c_str() : "-");
  return names;
}

// Plays the part of a frame's update by marking the root and everything under it. Render draws a
// chunk on a bone only if the bone's stamp equals the display's current frame, so both have to be
// set to the same number.
void Stamp(Particle* root, uint32_t frame) {
  root->SetFrameStamp(frame);
  for (uint32_t c = 0; c < root->GetNumChildren(); ++c) Stamp(root->GetChild(c), frame);
}

// What chunks named "upper", "lower", "" and "stranger" ride on: an empty name and a name no bone
// bears both give no particle.
const std::vector<std::string> kFourNames = {"upper", "lower", "-", "-"};

TEST(SkeletonMeshInstance, StaticChunksRideTheBonesTheirNamesGive) {
  MeshFiles f;
  ASSERT_TRUE(f.folder.WriteFile("skeleton.im", SkeletonMesh({"upper", "lower", "", "stranger"})));
  auto resource = f.Indexed("skeleton.im");
  const KorvexIndexedMeshDefinition& definition = *resource->GetDefinition();
  // A skeleton without influences: the resource makes a static instance.
  Instance made(resource->CreateMeshInstance());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetID(), KorvexIndexedMeshInstance::kID);
  EXPECT_EQ(Names(made->GetChunkParticles()), kFourNames);

  // Set up by hand from the same resource, because the resource makes only its own classes and
  // this one has to take the recording material.
  Recorded<KorvexIndexedMeshInstance> instance(&f.context);
  instance.SetUpFromResource(resource.get(), definition);
  Particle* skeleton = instance.GetSkeletonParticle();
  ASSERT_NE(skeleton, nullptr);
  EXPECT_EQ(skeleton->GetParent(), &instance);
  EXPECT_NE(skeleton, definition.GetRootBone()) << "each instance moves its own bones";
  EXPECT_EQ(skeleton->GetName(), PString("upper"));
  const std::vector<Particle*>& bones = instance.GetChunkParticles();
  ASSERT_EQ(Names(bones), kFourNames);
  EXPECT_EQ(bones[0], skeleton) << "the skeleton itself bears its own name";
  EXPECT_EQ(bones[1], instance.FindByName(PString("lower")));
  // Created with one reference, which belongs to the test and is released on its last line. The
  // instance's slots hold their own.
  auto* material = new RecordingMaterial;
  instance.DrawWith(material);

  // Only chunks whose bone was updated this frame are drawn; the two
  // chunks without a bone never are.
  f.display.SetCurrentFrame(5);
  Stamp(&instance, 5);
  instance.Render(&f.display, nullptr, Matrix4::Identity());
  // Four chunks, two draws: the chunks without a bone are left out although everything was
  // stamped.
  ASSERT_EQ(material->drawn.size(), 2u);
  EXPECT_EQ(material->drawn[0].first, instance.GetChunk(0));
  // upper: (1, 0, 0) turned to (0, 1, 0); lower: (1, 2, 0) turned to (-2, 1, 0).
  std::vector<Vector3> corners = material->FirstCorners();
  ExpectNear(corners[0], {0, 1, 0});
  ExpectNear(corners[1], {-2, 1, 0});

  // lower moved by (1, 0, 0) in upper's space: its chunk follows, turned.
  bones[1]->SetFramePosition({1, 2, 0});
  material->drawn.clear();
  f.display.SetCurrentFrame(6);
  Stamp(&instance, 6);
  instance.Render(&f.display, nullptr, Matrix4::Identity());
  corners = material->FirstCorners();
  ASSERT_EQ(corners.size(), 2u);
  ExpectNear(corners[0], {0, 1, 0});
  // In upper's space the vertex is (1, 0, 0) + (1, 2, 0) = (2, 2, 0), and the quarter turn makes
  // that (-2, 2, 0). Upper's own chunk has not moved.
  ExpectNear(corners[1], {-2, 2, 0});

  // A bone not updated in the frame leaves its chunk out.
  material->drawn.clear();
  f.display.SetCurrentFrame(7);
  // Stamps both bones but not the instance, whose stamp stays at 6; then "lower" is set back.
  // Upper's chunk is still drawn, so what counts is the stamp of the chunk's own bone.
  Stamp(skeleton, 7);
  bones[1]->SetFrameStamp(6);
  instance.Render(&f.display, nullptr, Matrix4::Identity());
  ASSERT_EQ(material->drawn.size(), 1u);
  EXPECT_EQ(material->drawn[0].first, instance.GetChunk(0));
  material->ReleaseReference();
}

TEST(SkeletonMeshInstance, CopyRidesItsOwnBones) {
  MeshFiles f;
  ASSERT_TRUE(f.folder.WriteFile("skeleton.im", SkeletonMesh({"upper", "lower", "", "stranger"})));
  auto resource = f.Indexed("skeleton.im");
  Instance source(resource->CreateMeshInstance());
  ASSERT_NE(source, nullptr);
  // The bone moves before the copy is made, so the copy shows whether it starts from the source's
  // present pose or from the definition's.
  source->GetChunkParticles()[1]->SetFramePosition({1, 2, 0});
  Instance copy(source->CreateInstance());
  const std::vector<Particle*> bones = copy->GetChunkParticles();
  ASSERT_EQ(Names(bones), kFourNames);
  ASSERT_NE(copy->GetSkeletonParticle(), source->GetSkeletonParticle());
  EXPECT_EQ(copy->GetSkeletonParticle()->GetParent(), copy.get());
  // Finding the right names is not enough, since the source's bones bear the same ones; these must
  // hang under the copy.
  for (const Particle* bone : {bones[0], bones[1]}) EXPECT_TRUE(Below(bone, copy.get()));
  // The copy's bones start where the source's stood and move on their own.
  EXPECT_EQ(bones[1]->GetFramePosition(), Vector3(1, 2, 0));
  // With the source gone, a copy still leaning on the source's bones could not pass the check
  // below.
  source.reset();
  bones[1]->SetFramePosition({0, 3, 0});
  // The vertex goes to (1, 0, 0) + (0, 3, 0) = (1, 3, 0) and is turned to (-3, 1, 0), so the
  // copied "lower" still hangs under a turned "upper".
  ExpectNear(bones[1]->GetGlobalMatrix().TransformPoint({1, 0, 0}), {-3, 1, 0});
}

TEST(SkeletonMeshInstance, StaticLODLevelsRideTheirBones) {
  MeshFiles f;
  ASSERT_TRUE(f.folder.WriteFile("near.im", SkeletonMesh({"upper", "lower", "", "stranger"})));
  ASSERT_TRUE(f.folder.WriteFile("far.im", SkeletonMesh({"lower"})));
  auto resource = f.LOD("version 1.0\n" + Level("10", "near.im") + Level("50", "far.im"));
  const KorvexIndexedMeshLODDefinition& definition = *resource->GetLODDefinition();
  // Bones alone do not make the definition animated, so the resource answers with the static LOD
  // instance.
  ASSERT_FALSE(definition.IsAnimated());
  Instance made(resource->CreateMeshInstance());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetID(), KorvexIndexedMeshLODInstance::kID);

  RecordedLOD instance(&f.context);
  instance.SetUpFromResource(resource.get(), definition);
  Particle* skeleton = instance.GetSkeletonParticle();
  ASSERT_NE(skeleton, nullptr);
  EXPECT_EQ(skeleton->GetParent(), &instance);
  ASSERT_EQ(instance.GetLevelCount(), 2u);
  EXPECT_EQ(Names(instance.GetLevel(0)->chunkParticles), kFourNames);
  // The far mesh has one chunk, named "lower", so the same bone is entry 1 on level 0 and entry 0
  // on level 1.
  EXPECT_EQ(Names(instance.GetLevel(1)->chunkParticles), std::vector<std::string>{"lower"});
  // One skeleton for every level.
  EXPECT_EQ(instance.GetLevel(0)->chunkParticles[1], instance.GetLevel(1)->chunkParticles[0]);
  // The chunk particles shown are the selected level's.
  EXPECT_EQ(instance.GetCurrentLevel(), 1u);
  EXPECT_EQ(instance.GetChunkParticles(), instance.GetLevel(1)->chunkParticles);
  // The list follows the selection both ways. Level 1 has to be selected again, because the Render
  // below expects it.
  instance.SelectLevel(0);
  EXPECT_EQ(instance.GetChunkParticles(), instance.GetLevel(0)->chunkParticles);
  instance.SelectLevel(1);

  auto* material = new RecordingMaterial;
  instance.DrawEveryLevelWith(material);
  // The bone is reached through level 1, but it is the one level 0 uses too, so moving it moves
  // both levels' chunks.
  instance.GetLevel(1)->chunkParticles[0]->SetFramePosition({1, 2, 0});
  f.display.SetCurrentFrame(3);
  Stamp(&instance, 3);
  instance.Render(&f.display, nullptr, Matrix4::Identity());
  std::vector<Vector3> corners = material->FirstCorners();
  // Every level has the recording material, so a single corner shows that only the selected level
  // was drawn. Its place comes about as in the test with one level: (2, 2, 0) turned to (-2, 2,
  // 0).
  ASSERT_EQ(corners.size(), 1u);
  ExpectNear(corners[0], {-2, 2, 0});

  // A copy's levels ride the copy's bones.
  Instance copied(instance.CreateInstance());
  auto& copy = static_cast<KorvexIndexedMeshLODInstance&>(*copied);
  // Checked first, as the names compared below would match even if both instances shared one
  // skeleton.
  ASSERT_NE(copy.GetSkeletonParticle(), skeleton);
  for (uint32_t l = 0; l < copy.GetLevelCount(); ++l) {
    SCOPED_TRACE(l);
    EXPECT_EQ(Names(copy.GetLevel(l)->chunkParticles), Names(instance.GetLevel(l)->chunkParticles));
    for (const Particle* bone : copy.GetLevel(l)->chunkParticles)
      EXPECT_TRUE(!bone || Below(bone, &copy));
  }
  // The copy has level 1 selected like its source, and its current list is the one of its own
  // level.
  EXPECT_EQ(copy.GetChunkParticles(), copy.GetLevel(1)->chunkParticles);
  material->ReleaseReference();
}

// Run once for each display profile, since the matrix handed to the material must be the same
// whether the vertices are skinned in hardware or not.
TEST(SkeletonMeshInstance, SkinnedInstancesDrawWithTheInstanceMatrix) {
  for (const Profile& profile : kProfiles) {
    SCOPED_TRACE(profile.name);
    MeshFiles f(profile.hardware);
    ASSERT_TRUE(f.folder.WriteFile("arm.im", meshtest::IndexedMesh(meshtest::Arm()).String()));
    auto resource = f.Indexed("arm.im");
    Recorded<KorvexDynamicIndexedMeshInstance> instance(&f.context);
    instance.SetUpFromResource(resource.get(), *resource->GetDefinition());
    // Skinning already puts the vertices where the bones are.
    EXPECT_TRUE(instance.GetChunkParticles().empty());
    EXPECT_EQ(instance.GetSkeletonParticle(), nullptr);
    ASSERT_NE(instance.GetSkeleton(), nullptr);
    EXPECT_EQ(instance.GetSkeleton()->GetParent(), &instance);
    auto* material = new RecordingMaterial;
    instance.DrawWith(material);
    Matrix4 placed;
    placed.SetTranslation({0, 0, 10});
    f.display.SetCurrentFrame(1);
    instance.Render(&f.display, nullptr, placed);
    ASSERT_EQ(material->drawn.size(), 1u);
    // The matrix carries the instance's own place and nothing from a bone. A bone's matrix on top
    // would move vertices a second time that skinning has already moved.
    EXPECT_EQ(material->drawn[0].second.Translation(), Vector3(0, 0, 10));
    material->ReleaseReference();
  }
}

// The vertices are read at rest, a bone is moved, and they are read again in the next frame. Both
// profiles must give the same positions, though the skinning is done in different places.
TEST(SkeletonMeshInstance, SkinnedLODFollowsAMovedBoneUnderBothProfiles) {
  for (const Profile& profile : kProfiles) {
    SCOPED_TRACE(profile.name);
    MeshFiles f(profile.hardware);
    ASSERT_TRUE(f.folder.WriteFile("arm.im", meshtest::IndexedMesh(meshtest::Arm()).String()));
    // The same file twice: two levels, each with its own chunk and set.
    auto resource = f.LOD("version 1.0\n" + Level("10", "arm.im") + Level("50", "arm.im"));
    Instance made(resource->CreateMeshInstance());
    auto* instance = dynamic_cast<KorvexDynamicIndexedMeshLODInstance*>(made.get());
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->GetLevelCount(), 2u);
    const uint32_t drawn = instance->GetCurrentRecord();
    // Of the two levels, the second is the one in use after set-up, so its chunk is the one
    // examined below.
    EXPECT_EQ(drawn, 1u);
    const LODLevel& level = *instance->GetLevel(drawn);
    ASSERT_EQ(level.hardwareSkinning, profile.hardware);
    EXPECT_EQ(instance->IsHardwareSet(drawn), profile.hardware);
    EXPECT_TRUE(level.chunkParticles.empty());
    EXPECT_TRUE(instance->GetChunkParticles().empty());

    // The bones are found by name below the instance's own skeleton.
    Particle* lower = instance->GetSkeleton()->FindByName(PString("lower"));
    ASSERT_NE(lower, nullptr);
    EXPECT_TRUE(Below(lower, instance));
    // The bone entry used for skinning and the particle found by name must be one and the same, or
    // moving "lower" below would not reach the vertices.
    EXPECT_EQ(instance->GetBone(static_cast<uint32_t>(instance->FindBone(PString("lower")))).particle, lower);
    const GeometryChunk& chunk = *level.chunks[0];
    f.display.SetCurrentFrame(1);
    // The first frame is skinned by calling UpdateAnimation directly. The second calls only
    // Render, which has to bring the skinning up to date by itself.
    instance->UpdateAnimation(&f.display);
    std::vector<Vector3> rest = Skinned(chunk, profile.hardware);
    ExpectNear(rest[0], {1, 0, 0});
    ExpectNear(rest[1], {0, 2, 0});
    ExpectNear(rest[2], {0, 0, 1});

    lower->SetFramePosition({1, 2, 0});
    f.display.SetCurrentFrame(2);
    instance->Render(&f.display, nullptr, Matrix4::Identity());
    std::vector<Vector3> moved = Skinned(chunk, profile.hardware);
    // The bone moves by 1 along x. Vertex 0 follows by half, from 1 to 1.5, vertex 1 by the whole,
    // from 0 to 1, and vertex 2 stays, so a blended, a full and an absent influence are all
    // covered.
    ExpectNear(moved[0], {1.5f, 0, 0});
    ExpectNear(moved[1], {1, 2, 0});
    ExpectNear(moved[2], {0, 0, 1});
    if (profile.hardware) {
      // Compares addresses, not numbers: in hardware the chunk points at the instance's own bone
      // matrix, so that matrix must stay where it is while the chunk refers to it.
      EXPECT_EQ(chunk.GetInfluenceMatrix(0), instance->GetBone(chunk.GetInfluenceBone(0)).matrix.Data());
    }
  }
}

TEST(SkeletonMeshInstance, SkinnedLODTakesNoOutsideChunks) {
  MeshFiles f(true);
  ASSERT_TRUE(f.folder.WriteFile("arm.im", meshtest::IndexedMesh(meshtest::Arm()).String()));
  auto resource = f.LOD("version 1.0\n" + Level("10", "arm.im"));
  Instance made(resource->CreateMeshInstance());
  auto* instance = dynamic_cast<KorvexDynamicIndexedMeshLODInstance*>(made.get());
  ASSERT_NE(instance, nullptr);
  // The arm's own chunk, named in its own bones, is still refused.
  GeometryChunk* chunk = instance->GetChunk(0);
  ASSERT_NE(chunk, nullptr);
  Material* material = instance->GetMaterial(0);
  // The instance passes itself as the source of the bones, so the refusal cannot come from a bone
  // name it does not know.
  EXPECT_FALSE(instance->AddSkinnedChunk(chunk, material, *instance));
  EXPECT_FALSE(instance->ReplaceSkinnedChunkGeometry(*chunk, 0, *instance, 1));
  // The refusals leave no trace: the instance's count, its level's count and the chunk itself are
  // as before.
  EXPECT_EQ(instance->GetChunkCount(), 1u);
  EXPECT_EQ(instance->GetLevel(0)->chunkCount, 1u);
  EXPECT_EQ(instance->GetChunk(0), chunk);
}

}  // namespace
