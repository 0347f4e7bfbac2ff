#pragma once
// The engine's render kernel (Zun::RenderKernel): owns the display the
// program's meshes and materials are made on. Nothing reaches a screen here.
// Init chooses the display profile from the OS options:
//  - "-render=OpenGL" (with "-hidewindow"): the headless display, which keeps
//    what is made on it and answers capability queries as a hardware display
//    would (it can skin meshes);
//  - "-NullRender": the null display, which answers every capability query
//    with no.
// A successful Init also collects the program's plug-ins through its
// exported ZunGetPlugins, as the engine does when it starts rendering.

#include <cstdint>
#include <memory>

namespace Zun {

class Display;
class MaterialManager;
class OS;
class RenderingCacheManager;
class ResourceLoader;
class SceneGraph;
class SharedTextureCollection;

class RenderKernel {
 public:
  enum class Profile : uint8_t { kNone, kHeadless, kNull };

  // sceneGraph stands for the original's scene graph root; only null is used.
  RenderKernel(void* sceneGraph, float value);
  virtual ~RenderKernel();
  RenderKernel(const RenderKernel&) = delete;
  RenderKernel& operator=(const RenderKernel&) = delete;

  // The program-wide render kernel while one exists (the first made).
  static RenderKernel* Instance();

  // Starts the display chosen by the OS options (see above); false when the
  // OS has not been started, or while a test has faults pending (each failed
  // call uses one up). A second call after a failure may choose again.
  bool Init(OS* os, void* displaySelector);
  Profile GetProfile() const { return m_profile; }
  // Null until Init has succeeded.
  Display* GetDisplay() const { return m_display; }
  float GetValue() const { return m_value; }
  // The caches materials hand their chunks to; there from construction.
  RenderingCacheManager* GetRenderingCacheManager() const { return m_caches.get(); }
  // The kernel's material manager: types no engine creator knows are made
  // by the registered material plug-ins, on this kernel's display.
  MaterialManager* GetMaterialManager() const { return m_materials.get(); }
  // Loads resources by name (materials through the material manager).
  ResourceLoader* GetResourceLoader() const { return m_loader.get(); }
  // The scene roots drawn by the kernel.
  SceneGraph* GetSceneGraph() const { return m_scenes.get(); }
  // The stock textures materials share.
  SharedTextureCollection* GetSharedTextureCollection() const { return m_sharedTextures.get(); }

  // The next `count` calls of Init fail (tests).
  static void SetInitFaultsForTesting(uint32_t count);

 private:
  float m_value;
  Profile m_profile = Profile::kNone;
  Display* m_display = nullptr;
  std::unique_ptr<RenderingCacheManager> m_caches;
  std::unique_ptr<MaterialManager> m_materials;
  std::unique_ptr<ResourceLoader> m_loader;
  std::unique_ptr<SceneGraph> m_scenes;
  std::unique_ptr<SharedTextureCollection> m_sharedTextures;
};

}  // namespace Zun
