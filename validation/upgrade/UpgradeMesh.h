#pragma once
// A mesh the configuration upgrade loads, with no container, only to read
// the attachment points it carries: an old asset's mesh says by them how
// many name effects it shows and where the track pieces of a turntable or
// crossing run. The mesh is held in a MeshData (its instance a child
// particle, its points copied as the checks copy them) until the object
// goes; nothing is reported and nothing is left in the data manager.

#include <cstdint>
#include <memory>

#include "mesh/KorvexIndexedMeshDefinition.h"
#include "mesh/KorvexIndexedMeshInstance.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

namespace Zun {
class MeshData;
}

namespace DAVLib {

class UpgradeMesh : private Zun::MeshMaterialOwner {
 public:
  UpgradeMesh();
  ~UpgradeMesh() override;
  UpgradeMesh(const UpgradeMesh&) = delete;
  UpgradeMesh& operator=(const UpgradeMesh&) = delete;

  // Loads the indexed mesh file at path on the main thread (at once when
  // called there, or when the process has no main thread to wait for);
  // false when it cannot be read or is not a mesh.
  bool Load(const Zun::FilePath& path);
  bool IsLoaded() const { return m_data != nullptr; }

  // Whether the copied attachment list holds that exact name (a point's
  // name counts after its last '/').
  bool HasAttachmentPoint(const Zun::PString& name) const;
  // Whether the instance's particle tree has a particle of that exact name.
  bool HasNamedParticle(const Zun::PString& name) const;

 private:
  // The main-thread job; argument: the bool result.
  void LoadJob(uintptr_t argument);

  void AddRequestedMaterialName(const Zun::PString&) override {}
  bool AllowsSubstituteMaterials() const override { return false; }
  float GetMaterialParameter() const override { return 0.0f; }

  // Declared before what uses them: the instance reads the context and the
  // definition's arrays until it is deleted with the MeshData.
  Zun::FilePath m_path;
  Zun::MeshContext m_context;
  std::unique_ptr<Zun::KorvexIndexedMeshDefinition> m_definition;
  std::unique_ptr<Zun::MeshData> m_data;
};

}  // namespace DAVLib
