// The validation steps start-up really takes, against the engine stand-ins:
// the validator reaches the command host's hand-off while its data manager
// exists, and the engine learns the program's caches and materials.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "assetdb/ValidateAssetTask.h"
#include "platform/zun/kernel/OS.h"
#include "platform/zun/render3d/RenderKernel.h"
#include "platform/zun/render3d/SceneGraph.h"
#include "platform/zun/resource/ResourceSystem.h"
#include "platform/zun/rendersystem/RenderingCache.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/render/RenderTestSupport.h"
#include "commandline/ResultsLog.h"
#include "tool/StartupContext.h"
#include "tool/StartupValidation.h"
#include "validation/DataManager.h"
#include "validation/Validator.h"

namespace {

using DAVLib::DataManager;

class StartupValidationTest : public render_test::RegistryTest {
 protected:
  ZunTest::ScopedTempFolder m_temp;
};

TEST_F(StartupValidationTest, ValidatorIsHandedToTheCommandHostWhileTheDataManagerLives) {
  StartupValidation& validation = GetStartupValidation();
  const std::string folder = m_temp.Join("bin/DAVData") + "/";
  std::filesystem::create_directories(folder);
  EXPECT_EQ(SetAssetValidation(nullptr), nullptr);

  validation.CreateErrorHandler();
  ASSERT_TRUE(validation.CreateDataManager(folder));
  const AssetValidation installed = SetAssetValidation(nullptr);
  EXPECT_EQ(installed, &DAVLib::ValidateAssetConfig);
  SetAssetValidation(installed);

  // Start-up's engine, on the profile a normal run asks for.
  Zun::OS os("KorvexUtil", "-render=OpenGL -hidewindow", nullptr, nullptr);
  ASSERT_TRUE(os.Init());
  Zun::ResourceSystem resources;
  {
    Zun::RenderKernel kernel(nullptr, 8.0f);
    ASSERT_TRUE(kernel.Init(&os, nullptr));
    StartupContext context;
    context.os = &os;
    context.resourceSystem = &resources;
    context.renderKernel = &kernel;
    EXPECT_TRUE(validation.AttachEngine(context));
    // Asked for at start-up, made when the checks first need the kernel.
    validation.RegisterKorvexBumpVertexType();
    EXPECT_FALSE(DataManager::IsKorvexBumpVertexTypeRegistered());
    EXPECT_EQ(DAVLib::GetCheckRenderKernel(), &kernel);
    EXPECT_TRUE(DataManager::IsKorvexBumpVertexTypeRegistered());
    EXPECT_NE(kernel.GetRenderingCacheManager()->FindCache("UnsortedAlphaBlendCache"), nullptr);
    EXPECT_NE(DataManager::GetDummyMaterial("tbumptex"), nullptr);
    EXPECT_EQ(kernel.GetSceneGraph()->GetNumScenes(), 1u);

    validation.ReleaseKorvexBumpVertexTypes();
    EXPECT_FALSE(DataManager::IsKorvexBumpVertexTypeRegistered());
    // Released before any need: nothing is made afterwards.
    validation.RegisterKorvexBumpVertexType();
    validation.ReleaseKorvexBumpVertexTypes();
    DAVLib::GetCheckRenderKernel();
    EXPECT_FALSE(DataManager::IsKorvexBumpVertexTypeRegistered());
    validation.DestroyDataManager();
    EXPECT_EQ(kernel.GetSceneGraph()->GetNumScenes(), 0u);
    EXPECT_TRUE(std::filesystem::exists(folder + DataManager::kPersonalDetailsFile));
    validation.DestroyErrorHandler();
    Reset();
  }

  // A request arriving after shut-down is refused, not run without a data
  // manager.
  EXPECT_EQ(SetAssetValidation(nullptr), nullptr);
  ResultsLog log;
  ValidateAssetTask task(Zun::PString("editing"), Zun::FilePath("kuid 1 2"), log);
  task.Run(0);
  EXPECT_FALSE(task.Result());
}

}  // namespace
