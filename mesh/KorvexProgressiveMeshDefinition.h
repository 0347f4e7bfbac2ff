#pragma once
// A progressive mesh (KorvexProgressiveMeshDefinition, ".pm"): an indexed
// mesh file whose IDXM chunk may end with a PMIN chunk. PMIN is read and
// checked but nothing of it is kept; the mesh shows as an indexed mesh.
//
// Unlike the indexed reader, a bad optional chunk (INFL, ATCH, PMIN) is not
// reported by itself: the file fails only when its data does not end where
// the file size says, or when PMIN claims more than the file holds. The definition is named after the file-name part of
// the image's path.

#include "mesh/KorvexIndexedMeshDefinition.h"

namespace Zun {

class KorvexProgressiveMeshDefinition : public KorvexIndexedMeshDefinition {
 public:
  explicit KorvexProgressiveMeshDefinition(const MeshConfig& config = MeshConfig());

  void Load(int& result, Display* display, MaterialManager* manager, MeshMaterialOwner* owner,
            uint32_t defaultColour) override;
};

}  // namespace Zun
