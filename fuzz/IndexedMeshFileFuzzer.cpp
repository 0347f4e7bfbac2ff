// Loads fuzzed bytes as an indexed mesh file. The first byte picks the
// display's skinning capability and the mesh settings; the rest is the
// file. A load that succeeds must leave consistent chunks, onto which the
// influences and texture requests are then applied.

#include <cstdint>

#include "mesh/KorvexIndexedMeshDefinition.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/standard/PString.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

class Owner : public Zun::MeshMaterialOwner {
 public:
  void AddRequestedMaterialName(const Zun::PString&) override {}
  bool AllowsSubstituteMaterials() const override { return true; }
  float GetMaterialParameter() const override { return 1.0f; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  Zun::MeshConfig config;
  if (choice & 1) config.HardwareAnimationFloatPrecision.Set(true);
  if (choice & 2) config.SoftwareAnimation.Set(true);
  Zun::Display display;
  display.SetCapability(Zun::KorvexIndexedMeshDefinition::kSkinningCapability, (choice & 4) != 0);
  Owner owner;
  Zun::KorvexIndexedMeshDefinition def(config);
  def.SetName(Zun::PString("meshes/fuzz.im"));
  def.GetFile().Assign(data + 1, size - 1);
  int result = -1;
  def.Load(result, &display, nullptr, &owner, 0xFFFFFFFFu);
  if (result != Zun::MeshFileResult::Ok) {
    Check(def.GetErrorText()[0] != '\0');
    return 0;
  }
  for (uint32_t c = 0; c < def.GetChunkCount(); ++c) {
    const Zun::GeometryChunk* chunk = def.GetChunk(c);
    Check(chunk && def.GetMaterial(c));
    const uint16_t* indices = chunk->GetIndexArray();
    for (uint32_t i = 0; i < chunk->GetNumIndices(); ++i) Check(indices[i] < chunk->GetNumVertices());
  }
  def.ApplyInfluences();
  def.ApplyTextureRequests();
  return 0;
}
