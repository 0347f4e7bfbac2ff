#pragma once
// The instances of animated (skinned) meshes: an indexed or progressive
// instance with a KorvexInfluenceMesh part that brings the bone matrices or
// the software-skinned vertices up to date for the display's frame before
// every draw.
//
// Set up from a resource, the instance hangs its own copy of the
// definition's skeleton below itself and binds the influence bones to it;
// the skeleton's bones are what animation moves. A copy of an instance
// gets its own skeleton copy, bound without recomputing the bind pose.

#include <vector>

#include "mesh/KorvexIndexedMeshInstance.h"
#include "mesh/KorvexInfluenceMesh.h"
#include "mesh/KorvexProgressiveMeshInstance.h"

namespace Zun {

// The skinning shared by both dynamic classes.
class SkinnedInstancePart : public KorvexInfluenceMesh {
 protected:
  // Builds the influence part from the definition (hardware when the
  // definition's chunks were built for it) and binds it to a copy of the
  // definition's skeleton hung below instance (to instance itself when the
  // definition has no skeleton).
  void SetUpSkinning(KorvexIndexedMeshInstance& instance, const KorvexIndexedMeshDefinition& definition);
  // The influence part of source, bound to instance's own copy of source's skeleton.
  void CopySkinning(KorvexIndexedMeshInstance& instance, const KorvexIndexedMeshInstance& sourceInstance,
                    const SkinnedInstancePart& source);
  // Set 0 brought up to date for the display's frame.
  void UpdateInfluences(const KorvexIndexedMeshInstance& instance, const Display* display);
  static std::vector<GeometryChunk*> ChunkList(const KorvexIndexedMeshInstance& instance);
};

// An instance class made dynamic: skinned when set up, and brought up to
// date before every draw.
template <class Base>
class SkinnedMeshInstance : public Base, public SkinnedInstancePart {
 public:
  using Base::Base;
  void SetUpFromResource(Resource* resource, const KorvexIndexedMeshDefinition& definition) override {
    Base::SetUpFromResource(resource, definition);
    SetUpSkinning(*this, definition);
  }
  void Render(Display* display, ViewPort* viewPort, const Matrix4& matrix) override {
    UpdateInfluences(*this, display);
    Base::Render(display, viewPort, matrix);
  }
  void RenderGeometry(Display* display, Camera* camera, ViewPort* viewPort, bool lit) override {
    UpdateInfluences(*this, display);
    Base::RenderGeometry(display, camera, viewPort, lit);
  }

 protected:
  // The skeleton is the skinning's (SetUpSkinning hangs it). Skinning puts
  // every vertex where its bones are, in the instance's space: the chunks
  // are drawn with the instance's matrix, not by bone particles, which
  // would move them a second time.
  void SetUpBones(const KorvexIndexedMeshDefinition&) override {}
};

class KorvexDynamicIndexedMeshInstance : public SkinnedMeshInstance<KorvexIndexedMeshInstance> {
 public:
  static constexpr uint32_t kID = 18;
  using SkinnedMeshInstance::SkinnedMeshInstance;

  uint32_t GetID() const override { return kID; }
  KorvexIndexedMeshInstance* CreateInstance() const override;
  // The clone keeps pointing at the bone matrices the old chunk used.
  void CloneChunk(uint32_t i) override;

  // Appends a copy of chunk with its material. influences describes the
  // chunk (as its chunk 0) in another mesh's bones. A hardware-skinned
  // chunk gets its bone palette mapped onto this mesh's bones (by name)
  // and its blend indices rewritten; a software-skinned chunk's weights
  // join this mesh's. False, nothing changed, unless the chunk is
  // consistently skinned (bit 6 set exactly when it has no influence
  // matrices) the same way as this instance's first chunk and every bone
  // it names is found here.
  bool AddSkinnedChunk(GeometryChunk* chunk, Material* material, const KorvexInfluenceMesh& influences);
  // Chunk i becomes a copy of source, mapped as AddSkinnedChunk maps it,
  // and is skinned at once for frame. The checks of ReplaceChunkGeometry
  // but for skinning, and those of AddSkinnedChunk.
  bool ReplaceSkinnedChunkGeometry(GeometryChunk& source, uint32_t i, const KorvexInfluenceMesh& influences,
                                   uint32_t frame);

 private:
  // The copy of chunk prepared for chunk slot target (a new slot when
  // asNew), or null, nothing changed, when a check fails.
  GeometryChunk* PrepareSkinnedCopy(const GeometryChunk& chunk, const KorvexInfluenceMesh& influences,
                                    uint32_t target, bool asNew);
};

class KorvexDynamicProgressiveMeshInstance : public SkinnedMeshInstance<KorvexProgressiveMeshInstance> {
 public:
  static constexpr uint32_t kID = 20;
  using SkinnedMeshInstance::SkinnedMeshInstance;

  uint32_t GetID() const override { return kID; }
  KorvexIndexedMeshInstance* CreateInstance() const override;
};

}  // namespace Zun
