/*
 * Turns material requests into material objects, making the caches, programs or stage states they
 * need on the way. A request first looks up the render caches through the kernel, then creates
 * whatever device objects the plug-in does not hold yet, and last builds the material and binds it
 * to the plug-in with PluginInstance::Assign. The bump plug-ins share one such path in their base
 * class and differ only in slot tables and in how they hand programs to the material. The others
 * keep texture stage states together with the display that made them, because states go back to
 * that display.
 */
#include "render/materials/KorvexMaterialPlugins.h"

#include "platform/zun/render3d/RenderKernel.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/RenderingCache.h"
#include "platform/zun/rendersystem/ShaderPrograms.h"
#include "render/materials/KorvexBumpMaterial.h"
#include "render/materials/KorvexBuiltInPrograms.h"
#include "render/materials/KorvexMaterialConstants.h"
#include "render/materials/KorvexOneTextureMaterials.h"

namespace Zun {
namespace {

// Gives up one reference and clears the field, so dropping the same field again does nothing.
template <typename T>
void Drop(T*& p) {
  if (p) p->ReleaseReference();
  p = nullptr;
}

// Program slots in creation order. The bump plug-in draws its spot pass
// with the parallel-light combiner, made a second time; the gloss plug-in
// does the same with the rust combiner.
constexpr KorvexBumpFamilyPlugin::ProgramSlot kBumpSlots[] = {
    {true, "KorvexBump_ParallelLight"},
    {false, "KorvexBumpMat_ParallelLight"},
    {true, "KorvexBump_SpotLight"},
    {false, "KorvexBumpMat_ParallelLight"},
};
// One name covers both combiner slots above, since they ask for the same combiner. A name must
// appear here for its text to be registered before a slot requests it.
constexpr const char* kBumpCombiners[] = {"KorvexBumpMat_ParallelLight"};

// Unlike the plain bump table, the spot pass here has a combiner of its own, so both names are
// listed for registration below.
constexpr KorvexBumpFamilyPlugin::ProgramSlot kBumpEnvSlots[] = {
    {true, "KorvexBumpEnv_ParallelLight"},
    {false, "KorvexBumpEnvMat_ParallelLight"},
    {true, "KorvexBumpEnv_SpotLight"},
    {false, "KorvexBumpEnvMat_SpotLight"},
};
constexpr const char* kBumpEnvCombiners[] = {"KorvexBumpEnvMat_ParallelLight", "KorvexBumpEnvMat_SpotLight"};

// The order differs from the other two tables: both gloss vertex programs come first, then both
// gloss combiners, then the rust pass in the same pattern.
// KorvexBumpGlossMaterialPlugin::NewMaterial picks slots by number, so reordering entries here
// means changing the numbers there. The rust pass borrows the vertex programs of the plain bump
// material.
constexpr KorvexBumpFamilyPlugin::ProgramSlot kBumpGlossSlots[] = {
    {true, "KorvexBumpGloss_ParallelLight"},
    {true, "KorvexBumpGloss_SpotLight"},
    {false, "KorvexBumpGlossMat_ParallelLight"},
    {false, "KorvexBumpGlossMat_SpotLight"},
    {true, "KorvexBump_ParallelLight"},
    {true, "KorvexBump_SpotLight"},
    {false, "KorvexBumpRustMat_ParallelLight"},
    {false, "KorvexBumpRustMat_ParallelLight"},
};
constexpr const char* kBumpGlossCombiners[] = {"KorvexBumpGlossMat_ParallelLight", "KorvexBumpGlossMat_SpotLight",
                                               "KorvexBumpRustMat_ParallelLight"};

// The value and flag every bump-family vertex program is made with.
constexpr int32_t kVertexProgramValue = 99;
constexpr uint32_t kVertexProgramFlags = 0;

// Takes the length from the array type, so a table and the count passed to the constructor cannot
// drift apart when an entry is added.
template <size_t N>
constexpr uint32_t Count(const KorvexBumpFamilyPlugin::ProgramSlot (&)[N]) {
  return static_cast<uint32_t>(N);
}
template <size_t N>
constexpr uint32_t Count(const char* const (&)[N]) {
  return static_cast<uint32_t>(N);
}

}  // namespace

// --- the bump family ---

KorvexBumpFamilyPlugin::KorvexBumpFamilyPlugin(const UId& uid, const char* name, const char* fallback,
                                               const ProgramSlot* slots, uint32_t slotCount,
                                               const char* const* combinerNames, uint32_t combinerCount)
    : MaterialPlugin(uid, name),
      m_fallback(fallback),
      m_slots(slots),
      m_slotCount(slotCount < kMaxPrograms ? slotCount : kMaxPrograms),
      m_combinerNames(combinerNames),
      m_combinerCount(combinerCount) {}

KorvexBumpFamilyPlugin::~KorvexBumpFamilyPlugin() {
  Drop(m_blendCache);
  Drop(m_maskCache);
  Drop(m_chunkCache);
  ReleasePrograms();
}

// Both capabilities are required, and a null display counts as unsupported. The fallback name is
// written only when the answer is false; on true the caller's string is left as it was.
bool KorvexBumpFamilyPlugin::IsSupported(Display* display, PString& fallback) {
  if (display && display->GetCapability(kNeededCapabilityFirst) && display->GetCapability(kNeededCapabilitySecond))
    return true;
  fallback = PString(m_fallback);
  return false;
}

// Fails only when there is no kernel or no cache manager. A true result does not say that each of
// the three lookups filled its field.
bool KorvexBumpFamilyPlugin::FindOrAddCaches(RenderKernel* kernel) {
  if (!kernel || !kernel->GetRenderingCacheManager()) return false;
  RenderingCacheManager& caches = *kernel->GetRenderingCacheManager();
  FindOrAddCache(caches, AlphaBlendCache::AlphaBlendCacheID, m_blendCache);
  FindOrAddCache(caches, AlphaMaskCache::AlphaMaskCacheID, m_maskCache);
  FindOrAddCache(caches, MaterialChunkCache::MaterialChunkCacheID, m_chunkCache);
  return true;
}

// Makes the programs of all slots, or reports false and leaves those made so far in place.
// CreateMaterial is the caller that then releases them.
bool KorvexBumpFamilyPlugin::CreatePrograms(RenderKernel* kernel) {
  // Testing four fields is enough even for the eight-slot gloss plug-in. CreateMaterial clears
  // every field after a failure, so the first four are set together only once a whole run has
  // succeeded.
  if (m_programs[0] && m_programs[1] && m_programs[2] && m_programs[3]) return true;
  Display* display = kernel ? kernel->GetDisplay() : nullptr;
  if (!display) return false;
  // Texts are registered before anything is created, because the create calls below name programs
  // and combiners without passing their text.
  VertexProgramManager::RegisterBuiltInPrograms(kKorvexBumpVertexProgramSet, KorvexBumpVertexProgramText());
  for (uint32_t i = 0; i < m_combinerCount; ++i)
    TextureCombinerManager::RegisterBuiltInPrograms(m_combinerNames[i], KorvexPixelProgramText(m_combinerNames[i]));
  VertexProgramManager* vertexPrograms = display->GetVertexProgramManager();
  TextureCombinerManager* combiners = display->GetTextureCombinerManager();
  if (!vertexPrograms || !combiners) return false;
  for (uint32_t i = 0; i < m_slotCount; ++i) {
    // A field already made (by an earlier, partly failed call) is replaced.
    Drop(m_programs[i]);
    // The vertex flag picks the manager, and it is also the only record of what kind of object the
    // field holds. VertexField and CombinerField rely on it for their casts.
    if (m_slots[i].vertex)
      m_programs[i] = vertexPrograms->CreateVertexProgram(kKorvexBumpVertexProgramSet, m_slots[i].name,
                                                          kVertexProgramValue, kVertexProgramFlags);
    else
      m_programs[i] = combiners->CreateTextureCombiner(m_slots[i].name);
    if (!m_programs[i]) return false;
  }
  return true;
}

void KorvexBumpFamilyPlugin::ReleasePrograms() {
  // Runs over all eight fields whatever the slot count; the unused ones are null and are skipped
  // by Drop.
  for (ReferenceCount*& program : m_programs) Drop(program);
}

// The fields are stored as plain ReferenceCount pointers, so the slot table is consulted before
// the cast. Asking for a combiner slot, or for a slot past the end, gives null instead of a
// wrongly typed pointer. CombinerField applies the opposite test.
VertexProgram* KorvexBumpFamilyPlugin::VertexField(uint32_t i) const {
  return i < m_slotCount && m_slots[i].vertex ? static_cast<VertexProgram*>(m_programs[i]) : nullptr;
}

TextureCombiner* KorvexBumpFamilyPlugin::CombinerField(uint32_t i) const {
  return i < m_slotCount && !m_slots[i].vertex ? static_cast<TextureCombiner*>(m_programs[i]) : nullptr;
}

// The shared path of the bump family: caches, then programs, then the subclass's NewMaterial. The
// order matters because NewMaterial reads the cache and program fields directly and checks none of
// them.
Material* KorvexBumpFamilyPlugin::CreateMaterial(MaterialManager* manager, RenderKernel* kernel) {
  if (!FindOrAddCaches(kernel)) return nullptr;
  if (!CreatePrograms(kernel)) {
    // Clears a partly made set, so the next request starts again from empty fields and the
    // shortcut in CreatePrograms stays valid.
    ReleasePrograms();
    return nullptr;
  }
  return PluginInstance::Assign(NewMaterial(manager), this);
}

KorvexBumpMaterialPlugin::KorvexBumpMaterialPlugin()
    : KorvexBumpFamilyPlugin(BumpMaterialType().pluginId, BumpMaterialType().pluginName.c_str(),
                             OneTextureMaterial::UNDECORATED_TYPE, kBumpSlots, Count(kBumpSlots), kBumpCombiners,
                             Count(kBumpCombiners)) {}

Material* KorvexBumpMaterialPlugin::NewMaterial(MaterialManager* manager) {
  auto* material = new KorvexBumpMaterial(manager, GetChunkCache(), GetMaskCache(), GetBlendCache());
  // Arguments run parallel vertex program, parallel combiner, spot vertex program, spot combiner,
  // which is the order of kBumpSlots.
  material->SetPrograms(VertexField(0), CombinerField(1), VertexField(2), CombinerField(3));
  return material;
}

KorvexBumpEnvMaterialPlugin::KorvexBumpEnvMaterialPlugin()
    : KorvexBumpFamilyPlugin(BumpEnvMaterialType().pluginId, BumpEnvMaterialType().pluginName.c_str(),
                             "tonetexnoalpha", kBumpEnvSlots, Count(kBumpEnvSlots), kBumpEnvCombiners,
                             Count(kBumpEnvCombiners)) {}

Material* KorvexBumpEnvMaterialPlugin::NewMaterial(MaterialManager* manager) {
  auto* material = new KorvexBumpEnvMaterial(manager, GetChunkCache(), GetMaskCache(), GetBlendCache());
  material->SetPrograms(VertexField(0), CombinerField(1), VertexField(2), CombinerField(3));
  return material;
}

KorvexBumpGlossMaterialPlugin::KorvexBumpGlossMaterialPlugin()
    : KorvexBumpFamilyPlugin(BumpGlossMaterialType().pluginId, BumpGlossMaterialType().pluginName.c_str(),
                             "tglossrust", kBumpGlossSlots, Count(kBumpGlossSlots), kBumpGlossCombiners,
                             Count(kBumpGlossCombiners)) {}

Material* KorvexBumpGlossMaterialPlugin::NewMaterial(MaterialManager* manager) {
  auto* material = new KorvexBumpGlossMaterial(manager, GetChunkCache(), GetMaskCache(), GetBlendCache());
  // The slot numbers are not in sequence because the table groups by kind while SetPrograms wants
  // pairs per light: 0 with 2 for parallel, 1 with 3 for spot. The rust call below does the same
  // with 4 and 6, then 5 and 7.
  material->SetPrograms(VertexField(0), CombinerField(2), VertexField(1), CombinerField(3));
  material->SetRustPrograms(VertexField(4), CombinerField(6), VertexField(5), CombinerField(7));
  return material;
}

// --- multi-effect ---

KorvexMultiPFXMaterialPlugin::KorvexMultiPFXMaterialPlugin()
    : MaterialPlugin(MultiPFXMaterialType().pluginId, MultiPFXMaterialType().pluginName.c_str()) {}

// Caches are reference counted and dropped, but stage states are handed back through the display
// that created them, which is why m_display is kept.
KorvexMultiPFXMaterialPlugin::~KorvexMultiPFXMaterialPlugin() {
  Drop(m_chunkCache);
  Drop(m_maskCache);
  Drop(m_blendCache);
  for (TextureStageState*& state : m_stageStates) {
    Display::HandBackTextureStageState(m_display, state);
    state = nullptr;
  }
}

// Two stages are needed because the material binds its base texture and its stage texture at the
// same time.
bool KorvexMultiPFXMaterialPlugin::IsSupported(Display* display, PString& fallback) {
  if (display && display->GetNumTextureStages() >= 2) return true;
  fallback = PString(OneTextureMaterial::UNDECORATED_TYPE);
  return false;
}

// Looks up the caches and makes the two stage states, reporting whether both states exist. Without
// a kernel it reports true with nothing made, so CreateMaterial still produces a material, whose
// SetDisplayState then skips the states.
bool KorvexMultiPFXMaterialPlugin::Prepare(RenderKernel* kernel) {
  if (!kernel) return true;
  if (RenderingCacheManager* caches = kernel->GetRenderingCacheManager()) {
    FindOrAddCache(*caches, MaterialChunkCache::MaterialChunkCacheID, m_chunkCache);
    FindOrAddCache(*caches, AlphaMaskCache::AlphaMaskCacheID, m_maskCache);
    FindOrAddCache(*caches, AlphaBlendCache::AlphaBlendCacheID, m_blendCache);
  }
  Display* display = kernel->GetDisplay();
  if (!display) return false;
  // The states belong to the display that made them; a plug-in keeps one display.
  if (m_display && m_display != display) return m_stageStates[0] && m_stageStates[1];
  m_display = display;
  // Each state is tested separately, so after a failure the next request retries only the missing
  // one.
  if (!m_stageStates[0]) m_stageStates[0] = display->CreateTextureStageState(0, TexturePresetM(0), TexturePresetM(1));
  if (!m_stageStates[1]) m_stageStates[1] = display->CreateTextureStageState(1, TexturePresetM(2), TexturePresetM(3));
  return m_stageStates[0] && m_stageStates[1];
}

Material* KorvexMultiPFXMaterialPlugin::CreateMaterial(MaterialManager* manager, RenderKernel* kernel) {
  if (!Prepare(kernel)) return nullptr;
  // The address of the plug-in's own array is passed, not two separate states.
  auto* material = new KorvexMultiPFXMaterial(manager, m_chunkCache, m_maskCache, m_blendCache, m_stageStates);
  return PluginInstance::Assign(material, this);
}

// --- no-fog ---

KorvexNoFogMaterialPlugin::KorvexNoFogMaterialPlugin()
    : OneTextureMaterialPlugin(NoFogMaterialType().pluginId, NoFogMaterialType().pluginName.c_str()) {}

Material* KorvexNoFogMaterialPlugin::CreateMaterial(MaterialManager* manager, RenderKernel* kernel) {
  // The result is not looked at: the material is made with whatever caches and stage state the
  // base class holds at this point.
  CreatePluginResources(kernel);
  auto* material = new KorvexNoFogMaterial(manager, GetChunkCache(), GetMaskCache(), GetBlendCache());
  material->SetStageState(GetStageState());
  return PluginInstance::Assign(material, this);
}

// --- one texture, no alpha ---

KorvexOneTexNoAlphaMaterialPlugin::KorvexOneTexNoAlphaMaterialPlugin()
    : OneTextureMaterialPlugin(OneTexNoAlphaMaterialType().pluginId, OneTexNoAlphaMaterialType().pluginName.c_str()) {}

KorvexOneTexNoAlphaMaterialPlugin::~KorvexOneTexNoAlphaMaterialPlugin() {
  // Only the plug-in's own state is handed back here, to the display remembered when it was made.
  Display::HandBackTextureStageState(m_display, m_state);
}

// Adds the plug-in's own stage 0 state to the base class's resources. The return value is the base
// class's alone and says nothing about m_state.
bool KorvexOneTexNoAlphaMaterialPlugin::CreatePluginResources(RenderKernel* kernel) {
  const bool made = OneTextureMaterialPlugin::CreatePluginResources(kernel);
  if (!kernel || !kernel->GetDisplay()) return made;
  // Display and state are set together and only while no state exists. A later call with another
  // display therefore cannot separate the state from its maker.
  if (!m_state) {
    m_display = kernel->GetDisplay();
    m_state = m_display->CreateTextureStageState(0, TexturePresetT(0), TexturePresetT(1));
  }
  return made;
}

Material* KorvexOneTexNoAlphaMaterialPlugin::CreateMaterial(MaterialManager* manager, RenderKernel* kernel) {
  CreatePluginResources(kernel);  // a plug-in without its state still makes materials
  auto* material = new KorvexOneTexNoAlphaMaterial(manager, GetChunkCache(), GetBlendCache(), m_state);
  // Gives the material the plug-in's own state, built from the no-alpha presets, in place of the
  // base class's GetStageState.
  material->SetStageState(m_state);
  return PluginInstance::Assign(material, this);
}

// --- gloss-rust ---

KorvexGlossRustMaterialPlugin::KorvexGlossRustMaterialPlugin()
    : OneTextureMaterialPlugin(GlossRustMaterialType().pluginId, GlossRustMaterialType().pluginName.c_str()) {}

KorvexGlossRustMaterialPlugin::~KorvexGlossRustMaterialPlugin() { ReleaseStates(); }

// Hands back only the first m_stateCount entries. The count is raised just after each successful
// creation, so it covers exactly the states that exist, also when creation stops halfway.
void KorvexGlossRustMaterialPlugin::ReleaseStates() {
  for (int32_t i = 0; i < m_stateCount; ++i) {
    Display::HandBackTextureStageState(m_display, m_states[i]);
    m_states[i] = nullptr;
  }
  m_stateCount = 0;
}

bool KorvexGlossRustMaterialPlugin::IsSupported(Display* display, PString& fallback) {
  if (display && display->GetCapability(kNeededCapability)) return true;
  fallback = PString(OneTextureMaterial::UNDECORATED_TYPE);
  return false;
}

// Makes four stage states, all or none, so between calls m_stateCount is either 0 or 4. A kernel
// without a display still counts as success with no states, and the material then draws without
// applying any.
bool KorvexGlossRustMaterialPlugin::CreatePluginResources(RenderKernel* kernel) {
  if (!OneTextureMaterialPlugin::CreatePluginResources(kernel)) return false;
  if (!kernel->GetDisplay() || m_stateCount > 0) return true;
  m_display = kernel->GetDisplay();
  // Stage for each state. With i = 2 the loop makes a stage 0 state from presets 4 and 5. States 0
  // and 1 serve the material's gloss pass, states 2 and 3 its rust pass.
  static const uint32_t kStages[4] = {0, 1, 0, 1};
  for (int32_t i = 0; i < 4; ++i) {
    m_states[i] = m_display->CreateTextureStageState(kStages[i], TexturePresetT(2 * i), TexturePresetT(2 * i + 1));
    if (!m_states[i]) {
      // If the third state fails, the first two are handed back and the count returns to 0, so a
      // later call tries all four again.
      ReleaseStates();
      return false;
    }
    ++m_stateCount;
  }
  return true;
}

Material* KorvexGlossRustMaterialPlugin::CreateMaterial(MaterialManager* manager, RenderKernel* kernel) {
  // Stricter than the no-alpha plug-in: when the base resources or the states cannot be made, no
  // material is returned.
  if (!CreatePluginResources(kernel)) return nullptr;
  auto* material = new KorvexGlossRustMaterial(manager, GetChunkCache(), GetMaskCache(), GetBlendCache(),
                                               m_stateCount, m_states);
  return PluginInstance::Assign(material, this);
}

}  // namespace Zun
