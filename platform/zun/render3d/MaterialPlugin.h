#pragma once
// Material plug-ins (Zun::MaterialPlugin, Zun::OneTextureMaterialPlugin) and
// the one-texture material (Zun::OneTextureMaterial).
//
// A material plug-in is a plug-in type named after the material type it
// makes; its constructor enters it in the plug-in registry, which keeps the
// reference of creation. The material manager reaches the plug-ins through
// InstallMaterialPlugins: a type no engine creator knows is looked up by
// name, asked IsSupported on the kernel's display (an unsupported plug-in
// names a fallback type, which is resolved in turn) and asked to
// CreateMaterial.
//
// The one-texture material keeps counted references to the three caches it
// hands its chunks to and, when given one, the texture-stage state it draws
// with (owned by whoever made it).

#include <cstdint>

#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/PluginType.h"

namespace Zun {

class AlphaBlendCache;
class AlphaMaskCache;
class Display;
class MaterialChunkCache;
class MaterialManager;
class RenderKernel;
class RenderingCache;
class RenderingCacheManager;
struct TextureStageState;

class OneTextureMaterial : public Material {
 public:
  // The type a plain one-texture material is known by.
  static const char* const UNDECORATED_TYPE;

  OneTextureMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache, AlphaMaskCache* maskCache,
                     AlphaBlendCache* blendCache);
  OneTextureMaterial(const OneTextureMaterial& other);
  Material* CreateInstance() const override;

  MaterialChunkCache* GetChunkCache() const { return m_chunkCache; }
  AlphaMaskCache* GetMaskCache() const { return m_maskCache; }
  AlphaBlendCache* GetBlendCache() const { return m_blendCache; }
  TextureStageState* GetStageState() const { return m_stageState; }
  void SetStageState(TextureStageState* state) { m_stageState = state; }

  // The display state the material draws in: its base texture (the
  // texture asked for on stage 0) on stage 0 and its stage state; the
  // clear resets stage 0 when a stage state was applied.
  virtual void SetDisplayState(Display* display);
  virtual void ClearDisplayState(Display* display);
  // Whether the material has a base texture (index 0): its texture object,
  // or a requested file where no manager made one.
  bool HasBaseTexture() const;
  // What stage 0 is bound to: the base texture object, the material itself
  // for a requested file without one, or null.
  const void* GetBaseTexture() const;
  // What the material last worked out about its textures' alpha; -1 asks
  // for it to be worked out again once a new texture is loaded.
  int32_t GetCachedAlphaHint() const { return m_alphaHint; }
  void SetCachedAlphaHint(int32_t hint) { m_alphaHint = hint; }

 protected:
  ~OneTextureMaterial() override;

 private:
  MaterialChunkCache* m_chunkCache;
  AlphaMaskCache* m_maskCache;
  AlphaBlendCache* m_blendCache;
  TextureStageState* m_stageState = nullptr;
  int32_t m_alphaHint = 0;
};

class MaterialPlugin : public PluginType {
 public:
  MaterialPlugin(const UId& uid, const char* name);

  // A new plug-in object of the same class; the base makes none.
  virtual MaterialPlugin* CreateInstance() { return nullptr; }
  // True when the display can draw the plug-in's material; otherwise the
  // type to use instead is written to fallback. The base supports any display.
  virtual bool IsSupported(Display* display, PString& fallback);
  // A new material with one reference, bound to this plug-in; null on failure.
  virtual Material* CreateMaterial(MaterialManager* manager, RenderKernel* kernel) = 0;

  // Holds the cache the manager knows by id, taking a reference, or makes
  // one (make(1)), enters it and holds the reference of creation. Leaves a
  // field that is already set alone.
  template <typename Cache>
  static void FindOrAddCache(RenderingCacheManager& caches, const char* id, Cache*& field) {
    if (field) return;
    field = static_cast<Cache*>(FindCache(caches, id));
    if (field) {
      AddCacheReference(field);
      return;
    }
    field = new Cache(1);
    AddCache(caches, field);
  }

 protected:
  ~MaterialPlugin() override = default;

 private:
  static RenderingCache* FindCache(RenderingCacheManager& caches, const char* id);
  static void AddCacheReference(RenderingCache* cache);
  static void AddCache(RenderingCacheManager& caches, RenderingCache* cache);
};

class OneTextureMaterialPlugin : public MaterialPlugin {
 public:
  // The plug-in resources: 3 caches and the texture-stage state one-texture
  // materials draw with (the fourth).
  static constexpr uint32_t kStageStateResource = 3;

  OneTextureMaterialPlugin(const UId& uid, const char* name) : MaterialPlugin(uid, name) {}

  // Finds or adds the three caches (blend, mask, chunk) and makes the
  // stage state on the kernel's display; false without a kernel.
  virtual bool CreatePluginResources(RenderKernel* kernel);
  // CreatePluginResources, then a plain one-texture material.
  Material* CreateMaterial(MaterialManager* manager, RenderKernel* kernel) override;

  MaterialChunkCache* GetChunkCache() const { return m_chunkCache; }
  AlphaMaskCache* GetMaskCache() const { return m_maskCache; }
  AlphaBlendCache* GetBlendCache() const { return m_blendCache; }
  TextureStageState* GetStageState() const { return m_stageState; }

 protected:
  ~OneTextureMaterialPlugin() override;

 private:
  MaterialChunkCache* m_chunkCache = nullptr;
  AlphaMaskCache* m_maskCache = nullptr;
  AlphaBlendCache* m_blendCache = nullptr;
  TextureStageState* m_stageState = nullptr;
  Display* m_stageStateDisplay = nullptr;
};

// The engine's instance counting: binds a material to the plug-in that made it.
struct PluginInstance {
  static Material* Assign(Material* material, MaterialPlugin* plugin);
  // The plug-in a material was bound to, or null.
  static MaterialPlugin* PluginOf(const Material* material);
};

// The registered material plug-in of that type name (letter case ignored), or null.
MaterialPlugin* FindMaterialPlugin(const char* name);
// Lets the manager make the plug-ins' materials on the kernel's display.
void InstallMaterialPlugins(MaterialManager& manager, RenderKernel* kernel);

}  // namespace Zun
