// Loads fuzzed bytes as a LOD description (.lm.txt; see MeshDefinitionChecks.h
// for the first byte): the description is read from the mesh fixtures' folder,
// so the levels it names can be real meshes there (cube.im, cube.imtxt, …).
// A description that loads must answer for every level as a loaded mesh does;
// one that fails keeps no level and says why.

#include <cstdint>
#include <string>

#include "fuzz/MeshDefinitionChecks.h"
#include "mesh/KorvexIndexedMeshLODDefinition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Zun::KorvexIndexedMeshLODDefinition;
  static const std::string name = std::string(KORVEX_MESH_FIXTURES) + "/fuzz.lm.txt";
  return meshfuzz::RunOneInput<KorvexIndexedMeshLODDefinition>(
      data, size, name.c_str(),
      [](KorvexIndexedMeshLODDefinition& def, int& result, Zun::Display* display, Zun::MeshMaterialOwner* owner) {
        def.LoadDescription(result, display, nullptr, owner, 0xFFFFFFFFu);
        if (result != Zun::MeshFileResult::Ok) meshfuzz::Check(def.GetLevelCount() == 0 && def.GetChunkCount() == 0);
      },
      [](KorvexIndexedMeshLODDefinition& def) {
        meshfuzz::Check(def.GetLevelCount() > 0);
        for (uint32_t l = 0; l < def.GetLevelCount(); ++l) {
          meshfuzz::Check(def.SelectLevel(l));
          meshfuzz::CheckLoadedDefinition(def);
        }
      });
}
