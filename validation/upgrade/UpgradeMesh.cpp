/*
 * Wraps one ValidatorMesh that is kept only after a load that gave data, so every query answers
 * false until Load succeeds.
 */
#include "validation/upgrade/UpgradeMesh.h"

#include "mesh/MeshData.h"
#include "validation/MeshChecks.h"

namespace DAVLib {

UpgradeMesh::UpgradeMesh() = default;
// Defined after the includes because unique_ptr needs the complete ValidatorMesh to delete it.
UpgradeMesh::~UpgradeMesh() = default;

bool UpgradeMesh::Load(const Zun::FilePath& path) {
  m_mesh = std::make_unique<ValidatorMesh>(false, nullptr);
  // A progressive mesh loads without anything to look at.
  if (m_mesh->Load(Zun::PString(path.c_str())) && m_mesh->GetData()) return true;
  // HasNamedParticle dereferences GetData() unchecked, so a mesh without data must not stay.
  m_mesh.reset();
  return false;
}

bool UpgradeMesh::IsLoaded() const { return m_mesh != nullptr; }

bool UpgradeMesh::LoadAnimation(const Zun::FilePath& path) {
  return m_mesh && m_mesh->LoadAnimation(Zun::PString(path.c_str()));
}

bool UpgradeMesh::HasAttachmentPoint(const Zun::PString& name) const {
  return m_mesh && m_mesh->HasAttachmentName(name);
}

bool UpgradeMesh::HasNamedParticle(const Zun::PString& name) const {
  return m_mesh && m_mesh->GetData()->FindByName(name) != nullptr;
}

}  // namespace DAVLib
