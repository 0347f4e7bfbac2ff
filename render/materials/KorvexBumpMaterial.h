#pragma once
// The bump family's materials: bump (Zun::KorvexBumpMaterial, "tbumptex"),
// bump environment (Zun::KorvexBumpEnvMaterial, "tbumpenv") and bump gloss
// (Zun::KorvexBumpGlossMaterial, "tbumpgloss"). Each is a one-texture
// material drawn through the programs its plug-in made and handed over; the
// material keeps its own reference to each and releases them when it goes.

#include "platform/zun/render3d/MaterialPlugin.h"

namespace Zun {

class TextureCombiner;
class VertexProgram;

class KorvexBumpMaterial : public OneTextureMaterial {
 public:
  using OneTextureMaterial::OneTextureMaterial;
  KorvexBumpMaterial(const KorvexBumpMaterial& other);
  Material* CreateInstance() const override { return new KorvexBumpMaterial(*this); }

  // The parallel-light and spot-light programs (null leaves a slot empty).
  void SetPrograms(VertexProgram* parallelProgram, TextureCombiner* parallelCombiner, VertexProgram* spotProgram,
                   TextureCombiner* spotCombiner);
  VertexProgram* GetParallelProgram() const { return m_parallelProgram; }
  TextureCombiner* GetParallelCombiner() const { return m_parallelCombiner; }
  VertexProgram* GetSpotProgram() const { return m_spotProgram; }
  TextureCombiner* GetSpotCombiner() const { return m_spotCombiner; }

 protected:
  ~KorvexBumpMaterial() override;

 private:
  VertexProgram* m_parallelProgram = nullptr;
  TextureCombiner* m_parallelCombiner = nullptr;
  VertexProgram* m_spotProgram = nullptr;
  TextureCombiner* m_spotCombiner = nullptr;
};

class KorvexBumpEnvMaterial : public KorvexBumpMaterial {
 public:
  using KorvexBumpMaterial::KorvexBumpMaterial;
  Material* CreateInstance() const override { return new KorvexBumpEnvMaterial(*this); }

 protected:
  ~KorvexBumpEnvMaterial() override = default;
};

class KorvexBumpGlossMaterial : public KorvexBumpMaterial {
 public:
  using KorvexBumpMaterial::KorvexBumpMaterial;
  KorvexBumpGlossMaterial(const KorvexBumpGlossMaterial& other);
  Material* CreateInstance() const override { return new KorvexBumpGlossMaterial(*this); }

  // The rust programs, drawn with when the gloss has faded.
  void SetRustPrograms(VertexProgram* parallelProgram, TextureCombiner* parallelCombiner, VertexProgram* spotProgram,
                       TextureCombiner* spotCombiner);
  VertexProgram* GetRustParallelProgram() const { return m_rustParallelProgram; }
  TextureCombiner* GetRustParallelCombiner() const { return m_rustParallelCombiner; }
  VertexProgram* GetRustSpotProgram() const { return m_rustSpotProgram; }
  TextureCombiner* GetRustSpotCombiner() const { return m_rustSpotCombiner; }

 protected:
  ~KorvexBumpGlossMaterial() override;

 private:
  VertexProgram* m_rustParallelProgram = nullptr;
  TextureCombiner* m_rustParallelCombiner = nullptr;
  VertexProgram* m_rustSpotProgram = nullptr;
  TextureCombiner* m_rustSpotCombiner = nullptr;
};

}  // namespace Zun
