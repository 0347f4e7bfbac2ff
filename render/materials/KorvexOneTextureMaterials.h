#pragma once
// The program's materials drawn with the engine's one-texture base: no-fog
// (Zun::KorvexNoFogMaterial, "nofogtex"), one-texture without alpha
// (Zun::KorvexOneTexNoAlphaMaterial, "tonetexnoalpha"), gloss-rust
// (Zun::KorvexGlossRustMaterial, "tglossrust") and multi-effect
// (Zun::KorvexMultiPFXMaterial, "tmpfx"). The texture-stage states they draw
// with belong to their plug-ins, which outlive them; a material only points
// at them.

#include <cstdint>

#include "platform/zun/render3d/MaterialPlugin.h"

namespace Zun {

class KorvexNoFogMaterial : public OneTextureMaterial {
 public:
  using OneTextureMaterial::OneTextureMaterial;
  Material* CreateInstance() const override { return new KorvexNoFogMaterial(*this); }

 protected:
  ~KorvexNoFogMaterial() override = default;
};

class KorvexOneTexNoAlphaMaterial : public OneTextureMaterial {
 public:
  using OneTextureMaterial::OneTextureMaterial;
  Material* CreateInstance() const override { return new KorvexOneTexNoAlphaMaterial(*this); }

 protected:
  ~KorvexOneTexNoAlphaMaterial() override = default;
};

class KorvexGlossRustMaterial : public OneTextureMaterial {
 public:
  KorvexGlossRustMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache, AlphaMaskCache* maskCache,
                          AlphaBlendCache* blendCache, int32_t stateCount, TextureStageState* const* states)
      : OneTextureMaterial(manager, chunkCache, maskCache, blendCache), m_stateCount(stateCount), m_states(states) {}
  Material* CreateInstance() const override { return new KorvexGlossRustMaterial(*this); }
  int32_t GetStateCount() const { return m_stateCount; }
  TextureStageState* const* GetStates() const { return m_states; }

 protected:
  ~KorvexGlossRustMaterial() override = default;

 private:
  int32_t m_stateCount;
  TextureStageState* const* m_states;
};

class KorvexMultiPFXMaterial : public OneTextureMaterial {
 public:
  // stageStates: the plug-in's two handles (stage 0, stage 1), or null.
  KorvexMultiPFXMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache, AlphaMaskCache* maskCache,
                         AlphaBlendCache* blendCache, TextureStageState* const* stageStates)
      : OneTextureMaterial(manager, chunkCache, maskCache, blendCache), m_stageStates(stageStates) {}
  Material* CreateInstance() const override { return new KorvexMultiPFXMaterial(*this); }
  TextureStageState* const* GetStageStates() const { return m_stageStates; }

 protected:
  ~KorvexMultiPFXMaterial() override = default;

 private:
  TextureStageState* const* m_stageStates;
};

}  // namespace Zun
