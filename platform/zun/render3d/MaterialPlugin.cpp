/*
 * Connects named material plug-ins to the material manager and implements the one-texture material
 * they can make. InstallMaterialPlugins registers a resolver; when the manager calls it, the
 * resolver finds the plug-in by name, follows fallbacks while the display is not supported, and
 * lets the plug-in create the material. A one-texture plug-in finds or makes its caches and stage
 * state on the first creation that has a kernel, then shares them with its materials. The caches
 * are reference counted on both sides, while the stage state is a plain pointer that the plug-in
 * hands back when destroyed.
 */
#include "platform/zun/render3d/MaterialPlugin.h"

#include <strings.h>

#include "platform/zun/render3d/RenderKernel.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/MaterialManager.h"
#include "platform/zun/rendersystem/RenderingCache.h"
#include "platform/zun/rendersystem/Texture.h"

namespace Zun {

const char* const OneTextureMaterial::UNDECORATED_TYPE = Material::kOneTextureType;

namespace {

template <typename T>
void Hold(T* p) {
  if (p) p->AddReference();
}

// Undoes one Hold and clears the pointer, so dropping the same field twice releases only once.
template <typename T>
void Drop(T*& p) {
  if (p) p->ReleaseReference();
  p = nullptr;
}

// How many fallback hops a material request may take (a plug-in naming
// itself, or two naming each other, must not loop).
constexpr int kMaxFallbacks = 4;

// known reports whether the requested name has a plug-in at all. It stays true when no material
// results, so the caller can tell a failed plug-in from an unknown type.
Material* ResolveThroughPlugins(MaterialManager* manager, const PString& type, void* context, bool& known) {
  known = FindMaterialPlugin(type.c_str()) != nullptr;
  if (!known) return nullptr;
  RenderKernel* kernel = static_cast<RenderKernel*>(context);
  Display* display = kernel ? kernel->GetDisplay() : nullptr;
  PString wanted = type;
  // With the limit at 4 the loop runs at most five times: the requested type and four fallbacks.
  // Two plug-ins naming each other therefore end in null.
  for (int hop = 0; hop <= kMaxFallbacks; ++hop) {
    MaterialPlugin* plugin = FindMaterialPlugin(wanted.c_str());
    if (!plugin) {
      // A fallback may name an engine type.
      if (hop > 0 && manager->IsTypeRegistered(wanted.c_str()))
        return new OneTextureMaterial(manager, nullptr, nullptr, nullptr);
      return nullptr;
    }
    PString fallback;
    if (plugin->IsSupported(display, fallback)) return plugin->CreateMaterial(manager, kernel);
    if (fallback.IsEmpty()) return nullptr;
    wanted = fallback;
  }
  return nullptr;
}

}  // namespace

OneTextureMaterial::OneTextureMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache,
                                       AlphaMaskCache* maskCache, AlphaBlendCache* blendCache)
    : Material(manager), m_chunkCache(chunkCache), m_maskCache(maskCache), m_blendCache(blendCache) {
  Hold(m_chunkCache);
  Hold(m_maskCache);
  Hold(m_blendCache);
}

// The copy takes its own cache references because its destructor drops them again. The stage state
// is shared without a count.
OneTextureMaterial::OneTextureMaterial(const OneTextureMaterial& other)
    : Material(other),
      m_chunkCache(other.m_chunkCache),
      m_maskCache(other.m_maskCache),
      m_blendCache(other.m_blendCache),
      m_stageState(other.m_stageState),
      m_alphaHint(other.m_alphaHint) {
  Hold(m_chunkCache);
  Hold(m_maskCache);
  Hold(m_blendCache);
}

OneTextureMaterial::~OneTextureMaterial() {
  Drop(m_chunkCache);
  Drop(m_maskCache);
  Drop(m_blendCache);
}

Material* OneTextureMaterial::CreateInstance() const { return new OneTextureMaterial(*this); }

bool OneTextureMaterial::HasBaseTexture() const { return GetBaseTexture() != nullptr; }

const void* OneTextureMaterial::GetBaseTexture() const {
  if (const Texture* texture = GetTextureObject(0)) return texture;
  // A requested file without a texture object (no manager): the material
  // stands for it.
  for (uint32_t i = 0; i < GetNumTextures(); ++i)
    if (GetTexture(i)->stage == 0 && !GetTexture(i)->path.IsEmpty()) return this;
  return nullptr;
}

void OneTextureMaterial::SetDisplayState(Display* display) {
  if (!display) return;
  display->SetTexture(0, GetBaseTexture());
  if (m_stageState) display->ApplyTextureStageState(0, m_stageState);
}

void OneTextureMaterial::ClearDisplayState(Display* display) {
  // Tests the same field as SetDisplayState, so the stage state must not be set or removed between
  // the two calls, or the reset no longer matches what was applied.
  if (display && m_stageState) display->ResetTextureStageState(0);
}

MaterialPlugin::MaterialPlugin(const UId& uid, const char* name) : PluginType(uid, name) {
  PluginBase::RegisterPluginType(this);
}

bool MaterialPlugin::IsSupported(Display*, PString&) { return true; }

RenderingCache* MaterialPlugin::FindCache(RenderingCacheManager& caches, const char* id) {
  return caches.FindCache(id);
}

void MaterialPlugin::AddCacheReference(RenderingCache* cache) { cache->AddReference(); }

void MaterialPlugin::AddCache(RenderingCacheManager& caches, RenderingCache* cache) { caches.AddCache(cache); }

bool OneTextureMaterialPlugin::CreatePluginResources(RenderKernel* kernel) {
  if (!kernel || !kernel->GetRenderingCacheManager()) return false;
  RenderingCacheManager& caches = *kernel->GetRenderingCacheManager();
  FindOrAddCache(caches, AlphaBlendCache::AlphaBlendCacheID, m_blendCache);
  FindOrAddCache(caches, AlphaMaskCache::AlphaMaskCacheID, m_maskCache);
  FindOrAddCache(caches, MaterialChunkCache::MaterialChunkCacheID, m_chunkCache);
  // Made once, on the first display seen. That display is remembered because the destructor has to
  // hand the state back to it, and no kernel is at hand there.
  if (!m_stageState && kernel->GetDisplay()) {
    m_stageStateDisplay = kernel->GetDisplay();
    m_stageState = m_stageStateDisplay->CreateTextureStageState(0, TextureArgs(), TextureArgs());
  }
  return true;
}

Material* OneTextureMaterialPlugin::CreateMaterial(MaterialManager* manager, RenderKernel* kernel) {
  // Calling this for each material is cheap, as fields already set are left alone. The result is
  // not tested: without a kernel the material gets whatever the fields hold, and Hold accepts
  // null.
  CreatePluginResources(kernel);
  auto* material = new OneTextureMaterial(manager, m_chunkCache, m_maskCache, m_blendCache);
  material->SetStageState(m_stageState);
  return PluginInstance::Assign(material, this);
}

OneTextureMaterialPlugin::~OneTextureMaterialPlugin() {
  Drop(m_chunkCache);
  Drop(m_maskCache);
  Drop(m_blendCache);
  Display::HandBackTextureStageState(m_stageStateDisplay, m_stageState);
}

Material* PluginInstance::Assign(Material* material, MaterialPlugin* plugin) {
  if (material) material->SetPluginType(plugin);
  return material;
}

MaterialPlugin* PluginInstance::PluginOf(const Material* material) {
  return material ? dynamic_cast<MaterialPlugin*>(material->GetPluginType()) : nullptr;
}

MaterialPlugin* FindMaterialPlugin(const char* name) {
  if (!name) return nullptr;
  // A plug-in of another kind may carry the same name; the cast then gives null and the search
  // goes on.
  for (PluginType* type : PluginBase::GetPluginTypes())
    if (strcasecmp(type->GetName(), name) == 0)
      if (auto* plugin = dynamic_cast<MaterialPlugin*>(type)) return plugin;
  return nullptr;
}

void InstallMaterialPlugins(MaterialManager& manager, RenderKernel* kernel) {
  // The kernel travels as an untyped context that ResolveThroughPlugins casts back to
  // RenderKernel, so no other type may be passed here. It must live as long as the manager can
  // call the resolver.
  manager.SetPluginResolver(&ResolveThroughPlugins, kernel);
}

}  // namespace Zun
