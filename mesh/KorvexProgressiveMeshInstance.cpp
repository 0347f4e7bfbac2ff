/*
 * Makes mesh instances whose chunks belong to them alone. First setup and copying both end in
 * CloneEveryChunk, after the base class has filled in the chunks to be cloned.
 */
#include "mesh/KorvexProgressiveMeshInstance.h"

#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/Material.h"

namespace Zun {

KorvexProgressiveMeshInstance::~KorvexProgressiveMeshInstance() = default;

void KorvexProgressiveMeshInstance::SetUpFromResource(Resource* resource,
                                                      const KorvexIndexedMeshDefinition& definition) {
  m_definition = &definition;
  KorvexIndexedMeshInstance::SetUpFromResource(resource, definition);
  // Progressive chunks change per instance, so even the first instance
  // made from the definition must not draw the definition's own chunks.
  CloneEveryChunk();
}

KorvexIndexedMeshInstance* KorvexProgressiveMeshInstance::CreateInstance() const {
  // The copy starts with only the context; CopyProgressive then fills in the rest.
  auto* copy = new KorvexProgressiveMeshInstance(m_context);
  copy->CopyProgressive(*this);
  return copy;
}

void KorvexProgressiveMeshInstance::CopyProgressive(const KorvexProgressiveMeshInstance& source) {
  m_definition = source.m_definition;
  CopyFrom(source);
  CloneEveryChunk();
}

void KorvexProgressiveMeshInstance::CloneEveryChunk() {
  UnshareChunkArray();
  for (uint32_t i = 0; i < m_chunkCount; ++i) {
    CloneChunk(i);
    // CloneChunk alone is not enough: arrays still shared are duplicated too. An index without a
    // chunk is skipped.
    if (GeometryChunk* chunk = GetChunk(i)) chunk->DuplicateUnsharedArrays(GetDisplay());
  }
}

}  // namespace Zun
