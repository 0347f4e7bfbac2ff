/*
 * Answers a held mesh's triangle count and type name. The LOD variant counts through its own LOD
 * instance, and a null instance counts as 0.
 */
#include "mesh/MeshData.h"

#include "mesh/KorvexIndexedMeshInstance.h"

namespace Zun {

namespace {

const PString& MeshDataTypeName() {
  // Allocated on the first call and never freed, so the returned reference stays valid even during
  // static destruction.
  static const PString* name = new PString("MeshData");
  return *name;
}

}  // namespace

MeshData::MeshData(KorvexIndexedMeshInstance* instance, MeshFileSupport* definition, const PString& fileName,
                   DAVLib::Container* container)
    : m_instance(instance), m_definition(definition), m_fileName(fileName), m_container(container) {}

MeshData::~MeshData() = default;

int MeshData::GetPrimitiveCount() const {
  return m_instance ? static_cast<int>(m_instance->GetTriangleCount()) : 0;
}

const PString& MeshData::GetTypeName() const { return MeshDataTypeName(); }

int LODMeshData::GetPrimitiveCount() const {
  return m_lodInstance ? static_cast<int>(m_lodInstance->GetTriangleCount()) : 0;
}

const PString& LODMeshData::GetTypeName() const { return MeshDataTypeName(); }

}  // namespace Zun
