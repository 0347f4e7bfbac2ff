/*
 * Checks what one ZunGetPlugins call puts into the process-wide plug-in and resource type
 * registries, and checks the fixed material constants and texture presets. The registry tests
 * share a fixture that empties those registries around each test, so each of them calls
 * ZunGetPlugins itself before looking anything up. Two helpers flatten the live registries into
 * (text, id) pairs, which are compared by position with the expected tables, so order matters as
 * much as content. The last two tests read constant data only and run without the fixture.
 */
#include <gtest/gtest.h>

#include "mesh/KorvexMeshResource.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/zun/render3d/MaterialPlugin.h"
#include "platform/zun/resource/ResourceSystem.h"
#include "render/materials/KorvexMaterialConstants.h"
#include "render/materials/KorvexResourceType.h"
#include "tests/render/RenderTestSupport.h"

namespace {

using Zun::UId;

struct PluginRow {
  const char* name;
  const char* id;
};

// Order is part of the expectation: entry i is compared with the i-th registered material plug-in,
// and the allocation test numbers these entries as rows 1 to 7.
const PluginRow kPlugins[] = {
    {"tbumpgloss", "F7478888-C721-48AB-B3C0-19621E66554E"},
    {"tbumptex", "E34011F3-C721-48ba-B3C0-19621E408CBD"},
    {"tbumpenv", "0ECEE41C-76E7-47fd-ADBB-0E938E809C03"},
    {"tonetexnoalpha", "4BB6C98F-6FDF-4cb9-9CE2-7E40B2A78626"},
    {"tglossrust", "AFCA4E1B-811A-56EE-89E4-CAB13F9B6712"},
    {"tmpfx", "643AFE90-426A-46EE-C19F-FFA0A471ABD7"},
    {"nofogtex", "AB84944B-00A6-4a18-8BAF-4664E98075AA"},
};

// Here name holds a file extension. The entries continue the allocation test's numbering as rows 8
// to 12, and lm.txt and lm carry the same id on purpose.
const PluginRow kResources[] = {
    {"im", "B9E68EA1-56A3-4a6d-9D5D-C5C020F944E6"},
    {"pm", "2E8739F0-412F-48c2-9F71-912B659C58B6"},
    {"lm.txt", "8FCC40D7-8BDD-4d14-B528-65692F5DF710"},
    {"lm", "8FCC40D7-8BDD-4d14-B528-65692F5DF710"},
    {"convert-tex.txt", "A6805E60-4C54-1278-1111-00010251467D"},
};

const char* const kOwner = "4C414E80-BBDA-11d4-9AD7-0001025364B8";

// The program's material plug-ins in registry order, as (name, id).
std::vector<std::pair<std::string, UId>> MaterialPlugins() {
  std::vector<std::pair<std::string, UId>> out;
  // The registry is typed on the base class, so the cast keeps just the material plug-ins and any
  // other kind is skipped without disturbing the order.
  for (Zun::PluginType* type : Zun::PluginBase::GetPluginTypes())
    if (dynamic_cast<Zun::MaterialPlugin*>(type)) out.emplace_back(type->GetName(), type->GetUId());
  return out;
}

// The resource types in registry order, as (extension, id). Nothing is filtered, so index i here
// is also index i in GetPluginTypes().
std::vector<std::pair<std::string, UId>> ResourceTypes() {
  std::vector<std::pair<std::string, UId>> out;
  for (Zun::ResourceTypeBase* type : Zun::ResourceTypeBase::GetPluginTypes())
    out.emplace_back(type->GetExtension(), type->GetTypeId());
  return out;
}

class PluginRegistrationTest : public render_test::RegistryTest {};

TEST_F(PluginRegistrationTest, RegistersExactlyTheSevenPluginsAndFiveResourceTypesInOrder) {
  ZunGetPlugins();
  const auto plugins = MaterialPlugins();
  // The size check must be fatal: the loop below indexes kPlugins by the registry's count and
  // would read past the table if more were registered.
  ASSERT_EQ(plugins.size(), std::size(kPlugins));
  for (size_t i = 0; i < plugins.size(); ++i) {
    EXPECT_EQ(plugins[i].first, kPlugins[i].name) << i;
    EXPECT_TRUE(plugins[i].second == UId(kPlugins[i].id)) << kPlugins[i].name;
    EXPECT_FALSE(plugins[i].second.IsNull());
  }
  const auto resources = ResourceTypes();
  ASSERT_EQ(resources.size(), std::size(kResources));
  for (size_t i = 0; i < resources.size(); ++i) {
    EXPECT_EQ(resources[i].first, kResources[i].name) << i;
    EXPECT_TRUE(resources[i].second == UId(kResources[i].id)) << kResources[i].name;
    // The owner id is not in the pairs, so it is read from the registry itself at the same index.
    EXPECT_TRUE(Zun::ResourceTypeBase::GetPluginTypes()[i]->GetOwnerId() == UId(kOwner));
  }
  // The mixed-case id text reads as the same id in any case.
  EXPECT_TRUE(UId("e34011f3-c721-48BA-b3c0-19621e408cbd") == UId(kPlugins[1].id));
}

TEST_F(PluginRegistrationTest, LodExtensionsShareOneClassAndIdAndGroundBaseHasNoPlugin) {
  ZunGetPlugins();
  auto* text = dynamic_cast<Zun::KorvexResourceType*>(Zun::ResourceTypeBase::FindPluginType("body.lm.txt"));
  // The upper-case name must still find the type registered as lm, while body.lm.txt above must
  // match the two-part extension.
  auto* binary = dynamic_cast<Zun::KorvexResourceType*>(Zun::ResourceTypeBase::FindPluginType("body.LM"));
  ASSERT_NE(text, nullptr);
  ASSERT_NE(binary, nullptr);
  // Two separate registry objects are expected, one per extension, even though the id and creator
  // function are equal.
  EXPECT_NE(text, binary);
  EXPECT_EQ(text->GetExtension(), "lm.txt");
  EXPECT_EQ(binary->GetExtension(), "lm");
  EXPECT_TRUE(text->GetTypeId() == binary->GetTypeId());
  EXPECT_EQ(text->GetCreator(), binary->GetCreator());
  Zun::Resource* made = binary->Create(Zun::PString("body.lm"), nullptr);
  EXPECT_NE(dynamic_cast<Zun::KorvexIndexedMeshLODResource*>(made), nullptr);
  // Create hands back a reference that the test has to drop. The null guard lets a failed cast
  // above be reported without a crash here.
  if (made) made->ReleaseReference();

  // Each mesh extension makes its own resource class.
  for (const char* name : {"body.im", "body.pm"}) {
    auto* type = dynamic_cast<Zun::KorvexResourceType*>(Zun::ResourceTypeBase::FindPluginType(name));
    ASSERT_NE(type, nullptr) << name;
    Zun::Resource* resource = type->Create(Zun::PString(name), nullptr);
    EXPECT_NE(dynamic_cast<Zun::KorvexIndexedMeshResource*>(resource), nullptr) << name;
    // A progressive mesh also passes the indexed mesh cast above, so this second cast tells them
    // apart: it must succeed for body.pm and fail for body.im.
    EXPECT_EQ(dynamic_cast<Zun::KorvexProgressiveMeshResource*>(resource) != nullptr,
              std::string(name) == "body.pm")
        << name;
    if (resource) resource->ReleaseReference();
  }

  // The ground base material has a kind name and a plug-in id, yet lookup by name and lookup by id
  // must both come back empty.
  EXPECT_EQ(Zun::FindMaterialPlugin("groundbase"), nullptr);
  Zun::PluginType* found = nullptr;
  EXPECT_FALSE(Zun::PluginBase::LookupPluginType(&found, Zun::GroundBaseMaterialType().pluginId, "groundbase"));
  EXPECT_NE(Zun::FindMaterialPlugin("TBUMPTEX"), nullptr);
}

TEST_F(PluginRegistrationTest, ResourceSystemFindsPluginTypesAfterItsOwnAndKnowsTextOnes) {
  ZunGetPlugins();
  Zun::ResourceSystem system;
  struct Case {
    const char* name;
    const char* extension;
    bool text;
  } const cases[] = {
      {"a/body.im", "im", false},
      {"a/body.lm.txt", "lm.txt", true},
      {"a/texture.convert-tex.txt", "convert-tex.txt", true},
      {"a/body.pm", "pm", false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected answer, so the check fails if FindResourceType leaves
    // the flag unwritten.
    bool text = !c.text;
    Zun::ResourceTypeBase* type = system.FindResourceType(Zun::PString(c.name), &text);
    ASSERT_NE(type, nullptr) << c.name;
    EXPECT_EQ(type->GetExtension(), c.extension);
    EXPECT_EQ(text, c.text) << c.name;
  }
  // A bare txt ending is not enough; just the registered two-part extensions match.
  EXPECT_EQ(system.FindResourceType(Zun::PString("a/readme.txt")), nullptr);
}

// The counts must stay at 7 and 5, so a repeated call may not append duplicates.
TEST_F(PluginRegistrationTest, SecondCallRegistersNothingMore) {
  ZunGetPlugins();
  ZunGetPlugins();
  EXPECT_EQ(MaterialPlugins().size(), 7u);
  EXPECT_EQ(ResourceTypes().size(), 5u);
}

// Makes one allocation fail per pass, counted from 1 across plug-ins and then resource types. Row
// 3 must lose tbumpenv alone, and row 10 must lose lm.txt alone, because index 2 + 8 = 10. The
// others must stay registered in their usual order.
TEST_F(PluginRegistrationTest, FailedAllocationLeavesOutOnlyThatObject) {
  for (uint32_t row = 1; row <= Zun::kKorvexPluginRows; ++row) {
    // Each pass needs empty registries. Reset also sets the failure row back to 0, so it has to
    // run before the row is chosen.
    Reset();
    Zun::SetPluginAllocationFailureForTesting(row);
    ZunGetPlugins();
    std::vector<std::string> expected;
    for (uint32_t i = 0; i < std::size(kPlugins); ++i)
      if (i + 1 != row) expected.push_back(kPlugins[i].name);
    for (uint32_t i = 0; i < std::size(kResources); ++i)
      if (i + 8 != row) expected.push_back(kResources[i].name);
    std::vector<std::string> got;
    for (const auto& p : MaterialPlugins()) got.push_back(p.first);
    for (const auto& r : ResourceTypes()) got.push_back(r.first);
    EXPECT_EQ(got, expected) << "row " << row;
  }
}

TEST(TexturePresetTest, PresetsHoldTheTableValuesUnchanged) {
  // int, unsigned, mode, function, then four (byte, word, word).
  const uint32_t table[12][16] = {
      {0, 2, 0, 1, 0, 0, 0, 0, 0, 2, 0, 3, 3, 0, 3, 3}, {0, 1, 1, 0, 0, 1, 0, 0, 3, 3, 0, 3, 3, 0, 3, 3},
      {1, 1, 0, 7, 0, 0, 2, 0, 0, 0, 0, 0, 3, 0, 3, 3}, {1, 1, 1, 0, 0, 1, 1, 0, 3, 3, 0, 3, 3, 0, 3, 3},
      {0, 2, 0, 1, 0, 0, 0, 0, 0, 2, 0, 3, 3, 0, 3, 3}, {0, 1, 1, 1, 1, 1, 2, 0, 1, 3, 0, 3, 3, 0, 3, 3},
      {1, 1, 0, 7, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0, 3, 3}, {1, 1, 1, 0, 0, 1, 1, 0, 3, 3, 0, 3, 3, 0, 3, 3},
      {0, 2, 0, 1, 0, 0, 2, 0, 0, 0, 0, 3, 3, 0, 3, 3}, {0, 1, 1, 1, 0, 1, 2, 0, 1, 0, 0, 3, 3, 0, 3, 3},
      {1, 1, 0, 0, 0, 0, 0, 0, 3, 3, 0, 3, 3, 0, 3, 3}, {1, 1, 1, 1, 0, 1, 0, 0, 1, 2, 0, 3, 3, 0, 3, 3},
  };
  for (int row = 0; row < 12; ++row) {
    // Table rows 0 to 7 are the T presets and rows 8 to 11 are the M presets, whose own index
    // restarts at 0.
    const Zun::TextureArgs& p = row < 8 ? Zun::TexturePresetT(row) : Zun::TexturePresetM(row - 8);
    const uint32_t* v = table[row];
    char label[8];
    // Labels count from 1: row 0 gives T1, row 8 gives M1 and row 11 gives M4.
    std::snprintf(label, sizeof label, "%c%d", row < 8 ? 'T' : 'M', row < 8 ? row + 1 : row - 7);
    SCOPED_TRACE(label);
    EXPECT_EQ(static_cast<uint32_t>(p.stage), v[0]);
    EXPECT_EQ(p.count, v[1]);
    EXPECT_EQ(p.mode, v[2]);
    EXPECT_EQ(p.function, v[3]);
    for (int a = 0; a < 4; ++a) {
      // Each argument takes three columns after the first four, so argument 3 reads columns 13, 14
      // and 15, the last of the 16.
      EXPECT_EQ(p.args[a].flag, v[4 + 3 * a]) << "arg " << a;
      EXPECT_EQ(p.args[a].first, v[5 + 3 * a]) << "arg " << a;
      EXPECT_EQ(p.args[a].second, v[6 + 3 * a]) << "arg " << a;
    }
  }
}

TEST(MaterialConstantsTest, KindNamesAndTheTwoRustAgeHandles) {
  EXPECT_STREQ(Zun::BumpGlossMaterialType().kindName.c_str(), "m.tbumpgloss");
  EXPECT_STREQ(Zun::GroundBaseMaterialType().kindName.c_str(), "m.groundbase");
  EXPECT_TRUE(Zun::GroundBaseMaterialType().pluginId == UId("C271BEBB-D17E-4ebe-9582-D531F1E23727"));
  EXPECT_STREQ(Zun::GlossRustPropertyName().c_str(), "RustAge");
  EXPECT_STREQ(Zun::BumpGlossPropertyName().c_str(), "RustAge");
  // The texts are equal but the handles must be two distinct objects, so merging them into one
  // shared constant would fail here.
  EXPECT_NE(&Zun::GlossRustPropertyName(), &Zun::BumpGlossPropertyName());
}

}  // namespace
