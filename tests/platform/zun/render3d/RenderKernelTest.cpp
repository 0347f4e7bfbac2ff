// The engine objects start-up makes: the OS's renderer choice, the render
// kernel's display profiles, and the plug-in type registry.

#include <gtest/gtest.h>

#include "platform/zun/kernel/OS.h"
#include "platform/zun/render3d/RenderKernel.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/standard/PluginType.h"

namespace {

using Zun::OS;
using Zun::RenderKernel;

constexpr uint32_t kSkinning = 29;

TEST(EngineObjectsTest, RenderOptionChoosesTheDisplayProfile) {
  struct Case {
    const char* options;
    RenderKernel::Profile profile;
    bool skins;
  };
  for (const Case& c : {Case{"-render=OpenGL -hidewindow -LogFile=/dev/null", RenderKernel::Profile::kHeadless, true},
                        Case{"-NullRender -LogStdOut", RenderKernel::Profile::kNull, false},
                        Case{"-render=opengl -hidewindow -NullRender", RenderKernel::Profile::kNull, false}}) {
    OS os("KorvexUtil", c.options, nullptr, nullptr);
    ASSERT_TRUE(os.Init()) << c.options;
    RenderKernel kernel(nullptr, 8.0f);
    ASSERT_TRUE(kernel.Init(&os, nullptr)) << c.options;
    EXPECT_EQ(kernel.GetProfile(), c.profile) << c.options;
    ASSERT_NE(kernel.GetDisplay(), nullptr);
    EXPECT_EQ(kernel.GetDisplay()->GetCapability(kSkinning), c.skins) << c.options;
    EXPECT_EQ(kernel.GetValue(), 8.0f);
  }
}

TEST(EngineObjectsTest, UnknownRendererFailsUntilTheNullRendererIsAdded) {
  OS os("KorvexUtil", "-render=Direct3D -hidewindow", nullptr, nullptr);
  EXPECT_FALSE(os.Init());
  RenderKernel kernel(nullptr, 8.0f);
  EXPECT_FALSE(kernel.Init(&os, nullptr));  // the OS is not started
  os.GetOptions().ProcessRaw("-NullRender");
  EXPECT_TRUE(os.Init());
  EXPECT_TRUE(kernel.Init(&os, nullptr));
  EXPECT_EQ(kernel.GetProfile(), RenderKernel::Profile::kNull);
}

TEST(EngineObjectsTest, InjectedFaultsFailThatManyCalls) {
  OS os("KorvexUtil", "-render=OpenGL -hidewindow", nullptr, nullptr);
  OS::SetInitFaultsForTesting(2);
  EXPECT_FALSE(os.Init());
  EXPECT_FALSE(os.Init());
  EXPECT_TRUE(os.Init());
  RenderKernel kernel(nullptr, 8.0f);
  RenderKernel::SetInitFaultsForTesting(1);
  EXPECT_FALSE(kernel.Init(&os, nullptr));
  EXPECT_TRUE(kernel.Init(&os, nullptr));
}

TEST(EngineObjectsTest, FirstObjectMadeIsTheProgramWideOne) {
  EXPECT_EQ(OS::Instance(), nullptr);
  {
    OS first("a", "", nullptr, nullptr);
    OS second("b", "", nullptr, nullptr);
    EXPECT_EQ(OS::Instance(), &first);
    RenderKernel kernel(nullptr, 8.0f);
    EXPECT_EQ(RenderKernel::Instance(), &kernel);
  }
  EXPECT_EQ(OS::Instance(), nullptr);
  EXPECT_EQ(RenderKernel::Instance(), nullptr);
}

TEST(EngineObjectsTest, BitmapPluginTypeIsFoundByIdAndName) {
  Zun::PluginBase::ResetRegistry();
  const Zun::UId uid("4C414E80-BBDA-11d4-9AD7-0001025364B8");
  ASSERT_FALSE(uid.IsNull());
  EXPECT_EQ(uid.data1, 0x4C414E80u);
  EXPECT_EQ(uid.data4[7], 0xB8);

  Zun::PluginType* type = nullptr;
  ASSERT_TRUE(Zun::PluginBase::LookupPluginType(&type, uid, "BMP"));
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type->GetName(), "bmp");
  EXPECT_EQ(type->RefCount(), 2);  // the registry's and ours
  type->Release();

  Zun::PluginType* kept = type;
  EXPECT_FALSE(Zun::PluginBase::LookupPluginType(&kept, uid, "tga"));
  EXPECT_FALSE(Zun::PluginBase::LookupPluginType(&kept, Zun::UId("4C414E80-BBDA-11d4-9AD7-0001025364B9"), "bmp"));
  EXPECT_EQ(kept, type);  // a failed look-up leaves the handle alone
  for (const char* bad : {"", "4C414E80", "4C414E80-BBDA-11d4-9AD7-0001025364B8x", "ZZ414E80-BBDA-11d4-9AD7-0001025364B8"})
    EXPECT_TRUE(Zun::UId(bad).IsNull()) << bad;
}

}  // namespace
