// The engine objects start-up makes: the OS's renderer choice, the render
// kernel's display profiles, and the plug-in type registry.

#include <gtest/gtest.h>

#include "platform/zun/kernel/OS.h"
#include "platform/zun/render3d/Particle.h"
#include "platform/zun/render3d/RenderKernel.h"
#include "platform/zun/render3d/ResourceLoader.h"
#include "platform/zun/render3d/SceneGraph.h"
#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/rendersystem/MaterialManager.h"
#include "platform/zun/rendersystem/SharedTextureCollection.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/standard/PluginType.h"

namespace {

using Zun::OS;
using Zun::RenderKernel;

// The first test asks the display for this capability number. A display under the null profile
// answers false, so the answer shows which profile the kernel really applied.
constexpr uint32_t kSkinning = 29;

// Each pass makes a fresh OS and kernel, so no choice carries over from the row before. The OS
// must be started first, because the kernel takes its profile from the renderer the OS settled on.
TEST(EngineObjectsTest, RenderOptionChoosesTheDisplayProfile) {
  struct Case {
    const char* options;
    RenderKernel::Profile profile;
    bool skins;
  };
  // The last row gives both a renderer and -NullRender, and the null renderer wins whatever stands
  // before it. The first and last rows also spell OpenGL in different case.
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

// The same two objects are tried twice, so a failed Init must leave both the OS and the kernel fit
// for another call.
TEST(EngineObjectsTest, UnknownRendererFailsUntilTheNullRendererIsAdded) {
  OS os("KorvexUtil", "-render=Direct3D -hidewindow", nullptr, nullptr);
  EXPECT_FALSE(os.Init());
  RenderKernel kernel(nullptr, 8.0f);
  EXPECT_FALSE(kernel.Init(&os, nullptr));  // the OS is not started
  // Init reads the options when it is called, not when the OS is built, so an option added here
  // still counts at the next try.
  os.GetOptions().ProcessRaw("-NullRender");
  EXPECT_TRUE(os.Init());
  EXPECT_TRUE(kernel.Init(&os, nullptr));
  EXPECT_EQ(kernel.GetProfile(), RenderKernel::Profile::kNull);
}

TEST(EngineObjectsTest, InjectedFaultsFailThatManyCalls) {
  OS os("KorvexUtil", "-render=OpenGL -hidewindow", nullptr, nullptr);
  // The count is static and each failing call uses one up: with 2 set, two calls fail and the
  // third succeeds. A test has to use up what it sets, or the rest would fail the first Init of a
  // later test.
  OS::SetInitFaultsForTesting(2);
  EXPECT_FALSE(os.Init());
  EXPECT_FALSE(os.Init());
  EXPECT_TRUE(os.Init());
  RenderKernel kernel(nullptr, 8.0f);
  RenderKernel::SetInitFaultsForTesting(1);
  EXPECT_FALSE(kernel.Init(&os, nullptr));
  EXPECT_TRUE(kernel.Init(&os, nullptr));
}

// The first check needs every earlier test to have destroyed its OS. A second OS doesn't take the
// place of the first, and once the block ends both Instance calls must answer null again instead
// of pointing at dead objects.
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
  // Starting from a fresh registry keeps the reference count checked below independent of what
  // other tests looked up.
  Zun::PluginBase::ResetRegistry();
  const Zun::UId uid("4C414E80-BBDA-11d4-9AD7-0001025364B8");
  ASSERT_FALSE(uid.IsNull());
  // The first eight hex digits of the text become data1, and the last two become the final byte of
  // data4.
  EXPECT_EQ(uid.data1, 0x4C414E80u);
  EXPECT_EQ(uid.data4[7], 0xB8);

  Zun::PluginType* type = nullptr;
  // The type calls itself "bmp" but is asked for as "BMP", so names are matched without regard to
  // case.
  ASSERT_TRUE(Zun::PluginBase::LookupPluginType(&type, uid, "BMP"));
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type->GetName(), "bmp");
  EXPECT_EQ(type->RefCount(), 2);  // the registry's and ours
  // From here on the registry's reference alone keeps the type alive, and the checks on kept below
  // rely on it.
  type->Release();

  Zun::PluginType* kept = type;
  EXPECT_FALSE(Zun::PluginBase::LookupPluginType(&kept, uid, "tga"));
  // This id differs from the right one in its last digit alone. Id and name must both match for a
  // look-up to succeed.
  EXPECT_FALSE(Zun::PluginBase::LookupPluginType(&kept, Zun::UId("4C414E80-BBDA-11d4-9AD7-0001025364B9"), "bmp"));
  EXPECT_EQ(kept, type);  // a failed look-up leaves the handle alone
  // In turn: no text, a text that stops after the first group, one character too many, and letters
  // that are no hex digits. Each gives the null id, not a half-filled one.
  for (const char* bad : {"", "4C414E80", "4C414E80-BBDA-11d4-9AD7-0001025364B8x", "ZZ414E80-BBDA-11d4-9AD7-0001025364B8"})
    EXPECT_TRUE(Zun::UId(bad).IsNull()) << bad;
}

TEST(EngineObjectsTest, SceneGraphKeepsRootsItDoesNotOwnAndDeletesItsDeathRow) {
  RenderKernel kernel(nullptr, 8.0f);
  Zun::SceneGraph& scenes = *kernel.GetSceneGraph();
  Zun::Particle root;
  // The root lives on the stack, so the graph may hold its address but must never delete it.
  // Adding it again or adding null changes nothing, hence the count of 1.
  scenes.AddScene(&root);
  scenes.AddScene(&root);
  scenes.AddScene(nullptr);
  EXPECT_EQ(scenes.GetNumScenes(), 1u);
  Zun::Particle other;
  EXPECT_FALSE(scenes.UnlinkScene(&other));
  // The root is declared after the kernel and so is destroyed before it. Unlinking it here keeps
  // the graph from holding the address of a dead object.
  EXPECT_TRUE(scenes.UnlinkScene(&root));
  EXPECT_EQ(scenes.GetNumScenes(), 0u);

  // Death row is deleted at the purge, and whatever is left when the
  // kernel goes (a leak or a double delete shows under the sanitizers).
  auto* doomed = new Zun::Particle(Zun::PString("doomed"));
  doomed->AddChild(new Zun::Particle(Zun::PString("child")));
  scenes.AddToDeathRow(doomed);
  scenes.PurgeDeathRow();
  EXPECT_EQ(scenes.GetDeathRowSize(), 0u);
  scenes.AddToDeathRow(new Zun::Particle());
}

TEST(EngineObjectsTest, LoaderMakesMaterialsThroughTheManagerAndStockTexturesAreShared) {
  RenderKernel kernel(nullptr, 8.0f);
  Zun::ResourceLoader& loader = *kernel.GetResourceLoader();
  for (const char* type : {"notex", "onetex", "gloss", "reflect", "tbumpcoltex", "tbumpglosscol", "tgroundonetex",
                           "tgroundonetexvs"}) {
    int result = -1;
    Zun::Material* material = nullptr;
    const Zun::PString name = Zun::PString().Setf("Dummy.m.%s", type);
    EXPECT_TRUE(loader.LoadMaterial(result, material, name)) << type;
    EXPECT_EQ(result, Zun::MaterialManager::kOk);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetReferenceCount(), 2u);  // the manager's and ours
    material->ReleaseReference();
  }
  int result = -1;
  // The pointer starts as a junk address that is never followed, so finding null afterwards proves
  // that the failed load cleared it.
  Zun::Material* material = reinterpret_cast<Zun::Material*>(&result);
  EXPECT_FALSE(loader.LoadMaterial(result, material, Zun::PString("Dummy.m.nosuchtype")));
  EXPECT_EQ(result, Zun::MaterialManager::kUnknownType);
  EXPECT_EQ(material, nullptr);

  // A texture object given to a material is shared by its copies and let
  // go by each of them.
  Zun::SharedTextureCollection& shared = *kernel.GetSharedTextureCollection();
  Zun::Texture* texture = shared.GetTexture(0);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(shared.GetTexture(0), texture);
  // Each GetTexture call hands out a reference, so the second call above made three with the
  // collection's own. Giving one back leaves two.
  texture->ReleaseReference();
  EXPECT_EQ(texture->GetReferenceCount(), 2u);  // the collection's and ours
  ASSERT_TRUE(loader.LoadMaterial(result, material, Zun::PString("Shiny.m.gloss")));
  material->SetTexture(9, texture, 1.0f);
  Zun::Material* copy = material->CreateInstance();
  EXPECT_EQ(copy->GetTextureObject(9), texture);
  // The two from before, plus one each for the material and its copy. Releasing the copy and then
  // clearing stage 9 brings the count back to 2.
  EXPECT_EQ(texture->GetReferenceCount(), 4u);
  copy->ReleaseReference();
  material->SetTexture(9, nullptr, 1.0f);
  EXPECT_EQ(material->GetTextureObject(9), nullptr);
  EXPECT_EQ(texture->GetReferenceCount(), 2u);
  material->ReleaseReference();
  texture->ReleaseReference();

  // One call fails and the next returns the same texture, so the failure doesn't disturb what the
  // collection keeps. Our own references are gone by now, and the collection's is what keeps the
  // address valid.
  Zun::SharedTextureCollection::SetFaultsForTesting(1);
  EXPECT_EQ(shared.GetTexture(0), nullptr);
  Zun::Texture* again = shared.GetTexture(0);
  EXPECT_EQ(again, texture);
  again->ReleaseReference();
}

}  // namespace
