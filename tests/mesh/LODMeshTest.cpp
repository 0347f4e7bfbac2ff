// Level-of-detail meshes: the description, the LOD file written and read
// back (the whole mesh road from cube.lm.txt), material sharing, the bone
// table, damaged files, and the LOD instances' level choice, culling and
// animation.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/threads/OverlappedResourceSystem.h"
#include "mesh/KorvexIndexedMeshLODDefinition.h"
#include "mesh/KorvexIndexedMeshLODInstance.h"
#include "mesh/KorvexMeshResource.h"
#include "platform/zun/render3d/Camera.h"
#include "platform/zun/render3d/ParticleTypes.h"
#include "platform/zun/render3d/ViewPoint.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/MaterialManager.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/rendersystem/VertexItem.h"
#include "platform/zun/resource/ResourceSystem.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/mesh/CubeMesh.h"
#include "tests/mesh/MeshCompare.h"
#include "tests/mesh/MeshFileBuilder.h"
#include "tests/support/Fixture.h"

namespace {

using namespace Zun;
namespace R = Zun::MeshFileResult;
using meshtest::kDefaultColour;
using meshtest::TestOwner;
using ZunTest::ScopedTempFolder;

// A folder holding the cube fixtures and whatever a test adds.
class LODFolder {
 public:
  // The level files named in a description must lie in the folder before it is loaded, so the
  // fixtures are copied in first.
  LODFolder() {
    for (const char* name : {"cube.im", "cube.imtxt", "cube near.imtxt", "cube.lm.txt"})
      EXPECT_TRUE(folder.WriteFile(name, ReadFixture(std::string("mesh/") + name))) << name;
  }
  // Goes through a file of a fixed name, so a second call in the same test overwrites the first
  // text; definitions already returned are not read again from it.
  std::unique_ptr<KorvexIndexedMeshLODDefinition> Describe(const std::string& text, int& result) {
    EXPECT_TRUE(folder.WriteFile("test.lm.txt", text));
    return DescribeFile("test.lm.txt", result);
  }
  // Returns the definition even when the load fails, so that a test can look at its error text and
  // at what is left in it.
  std::unique_ptr<KorvexIndexedMeshLODDefinition> DescribeFile(const std::string& name, int& result) {
    auto def = std::make_unique<KorvexIndexedMeshLODDefinition>();
    // The full path goes in as the name before the load: it is the only thing here that tells the
    // definition which folder its level files are in.
    def->SetName(PString(folder.Join(name).c_str()));
    const std::string text = folder.ReadFile(name);
    def->GetFile().Assign(text.data(), text.size());
    def->LoadDescription(result, &display, nullptr, &owner, kDefaultColour);
    return def;
  }
  // Loads the binary form straight from memory. No file read.lm is written; the path only serves
  // as the name.
  std::unique_ptr<KorvexIndexedMeshLODDefinition> Read(const std::string& bytes, int& result) {
    auto def = std::make_unique<KorvexIndexedMeshLODDefinition>();
    def->SetName(PString(folder.Join("read.lm").c_str()));
    def->GetFile().Assign(bytes.data(), bytes.size());
    def->Load(result, &display, nullptr, &owner, kDefaultColour);
    return def;
  }
  // Returns the bytes as they stand on disk, so two saves can be compared as strings although both
  // go to the same path.
  std::string Save(const KorvexIndexedMeshLODDefinition& def, int& result) {
    def.SaveToPath(result, FilePath(folder.Join("saved.lm").c_str()));
    return folder.ReadFile("saved.lm");
  }
  // Tests declare their definitions after the LODFolder, so these are destroyed before the display
  // and the owner they were loaded with.
  ScopedTempFolder folder;
  Display display;
  TestOwner owner;
};

// The value is written without quotes, so "10" makes a distance level and "collision" a named one.
// Lines in extra land inside the braces and need their own line ends.
std::string Level(const char* value, const char* file, const char* extra = "") {
  return std::string("mesh ") + value + " {\n  name \"" + file + "\"\n" + extra + "}\n";
}

// ---- the description ----

TEST(LODDescription, Table) {
  struct Case {
    const char* what;
    std::string text;
    int result;
    // Counts level records, not mesh blocks: two distance blocks on cube.im give 2, while a
    // distance block and a named block on the same file share one record and give 1.
    uint32_t levels;
  } const cases[] = {
      {"version 1.0", "version 1.0\n" + Level("10", "cube.im"), R::Ok, 1},
      {"version 1.01", "version 1.01\n" + Level("10", "cube.im"), R::BadVersion, 0},
      {"no mesh", "version 1.0\noffset 1\n", R::BadFormat, 0},
      {"distances not increasing",
       "version 1.0\n" + Level("10", "cube.im") + Level("50", "cube.im") + Level("30", "cube.im"), R::BadFormat, 0},
      {"distance without name", "version 1.0\nmesh 10 {\n  animated true\n}\n", R::BadFormat, 0},
      {"same file twice by distance", "version 1.0\n" + Level("10", "cube.im") + Level("20", "cube.im"), R::Ok, 2},
      {"named level reuses a distance level",
       "version 1.0\n" + Level("10", "cube.im") + Level("collision", "cube.im"), R::Ok, 1},
      {"missing level file", "version 1.0\n" + Level("10", "cube.im") + Level("20", "none.im"), R::NoData, 0},
      {"unparsable", "version 1.0\nmesh {{\n", R::NoData, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LODFolder f;
    int result = -1;
    auto def = f.Describe(c.text, result);
    EXPECT_EQ(result, c.result) << def->GetErrorText();
    EXPECT_EQ(def->GetLevelCount(), c.levels);
    if (result != R::Ok) {
      // Nothing of a failed load stays, not even the levels loaded before.
      EXPECT_EQ(def->GetChunkCount(), 0u);
      EXPECT_TRUE(def->GetSwitchDistances().empty());
    }
  }
}

// Letter case does not matter, and an unknown word such as "middle" is no error but gives 0, the
// same as "center".
TEST(LODDescription, CalcPointWords) {
  const std::pair<const char*, uint32_t> cases[] = {{"center", 0}, {"NEAR", 1}, {"Far", 2}, {"middle", 0}};
  for (const auto& [word, want] : cases) {
    LODFolder f;
    int result = -1;
    auto def = f.Describe("version 1.0\n" + Level("10", "cube.im") + "calcPoint " + word + "\n", result);
    ASSERT_EQ(result, R::Ok);
    EXPECT_EQ(def->GetCalcPoint(), want) << word;
    // The text sets neither value, so these are what a description gets when it leaves them out.
    EXPECT_EQ(def->GetMultiplier(), 1.0f);
    EXPECT_EQ(def->GetOffset(), 0.0f);
  }
}

TEST(LODDescription, MoreThan128DistanceLevelsAreRefused) {
  for (uint32_t count : {128u, 129u}) {
    LODFolder f;
    std::string text = "version 1.0\n";
    // Distances must increase from level to level, hence 1, 2, 3 and so on; with equal ones the
    // load would fail for another reason than the count.
    for (uint32_t i = 0; i < count; ++i) text += Level(std::to_string(i + 1).c_str(), "cube near.imtxt");
    int result = -1;
    auto def = f.Describe(text, result);
    EXPECT_EQ(result, count <= 128 ? R::Ok : R::BadFormat) << count;
    // One level too many costs the whole load: 129 leaves 0 levels, not the first 128.
    EXPECT_EQ(def->GetLevelCount(), count <= 128 ? count : 0u);
  }
}

TEST(LODDescription, CubeFixture) {
  LODFolder f;
  int result = -1;
  auto def = f.DescribeFile("cube.lm.txt", result);
  ASSERT_EQ(result, R::Ok) << def->GetErrorText();
  ASSERT_EQ(def->GetLevelCount(), 3u);
  // Three levels but two distances: the level named "collision" is chosen by name and has no
  // switch distance.
  EXPECT_EQ(def->GetSwitchDistances(), (std::vector<float>{10.0f, 50.0f}));
  ASSERT_EQ(def->GetLevelNames().size(), 1u);
  EXPECT_STREQ(def->GetLevelNames()[0].name.c_str(), "collision");
  // The named level follows the two distance levels, so its index is 2.
  EXPECT_EQ(def->GetLevelNames()[0].level, 2u);
  EXPECT_TRUE(def->GetLevelNames()[0].animated);
  // 1 is the value that the word "near" gives.
  EXPECT_EQ(def->GetCalcPoint(), 1u);
  EXPECT_EQ(def->GetOffset(), 2.5f);
  EXPECT_EQ(def->GetAnimationCutOff(), 40.0f);
  EXPECT_EQ(def->GetAttachmentCutOff(), 120.0f);
  EXPECT_EQ(def->GetLevel(0)->chunkCount, 1u);
  EXPECT_EQ(def->GetLevel(1)->chunkCount, 2u);
  // The last level is current.
  EXPECT_EQ(def->GetChunkCount(), 2u);
  EXPECT_EQ(def->GetChunk(0), def->GetLevel(2)->chunks[0]);
  // The first level's attachments, the lower-case cull mark taken off.
  ASSERT_EQ(def->GetAttachments().size(), 2u);
  EXPECT_STREQ(def->GetAttachments()[0].name.c_str(), "a.lamp");
  ASSERT_EQ(def->GetCullPoints().size(), 1u);
  EXPECT_STREQ(def->GetCullPoints()[0].c_str(), "a.lamp");
  // Bones in the order they first appear; lists per level.
  const auto& table = def->GetBoneTable();
  ASSERT_EQ(table.size(), 4u);
  const char* names[] = {"b.root", "b.tail", "b.lid", "b.stray"};
  for (size_t b = 0; b < 4; ++b) EXPECT_STREQ(table[b].bone.name.c_str(), names[b]);
  // The lists of a bone are indexed by level and reach only as far as the last level that uses the
  // bone, so the size can be smaller than the level count and must be checked before indexing.
  EXPECT_EQ(table[1].levels.size(), 1u);  // b.tail: the near level only
  EXPECT_EQ(table[0].levels.size(), 3u);
  EXPECT_EQ(table[0].levels[0].size(), 1u);
  // b.lid first appears in level 1. Its place for level 0 still exists and is empty, which keeps
  // the index equal to the level number.
  EXPECT_EQ(table[2].levels[0].size(), 0u);
  EXPECT_EQ(table[2].levels[1].size(), 2u);
  // The near level's palette names the table's bones.
  const GeometryChunk* near = def->GetLevel(0)->chunks[0];
  // This test leaves the display's skinning capability as it is, so the palette is compared only
  // when the chunk has one with two slots.
  if (near->GetNumInfluenceMatrices() == 2) {
    EXPECT_EQ(near->GetInfluenceBone(0), 0u);
    EXPECT_EQ(near->GetInfluenceBone(1), 1u);
  }
  // Besides the flat table the definition offers the bones as a particle tree, in which b.tail can
  // be found by name from the root.
  ASSERT_NE(def->GetRootBone(), nullptr);
  EXPECT_NE(def->GetRootBone()->FindByName(PString("b.tail")), nullptr);
  EXPECT_TRUE(def->IsAnimated());
}

// ---- the mesh road: description -> file -> definition -> the same file ----

void ExpectSameLevels(KorvexIndexedMeshLODDefinition& a, KorvexIndexedMeshLODDefinition& b) {
  // The counts are asserted before the loops because these index both definitions with the same
  // number. A failed assertion leaves only this helper, not the test that called it.
  ASSERT_EQ(a.GetLevelCount(), b.GetLevelCount());
  EXPECT_EQ(a.GetSwitchDistances(), b.GetSwitchDistances());
  EXPECT_EQ(a.GetCalcPoint(), b.GetCalcPoint());
  EXPECT_EQ(a.GetOffset(), b.GetOffset());
  EXPECT_EQ(a.GetMultiplier(), b.GetMultiplier());
  EXPECT_EQ(a.GetAnimationCutOff(), b.GetAnimationCutOff());
  EXPECT_EQ(a.GetRenderCutOff(), b.GetRenderCutOff());
  EXPECT_EQ(a.GetAttachmentCutOff(), b.GetAttachmentCutOff());
  EXPECT_EQ(a.GetCullPoints(), b.GetCullPoints());
  ASSERT_EQ(a.GetLevelNames().size(), b.GetLevelNames().size());
  for (size_t i = 0; i < a.GetLevelNames().size(); ++i) {
    EXPECT_EQ(a.GetLevelNames()[i].name, b.GetLevelNames()[i].name);
    EXPECT_EQ(a.GetLevelNames()[i].level, b.GetLevelNames()[i].level);
    EXPECT_EQ(a.GetLevelNames()[i].animated, b.GetLevelNames()[i].animated);
  }
  ASSERT_EQ(a.GetAttachments().size(), b.GetAttachments().size());
  for (uint32_t i = 0; i < a.GetAttachments().size(); ++i) {
    EXPECT_EQ(a.GetAttachmentName(i), b.GetAttachmentName(i));
    EXPECT_EQ(a.GetAttachmentPosition(i), b.GetAttachmentPosition(i));
  }
  for (uint32_t l = 0; l < a.GetLevelCount(); ++l) {
    SCOPED_TRACE("level " + std::to_string(l));
    // Selecting a level puts its chunks into the part that the mesh comparison reads, so both
    // sides have to switch together. Both definitions end on their last level.
    ASSERT_TRUE(a.SelectLevel(l) && b.SelectLevel(l));
    EXPECT_EQ(a.IsHardwareSkinning(), b.IsHardwareSkinning());
    meshtest::ExpectSameMesh(a, b, false);
  }
}

TEST(LODMeshRoad, DescriptionToFileAndBackByteIdentical) {
  // On a display that skins in software and on one that skins in hardware.
  for (bool hardware : {false, true}) {
    SCOPED_TRACE(hardware ? "hardware" : "software");
    LODFolder f;
    // Has to be set before the load, because each level records at that time whether it is skinned
    // in hardware.
    f.display.SetCapability(KorvexIndexedMeshDefinition::kSkinningCapability, hardware);
    int result = -1;
    auto described = f.DescribeFile("cube.lm.txt", result);
    ASSERT_EQ(result, R::Ok) << described->GetErrorText();
    // Makes sure that the two rounds really take different ways; otherwise the hardware round
    // could repeat the software one unnoticed.
    EXPECT_EQ(described->GetLevel(1)->hardwareSkinning, hardware);
    // A file of the user's under a name a save could once take stays.
    ASSERT_TRUE(f.folder.WriteFile("saved.lm.tmp", "mine"));
    const std::string first = f.Save(*described, result);
    ASSERT_EQ(result, R::Ok);
    EXPECT_EQ(f.folder.ReadFile("saved.lm.tmp"), "mine");
    // No fixture has a name starting with a tilde, so a file that does would be a leftover of the
    // save.
    for (const std::string& name : f.folder.Names()) EXPECT_NE(name[0], '~') << name << " stayed";

    auto read = f.Read(first, result);
    ASSERT_EQ(result, R::Ok) << read->GetErrorText();
    // Read gave the full path as the name; after the load only the file part is left.
    EXPECT_STREQ(read->GetName().c_str(), "read.lm");
    ExpectSameLevels(*described, *read);
    // Distances for the two distance levels, -1 for the named one.
    for (uint32_t l = 0; l < 3; ++l)
      EXPECT_EQ(read->GetLevel(l)->switchDistance, l == 0 ? 10.0f : l == 1 ? 50.0f : -1.0f);
    // The first bytes are already held in a string, so overwriting saved.lm does no harm.
    // Comparing the bytes also covers fields that ExpectSameLevels does not look at.
    const std::string second = f.Save(*read, result);
    ASSERT_EQ(result, R::Ok);
    EXPECT_EQ(first, second);
    // The cull mark is written back at the end of the name.
    EXPECT_NE(first.find("a.lamp:Cull"), std::string::npos);
  }
}

TEST(LODMeshRoad, SkeletonWithoutInfluencesTravelsAsABoneTree) {
  // A cube whose file has a skeleton (hip, turned arm) and no influences.
  using meshtest::Bytes;
  // The cube's own influence bones are dropped, so that the skeleton added below is the only
  // source of bones.
  meshtest::MeshDesc m = meshtest::CubeDesc();
  m.bones.clear();
  Bytes arm;
  // Name, position, orientation and number of children, in this order; 0 children ends the branch.
  arm.U32(100).Str("arm").Floats({0, 1, 0}).Floats({0, 1, 0, 0}).U32(0);
  Bytes hip;
  // The count of 1 has to agree with the one BONE chunk nested behind it; this nesting is what
  // makes arm a child of hip.
  hip.U32(100).Str("hip").Floats({0, 0, 0}).Floats({0, 0, 0, 1}).U32(1).Chunk("BONE", arm);
  m.trailer.Chunk("SKEL", Bytes().U32(100).Chunk("BONE", hip));
  LODFolder f;
  ASSERT_TRUE(f.folder.WriteFile("skeleton.im", meshtest::IndexedMesh(m).String()));
  int result = -1;
  auto described = f.Describe("version 1.0\n" + Level("10", "skeleton.im") + Level("20", "cube.im"), result);
  ASSERT_EQ(result, R::Ok) << described->GetErrorText();
  // cube.im brings influence bones: the table wins over the tree.
  EXPECT_EQ(described->GetBoneTable().size(), 3u);
  auto lone = f.Describe("version 1.0\n" + Level("10", "skeleton.im"), result);
  ASSERT_EQ(result, R::Ok) << lone->GetErrorText();
  // Without influences there is nothing to put in the table, yet the root bone exists. The two
  // have to be tested separately.
  EXPECT_TRUE(lone->GetBoneTable().empty());
  ASSERT_NE(lone->GetRootBone(), nullptr);
  const std::string first = f.Save(*lone, result);
  ASSERT_EQ(result, R::Ok);
  // The file holds either form of the bones: here the tree is written and the table is left out.
  EXPECT_NE(first.find("RBOT"), std::string::npos);
  EXPECT_EQ(first.find("BONT"), std::string::npos);
  auto read = f.Read(first, result);
  ASSERT_EQ(result, R::Ok) << read->GetErrorText();
  EXPECT_EQ(meshtest::Tree(read->GetRootBone()), "hip(arm)");
  const Particle* readArm = read->GetRootBone()->FindByName(PString("arm"));
  ASSERT_NE(readArm, nullptr);
  // The arm's own position has to survive the trip, not only the names and the nesting.
  EXPECT_EQ(readArm->GetFramePosition(), Vector3(0.0f, 1.0f, 0.0f));
  EXPECT_EQ(f.Save(*read, result), first);
  // Without bones the resource makes a static instance.
  EXPECT_FALSE(read->IsAnimated());
}

// The save must refuse before it creates the file: with no level the result is NothingToWrite and
// no empty saved.lm is left behind.
TEST(LODMeshRoad, DefinitionWithoutLevelsWritesNothing) {
  LODFolder f;
  KorvexIndexedMeshLODDefinition def;
  int result = -1;
  f.Save(def, result);
  EXPECT_EQ(result, R::NothingToWrite);
  EXPECT_FALSE(File::Exists(File::Path(f.folder.Join("saved.lm").c_str())));
}

// Each level file brings its own material objects when it is loaded. CompleteLoad is the step that
// lets equal ones become a single object, so the pointers differ before it and agree after it.
TEST(LODMeshRoad, CompletionSharesEqualMaterialsAcrossLevels) {
  LODFolder f;
  int result = -1;
  auto def = f.Describe("version 1.0\n" + Level("10", "cube.im") + Level("20", "cube.imtxt"), result);
  ASSERT_EQ(result, R::Ok) << def->GetErrorText();
  ASSERT_NE(def->GetLevel(0)->materials[0], def->GetLevel(1)->materials[0]);
  // The cube's texture file is not there: its material cannot draw yet.
  EXPECT_EQ(def->CompleteLoad(&f.display), R::MaterialsNotReady);
  // The sharing has taken place although CompleteLoad reported that materials are not ready; the
  // result speaks of drawing only.
  EXPECT_EQ(def->GetLevel(0)->materials[0], def->GetLevel(1)->materials[0]);
  // The lid materials differ by name decoration: each keeps its own.
  EXPECT_EQ(def->GetMaterial(0), def->GetLevel(0)->materials[0]);
}

// ---- damaged files ----

std::string CubeFile(LODFolder& f) {
  // Produces the sound file that the tests below cut, alter or load repeatedly.
  int result = -1;
  auto def = f.DescribeFile("cube.lm.txt", result);
  // A fatal assertion cannot be used in a function that returns a value; a caller notices a failed
  // save by the content it gets.
  EXPECT_EQ(result, R::Ok);
  return f.Save(*def, result);
}

TEST(LODMeshFile, EveryTruncationFailsAndLeavesNoLevel) {
  LODFolder f;
  const std::string file = CubeFile(f);
  ASSERT_FALSE(file.empty());
  // Lengths up to 400 are tried one by one and later ones in steps of 7, which bounds the number
  // of loads. The full length is left out, since the uncut file is sound.
  for (size_t length = 0; length < file.size(); length += (length < 400 ? 1 : 7)) {
    int result = -1;
    auto def = f.Read(file.substr(0, length), result);
    ASSERT_NE(result, R::Ok) << "cut at " << length;
    EXPECT_EQ(def->GetLevelCount(), 0u);
    EXPECT_EQ(def->GetChunkCount(), 0u);
    // A failure has to say something: an empty error text is an error of the loader too.
    EXPECT_STRNE(def->GetErrorText(), "");
  }
}

// A changed file may still load, for instance when the byte belongs to a coordinate or already had
// the new value. Only a failed load is held to the rule that it has an error text and no levels.
TEST(LODMeshFile, MutatedFilesNeverCrash) {
  LODFolder f;
  const std::string file = CubeFile(f);
  for (size_t at = 0; at < file.size(); at += (at < 600 ? 1 : 5))
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t(file[at] + 1)}) {
      // Starts from the sound file each time, so only one byte differs. The third value is the old
      // byte plus 1, and it wraps from 0xFF to 0x00.
      std::string bytes = file;
      bytes[at] = static_cast<char>(value);
      int result = -1;
      auto def = f.Read(bytes, result);
      if (result != R::Ok) {
        EXPECT_STRNE(def->GetErrorText(), "");
        EXPECT_EQ(def->GetLevelCount(), 0u);
      }
    }
}

// A LOD file from its parts: the counts and versions a case changes.
struct LODFileDesc {
  // The INFO chunk states levels, while meshes is the number of MESH chunks really written. They
  // are kept apart so that a case can make a file claim more than it holds.
  uint32_t infoVersion = 100, levels = 1, meshes = 1, meshVersion = 100;
  uint32_t nameLevel = 0;  // the level the one level name names
  // With one material and one chunk per level only index 0 is valid for either field, so 1 is
  // already out of range.
  uint32_t chunkMaterial = 0, lchkIndex = 0;
  bool chunk = false;      // one LCHK in every MESH, with a one-material table
  std::string trailer;

  // Builds the file from the inside out, because every chunk is preceded by its size. The local
  // using is needed since the name Bytes would otherwise mean this method inside the class.
  std::string Bytes() const {
    using meshtest::Bytes;
    Bytes info;
    info.U32(infoVersion).Floats({0, 0, 0, 0, 0, 0, 1}).U32(levels).U32(0).Floats({0, 1, 0, 0, 0});
    // One level name: the count, the level it points at, the text and a closing byte.
    info.U32(1).U32(nameLevel).Str("collision").data.push_back(1);
    Bytes matt;
    // The material count follows the chunk flag, so a file without chunks has an empty table.
    matt.U32(100).U32(chunk ? 1 : 0);
    if (chunk) {
      meshtest::MaterialDesc material;
      material.version = 103;
      matt.Append(meshtest::MatlChunk(material));
    }
    Bytes body;
    body.Tag("LODM").Chunk("INFO", info).Chunk("MATT", matt);
    for (uint32_t m = 0; m < meshes; ++m) {
      Bytes mesh;
      // The last field is the switch distance m + 1. It rises from level to level, so a file with
      // 129 levels can fail by its count and not by its distances.
      mesh.U32(meshVersion).U32(chunk ? 1 : 0).U32(0).U32(0).F32(static_cast<float>(m + 1));
      if (chunk) {
        meshtest::GeometryDesc g;
        // The smallest geometry that will do: three corners and one face over them.
        g.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        g.indices = {0, 1, 2};
        g.faces = 1;
        g.version = 201;
        g.levelForm = true;
        Bytes lchk;
        // The chunk states its own place in the level and its material; both are plain numbers
        // that the loader must check.
        lchk.I32(100).U32(lchkIndex).U32(chunkMaterial).Append(meshtest::GeomChunk(g));
        mesh.Chunk("LCHK", lchk);
      }
      body.Chunk("MESH", mesh);
    }
    // The trailer goes in before the outer size is taken, so that size is still right and the
    // extra bytes are found only by comparing with the level count.
    body.data.insert(body.data.end(), trailer.begin(), trailer.end());
    Bytes whole;
    // The size covers the body from LODM on, without the outer tag and the size field itself.
    whole.Tag("ZURF").U32(static_cast<uint32_t>(body.data.size())).Append(body);
    return whole.String();
  }
};

// Each row starts from a sound description and changes one thing. The two sound rows prove that
// the builder's files load, so that a failure in another row comes from its change.
TEST(LODMeshFile, DamageTable) {
  struct Case {
    const char* what;
    std::function<void(LODFileDesc&)> change;
    int result;
  } const cases[] = {
      {"sound", [](LODFileDesc&) {}, R::Ok},
      {"sound with a chunk", [](LODFileDesc& d) { d.chunk = true; }, R::Ok},
      {"INFO version 101", [](LODFileDesc& d) { d.infoVersion = 101; }, R::BadVersion},
      {"MESH version 99", [](LODFileDesc& d) { d.meshVersion = 99; }, R::BadVersion},
      {"four billion levels", [](LODFileDesc& d) { d.levels = 0xFFFFFFFFu; }, R::BadFormat},
      {"no level", [](LODFileDesc& d) { d.levels = d.meshes = 0; }, R::BadFormat},
      {"128 distance levels", [](LODFileDesc& d) { d.levels = d.meshes = 128; }, R::Ok},
      {"129 distance levels", [](LODFileDesc& d) { d.levels = d.meshes = 129; }, R::BadFormat},
      {"level name past the levels", [](LODFileDesc& d) { d.nameLevel = 1; }, R::BadFormat},
      {"material past the table", [](LODFileDesc& d) { d.chunk = true, d.chunkMaterial = 1; }, R::BadFormat},
      {"chunk out of order", [](LODFileDesc& d) { d.chunk = true, d.lchkIndex = 1; }, R::BadFormat},
      {"bytes after the levels", [](LODFileDesc& d) { d.trailer = "MESH"; }, R::BadFormat},
  };
  LODFolder f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LODFileDesc desc;
    c.change(desc);
    int result = -1;
    auto def = f.Read(desc.Bytes(), result);
    EXPECT_EQ(result, c.result) << def->GetErrorText();
    // A sound file yields as many levels as INFO states; a refused one yields none, even when some
    // MESH chunks were readable.
    EXPECT_EQ(def->GetLevelCount(), result == R::Ok ? desc.levels : 0u);
  }
}

// The load starts the collision build over the current level when a worker
// system runs; choosing another level settles it first (thread sanitizer).
TEST(LODMeshFile, LevelChangesSettleTheBackgroundCollisionBuild) {
  LODFolder f;
  const std::string file = CubeFile(f);
  OverlappedResourceSystem system;
  // The load looks for the current system, so this has to come first. The previous one is kept and
  // put back at the end, because system is a local object.
  OverlappedResourceSystem* previous = OverlappedResourceSystem::SetCurrent(&system);
  // Odd rounds wait 1, 3 or 5 ms and even rounds go straight on, so the level change meets the
  // build at different stages. The definition is destroyed at the end of each round, while the
  // worker system still exists.
  for (int round = 0; round < 6; ++round) {
    int result = -1;
    auto def = f.Read(file, result);
    ASSERT_EQ(result, R::Ok);
    EXPECT_NE(def->GetCollisionBuildJob(), nullptr);
    if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(round));
    EXPECT_TRUE(def->SelectLevel(0));
    // The job is gone as soon as SelectLevel returns, so nothing is still reading the old level's
    // chunks when the new ones take their place.
    EXPECT_EQ(def->GetCollisionBuildJob(), nullptr);
    EXPECT_EQ(def->GetChunkCount(), 1u);
    // Choosing the level already shown keeps a build going.
    def->GetCollisionGeometry();
    EXPECT_TRUE(def->SelectLevel(0));
    EXPECT_NE(def->GetCollisionBuildJob(), nullptr);
  }
  OverlappedResourceSystem::SetCurrent(previous);
}

// ---- instances ----

struct Released {
  // Resources are counted by reference, so the smart pointer gives its reference back instead of
  // deleting the object.
  void operator()(Resource* p) const { p->ReleaseReference(); }
};

// A resource loaded from cube.lm.txt together with all it depends on, ready to make instances. The
// instances in the tests are declared after the scene and so go before it.
class LODScene {
 public:
  explicit LODScene(bool hardware = false) {
    // Comes before the load for the same reason as in the road test: the levels take the
    // capability over when they are built.
    f.display.SetCapability(KorvexIndexedMeshDefinition::kSkinningCapability, hardware);
    // The resource is given bare file names, which are looked up below this root.
    system.SetRootFolder(FilePath(f.folder.Path().c_str()));
    // With a material manager the materials hold texture objects, which the
    // resource asks whether their files have come.
    context.manager = &manager;
    auto* lod = new KorvexIndexedMeshLODResource(PString("cube.lm.txt"), &system);
    // The context carries the display and the material manager, so the resource needs it before
    // LoadTxt.
    lod->SetContext(&context);
    resource.reset(lod);
    int result = -1;
    resource->LoadTxt(result, FilePath("cube.lm.txt"));
    // A constructor cannot use a fatal assertion, so a failed load is reported here and the test
    // goes on; the tests then stop at their own check for a null instance.
    EXPECT_EQ(result, Resource::kLoaded);
    resource->LoadComplete(result);
  }
  KorvexIndexedMeshLODResource& Lod() { return *static_cast<KorvexIndexedMeshLODResource*>(resource.get()); }
  // The order matters: members are destroyed from the last to the first, so the resource goes
  // before the context, the manager, the system and the display that it was set up with.
  LODFolder f;
  ResourceSystem system;
  MaterialManager manager;
  MeshContext context{&f.display};
  std::unique_ptr<Zun::Resource, Released> resource;
};

// An animated definition makes the dynamic kind of instance, which the cast confirms. It starts on
// level 2, the one named "collision", and not on the nearest level.
TEST(LODInstance, DynamicInstanceStartsAtTheCollisionLevelAndSelectsLevels) {
  LODScene scene;
  std::unique_ptr<KorvexIndexedMeshInstance> made(scene.Lod().CreateMeshInstance());
  auto* instance = dynamic_cast<KorvexDynamicIndexedMeshLODInstance*>(made.get());
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->GetID(), 22u);
  EXPECT_EQ(instance->GetLevelCount(), 3u);
  EXPECT_EQ(instance->GetCurrentLevel(), 2u);
  EXPECT_EQ(instance->GetAnimatedLevels(), std::vector<uint32_t>{2u});
  // The rows run on one instance in this order. Selecting 3 or 100 is past the last level and is
  // ignored, so level 1 from the row before stays.
  struct Case {
    uint32_t select, level, chunks;
  } const cases[] = {{0, 0, 1}, {1, 1, 2}, {3, 1, 2}, {100, 1, 2}};
  for (const Case& c : cases) {
    instance->SelectLevel(c.select);
    EXPECT_EQ(instance->GetCurrentLevel(), c.level) << c.select;
    EXPECT_EQ(instance->GetChunkCount(), c.chunks) << c.select;
  }
  EXPECT_EQ(instance->GetTriangleCount(), 13u);
}

// With no level named "collision" the start is the last level, index 1 of 2. The instance is set
// up directly from the definition, without a resource.
TEST(LODInstance, StaticInstanceWithoutCollisionLevelStartsAtTheLast) {
  LODFolder f;
  int result = -1;
  auto def = f.Describe("version 1.0\n" + Level("10", "cube.im") + Level("20", "cube near.imtxt"), result);
  ASSERT_EQ(result, R::Ok);
  KorvexIndexedMeshLODInstance instance(nullptr);
  instance.SetUpFromResource(nullptr, *def);
  EXPECT_EQ(instance.GetID(), 21u);
  EXPECT_EQ(instance.GetCurrentLevel(), 1u);
  EXPECT_EQ(instance.GetChunkCount(), 1u);
  // Each level has a lighting flag of its own and starts dirty, so two levels give 2.
  EXPECT_EQ(instance.GetDirtyCount(), 2u);
  // An instance that was never set up has no level at all; selecting one must leave it empty
  // instead of reaching into a missing record.
  KorvexIndexedMeshLODInstance empty(nullptr);
  empty.SelectLevel(0);
  EXPECT_EQ(empty.GetLevelCount(), 0u);
  EXPECT_EQ(empty.GetChunkCount(), 0u);
}

TEST(LODInstance, CullChoosesTheDrawnRecordHidesAttachmentsAndHonoursTheRenderCutOff) {
  LODFolder f;
  int result = -1;
  // No calcPoint is given, so the value compared with the distances and cut-offs is measured to
  // the centre of the sphere.
  auto def = f.Describe("version 1.0\n" + Level("10", "cube near.imtxt") + Level("50", "cube.im") +
                            "attachmentCutOff 30\nrenderCutOff 5\n",
                        result);
  ASSERT_EQ(result, R::Ok);
  KorvexIndexedMeshLODInstance instance(nullptr);
  instance.SetUpFromResource(nullptr, *def);
  ASSERT_GT(instance.GetNumAttachmentPoints(), 0u);
  Camera camera;
  ViewPoint viewPoint(&camera, nullptr);
  // The first distance is 10, so 8 draws record 0 and 20 draws record 1; 100 is past the last
  // distance, 50, and stays on the last record. Attachments are hidden at 100, past their cut-off
  // of 30, but not at 20.
  struct Case {
    float distance;
    bool fixed;
    uint32_t record;
    bool hidden, drawn;
  } const cases[] = {
      {3.0f, false, 0, false, false},   // below the render cut-off
      {20.0f, false, 1, false, true},   // past the first switch distance
      {8.0f, false, 0, false, true},
      {100.0f, true, 0, true, true},    // a fixed level keeps its record
      {100.0f, false, 1, true, true},
  };
  uint32_t frame = 1;
  // The order of the rows counts: the fixed row keeps record 0 only because the row before it, at
  // 8, left it there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    instance.SetLevelFixed(c.fixed);
    Vector3 centre;
    float radius = 0.0f;
    instance.GetGlobalBoundingSphere(centre, radius);
    // Moving the camera along one axis from the sphere's centre makes the distance exactly the
    // number in the row.
    camera.SetPosition(centre + Vector3(0.0f, 0.0f, c.distance));
    // Cull adds the instance to the view point when it is drawn, so an uncleared list would count
    // earlier rows too.
    viewPoint.Clear();
    EXPECT_EQ(instance.Cull(viewPoint, Matrix4::Identity(), ++frame), c.drawn);
    EXPECT_EQ(viewPoint.GetAdded().size(), c.drawn ? 1u : 0u);
    EXPECT_EQ(instance.GetCurrentRecord(), c.record);
    EXPECT_EQ(instance.GetAttachmentPoint(0)->HasFlag(Element::kFlagHidden), c.hidden);
    // Triangle queries stay on the selected level.
    EXPECT_EQ(instance.GetCurrentLevel(), 1u);
  }
  // Fully transparent: not drawn.
  instance.SetOpacity(0.0f);
  // The camera still stands where the last row was drawn, so only the opacity can make this false.
  EXPECT_FALSE(instance.Cull(viewPoint, Matrix4::Identity(), ++frame));
}

TEST(LODInstance, AnimationDeadBandAndBoneNames) {
  LODScene scene;
  std::unique_ptr<KorvexIndexedMeshInstance> made(scene.Lod().CreateMeshInstance());
  auto* instance = dynamic_cast<KorvexDynamicIndexedMeshLODInstance*>(made.get());
  ASSERT_NE(instance, nullptr);
  // Children named "b." alone are no bones.
  auto* shortName = new Particle(PString("b."));
  instance->AddChild(shortName);
  Particle* root = instance->FindByName(PString("b.root"));
  ASSERT_NE(root, nullptr);
  // Cut-off 40, offset 2.5: off above 42.5, on below 37.5.
  Camera camera;
  ViewPoint viewPoint(&camera, nullptr);
  // The rows depend on each other, because between 37.5 and 42.5 the former state stays. 50
  // switches off and 40 keeps it off; 30 switches on and 41 keeps it on; 43 is above the band and
  // switches off again.
  struct Case {
    float value;
    bool off;
  } const cases[] = {{50, true}, {40, true}, {30, false}, {41, false}, {43, true}};
  uint32_t frame = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Vector3 centre;
    float radius = 0.0f;
    instance->GetGlobalBoundingSphere(centre, radius);
    // calcPoint near: the value is the distance to the enlarged sphere's surface.
    camera.SetPosition(centre + Vector3(0.0f, 0.0f, c.value + radius + 5.0f));
    // Cull works out the value and UpdateAnimation decides by it, so the two have to run in this
    // order.
    instance->Cull(viewPoint, Matrix4::Identity(), ++frame);
    EXPECT_NEAR(instance->GetValue(), c.value, 1e-3f);
    instance->UpdateAnimation(&scene.f.display);
    EXPECT_EQ((instance->GetFlags() & KorvexDynamicIndexedMeshLODInstance::kFlagAnimationOff) != 0, c.off);
    // Switching the animation off also hides the bones, here seen at the root. The child named
    // just "b." must not be touched, since it only shares the prefix.
    EXPECT_EQ(root->HasFlag(Element::kFlagHidden), c.off);
    EXPECT_FALSE(shortName->HasFlag(Element::kFlagHidden));
  }
}

// In software skinning the vertex positions in the chunk itself are rewritten, so the test can
// read the result there after each frame.
TEST(LODInstance, MovedBoneMovesTheSkinnedLevel) {
  LODScene scene;
  std::unique_ptr<KorvexIndexedMeshInstance> made(scene.Lod().CreateMeshInstance());
  auto* instance = dynamic_cast<KorvexDynamicIndexedMeshLODInstance*>(made.get());
  ASSERT_NE(instance, nullptr);
  const uint32_t level = instance->GetCurrentRecord();
  const GeometryChunk* chunk = instance->GetLevel(level)->chunks[0];
  // The checks below mean nothing for a chunk skinned in hardware, whose positions would stay as
  // they are.
  ASSERT_TRUE(chunk->GetFlags() & GeometryChunk::kFlagSoftwareSkinned);
  Display& display = scene.f.display;
  // The skin is computed once per frame number, so the test has to advance the number itself
  // before each change it wants to see.
  display.SetCurrentFrame(1);
  instance->UpdateAnimation(&display);
  // Vertex 1 of the cube hangs on b.root alone, at (2, 0, 0).
  const float before = meshtest::Item<float>(chunk, kVertexItemPosition, 1, 0);
  EXPECT_NEAR(before, 2.0f, 1e-5f);
  Particle* root = instance->FindByName(PString("b.root"));
  ASSERT_NE(root, nullptr);
  root->SetFramePosition(Vector3(1.0f, 0.0f, 0.0f));
  display.SetCurrentFrame(2);
  // Render brings the skin up to date by itself; no UpdateAnimation is called in between. The bone
  // moved by 1 in x, so the vertex goes from 2 to 3.
  instance->Render(&display, nullptr, Matrix4::Identity());
  EXPECT_NEAR(meshtest::Item<float>(chunk, kVertexItemPosition, 1, 0), 3.0f, 1e-5f);
  EXPECT_NEAR(meshtest::Item<float>(chunk, kVertexItemPosition, 1, 1), 0.0f, 1e-5f);
  // The same frame again changes nothing; a near instance (bones on) keeps
  // following its bones in the next frames.
  root->SetFramePosition(Vector3(2.0f, 0.0f, 0.0f));
  instance->Render(&display, nullptr, Matrix4::Identity());
  EXPECT_NEAR(meshtest::Item<float>(chunk, kVertexItemPosition, 1, 0), 3.0f, 1e-5f);
  Camera camera;
  ViewPoint viewPoint(&camera, nullptr);
  Vector3 centre;
  float radius = 0.0f;
  instance->GetGlobalBoundingSphere(centre, radius);
  // One unit outside the enlarged sphere gives a value of 1, far below 37.5, so the animation
  // stays on.
  camera.SetPosition(centre + Vector3(0.0f, 0.0f, radius + 5.0f + 1.0f));
  instance->Cull(viewPoint, Matrix4::Identity(), 3);
  display.SetCurrentFrame(3);
  instance->Render(&display, nullptr, Matrix4::Identity());
  EXPECT_FALSE(instance->GetFlags() & KorvexDynamicIndexedMeshLODInstance::kFlagAnimationOff);
  // The bone now stands at x = 2, so the vertex is at 2 + 2 = 4: the move is applied to the rest
  // position and not added to the last result.
  EXPECT_NEAR(meshtest::Item<float>(chunk, kVertexItemPosition, 1, 0), 4.0f, 1e-5f);
}

// In hardware the chunk holds pointers to matrices instead of rewritten vertices. The loop
// compares addresses, so a copy of the right matrix would fail as well: later bone moves could not
// reach it.
TEST(LODInstance, HardwareLevelsPointTheirChunksAtTheInstancesBones) {
  LODScene scene(true);
  std::unique_ptr<KorvexIndexedMeshInstance> made(scene.Lod().CreateMeshInstance());
  auto* instance = dynamic_cast<KorvexDynamicIndexedMeshLODInstance*>(made.get());
  ASSERT_NE(instance, nullptr);
  // One set a level, each hardware as its level was built.
  for (uint32_t l = 0; l < instance->GetLevelCount(); ++l) {
    SCOPED_TRACE(l);
    const LODLevel& level = *instance->GetLevel(l);
    ASSERT_TRUE(level.hardwareSkinning);
    EXPECT_TRUE(instance->IsHardwareSet(l));
    const GeometryChunk* chunk = level.chunks[0];
    ASSERT_GT(chunk->GetNumInfluenceMatrices(), 0u);
    // A slot of the chunk's palette gives a bone index in the shared table, and the instance's
    // bones use that same index.
    for (uint32_t s = 0; s < chunk->GetNumInfluenceMatrices(); ++s)
      EXPECT_EQ(chunk->GetInfluenceMatrix(s), instance->GetBone(chunk->GetInfluenceBone(s)).matrix.Data());
  }
  // The near level names b.tail, a bone of the table that only it has.
  const GeometryChunk* near = instance->GetLevel(0)->chunks[0];
  // Checked before slot 1 is read; the near level uses two bones, b.root in slot 0 and b.tail in
  // slot 1.
  ASSERT_EQ(near->GetNumInfluenceMatrices(), 2u);
  EXPECT_STREQ(instance->GetBone(near->GetInfluenceBone(1)).name.c_str(), "b.tail");
}

TEST(LODInstance, CopyKeepsItsOwnLightingFlagsAndAnimatedLevels) {
  LODScene scene;
  std::unique_ptr<KorvexIndexedMeshInstance> made(scene.Lod().CreateMeshInstance());
  auto* instance = dynamic_cast<KorvexDynamicIndexedMeshLODInstance*>(made.get());
  ASSERT_NE(instance, nullptr);
  std::unique_ptr<KorvexIndexedMeshInstance> copied(instance->CreateInstance());
  auto* copy = dynamic_cast<KorvexDynamicIndexedMeshLODInstance*>(copied.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetAnimatedLevels(), instance->GetAnimatedLevels());
  EXPECT_EQ(copy->GetCurrentLevel(), instance->GetCurrentLevel());
  // The material table is one block used by both instances, so a copy costs no second table.
  EXPECT_TRUE(copy->GetLevel(0)->materials.SameBlock(instance->GetLevel(0)->materials));
  // Skinned in software, the chunks are each instance's own.
  EXPECT_NE(copy->GetLevel(2)->chunks[0], instance->GetLevel(2)->chunks[0]);
  // Clears the flag of level 0 on the original only. Of three levels the original then has 2 dirty
  // and the copy still 3.
  instance->UpdateLevelLighting(nullptr, nullptr, Matrix4::Identity(), 0, false);
  EXPECT_FALSE(instance->IsLevelLightingDirty(0));
  EXPECT_TRUE(copy->IsLevelLightingDirty(0));
  EXPECT_EQ(instance->GetDirtyCount(), 2u);
  EXPECT_EQ(copy->GetDirtyCount(), 3u);
  // Turning the updates off drops the copy's flags at once, while those of the original stay.
  copy->SetUpdateLighting(false);
  EXPECT_EQ(copy->GetDirtyCount(), 0u);
  EXPECT_TRUE(instance->IsLevelLightingDirty(1));
}

TEST(LODResource, LoadsFromTheFileItWroteAndWaitsForTexturesOfEveryLevel) {
  LODScene scene;
  // The cube's texture is missing: the materials that ask for it wait.
  int result = -1;
  EXPECT_EQ(scene.resource->IsAllLoaded(result), Resource::kNotYetLoaded);
  // Asking loads nothing: once the file is there, LoadAll brings it in.
  ASSERT_TRUE(scene.f.folder.WriteFile("cube.tga", "texture"));
  // Writing the file changes nothing yet, because IsAllLoaded only reports the state and does not
  // look for new files.
  EXPECT_EQ(scene.resource->IsAllLoaded(result), Resource::kNotYetLoaded);
  EXPECT_TRUE(scene.resource->LoadAll());
  EXPECT_EQ(scene.resource->IsAllLoaded(result), Resource::kLoaded);
  // The same mesh from its LOD file, through the resource.
  scene.Lod().GetLODDefinition()->SaveToPath(result, FilePath(scene.f.folder.Join("cube.lm").c_str()));
  // The same variable holds two sets of codes: SaveToPath gives a mesh file result, Load a
  // resource state. Each has to be compared with constants of its own set.
  ASSERT_EQ(result, R::Ok);
  auto* binary = new KorvexIndexedMeshLODResource(PString("cube.lm"), &scene.system);
  // Declared after the scene and before the instance, so the instance goes first and the resource
  // is released while its system and context still exist.
  std::unique_ptr<Resource, Released> held(binary);
  binary->SetContext(&scene.context);
  binary->Load(result, FilePath("cube.lm"));
  ASSERT_EQ(result, Resource::kLoaded);
  EXPECT_EQ(binary->GetLODDefinition()->GetLevelCount(), 3u);
  EXPECT_GT(binary->CalculateDataSize(), 0u);
  std::unique_ptr<KorvexIndexedMeshInstance> instance(binary->CreateMeshInstance());
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->GetID(), KorvexDynamicIndexedMeshLODInstance::kID);
}

// The folder holds only the description, so its one level file cannot be found and the load fails
// as a whole.
TEST(LODResource, FailedDescriptionMakesNoInstance) {
  ScopedTempFolder folder;
  ASSERT_TRUE(folder.WriteFile("bad.lm.txt", "version 1.0\n" + Level("10", "missing.im")));
  ResourceSystem system;
  system.SetRootFolder(FilePath(folder.Path().c_str()));
  Display display;
  MeshContext context{&display};
  std::unique_ptr<Resource, Released> resource(new KorvexIndexedMeshLODResource(PString("bad.lm.txt"), &system));
  static_cast<KorvexIndexedMeshLODResource*>(resource.get())->SetContext(&context);
  int result = -1;
  resource->LoadTxt(result, FilePath("bad.lm.txt"));
  EXPECT_EQ(result, Resource::kFailed);
  auto* lod = static_cast<KorvexIndexedMeshLODResource*>(resource.get());
  // The definition object remains after the failure, so a non-null definition does not mean a
  // usable mesh. CreateMeshInstance has to notice this itself and returns null.
  EXPECT_NE(lod->GetDefinition(), nullptr);
  EXPECT_EQ(lod->CreateMeshInstance(), nullptr);
}

}  // namespace
