#pragma once
// What the render suites share: a clean slate of engine registries around
// each test, counted objects held for the length of a test, and a render
// kernel started as start-up starts it.

#include <gtest/gtest.h>

#include <string>

#include "platform/zun/kernel/OS.h"
#include "platform/zun/render3d/RenderKernel.h"
#include "platform/zun/render3d/SceneGraph.h"
#include "platform/zun/resource/ResourceType.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/RenderingCache.h"
#include "platform/zun/rendersystem/ShaderPrograms.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/PluginType.h"
#include "platform/zun/testkit/TempFolder.h"
#include "render/materials/ZunGetPlugins.h"

namespace render_test {

// Registries empty before a test and again after it (plug-ins first, as
// they hand stage states back to displays the test still holds).
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    Zun::SetPluginAllocationFailureForTesting(0);
    Zun::PluginBase::ResetRegistry();
    Zun::ResourceTypeBase::ResetPluginTypes();
    Zun::VertexProgramManager::ResetBuiltInProgramsForTesting();
    Zun::TextureCombinerManager::ResetBuiltInProgramsForTesting();
  }
};

// A render kernel started as start-up starts it, on one of the two profiles.
struct Engine {
  explicit Engine(bool nullRender)
      : os("KorvexUtil", nullRender ? "-NullRender" : "-render=OpenGL -hidewindow", nullptr, nullptr),
        kernel(nullptr, 8.0f) {
    EXPECT_TRUE(os.Init());
    EXPECT_TRUE(kernel.Init(&os, nullptr));
  }
  Zun::Display& display() { return *kernel.GetDisplay(); }
  Zun::RenderingCacheManager& caches() { return *kernel.GetRenderingCacheManager(); }
  Zun::SceneGraph& scenes() { return *kernel.GetSceneGraph(); }
  Zun::OS os;
  Zun::RenderKernel kernel;
};

// Drops one reference at the end of the scope.
template <typename T>
struct Held {
  explicit Held(T* p) : object(p) {}
  ~Held() {
    if (object) object->ReleaseReference();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  T* operator->() const { return object; }
  T* get() const { return object; }
  T* object;
};

// Texture files of a test, in a folder of its own.
struct TextureFiles {
  // The path of a texture file, written first unless it is to be absent.
  Zun::PString File(const std::string& name, bool present = true) {
    if (present) {
      EXPECT_TRUE(folder.WriteFile(name, "pixels"));
    }
    return Zun::PString(folder.Join(name).c_str());
  }
  ZunTest::ScopedTempFolder folder;
};

}  // namespace render_test
