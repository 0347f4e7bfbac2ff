#pragma once
// The program's materials drawn with the engine's one-texture base: no-fog
// (Zun::KorvexNoFogMaterial, "nofogtex"), ground base
// (Zun::KorvexGroundBaseMaterial) and one-texture without alpha
// (Zun::KorvexOneTexNoAlphaMaterial, "tonetexnoalpha"), gloss-rust
// (Zun::KorvexGlossRustMaterial, "tglossrust") and multi-effect
// (Zun::KorvexMultiPFXMaterial, "tmpfx"). The texture-stage states they draw
// with belong to their plug-ins, which outlive them; a material only points
// at them.

#include <cstdint>
#include <memory>

#include "platform/zun/render3d/MaterialPlugin.h"
#include "platform/zun/rendersystem/VertexItem.h"
#include "platform/zun/rendersystem/VertexType.h"

namespace Zun {

// Draws with fog off and takes over culling, blending and stage 0.
class KorvexNoFogMaterial : public OneTextureMaterial {
 public:
  // Flag bits: bit 0 draws with cull mode 0 (else 1), bit 1 leaves the blend state alone.
  static constexpr uint32_t kFlagNoCull = 1u << 0;
  static constexpr uint32_t kFlagKeepBlend = 1u << 1;

  using OneTextureMaterial::OneTextureMaterial;
  Material* CreateInstance() const override { return new KorvexNoFogMaterial(*this); }
  bool Equals(const Material& other) const override;

  void SetDisplayState(Display* display) override;
  void ClearDisplayState(Display* display) override;
  // The blend factors the material draws with.
  void SetBlendFactors(uint32_t source, uint32_t dest) { m_source = source, m_dest = dest; }

 protected:
  ~KorvexNoFogMaterial() override = default;

 private:
  uint32_t m_source = 5;
  uint32_t m_dest = 6;
  uint32_t m_savedFog = 0;
  bool m_savedBlend = false;
  uint32_t m_savedSource = 1;
  uint32_t m_savedDest = 0;
};

// Opaque ground: its own depth-write and alpha-test settings while it draws.
class KorvexGroundBaseMaterial : public OneTextureMaterial {
 public:
  // Built without an alpha-mask cache: the ground is never masked.
  KorvexGroundBaseMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache, AlphaBlendCache* blendCache)
      : OneTextureMaterial(manager, chunkCache, nullptr, blendCache) {}
  Material* CreateInstance() const override { return new KorvexGroundBaseMaterial(*this); }
  bool Equals(const Material& other) const override;

  bool GetDepthWrite() const { return m_depthWrite; }
  bool GetAlphaTest() const { return m_alphaTest; }
  void SetDepthWrite(bool on) { m_depthWrite = on; }
  void SetAlphaTest(bool on) { m_alphaTest = on; }

  // Pass 0 only: other passes change nothing.
  void Bind(Display* display, ViewPort* viewPort, int pass);
  void Unbind(Display* display, ViewPort* viewPort, int pass);
  void SetDisplayState(Display* display) override;
  void ClearDisplayState(Display* display) override;

 protected:
  ~KorvexGroundBaseMaterial() override = default;

 private:
  bool m_depthWrite = true;
  bool m_alphaTest = false;
  bool m_savedAlphaTest = true;
};

class KorvexOneTexNoAlphaMaterial : public KorvexGroundBaseMaterial {
 public:
  // The colour-material mode while it draws.
  static constexpr uint32_t kColorMaterialMode = 5;

  KorvexOneTexNoAlphaMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache, AlphaBlendCache* blendCache,
                              TextureStageState* state)
      : KorvexGroundBaseMaterial(manager, chunkCache, blendCache) {
    SetStageState(state);
  }
  Material* CreateInstance() const override { return new KorvexOneTexNoAlphaMaterial(*this); }
  bool Equals(const Material& other) const override;
  // Dynamic vertices (the hint's stream options) get a multi-stream chunk,
  // the rest the standard single-stream one.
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

 protected:
  ~KorvexOneTexNoAlphaMaterial() override = default;

 private:
  void DrawLit(Display* display, ViewPort* viewPort, GeometryChunk* chunk, const Matrix4* matrix,
               const uint16_t* indices, uint32_t indexCount, uint32_t primitiveCount, uint32_t primitiveType,
               bool whole);
};

// A reflective surface whose gloss fades as the chunk's "RustAge" grows:
// below 0.5 a reflective pass weakened by the rust, at 0.5 and above a
// lit rust pass with the specular colour dimmed.
class KorvexGlossRustMaterial : public OneTextureMaterial {
 public:
  static constexpr float kMinimumGloss = 1.0f / 255.0f;
  static constexpr uint32_t kReflectionStage = 1;

  KorvexGlossRustMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache, AlphaMaskCache* maskCache,
                          AlphaBlendCache* blendCache, int32_t stateCount, TextureStageState* const* states)
      : OneTextureMaterial(manager, chunkCache, maskCache, blendCache), m_stateCount(stateCount), m_states(states) {}
  Material* CreateInstance() const override { return new KorvexGlossRustMaterial(*this); }
  bool Equals(const Material& other) const override;
  int32_t GetStateCount() const { return m_stateCount; }
  TextureStageState* const* GetStates() const { return m_states; }

  // The reflection texture is texture 9 (none: nothing is drawn); the
  // amount it is given with is the reflection strength.
  static constexpr uint32_t kReflectionTextureIndex = 9;
  using OneTextureMaterial::SetTexture;
  int SetTexture(uint32_t index, Texture* texture, float amount) override;
  void SetReflection(Texture* texture, float strength) { SetTexture(kReflectionTextureIndex, texture, strength); }
  Texture* GetReflectionTexture() const { return GetTextureObject(kReflectionTextureIndex); }
  float GetReflectionStrength() const { return m_strength; }
  // How the reflection's texture coordinates are made. The flag for the
  // texture's kind (kTexGenFlat for kind 0, kTexGenCube for kind 1) asks
  // the display to generate them; a flat texture without its flag gets
  // sphere-map coordinates written into texture set 1 of the chunk.
  enum TexGenFlag : uint32_t { kTexGenFlat = 1u << 0, kTexGenCube = 1u << 1 };
  static constexpr uint32_t kReflectionCube = 1;
  // Generation modes the display is asked for on stage 1: 0 off.
  static constexpr uint32_t kTexGenModeSphere = 1;
  static constexpr uint32_t kTexGenModeReflection = 2;
  void SetTexGenFlags(uint32_t flags) { m_texGenFlags = flags; }
  uint32_t GetTexGenFlags() const { return m_texGenFlags; }
  // The reflection texture's kind and its answer to its own query (a cube
  // map whose faces are laid out in world axes answers yes).
  void SetReflectionKind(uint32_t kind, bool answers) { m_reflectionKind = kind, m_reflectionAnswers = answers; }
  // Sixteen floats, row after row; the identity until set.
  void SetReflectionMatrix(const float* matrix16);
  const float* GetReflectionMatrix() const { return m_reflectionMatrix; }
  // Coordinate generation on stage 1 for the reflection's kind, when its
  // flag asks for it and no vertex program makes the coordinates.
  void ChangeTexGen(Display* display, const VertexProgram* program) const;
  // Sphere-map coordinates from the chunk's normals turned by the rotation
  // of matrix (object to view), into texture set 1.
  static void SetSphericalTexureCoordinates(GeometryChunk* chunk, const Matrix4* matrix);

  // The gloss constant of a rust value: (1 - 2 x rust) x strength.
  float GlossConstant(float rust) const { return (1.0f - 2.0f * rust) * m_strength; }

  // New chunks carry "RustAge" 0 and a second texture set for the reflection.
  GeometryChunk* CreateGeometryChunk(Display* display, uint32_t vertexCount, uint32_t faceCount, uint32_t indexCount,
                                     uint32_t faceNormalCount, uint32_t primitiveKind,
                                     const StandardChunkHint& hint) override;
  void ClearDisplayState(Display* display) override;
  void RenderChunk(Display* display, ViewPort* viewPort, GeometryChunk* chunk, const DisplayLightList* lights,
                   const Matrix4* matrix, int pass) override;
  void RenderPrimitives(Display* display, ViewPort* viewPort, GeometryChunk* chunk, const DisplayLightList* lights,
                        const Matrix4* matrix, uint32_t indexCount, const uint16_t* indices, uint32_t primitiveCount,
                        uint32_t primitiveType, int pass) override;
  void RenderNumChunks(Display* display, ViewPort* viewPort, GeometryChunk* const* chunks,
                       const DisplayLightList* const* lights, const Matrix4* const* matrices, uint32_t count,
                       int pass) override;

 protected:
  ~KorvexGlossRustMaterial() override = default;

 private:
  void RenderOne(Display* display, ViewPort* viewPort, GeometryChunk* chunk, const DisplayLightList* lights,
                 const Matrix4* matrix, const uint16_t* indices, uint32_t indexCount, uint32_t primitiveCount,
                 uint32_t primitiveType, bool whole);
  void ApplyStates(Display* display, int first) const;
  void SetRustConstant(Display* display, const DisplayLightList* lights, float rust) const;
  void SetGlossConstant(Display* display, float rust) const;
  void Draw(Display* display, ViewPort* viewPort, GeometryChunk* chunk, const Matrix4* matrix,
            const uint16_t* indices, uint32_t indexCount, uint32_t primitiveCount, uint32_t primitiveType,
            bool whole);

  bool HardwareCoordinates() const { return (m_texGenFlags & kTexGenFlat) || m_reflectionKind == kReflectionCube; }
  uint32_t KindFlag() const { return m_reflectionKind == kReflectionCube ? kTexGenCube : kTexGenFlat; }
  // Sphere-map coordinates or the stage-1 texture matrix, for one chunk.
  void SetReflectionCoordinates(Display* display, ViewPort* viewPort, GeometryChunk* chunk,
                                const Matrix4* matrix) const;
  void EndReflectionCoordinates(Display* display) const;

  int32_t m_stateCount;
  TextureStageState* const* m_states;
  uint32_t m_texGenFlags = 0;
  uint32_t m_reflectionKind = 0;
  bool m_reflectionAnswers = false;
  float m_reflectionMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float m_strength = 1.0f;
};

class KorvexMultiPFXMaterial : public OneTextureMaterial {
 public:
  static constexpr uint32_t kStageTextureIndex = 12;
  // The vertex type of its chunks: position, colour, texture set 0, with
  // texture set 1 read from set 0.
  static constexpr uint32_t kVertexTypeCode = 99;

  // stageStates: the plug-in's two handles (stage 0, stage 1), or null.
  KorvexMultiPFXMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache, AlphaMaskCache* maskCache,
                         AlphaBlendCache* blendCache, TextureStageState* const* stageStates)
      : OneTextureMaterial(manager, chunkCache, maskCache, blendCache), m_stageStates(stageStates) {}
  // A copy shares the stage texture (one reference more) and makes its own
  // vertex type when it first makes a chunk.
  KorvexMultiPFXMaterial(const KorvexMultiPFXMaterial& other);
  Material* CreateInstance() const override { return new KorvexMultiPFXMaterial(*this); }
  // Null until the first chunk is made.
  const VertexType* GetVertexType() const { return m_vertexType.get(); }
  GeometryChunk* CreateGeometryChunk(Display* display, uint32_t vertexCount, uint32_t faceCount, uint32_t indexCount,
                                     uint32_t faceNormalCount, uint32_t primitiveKind,
                                     const StandardChunkHint& hint) override;
  TextureStageState* const* GetStageStates() const { return m_stageStates; }
  bool Equals(const Material& other) const override;

  // Index 12 is the stage-1 texture, set as the bump material sets its bump
  // map (null, or a name that cannot be had: 3, the old one kept).
  using OneTextureMaterial::SetTexture;
  int SetTexture(uint32_t index, Texture* texture, float amount) override;
  int SetTexture(ResourceDatabase* database, uint32_t index, const PString& name, float amount) override;
  int SetTexture(uint32_t stage, const PString& path, float amount) override;
  Texture* GetTextureObject(uint32_t index) const override;
  Texture* GetStageTexture() const { return m_stageTexture; }
  // Index 12: the stage texture replaced by its own duplicate (3 without one).
  int DuplicateTexture(uint32_t index);
  // 4 while the stage texture is missing or not loaded.
  uint32_t IsLoaded() const override;
  // The base's, then the stage texture's.
  void SetResourcePriority(float priority) override;
  void Activate(int mipLevel) override;

  // Pass 0 only: other passes change nothing.
  void Bind(Display* display, ViewPort* viewPort, int pass);
  void Unbind(Display* display, ViewPort* viewPort, int pass);
  void SetDisplayState(Display* display) override;
  void ClearDisplayState(Display* display) override;
  void RenderChunk(Display* display, ViewPort* viewPort, GeometryChunk* chunk, const DisplayLightList* lights,
                   const Matrix4* matrix, int pass) override;
  void RenderNumChunks(Display* display, ViewPort* viewPort, GeometryChunk* const* chunks,
                       const DisplayLightList* const* lights, const Matrix4* const* matrices, uint32_t count,
                       int pass) override;

 protected:
  ~KorvexMultiPFXMaterial() override;

 private:
  void DrawLit(Display* display, ViewPort* viewPort, GeometryChunk* chunk, const Matrix4* matrix);

  TextureStageState* const* m_stageStates;
  Texture* m_stageTexture = nullptr;
  float m_stageMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  int32_t m_vertexOffsets[kVertexItemTableSize] = {};
  std::unique_ptr<VertexType> m_vertexType;
};

}  // namespace Zun
