#pragma once
// The instance of a progressive mesh (KorvexProgressiveMeshInstance): an
// indexed instance that shares no chunk with any other instance (each copy
// clones every chunk) and takes no chunks added or replaced.

#include "mesh/KorvexIndexedMeshInstance.h"

namespace Zun {

class KorvexProgressiveMeshDefinition;

class KorvexProgressiveMeshInstance : public KorvexIndexedMeshInstance {
 public:
  static constexpr uint32_t kID = 19;
  using KorvexIndexedMeshInstance::KorvexIndexedMeshInstance;
  ~KorvexProgressiveMeshInstance() override;

  uint32_t GetID() const override { return kID; }
  void SetUpFromResource(Resource* resource, const KorvexIndexedMeshDefinition& definition) override;
  KorvexIndexedMeshInstance* CreateInstance() const override;
  bool AddChunk(GeometryChunk*, Material*) override { return false; }
  bool ReplaceChunkGeometry(GeometryChunk&, uint32_t) override { return false; }

  const KorvexIndexedMeshDefinition* GetDefinition() const { return m_definition; }

 protected:
  // The copy's part of CreateInstance: the definition, every setting of
  // source, and every chunk made this instance's own.
  void CopyProgressive(const KorvexProgressiveMeshInstance& source);
  // Every chunk made this instance's own.
  void CloneEveryChunk();

 private:

  const KorvexIndexedMeshDefinition* m_definition = nullptr;  // not counted
};

}  // namespace Zun
