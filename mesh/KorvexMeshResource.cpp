#include "mesh/KorvexMeshResource.h"

#include "mesh/KorvexDynamicMeshInstance.h"
#include "mesh/KorvexProgressiveMeshDefinition.h"
#include "mesh/KorvexProgressiveMeshInstance.h"
#include "platform/zun/rendersystem/Material.h"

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
  if (result == MeshFileResult::Ok) m_definition->ApplyTextureRequests();
}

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
    m_definition.reset();
    return;
  }
  result = kLoaded;
}

void KorvexIndexedMeshResource::LoadComplete(int& result) {
  if (m_definition && m_context) m_definition->ActivateMaterials(m_context->display);
  Resource::LoadComplete(result);
}

bool KorvexIndexedMeshResource::LoadAll() {
  if (!Resource::LoadAll()) return false;
  // Textures here arrive as files: asking for one that is missing changes
  // nothing, and no texture reports an error of its own, so the walk
  // cannot fail.
  return true;
}

int KorvexIndexedMeshResource::IsAllLoaded(int& result) {
  if (Resource::IsAllLoaded(result) != kLoaded) return result;
  result = kLoaded;
  if (!m_definition) return result;
  const SharedReferenceArray<Material> materials = m_definition->GetMaterialArray();
  for (size_t i = 0; i < materials.Count(); ++i) {
    const Material* material = materials[i];
    if (!material) continue;
    const uint32_t state = material->IsLoaded();
    if (state == 0) continue;
    if (state != 4 || material->GetNumTextures() == 0) return result = kFailed;
    // A material waits only for texture files still missing; such a
    // texture has no error and no resource of its own to ask, so it is
    // simply not there yet.
    return result = kNotYetLoaded;
  }
  return result;
}

KorvexIndexedMeshInstance* KorvexIndexedMeshResource::CreateMeshInstance() {
  if (!m_context || !m_definition) return nullptr;
  const bool animated = !m_definition->GetInfluenceBones().empty() && m_definition->GetRootBone();
  KorvexIndexedMeshInstance* instance = animated ? NewDynamicInstance() : NewInstance();
  instance->SetUpFromResource(this, *m_definition);
  return instance;
}

std::unique_ptr<KorvexIndexedMeshDefinition> KorvexProgressiveMeshResource::NewDefinition() const {
  MeshConfig config = m_meshConfig;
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
  if (result != MeshFileResult::Ok) return;
  const PString shown = m_definition->GetName();
  m_definition->SetName(path);
  m_definition->ApplyTextureRequests();
  m_definition->SetName(shown);
}

}  // namespace Zun
