// The loaded indexed mesh definition: a text description and its binary
// twin load into the same mesh; the finishing steps (bone tree, influences,
// bounds, texel ratio, oriented box) against values worked out by hand; the
// text path's results and hostile descriptions; opening a resource's file.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mesh/KorvexIndexedMeshDefinition.h"
#include "platform/zun/render3d/ParticleTypes.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/rendersystem/MaterialManager.h"
#include "platform/zun/rendersystem/VertexItem.h"
#include "platform/zun/resource/Resource.h"
#include "platform/zun/resource/ResourceSystem.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/mesh/CubeMesh.h"
#include "tests/mesh/MeshCompare.h"
#include "tests/mesh/MeshFileBuilder.h"
#include "tests/support/Fixture.h"

namespace {

using namespace Zun;
using meshtest::Item;
using meshtest::LoadedMesh;
using meshtest::Copied;
using meshtest::ExpectSameMesh;
using meshtest::ExpectSameVector;
using meshtest::Tree;
namespace R = Zun::MeshFileResult;
using Def = KorvexIndexedMeshDefinition;

LoadedMesh Binary(const std::string& bytes, Display* display = nullptr, const MeshConfig& config = MeshConfig()) {
  return LoadedMesh(bytes, LoadedMesh::kBinary, nullptr, display, config);
}
LoadedMesh Text(const std::string& text, Display* display = nullptr, const MeshConfig& config = MeshConfig()) {
  return LoadedMesh(text, LoadedMesh::kText, nullptr, display, config);
}

std::string CubeText() { return ReadFixture("mesh/cube.imtxt"); }
std::string CubeFile() { return ReadFixture("mesh/cube.im"); }

// ---- the cube and its twin ----

TEST(IndexedMeshDefinition, CubeFixtureBuilderWritesTheGoldenBytes) {
  const std::string golden = CubeFile();
  ASSERT_EQ(golden.size(), 2186u);
  EXPECT_EQ(meshtest::IndexedMesh(meshtest::CubeDesc()).String(), golden);
}

TEST(IndexedMeshDefinition, TextDescriptionLoadsEqualToItsBinaryTwin) {
  LoadedMesh binary = Binary(CubeFile());
  LoadedMesh text = Text(CubeText());
  ASSERT_EQ(binary.result, R::Ok) << binary.def->GetErrorText();
  ASSERT_EQ(text.result, R::Ok) << text.def->GetErrorText();
  binary.def->ApplyTextureRequests();
  text.def->ApplyTextureRequests();
  ExpectSameMesh(*binary.def, *text.def);
  EXPECT_EQ(binary.owner.requested, text.owner.requested);
}

TEST(IndexedMeshDefinition, CubeIsFinishedAsWorkedOutByHand) {
  for (LoadedMesh::Form form : {LoadedMesh::kBinary, LoadedMesh::kText}) {
    SCOPED_TRACE(form == LoadedMesh::kBinary ? "binary" : "text");
    LoadedMesh load(form == LoadedMesh::kBinary ? CubeFile() : CubeText(), form);
    ASSERT_EQ(load.result, R::Ok) << load.def->GetErrorText();
    const Def& def = *load.def;
    EXPECT_EQ(def.GetTotalVertices(), 27u);
    EXPECT_EQ(def.GetTotalFaces(), 13u);
    // The cube spans 0..2 on every axis; the triangle lies at height 3.
    ExpectSameVector(def.GetBoxMin(), Vector3(0, 0, 0));
    ExpectSameVector(def.GetBoxMax(), Vector3(2, 3, 2));
    // Every cube triangle has model edges 2 and 2√2 over texture edges 1
    // and √2: both ratios 2. The triangle without texture coordinates
    // counts for nothing.
    EXPECT_FLOAT_EQ(def.GetTexelRatio(), 2.0f);
    // The corners of the two chunk boxes are symmetric in every axis, so
    // the box over them lies along the world axes.
    const OrientedBox& box = def.GetOrientedBox();
    EXPECT_NEAR(box.centre.x, 1.0f, 1e-5f);
    EXPECT_NEAR(box.centre.y, 1.5f, 1e-5f);
    EXPECT_NEAR(box.extent.y, 1.5f, 1e-5f);
    EXPECT_NEAR(box.extent.x * box.extent.y * box.extent.z, 1.5f, 1e-4f);

    // b.stray's parent is not there: it goes under the root and says so.
    EXPECT_EQ(Tree(def.GetRootBone()), "b.root(b.lid,b.stray)");
    EXPECT_STREQ(def.GetBoneParentName(2).c_str(), "b.root");
    const Particle* lid = def.GetRootBone()->FindByName(PString("b.lid"));
    ASSERT_NE(lid, nullptr);
    EXPECT_EQ(lid->GetFrameOrientation(), Quaternion(0, 1, 0, 0));
    EXPECT_EQ(lid->GetFramePosition().y, 2.0f);
    ASSERT_EQ(lid->GetChild(0)->GetID(), ParticleVisibleBoundingBox::kID);
    EXPECT_EQ(static_cast<const ParticleVisibleBoundingBox*>(lid->GetChild(0))->GetMin().x, -0.01f);

    // b.lid's empty list is dropped; vertex 3 of the cube has two bones.
    EXPECT_EQ(def.GetBoneListCount(1), 2u);
    EXPECT_EQ(def.GetBoneListChunk(1, 1), 0u);
    EXPECT_EQ(def.GetChunkMaxVertexInfluences(0), 2u);
    EXPECT_EQ(def.GetChunkMaxVertexInfluences(1), 1u);
    EXPECT_EQ(def.GetChunkMaxVertexInfluences(2), 0u);

    // 252 + 52 x 3 points + 300 x 3 bones + 24 and 3 vertices of 36 bytes
    // (position, normal, colour, one texture set) + 2 x (36 + 3) indices.
    EXPECT_EQ(def.GetChunk(0)->GetVertexSize(), 36u);
    EXPECT_EQ(def.EstimateSize(), 252u + 156u + 900u + 27u * 36u + 78u);

    Vector3 corners[3];
    ASSERT_TRUE(def.GetTriangle(0, 3, corners));
    ExpectSameVector(corners[1], Vector3(2, 2, 0));
    ExpectSameVector(corners[2], Vector3(0, 2, 0));
    EXPECT_TRUE(def.GetTriangle(0, 33, corners));
    EXPECT_FALSE(def.GetTriangle(0, 34, corners));
    EXPECT_FALSE(def.GetTriangle(2, 0, corners));

    // Only names beginning with a or A give attachment points.
    ParticleStructure instance;
    def.CreateAttachmentPoints(instance);
    ASSERT_EQ(instance.GetNumAttachmentPoints(), 2u);
    EXPECT_STREQ(instance.GetAttachmentPoint(0)->GetName().c_str(), "a.top");
    EXPECT_STREQ(instance.GetAttachmentPoint(1)->GetName().c_str(), "A.front");
    EXPECT_EQ(instance.GetAttachmentPoint(0)->GetFramePosition().y, 3.0f);
    EXPECT_EQ(def.GetAttachmentRotation(1), Quaternion(0, 1, 0, 0));

    // A file's image is closed once it is loaded.
    EXPECT_TRUE(load.def->GetFile().IsEmpty());
  }
}

TEST(IndexedMeshDefinition, MaterialAccessorsAndActivation) {
  LoadedMesh load = Text(CubeText());
  ASSERT_EQ(load.result, R::Ok) << load.def->GetErrorText();
  Def& def = *load.def;
  EXPECT_STREQ(def.GetMaterialName(0).c_str(), "cube");
  EXPECT_TRUE(def.GetMaterialFlag(0));
  EXPECT_FALSE(def.GetMaterialFlag(1));
  EXPECT_EQ(def.GetMaterialOpacity(1), 0.5f);
  EXPECT_EQ(def.GetDisplayMaterial(0)->power, 32.0f);
  EXPECT_EQ(def.GetDisplayMaterial(0)->emissive[0], 0.125f);
  EXPECT_EQ(def.GetDisplayMaterial(5), nullptr);
  String text;
  ASSERT_TRUE(def.GetMaterialProperty(0, 0, false, text));
  EXPECT_STREQ(text.c_str(), "Grain");
  ASSERT_TRUE(def.GetMaterialProperty(0, 0, true, text));
  EXPECT_STREQ(text.c_str(), "fine");
  EXPECT_FALSE(def.GetMaterialProperty(0, 1, true, text));
  EXPECT_FALSE(def.GetMaterialProperty(1, 0, true, text));

  // Until the texture requests are handed over nothing is missing; then
  // the cube's texture, absent from the disk, keeps its material waiting.
  Display display;
  EXPECT_EQ(def.ActivateMaterials(&display), R::Ok);
  def.ApplyTextureRequests();
  EXPECT_STREQ(def.GetMaterialTextureName(0).c_str(), "meshes/cube.tga");
  EXPECT_STREQ(def.GetMaterialTextureName(1).c_str(), "");
  EXPECT_EQ(def.ActivateMaterials(&display), R::MaterialsNotReady);
}

// ---- skinning from a description ----

TEST(IndexedMeshDefinition, DescriptionChunksAskForTheirOwnWeightsAndPalette) {
  Display display;
  display.SetCapability(Def::kSkinningCapability, true);
  LoadedMesh binary = Binary(CubeFile(), &display);
  LoadedMesh text = Text(CubeText(), &display);
  ASSERT_EQ(binary.result, R::Ok) << binary.def->GetErrorText();
  ASSERT_EQ(text.result, R::Ok) << text.def->GetErrorText();
  EXPECT_EQ(binary.def->GetPaletteLimit(), 24u);
  EXPECT_EQ(text.def->GetPaletteLimit(), 25u);
  for (const LoadedMesh* load : {&binary, &text}) EXPECT_TRUE(load->def->IsHardwareSkinning());
  const GeometryChunk* fromFile = binary.def->GetChunk(0);
  const GeometryChunk* fromText = text.def->GetChunk(0);
  EXPECT_EQ(fromFile->GetHint().blendWeights, 4u);
  EXPECT_EQ(fromFile->GetHint().paletteSize, 24u);
  EXPECT_EQ(fromText->GetHint().blendWeights, 2u);
  EXPECT_EQ(fromText->GetHint().paletteSize, 2u);
  EXPECT_EQ(text.def->GetChunk(1)->GetHint().blendWeights, 1u);

  // Vertex 3 of the cube: half on b.root (palette slot 0), half on b.lid
  // (slot 1). Packed weights hold round(0.5 x 255) = 128 in the top bytes.
  // With four slots the next free one is marked; with two there is none.
  for (const GeometryChunk* chunk : {fromFile, fromText})
    EXPECT_EQ(Item<uint32_t>(chunk, kVertexItemPackedWeights, 3), 0x80800000u);
  EXPECT_EQ(Item<uint32_t>(fromFile, kVertexItemBlendIndices, 3), 0x00FE0300u);
  EXPECT_EQ(Item<uint32_t>(fromText, kVertexItemBlendIndices, 3), 0x00000300u);
  // Vertex 0: b.root alone; vertex 4: no influence, all on slot 0.
  EXPECT_EQ(Item<uint32_t>(fromText, kVertexItemBlendIndices, 0), 0x0000FE00u);
  EXPECT_EQ(Item<uint32_t>(fromText, kVertexItemPackedWeights, 0), 0xFF000000u);
  EXPECT_EQ(Item<uint32_t>(fromText, kVertexItemPackedWeights, 4), 0xFF000000u);
  // The triangle's chunk has one weight: the index byte of b.lid, slot 0 of its palette.
  EXPECT_EQ(Item<uint32_t>(text.def->GetChunk(1), kVertexItemBlendIndices, 2), 0u);
  EXPECT_EQ(text.def->GetChunk(1)->GetNumInfluenceMatrices(), 1u);
}

TEST(IndexedMeshDefinition, DescriptionSkinningDecision) {
  // `bones` bones over one chunk: the first `influences` of them on vertex
  // 0, each other one alone on a vertex of its own.
  auto description = [](uint32_t influences, uint32_t bones) {
    std::string text = "chunk {\n";
    for (uint32_t v = 0; v <= bones; ++v) text += " position " + std::to_string(v) + " 1 0\n";
    text += " index 0 1 2\n}\n";
    for (uint32_t b = 0; b < bones; ++b)
      text += "bone b" + std::to_string(b) + " {\n influence 0 {\n  vertex " +
              std::to_string(b < influences ? 0 : b + 1 - influences) + " 0.25 0 0 0\n }\n}\n";
    return text;
  };
  struct Case {
    uint32_t influences, bones;
    bool capable, softwareAnimation, floats, want;
  } cases[] = {
      {2, 3, true, false, false, true},  {4, 25, true, false, false, true},   // 25 fits a description's palette
      {5, 5, true, false, false, false}, {2, 26, true, false, false, false},
      {2, 3, false, false, false, false}, {2, 3, true, true, false, false},
      {3, 3, true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.influences << " influences, " << c.bones << " bones");
    Display display;
    display.SetCapability(Def::kSkinningCapability, c.capable);
    MeshConfig config;
    if (c.softwareAnimation) config.SoftwareAnimation.Set(true);
    if (c.floats) config.HardwareAnimationFloatPrecision.Set(true);
    LoadedMesh load = Text(description(c.influences, c.bones), &display, config);
    ASSERT_EQ(load.result, R::Ok) << load.def->GetErrorText();
    EXPECT_EQ(load.def->IsHardwareSkinning(), c.want);
    const GeometryChunk* chunk = load.def->GetChunk(0);
    EXPECT_EQ(chunk->GetHint().softwareSkinning, !c.want);
    EXPECT_EQ((chunk->GetFlags() & GeometryChunk::kFlagSoftwareSkinned) != 0, !c.want);
    if (c.want && c.floats) {
      // Three float weights: 0.25 each on slots 0 to 2, bones 0 to 2 (bytes 0, 3, 6).
      for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(Item<float>(chunk, kVertexItemWeights3, 0, k), 0.25f);
      EXPECT_EQ(Item<uint32_t>(chunk, kVertexItemBlendIndices, 0), 0x00060300u);
    }
  }
}

// ---- texel ratio ----

TEST(IndexedMeshDefinition, TexelRatioTable) {
  // A quad of two triangles, corners 0 1 2 and 0 2 3.
  auto quad = [](const char* corners, const char* uvs) {
    std::string text = "chunk {\n";
    for (const char* p = corners; *p;) {
      const char* end = std::strchr(p, ',');
      text += " position " + std::string(p, end ? end - p : std::strlen(p)) + "\n";
      p = end ? end + 1 : p + std::strlen(p);
    }
    for (const char* p = uvs; *p;) {
      const char* end = std::strchr(p, ',');
      text += " uv " + std::string(p, end ? end - p : std::strlen(p)) + "\n";
      p = end ? end + 1 : p + std::strlen(p);
    }
    return text + " index 0 1 2 0 2 3\n}\n";
  };
  const std::string unitQuad = quad("0 0 0,1 0 0,1 1 0,0 1 0", "0 0,1 0,1 1,0 1");
  // Model edges 32 and 1/32 over texture edges 1 and 1: ratios 32 and
  // 1/32, weight 0.5 x 32 / 32 = 0.5.
  const std::string sliver = "chunk {\n position 0 0 5\n position 32 0 5\n position 0 0.03125 5\n uv 0 0\n uv 1 0\n"
                             " uv 0 1\n index 0 1 2\n}\n";
  const double root2 = std::sqrt(2.0);
  struct Case {
    const char* what;
    std::string text;
    double want;
  } cases[] = {
      // Edges 1 and √2 over 1 and √2 in both triangles.
      {"unit quad", unitQuad, 1.0},
      {"unit quad, uv all equal", quad("0 0 0,1 0 0,1 1 0,0 1 0", "0.5 0.5,0.5 0.5,0.5 0.5,0.5 0.5"), 0.0},
      {"unit quad, uv on one line", quad("0 0 0,1 0 0,1 1 0,0 1 0", "0 0,1 1,2 2,3 3"), 0.0},
      {"quad twice as large as its texture", quad("0 0 0,2 0 0,2 2 0,0 2 0", "0 0,1 0,1 1,0 1"), 2.0},
      // Alone, 8 x mean is far above the largest ratio.
      {"sliver", sliver, 32.0},
      // With the cube: (96√2 + 0.5 x (32 + 1/32)) / (48√2 + 1) as the
      // mean, 8 times that below 32.
      {"cube and sliver", CubeText() + sliver, 8.0 * (96.0 * root2 + 16.015625) / (48.0 * root2 + 1.0)},
      {"no texture coordinates", "chunk {\n position 0 0 0\n position 1 0 0\n position 0 1 0\n index 0 1 2\n}\n",
       0.0},
      {"no chunks", "origin 1 2 3\n", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadedMesh load = Text(c.text);
    ASSERT_EQ(load.result, R::Ok) << load.def->GetErrorText();
    EXPECT_NEAR(load.def->GetTexelRatio(), c.want, 1e-5 * (1.0 + c.want));
  }
}

TEST(IndexedMeshDefinition, MeshWithoutVerticesHasZeroBounds) {
  LoadedMesh load = Text("origin 1 2 3\nchunk {\n material plank.m.notex\n}\n");
  ASSERT_EQ(load.result, R::Ok) << load.def->GetErrorText();
  EXPECT_EQ(load.def->GetChunkCount(), 1u);
  ExpectSameVector(load.def->GetBoxMin(), Vector3());
  ExpectSameVector(load.def->GetBoxMax(), Vector3());
  ExpectSameVector(load.def->GetOrientedBox().extent, Vector3());
  EXPECT_EQ(load.def->m_origin.z, 3.0f);
}

// ---- the bone tree ----

TEST(IndexedMeshDefinition, BoneTreeTable) {
  // Bones as "name<parent" (no parent after a bare name), in order.
  auto description = [](std::initializer_list<const char*> bones) {
    std::string text;
    for (const char* bone : bones) {
      const char* lt = std::strchr(bone, '<');
      text += "bone " + std::string(bone, lt ? lt - bone : std::strlen(bone)) + " {\n";
      if (lt) text += " parent " + std::string(lt + 1) + "\n";
      text += "}\n";
    }
    return text;
  };
  struct Case {
    const char* what;
    std::string text;
    const char* tree;
  } cases[] = {
      {"two roots", description({"hip", "arm<hip", "tail"}), "hip(arm,tail)"},
      {"unknown parent", description({"hip", "arm<shoulder"}), "hip(arm)"},
      {"no root", description({"arm<hip", "hip<arm"}), ""},
      {"parent before its child", description({"hand<arm", "hip", "arm<hip"}), "hip(arm(hand))"},
      {"its own parent", description({"hip", "arm<arm"}), "hip(arm)"},
      {"a loop below the root", description({"hip", "arm<hand", "hand<arm"}), "hip(hand(arm))"},
      {"a longer loop", description({"a<c", "b<a", "hip", "c<b"}), "hip(c(a(b)))"},
      {"two bones of one name", description({"hip", "arm<hip", "arm<hip", "hand<arm"}), "hip(arm(hand),arm)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadedMesh load = Text(c.text);
    ASSERT_EQ(load.result, R::Ok) << load.def->GetErrorText();
    EXPECT_EQ(Tree(load.def->GetRootBone()), c.tree);
  }
}

TEST(IndexedMeshDefinition, InfluenceFileWithTwoRootsGivesOneTree) {
  meshtest::MeshDesc m;
  m.chunks = {meshtest::ChunkDesc()};
  m.bones = {{"hip", "", {0, 0, 0}, {}}, {"leg", "", {0, -1, 0}, {}}, {"foot", "leg", {0, -1, 0}, {}}};
  LoadedMesh load = Binary(meshtest::IndexedMesh(m).String());
  ASSERT_EQ(load.result, R::Ok) << load.def->GetErrorText();
  EXPECT_EQ(Tree(load.def->GetRootBone()), "hip(leg(foot))");
  EXPECT_STREQ(load.def->GetBoneParentName(1).c_str(), "hip");
}

// ---- the text path ----

TEST(IndexedMeshDefinition, LoadTextResults) {
  const std::string triangle = "chunk {\n position 0 0 0\n position 1 0 0\n position 0 1 0\n index 0 1 2\n}\n";
  struct Case {
    const char* what;
    std::string text;
    int want;
  } cases[] = {
      {"empty", "", R::NoData},
      {"only a comment", "# nothing\n", R::NoData},
      {"syntax error", "chunk {\n position 0 0 0\n", R::BadFormat},
      {"version 2", "version 2.0\n" + triangle, R::BadVersion},
      {"unknown item", triangle + "colour 1\n", R::BadFormat},
      {"index beyond the vertices", "chunk {\n position 0 0 0\n index 0 1 2\n}\n", R::BadFormat},
      {"influence on a missing chunk", triangle + "bone b {\n influence 3 {\n  vertex 0 1 0 0 0\n }\n}\n",
       R::BadFormat},
      {"vertices without indices", "chunk {\n position 0 0 0\n}\n", R::MissingVertexItem},
      {"a chunk of nothing", "chunk {\n}\n", R::Ok},
      {"1023 bones", triangle + [] {
         std::string bones;
         for (int b = 0; b < 1023; ++b) bones += "bone b" + std::to_string(b) + " {\n}\n";
         return bones;
       }(),
       R::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadedMesh load = Text(c.text);
    EXPECT_EQ(load.result, c.want) << load.def->GetErrorText();
    if (c.want != R::Ok) {
      EXPECT_STRNE(load.def->GetErrorText(), "");
    }
  }

  // Without an owner there is nothing to make materials for.
  Def def;
  def.GetFile().Assign(triangle.data(), triangle.size());
  int result = -1;
  def.LoadText(result, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(result, R::NoContext);

  // A material type nobody registered, asked of a manager.
  MaterialManager manager;
  LoadedMesh unknown("chunk {\n material a.m.nosuchtype\n}\n", LoadedMesh::kText, &manager);
  EXPECT_EQ(unknown.result, R::MaterialTypeUnknown);
}

TEST(IndexedMeshDefinition, TooManyBonesInADescriptionAreTakenAsNone) {
  std::string text = "chunk {\n position 0 0 0\n position 1 0 0\n position 0 1 0\n index 0 1 2\n}\n";
  for (int b = 0; b < 1024; ++b) text += "bone b" + std::to_string(b) + " {\n}\n";
  LoadedMesh load = Text(text);
  ASSERT_EQ(load.result, R::Ok) << load.def->GetErrorText();
  EXPECT_TRUE(load.def->GetInfluenceBones().empty());
  EXPECT_EQ(load.def->GetRootBone(), nullptr);
}

TEST(IndexedMeshDefinition, EngineDescriptionFixture) {
  // Chunk 1 has seven indices: two faces. b.door's second of three lists is empty.
  MaterialManager manager;
  LoadedMesh load(ReadFixture("zun/config-text.imtxt"), LoadedMesh::kText, &manager);
  ASSERT_EQ(load.result, R::Ok) << load.def->GetErrorText();
  const Def& def = *load.def;
  ASSERT_EQ(def.GetChunkCount(), 2u);
  EXPECT_EQ(def.GetChunk(1)->GetNumFaces(), 2u);
  EXPECT_EQ(def.GetChunkIndexCount(1), 7u);
  EXPECT_EQ(def.GetTotalFaces(), 3u);
  ASSERT_EQ(def.GetBoneListCount(1), 2u);
  EXPECT_EQ(def.GetBoneListChunk(1, 0), 0u);
  EXPECT_EQ(def.GetBoneListChunk(1, 1), 1u);
  EXPECT_EQ(def.GetBoneListInfluenceCount(1, 1), 1u);
  // The undecorated "glass panel" gets a generated name of the mesh's.
  ASSERT_EQ(load.owner.requested.size(), 2u);
  EXPECT_EQ(load.owner.requested[0], "body.m.onetex");
  EXPECT_EQ(load.owner.requested[1].rfind("KorvexIndexedMeshDefinition::CreateMaterial> *body*", 0), 0u);
  EXPECT_NE(load.owner.requested[1].find("*glass panel*.m.notex"), std::string::npos);
  // Colours of the text, and the texture sets: two given, one item.
  EXPECT_EQ(Item<uint32_t>(def.GetChunk(0), kVertexItemDiffuse, 2), 0xFFFFFFFFu);
  EXPECT_EQ(Item<uint32_t>(def.GetChunk(1), kVertexItemDiffuse, 2), meshtest::kDefaultColour);
  EXPECT_EQ(Item<float>(def.GetChunk(0), kVertexItemTexCoord0, 1, 0), 1.0f);
  EXPECT_EQ(def.GetChunkTextureSetCount(0), 1u);
  EXPECT_EQ(Tree(def.GetRootBone()), "b.root(b.door)");
  EXPECT_EQ(def.m_origin.y, 0.5f);
}

TEST(IndexedMeshDefinition, TenIndicesMakeThreeFaces) {
  LoadedMesh load = Text("chunk {\n position 0 0 0\n position 1 0 0\n position 0 1 0\n index 0 1 2 0 1 2 0 1 2 0\n}\n");
  ASSERT_EQ(load.result, R::Ok) << load.def->GetErrorText();
  EXPECT_EQ(load.def->GetChunk(0)->GetNumFaces(), 3u);
  EXPECT_EQ(load.def->GetChunkIndexCount(0), 10u);
  EXPECT_FALSE(load.def->GetTriangle(0, 8, nullptr));
}

TEST(IndexedMeshDefinition, EveryCutOfTheCubeDescriptionLoadsOrFailsCleanly) {
  const std::string text = CubeText();
  for (size_t length = 0; length < text.size(); length += 7) {
    LoadedMesh load = Text(text.substr(0, length));
    if (load.result != R::Ok) {
      EXPECT_STRNE(load.def->GetErrorText(), "") << "cut at " << length;
    }
  }
}

TEST(IndexedMeshDefinition, AccessorsOutOfRangeAnswerNothing) {
  LoadedMesh load = Text(CubeText());
  ASSERT_EQ(load.result, R::Ok);
  const Def& def = *load.def;
  float f[4];
  uint16_t i[4];
  InfluenceEntry e[1];
  EXPECT_EQ(def.GetChunkVertexCount(9), 0u);
  EXPECT_EQ(def.GetChunkTextureSetCount(9), 0u);
  EXPECT_FALSE(def.CopyChunkPositions(9, f, 12));
  EXPECT_FALSE(def.CopyChunkTexCoords(0, 1, f, 8));  // one set only
  EXPECT_FALSE(def.CopyChunkIndices(9, i));
  EXPECT_FALSE(def.CopyChunkFaceNormals(1, f));      // the triangle has none
  EXPECT_FALSE(def.CopyBoneListInfluences(2, 0, e));
  EXPECT_FALSE(def.CopyBoneListInfluences(9, 0, e));
  EXPECT_TRUE(def.GetBoneName(9).IsEmpty());
  EXPECT_TRUE(def.GetAttachmentName(9).IsEmpty());
  EXPECT_EQ(def.GetBoneRotation(9), Quaternion());
  EXPECT_TRUE(def.GetMaterialName(9).IsEmpty());
}

// ---- opening a resource's file ----

TEST(IndexedMeshDefinition, OpenMeshFileReadsTheResourcesFile) {
  ZunTest::ScopedTempFolder folder;
  ASSERT_TRUE(folder.WriteFile("meshes/cube.im", CubeFile()));
  ResourceSystem system;
  system.SetRootFolder(FilePath(folder.Path().c_str()));
  for (const char* name : {"meshes/cube.im", "meshes/missing.im"}) {
    SCOPED_TRACE(name);
    auto* resource = new Resource(PString(name), &system);
    Def def;
    int result = -1;
    def.OpenMeshFile(result, *resource);
    resource->ReleaseReference();
    const bool present = std::string(name) == "meshes/cube.im";
    EXPECT_EQ(result, present ? R::Ok : R::NoData);
    EXPECT_EQ(std::string(def.GetName().c_str()), folder.Join(name));
    if (!present) continue;
    meshtest::TestOwner owner;
    def.Load(result, nullptr, nullptr, &owner, 0);
    ASSERT_EQ(result, R::Ok) << def.GetErrorText();
    EXPECT_EQ(def.GetChunkCount(), 2u);
    // Texture names are looked up beside the mesh file.
    def.ApplyTextureRequests();
    EXPECT_EQ(std::string(def.GetMaterialTextureName(0).c_str()), folder.Join("meshes/cube.tga"));
  }
}

}  // namespace
