// Loads fuzzed bytes as a LOD mesh file (see MeshDefinitionChecks.h for the
// first byte and what a load must leave); every level of a file that loads
// must answer as a loaded mesh does, and a file that fails keeps no level.

#include <cstdint>

#include "fuzz/MeshDefinitionChecks.h"
#include "mesh/KorvexIndexedMeshLODDefinition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Zun::KorvexIndexedMeshLODDefinition;
  return meshfuzz::RunOneInput<KorvexIndexedMeshLODDefinition>(
      data, size, "meshes/fuzz.lm",
      [](KorvexIndexedMeshLODDefinition& def, int& result, Zun::Display* display, Zun::MeshMaterialOwner* owner) {
        def.Load(result, display, nullptr, owner, 0xFFFFFFFFu);
        if (result != Zun::MeshFileResult::Ok) meshfuzz::Check(def.GetLevelCount() == 0 && def.GetChunkCount() == 0);
      },
      [](KorvexIndexedMeshLODDefinition& def) {
        meshfuzz::Check(def.GetLevelCount() > 0 && def.GetSwitchDistances().size() <= 128);
        for (uint32_t l = 0; l < def.GetLevelCount(); ++l) {
          meshfuzz::Check(def.SelectLevel(l));
          meshfuzz::CheckLoadedDefinition(def);
        }
        meshfuzz::Check(def.CompleteLoad(nullptr) >= 0);
      });
}
