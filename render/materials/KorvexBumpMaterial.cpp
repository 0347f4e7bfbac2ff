/*
 * Draws bump-mapped chunks with vertex programs and combiners, in one pass for the ambient and the
 * brightest parallel light and a second, blended pass when there is a spot light. A render call
 * sets the display state, lets ParallelSetup write the program locals and combiner registers,
 * draws through DrawWith, runs SpotPass if needed and clears the state again. The environment
 * material adds a texture matrix through AfterParallelSetup; the gloss material runs the same
 * steps itself, with a weight per chunk. Programs are held by reference counts, given back by
 * setting the slots to null.
 */
#include "render/materials/KorvexBumpMaterial.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "platform/zun/render3d/Camera.h"
#include "platform/zun/render3d/Matrix.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/DisplayLight.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/ShaderPrograms.h"
#include "platform/zun/rendersystem/StandardGeometryChunk.h"
#include "platform/zun/rendersystem/ViewPort.h"
#include "render/materials/KorvexMaterialConstants.h"
#include "render/materials/KorvexTextureSlot.h"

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

// Program locals of the bump vertex programs and registers of their combiners.
constexpr uint32_t kLocalLightPos = 5;
// The numbers are those of the local lines in the bump vertex program set; a number changed on one
// side alone sends the value to the wrong constant.
constexpr uint32_t kLocalInvLightRadius = 6;
constexpr uint32_t kLocalLightDir = 7;
constexpr uint32_t kLocalViewPos = 13;
constexpr uint32_t kRegisterLightDiff = 0;
constexpr uint32_t kRegisterLightAmb = 1;
constexpr uint32_t kRegisterSpecular = 2;
// Becomes k in the pixel programs, or one end of its range, and they compute 4 x (h^4 - k): with
// 0.75 the highlight runs from 0 at h^4 = 0.75 to 1 at h^4 = 1.
constexpr float kSpecularAlpha = 0.75f;
// Single precision, as the angle has always been turned into radians.
constexpr float kPi = 3.1415927f;

float Saturate(float v) { return std::clamp(v, 0.0f, 1.0f); }

void SetLocal(VertexProgram* program, uint32_t index, const Vector3& v, float w = 0.0f) {
  if (!program) return;
  const float value[4] = {v.x, v.y, v.z, w};
  program->SetLocalConstant(index, value);
}

void SetRegister(TextureCombiner* combiner, uint32_t index, float r, float g, float b, float a) {
  if (!combiner) return;
  const float value[4] = {r, g, b, a};
  combiner->SetConstantRegister(index, value);
}

// Multiplies a row vector by the upper 3 x 3 part, leaving the translation out because directions
// must not move with the object's position.
Vector3 Rotate(const Vector3& v, const Matrix4& m) {
  Vector3 out;
  for (int j = 0; j < 3; ++j) out[j] = v.x * m.m[0][j] + v.y * m.m[1][j] + v.z * m.m[2][j];
  return out;
}

Matrix4 ViewTransform(const ViewPort* viewPort) {
  const Camera* camera = viewPort ? viewPort->GetCamera() : nullptr;
  return camera ? camera->GetViewTransform() : Matrix4::Identity();
}

Vector3 CameraPosition(const ViewPort* viewPort) {
  const Camera* camera = viewPort ? viewPort->GetCamera() : nullptr;
  return camera ? camera->GetPosition() : Vector3();
}

// The inverse of the model matrix (the model matrix itself when singular)
// and the view transform times it.
struct ObjectSpace {
  Matrix4 inverseModel;
  Matrix4 combined;
};

ObjectSpace MakeObjectSpace(const ViewPort* viewPort, const Matrix4& model) {
  ObjectSpace space;
  space.inverseModel = model;
  space.inverseModel.Invert(model);
  space.combined = ViewTransform(viewPort) * space.inverseModel;
  return space;
}

}  // namespace

float ChunkRustAge(const GeometryChunk* chunk) {
  // Stays 0, meaning no rust, when chunk is null or the property call writes nothing.
  float rust = 0.0f;
  if (chunk) chunk->GetChunkProperty(BumpGlossPropertyName().c_str(), rust);
  return rust;
}

// --- bump ---

KorvexBumpMaterial::KorvexBumpMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache,
                                       AlphaMaskCache* maskCache, AlphaBlendCache* blendCache)
    : OneTextureMaterial(manager, chunkCache, maskCache, blendCache), m_bumpTexture(KorvexTextureSlot::SharedTextureZero(*this)) {}

KorvexBumpMaterial::KorvexBumpMaterial(const KorvexBumpMaterial& other)
    : OneTextureMaterial(other), m_hasSecondTexture(other.m_hasSecondTexture), m_secondAmount(other.m_secondAmount) {
  // The copy shares its programs with other and takes its own references to them. Replace releases
  // whatever a slot held, so the program pointers have to start as null here.
  SetPrograms(other.m_parallelProgram, other.m_parallelCombiner, other.m_spotProgram, other.m_spotCombiner);
  KorvexTextureSlot::Hold(m_bumpTexture, other.m_bumpTexture);
  KorvexTextureSlot::Hold(m_secondTexture, other.m_secondTexture);
}

KorvexBumpMaterial::~KorvexBumpMaterial() {
  SetPrograms(nullptr, nullptr, nullptr, nullptr);
  KorvexTextureSlot::Hold(m_bumpTexture, nullptr);
  KorvexTextureSlot::Hold(m_secondTexture, nullptr);
}

void KorvexBumpMaterial::TakeSecondTexture() {
  m_hasSecondTexture = true;
  if (m_secondTexture) return;
  m_secondTexture = KorvexTextureSlot::SharedTextureZero(*this);
}

void KorvexBumpMaterial::SetPrograms(VertexProgram* parallelProgram, TextureCombiner* parallelCombiner,
                                     VertexProgram* spotProgram, TextureCombiner* spotCombiner) {
  Replace(m_parallelProgram, parallelProgram);
  Replace(m_parallelCombiner, parallelCombiner);
  Replace(m_spotProgram, spotProgram);
  Replace(m_spotCombiner, spotCombiner);
}

// Finds the member that stores texture index, or null when the index belongs to
// OneTextureMaterial. The second index counts as unknown until TakeSecondTexture has run, so a
// plain bump material passes it on to the base class.
Texture** KorvexBumpMaterial::Slot(uint32_t index) {
  if (index == kBumpTextureIndex) return &m_bumpTexture;
  if (index == KorvexBumpEnvMaterial::kEnvironmentTextureIndex && m_hasSecondTexture) return &m_secondTexture;
  return nullptr;
}

int KorvexBumpMaterial::SetTexture(uint32_t index, Texture* texture, float amount) {
  Texture** slot = Slot(index);
  if (!slot) return OneTextureMaterial::SetTexture(index, texture, amount);
  const int result = KorvexTextureSlot::Set(*this, *slot, index, texture, amount);
  // The amount is kept only for the second texture and only after a successful set, so a failed
  // call leaves the weight used by GlossWeight unchanged.
  if (result == KorvexTextureSlot::kSet && index != kBumpTextureIndex) m_secondAmount = amount;
  return result;
}

int KorvexBumpMaterial::SetTexture(ResourceDatabase* database, uint32_t index, const PString& name, float amount) {
  Texture** slot = Slot(index);
  if (!slot) return OneTextureMaterial::SetTexture(database, index, name, amount);
  const int result = KorvexTextureSlot::Load(*this, *slot, database, index, name, amount);
  if (result == KorvexTextureSlot::kSet && index != kBumpTextureIndex) m_secondAmount = amount;
  return result;
}

int KorvexBumpMaterial::SetTexture(uint32_t stage, const PString& path, float amount) {
  // A texture file named by a mesh: loaded by name as from a database.
  if (Slot(stage)) return SetTexture(nullptr, stage, path, amount);
  return OneTextureMaterial::SetTexture(stage, path, amount);
}

Texture* KorvexBumpMaterial::GetTextureObject(uint32_t index) const {
  Texture* const* slot = Slot(index);
  return slot ? *slot : OneTextureMaterial::GetTextureObject(index);
}

int KorvexBumpMaterial::DuplicateTexture(uint32_t index) {
  Texture** slot = Slot(index);
  return slot ? KorvexTextureSlot::Duplicate(*slot) : 0;
}

uint32_t KorvexBumpMaterial::IsLoaded() const {
  // Answers 4 while either of its own textures is not loaded; the base class is asked once both
  // are.
  if (m_hasSecondTexture && !KorvexTextureSlot::IsLoaded(m_secondTexture)) return 4;
  if (!KorvexTextureSlot::IsLoaded(m_bumpTexture)) return 4;
  return OneTextureMaterial::IsLoaded();
}

bool KorvexBumpMaterial::Equals(const Material& other) const {
  // Exactly the same class: a derived material is never equal to its base.
  if (typeid(other) != typeid(*this)) return false;
  const auto* bump = static_cast<const KorvexBumpMaterial*>(&other);
  // Textures are compared by address, so two texture objects with the same image make the
  // materials unequal. The typeid test above is what makes the static_cast valid; the programs are
  // not compared here.
  return bump->m_secondTexture == m_secondTexture && bump->m_secondAmount == m_secondAmount &&
         bump->m_bumpTexture == m_bumpTexture && OneTextureMaterial::Equals(other);
}

void KorvexBumpMaterial::Activate(int mipLevel) {
  if (m_bumpTexture) m_bumpTexture->Activate(mipLevel);
  OneTextureMaterial::Activate(mipLevel);
}

GeometryChunk* KorvexBumpMaterial::CreateGeometryChunk(Display* display, uint32_t vertexCount, uint32_t faceCount,
                                                       uint32_t indexCount, uint32_t faceNormalCount,
                                                       uint32_t primitiveKind, const StandardChunkHint& hint) {
  GeometryChunk::Setup setup =
      GeometryChunk::Setup::Of(vertexCount, faceCount, indexCount, faceNormalCount, primitiveKind, hint);
  // The tangent-space vertices never go to a stream of their own; a second
  // stream asked for goes to a buffer of the display's instead.
  bool marked = false;
  if (setup.hint.flags & StandardChunkHint::kFlagStreamOptions) {
    setup.hint.streamFlags &= ~StandardChunkHint::kStreamDynamic;
    if (setup.hint.streamFlags & StandardChunkHint::kStreamSecond) {
      setup.hint.streamFlags |= StandardChunkHint::kStreamSecondBuffered;
      marked = true;
    }
  }
  // Position, normal, texture coordinate and tangent are the four inputs the bump vertex programs
  // read; without the tangent they could not build the binormal.
  static const StandardGeometryChunk::Layout kPNTA{kVertexItemPosition, kVertexItemNormal, kVertexItemTexCoord0,
                                                   kVertexItemTangent};
  GeometryChunk* chunk = StandardGeometryChunk::Create(display, setup, kPNTA);
  if (!chunk) return nullptr;
  chunk->SetFlags(MakeGeometryChunkFlags(primitiveKind, setup.hint));
  // Dynamic buffers get the first SetupComponents call whether marked or not, static ones do not
  // get it, and other modes get it only when marked. A marked chunk then gets the second call in
  // any mode, after the first.
  const uint32_t kind = setup.hint.vertexBufferMode;
  if (kind == StandardChunkHint::kDynamic || (kind != StandardChunkHint::kStatic && marked))
    chunk->SetupComponents(0, -2, 1);
  if (marked) chunk->SetupComponents(0, 0, 0);
  if (setup.hint.indexBufferMode == StandardChunkHint::kDynamic) chunk->FinishPreparation();
  return chunk;
}

GeometryChunk* KorvexBumpMaterial::CreateSecondStageChunk(Display* display, uint32_t vertexCount,
                                                          uint32_t faceCount, uint32_t indexCount,
                                                          uint32_t faceNormalCount, uint32_t primitiveKind,
                                                          const StandardChunkHint& hint) {
  // The class name turns virtual dispatch off. A plain call would reach the derived
  // CreateGeometryChunk, which calls this method, and recurse without end.
  GeometryChunk* chunk = KorvexBumpMaterial::CreateGeometryChunk(display, vertexCount, faceCount, indexCount,
                                                                 faceNormalCount, primitiveKind, hint);
  PrepareReflectionChunk(chunk);
  return chunk;
}

GeometryChunk* KorvexBumpEnvMaterial::CreateGeometryChunk(Display* display, uint32_t vertexCount,
                                                          uint32_t faceCount, uint32_t indexCount,
                                                          uint32_t faceNormalCount, uint32_t primitiveKind,
                                                          const StandardChunkHint& hint) {
  return CreateSecondStageChunk(display, vertexCount, faceCount, indexCount, faceNormalCount, primitiveKind, hint);
}

void KorvexBumpMaterial::SetDisplayState(Display* display) {
  if (!display) return;
  display->SetTexture(kBumpStage, m_bumpTexture);
  OneTextureMaterial::SetDisplayState(display);
}

void KorvexBumpMaterial::ClearDisplayState(Display* display) {
  if (!display) return;
  display->ResetTextureStageState(kBumpStage);
  OneTextureMaterial::ClearDisplayState(display);
}

// Picks the light of the given type with the largest sum of diffuse red, green and blue: (0.4,
// 0.4, 0.4) with 1.2 beats (1, 0, 0). On a tie the earlier light stays; a black light still counts
// when it is the first match, and null comes back for an empty or missing list or when no light
// has the type.
const DisplayLight* KorvexBumpMaterial::BrightestLight(const DisplayLightList* lights, uint32_t type) {
  const DisplayLight* best = nullptr;
  float bestSum = 0.0f;
  for (uint32_t i = 0; lights && i < lights->Count(); ++i) {
    const DisplayLight* light = (*lights)[i];
    if (!light || light->type != type) continue;
    const float sum = light->diffuse[0] + light->diffuse[1] + light->diffuse[2];
    if (!best || sum > bestSum) best = light, bestSum = sum;
  }
  return best;
}

// Fills the constants for the first pass. Just one parallel light gives diffuse and specular, but
// the ambient parts of all ambient and parallel lights are added to the display's ambient colour,
// so weaker parallel lights still count there. The ambient of spot lights is left out.
void KorvexBumpMaterial::ParallelSetup(Display* display, ViewPort* viewPort, const DisplayLightList* lights,
                                       const Matrix4& model, VertexProgram* program, TextureCombiner* combiner,
                                       uint32_t specularRegister) const {
  float ambient[3];
  for (int c = 0; c < 3; ++c) ambient[c] = display->GetAmbientColor()[c];
  for (uint32_t i = 0; lights && i < lights->Count(); ++i) {
    const DisplayLight* light = (*lights)[i];
    if (light && (light->type == DisplayLight::kAmbient || light->type == DisplayLight::kParallel))
      for (int c = 0; c < 3; ++c) ambient[c] += light->ambient[c];
  }
  const DisplayLight* parallel = BrightestLight(lights, DisplayLight::kParallel);
  display->SetWorldTransform(model.Data());

  const DisplayMaterial& own = GetDisplayMaterial();
  if (parallel) {
    const ObjectSpace space = MakeObjectSpace(viewPort, model);
    SetLocal(program, kLocalLightDir, Rotate(Vector3::FromArray(parallel->direction), space.combined));
    // The alpha of this register is the opacity: the pixel programs write it out as their alpha,
    // the plain one after multiplying it by the bitmap's alpha.
    SetRegister(combiner, kRegisterLightDiff, parallel->diffuse[0] * own.diffuse[0],
                parallel->diffuse[1] * own.diffuse[1], parallel->diffuse[2] * own.diffuse[2], GetOpacity());
    // The vertex program subtracts the untransformed vertex position from this, so the camera has
    // to be brought into the object's space.
    SetLocal(program, kLocalViewPos, space.inverseModel.TransformPointHomogeneous(CameraPosition(viewPort)));
    SetRegister(combiner, specularRegister, parallel->specular[0] * own.specular[0],
                parallel->specular[1] * own.specular[1], parallel->specular[2] * own.specular[2], kSpecularAlpha);
  } else {
    // Written out as zeros rather than skipped, because the same programs serve one chunk after
    // another and would still hold the last light. The specular alpha of 1 puts k at 1, which
    // leaves no highlight.
    SetLocal(program, kLocalLightDir, Vector3());
    SetRegister(combiner, kRegisterLightDiff, 0, 0, 0, 1);
    SetLocal(program, kLocalViewPos, Vector3());
    SetRegister(combiner, specularRegister, 0, 0, 0, 1);
  }
  // Clamped because the summed ambient can pass 1: ambient 0.5 x 1.8 + emissive 0.2 = 1.1 is
  // stored as 1.
  SetRegister(combiner, kRegisterLightAmb, Saturate(own.ambient[0] * ambient[0] + own.emissive[0]),
              Saturate(own.ambient[1] * ambient[1] + own.emissive[1]),
              Saturate(own.ambient[2] * ambient[2] + own.emissive[2]), 1.0f);
}

// Fills the constants for the spot pass. The angle is in degrees, measured from the axis to the
// edge of the cone: 60 gives the cosine 0.5, and a radius of 20 gives the inverse 0.05. The vertex
// program lights a vertex whose cosine to the axis is at least the first, and at distance 10 fades
// it to 1 - (10 x 0.05)^2 = 0.75.
void KorvexBumpMaterial::SpotSetup(Display* display, ViewPort* viewPort, const DisplayLight& spot,
                                   const Matrix4& model, VertexProgram* program, TextureCombiner* combiner,
                                   uint32_t specularRegister) const {
  display->SetWorldTransform(model.Data());
  const ObjectSpace space = MakeObjectSpace(viewPort, model);
  SetLocal(program, kLocalLightDir, Rotate(Vector3::FromArray(spot.direction), space.combined));
  SetLocal(program, kLocalViewPos, space.combined.TransformPointHomogeneous(CameraPosition(viewPort)));
  SetLocal(program, kLocalLightPos, space.combined.TransformPointHomogeneous(Vector3::FromArray(spot.position)));
  // A radius of 0 gives an infinite inverse; the program's attenuation
  // then cuts the light off at once, as it always has.
  SetLocal(program, kLocalInvLightRadius, Vector3(std::cos(spot.angle * kPi / 180.0f), 1.0f / spot.radius, 0.0f));
  const DisplayMaterial& own = GetDisplayMaterial();
  SetRegister(combiner, kRegisterLightDiff, spot.diffuse[0] * own.diffuse[0], spot.diffuse[1] * own.diffuse[1],
              spot.diffuse[2] * own.diffuse[2], GetOpacity());
  // The parallel pass has already laid down ambient and emissive, so the spot pass must not bring
  // them again.
  SetRegister(combiner, kRegisterLightAmb, 0, 0, 0, 1);
  SetRegister(combiner, specularRegister, spot.specular[0] * own.specular[0], spot.specular[1] * own.specular[1],
              spot.specular[2] * own.specular[2], kSpecularAlpha);
}

void KorvexBumpMaterial::DrawWith(Display* display, VertexProgram* program, TextureCombiner* combiner,
                                  const Draw& draw) {
  // A null combiner or program is skipped, and unbinding runs in the reverse order of binding. A
  // Draw that is not whole supplies its own index list, such as the one KorvexAlphaBlendCache
  // sorts.
  if (combiner) combiner->Bind();
  if (program) program->Bind();
  if (draw.whole)
    display->DrawChunk(draw.chunk, 1);
  else
    display->DrawPrimitives(draw.chunk, draw.indexCount, draw.indices, draw.primitiveCount, draw.primitiveType, 1);
  if (program) program->Unbind();
  if (combiner) combiner->Unbind();
}

void KorvexBumpMaterial::SpotPass(Display* display, ViewPort* viewPort, const DisplayLight& spot,
                                  const Matrix4& model, VertexProgram* program, TextureCombiner* combiner,
                                  uint32_t specularRegister, const float* lerp, const Draw& draw) const {
  // What is changed below is saved first and put back after the draw, because the caller may go on
  // to further chunks under the same display state. Fog is off for this pass; the first pass has
  // already drawn the chunk with the display's own fog mode.
  const bool blend = display->GetAlphaBlend();
  uint32_t source = 0, dest = 0;
  display->GetBlendFunction(source, dest);
  const uint32_t fog = display->GetFogMode();
  display->SetAlphaBlend(true);
  display->SetBlendFunction(kSpotBlendSource, kSpotBlendDest);
  display->SetFogMode(0);
  // Register 2 is Lerp in the gloss programs. The plain bump passes null, as its register 2 holds
  // Specular, which SpotSetup writes next.
  if (lerp && combiner) combiner->SetConstantRegister(2, lerp);
  SpotSetup(display, viewPort, spot, model, program, combiner, specularRegister);
  DrawWith(display, program, combiner, draw);
  display->SetAlphaBlend(blend);
  display->SetBlendFunction(source, dest);
  display->SetFogMode(fog);
}

void KorvexBumpMaterial::RenderOne(Display* display, ViewPort* viewPort, const DisplayLightList* lights,
                                   const Matrix4* matrix, const Draw& draw) {
  const Matrix4 model = matrix ? *matrix : Matrix4::Identity();
  ParallelSetup(display, viewPort, lights, model, m_parallelProgram, m_parallelCombiner, kRegisterSpecular);
  // Hook for derived materials; it has to run before the draw, since the environment material sets
  // its texture matrix here.
  AfterParallelSetup(display, viewPort);
  DrawWith(display, m_parallelProgram, m_parallelCombiner, draw);
  if (const DisplayLight* spot = BrightestLight(lights, DisplayLight::kSpot))
    SpotPass(display, viewPort, *spot, model, m_spotProgram, m_spotCombiner, kRegisterSpecular, nullptr, draw);
}

void KorvexBumpMaterial::RenderChunk(Display* display, ViewPort* viewPort, GeometryChunk* chunk,
                                     const DisplayLightList* lights, const Matrix4* matrix, int) {
  if (!display || !viewPort) return;
  SetDisplayState(display);
  RenderOne(display, viewPort, lights, matrix, WholeChunk(chunk));
  ClearDisplayState(display);
}

void KorvexBumpMaterial::RenderPrimitives(Display* display, ViewPort* viewPort, GeometryChunk* chunk,
                                          const DisplayLightList* lights, const Matrix4* matrix, uint32_t indexCount,
                                          const uint16_t* indices, uint32_t primitiveCount, uint32_t primitiveType,
                                          int) {
  if (!display || !viewPort) return;
  SetDisplayState(display);
  RenderOne(display, viewPort, lights, matrix, {chunk, false, indexCount, indices, primitiveCount, primitiveType});
  ClearDisplayState(display);
}

// Sets the display state once for the batch and draws the parallel pass of all chunks before the
// first spot pass: with three chunks the order is parallel 0, 1, 2, then spot 0, 1, 2. A missing
// light list or matrix counts as no lights or identity.
void KorvexBumpMaterial::RenderNumChunks(Display* display, ViewPort* viewPort, GeometryChunk* const* chunks,
                                         const DisplayLightList* const* lights, const Matrix4* const* matrices,
                                         uint32_t count, int) {
  if (!display || !viewPort || !chunks) return;
  auto listOf = [&](uint32_t i) { return lights ? lights[i] : nullptr; };
  auto modelOf = [&](uint32_t i) { return matrices && matrices[i] ? *matrices[i] : Matrix4::Identity(); };
  SetDisplayState(display);
  for (uint32_t i = 0; i < count; ++i) {
    ParallelSetup(display, viewPort, listOf(i), modelOf(i), m_parallelProgram, m_parallelCombiner,
                  kRegisterSpecular);
    AfterParallelSetup(display, viewPort);
    DrawWith(display, m_parallelProgram, m_parallelCombiner, WholeChunk(chunks[i]));
  }
  for (uint32_t i = 0; i < count; ++i)
    if (const DisplayLight* spot = BrightestLight(listOf(i), DisplayLight::kSpot))
      SpotPass(display, viewPort, *spot, modelOf(i), m_spotProgram, m_spotCombiner, kRegisterSpecular, nullptr,
               WholeChunk(chunks[i]));
  ClearDisplayState(display);
}

// --- bump environment ---

KorvexBumpEnvMaterial::KorvexBumpEnvMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache,
                                             AlphaMaskCache* maskCache, AlphaBlendCache* blendCache)
    : KorvexBumpMaterial(manager, chunkCache, maskCache, blendCache) {
  TakeSecondTexture();
}

void KorvexBumpEnvMaterial::ClearDisplayState(Display* display) {
  if (!display) return;
  display->ResetTextureStageState(kEnvironmentStage);
  KorvexBumpMaterial::ClearDisplayState(display);
}

void KorvexBumpEnvMaterial::AfterParallelSetup(Display* display, ViewPort* viewPort) {
  if (!GetSecondTexture()) return;
  // The view's rotation turned back (its transpose) and then the axis
  // swap the cube map is laid out in.
  const Matrix4 r = ViewTransform(viewPort).RotationTransposed();
  Matrix4 axis;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) axis.m[i][j] = m_axis[i][j];
  const Matrix4 texture = r * axis;
  // The cubeMap vertex option turns its reflected view vector by a texture matrix; this supplies
  // it, on the bump stage and not on the environment stage. It depends on the view and m_axis, not
  // on the chunk.
  display->SetTextureMatrix(kBumpStage, texture.Data());
}

void KorvexBumpEnvMaterial::RenderChunk(Display* display, ViewPort* viewPort, GeometryChunk* chunk,
                                        const DisplayLightList* lights, const Matrix4* matrix, int) {
  if (!display || !viewPort) return;
  SetDisplayState(display);
  display->SetTextureStageOff(kEnvironmentStage);
  RenderOne(display, viewPort, lights, matrix, WholeChunk(chunk));
  ClearDisplayState(display);
}

void KorvexBumpEnvMaterial::RenderNumChunks(Display* display, ViewPort* viewPort, GeometryChunk* const* chunks,
                                            const DisplayLightList* const* lights, const Matrix4* const* matrices,
                                            uint32_t count, int) {
  if (!viewPort || !chunks) return;
  // Goes chunk by chunk, so each spot pass directly follows its own parallel pass, unlike the
  // batch in the base class. A null display is caught in RenderChunk.
  for (uint32_t i = 0; i < count; ++i)
    RenderChunk(display, viewPort, chunks[i], lights ? lights[i] : nullptr, matrices ? matrices[i] : nullptr, -1);
}

// --- bump gloss ---

KorvexBumpGlossMaterial::KorvexBumpGlossMaterial(MaterialManager* manager, MaterialChunkCache* chunkCache,
                                                 AlphaMaskCache* maskCache, AlphaBlendCache* blendCache)
    : KorvexBumpMaterial(manager, chunkCache, maskCache, blendCache) {
  TakeSecondTexture();
}

KorvexBumpGlossMaterial::KorvexBumpGlossMaterial(const KorvexBumpGlossMaterial& other) : KorvexBumpMaterial(other) {
  // The base copy has already taken the textures, the amount and the main programs; the rust set
  // is what this class adds.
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

void KorvexBumpGlossMaterial::Activate(int mipLevel) {
  if (Texture* gloss = GetSecondTexture()) gloss->Activate(mipLevel);
  KorvexBumpMaterial::Activate(mipLevel);
}

float KorvexBumpGlossMaterial::GlossWeight(const GeometryChunk* chunk) const {
  // Rust takes the gloss away twice as fast as it grows: with an amount of 0.8, rust 0 gives 0.8,
  // 0.25 gives 0.4, 0.5 gives 0, and more turns the weight negative.
  return (1.0f - 2.0f * ChunkRustAge(chunk)) * GetSecondAmount();
}

GeometryChunk* KorvexBumpGlossMaterial::CreateGeometryChunk(Display* display, uint32_t vertexCount,
                                                            uint32_t faceCount, uint32_t indexCount,
                                                            uint32_t faceNormalCount, uint32_t primitiveKind,
                                                            const StandardChunkHint& hint) {
  GeometryChunk* chunk =
      CreateSecondStageChunk(display, vertexCount, faceCount, indexCount, faceNormalCount, primitiveKind, hint);
  // Gives the chunk the property that ChunkRustAge reads, starting at 0 for no rust; the value is
  // written only if AddChunkProperty reports success.
  if (chunk && chunk->AddChunkProperty(BumpGlossPropertyName().c_str()))
    chunk->SetChunkProperty(BumpGlossPropertyName().c_str(), 0.0f);
  return chunk;
}

void KorvexBumpGlossMaterial::SetDisplayState(Display* display) {
  if (!display) return;
  display->SetTexture(kGlossStage, GetSecondTexture());
  KorvexBumpMaterial::SetDisplayState(display);
}

void KorvexBumpGlossMaterial::ClearDisplayState(Display* display) {
  if (!display) return;
  display->ResetTextureStageState(kGlossStage);
  KorvexBumpMaterial::ClearDisplayState(display);
}

void KorvexBumpGlossMaterial::RenderChunk(Display* display, ViewPort* viewPort, GeometryChunk* chunk,
                                          const DisplayLightList* lights, const Matrix4* matrix, int) {
  if (!display || !viewPort) return;
  // The material's own ambient is made white for the draw, so ParallelSetup, which reads it
  // through GetDisplayMaterial, does not tint the ambient light. This changes the material itself,
  // hence the saved copy put back at the end; a return added in between would leave it white.
  DisplayMaterial colours = GetDisplayMaterial();
  const DisplayMaterial saved = colours;
  for (float& c : colours.ambient) c = 1.0f;
  SetDisplayMaterialProperties(colours);

  const float w = GlossWeight(chunk);
  const DisplayLight* spot = BrightestLight(lights, DisplayLight::kSpot);
  SetDisplayState(display);
  if (w > kMinimumWeight) {
    // Four equal parts because the combiner blends per channel: a weight of 0.4 gives 0.4 of the
    // gloss texture and 0.6 of the lit bitmap.
    const float lerp[4] = {w, w, w, w};
    const Matrix4 model = matrix ? *matrix : Matrix4::Identity();
    // Written directly here since ParallelSetup does not set Lerp; SpotPass does the same for its
    // combiner from the lerp argument.
    if (GetParallelCombiner()) GetParallelCombiner()->SetConstantRegister(kLerpRegister, lerp);
    ParallelSetup(display, viewPort, lights, model, GetParallelProgram(), GetParallelCombiner(), kSpecularRegister);
    DrawWith(display, GetParallelProgram(), GetParallelCombiner(), WholeChunk(chunk));
    if (spot)
      SpotPass(display, viewPort, *spot, model, GetSpotProgram(), GetSpotCombiner(), kSpecularRegister, lerp,
               WholeChunk(chunk));
  }
  ClearDisplayState(display);
  SetDisplayMaterialProperties(saved);
}

void KorvexBumpGlossMaterial::RenderNumChunks(Display* display, ViewPort* viewPort, GeometryChunk* const* chunks,
                                              const DisplayLightList* const* lights, const Matrix4* const* matrices,
                                              uint32_t count, int) {
  if (!viewPort || !chunks) return;
  // The weight hangs on each chunk's own rust, so the batch cannot share one setup and goes
  // through RenderChunk.
  for (uint32_t i = 0; i < count; ++i)
    RenderChunk(display, viewPort, chunks[i], lights ? lights[i] : nullptr, matrices ? matrices[i] : nullptr, -1);
}

}  // namespace Zun
