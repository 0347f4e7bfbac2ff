// Reading indexed mesh files: the golden file, a version matrix of generated
// files, damaged and hostile files, and the shared chunk writers.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "mesh/KorvexIndexedMeshDefinition.h"
#include "mesh/MeshFileChunkWriter.h"
#include "platform/zun/render3d/ParticleTypes.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/rendersystem/MaterialManager.h"
#include "platform/zun/rendersystem/StandardGeometryChunk.h"
#include "platform/zun/rendersystem/VertexItem.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/mesh/MeshFileBuilder.h"
#include "tests/support/Fixture.h"

namespace {

using namespace Zun;
using meshtest::TestOwner;
using meshtest::Bytes;
using meshtest::ChunkDesc;
using meshtest::GeometryDesc;
using meshtest::MaterialDesc;
using meshtest::MeshDesc;
using meshtest::BoneDesc;
using meshtest::IndexedMesh;
using meshtest::MatlChunk;
using meshtest::GeomChunk;
using meshtest::AtchChunk;
using ZunTest::ScopedTempFolder;
namespace R = Zun::MeshFileResult;

using meshtest::kDefaultColour;
using meshtest::Item;

// A material type whose chunks carry exactly the items of g_layout.
StandardGeometryChunk::Layout g_layout{kVertexItemPosition};
// The layout is read when a chunk is created, so a test has to set g_layout before it constructs
// its Load. g_layout is one global for the whole file and keeps its value from one test to the
// next, so a test that registers this material must set its own layout first.
class LayoutMaterial : public Material {
 public:
  using Material::Material;
  GeometryChunk* CreateGeometryChunk(Display* display, uint32_t v, uint32_t f, uint32_t i, uint32_t fn, uint32_t kind,
                                     const StandardChunkHint& hint) override {
    // The counts, the kind and the hint pass through unchanged; the layout is the one thing
    // replaced. A vertex item left out of g_layout therefore has no stream in the chunk, even when
    // the file holds data for it.
    GeometryChunk::Setup setup{v, f, i, fn, kind, hint};
    return StandardGeometryChunk::Create(display, setup, g_layout);
  }
};
// Tests register this function under "onetex", the creation type that the loader takes from the
// end of a name such as "plank.m.onetex".
Material* MakeLayoutMaterial(MaterialManager* manager) { return new LayoutMaterial(manager); }

// The file is loaded inside the constructor, so a test can look at result, def and owner straight
// after the declaration. With no manager given, materials come out as null materials; with no
// display given, no skinning capability is set by the test.
struct Load : meshtest::LoadedMesh {
  Load(const std::string& bytes, MaterialManager* manager = nullptr, Display* display = nullptr,
       const MeshConfig& config = MeshConfig())
      : LoadedMesh(bytes, kBinary, manager, display, config) {}
};

// The golden file's description: the fixture builder must give its bytes.
MeshDesc GoldenDesc() {
  MeshDesc m;
  m.origin[0] = 1, m.origin[1] = 2, m.origin[2] = 3;
  m.maxInfluences = 1, m.maxBones = 1;
  ChunkDesc c0;
  c0.material.properties = {{"shine", "high"}};
  c0.material.opacity = 0.75f;
  // Twelve floats in four groups of three. Floats 6 to 8 read back as the specular colour, so .375
  // here is specular[2]. Floats 9 to 11 read back as the emissive colour at half their value, so 1
  // becomes 0.5.
  const float colours0[12] = {1, .5f, .25f, .5f, .5f, .5f, .125f, .25f, .375f, 1, 1, 1};
  std::memcpy(c0.material.colours, colours0, sizeof colours0);
  c0.material.textures = {{0, "plank.tga", 1.0f}};
  c0.geometry.hint = 0.5f;
  c0.geometry.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
  c0.geometry.faceNormals = {0, 0, 1};
  c0.geometry.materialName = "plank.m.onetex";
  // One word for each edge of the single face. The middle one, 0x00010000, must read back as
  // MakeNeighbour(1, 0), which pins how the two parts are packed into the word.
  c0.neighbours = {0xFFFFFFFFu, 0x00010000u, 0xFFFFFFFFu};
  ChunkDesc c1;
  c1.material.version = 102;
  c1.material.name = "rust";
  c1.material.flag = 0;
  // The third group and the power below are set to values that a version 102 material must not
  // show after loading: the .5 specular comes back as 0 and the power of 4 as 10. Had the
  // description used 0 and 10 here, the load test could not tell a stored value from a replaced
  // one.
  const float colours1[12] = {.5f, .5f, .5f, .25f, .25f, .25f, .5f, .5f, .5f, 0, 0, 0};
  std::memcpy(c1.material.colours, colours1, sizeof colours1);
  c1.material.power = 4;
  GeometryDesc& g = c1.geometry;
  g = GeometryDesc();
  g.version = 150;
  // With these flags the chunk loads as a triangle strip, which is why four indices give two faces
  // below.
  g.flags = 8;
  g.textureSets = 2;
  g.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  // The two texture sets alternate vertex by vertex: vertex 3 has (1, 1) in the first set and (2,
  // 2) in the second. The second set is twice the first throughout, so a reader that mixes up the
  // sets or steps by the wrong record size gives a visibly different number.
  g.uvs = {0, 0, 0, 0, 1, 0, 2, 0, 0, 1, 0, 2, 1, 1, 2, 2};
  g.indices = {0, 1, 2, 3};
  g.faces = 2;
  g.normals = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
  // The last colour differs from the others in its alpha byte too, so reading vertex 3 checks all
  // four bytes and the position in the array.
  g.colours = {0xFF102030u, 0xFF405060u, 0xFF708090u, 0x80A0B0C0u};
  m.chunks = {c0, c1};
  // One bone with one list for chunk 0. Its entries are vertex 0 at weight 1 and vertex 2 at
  // weight 0.5 with the offset (0, 1, 0); the load test reads the second entry back, so a wrong
  // entry size would show there.
  m.bones = {{"root", "", {0, 0, 0}, {{0, {{0, 1.0f, {0, 0, 0}}, {2, 0.5f, {0, 1, 0}}}}}}};
  m.attachments = {{"a.cab", {0, 1, 0}}};
  return m;
}

std::string Golden() { return ReadFixture("mesh/two-chunks.im"); }

// A one-triangle mesh, the base of the damaged-file cases.
MeshDesc Triangle() {
  // A default ChunkDesc already describes a triangle with three vertices and the indices 0 to 2,
  // so a test changes just the field it is about.
  MeshDesc m;
  m.chunks = {ChunkDesc()};
  return m;
}

TEST(IndexedMeshFile, FixtureBuilderWritesTheGoldenBytes) {
  const std::string golden = Golden();
  // The size is checked first and stops the test, because a comparison of two long binary strings
  // says little when one of them is simply the wrong length. Other tests rely on this agreement:
  // they take GoldenDesc() as the expected content of the golden file.
  ASSERT_EQ(golden.size(), 978u);
  EXPECT_EQ(IndexedMesh(GoldenDesc()).String(), golden);
}

TEST(IndexedMeshFile, GoldenFileLoadsEveryChunkField) {
  Load load(Golden());
  ASSERT_EQ(load.result, R::Ok) << load.def->GetErrorText();
  const KorvexIndexedMeshDefinition& def = *load.def;
  EXPECT_EQ(def.m_origin.y, 2.0f);
  EXPECT_EQ(def.GetMaxInfluencesPerVertex(), 1u);
  ASSERT_EQ(def.GetChunkCount(), 2u);
  // Three vertices from the triangle and four from the strip; the faces are likewise 1 + 2.
  EXPECT_EQ(def.GetTotalVertices(), 7u);
  EXPECT_EQ(def.GetTotalFaces(), 3u);

  const GeometryChunk* c0 = def.GetChunk(0);
  EXPECT_EQ(c0->GetPrimitiveKind(), GeometryChunk::kTriangleList);
  EXPECT_EQ(c0->GetHint().value, 0.5f);
  EXPECT_EQ(Item<float>(c0, kVertexItemPosition, 1, 0), 1.0f);
  EXPECT_EQ(Item<float>(c0, kVertexItemTexCoord0, 2, 1), 1.0f);
  EXPECT_EQ(Item<float>(c0, kVertexItemNormal, 2, 2), 1.0f);
  // The description gives this chunk no colours, so each vertex must carry the default one.
  EXPECT_EQ(Item<uint32_t>(c0, kVertexItemDiffuse, 0), kDefaultColour);
  EXPECT_EQ(c0->GetIndexArray()[2], 2);
  ASSERT_EQ(c0->GetNumFaceNormals(), 1u);
  EXPECT_EQ(c0->GetFaceNormalArray()[2], 1.0f);
  ASSERT_EQ(c0->GetNumFaceNeighbors(), 1u);
  EXPECT_EQ(c0->GetFaceNeighborArray()[0].neighbour[1], GeometryChunk::MakeNeighbour(1, 0));
  EXPECT_STREQ(def.GetChunkMaterialName(0).c_str(), "plank.m.onetex");

  // Without a manager the material is a null material named by its base.
  const Material* m0 = def.GetMaterial(0);
  EXPECT_STREQ(m0->GetName().c_str(), "plank");
  EXPECT_STREQ(m0->GetCreationType().c_str(), "onetex");
  EXPECT_EQ(m0->GetFlags() & Material::kFlagMesh, uint32_t{Material::kFlagMesh});
  EXPECT_EQ(m0->GetOpacity(), 0.75f);
  EXPECT_EQ(m0->GetDisplayMaterial().specular[2], 0.375f);
  EXPECT_EQ(m0->GetDisplayMaterial().emissive[0], 0.5f);  // stored doubled
  EXPECT_EQ(m0->GetDisplayMaterial().power, 20.0f);
  EXPECT_STREQ(m0->FindProperty(PString("shine")).c_str(), "high");
  // Loading leaves the texture as a pending request. It is handed to the material later, by
  // ApplyTextureRequests.
  EXPECT_EQ(def.GetTextureRequestCount(), 1u);

  // Version 150: two texture sets in 28-byte records, colours in the file.
  const GeometryChunk* c1 = def.GetChunk(1);
  EXPECT_EQ(c1->GetPrimitiveKind(), GeometryChunk::kTriangleStrip);
  EXPECT_EQ(Item<float>(c1, kVertexItemPosition, 3, 1), 1.0f);
  EXPECT_EQ(Item<float>(c1, kVertexItemTexCoord0, 1, 0), 1.0f);
  EXPECT_EQ(Item<uint32_t>(c1, kVertexItemDiffuse, 3), 0x80A0B0C0u);
  EXPECT_EQ(Item<float>(c1, kVertexItemNormal, 0, 1), 1.0f);
  EXPECT_STREQ(def.GetChunkMaterialName(1).c_str(), "");
  // Version 102 material: no specular, power 10.
  const DisplayMaterial& d1 = def.GetMaterial(1)->GetDisplayMaterial();
  EXPECT_EQ(d1.specular[0], 0.0f);
  EXPECT_EQ(d1.power, 10.0f);

  ASSERT_EQ(def.GetInfluenceBones().size(), 1u);
  const InfluenceDefinition& bone = def.GetInfluenceBones()[0];
  EXPECT_STREQ(bone.name.c_str(), "root");
  ASSERT_EQ(bone.lists.size(), 1u);
  ASSERT_EQ(bone.lists[0].entries.size(), 2u);
  EXPECT_EQ(bone.lists[0].entries[1].vertex, 2u);
  EXPECT_EQ(bone.lists[0].entries[1].weight, 0.5f);
  EXPECT_EQ(bone.lists[0].entries[1].offset[1], 1.0f);
  ASSERT_EQ(def.GetAttachments().size(), 1u);
  EXPECT_STREQ(def.GetAttachments()[0].name.c_str(), "a.cab");
  EXPECT_EQ(def.GetAttachments()[0].position.y, 1.0f);
  EXPECT_STREQ(def.GetErrorText(), "");
}

TEST(IndexedMeshFile, SecondTextureSetGoesToItem16AndColoursAreSkippedWithoutAColourItem) {
  // Declared before the Load, so it is destroyed after it: the materials are constructed with a
  // pointer to this manager.
  MaterialManager manager;
  manager.RegisterType("onetex", MakeLayoutMaterial);
  // Position and two texture sets, but neither normal nor diffuse, although the second chunk of
  // the file has both. The reader has to step over that data without storing it; if it lost its
  // place, the values checked below or the rest of the load would go wrong.
  g_layout = StandardGeometryChunk::Layout{kVertexItemPosition, kVertexItemTexCoord0, kVertexItemTexCoord0 + 1};
  Load load(Golden(), &manager);
  ASSERT_EQ(load.result, R::Ok) << load.def->GetErrorText();
  const GeometryChunk* c1 = load.def->GetChunk(1);
  EXPECT_EQ(Item<float>(c1, kVertexItemTexCoord0 + 1, 3, 0), 2.0f);
  EXPECT_EQ(c1->GetItemStream(kVertexItemDiffuse).pointer, nullptr);
  EXPECT_EQ(c1->GetItemStream(kVertexItemNormal).pointer, nullptr);
  // The manager was asked for every material by its file name.
  EXPECT_EQ(load.owner.requested, (std::vector<std::string>{"plank.m.onetex", "rust"}));
  EXPECT_EQ(load.def->GetMaterial(0)->GetParameter(), 0.25f);
}

TEST(IndexedMeshFile, ChunkWithoutIndicesIsDroppedAndTheArraysStayInStep) {
  MeshDesc m;
  m.chunks = {ChunkDesc(), ChunkDesc(), ChunkDesc()};
  m.chunks[0].material.name = "first";
  m.chunks[1].material.name = "empty";
  // No indices and no faces, while the vertices stay. The chunk in the middle is chosen because
  // dropping it shifts what follows: the third chunk must move to index 1 together with its
  // material and its material name, or a chunk would be drawn with a neighbour's material.
  m.chunks[1].geometry.indices.clear();
  m.chunks[1].geometry.faces = 0;
  m.chunks[2].material.name = "third";
  m.chunks[2].geometry.materialName = "third";
  Load load(IndexedMesh(m).String());
  ASSERT_EQ(load.result, R::Ok) << load.def->GetErrorText();
  ASSERT_EQ(load.def->GetChunkCount(), 2u);
  EXPECT_STREQ(load.def->GetMaterial(0)->GetName().c_str(), "first");
  EXPECT_STREQ(load.def->GetMaterial(1)->GetName().c_str(), "third");
  // Two materials are left, so index 2 is past the end and gives null.
  EXPECT_EQ(load.def->GetMaterial(2), nullptr);
  EXPECT_STREQ(load.def->GetChunkMaterialName(1).c_str(), "third");
  // Two triangles of three vertices; the dropped chunk's vertices are not counted.
  EXPECT_EQ(load.def->GetTotalVertices(), 6u);
}

// Every GEOM version the reader takes, with the fields of that version.
TEST(IndexedMeshFile, GeometryVersionMatrix) {
  // The versions sit on both sides of each change in the format: 103 and 104 for colours coming
  // in, 199 and 200 for colours going out and the material name coming in, 200 and 201 for
  // tangents.
  for (int32_t version : {101, 102, 103, 104, 150, 199, 200, 201}) {
    SCOPED_TRACE(version);
    MeshDesc m = Triangle();
    GeometryDesc& g = m.chunks[0].geometry;
    g.version = version;
    g.materialName = "plank.m.onetex";
    // Colours, name and tangents are described for every version, and the expectations below state
    // which of them may reach the chunk. For the other versions the default colour, an empty name
    // and a zero tangent must appear instead.
    g.colours = {0xFF000001u, 0xFF000002u, 0xFF000003u};
    g.extraFlags = 1;
    g.tangents = {0, 0, 0, 0, 0, 0, 7, 8, 9};
    MaterialManager manager;
    manager.RegisterType("onetex", MakeLayoutMaterial);
    g_layout = StandardGeometryChunk::Layout{kVertexItemPosition, kVertexItemDiffuse, kVertexItemTexCoord0,
                                             kVertexItemTangent};
    Load load(IndexedMesh(m).String(), &manager);
    ASSERT_EQ(load.result, R::Ok) << load.def->GetErrorText();
    const GeometryChunk* c = load.def->GetChunk(0);
    EXPECT_EQ(Item<float>(c, kVertexItemPosition, 2, 1), 1.0f);
    EXPECT_EQ(Item<float>(c, kVertexItemTexCoord0, 1, 0), 1.0f);
    // True for 104, 150 and 199 of the versions tried. The name follows a different rule in the
    // level form of GEOM, where it is there from 103 on; LevelGeometryFormAndItsExactEnd covers
    // that.
    const bool colours = version >= 104 && version <= 199;
    EXPECT_EQ(Item<uint32_t>(c, kVertexItemDiffuse, 2), colours ? 0xFF000003u : kDefaultColour);
    EXPECT_STREQ(load.def->GetChunkMaterialName(0).c_str(), version >= 200 ? "plank.m.onetex" : "");
    EXPECT_EQ(Item<float>(c, kVertexItemTangent, 2, 2), version == 201 ? 9.0f : 0.0f);
  }
}

TEST(IndexedMeshFile, InfoVersionMatrix) {
  for (uint32_t version : {100u, 101u, 102u, 103u, 104u}) {
    SCOPED_TRACE(version);
    MeshDesc m = Triangle();
    m.infoVersion = version;
    // Set for every version, but a file older than 102 does not carry these maxima, so the loaded
    // value must then be 0 and not the 7 described here.
    m.maxInfluences = 3, m.maxBones = 7;
    Load load(IndexedMesh(m).String());
    ASSERT_EQ(load.result, R::Ok) << load.def->GetErrorText();
    EXPECT_EQ(load.def->GetMaxBonesPerChunk(), version >= 102 ? 7u : 0u);
  }
}

TEST(IndexedMeshFile, MaterialPowerAndColours) {
  struct Case {
    uint32_t version;
    float power, specular;
    float wantPower, wantSpecular;
  } cases[] = {{103, 4, .5f, 10, .5f}, {103, 12, .5f, 12, .5f}, {102, 40, .5f, 10, 0}};
  for (const Case& c : cases) {
    MeshDesc m = Triangle();
    MaterialDesc& md = m.chunks[0].material;
    md.version = c.version;
    md.power = c.power;
    for (int k = 6; k < 9; ++k) md.colours[k] = c.specular;
    for (int k = 9; k < 12; ++k) md.colours[k] = 1.0f;
    Load load(IndexedMesh(m).String());
    ASSERT_EQ(load.result, R::Ok) << load.def->GetErrorText();
    const DisplayMaterial& d = load.def->GetMaterial(0)->GetDisplayMaterial();
    EXPECT_EQ(d.power, c.wantPower);
    EXPECT_EQ(d.specular[1], c.wantSpecular);
    EXPECT_EQ(d.emissive[2], 0.5f);
  }
}

TEST(IndexedMeshFile, MatlTextureNamesAreLowerCasedAndLookedUpBesideTheMesh) {
  MeshDesc m = Triangle();
  // The path mixes both kinds of separator and upper and lower case. Everything up to the last
  // separator is cut off, the rest is lower-cased, and the result is joined to the mesh's own
  // folder: "..\Other\Folder/Plank.TGA" becomes "meshes/plank.tga".
  m.chunks[0].material.textures = {{1, "..\\Other\\Folder/Plank.TGA", 0.5f}};
  Load load(IndexedMesh(m).String());
  ASSERT_EQ(load.result, R::Ok);
  // Needed before GetTexture, since loading just collects the requests.
  load.def->ApplyTextureRequests();
  const Material::TextureRequest* t = load.def->GetMaterial(0)->GetTexture(0);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->path.c_str(), "meshes/plank.tga");
  EXPECT_EQ(t->stage, 1u);
  EXPECT_EQ(t->amount, 0.5f);
}

// ---- skinning set-up ----

TEST(IndexedMeshFile, HardwareSkinnedChunksStartWithAllWeightOnTheFirstBone) {
  // The two passes differ in where the weights are kept: packed into one 32-bit item by default,
  // or as separate floats when the precision setting is on. The starting state must be the same in
  // both. The mesh has no bones, so no influence overwrites it.
  for (bool floats : {false, true}) {
    SCOPED_TRACE(floats);
    MeshDesc m = Triangle();
    m.maxInfluences = 2, m.maxBones = 3;
    m.chunks[0].geometry.weightsPerVertex = 2;
    Display display;
    display.SetCapability(KorvexIndexedMeshDefinition::kSkinningCapability, true);
    MeshConfig config;
    if (floats) config.HardwareAnimationFloatPrecision.Set(true);
    Load load(IndexedMesh(m).String(), nullptr, &display, config);
    ASSERT_EQ(load.result, R::Ok) << load.def->GetErrorText();
    EXPECT_TRUE(load.def->IsHardwareSkinning());
    EXPECT_EQ(load.def->GetPaletteLimit(), 24u);
    const GeometryChunk* c = load.def->GetChunk(0);
    EXPECT_EQ(c->GetHint().paletteSize, 24u);
    // The four index bytes are compared as one word, so zero means that every slot points at the
    // first palette entry.
    EXPECT_EQ(Item<uint32_t>(c, kVertexItemBlendIndices, 1), 0u);
    if (floats) {
      EXPECT_EQ(Item<float>(c, kVertexItemWeights4, 1, 0), 1.0f);
      EXPECT_EQ(Item<float>(c, kVertexItemWeights4, 1, 1), 0.0f);
    } else {
      // The first slot is the top byte, so 0xFF000000 is a weight of 255 out of 255 on slot 0 and
      // nothing on the other three.
      EXPECT_EQ(Item<uint32_t>(c, kVertexItemPackedWeights, 1), 0xFF000000u);
    }
  }
}

TEST(IndexedMeshFile, SkinningDecision) {
  // The first row meets every condition, and each later row breaks a single one: no influences,
  // more than four influences, more bones than the palette of 24, no capability on the display,
  // and software animation switched on in the config. A new condition in the loader should get a
  // row of its own here.
  struct Case {
    uint32_t influences, bones;
    bool capable, softwareAnimation, want;
  } cases[] = {
      {2, 3, true, false, true},   {0, 3, true, false, false}, {5, 3, true, false, false},
      {2, 25, true, false, false},  // capability 29 lowers the palette to 24
      {2, 3, false, false, false}, {2, 3, true, true, false},
  };
  for (const Case& c : cases) {
    MeshDesc m = Triangle();
    m.maxInfluences = c.influences, m.maxBones = c.bones;
    m.chunks[0].geometry.weightsPerVertex = 1;
    Display display;
    display.SetCapability(KorvexIndexedMeshDefinition::kSkinningCapability, c.capable);
    MeshConfig config;
    if (c.softwareAnimation) config.SoftwareAnimation.Set(true);
    Load load(IndexedMesh(m).String(), nullptr, &display, config);
    ASSERT_EQ(load.result, R::Ok) << load.def->GetErrorText();
    EXPECT_EQ(load.def->IsHardwareSkinning(), c.want) << c.influences << " " << c.bones;
    // The chunk's hint has to agree with the definition's decision; otherwise the chunk would be
    // laid out for one kind of skinning and used with the other.
    EXPECT_EQ(load.def->GetChunk(0)->GetHint().softwareSkinning, !c.want);
  }
}

TEST(IndexedMeshFile, SkeletonChunkBuildsBonesWithBoxes) {
  // Built from the inside out, because a parent holds the finished bytes of its children. A BONE
  // holds a version, a name, three floats of position, four of rotation and the number of child
  // bones that follow, so the root says 1 and the arm 0.
  Bytes child;
  child.U32(100).Str("arm").Floats({0, 1, 0}).Floats({0, 0, 0, 1}).U32(0);
  Bytes root;
  root.U32(100).Str("hip").Floats({0, 0, 0}).Floats({0, 0, 0, 1}).U32(1).Chunk("BONE", child);
  Bytes skel;
  skel.U32(100).Chunk("BONE", root);
  MeshDesc m = Triangle();
  m.trailer.Chunk("SKEL", skel);
  Load load(IndexedMesh(m).String());
  ASSERT_EQ(load.result, R::Ok) << load.def->GetErrorText();
  ParticleBone* hip = load.def->GetRootBone();
  ASSERT_NE(hip, nullptr);
  EXPECT_STREQ(hip->GetName().c_str(), "hip");
  Particle* arm = hip->FindByName(PString("arm"));
  ASSERT_NE(arm, nullptr);
  EXPECT_EQ(arm->GetID(), ParticleBone::kID);
  EXPECT_EQ(arm->GetFramePosition().y, 1.0f);
  // The file gives the arm no children, so the single child found here is the bounding box added
  // by the loader.
  ASSERT_EQ(arm->GetNumChildren(), 1u);
  auto* box = static_cast<ParticleVisibleBoundingBox*>(arm->GetChild(0));
  EXPECT_EQ(box->GetID(), ParticleVisibleBoundingBox::kID);
  EXPECT_EQ(box->GetMax().z, 0.01f);
}

// ---- damaged and hostile files ----

struct Damage {
  // Shown through SCOPED_TRACE when a case fails, so it should name the damage rather than the
  // expected code.
  const char* what;
  // Applied to the description before the bytes are built. The rest of the file then stays well
  // formed, and the failure comes from the one field changed.
  std::function<void(MeshDesc&)> change;
  int want;
};

TEST(IndexedMeshFile, DamagedFilesFailWithTheirCode) {
  // The lambdas in the table capture this by reference, so it has to be declared before the table
  // and live as long as it does.
  auto geom = [](MeshDesc& m) -> GeometryDesc& { return m.chunks[0].geometry; };
  // INFO, CHNK, MATL and GEOM report an unknown version as BadVersion, while INFL and ATCH report
  // it as BadFormat. Some counts are picked so that a 32-bit product wraps: 0x15555556 face
  // normals of 12 bytes are 2^32 + 8 bytes, which would pass as 8. Others sit right at a limit,
  // such as index 3 in a chunk whose three vertices allow 0 to 2.
  const Damage cases[] = {
      {"INFO version 99", [](MeshDesc& m) { m.infoVersion = 99; }, R::BadVersion},
      {"INFO version 105", [](MeshDesc& m) { m.infoVersion = 105; }, R::BadVersion},
      {"CHNK version 101", [](MeshDesc& m) { m.chunks[0].version = 101; }, R::BadVersion},
      {"MATL version 101", [](MeshDesc& m) { m.chunks[0].material.version = 101; }, R::BadVersion},
      {"GEOM version 100", [&](MeshDesc& m) { geom(m).version = 100; }, R::BadVersion},
      {"GEOM version 202", [&](MeshDesc& m) { geom(m).version = 202; }, R::BadVersion},
      {"primitive code 3", [&](MeshDesc& m) { geom(m).flags = 3; }, R::BadFormat},
      {"index not below the vertex count", [&](MeshDesc& m) { geom(m).indices[1] = 3; }, R::BadFormat},
      {"more chunks than written", [](MeshDesc& m) { m.chunkCount = 2; }, R::BadFormat},
      {"INFL of 5000 bones",
       [](MeshDesc& m) {
         m.bones = {{"root", "", {0, 0, 0}, {}}};
         // One bone is written while the count claims 5000, so the reader runs out of data long
         // before the count is met.
         m.boneCount = 5000;
       },
       R::BadFormat},
      {"INFL without its size", [](MeshDesc& m) { m.trailer.Tag("INFL"); }, R::BadFormat},
      {"INFL of an unknown version", [](MeshDesc& m) { m.trailer.Tag("INFL").U32(4).U32(99); }, R::BadFormat},
      {"file size too large", [](MeshDesc& m) { m.fileSize = 100000; }, R::BadFormat},
      {"file size too small", [](MeshDesc& m) { m.fileSize = 20; }, R::BadFormat},
      {"a billion vertices", [&](MeshDesc& m) { geom(m).vertexCount = 1u << 30; }, R::BadFormat},
      {"vertex bytes overflowing 32 bits", [&](MeshDesc& m) { geom(m).vertexCount = 0x0AAAAAABu; }, R::BadFormat},
      {"a billion indices", [&](MeshDesc& m) { geom(m).indexCount = 0x80000000u; }, R::BadFormat},
      {"more face normals than bytes", [&](MeshDesc& m) { geom(m).faceNormalCount = 0x15555556u; }, R::BadFormat},
      {"a billion faces", [&](MeshDesc& m) { geom(m).faceCount = 1u << 30; }, R::BadFormat},
      {"nine texture sets", [&](MeshDesc& m) { geom(m).version = 150, geom(m).textureSets = 9; }, R::BadFormat},
      {"negative GEOM size", [&](MeshDesc& m) { geom(m).size = -64; }, R::BadFormat},
      {"GEOM size short of its data", [&](MeshDesc& m) { geom(m).size = 40; }, R::BadFormat},
      {"five weights a vertex", [&](MeshDesc& m) { geom(m).weightsPerVertex = 5; }, R::BadFormat},
      {"unknown chunk after the meshes", [](MeshDesc& m) { m.trailer.Chunk("JUNK", Bytes().U32(1)); },
       R::BadFormat},
      {"ATCH claiming a billion points",
       [](MeshDesc& m) { m.trailer.Tag("ATCH").U32(12).U32(100).U32(1u << 30).U32(0); }, R::BadFormat},
      {"ATCH of an unknown version", [](MeshDesc& m) { m.trailer.Tag("ATCH").U32(8).U32(7).U32(0); },
       R::BadFormat},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    MeshDesc m = Triangle();
    d.change(m);
    Load load(IndexedMesh(m).String());
    EXPECT_EQ(load.result, d.want) << load.def->GetErrorText();
    // A failed load must also leave a text behind, since callers show it beside the code.
    if (d.want != R::Ok) {
      EXPECT_STRNE(load.def->GetErrorText(), "");
    }
  }
}

TEST(IndexedMeshFile, OuterTagsAndEmptyImages) {
  std::string bytes = IndexedMesh(Triangle()).String();
  std::string wrongOuter = bytes;
  // The outer tag takes bytes 0 to 3, the size bytes 4 to 7 and the tag for the kind of file
  // starts at byte 8. The first damaged copy changes the outer tag and the second the kind.
  wrongOuter[0] = 'Z', wrongOuter[3] = 'X';
  EXPECT_EQ(Load(wrongOuter).result, R::BadFormat);
  std::string wrongKind = bytes;
  std::memcpy(&wrongKind[8], "LODM", 4);
  EXPECT_EQ(Load(wrongKind).result, R::BadFormat);
  EXPECT_EQ(Load("").result, R::NoData);

  KorvexIndexedMeshDefinition def;
  def.GetFile().Assign(bytes.data(), bytes.size());
  int result = -1;
  // The third pointer is the owner, and its absence is what gives NoContext: ProgressiveTrailer
  // passes null for the first two as well and still loads. The file itself is whole here, so the
  // code cannot come from its content.
  def.Load(result, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(result, R::NoContext);
}

TEST(IndexedMeshFile, InfluenceEntriesOutsideTheirChunkAreDropped) {
  MeshDesc m = Triangle();
  // The chunk has three vertices, so of 1, 3 and 70000 just the first is inside. 3 is the first
  // value out of range, and 70000 does not fit in 16 bits. Such entries are left out and the load
  // still succeeds, unlike a bad index in GEOM, which fails the file.
  m.bones = {{"root", "", {0, 0, 0}, {{0, {{1, 1.0f, {0, 0, 0}}, {3, 1.0f, {0, 0, 0}}, {70000, 1.0f, {0, 0, 0}}}}}}};
  Load load(IndexedMesh(m).String());
  ASSERT_EQ(load.result, R::Ok) << load.def->GetErrorText();
  ASSERT_EQ(load.def->GetInfluenceBones()[0].lists.size(), 1u);
  ASSERT_EQ(load.def->GetInfluenceBones()[0].lists[0].entries.size(), 1u);
  EXPECT_EQ(load.def->GetInfluenceBones()[0].lists[0].entries[0].vertex, 1u);
}

// The maxima INFO states are kept as stated; what the influence lists hold
// is counted beside them, for the checks to hold the one to the other.
TEST(IndexedMeshFile, InfluenceMaximaAreCountedFromTheLists) {
  // The last two columns are what counting the lists must give: the most influences on any one
  // vertex and the most bones on any one chunk. Two entries of one bone on different vertices
  // still count as one influence, because no vertex has more than one.
  const struct {
    const char* name;
    std::vector<BoneDesc> bones;
    uint32_t influences, boneCount;
  } cases[] = {
      {"none", {}, 0, 0},
      {"one bone", {{"root", "", {0, 0, 0}, {{0, {{0, 1.0f, {0, 0, 0}}, {2, 1.0f, {0, 0, 0}}}}}}}, 1, 1},
      {"two bones on a vertex",
       {{"root", "", {0, 0, 0}, {{0, {{0, 0.5f, {0, 0, 0}}}}}}, {"arm", "root", {0, 0, 0}, {{0, {{0, 0.5f, {0, 0, 0}}}}}}},
       2,
       2},
      // A bone's second list for the same chunk is the same bone.
      {"one bone, two lists",
       {{"root", "", {0, 0, 0}, {{0, {{0, 1.0f, {0, 0, 0}}}}, {0, {{1, 1.0f, {0, 0, 0}}}}}}},
       1,
       1},
      // A list for a chunk the mesh does not have holds nothing.
      {"list past the chunks", {{"root", "", {0, 0, 0}, {{5, {{0, 1.0f, {0, 0, 0}}}}}}}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MeshDesc m = Triangle();
    // 7 and 9 match none of the counted results, so a getter that returned the counted value in
    // place of the stated one, or the other way round, would be noticed.
    m.maxInfluences = 7, m.maxBones = 9;
    m.bones = c.bones;
    Load load(IndexedMesh(m).String());
    ASSERT_EQ(load.result, R::Ok) << load.def->GetErrorText();
    EXPECT_TRUE(load.def->InfoStoresInfluenceMaxima());
    EXPECT_EQ(load.def->GetMaxInfluencesPerVertex(), 7u);
    EXPECT_EQ(load.def->GetMaxBonesPerChunk(), 9u);
    EXPECT_EQ(load.def->CountMaxInfluencesPerVertex(), c.influences);
    EXPECT_EQ(load.def->CountMaxBonesPerChunk(), c.boneCount);
  }
  MeshDesc old = Triangle();
  // INFO stores the maxima from version 102 on, so 101 is the newest version without them. This
  // tells "not stated" apart from a stated 0.
  old.infoVersion = 101;
  Load load(IndexedMesh(old).String());
  ASSERT_EQ(load.result, R::Ok) << load.def->GetErrorText();
  EXPECT_FALSE(load.def->InfoStoresInfluenceMaxima());
}

// Positions that are no numbers load, are named, and leave the bounds to
// the positions that are.
TEST(IndexedMeshFile, PositionsThatAreNoNumbersStayOutOfTheBounds) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const float bad : {nan, inf, -inf}) {
    SCOPED_TRACE(bad);
    MeshDesc m = Triangle();
    // The bad value is the x of the last vertex. The first two vertices alone give x from 0 to 1
    // and a largest y of 2, which is what the box must show. An infinity would otherwise stretch
    // the box without end, and a NaN makes every ordered comparison false.
    m.chunks[0].geometry.positions = {0, 0, 0, 1, 2, 0, bad, 1, 0};
    Load load(IndexedMesh(m).String());
    ASSERT_EQ(load.result, R::Ok) << load.def->GetErrorText();
    EXPECT_TRUE(load.def->HasNonFinitePositions());
    EXPECT_EQ(load.def->GetBoxMin().x, 0.0f);
    EXPECT_EQ(load.def->GetBoxMax().x, 1.0f);
    EXPECT_EQ(load.def->GetBoxMax().y, 2.0f);
  }
  Load clean(IndexedMesh(Triangle()).String());
  ASSERT_EQ(clean.result, R::Ok);
  EXPECT_FALSE(clean.def->HasNonFinitePositions());
}

TEST(IndexedMeshFile, DeeplyNestedSkeletonFailsWithoutExhaustingTheStack) {
  // Starts with the innermost bone and wraps it 5000 times, each new parent holding the whole
  // chain built so far. A reader that went down one call per level without a limit could run out
  // of stack; the expected answer is an ordinary BadFormat.
  Bytes bone;
  bone.U32(100).Str("leaf").Floats({0, 0, 0}).Floats({0, 0, 0, 1}).U32(0);
  for (int depth = 0; depth < 5000; ++depth) {
    Bytes parent;
    parent.U32(100).Str("b").Floats({0, 0, 0}).Floats({0, 0, 0, 1}).U32(1).Chunk("BONE", bone);
    bone = std::move(parent);
  }
  MeshDesc m = Triangle();
  m.trailer.Chunk("SKEL", Bytes().U32(100).Chunk("BONE", bone));
  EXPECT_EQ(Load(IndexedMesh(m).String()).result, R::BadFormat);
}

TEST(IndexedMeshFile, EveryTruncationOfTheGoldenFileFails) {
  const std::string golden = Golden();
  // The outer size still states the full length, so each cut disagrees with it. Any code but Ok
  // will do, because it depends on where the cut falls: an empty image gives NoData, for example.
  for (size_t length = 0; length < golden.size(); ++length) {
    Load load(golden.substr(0, length));
    ASSERT_NE(load.result, R::Ok) << "cut at " << length;
  }
}

TEST(IndexedMeshFile, TruncatedFilesWhoseSizesAgreeStillFail) {
  // Cut the file and patch the outer size to the cut: only the chunks'
  // own structure can tell.
  const std::string golden = Golden();
  // Cuts that leave a whole file: without ATCH, and without INFL and ATCH.
  MeshDesc shorter = GoldenDesc();
  // ATCH is last in the file and INFL comes just before it. Removing them in that order gives the
  // two lengths at which a cut falls between chunks and leaves a valid, shorter file.
  shorter.attachments.clear();
  size_t whole[2];
  whole[0] = IndexedMesh(shorter).data.size();
  shorter.bones.clear();
  whole[1] = IndexedMesh(shorter).data.size();
  // The first 12 bytes are the outer tag, the size and the kind tag; the cuts start right after
  // them.
  for (size_t length = 12; length < golden.size(); ++length) {
    std::string cut = golden.substr(0, length);
    const uint32_t size = static_cast<uint32_t>(length - 8);
    // The size leaves out the 8 bytes before the content and is stored with its low byte first. A
    // cut at 977 gives 969, or 0x3C9, written as C9 03 00 00.
    for (int i = 0; i < 4; ++i) cut[4 + i] = char(size >> (8 * i));
    if (length == whole[0] || length == whole[1]) continue;
    Load load(cut);
    ASSERT_NE(load.result, R::Ok) << "cut at " << length;
  }
}

TEST(IndexedMeshFile, MutatedGoldenFilesNeverCrash) {
  const std::string golden = Golden();
  for (size_t at = 0; at < golden.size(); ++at)
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x7F}, uint8_t(golden[at] + 1)}) {
      // Each byte of the golden file is replaced in turn by four values, which makes 978 x 4 =
      // 3912 loads. The cast wraps the last value, so 0xFF becomes 0x00. A changed file may still
      // load, for instance when the byte belongs to a float, so Ok is accepted; a failure must
      // explain itself.
      std::string bytes = golden;
      bytes[at] = static_cast<char>(value);
      Load load(bytes);
      if (load.result != R::Ok) {
        EXPECT_STRNE(load.def->GetErrorText(), "");
      }
    }
}

// ---- writers ----

std::string WriteWith(const std::function<bool(File&)>& write) {
  // Runs one writer against a fresh file and returns the bytes it produced. The folder lasts until
  // the function returns, so the content is handed back as a string and not as a path.
  ScopedTempFolder folder;
  const std::string path = folder.Join("out.bin");
  File file;
  // EXPECT and not ASSERT, because the fatal ASSERT macros return without a value and cannot be
  // used in a function that returns one.
  EXPECT_TRUE(file.Open(File::Path(path.c_str()), File::kCreate));
  EXPECT_TRUE(write(file));
  // Closed before reading, so that everything written is in the file by then.
  file.Close();
  return folder.ReadFile("out.bin");
}

TEST(IndexedMeshFile, SharedChunksWriteBackByteIdentical) {
  Load load(Golden());
  ASSERT_EQ(load.result, R::Ok);
  // WriteMaterial is given nothing but the Material, and the expected MATL contains plank.tga, so
  // the pending texture request has to be applied first.
  load.def->ApplyTextureRequests();
  const MeshDesc desc = GoldenDesc();
  const KorvexIndexedMeshDefinition& def = *load.def;
  // Equal bytes mean that the writer undoes what the reader did. The emissive colour, for one, is
  // stored as 1, loaded as 0.5 and must be written as 1 again.
  EXPECT_EQ(WriteWith([&](File& f) { return MeshFileChunkWriter::WriteMaterial(f, *def.GetMaterial(0)); }),
            MatlChunk(desc.chunks[0].material).String());
  EXPECT_EQ(WriteWith([&](File& f) {
              return MeshFileChunkWriter::WriteGeometry(f, def.GetChunk(0), def.GetChunkMaterialName(0), 0);
            }),
            GeomChunk(desc.chunks[0].geometry).String());
  Bytes ninf;
  ninf.Chunk("NINF", Bytes().U32(100).U32(0xFFFFFFFFu).U32(0x00010000u).U32(0xFFFFFFFFu));
  EXPECT_EQ(WriteWith([&](File& f) { return MeshFileChunkWriter::WriteFaceNeighbours(f, *def.GetChunk(0)); }),
            ninf.String());
  // A chunk without neighbours produces no NINF at all, and that counts as success: WriteWith also
  // expects the writer to return true.
  EXPECT_EQ(WriteWith([&](File& f) { return MeshFileChunkWriter::WriteFaceNeighbours(f, *def.GetChunk(1)); }), "");
  EXPECT_EQ(WriteWith([&](File& f) { return MeshFileChunkWriter::WriteAttachments(f, def.GetAttachments()); }),
            AtchChunk(desc.attachments).String());
}

TEST(IndexedMeshFile, WrittenChunksReadBackIntoTheSameData) {
  // A version 150 chunk written at 201 keeps its first texture set and
  // drops the colours; a missing chunk reads back as an empty one.
  Load load(Golden());
  ASSERT_EQ(load.result, R::Ok);
  const KorvexIndexedMeshDefinition& def = *load.def;
  Bytes info;
  // The 2 after the floats is the number of chunks. It must match the two CHNK written by the loop
  // below, since a file that claims more chunks than it holds fails to load.
  info.U32(102).Floats({0, 0, 0, 0, 0, 0, 1}).U32(2).U32(0).U32(0);
  Bytes body;
  body.Tag("IDXM").Chunk("INFO", info);
  // Both elements are cast to the same pointer type because the loop's type is deduced from the
  // braced list, and a bare nullptr would not match the chunk pointer.
  for (const GeometryChunk* chunk : {static_cast<const GeometryChunk*>(def.GetChunk(1)), static_cast<const GeometryChunk*>(nullptr)}) {
    Bytes payload;
    payload.I32(100).U32(0);
    // MATL comes before GEOM inside a CHNK. Each writer call has its own temporary file, and the
    // two results are joined here.
    const std::string written =
        WriteWith([&](File& f) { return MeshFileChunkWriter::WriteMaterial(f, *def.GetMaterial(1)); }) +
        WriteWith([&](File& f) { return MeshFileChunkWriter::WriteGeometry(f, chunk, PString("rust"), 0); });
    payload.data.insert(payload.data.end(), written.begin(), written.end());
    body.Chunk("CHNK", payload);
  }
  Bytes file;
  // The size covers everything after these 8 bytes, the IDXM tag included.
  file.Tag("ZURF").U32(static_cast<uint32_t>(body.data.size())).Append(body);
  Load again(file.String());
  ASSERT_EQ(again.result, R::Ok) << again.def->GetErrorText();
  ASSERT_EQ(again.def->GetChunkCount(), 1u);  // the empty one is dropped
  const GeometryChunk* c = again.def->GetChunk(0);
  EXPECT_EQ(c->GetPrimitiveKind(), GeometryChunk::kTriangleStrip);
  for (uint32_t v = 0; v < 4; ++v) {
    EXPECT_EQ(Item<float>(c, kVertexItemPosition, v, 0), Item<float>(def.GetChunk(1), kVertexItemPosition, v, 0));
    EXPECT_EQ(Item<float>(c, kVertexItemTexCoord0, v, 1), Item<float>(def.GetChunk(1), kVertexItemTexCoord0, v, 1));
  }
  // The first load already turned the stored power of 4 into 10 and the specular into 0. Writing
  // and reading again must not change the material any further.
  EXPECT_EQ(again.def->GetMaterial(0)->GetDisplayMaterial(), def.GetMaterial(1)->GetDisplayMaterial());
  EXPECT_STREQ(again.def->GetChunkMaterialName(0).c_str(), "rust");
}

}  // namespace

// ---- the level form of GEOM and the progressive trailer ----

namespace {

// Reads one GEOM alone, in either form, for a chunk whose material is made first.
int ReadGeometryAlone(const GeometryDesc& g, bool level, bool hardware, std::unique_ptr<KorvexIndexedMeshDefinition>& def) {
  // Each call replaces the caller's definition, so nothing from an earlier read can help a later
  // one. A chunk pointer taken from the previous definition is no longer valid after this.
  def = std::make_unique<KorvexIndexedMeshDefinition>();
  TestOwner owner;
  MeshMaterialRecord record;
  record.name = PString("plank.m.onetex");
  int result = -1;
  // Has to come before the geometry is read, for the same index 0: the material is what creates
  // the geometry chunk.
  def->MakeMaterial(result, nullptr, &owner, 0, record);
  EXPECT_EQ(result, R::Ok);
  const std::string bytes = GeomChunk(g).String();
  def->GetFile().Assign(bytes.data(), bytes.size());
  if (level)
    def->ReadLevelGeometry(result, 0, kDefaultColour, hardware);
  else
    def->ReadGeometry(result, 0, kDefaultColour);
  if (result == R::Ok) {
    // A successful read must stop exactly at the end of the chunk. A position short of it or past
    // it would put the reader out of step with the next chunk of a real file.
    EXPECT_EQ(def->GetFile().Position(), bytes.size());
  }
  return result;
}

TEST(IndexedMeshFile, LevelGeometryFormAndItsExactEnd) {
  std::unique_ptr<KorvexIndexedMeshDefinition> def;
  for (int32_t version : {101, 103, 150, 199, 200, 201}) {
    SCOPED_TRACE(version);
    GeometryDesc g = GeometryDesc::Triangle();
    g.version = version;
    g.levelForm = true;
    g.materialName = "plank.m.onetex";
    ASSERT_EQ(ReadGeometryAlone(g, true, false, def), R::Ok) << def->GetErrorText();
    EXPECT_EQ(Item<float>(def->GetChunk(0), kVertexItemTexCoord0, 2, 1), 1.0f);
    // In the level form the name is there from version 103 on, while the indexed form has it from
    // 200 on.
    EXPECT_STREQ(def->GetChunkMaterialName(0).c_str(), version >= 103 ? "plank.m.onetex" : "");
    // Bytes the level form leaves unread make it fail; the indexed form skips them.
    g.padding = 4;
    // The same four extra bytes are tried in both forms, and it is the form alone that decides
    // between failure and success.
    EXPECT_EQ(ReadGeometryAlone(g, true, false, def), R::BadFormat);
    g.levelForm = false;
    EXPECT_EQ(ReadGeometryAlone(g, false, false, def), R::Ok);
  }
}

TEST(IndexedMeshFile, LevelGeometryTakesTheLevelsSkinningChoice) {
  std::unique_ptr<KorvexIndexedMeshDefinition> def;
  GeometryDesc g = GeometryDesc::Triangle();
  g.levelForm = true;
  g.weightsPerVertex = 2;
  // The skinning choice comes in as an argument here. The chunk gets weights for hardware
  // skinning, although the definition never loaded an INFO and still reports that it does not skin
  // in hardware itself.
  ASSERT_EQ(ReadGeometryAlone(g, true, true, def), R::Ok) << def->GetErrorText();
  EXPECT_EQ(Item<uint32_t>(def->GetChunk(0), kVertexItemPackedWeights, 2), 0xFF000000u);
  EXPECT_FALSE(def->IsHardwareSkinning());
  ASSERT_EQ(ReadGeometryAlone(g, true, false, def), R::Ok);
  EXPECT_TRUE(def->GetChunk(0)->GetHint().softwareSkinning);
}

class ProgressiveDefinition : public KorvexIndexedMeshDefinition {
 public:
  // Switches on reading of the trailer. The flag must be set before Load, and for that reason the
  // test below calls Load itself and does not go through the Load helper.
  ProgressiveDefinition() { m_progressive = true; }
};

TEST(IndexedMeshFile, ProgressiveTrailer) {
  // A progressive mesh may leave PMIN out or have an empty one, and both load. A version other
  // than 101 fails, and so do counts the file cannot hold: the last case claims 0x40000000 entries
  // twice over in a chunk of 20 bytes.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> trailer;
    int want;
  } cases[] = {
      {"no PMIN", [](Bytes&) {}, R::Ok},
      {"empty PMIN", [](Bytes& b) { b.Tag("PMIN").U32(20).U32(101).U32(0).U32(0).U32(0).U32(0); }, R::Ok},
      {"PMIN with data",
       [](Bytes& b) {
         b.Tag("PMIN").U32(20 + 4 * 8).U32(101).U32(2).U32(1).U32(1).U32(1);
         b.U32(7).U32(8).U32(0).U32(0).U32(0).U32(2).U32(0).U32(1).U32(1);
       },
       R::Ok},
      {"PMIN version 100", [](Bytes& b) { b.Tag("PMIN").U32(20).U32(100).U32(0).U32(0).U32(0).U32(0); },
       R::BadFormat},
      {"PMIN counts beyond the file",
       [](Bytes& b) { b.Tag("PMIN").U32(20).U32(101).U32(0x40000000u).U32(0x40000000u).U32(0).U32(0); },
       R::BadFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeshDesc m = Triangle();
    m.attachments = {{"a.cab", {0, 0, 0}}};
    c.trailer(m.trailer);
    const std::string bytes = IndexedMesh(m).String();
    ProgressiveDefinition def;
    def.GetFile().Assign(bytes.data(), bytes.size());
    TestOwner owner;
    int result = -1;
    def.Load(result, nullptr, nullptr, &owner, 0);
    EXPECT_EQ(result, c.want) << def.GetErrorText();
    // Checked in the failing cases too: the attachments come before PMIN in the file, so they have
    // been read by the time the trailer is refused.
    EXPECT_EQ(def.GetAttachments().size(), 1u);
  }
}

}  // namespace

// ---- influences into blend slots ----

namespace {

struct Blend {
  // Fractions for the float items, but whole byte values from 0 to 255 for the packed item; the
  // expected values in the table follow the same rule.
  float weights[4];
  uint8_t index[4];
};

// A triangle whose vertex 2 is influenced by `influences` bones in turn
// (weights 0.1, 0.2, ...), loaded for hardware skinning with the given
// weight item, then ApplyInfluences.
Blend ApplyTo(uint32_t weightItem, uint32_t influences, uint32_t* matrices = nullptr, uint32_t bones = 0) {
  MeshDesc m = Triangle();
  // These stated maxima, not the bones in the lists, decide on hardware skinning. They stay within
  // four influences and the palette of 24 even when a caller asks for 30 bones, so the limit on
  // the palette can be tested with skinning on.
  m.maxInfluences = 4, m.maxBones = 5;
  m.chunks[0].geometry.weightsPerVertex = 4;
  // 0 means as many bones as influences, so every bone then acts on vertex 2.
  if (!bones) bones = influences;
  for (uint32_t b = 0; b < bones; ++b) {
    BoneDesc bone{"bone" + std::to_string(b), b ? "bone0" : "", {0, 0, 0}, {}};
    // Bones past the wanted number of influences are tied to vertex 0. They still take a place in
    // the palette but leave vertex 2, the one read back below, alone.
    bone.lists.push_back({0, {{b < influences ? 2u : 0u, 0.1f * float(b + 1), {0, 0, 0}}}});
    m.bones.push_back(bone);
  }
  MaterialManager manager;
  manager.RegisterType("onetex", MakeLayoutMaterial);
  g_layout = StandardGeometryChunk::Layout{kVertexItemPosition, weightItem, kVertexItemBlendIndices};
  Display display;
  display.SetCapability(KorvexIndexedMeshDefinition::kSkinningCapability, true);
  MeshConfig config;
  // The setting must fit the item in the layout: floats for the Weights items, and the default for
  // the packed one.
  if (weightItem != kVertexItemPackedWeights) config.HardwareAnimationFloatPrecision.Set(true);
  Load load(IndexedMesh(m).String(), &manager, &display, config);  // applies the influences
  EXPECT_EQ(load.result, R::Ok) << load.def->GetErrorText();
  const GeometryChunk* c = load.def->GetChunk(0);
  if (matrices) *matrices = c->GetNumInfluenceMatrices();
  Blend blend{};
  // Counts the floats in the item from its distance to kVertexItemWeights1, which gives 1, 2 or 4
  // for the items used here; the constants must therefore stay consecutive. 0 stands for the
  // packed item. Slots the item does not have keep the zeros of blend{}.
  const uint32_t floats = weightItem == kVertexItemPackedWeights ? 0 : weightItem - kVertexItemWeights1 + 1;
  for (uint32_t k = 0; k < floats; ++k) blend.weights[k] = Item<float>(c, weightItem, 2, k);
  if (!floats) {
    const uint32_t packed = Item<uint32_t>(c, kVertexItemPackedWeights, 2);
    // Slot 0 is the top byte, so the shifts are 24, 16, 8 and 0.
    for (uint32_t k = 0; k < 4; ++k) blend.weights[k] = float((packed >> (24 - 8 * k)) & 0xFF);
  }
  for (uint32_t k = 0; k < 4; ++k) blend.index[k] = Item<uint8_t>(c, kVertexItemBlendIndices, 2, k);
  return blend;
}

// Influences take the slots in the order of the bones. The index is the bone number times 3, so
// bones 0, 1 and 2 give 0, 3 and 6. When a slot is left over, 254 marks the end in the first free
// one. In the packed row, 0.1 x 255 is 25.5 and rounds to 26, and 0.2 x 255 is 51.
TEST(IndexedMeshFile, InfluencesFillBlendSlotsInTurnAndNeverPastThem) {
  struct Case {
    uint32_t item, influences;
    Blend want;
  } cases[] = {
      {kVertexItemWeights4, 1, {{.1f, 0, 0, 0}, {0, 254, 0, 0}}},
      {kVertexItemWeights4, 2, {{.1f, .2f, 0, 0}, {0, 3, 254, 0}}},
      {kVertexItemWeights4, 3, {{.1f, .2f, .3f, 0}, {0, 3, 6, 254}}},
      {kVertexItemWeights4, 4, {{.1f, .2f, .3f, .4f}, {0, 3, 6, 9}}},
      {kVertexItemWeights4, 5, {{.1f, .2f, .3f, .4f}, {0, 3, 6, 9}}},  // a fifth is left out
      {kVertexItemWeights2, 3, {{.1f, .2f, 0, 0}, {0, 3, 0, 0}}},      // no marker past two slots
      {kVertexItemWeights1, 3, {{.3f, 0, 0, 0}, {6, 0, 0, 0}}},        // one slot: the last stays
      {kVertexItemPackedWeights, 2, {{26, 51, 0, 0}, {0, 3, 254, 0}}},  // round(w x 255)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "item " << c.item << ", " << c.influences << " influences");
    const Blend got = ApplyTo(c.item, c.influences);
    for (int k = 0; k < 4; ++k) {
      // Compared with a small tolerance, because the weights are computed as 0.1f times a number
      // and need not equal a literal such as .3f to the last bit.
      EXPECT_FLOAT_EQ(got.weights[k], c.want.weights[k]) << "slot " << k;
      EXPECT_EQ(got.index[k], c.want.index[k]) << "slot " << k;
    }
  }
}

TEST(IndexedMeshFile, BonesBeyondThePaletteAreLeftOut) {
  uint32_t matrices = 0;
  // Thirty bones all refer to this chunk: the first through vertex 2, the other 29 through vertex
  // 0. The number of matrices must stop at the palette size and the load must still succeed.
  ApplyTo(kVertexItemWeights4, 1, &matrices, 30);
  EXPECT_EQ(matrices, 24u);  // capability 29: a palette of 24
}

}  // namespace

namespace {

TEST(IndexedMeshFile, MaterialOfALodTableIsVersion103WithPowerAsStored) {
  for (uint32_t version : {102u, 103u}) {
    MaterialDesc md;
    md.version = version;
    md.power = 4.0f;
    const std::string bytes = MatlChunk(md).String();
    KorvexIndexedMeshDefinition def;
    def.GetFile().Assign(bytes.data(), bytes.size());
    MeshMaterialRecord record;
    int result = -1;
    // The last argument selects the form used in a LOD table. That form takes version 103 and
    // refuses 102, which a mesh file may use, and it keeps a power of 4 that a mesh file would
    // raise to 10.
    def.ReadMaterial(result, record, true);
    ASSERT_EQ(result, version == 103 ? R::Ok : R::BadVersion);
    if (version == 103) {
      EXPECT_EQ(record.display.power, 4.0f);
    }
  }
}

}  // namespace
