#pragma once
// The program's seven material plug-ins. Each says whether a display can
// draw its material (naming a fallback type when not), makes sure the
// shared render caches and its own programs or stage states exist, and
// creates materials bound to itself. Caches and programs are made on the
// first material request and shared by every material the plug-in makes;
// the caches are shared with every plug-in through the render kernel's
// cache manager. A plug-in's destructor drops everything it holds.

#include <cstdint>

#include "platform/zun/render3d/MaterialPlugin.h"

namespace Zun {

class AlphaBlendCache;
class AlphaMaskCache;
class MaterialChunkCache;
class ReferenceCount;
class TextureCombiner;
class VertexProgram;

// The bump, bump-environment and bump-gloss plug-ins: programmable ones,
// drawn through vertex programs and texture combiners made from the
// built-in program texts.
class KorvexBumpFamilyPlugin : public MaterialPlugin {
 public:
  static constexpr uint32_t kMaxPrograms = 8;
  // Display capabilities the family needs.
  static constexpr uint32_t kNeededCapabilityFirst = 21;
  static constexpr uint32_t kNeededCapabilitySecond = 17;

  struct ProgramSlot {
    bool vertex;       // a vertex program of the bump set, else a combiner
    const char* name;  // the program or combiner name
  };

  bool IsSupported(Display* display, PString& fallback) override;
  Material* CreateMaterial(MaterialManager* manager, RenderKernel* kernel) override;

  AlphaBlendCache* GetBlendCache() const { return m_blendCache; }
  AlphaMaskCache* GetMaskCache() const { return m_maskCache; }
  MaterialChunkCache* GetChunkCache() const { return m_chunkCache; }
  uint32_t GetNumProgramSlots() const { return m_slotCount; }
  const ProgramSlot& GetProgramSlot(uint32_t i) const { return m_slots[i]; }
  // Program field i, in creation order (null until made).
  ReferenceCount* GetProgramField(uint32_t i) const { return i < kMaxPrograms ? m_programs[i] : nullptr; }

 protected:
  KorvexBumpFamilyPlugin(const UId& uid, const char* name, const char* fallback, const ProgramSlot* slots,
                         uint32_t slotCount, const char* const* combinerNames, uint32_t combinerCount);
  ~KorvexBumpFamilyPlugin() override;

  VertexProgram* VertexField(uint32_t i) const;
  TextureCombiner* CombinerField(uint32_t i) const;
  // A new material of the plug-in's class holding the plug-in's programs.
  virtual Material* NewMaterial(MaterialManager* manager) = 0;

 private:
  bool FindOrAddCaches(RenderKernel* kernel);
  bool CreatePrograms(RenderKernel* kernel);
  void ReleasePrograms();

  const char* m_fallback;
  const ProgramSlot* m_slots;
  uint32_t m_slotCount;
  const char* const* m_combinerNames;  // the pixel programs it registers
  uint32_t m_combinerCount;
  AlphaBlendCache* m_blendCache = nullptr;
  AlphaMaskCache* m_maskCache = nullptr;
  MaterialChunkCache* m_chunkCache = nullptr;
  ReferenceCount* m_programs[kMaxPrograms] = {};
};

class KorvexBumpMaterialPlugin : public KorvexBumpFamilyPlugin {
 public:
  KorvexBumpMaterialPlugin();

 protected:
  Material* NewMaterial(MaterialManager* manager) override;
};

class KorvexBumpEnvMaterialPlugin : public KorvexBumpFamilyPlugin {
 public:
  KorvexBumpEnvMaterialPlugin();

 protected:
  Material* NewMaterial(MaterialManager* manager) override;
};

class KorvexBumpGlossMaterialPlugin : public KorvexBumpFamilyPlugin {
 public:
  KorvexBumpGlossMaterialPlugin();

 protected:
  Material* NewMaterial(MaterialManager* manager) override;
};

// Multi-effect: two texture stages combined by the stage states it makes
// from presets M1 to M4.
class KorvexMultiPFXMaterialPlugin : public MaterialPlugin {
 public:
  KorvexMultiPFXMaterialPlugin();
  bool IsSupported(Display* display, PString& fallback) override;
  Material* CreateMaterial(MaterialManager* manager, RenderKernel* kernel) override;

  MaterialChunkCache* GetChunkCache() const { return m_chunkCache; }
  AlphaMaskCache* GetMaskCache() const { return m_maskCache; }
  AlphaBlendCache* GetBlendCache() const { return m_blendCache; }
  TextureStageState* const* GetStageStates() const { return m_stageStates; }

 protected:
  ~KorvexMultiPFXMaterialPlugin() override;

 private:
  bool Prepare(RenderKernel* kernel);

  MaterialChunkCache* m_chunkCache = nullptr;
  AlphaMaskCache* m_maskCache = nullptr;
  AlphaBlendCache* m_blendCache = nullptr;
  TextureStageState* m_stageStates[2] = {};
  Display* m_display = nullptr;
};

class KorvexNoFogMaterialPlugin : public OneTextureMaterialPlugin {
 public:
  KorvexNoFogMaterialPlugin();
  Material* CreateMaterial(MaterialManager* manager, RenderKernel* kernel) override;

 protected:
  ~KorvexNoFogMaterialPlugin() override = default;
};

class KorvexOneTexNoAlphaMaterialPlugin : public OneTextureMaterialPlugin {
 public:
  KorvexOneTexNoAlphaMaterialPlugin();
  bool CreatePluginResources(RenderKernel* kernel) override;
  Material* CreateMaterial(MaterialManager* manager, RenderKernel* kernel) override;
  TextureStageState* GetOwnStageState() const { return m_state; }

 protected:
  ~KorvexOneTexNoAlphaMaterialPlugin() override;

 private:
  TextureStageState* m_state = nullptr;
  Display* m_display = nullptr;
};

class KorvexGlossRustMaterialPlugin : public OneTextureMaterialPlugin {
 public:
  static constexpr uint32_t kNeededCapability = 1;

  KorvexGlossRustMaterialPlugin();
  bool IsSupported(Display* display, PString& fallback) override;
  bool CreatePluginResources(RenderKernel* kernel) override;
  Material* CreateMaterial(MaterialManager* manager, RenderKernel* kernel) override;
  int32_t GetStateCount() const { return m_stateCount; }
  TextureStageState* const* GetStates() const { return m_states; }

 protected:
  ~KorvexGlossRustMaterialPlugin() override;

 private:
  void ReleaseStates();

  int32_t m_stateCount = 0;
  TextureStageState* m_states[4] = {};
  Display* m_display = nullptr;
};

}  // namespace Zun
