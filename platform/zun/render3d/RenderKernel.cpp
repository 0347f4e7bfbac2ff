#include "platform/zun/render3d/RenderKernel.h"

#include <atomic>

#include <dlfcn.h>

#include "platform/zun/kernel/OS.h"
#include "platform/zun/render3d/MaterialPlugin.h"
#include "platform/zun/render3d/ResourceLoader.h"
#include "platform/zun/render3d/SceneGraph.h"
#include "platform/zun/rendersystem/MaterialManager.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/RenderingCache.h"
#include "platform/zun/rendersystem/SharedTextureCollection.h"

namespace Zun {

namespace {

std::atomic<RenderKernel*> g_instance{nullptr};
std::atomic<uint32_t> g_initFaults{0};

// The engine collects the program's own plug-ins through the one symbol the
// program exports; a program without it has none. Registration skips what
// is there already, so each start of a kernel may ask again.
void CollectProgramPlugins() {
  using GetPlugins = void (*)();
  if (void* symbol = dlsym(RTLD_DEFAULT, "ZunGetPlugins")) reinterpret_cast<GetPlugins>(symbol)();
}

}  // namespace

RenderKernel::RenderKernel(void*, float value)
    : m_value(value),
      m_caches(std::make_unique<RenderingCacheManager>()),
      m_materials(std::make_unique<MaterialManager>()),
      m_loader(std::make_unique<ResourceLoader>(m_materials.get())),
      m_scenes(std::make_unique<SceneGraph>()),
      m_sharedTextures(std::make_unique<SharedTextureCollection>()) {
  m_materials->SetTextureManager(m_sharedTextures.get());
  InstallMaterialPlugins(*m_materials, this);
  RenderKernel* none = nullptr;
  g_instance.compare_exchange_strong(none, this);
}

RenderKernel::~RenderKernel() {
  // Materials hold caches and shared textures, and caches may hold the
  // display's objects.
  m_scenes.reset();
  m_loader.reset();
  m_materials.reset();
  m_sharedTextures.reset();
  m_caches.reset();
  delete m_display;
  RenderKernel* self = this;
  g_instance.compare_exchange_strong(self, nullptr);
}

RenderKernel* RenderKernel::Instance() { return g_instance.load(); }

bool RenderKernel::Init(OS* os, void*) {
  uint32_t faults = g_initFaults.load();
  while (faults > 0 && !g_initFaults.compare_exchange_weak(faults, faults - 1)) {
  }
  if (faults > 0 || !os || !os->IsInitialised()) return false;
  delete m_display;
  m_display = new Display();
  if (os->UsesNullRenderer()) {
    m_profile = Profile::kNull;
    m_display->UseNullProfile();
  } else {
    m_profile = Profile::kHeadless;
    m_display->UseHardwareProfile();
  }
  CollectProgramPlugins();
  return true;
}

void RenderKernel::SetInitFaultsForTesting(uint32_t count) { g_initFaults.store(count); }

}  // namespace Zun
