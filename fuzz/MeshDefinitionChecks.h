#pragma once
// One fuzz input loaded as an indexed mesh definition, shared by the
// harnesses of the mesh file and of the text description. The first byte
// picks the display's skinning capability and the mesh settings; the rest
// is the image. A load that fails must say why; one that succeeds must
// answer consistently, whatever bytes it came from.

#include <cmath>
#include <cstdint>
#include <vector>

#include "mesh/KorvexIndexedMeshDefinition.h"
#include "platform/zun/render3d/ParticleTypes.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/standard/PString.h"

namespace meshfuzz {

inline void Check(bool condition) {
  if (!condition) __builtin_trap();
}

class Owner : public Zun::MeshMaterialOwner {
 public:
  void AddRequestedMaterialName(const Zun::PString&) override {}
  bool AllowsSubstituteMaterials() const override { return true; }
  float GetMaterialParameter() const override { return 1.0f; }
};

// Bones below p, counted; the tree must be finite and hold every bone once.
inline uint32_t CountBones(const Zun::Particle* p) {
  uint32_t count = p->GetID() == Zun::ParticleBone::kID ? 1 : 0;
  for (uint32_t i = 0; i < p->GetNumChildren(); ++i) count += CountBones(p->GetChild(i));
  return count;
}

inline void CheckLoadedDefinition(Zun::KorvexIndexedMeshDefinition& def) {
  uint64_t vertices = 0;
  for (uint32_t c = 0; c < def.GetChunkCount(); ++c) {
    const Zun::GeometryChunk* chunk = def.GetChunk(c);
    Check(chunk && def.GetMaterial(c));
    const uint32_t v = def.GetChunkVertexCount(c);
    vertices += v;
    std::vector<float> floats(size_t{v} * 3);
    def.CopyChunkPositions(c, floats.data(), 12);
    def.CopyChunkNormals(c, floats.data(), 12);
    for (uint32_t set = 0; set < def.GetChunkTextureSetCount(c); ++set)
      Check(!v || def.CopyChunkTexCoords(c, set, floats.data(), 12));
    std::vector<uint32_t> colours(v);
    Check(!v || def.CopyChunkColours(c, colours.data(), 4, 0, true));
    std::vector<uint16_t> indices(def.GetChunkIndexCount(c));
    def.CopyChunkIndices(c, indices.data());
    for (uint16_t index : indices) Check(index < v);
    std::vector<float> faceNormals(size_t{def.GetChunkFaceNormalCount(c)} * 3);
    def.CopyChunkFaceNormals(c, faceNormals.data());
    Zun::Vector3 corners[3];
    for (uint32_t i = 0; i + 3 <= indices.size(); i += 3) Check(def.GetTriangle(c, i, corners));
    def.GetChunkMaxVertexInfluences(c);
  }
  const uint32_t bones = static_cast<uint32_t>(def.GetInfluenceBones().size());
  for (uint32_t b = 0; b < bones; ++b)
    for (uint32_t l = 0; l < def.GetBoneListCount(b); ++l) {
      std::vector<Zun::InfluenceEntry> entries(def.GetBoneListInfluenceCount(b, l));
      Check(!entries.empty() && def.CopyBoneListInfluences(b, l, entries.data()));
    }
  // A tree built from influence bones (they have a root) holds each of
  // them exactly once.
  bool root = false;
  for (uint32_t b = 0; b < bones; ++b) root = root || def.GetBoneParentName(b).IsEmpty();
  if (root) Check(def.GetRootBone() && CountBones(def.GetRootBone()) == bones);
  if (!vertices) Check(def.GetBoxMin() == Zun::Vector3() && def.GetBoxMax() == Zun::Vector3());
  // Positions that are no numbers stay out of the bounds, which hold real
  // numbers in order whatever the file held.
  for (int k = 0; k < 3; ++k)
    Check(std::isfinite(def.GetBoxMin()[k]) && std::isfinite(def.GetBoxMax()[k]) &&
          def.GetBoxMin()[k] <= def.GetBoxMax()[k]);
  // What the lists hold is counted whatever INFO states.
  Check(def.CountMaxBonesPerChunk() <= bones);
  def.CountMaxInfluencesPerVertex();
  Check(!(def.GetTexelRatio() < 0.0f));
  Zun::ParticleStructure instance;
  def.CreateAttachmentPoints(instance);
  Check(instance.GetNumAttachmentPoints() <= def.GetAttachments().size());
  Check(def.EstimateSize() >= 252);
  def.ApplyTextureRequests();
}

// load(def, result, display, owner) runs the load under test; check(def)
// looks further at a definition that loaded.
template <typename Definition = Zun::KorvexIndexedMeshDefinition, typename LoadFunction,
          typename CheckFunction = void (*)(Definition&)>
int RunOneInput(const uint8_t* data, size_t size, const char* name, LoadFunction load,
                CheckFunction check = [](Definition&) {}) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  Zun::MeshConfig config;
  if (choice & 1) config.HardwareAnimationFloatPrecision.Set(true);
  if (choice & 2) config.SoftwareAnimation.Set(true);
  Zun::Display display;
  display.SetCapability(Zun::KorvexIndexedMeshDefinition::kSkinningCapability, (choice & 4) != 0);
  Owner owner;
  Definition def(config);
  def.SetName(Zun::PString(name));
  def.GetFile().Assign(data + 1, size - 1);
  int result = -1;
  load(def, result, &display, &owner);
  if (result != Zun::MeshFileResult::Ok) {
    Check(def.GetErrorText()[0] != '\0');
    return 0;
  }
  CheckLoadedDefinition(def);
  check(def);
  return 0;
}

}  // namespace meshfuzz
