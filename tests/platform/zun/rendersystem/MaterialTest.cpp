/*
 * Tests materials and the manager that makes them. A full name such as "Wood.m.Gloss" is split
 * into a base name and a type, the type picks a creator, and the manager keeps each material so
 * that a second request returns the same one. Every successful request adds a reference the caller
 * must release. Other tests cover properties, copies, textures and the counters that record
 * drawing calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/rendersystem/MaterialManager.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/support/Fixture.h"

namespace {

using Zun::Material;
using Zun::MaterialManager;
using Zun::PString;

// One line per name: name, base, decoration, the name made sure of with no
// textures and with one, separated by tabs.
std::string NameTable(const std::string& names) {
  std::istringstream in(names);
  std::string out, name;
  while (std::getline(in, name, '\n')) {
    // Only the first column is taken as input and the others are worked out afresh. The golden
    // file can thus be fed in whole and must come back unchanged. A line without a tab is used
    // entire.
    name = name.substr(0, name.find('\t'));
    PString base, decoration;
    MaterialManager::SplitDecoratedMaterialName(PString(name.c_str()), base, decoration);
    // VerifyDecoratedName changes its argument in place, so each texture count needs its own copy
    // of the name.
    PString none(name.c_str()), one(name.c_str());
    Material::VerifyDecoratedName(none, 0);
    Material::VerifyDecoratedName(one, 1);
    out += name + "\t" + base.c_str() + "\t" + decoration.c_str() + "\t" + none.c_str() + "\t" + one.c_str() + "\n";
  }
  return out;
}

TEST(MaterialNamesTest, GoldenTableComesOutByteForByte) {
  const std::string golden = ReadFixture("zun/material-names.txt");
  // An empty file would give an empty table and pass the comparison, so that case is stopped here.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(NameTable(golden), golden);
}

TEST(MaterialNamesTest, VerifyTellsWhetherTheNameWasDecorated) {
  // The separator is recognised with a capital M too, and a name that already has a type stays
  // exactly as written. The plain name below gains ".m.onetex" and the answer is false, even
  // though the name is changed.
  PString decorated("wood.M.onetex");
  EXPECT_TRUE(Material::VerifyDecoratedName(decorated, 0));
  EXPECT_STREQ(decorated.c_str(), "wood.M.onetex");
  PString plain("wood");
  EXPECT_FALSE(Material::VerifyDecoratedName(plain, 2));
  EXPECT_STREQ(plain.c_str(), "wood.m.onetex");
}

TEST(MaterialManagerTest, FindsWhatItMadeAndCountsTheCallersReference) {
  MaterialManager manager;
  int result = -1;
  Material* a = manager.FindOrCreateMaterial(PString("Wood.m.Gloss"), result);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(result, MaterialManager::kOk);
  EXPECT_STREQ(a->GetName().c_str(), "Wood");
  EXPECT_STREQ(a->GetCreationType().c_str(), "Gloss");
  EXPECT_EQ(a->GetManager(), &manager);
  Material* again = manager.FindOrCreateMaterial(PString("Wood.m.Gloss"), result);
  EXPECT_EQ(again, a);
  // After both callers release theirs, the manager's own reference remains, which is why it still
  // counts one material.
  EXPECT_EQ(a->GetReferenceCount(), 3u);  // the manager's and two callers'
  a->ReleaseReference();
  again->ReleaseReference();
  EXPECT_EQ(manager.GetNumMaterials(), 1u);
}

TEST(MaterialManagerTest, FailuresNameTheirCause) {
  MaterialManager manager;
  struct Case {
    // A separator with nothing after it is an unknown type, not a request for the default. The
    // plain "wood" below, with no separator, does get the default "onetex".
    const char* name;
    int result;
  } cases[] = {{"", MaterialManager::kNoName}, {"wood.m.tbumptex", MaterialManager::kUnknownType},
               {"plank.m.", MaterialManager::kUnknownType}};
  for (const Case& c : cases) {
    int result = -1;
    EXPECT_EQ(manager.FindOrCreateMaterial(PString(c.name), result), nullptr) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
  }
  int result = -1;
  Material* plain = manager.FindOrCreateMaterial(PString("wood"), result);
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(plain->GetCreationType().c_str(), "onetex");
  plain->ReleaseReference();
}

TEST(MaterialManagerTest, RegisteredTypesCreateThroughTheirCreator) {
  MaterialManager manager;
  // Static, so that the creator can count its calls without capturing anything.
  static int made = 0;
  manager.RegisterType("TBumpTex", [](MaterialManager* m) -> Material* {
    ++made;
    // The name given by a creator doesn't last: the manager sets the base name from the request,
    // so the result is called "hull". The type is found although it was registered in other
    // capitals.
    return new Zun::NullMaterial(PString("ignored"), m);
  });
  EXPECT_TRUE(manager.IsTypeRegistered("tbumptex"));
  int result = -1;
  Material* bump = manager.FindOrCreateMaterial(PString("hull.m.tbumptex"), result);
  ASSERT_NE(bump, nullptr);
  EXPECT_EQ(made, 1);
  EXPECT_STREQ(bump->GetName().c_str(), "hull");
  bump->ReleaseReference();
  // A known type whose creator returns null has its own result code, apart from that of an unknown
  // type.
  manager.RegisterType("nothing", [](MaterialManager*) -> Material* { return nullptr; });
  EXPECT_EQ(manager.FindOrCreateMaterial(PString("x.m.nothing"), result), nullptr);
  EXPECT_EQ(result, MaterialManager::kNotCreated);
}

TEST(MaterialTest, PropertiesKeepTheirOrderAndReplaceInPlace) {
  Material* m = new Zun::NullMaterial(PString("m"));
  m->SetProperty(PString("RustAge"), PString("0.2"));
  m->SetProperty(PString("Gloss"), PString("1"));
  // Setting a key again changes its value where it stands, so "RustAge" stays at position 0 and
  // the count stays 2.
  m->SetProperty(PString("RustAge"), PString("0.6"));
  ASSERT_EQ(m->GetNumProperties(), 2u);
  EXPECT_STREQ(m->GetPropertyKey(0).c_str(), "RustAge");
  EXPECT_STREQ(m->GetPropertyValue(0).c_str(), "0.6");
  EXPECT_STREQ(m->FindProperty(PString("Gloss")).c_str(), "1");
  EXPECT_TRUE(m->FindProperty(PString("absent")).IsNull());
  EXPECT_TRUE(m->GetPropertyKey(5).IsNull());
  m->ReleaseReference();
}

TEST(MaterialTest, CopiesAreEqualUntilTheirStateDiffers) {
  Material* a = new Zun::NullMaterial(PString("a"));
  a->SetCreationType(PString("onetex"));
  a->SetOpacity(0.5f);
  a->SetProperty(PString("k"), PString("v"));
  Zun::DisplayMaterial colours;
  colours.power = 25.6f;
  a->SetDisplayMaterialProperties(colours);
  // The copy is of the same class as its source and starts with one reference, which the caller
  // owns.
  Material* b = a->CreateInstance();
  EXPECT_NE(dynamic_cast<Zun::NullMaterial*>(b), nullptr);
  EXPECT_EQ(b->GetReferenceCount(), 1u);
  EXPECT_TRUE(a->Equals(*b));
  b->SetFlags(Material::kFlagMesh);
  EXPECT_FALSE(a->Equals(*b));
  // Putting the flags back leaves the texture as the cause of the next difference.
  b->SetFlags(0);
  b->SetTexture(0, PString("x.tga"), 1.0f);
  EXPECT_FALSE(a->Equals(*b));
  a->ReleaseReference();
  b->ReleaseReference();
}

TEST(MaterialTest, DrawingCallsAreRecorded) {
  Material* m = new Zun::NullMaterial(PString("m"));
  m->Activate(-1);
  EXPECT_EQ(m->GetActivatedMipLevel(), -1);
  EXPECT_TRUE(m->ActivateForDisplay(nullptr));  // no texture waited for
  // Activate and ActivateForDisplay raise the same counter, one each.
  EXPECT_EQ(m->ActivationCount(), 2u);
  m->SetTexture(0, PString("/no/such/file.tga"), 1.0f);
  // The requested file doesn't exist, so the material reports that it isn't ready, where without
  // textures it was.
  EXPECT_FALSE(m->ActivateForDisplay(nullptr));
  m->RenderChunk(nullptr, nullptr, nullptr, nullptr);
  m->SetLightingState(nullptr, nullptr, nullptr, nullptr, nullptr, 1.0f);
  EXPECT_EQ(m->RenderCount(), 1u);
  EXPECT_EQ(m->LightingStateCount(), 1u);
  m->ReleaseReference();
}

TEST(MaterialTest, TextureRequestsSayWhetherTheFileIsThere) {
  ZunTest::ScopedTempFolder temp;
  ASSERT_TRUE(temp.WriteFile("Body.TGA", "x"));
  Material* m = new Zun::NullMaterial(PString("m"));
  // The file was written as "Body.TGA" and is asked for in small letters, so it is found without
  // regard to case, even where the file system does distinguish.
  EXPECT_EQ(m->SetTexture(0, PString(temp.Join("body.tga").c_str()), 1.0f), Material::kTextureSet);
  EXPECT_EQ(m->IsLoaded(), 0u);
  EXPECT_EQ(m->SetTexture(1, PString(temp.Join("missing.tga").c_str()), 0.5f), Material::kTextureNotFound);
  EXPECT_EQ(m->IsLoaded(), 4u);
  // The missing file is still missing; the flag merely stops it from counting against IsLoaded.
  m->SetFlags(Material::kFlagTexturesOptional);
  EXPECT_EQ(m->IsLoaded(), 0u);
  // Valid stages run from 0 to kMaxStages - 1. This refused request adds no entry, so the count
  // below is still 2.
  EXPECT_EQ(m->SetTexture(Material::kMaxStages, PString("a.tga"), 1.0f), Material::kTextureBadStage);
  EXPECT_EQ(m->SetTexture(1, PString(temp.Join("body.tga").c_str()), 0.25f), Material::kTextureSet);
  ASSERT_EQ(m->GetNumTextures(), 2u);  // the stage asked again was replaced
  EXPECT_EQ(m->GetTexture(1)->amount, 0.25f);
  EXPECT_EQ(m->GetTexture(2), nullptr);
  m->ReleaseReference();
}

}  // namespace
