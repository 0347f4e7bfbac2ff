// Making a mesh's materials: through the material manager, with and without
// substitutes, without a manager, from a geometry description, and the
// texture requests handed to them.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mesh/KorvexIndexedMeshDefinition.h"
#include "platform/zun/render3d/GeometryConfigData.h"
#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/rendersystem/MaterialManager.h"
#include "platform/zun/standard/ConfigParser.h"
#include "platform/zun/standard/Rand.h"
#include "platform/zun/standard/String.h"
#include "tests/mesh/MeshFileBuilder.h"

namespace {

using namespace Zun;
using meshtest::TestOwner;
namespace R = Zun::MeshFileResult;

// Sample values the MakeMaterial test reads back from the finished material: opacity 0.5, power 30
// and the property RustAge. Changing one here means changing the expectation there. The record
// asks for no textures; a test that needs some adds them.
MeshMaterialRecord Record(const char* name) {
  MeshMaterialRecord record;
  record.name = PString(name);
  record.flag = true;
  record.opacity = 0.5f;
  record.display.power = 30.0f;
  record.properties = {{PString("RustAge"), PString("0.3")}};
  return record;
}

// A name is split at ".m.": "plank.m.onetex" gives the material "plank" of type "onetex". With a
// manager an unknown type fails, unless the owner allows substitutes; then a "onetex" material
// stands in and keeps the full name asked for as its request name. A name with nothing before
// ".m." fails even then. Without a manager the type is not looked up, so "bogus" is kept as it is.
TEST(MeshMaterial, MakeMaterialResults) {
  struct Case {
    const char* name;
    bool withManager, substitutes;
    int want;
    const char* materialName;
    const char* requestName;
    const char* creationType;
  } cases[] = {
      {"plank.m.onetex", true, false, R::Ok, "plank", "", "onetex"},
      {"plank.m.bogus", true, false, R::MaterialTypeUnknown, nullptr, nullptr, nullptr},
      {"", true, false, R::MaterialNotMade, nullptr, nullptr, nullptr},
      {"plank.m.bogus", true, true, R::Ok, "plank", "plank.m.bogus", "onetex"},
      {".m.bogus", true, true, R::MaterialNotMade, nullptr, nullptr, nullptr},
      {"plank.m.bogus", false, false, R::Ok, "plank", "", "bogus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.substitutes ? " with substitutes" : ""));
    MaterialManager manager;
    TestOwner owner;
    owner.substitutes = c.substitutes;
    KorvexIndexedMeshDefinition def;
    int result = -1;
    def.MakeMaterial(result, c.withManager ? &manager : nullptr, &owner, 0, Record(c.name));
    ASSERT_EQ(result, c.want);
    // A failed call must leave its slot empty. The failing rows stop here, so their null strings
    // never reach the comparisons below.
    if (c.want != R::Ok) {
      EXPECT_EQ(def.GetMaterial(0), nullptr);
      continue;
    }
    const Material* m = def.GetMaterial(0);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetName().c_str(), c.materialName);
    EXPECT_STREQ(m->GetRequestName().c_str(), c.requestName);
    EXPECT_STREQ(m->GetCreationType().c_str(), c.creationType);
    EXPECT_EQ(m->GetFlags() & Material::kFlagMesh, uint32_t{Material::kFlagMesh});
    EXPECT_EQ(m->GetOpacity(), 0.5f);
    EXPECT_EQ(m->GetDisplayMaterial().power, 30.0f);
    EXPECT_STREQ(m->FindProperty(PString("RustAge")).c_str(), "0.3");
    // The record sets no parameter. With a manager 0.25 and one name noted by the owner are
    // expected, without one 0 and none, so the owner has a part only when a manager is given.
    EXPECT_EQ(m->GetParameter(), c.withManager ? 0.25f : 0.0f);
    EXPECT_EQ(owner.requested.size(), c.withManager ? 1u : 0u);
  }
}

// A material whose texture setter gives a chosen answer.
int g_answer = 0;
// The paths in the order they were set, from all scripted materials alike, which is why the test
// clears the list just before it applies the requests.
std::vector<std::string> g_paths;
class ScriptedMaterial : public Material {
 public:
  using Material::Material;
  // The base class still does its own work; only its answer is replaced by the one the test chose.
  int SetTexture(uint32_t stage, const PString& path, float amount) override {
    Material::SetTexture(stage, path, amount);
    g_paths.push_back(path.c_str());
    return g_answer;
  }
};
Material* MakeScripted(MaterialManager* manager) { return new ScriptedMaterial(manager); }
Material* MakeScriptedOptional(MaterialManager* manager) {
  Material* m = new ScriptedMaterial(manager);
  m->SetFlags(Material::kFlagTexturesOptional);
  return m;
}

// Answer 0 counts as satisfied. Answer 2 puts the material on the pending list unless its textures
// are optional, and answer 5 puts it there in both cases.
TEST(MeshMaterial, TextureRequestsAreLookedUpBesideTheMeshAndUnsatisfiedOnesListed) {
  struct Case {
    int answer;
    bool optional;
    bool pending;
  } cases[] = {{0, false, false}, {2, false, true}, {2, true, false}, {5, false, true}, {5, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    MaterialManager manager;
    manager.RegisterType("scripted", c.optional ? MakeScriptedOptional : MakeScripted);
    TestOwner owner;
    KorvexIndexedMeshDefinition def;
    def.SetName(PString("assets/train/body.im"));
    MeshMaterialRecord record = Record("hull.m.scripted");
    // One path with forward slashes and one with a drive and backslashes: only the file name is
    // kept, its case unchanged, and the mesh's folder goes before it. "foo/bar/Tex.TGA" becomes
    // "assets/train/Tex.TGA".
    record.textures = {{0, "foo/bar/Tex.TGA", 1.0f}, {1, "c:\\Other\\Decal.tga", 0.5f}};
    int result = -1;
    def.MakeMaterial(result, &manager, &owner, 0, record);
    ASSERT_EQ(result, R::Ok);
    // Making the material only queues its two requests. They reach SetTexture in
    // ApplyTextureRequests, which also empties the queue.
    EXPECT_EQ(def.GetTextureRequestCount(), 2u);
    g_answer = c.answer;
    g_paths.clear();
    def.ApplyTextureRequests();
    EXPECT_EQ(g_paths, (std::vector<std::string>{"assets/train/Tex.TGA", "assets/train/Decal.tga"}));
    EXPECT_EQ(def.GetTextureRequestCount(), 0u);
    // Both textures got the same answer, yet the material is listed once, not once for each
    // texture.
    ASSERT_EQ(def.GetPendingTextureMaterials().size(), c.pending ? 1u : 0u);
    if (c.pending) {
      EXPECT_EQ(def.GetPendingTextureMaterials()[0], def.GetMaterial(0));
    }
  }
}

const char kDescription[] = R"(version 1.0
chunk {
  material rust {
    opacity 0.5
    power 0.2
  }
  position 0 0 0
  position 1 0 0
  position 0 1 0
  index 0 1 2
}
chunk {
  material rust {
    texture 0 rust.tga 1
  }
  position 0 0 0
  position 1 0 0
  position 0 1 0
  index 0 1 2
}
chunk {
  material plank.m.onetex {
  }
  position 0 0 0
  position 1 0 0
  position 0 1 0
  index 0 1 2
}
)";

// The description above, parsed, with a definition to make its materials.
struct DescriptionFixture : testing::Test {
  void SetUp() override {
    // The length leaves out the literal's closing zero byte. A failed assertion here keeps the
    // test body from running on an empty description.
    ASSERT_EQ(parser.Parse(kDescription, sizeof kDescription - 1), 0);
    ASSERT_TRUE(description.LoadConfigData(*parser.GetRoot())) << description.ErrorText();
  }
  ConfigParser parser;
  GeometryConfigData description;
  MaterialManager manager;
  TestOwner owner;
  KorvexIndexedMeshDefinition def;
};

TEST_F(DescriptionFixture, MaterialsGetUniqueDecoratedNamesAndScaledPower) {
  def.SetName(PString("meshes/Body Shell.im"));
  // Two generators with one seed: the definition draws from the first, and the second repeats the
  // same numbers so that the test can work out the names.
  Rand random(7), expected(7);
  def.SetRandom(&random);
  for (uint32_t chunk = 0; chunk < 3; ++chunk) {
    int result = -1;
    def.CreateMaterial(result, &manager, &owner, description, chunk);
    ASSERT_EQ(result, R::Ok) << chunk;
  }
  String first, second;
  // The mesh's name loses its folder and extension, and the drawn number goes in as hex. The chunk
  // without a texture ends in ".m.notex", the one with a texture in ".m.onetex". The third chunk's
  // name already has its ".m." part and is used unchanged, without a draw.
  first.Format("KorvexIndexedMeshDefinition::CreateMaterial> *Body Shell*%x*rust*.m.notex", expected.Next32());
  second.Format("KorvexIndexedMeshDefinition::CreateMaterial> *Body Shell*%x*rust*.m.onetex", expected.Next32());
  ASSERT_EQ(owner.requested.size(), 3u);
  EXPECT_EQ(owner.requested[0], first.c_str());
  EXPECT_EQ(owner.requested[1], second.c_str());
  EXPECT_EQ(owner.requested[2], "plank.m.onetex");
  EXPECT_NE(def.GetMaterial(0), def.GetMaterial(1));

  const Material* m = def.GetMaterial(0);
  // The description gives power as a fraction and the material holds it times 128, so 0.2 becomes
  // 25.6.
  EXPECT_EQ(m->GetDisplayMaterial().power, 0.2f * 128.0f);
  EXPECT_EQ(m->GetOpacity(), 0.5f);
  EXPECT_EQ(def.GetTextureRequestCount(), 1u);
}

TEST_F(DescriptionFixture, AGeneratedNameDrawnTwiceIsDrawnAgain) {
  def.SetName(PString("body.im"));
  Rand random(11), expected(11);
  def.SetRandom(&random);
  int result = -1;
  def.CreateMaterial(result, &manager, &owner, description, 0);
  ASSERT_EQ(result, R::Ok);
  random.Seed(11);  // the next draw repeats the first
  def.CreateMaterial(result, &manager, &owner, description, 0);
  ASSERT_EQ(result, R::Ok);
  // Skips the number that was drawn twice. The second material must carry the one after it, so a
  // name already in use costs one more draw.
  expected.Next32();
  String second;
  second.Format("KorvexIndexedMeshDefinition::CreateMaterial> *body*%x*rust*.m.notex", expected.Next32());
  ASSERT_EQ(owner.requested.size(), 2u);
  EXPECT_NE(owner.requested[0], owner.requested[1]);
  EXPECT_EQ(owner.requested[1], second.c_str());
}

}  // namespace
