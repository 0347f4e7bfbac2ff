#include "render/materials/KorvexBumpMaterial.h"

#include "platform/zun/rendersystem/ShaderPrograms.h"

namespace Zun {
namespace {

// Takes a reference to the new program before dropping the old one, so
// setting a slot to what it holds keeps it.
template <typename T>
void Replace(T*& slot, T* program) {
  if (program) program->AddReference();
  if (slot) slot->ReleaseReference();
  slot = program;
}

}  // namespace

KorvexBumpMaterial::KorvexBumpMaterial(const KorvexBumpMaterial& other) : OneTextureMaterial(other) {
  SetPrograms(other.m_parallelProgram, other.m_parallelCombiner, other.m_spotProgram, other.m_spotCombiner);
}

KorvexBumpMaterial::~KorvexBumpMaterial() { SetPrograms(nullptr, nullptr, nullptr, nullptr); }

void KorvexBumpMaterial::SetPrograms(VertexProgram* parallelProgram, TextureCombiner* parallelCombiner,
                                     VertexProgram* spotProgram, TextureCombiner* spotCombiner) {
  Replace(m_parallelProgram, parallelProgram);
  Replace(m_parallelCombiner, parallelCombiner);
  Replace(m_spotProgram, spotProgram);
  Replace(m_spotCombiner, spotCombiner);
}

KorvexBumpGlossMaterial::KorvexBumpGlossMaterial(const KorvexBumpGlossMaterial& other) : KorvexBumpMaterial(other) {
  SetRustPrograms(other.m_rustParallelProgram, other.m_rustParallelCombiner, other.m_rustSpotProgram,
                  other.m_rustSpotCombiner);
}

KorvexBumpGlossMaterial::~KorvexBumpGlossMaterial() { SetRustPrograms(nullptr, nullptr, nullptr, nullptr); }

void KorvexBumpGlossMaterial::SetRustPrograms(VertexProgram* parallelProgram, TextureCombiner* parallelCombiner,
                                              VertexProgram* spotProgram, TextureCombiner* spotCombiner) {
  Replace(m_rustParallelProgram, parallelProgram);
  Replace(m_rustParallelCombiner, parallelCombiner);
  Replace(m_rustSpotProgram, spotProgram);
  Replace(m_rustSpotCombiner, spotCombiner);
}

}  // namespace Zun
