#pragma once
// The bump family's materials: bump (Zun::KorvexBumpMaterial, "tbumptex"),
// bump environment (Zun::KorvexBumpEnvMaterial, "tbumpenv") and bump gloss
// (Zun::KorvexBumpGlossMaterial, "tbumpgloss"). Each is a one-texture
// material drawn through the programs its plug-in made and handed over; the
// material keeps its own reference to each and releases them when it goes.
//
// A chunk is drawn in two passes: the brightest parallel light with the
// ambient light, then, added on top, the brightest spot light. The bump map
// is texture 8 (stage 1); the environment and gloss materials add texture 9
// (stage 3) with an amount.

#include <cstdint>

#include "platform/zun/render3d/MaterialPlugin.h"
#include "platform/zun/rendersystem/Texture.h"

namespace Zun {

class Camera;
struct DisplayLight;
class TextureCombiner;
class VertexProgram;

class KorvexBumpMaterial : public OneTextureMaterial {
 public:
  static constexpr uint32_t kBumpTextureIndex = 8;
  static constexpr uint32_t kBumpStage = 1;
  // Answer of SetTexture and DuplicateTexture for a missing texture.
  static constexpr int kTextureMissing = 3;
  // Blend factors of the additive spot pass.
  static constexpr uint32_t kSpotBlendSource = 4;
  static constexpr uint32_t kSpotBlendDest = 1;

  // The bump texture starts as the shared texture 0 of the manager's
  // texture manager.
  KorvexBumpMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache, AlphaMaskCache* maskCache,
                     AlphaBlendCache* blendCache);
  // Shares the other's textures (one reference more each) and programs.
  KorvexBumpMaterial(const KorvexBumpMaterial& other);
  Material* CreateInstance() const override { return new KorvexBumpMaterial(*this); }

  // The parallel-light and spot-light programs (null leaves a slot empty).
  void SetPrograms(VertexProgram* parallelProgram, TextureCombiner* parallelCombiner, VertexProgram* spotProgram,
                   TextureCombiner* spotCombiner);
  VertexProgram* GetParallelProgram() const { return m_parallelProgram; }
  TextureCombiner* GetParallelCombiner() const { return m_parallelCombiner; }
  VertexProgram* GetSpotProgram() const { return m_spotProgram; }
  TextureCombiner* GetSpotCombiner() const { return m_spotCombiner; }

  // Index 8 is the bump map, and index 9 the second texture of the
  // environment and gloss materials (its amount kept with it); other
  // indices are the base material's. By
  // reference: null gives 3 and changes nothing; otherwise the texture
  // replaces the old one, takes the material's priority and its definition
  // is recorded. By database and name (a file path without a database):
  // loaded through the texture manager, 3 with the old texture kept when
  // that fails; the cached alpha hint is worked out again.
  using OneTextureMaterial::SetTexture;
  int SetTexture(uint32_t index, Texture* texture, float amount) override;
  int SetTexture(ResourceDatabase* database, uint32_t index, const PString& name, float amount) override;
  int SetTexture(uint32_t stage, const PString& path, float amount) override;
  Texture* GetTextureObject(uint32_t index) const override;
  Texture* GetBumpTexture() const { return m_bumpTexture; }
  // Index 8 (or 9): the texture replaced by a duplicate of its own, 0; 3
  // when there is none. Other indices: 0.
  virtual int DuplicateTexture(uint32_t index);
  // 4 while the bump texture (or texture 9) is missing or not loaded.
  uint32_t IsLoaded() const override;
  // Same class, the same bump texture object (and texture 9 object and
  // amount), and the base's equality.
  bool Equals(const Material& other) const override;
  // The bump texture, then the base's textures.
  void Activate(int mipLevel) override;

  // Chunks in one stream of position, normal, texture set 0 and tangent:
  // what the bump programs read.
  GeometryChunk* CreateGeometryChunk(Display* display, uint32_t vertexCount, uint32_t faceCount, uint32_t indexCount,
                                     uint32_t faceNormalCount, uint32_t primitiveKind,
                                     const StandardChunkHint& hint) override;
  void SetDisplayState(Display* display) override;
  void ClearDisplayState(Display* display) override;

  void RenderChunk(Display* display, ViewPort* viewPort, GeometryChunk* chunk, const DisplayLightList* lights,
                   const Matrix4* matrix, int pass) override;
  void RenderPrimitives(Display* display, ViewPort* viewPort, GeometryChunk* chunk, const DisplayLightList* lights,
                        const Matrix4* matrix, uint32_t indexCount, const uint16_t* indices, uint32_t primitiveCount,
                        uint32_t primitiveType, int pass) override;
  void RenderNumChunks(Display* display, ViewPort* viewPort, GeometryChunk* const* chunks,
                       const DisplayLightList* const* lights, const Matrix4* const* matrices, uint32_t count,
                       int pass) override;

  // Light choice: the light of that type with the greatest diffuse RGB sum,
  // the first of equals; null when the list has none.
  static const DisplayLight* BrightestLight(const DisplayLightList* lights, uint32_t type);

 protected:
  // The bump chunk, then the set-up of the second texture stage.
  GeometryChunk* CreateSecondStageChunk(Display* display, uint32_t vertexCount, uint32_t faceCount,
                                        uint32_t indexCount, uint32_t faceNormalCount, uint32_t primitiveKind,
                                        const StandardChunkHint& hint);
  ~KorvexBumpMaterial() override;

  // One draw of a chunk: whole, or a run of its primitives.
  struct Draw {
    GeometryChunk* chunk;
    bool whole;
    uint32_t indexCount;
    const uint16_t* indices;
    uint32_t primitiveCount;
    uint32_t primitiveType;
  };
  static Draw WholeChunk(GeometryChunk* chunk) { return {chunk, true, 0, nullptr, 0, 0}; }

  // The constants of the parallel pass (locals 7, 13; registers 0, 1 and
  // the specular one) and of the spot pass (locals 5, 6, 7, 13; registers
  // 0, 1 and the specular one).
  void ParallelSetup(Display* display, ViewPort* viewPort, const DisplayLightList* lights, const Matrix4& model,
                     VertexProgram* program, TextureCombiner* combiner, uint32_t specularRegister) const;
  void SpotSetup(Display* display, ViewPort* viewPort, const DisplayLight& spot, const Matrix4& model,
                 VertexProgram* program, TextureCombiner* combiner, uint32_t specularRegister) const;
  static void DrawWith(Display* display, VertexProgram* program, TextureCombiner* combiner, const Draw& draw);
  // The additive pass of one spot light; lerp (when not null) goes to
  // register 2 of the combiner before the set-up.
  void SpotPass(Display* display, ViewPort* viewPort, const DisplayLight& spot, const Matrix4& model,
                VertexProgram* program, TextureCombiner* combiner, uint32_t specularRegister, const float* lerp,
                const Draw& draw) const;
  // The bump material's whole draw of one chunk.
  void RenderOne(Display* display, ViewPort* viewPort, const DisplayLightList* lights, const Matrix4* matrix,
                 const Draw& draw);
  // Runs between the parallel set-up and its draw.
  virtual void AfterParallelSetup(Display*, ViewPort*) {}
  // Texture 9 of the derived materials, which start it as the shared
  // texture 0, with its amount.
  void TakeSecondTexture();
  Texture* GetSecondTexture() const { return m_secondTexture; }
  float GetSecondAmount() const { return m_secondAmount; }

 private:
  VertexProgram* m_parallelProgram = nullptr;
  TextureCombiner* m_parallelCombiner = nullptr;
  VertexProgram* m_spotProgram = nullptr;
  TextureCombiner* m_spotCombiner = nullptr;
  // The texture slot of an index (8, or 9 for a material with texture 9),
  // or null.
  Texture** Slot(uint32_t index);
  Texture* const* Slot(uint32_t index) const { return const_cast<KorvexBumpMaterial*>(this)->Slot(index); }

  Texture* m_bumpTexture = nullptr;
  bool m_hasSecondTexture = false;
  Texture* m_secondTexture = nullptr;
  float m_secondAmount = 0.0f;
};

class KorvexBumpEnvMaterial : public KorvexBumpMaterial {
 public:
  static constexpr uint32_t kEnvironmentTextureIndex = 9;
  static constexpr uint32_t kEnvironmentStage = 3;

  KorvexBumpEnvMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache, AlphaMaskCache* maskCache,
                        AlphaBlendCache* blendCache);
  KorvexBumpEnvMaterial(const KorvexBumpEnvMaterial& other) = default;
  Material* CreateInstance() const override { return new KorvexBumpEnvMaterial(*this); }

  Texture* GetEnvironmentTexture() const { return GetSecondTexture(); }
  float GetEnvironmentAmount() const { return GetSecondAmount(); }
  const float* GetEnvironmentAxisMatrix() const { return &m_axis[0][0]; }
  GeometryChunk* CreateGeometryChunk(Display* display, uint32_t vertexCount, uint32_t faceCount, uint32_t indexCount,
                                     uint32_t faceNormalCount, uint32_t primitiveKind,
                                     const StandardChunkHint& hint) override;

  void ClearDisplayState(Display* display) override;
  void RenderChunk(Display* display, ViewPort* viewPort, GeometryChunk* chunk, const DisplayLightList* lights,
                   const Matrix4* matrix, int pass) override;
  void RenderPrimitives(Display*, ViewPort*, GeometryChunk*, const DisplayLightList*, const Matrix4*, uint32_t,
                        const uint16_t*, uint32_t, uint32_t, int) override {}
  void RenderNumChunks(Display* display, ViewPort* viewPort, GeometryChunk* const* chunks,
                       const DisplayLightList* const* lights, const Matrix4* const* matrices, uint32_t count,
                       int pass) override;

 protected:
  ~KorvexBumpEnvMaterial() override = default;
  void AfterParallelSetup(Display* display, ViewPort* viewPort) override;

 private:
  float m_axis[4][4] = {{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}, {0, 0, 0, 1}};
};

class KorvexBumpGlossMaterial : public KorvexBumpMaterial {
 public:
  static constexpr uint32_t kGlossTextureIndex = 9;
  static constexpr uint32_t kGlossStage = 3;
  // Combiner registers of the gloss programs.
  static constexpr uint32_t kLerpRegister = 2;
  static constexpr uint32_t kSpecularRegister = 3;
  // Weights at or below this draw nothing.
  static constexpr float kMinimumWeight = 1.0f / 255.0f;

  KorvexBumpGlossMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache, AlphaMaskCache* maskCache,
                          AlphaBlendCache* blendCache);
  KorvexBumpGlossMaterial(const KorvexBumpGlossMaterial& other);
  Material* CreateInstance() const override { return new KorvexBumpGlossMaterial(*this); }

  // The rust programs, drawn with when the gloss has faded.
  void SetRustPrograms(VertexProgram* parallelProgram, TextureCombiner* parallelCombiner, VertexProgram* spotProgram,
                       TextureCombiner* spotCombiner);
  VertexProgram* GetRustParallelProgram() const { return m_rustParallelProgram; }
  TextureCombiner* GetRustParallelCombiner() const { return m_rustParallelCombiner; }
  VertexProgram* GetRustSpotProgram() const { return m_rustSpotProgram; }
  TextureCombiner* GetRustSpotCombiner() const { return m_rustSpotCombiner; }

  // The gloss texture first, then the bump texture and the base's.
  void Activate(int mipLevel) override;
  Texture* GetGlossTexture() const { return GetSecondTexture(); }
  float GetGlossAmount() const { return GetSecondAmount(); }
  // The gloss weight of a chunk: (1 - 2 x its "RustAge") x the gloss amount.
  float GlossWeight(const GeometryChunk* chunk) const;

  // New chunks carry "RustAge" 0.
  GeometryChunk* CreateGeometryChunk(Display* display, uint32_t vertexCount, uint32_t faceCount, uint32_t indexCount,
                                     uint32_t faceNormalCount, uint32_t primitiveKind,
                                     const StandardChunkHint& hint) override;
  void SetDisplayState(Display* display) override;
  void ClearDisplayState(Display* display) override;
  void RenderChunk(Display* display, ViewPort* viewPort, GeometryChunk* chunk, const DisplayLightList* lights,
                   const Matrix4* matrix, int pass) override;
  void RenderPrimitives(Display*, ViewPort*, GeometryChunk*, const DisplayLightList*, const Matrix4*, uint32_t,
                        const uint16_t*, uint32_t, uint32_t, int) override {}
  void RenderNumChunks(Display* display, ViewPort* viewPort, GeometryChunk* const* chunks,
                       const DisplayLightList* const* lights, const Matrix4* const* matrices, uint32_t count,
                       int pass) override;

 protected:
  ~KorvexBumpGlossMaterial() override;

 private:
  VertexProgram* m_rustParallelProgram = nullptr;
  TextureCombiner* m_rustParallelCombiner = nullptr;
  VertexProgram* m_rustSpotProgram = nullptr;
  TextureCombiner* m_rustSpotCombiner = nullptr;
};

// The chunk's "RustAge", 0 when it has none.
float ChunkRustAge(const GeometryChunk* chunk);

}  // namespace Zun
