#pragma once
// A mesh the configuration upgrade loads, with no container, only to read
// the attachment points it carries: an old asset's mesh says by them how
// many name effects it shows and where the track pieces of a turntable or
// crossing run. The mesh is loaded as the mesh checks load every mesh
// (ValidatorMesh, on the main thread) and held until the object goes; it
// is never left in the data manager.

#include <memory>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

namespace DAVLib {

class ValidatorMesh;

class UpgradeMesh {
 public:
  UpgradeMesh();
  ~UpgradeMesh();
  UpgradeMesh(const UpgradeMesh&) = delete;
  UpgradeMesh& operator=(const UpgradeMesh&) = delete;

  // Loads the indexed mesh file at path; false when it cannot be read or
  // is not a mesh.
  bool Load(const Zun::FilePath& path);
  bool IsLoaded() const;
  // Adds the animation file at path to the loaded mesh as the mesh checks
  // add one; false when there is no mesh or the animation is not added.
  bool LoadAnimation(const Zun::FilePath& path);

  // Whether the copied attachment list holds that exact name (a point's
  // name counts after its last '/').
  bool HasAttachmentPoint(const Zun::PString& name) const;
  // Whether the instance's particle tree has a particle of that exact name.
  bool HasNamedParticle(const Zun::PString& name) const;

 private:
  std::unique_ptr<ValidatorMesh> m_mesh;
};

}  // namespace DAVLib
