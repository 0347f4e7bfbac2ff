#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/zun/kernel/OS.h"
#include "platform/zun/render3d/Particle.h"
#include "platform/zun/render3d/RenderKernel.h"
#include "platform/zun/render3d/SceneGraph.h"
#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/rendersystem/MaterialManager.h"
#include "platform/zun/rendersystem/RenderingCache.h"
#include "platform/zun/rendersystem/SharedTextureCollection.h"
#include "platform/zun/testkit/LogCapture.h"
#include "render/caches/AlphaBlendCacheUnsorted.h"
#include "render/caches/KorvexAlphaBlendCache.h"
#include "render/materials/KorvexBumpMaterial.h"
#include "render/materials/KorvexMaterialPlugins.h"
#include "tests/render/RenderTestSupport.h"
#include "tests/validation/ValidationTestRoot.h"
#include "validation/DataManager.h"

namespace {

using DAVLib::DataManager;
using render_test::Engine;
using Zun::Material;

const char* const kDummyTypes[] = {"tbumptex", "tbumpcoltex", "tbumpglosscol", "tbumpenv", "tgroundonetex",
                                   "tgroundonetexvs", "tonetexnoalpha", "tbumpgloss", "tglossrust", "notex",
                                   "onetex", "nofogtex", "gloss", "reflect"};

class EngineRegistrationTest : public render_test::RegistryTest {
 protected:
  void TearDown() override {
    DataManager::ReleaseKorvexBumpVertexTypes();
    DataManager::Destroy();
    Zun::SharedTextureCollection::SetFaultsForTesting(0);
    // Plug-ins hand their stage states back to the display: go first.
    Reset();
    delete engine;
    engine = nullptr;
  }
  // Start-up's order: the data manager, the kernel, the hand-over.
  DataManager& Start(bool nullRender) {
    DataManager::Create(m_root.DefinitionFolder().c_str());
    engine = new Engine(nullRender);
    DataManager& manager = *DataManager::Instance();
    DAVLib::EngineContext context;
    context.os = &engine->os;
    context.renderKernel = &engine->kernel;
    EXPECT_TRUE(manager.Initialise(context));
    return manager;
  }
  static std::vector<std::string> UnableLines(const ZunTest::ScopedLogCapture& log) {
    std::vector<std::string> lines;
    for (const auto& line : log.Lines()) {
      if (line.text.find("DataManager::RegisterKorvexBumpVertexType>") != std::string::npos) lines.push_back(line.text);
    }
    return lines;
  }

  ValidationTestRoot m_root;
  Engine* engine = nullptr;
};

TEST_F(EngineRegistrationTest, RegistrationMakesTheCachesAndLoadsEveryDummyMaterialOnBothProfiles) {
  for (const bool nullRender : {false, true}) {
    SCOPED_TRACE(nullRender ? "null display" : "headless display");
    TearDown();
    SetUp();
    Start(nullRender);
    ZunTest::ScopedLogCapture log;
    DataManager::RegisterKorvexBumpVertexType();
    EXPECT_TRUE(DataManager::IsKorvexBumpVertexTypeRegistered());
    EXPECT_EQ(UnableLines(log), std::vector<std::string>());

    // The program's sorted cache answers to the engine's blend-cache id,
    // so the plug-ins' materials hand it their blended chunks.
    auto* sorted = dynamic_cast<Zun::KorvexAlphaBlendCache*>(engine->caches().FindCache("AlphaBlendCache"));
    ASSERT_NE(sorted, nullptr);
    EXPECT_NE(dynamic_cast<Zun::AlphaBlendCacheUnsorted*>(
                  engine->caches().FindCache(Zun::AlphaBlendCacheUnsorted::kName)),
              nullptr);
    EXPECT_NE(dynamic_cast<Zun::UnsortedAlphaBlendCache*>(engine->caches().FindCache("UnsortedAlphaBlendCache")),
              nullptr);

    for (const char* type : kDummyTypes) EXPECT_NE(DataManager::GetDummyMaterial(type), nullptr) << type;
    // The bump material needs what only the hardware display offers; the
    // null display gets its fallback type.
    EXPECT_EQ(dynamic_cast<Zun::KorvexBumpMaterial*>(DataManager::GetDummyMaterial("tbumptex")) != nullptr,
              !nullRender);
    auto* bump = dynamic_cast<Zun::KorvexBumpFamilyPlugin*>(Zun::FindMaterialPlugin("tbumptex"));
    ASSERT_NE(bump, nullptr);
    if (!nullRender) {
      EXPECT_EQ(bump->GetBlendCache(), sorted);
    }

    // Gloss and reflect share stock texture 0 as their environment.
    Zun::Texture* gloss = DataManager::GetDummyMaterial("gloss")->GetTextureObject(9);
    ASSERT_NE(gloss, nullptr);
    EXPECT_EQ(gloss->GetId(), 0u);
    EXPECT_EQ(DataManager::GetDummyMaterial("reflect")->GetTextureObject(9), gloss);
    EXPECT_EQ(DataManager::GetDummyMaterial("onetex")->GetTextureObject(9), nullptr);
    EXPECT_EQ(DataManager::GetNumDummyChunks(), 4u);
  }
}

TEST_F(EngineRegistrationTest, RegistrationHappensOnceAndReleaseGivesBackEveryReference) {
  DataManager::ReleaseKorvexBumpVertexTypes();  // nothing registered: nothing to do
  EXPECT_FALSE(DataManager::IsKorvexBumpVertexTypeRegistered());
  Start(false);
  DataManager::RegisterKorvexBumpVertexType();
  const uint32_t caches = engine->caches().GetNumCaches();
  std::vector<Material*> materials;
  for (const char* type : kDummyTypes) materials.push_back(DataManager::GetDummyMaterial(type));
  Zun::RenderingCache* sorted = engine->caches().FindCache("AlphaBlendCache");
  Zun::Texture* shared = materials[12]->GetTextureObject(9);
  const uint32_t sortedReferences = sorted->GetReferenceCount();

  DataManager::RegisterKorvexBumpVertexType();
  EXPECT_EQ(engine->caches().GetNumCaches(), caches);
  for (size_t i = 0; i < materials.size(); ++i) EXPECT_EQ(DataManager::GetDummyMaterial(kDummyTypes[i]), materials[i]);
  EXPECT_EQ(DataManager::GetNumDummyChunks(), 4u);

  DataManager::ReleaseKorvexBumpVertexTypes();
  EXPECT_FALSE(DataManager::IsKorvexBumpVertexTypeRegistered());
  EXPECT_EQ(DataManager::GetNumDummyChunks(), 0u);
  for (const char* type : kDummyTypes) EXPECT_EQ(DataManager::GetDummyMaterial(type), nullptr) << type;
  // What is left is the engine's own: the manager's material and cache
  // references, and the stock texture held by the collection, the two
  // materials given it here and the bump family's textures 8 and 9 (five).
  for (Material* material : materials) EXPECT_EQ(material->GetReferenceCount(), 1u) << material->GetName().c_str();
  EXPECT_EQ(sorted->GetReferenceCount(), sortedReferences - 1u);
  EXPECT_EQ(shared->GetReferenceCount(), 8u);
  DataManager::ReleaseKorvexBumpVertexTypes();  // a second release does nothing more

  // Registered anew after a release.
  DataManager::RegisterKorvexBumpVertexType();
  EXPECT_TRUE(DataManager::IsKorvexBumpVertexTypeRegistered());
  EXPECT_EQ(DataManager::GetDummyMaterial("tbumptex"), materials[0]);
}

TEST_F(EngineRegistrationTest, FailedLoadsAreLoggedAndTheRestGoesOn) {
  Start(false);
  // The engine's gloss type makes nothing, and the stock texture is not there.
  engine->kernel.GetMaterialManager()->RegisterType("gloss", [](Zun::MaterialManager*) -> Material* { return nullptr; });
  // (Every request fails: the bump family's materials ask for it too.)
  Zun::SharedTextureCollection::SetFaultsForTesting(1000);
  ZunTest::ScopedLogCapture log;
  DataManager::RegisterKorvexBumpVertexType();
  Zun::SharedTextureCollection::SetFaultsForTesting(0);
  EXPECT_EQ(UnableLines(log), (std::vector<std::string>{
                                  "DataManager::RegisterKorvexBumpVertexType> Unable to load 'm.gloss'",
                                  "DataManager::RegisterKorvexBumpVertexType> SharedTextureCollection failed"}));
  EXPECT_EQ(DataManager::GetDummyMaterial("gloss"), nullptr);
  ASSERT_NE(DataManager::GetDummyMaterial("reflect"), nullptr);
  EXPECT_EQ(DataManager::GetDummyMaterial("reflect")->GetTextureObject(9), nullptr);
  EXPECT_NE(DataManager::GetDummyMaterial("nofogtex"), nullptr);
  EXPECT_EQ(DataManager::GetNumDummyChunks(), 3u);  // notex, onetex, reflect
  DataManager::ReleaseKorvexBumpVertexTypes();
}

TEST_F(EngineRegistrationTest, WithoutARenderKernelNothingIsRegistered) {
  DataManager::Create(m_root.DefinitionFolder().c_str());
  DataManager::Instance()->Initialise(DAVLib::EngineContext());
  DataManager::RegisterKorvexBumpVertexType();
  EXPECT_FALSE(DataManager::IsKorvexBumpVertexTypeRegistered());
  EXPECT_NE(DataManager::Instance()->GetCheckScene(), nullptr);
}

TEST_F(EngineRegistrationTest, TheCheckSceneLivesInTheKernelsSceneGraphUntilShutDown) {
  DataManager& manager = Start(false);
  Zun::Particle* root = manager.GetCheckScene();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(engine->scenes().GetNumScenes(), 1u);
  EXPECT_EQ(engine->scenes().GetScene(0), root);

  // What the checks gave up is deleted when the asset's resources go.
  engine->scenes().AddToDeathRow(new Zun::Particle(Zun::PString("mesh")));
  manager.PurgeResources();
  EXPECT_EQ(engine->scenes().GetDeathRowSize(), 0u);

  // A second hand-over replaces the scene rather than adding one.
  DAVLib::EngineContext context = manager.GetEngineContext();
  manager.Initialise(context);
  ASSERT_EQ(engine->scenes().GetNumScenes(), 1u);
  EXPECT_EQ(engine->scenes().GetScene(0), manager.GetCheckScene());

  DataManager::Destroy();
  EXPECT_EQ(engine->scenes().GetNumScenes(), 0u);
}

}  // namespace
