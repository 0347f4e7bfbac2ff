// Loads fuzzed bytes as a text mesh description, .imtxt (see
// MeshDefinitionChecks.h for the first byte and what a load must leave).

#include <cstdint>

#include "fuzz/MeshDefinitionChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return meshfuzz::RunOneInput(data, size, "meshes/fuzz.imtxt",
                               [](Zun::KorvexIndexedMeshDefinition& def, int& result, Zun::Display* display,
                                  Zun::MeshMaterialOwner* owner) {
                                 def.LoadText(result, display, nullptr, owner, 0xFFFFFFFFu);
                               });
}
