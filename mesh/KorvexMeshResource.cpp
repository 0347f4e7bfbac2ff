/*
 * Loads mesh definitions from files and makes scene instances from them, for indexed, progressive
 * and level-of-detail meshes. The indexed resource holds the common course: Load creates a
 * definition, opens the file and reads it, LoadComplete prepares the materials, and
 * CreateMeshInstance picks a static or a dynamic instance. The other two kinds replace the steps
 * that create and read their own definition and instance types. All of them share m_definition,
 * which is null before a load, so the later steps test it first. Separate checks report whether
 * the materials' textures have arrived.
 */
#include "mesh/KorvexMeshResource.h"

#include "mesh/KorvexDynamicMeshInstance.h"
#include "mesh/KorvexIndexedMeshLODDefinition.h"
#include "mesh/KorvexIndexedMeshLODInstance.h"
#include "mesh/KorvexProgressiveMeshDefinition.h"
#include "mesh/KorvexProgressiveMeshInstance.h"
#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/rendersystem/Texture.h"

namespace Zun {

std::unique_ptr<KorvexIndexedMeshDefinition> KorvexIndexedMeshResource::NewDefinition() const {
  return std::make_unique<KorvexIndexedMeshDefinition>(m_meshConfig);
}

KorvexIndexedMeshInstance* KorvexIndexedMeshResource::NewInstance() const {
  return new KorvexIndexedMeshInstance(m_context);
}

KorvexIndexedMeshInstance* KorvexIndexedMeshResource::NewDynamicInstance() const {
  return new KorvexDynamicIndexedMeshInstance(m_context);
}

void KorvexIndexedMeshResource::ReadDefinition(int& result) {
  m_definition->Load(result, m_context->display, m_context->manager, this, m_context->defaultColour);
  // Textures are requested only for a definition that was read completely.
  if (result == MeshFileResult::Ok) m_definition->ApplyTextureRequests();
}

// The result is set to failed at the start and to loaded only at the end, so every early return
// reports failure. The mesh reader's codes are kept apart in read, because they are not the
// resource codes the caller expects. The path argument is not used; the file is opened through the
// resource itself.
void KorvexIndexedMeshResource::Load(int& result, const FilePath&) {
  ReleaseNames();
  m_definition.reset();
  result = kFailed;
  if (!m_context) return;
  m_definition = NewDefinition();
  int read = MeshFileResult::Ok;
  m_definition->OpenMeshFile(read, *this);
  if (read == MeshFileResult::Ok) ReadDefinition(read);
  if (read != MeshFileResult::Ok) {
    // Dropping the half-read definition makes CreateMeshInstance answer null after a failed load.
    m_definition.reset();
    return;
  }
  result = kLoaded;
}

void KorvexIndexedMeshResource::LoadComplete(int& result) {
  // After a failed load there is nothing to activate, but the base class is still told that
  // loading is complete.
  if (m_definition && m_context) m_definition->ActivateMaterials(m_context->display);
  Resource::LoadComplete(result);
}

// Starts the load of each texture that is not loaded yet and stops at the first one that then
// reports an error. True means no such error was seen, not that every texture has arrived;
// MaterialLoadState answers that.
bool KorvexGeometryBaseResource::AllMaterialsLoaded(const SharedReferenceArray<Material>& materials) {
  for (size_t i = 0; i < materials.Count(); ++i) {
    const Material* material = materials[i];
    if (!material || material->IsLoaded() == 0) continue;
    for (uint32_t t = 0; t < material->GetNumTextureDefinitions(); ++t) {
      Texture* texture = material->GetTextureObject(material->GetTextureDefinition(t)->stage);
      if (!texture || texture->IsLoaded()) continue;
      texture->Load();
      if (texture->HasError()) return false;
    }
  }
  return true;
}

// The first material that is not finished decides the answer. With states 0, 4 and 2 the second
// one is reported as not yet loaded while its texture is on the way, and the third one's failure
// shows only after the second has reached 0.
int KorvexGeometryBaseResource::MaterialLoadState(const SharedReferenceArray<Material>& materials) {
  for (size_t i = 0; i < materials.Count(); ++i) {
    const Material* material = materials[i];
    if (!material) continue;
    const uint32_t state = material->IsLoaded();
    if (state == 0) continue;
    // State 0 counts as finished and 4 as waiting for textures; any other state fails, and so does
    // waiting with no texture to wait for.
    if (state != 4 || material->GetNumTextureDefinitions() == 0) return kFailed;
    for (uint32_t t = 0; t < material->GetNumTextureDefinitions(); ++t) {
      const Texture* texture = material->GetTextureObject(material->GetTextureDefinition(t)->stage);
      if (!texture || texture->IsLoaded()) continue;
      if (texture->HasError()) return kFailed;
      int answer = kLoaded;
      Resource* resource = texture->GetResource();
      // A texture may show no error itself while the resource behind it has failed, so that is
      // asked too; otherwise the caller would go on waiting.
      if (resource && resource->IsAllLoaded(answer) == kFailed) return kFailed;
      return kNotYetLoaded;
    }
    // All textures are there but the material has not yet left its waiting state, so the caller
    // has to ask again.
    return kNotYetLoaded;
  }
  return kLoaded;
}

bool KorvexIndexedMeshResource::LoadAll() {
  if (!Resource::LoadAll()) return false;
  // Without a definition there are no materials to load, which counts as success.
  return !m_definition || AllMaterialsLoaded(m_definition->GetMaterialArray());
}

int KorvexIndexedMeshResource::IsAllLoaded(int& result) {
  // Materials are looked at only once the base class reports loaded; until then its answer is
  // passed on, both in result and as the return value.
  if (Resource::IsAllLoaded(result) != kLoaded) return result;
  result = m_definition ? MaterialLoadState(m_definition->GetMaterialArray()) : kLoaded;
  return result;
}

KorvexIndexedMeshInstance* KorvexIndexedMeshResource::CreateMeshInstance() {
  if (!m_context || !m_definition) return nullptr;
  // Animated: bones, and chunks that take bone palettes. Such a mesh is
  // drawn only on its skeleton, so without one there is no instance.
  const bool animated = !m_definition->GetInfluenceBones().empty() && m_definition->GetMaxBonesPerChunk() != 0;
  // A mesh with bones but a per-chunk maximum of 0 counts as static, and then a missing root bone
  // does not matter.
  if (animated && !m_definition->GetRootBone()) return nullptr;
  KorvexIndexedMeshInstance* instance = animated ? NewDynamicInstance() : NewInstance();
  instance->SetUpFromResource(this, *m_definition);
  return instance;
}

std::unique_ptr<KorvexIndexedMeshDefinition> KorvexProgressiveMeshResource::NewDefinition() const {
  MeshConfig config = m_meshConfig;
  // Dynamic indices are only the default here: a configuration that explicitly says false keeps
  // it. The change is made on a copy, so the resource's own configuration stays as it was given.
  if (!config.DynamicIndex.present) config.DynamicIndex.Set(true);
  return std::make_unique<KorvexProgressiveMeshDefinition>(config);
}

KorvexIndexedMeshInstance* KorvexProgressiveMeshResource::NewInstance() const {
  return new KorvexProgressiveMeshInstance(m_context);
}

KorvexIndexedMeshInstance* KorvexProgressiveMeshResource::NewDynamicInstance() const {
  return new KorvexDynamicProgressiveMeshInstance(m_context);
}

void KorvexProgressiveMeshResource::ReadDefinition(int& result) {
  // The load names the definition after the file alone; its textures still
  // lie beside the file, so they are looked up under the full path.
  const PString path = m_definition->GetName();
  m_definition->Load(result, m_context->display, m_context->manager, this, m_context->defaultColour);
  // The name is not put back on failure, since Load discards the definition then.
  if (result != MeshFileResult::Ok) return;
  const PString shown = m_definition->GetName();
  // The full path is in place only while the textures are requested; the shorter name must be
  // restored afterwards, as it is the one the definition goes by.
  m_definition->SetName(path);
  m_definition->ApplyTextureRequests();
  m_definition->SetName(shown);
}

// ---- LOD ----

Resource* KorvexIndexedMeshResource::Create(const PString& name, ResourceSystem* system) {
  return new KorvexIndexedMeshResource(name, system);
}

Resource* KorvexProgressiveMeshResource::Create(const PString& name, ResourceSystem* system) {
  return new KorvexProgressiveMeshResource(name, system);
}

Resource* KorvexIndexedMeshLODResource::Create(const PString& name, ResourceSystem* system) {
  return new KorvexIndexedMeshLODResource(name, system);
}

// The cast is unchecked and relies on NewDefinition below, which makes every definition this class
// loads a LOD definition. A null definition stays null, so callers test m_definition first.
KorvexIndexedMeshLODDefinition* KorvexIndexedMeshLODResource::GetLODDefinition() const {
  return static_cast<KorvexIndexedMeshLODDefinition*>(m_definition.get());
}

std::unique_ptr<KorvexIndexedMeshDefinition> KorvexIndexedMeshLODResource::NewDefinition() const {
  return std::make_unique<KorvexIndexedMeshLODDefinition>(m_meshConfig);
}

KorvexIndexedMeshInstance* KorvexIndexedMeshLODResource::NewInstance() const {
  return new KorvexIndexedMeshLODInstance(m_context);
}

KorvexIndexedMeshInstance* KorvexIndexedMeshLODResource::NewDynamicInstance() const {
  return new KorvexDynamicIndexedMeshLODInstance(m_context);
}

void KorvexIndexedMeshLODResource::ReadDefinition(int& result) {
  // The LOD reader hands the table's textures over itself.
  m_definition->Load(result, m_context->display, m_context->manager, this, m_context->defaultColour);
}

// Follows Load up to opening the file, then reads a description in place of the mesh data.
void KorvexIndexedMeshLODResource::LoadTxt(int& result, const FilePath&) {
  ReleaseNames();
  m_definition.reset();
  result = kFailed;
  if (!m_context) return;
  m_definition = NewDefinition();
  int read = MeshFileResult::Ok;
  m_definition->OpenMeshFile(read, *this);
  if (read == MeshFileResult::Ok)
    GetLODDefinition()->LoadDescription(read, m_context->display, m_context->manager, this, m_context->defaultColour);
  // A failed description leaves the definition without levels: it is kept,
  // and no instance is made on it.
  if (read == MeshFileResult::Ok) result = kLoaded;
}

void KorvexIndexedMeshLODResource::LoadComplete(int& result) {
  // Takes the place of the single material activation in the indexed resource, because the
  // materials here belong to the levels.
  if (m_definition && m_context) GetLODDefinition()->CompleteLoad(m_context->display);
  Resource::LoadComplete(result);
}

int KorvexIndexedMeshLODResource::IsAllLoaded(int& result) {
  // Calls the base resource directly, passing over the indexed version, which would look at the
  // single material array and not at the levels.
  if (Resource::IsAllLoaded(result) != kLoaded) return result;
  result = kLoaded;
  if (!m_definition) return result;
  const KorvexIndexedMeshLODDefinition& lod = *GetLODDefinition();
  // Stops at the first level that is not loaded, so its state is the answer: loaded, not yet
  // loaded, failed gives not yet loaded.
  for (uint32_t l = 0; l < lod.GetLevelCount() && result == kLoaded; ++l)
    result = MaterialLoadState(lod.GetLevel(l)->materials);
  return result;
}

uint64_t KorvexIndexedMeshLODResource::CalculateDataSize() const {
  return m_definition ? GetLODDefinition()->EstimateLODSize() : 0;
}

KorvexIndexedMeshInstance* KorvexIndexedMeshLODResource::CreateMeshInstance() {
  if (!m_context || !m_definition) return nullptr;
  const KorvexIndexedMeshLODDefinition& lod = *GetLODDefinition();
  // A definition can exist without levels, as after a failed description, and there is nothing to
  // show then.
  if (!lod.GetLevelCount()) return nullptr;
  KorvexIndexedMeshInstance* instance = nullptr;
  if (lod.IsAnimated()) {
    // Only an animated mesh needs the root bone; the test comes before the instance is created, so
    // nothing has to be undone.
    if (!lod.GetRootBone()) return nullptr;
    instance = NewDynamicInstance();
  } else {
    instance = NewInstance();
  }
  instance->SetUpFromResource(this, lod);
  return instance;
}

}  // namespace Zun
