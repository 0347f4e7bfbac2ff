/*
 * Draws the single-texture materials and the two that add a second stage. Every draw follows one
 * pattern: set the display state, set lighting and world transform, issue the draw, then undo the
 * state. Previous display values are saved in the material object, so a set call must be matched
 * by its clear call before the same material is set again. Derived classes run the base class's
 * step first and put their own settings on top. The gloss-rust material also chooses per chunk
 * between a reflection pass and a rust pass from a rust value stored on the chunk.
 */
#include "render/materials/KorvexOneTextureMaterials.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include <typeinfo>

#include "platform/zun/render3d/Camera.h"
#include "platform/zun/render3d/Matrix.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/DisplayLight.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/StandardGeometryChunk.h"
#include "platform/zun/rendersystem/Texture.h"
#include "platform/zun/rendersystem/ViewPort.h"
#include "render/materials/KorvexMaterialConstants.h"
#include "render/materials/KorvexTextureSlot.h"

namespace Zun {
namespace {

// The lighting state, the world transform and the draw every plain lit
// material does for one chunk.
void LightAndDraw(Material& material, Display* display, ViewPort* viewPort, GeometryChunk* chunk,
                  const Matrix4* matrix, const uint16_t* indices, uint32_t indexCount, uint32_t primitiveCount,
                  uint32_t primitiveType, bool whole) {
  // A missing viewport or camera is allowed: lighting then gets a null view pointer instead of an
  // identity matrix. A null chunk is lit at full opacity with no vertex program.
  const Camera* camera = viewPort ? viewPort->GetCamera() : nullptr;
  const Matrix4 view = camera ? camera->GetViewTransform() : Matrix4::Identity();
  material.SetLightingState(display, camera ? view.Data() : nullptr, chunk,
                            chunk ? chunk->GetVertexProgram(0) : nullptr, viewPort,
                            chunk ? chunk->GetOpacity() : 1.0f);
  display->SetWorldTransform(matrix ? matrix->Data() : Matrix4::Identity().Data());
  // A whole draw ignores the index arguments, which is why whole-chunk callers pass null and
  // zeros. Otherwise only the primitives named by the given indices are drawn.
  if (whole)
    display->DrawChunk(chunk, 1);
  else
    display->DrawPrimitives(chunk, indexCount, indices, primitiveCount, primitiveType, 1);
}

float RustOf(const GeometryChunk* chunk) {
  // Starts at 0 so that a null chunk, or a lookup that writes nothing, counts as free of rust.
  float rust = 0.0f;
  if (chunk) chunk->GetChunkProperty(GlossRustPropertyName().c_str(), rust);
  return rust;
}

}  // namespace

// --- no fog ---

bool KorvexNoFogMaterial::Equals(const Material& other) const {
  // Comparing the exact types keeps the result the same in both directions, since neither a base
  // nor a derived material can match.
  return typeid(other) == typeid(*this) && OneTextureMaterial::Equals(other);
}

// Sets the whole state itself instead of calling the base class. Fog and blend values are read
// before they are overwritten, and they live in the material. A second call without a
// ClearDisplayState between would save the fog mode 0 set here and lose the caller's value.
void KorvexNoFogMaterial::SetDisplayState(Display* display) {
  if (!display) return;
  m_savedFog = display->GetFogMode();
  display->SetFogMode(0);
  display->SetCullMode(GetFlags() & kFlagNoCull ? 0 : 1);
  display->SetTexture(0, GetBaseTexture());
  // With this flag the caller's blending stays untouched, and nothing is saved. The flag must not
  // change before ClearDisplayState, which uses the same test to decide whether there is something
  // to restore.
  if (!(GetFlags() & kFlagKeepBlend)) {
    m_savedBlend = display->GetAlphaBlend();
    display->GetBlendFunction(m_savedSource, m_savedDest);
    display->SetBlendFunction(m_source, m_dest);
    display->SetAlphaBlend(true);
  }
  if (GetStageState()) display->ApplyTextureStageState(0, GetStageState());
}

void KorvexNoFogMaterial::ClearDisplayState(Display* display) {
  if (!display) return;
  display->SetFogMode(m_savedFog);
  // Culling is not saved like fog and blending; it always returns to mode 1, whatever was set
  // before.
  display->SetCullMode(1);
  if (!(GetFlags() & kFlagKeepBlend)) {
    display->SetAlphaBlend(m_savedBlend);
    display->SetBlendFunction(m_savedSource, m_savedDest);
  }
  if (GetStageState()) display->ResetTextureStageState(0);
}

// --- ground base ---

bool KorvexGroundBaseMaterial::Equals(const Material& other) const {
  // Exactly the same class: a no-alpha material is no plain ground base.
  if (typeid(other) != typeid(*this)) return false;
  const auto* ground = static_cast<const KorvexGroundBaseMaterial*>(&other);
  // The two own flags are compared first, leaving the base comparison for materials that agree on
  // both.
  return ground->m_depthWrite == m_depthWrite && ground->m_alphaTest == m_alphaTest &&
         OneTextureMaterial::Equals(other);
}

void KorvexGroundBaseMaterial::Bind(Display* display, ViewPort*, int pass) {
  // State is set in the first pass only and stays in force for later ones; Unbind likewise acts on
  // pass 0 alone.
  if (pass == 0) SetDisplayState(display);
}

void KorvexGroundBaseMaterial::Unbind(Display* display, ViewPort*, int pass) {
  if (pass == 0) ClearDisplayState(display);
}

void KorvexGroundBaseMaterial::SetDisplayState(Display* display) {
  if (!display) return;
  // The base state comes first so that alpha test and depth write below have the last word.
  OneTextureMaterial::SetDisplayState(display);
  m_savedAlphaTest = display->GetAlphaTest();
  display->SetAlphaTest(m_alphaTest);
  display->SetDepthWrite(m_depthWrite);
}

void KorvexGroundBaseMaterial::ClearDisplayState(Display* display) {
  if (!display) return;
  OneTextureMaterial::ClearDisplayState(display);
  display->SetAlphaTest(m_savedAlphaTest);
  // Depth write is not saved on set, so it is turned on again here even if it was off before the
  // draw.
  display->SetDepthWrite(true);
}

// --- one texture, no alpha ---

bool KorvexOneTexNoAlphaMaterial::Equals(const Material& other) const { return KorvexGroundBaseMaterial::Equals(other); }

// Builds a chunk from the hint: the stream options pick the kind of chunk, then the buffer modes
// decide which components are set up. A failed creation returns null before any set-up is
// attempted.
GeometryChunk* KorvexOneTexNoAlphaMaterial::CreateGeometryChunk(Display* display, uint32_t vertexCount,
                                                                uint32_t faceCount, uint32_t indexCount,
                                                                uint32_t faceNormalCount, uint32_t primitiveKind,
                                                                const StandardChunkHint& hint) {
  GeometryChunk::Setup setup =
      GeometryChunk::Setup::Of(vertexCount, faceCount, indexCount, faceNormalCount, primitiveKind, hint);
  bool dynamic = false;
  bool second = false;
  // Refers to the hint inside the set-up, so the stream flag added below reaches both the layout
  // and the create call while the caller's hint stays as it was.
  StandardChunkHint& h = setup.hint;
  if (h.flags & StandardChunkHint::kFlagStreamOptions) {
    dynamic = (h.streamFlags & StandardChunkHint::kStreamDynamic) != 0;
    second = (h.streamFlags & StandardChunkHint::kStreamSecond) != 0;
    // The buffered flag is added only for a second stream that does not carry it yet, and only
    // when a display is present and reports stream buffering.
    if (second && !(h.streamFlags & StandardChunkHint::kStreamSecondBuffered) && display &&
        display->GetStreamBuffering())
      h.streamFlags |= StandardChunkHint::kStreamSecondBuffered;
  }
  // Must follow the flag changes above, because the layout is worked out from the same hint.
  const StandardGeometryChunk::Layout layout = StandardGeometryChunk::LayoutForHint(h);
  StandardGeometryChunk* chunk = dynamic ? StandardGeometryChunk::CreateMultiStream(display, setup, layout)
                                         : StandardGeometryChunk::Create(display, setup, layout);
  if (!chunk) return nullptr;
  chunk->SetFlags(MakeGeometryChunkFlags(primitiveKind, h));
  // An explicit dynamic mode always gets this set-up. The default mode gets it only when a second
  // stream was asked for, and other modes never do.
  if (h.vertexBufferMode == StandardChunkHint::kDynamic || (h.vertexBufferMode == StandardChunkHint::kDefault && second))
    chunk->SetupComponents(0, -2, 1);
  if (second || dynamic) chunk->SetupComponents(0, 0, 0);
  if (h.indexBufferMode == StandardChunkHint::kDynamic) chunk->FinishPreparation();
  return chunk;
}

void KorvexOneTexNoAlphaMaterial::SetDisplayState(Display* display) {
  if (!display) return;
  KorvexGroundBaseMaterial::SetDisplayState(display);
  // Set after the ground-base state, and put back to 0 rather than to a saved value in
  // ClearDisplayState.
  display->SetColorMaterialMode(kColorMaterialMode);
}

void KorvexOneTexNoAlphaMaterial::ClearDisplayState(Display* display) {
  if (!display) return;
  KorvexGroundBaseMaterial::ClearDisplayState(display);
  display->SetColorMaterialMode(0);
}

// Expects the display state to be set already. The render methods own the set and clear calls,
// which lets RenderNumChunks share one pair among many chunks.
void KorvexOneTexNoAlphaMaterial::DrawLit(Display* display, ViewPort* viewPort, GeometryChunk* chunk,
                                          const Matrix4* matrix, const uint16_t* indices, uint32_t indexCount,
                                          uint32_t primitiveCount, uint32_t primitiveType, bool whole) {
  LightAndDraw(*this, display, viewPort, chunk, matrix, indices, indexCount, primitiveCount, primitiveType, whole);
}

void KorvexOneTexNoAlphaMaterial::RenderChunk(Display* display, ViewPort* viewPort, GeometryChunk* chunk,
                                              const DisplayLightList*, const Matrix4* matrix, int) {
  if (!display) return;
  SetDisplayState(display);
  DrawLit(display, viewPort, chunk, matrix, nullptr, 0, 0, 0, true);
  ClearDisplayState(display);
}

void KorvexOneTexNoAlphaMaterial::RenderPrimitives(Display* display, ViewPort* viewPort, GeometryChunk* chunk,
                                                   const DisplayLightList*, const Matrix4* matrix,
                                                   uint32_t indexCount, const uint16_t* indices,
                                                   uint32_t primitiveCount, uint32_t primitiveType, int) {
  if (!display) return;
  SetDisplayState(display);
  DrawLit(display, viewPort, chunk, matrix, indices, indexCount, primitiveCount, primitiveType, false);
  ClearDisplayState(display);
}

void KorvexOneTexNoAlphaMaterial::RenderNumChunks(Display* display, ViewPort* viewPort, GeometryChunk* const* chunks,
                                                  const DisplayLightList* const*, const Matrix4* const* matrices,
                                                  uint32_t count, int) {
  if (!display || !chunks) return;
  // State is set once for the whole batch, so the chunks may differ only in geometry, lighting and
  // transform. A null matrix array, or a null entry in it, means identity.
  SetDisplayState(display);
  for (uint32_t i = 0; i < count; ++i)
    DrawLit(display, viewPort, chunks[i], matrices ? matrices[i] : nullptr, nullptr, 0, 0, 0, true);
  ClearDisplayState(display);
}

// --- gloss-rust ---

bool KorvexGlossRustMaterial::Equals(const Material& other) const {
  if (typeid(other) != typeid(*this)) return false;
  const auto* rust = static_cast<const KorvexGlossRustMaterial*>(&other);
  // The strength is compared exactly, so even a slight difference makes two materials unequal.
  return rust->m_strength == m_strength && OneTextureMaterial::Equals(other);
}

int KorvexGlossRustMaterial::SetTexture(uint32_t index, Texture* texture, float amount) {
  // For the reflection texture the amount is kept here as the strength. It is stored before the
  // base class handles the texture, whatever that call returns.
  if (index == kReflectionTextureIndex) m_strength = amount;
  return OneTextureMaterial::SetTexture(index, texture, amount);
}

// Creates a chunk with the items the hint asks for plus a second set of texture coordinates for
// the reflection. The layout is rebuilt from a list of items because the hint's own layout cannot
// simply be extended.
GeometryChunk* KorvexGlossRustMaterial::CreateGeometryChunk(Display* display, uint32_t vertexCount,
                                                            uint32_t faceCount, uint32_t indexCount,
                                                            uint32_t faceNormalCount, uint32_t primitiveKind,
                                                            const StandardChunkHint& hint) {
  const StandardGeometryChunk::Layout standard = StandardGeometryChunk::LayoutForHint(hint);
  std::vector<uint32_t> items;
  for (uint32_t item = 0; item < kVertexItemTableSize; ++item)
    if (standard.Has(item)) items.push_back(item);
  // This is the set that SetSphericalTexureCoordinates writes. Without it that method could not
  // store its results.
  items.push_back(kVertexItemTexCoord0 + 1);
  GeometryChunk* chunk = StandardGeometryChunk::Create(
      display, GeometryChunk::Setup::Of(vertexCount, faceCount, indexCount, faceNormalCount, primitiveKind, hint),
      StandardGeometryChunk::Layout(items));
  PrepareReflectionChunk(chunk);
  // Gives a new chunk the property that RustOf reads, starting at 0. The value is written only if
  // the property was actually added.
  if (chunk && chunk->AddChunkProperty(GlossRustPropertyName().c_str()))
    chunk->SetChunkProperty(GlossRustPropertyName().c_str(), 0.0f);
  return chunk;
}

void KorvexGlossRustMaterial::SetReflectionMatrix(const float* matrix16) {
  // Copies the full matrix, so the caller's array may go away afterwards. A null pointer leaves
  // the previous matrix in place.
  if (matrix16) std::memcpy(m_reflectionMatrix, matrix16, sizeof m_reflectionMatrix);
}

// Turns on generated coordinates for the reflection stage, in cube or sphere mode. It does nothing
// when the chunk has a vertex program or when the flag for the current reflection kind is missing.
// It never turns generation off; EndReflectionCoordinates does that.
void KorvexGlossRustMaterial::ChangeTexGen(Display* display, const VertexProgram* program) const {
  if (!display || program || !(m_texGenFlags & KindFlag())) return;
  display->SetTextureCoordGen(kReflectionStage,
                              m_reflectionKind == kReflectionCube ? kTexGenModeReflection : kTexGenModeSphere, 2);
}

// Computes sphere-map coordinates on the processor: each normal is rotated by the matrix, brought
// to unit length and mapped to a texture position. The results go into the chunk's second
// coordinate set, overwriting those of the previous draw.
void KorvexGlossRustMaterial::SetSphericalTexureCoordinates(GeometryChunk* chunk, const Matrix4* matrix) {
  if (!chunk) return;
  uint32_t normalStride = 0, texStride = 0;
  uint8_t* normals = nullptr;
  uint8_t* coords = nullptr;
  // Both locks are attempted before either is checked, and each successful one is released on its
  // own at the end. If only one succeeds, no vertex is touched but its lock is still given back.
  const bool haveNormals = chunk->LockVertexItem(kVertexItemNormal, normalStride, normals);
  const bool haveCoords = chunk->LockVertexItem(kVertexItemTexCoord0 + 1, texStride, coords);
  if (haveNormals && haveCoords) {
    const Matrix4 m = matrix ? *matrix : Matrix4::Identity();
    for (uint32_t v = 0; v < chunk->GetNumVertices(); ++v) {
      float n[3];
      // Vertex data is reached by byte stride, so the floats are copied out instead of read
      // through a cast pointer, which would assume alignment. Widening v to size_t first keeps the
      // offset from wrapping at 32 bits on 64-bit builds.
      std::memcpy(n, normals + size_t{v} * normalStride, sizeof n);
      float t[3];
      // Row-vector product with the upper 3x3 part only: a normal is a direction, so the
      // translation in row 3 must not affect it.
      for (int c = 0; c < 3; ++c) t[c] = n[0] * m.m[0][c] + n[1] * m.m[1][c] + n[2] * m.m[2][c];
      const float length = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
      // A zero normal is left at zero instead of being divided by zero, and ends up at the centre,
      // (0.5, 0.5).
      if (length > 0.0f)
        for (float& c : t) c /= length;
      // Maps x and y from -1..1 to 0..1, with v running downwards. With an identity matrix the
      // normal (1, 0, 0) gives (1, 0.5), (0, 1, 0) gives (0.5, 0), and (0, 0, 1) gives (0.5, 0.5).
      const float uv[2] = {0.5f + 0.5f * t[0], 0.5f - 0.5f * t[1]};
      std::memcpy(coords + size_t{v} * texStride, uv, sizeof uv);
    }
    chunk->SetVertexDataDirty(true);
  }
  if (haveCoords) chunk->UnlockVertices();
  if (haveNormals) chunk->UnlockVertices();
}

// Prepares the reflection lookup for one chunk. Without hardware coordinates the vertices are
// rewritten for this chunk's matrix. Otherwise only a texture matrix is set, and only for a cube
// reflection with a camera, the cube flag and m_reflectionAnswers set.
void KorvexGlossRustMaterial::SetReflectionCoordinates(Display* display, ViewPort* viewPort, GeometryChunk* chunk,
                                                       const Matrix4* matrix) const {
  if (!HardwareCoordinates()) {
    SetSphericalTexureCoordinates(chunk, matrix);
    return;
  }
  const Camera* camera = viewPort ? viewPort->GetCamera() : nullptr;
  if (!camera || !(m_texGenFlags & kTexGenCube) || !m_reflectionAnswers || m_reflectionKind != kReflectionCube)
    return;
  Matrix4 reflection;
  std::memcpy(reflection.m, m_reflectionMatrix, sizeof m_reflectionMatrix);
  // The transpose of a pure rotation is its inverse, so the product cancels the camera's turning
  // and then brings in the matrix given to SetReflectionMatrix.
  const Matrix4 texture = camera->GetViewTransform().RotationTransposed() * reflection;
  display->SetTextureMatrix(kReflectionStage, texture.Data());
}

// Coordinate generation is switched off under the same flag test that ChangeTexGen uses to switch
// it on. The texture matrix is reset in every case, so that later draws using this stage do not
// inherit it.
void KorvexGlossRustMaterial::EndReflectionCoordinates(Display* display) const {
  if (m_texGenFlags & KindFlag()) display->SetTextureCoordGen(kReflectionStage, 0, 2);
  display->SetTextureMatrix(kReflectionStage, nullptr);
}

void KorvexGlossRustMaterial::ClearDisplayState(Display* display) {
  if (!display) return;
  OneTextureMaterial::ClearDisplayState(display);
  // The gloss and rust passes both apply states to stages 0 and 1, so both stages are reset
  // whichever pass ran.
  display->ResetTextureStageState(1);
  display->ResetTextureStageState(0);
}

// first 0: the gloss states (needs two), first 2: the rust states (needs all four).
void KorvexGlossRustMaterial::ApplyStates(Display* display, int first) const {
  // With no states made, the count is 0 and both passes draw without them. The index passed must
  // be 0 or 2, as the states are used in pairs.
  if (!m_states || m_stateCount < (first == 0 ? 2 : 4)) return;
  // The stage number is read from the state itself, so the order in which the plug-in stored the
  // states decides where each one goes.
  display->ApplyTextureStageState(m_states[first]->stage, m_states[first]);
  display->ApplyTextureStageState(m_states[first + 1]->stage, m_states[first + 1]);
}

// Spreads one gloss value over all four channels and both stages, so the stage set-up may read it
// as colour or as alpha.
void KorvexGlossRustMaterial::SetGlossConstant(Display* display, float rust) const {
  const float c = GlossConstant(rust);
  const float colour[4] = {c, c, c, c};
  display->SetTextureStageConstant(0, colour);
  display->SetTextureStageConstant(1, colour);
}

// Packs the rust pass's inputs into one constant: approximate lighting times the material's
// diffuse colour, with the rust amount as alpha. Lights are simply summed by diffuse colour,
// without regard to direction or distance. A null list or a null entry adds nothing.
void KorvexGlossRustMaterial::SetRustConstant(Display* display, const DisplayLightList* lights, float rust) const {
  float light[3];
  for (int c = 0; c < 3; ++c) light[c] = display->GetAmbientColor()[c];
  for (uint32_t i = 0; lights && i < lights->Count(); ++i)
    if (const DisplayLight* l = (*lights)[i])
      for (int c = 0; c < 3; ++c) light[c] += l->diffuse[c];
  // RenderOne and RenderNumChunks change only ambient and specular before calling this, so the
  // diffuse colour read here is still the material's own.
  const float* diffuse = GetDisplayMaterial().diffuse;
  // Each sum is clamped before the diffuse factor is applied, so several bright lights cannot
  // exceed the material's colour. Alpha grows from 0 at rust 0.5 to 1 at rust 1: rust 0.75 gives 2
  // * 0.25 = 0.5, while rust 0.4 would give -0.2 and is raised to 0.
  const float colour[4] = {std::clamp(light[0], 0.0f, 1.0f) * diffuse[0],
                           std::clamp(light[1], 0.0f, 1.0f) * diffuse[1],
                           std::clamp(light[2], 0.0f, 1.0f) * diffuse[2], std::max(2.0f * (rust - 0.5f), 0.0f)};
  display->SetTextureStageConstant(0, colour);
  display->SetTextureStageConstant(1, colour);
}

void KorvexGlossRustMaterial::Draw(Display* display, ViewPort* viewPort, GeometryChunk* chunk, const Matrix4* matrix,
                                   const uint16_t* indices, uint32_t indexCount, uint32_t primitiveCount,
                                   uint32_t primitiveType, bool whole) {
  LightAndDraw(*this, display, viewPort, chunk, matrix, indices, indexCount, primitiveCount, primitiveType, whole);
}

// Draws one chunk, whole or in part, in either the gloss or the rust pass. Without a reflection
// texture nothing is drawn at all, not even the base texture.
void KorvexGlossRustMaterial::RenderOne(Display* display, ViewPort* viewPort, GeometryChunk* chunk,
                                        const DisplayLightList* lights, const Matrix4* matrix,
                                        const uint16_t* indices, uint32_t indexCount, uint32_t primitiveCount,
                                        uint32_t primitiveType, bool whole) {
  if (!display || !GetReflectionTexture()) return;
  // The material's own colours are replaced during the draw, because the lighting step takes them
  // from the material. There must be no early return between here and the restoring call at the
  // end.
  const DisplayMaterial saved = GetDisplayMaterial();
  DisplayMaterial colours = saved;
  std::fill(std::begin(colours.ambient), std::end(colours.ambient), 1.0f);
  const float rust = RustOf(chunk);
  // Above 0.5 the highlights fade as rust grows: rust 0.75 keeps 0.75 of the specular colour, rust
  // 1 keeps half.
  if (rust > 0.5f)
    for (int c = 0; c < 3; ++c) colours.specular[c] = saved.specular[c] * (1.0f - (rust - 0.5f));
  SetDisplayMaterialProperties(colours);

  OneTextureMaterial::SetDisplayState(display);
  // The second texture is bound only when stage states exist, since without them nothing here
  // configures stage 1 to use it.
  if (m_stateCount > 0) display->SetTexture(kReflectionStage, GetReflectionTexture());
  // The gloss left over decides the pass, not the rust value itself. The rust pass needs no
  // reflection coordinates, so only the other branch turns them on and has to end them.
  if (GlossConstant(rust) <= kMinimumGloss) {
    ApplyStates(display, 2);
    SetRustConstant(display, lights, rust);
    Draw(display, viewPort, chunk, matrix, indices, indexCount, primitiveCount, primitiveType, whole);
  } else {
    ChangeTexGen(display, chunk ? chunk->GetVertexProgram(0) : nullptr);
    ApplyStates(display, 0);
    SetGlossConstant(display, rust);
    SetReflectionCoordinates(display, viewPort, chunk, matrix);
    Draw(display, viewPort, chunk, matrix, indices, indexCount, primitiveCount, primitiveType, whole);
    EndReflectionCoordinates(display);
  }
  ClearDisplayState(display);
  SetDisplayMaterialProperties(saved);
}

void KorvexGlossRustMaterial::RenderChunk(Display* display, ViewPort* viewPort, GeometryChunk* chunk,
                                          const DisplayLightList* lights, const Matrix4* matrix, int) {
  RenderOne(display, viewPort, chunk, lights, matrix, nullptr, 0, 0, 0, true);
}

void KorvexGlossRustMaterial::RenderPrimitives(Display* display, ViewPort* viewPort, GeometryChunk* chunk,
                                               const DisplayLightList* lights, const Matrix4* matrix,
                                               uint32_t indexCount, const uint16_t* indices, uint32_t primitiveCount,
                                               uint32_t primitiveType, int) {
  RenderOne(display, viewPort, chunk, lights, matrix, indices, indexCount, primitiveCount, primitiveType, false);
}

// Draws a batch in two sweeps over the same chunks, first those with gloss left and then the
// rusted ones. Display state is thus set once and the stage states change once, instead of per
// chunk. The light lists matter only to the second sweep.
void KorvexGlossRustMaterial::RenderNumChunks(Display* display, ViewPort* viewPort, GeometryChunk* const* chunks,
                                              const DisplayLightList* const* lights, const Matrix4* const* matrices,
                                              uint32_t count, int) {
  if (!display || !chunks || !GetReflectionTexture()) return;
  // Both arrays are optional; a missing one acts as a null entry for every chunk.
  auto listOf = [&](uint32_t i) { return lights ? lights[i] : nullptr; };
  auto matrixOf = [&](uint32_t i) { return matrices ? matrices[i] : nullptr; };
  const DisplayMaterial saved = GetDisplayMaterial();
  DisplayMaterial colours = saved;
  std::fill(std::begin(colours.ambient), std::end(colours.ambient), 1.0f);
  SetDisplayMaterialProperties(colours);
  OneTextureMaterial::SetDisplayState(display);
  display->SetTexture(kReflectionStage, GetReflectionTexture());
  auto programOf = [&](uint32_t i) { return chunks[i] ? chunks[i]->GetVertexProgram(0) : nullptr; };
  // Remembers whether the chunk last prepared had a vertex program. The count is tested first so
  // that an empty batch never reads chunks[0].
  bool withProgram = count && programOf(0);
  if (count) ChangeTexGen(display, programOf(0));
  ApplyStates(display, 0);
  for (uint32_t i = 0; i < count; ++i) {
    const float rust = RustOf(chunks[i]);
    // The second sweep uses the opposite test on the same value, so the two conditions must be
    // changed together or chunks would be drawn twice or not at all.
    if (GlossConstant(rust) <= kMinimumGloss) continue;
    SetGlossConstant(display, rust);
    SetReflectionCoordinates(display, viewPort, chunks[i], matrixOf(i));
    // Coordinate generation depends only on whether a program is present, so it is looked at again
    // only when that changes between drawn chunks, not when one program replaces another.
    if ((programOf(i) != nullptr) != withProgram) {
      withProgram = !withProgram;
      ChangeTexGen(display, programOf(i));
    }
    Draw(display, viewPort, chunks[i], matrixOf(i), nullptr, 0, 0, 0, true);
  }
  // Must come after the last gloss draw and before the rust states, which work without reflection
  // coordinates.
  EndReflectionCoordinates(display);
  ApplyStates(display, 2);
  // Every chunk the gloss loop left goes through the rust pass, as a
  // single-chunk draw would: a chunk rusted just short of 0.5 has no
  // gloss left and must not vanish.
  for (uint32_t i = 0; i < count; ++i) {
    const float rust = RustOf(chunks[i]);
    if (GlossConstant(rust) > kMinimumGloss) continue;
    // Works from the saved specular each time, so the fading of one chunk does not build on that
    // of the one before.
    if (rust > 0.5f)
      for (int c = 0; c < 3; ++c) colours.specular[c] = saved.specular[c] * (1.0f - (rust - 0.5f));
    SetDisplayMaterialProperties(colours);
    SetRustConstant(display, listOf(i), rust);
    Draw(display, viewPort, chunks[i], matrixOf(i), nullptr, 0, 0, 0, true);
    // Puts the full specular back for the next chunk, which may have rust of 0.5 or less and would
    // then not set it itself.
    std::copy(std::begin(saved.specular), std::end(saved.specular), colours.specular);
    SetDisplayMaterialProperties(colours);
  }
  ClearDisplayState(display);
  SetDisplayMaterialProperties(saved);
}

// --- multi-effect ---

KorvexMultiPFXMaterial::KorvexMultiPFXMaterial(const KorvexMultiPFXMaterial& other)
    : OneTextureMaterial(other), m_stageStates(other.m_stageStates) {
  // The copy takes its own hold on the stage texture, matched by the Hold with null in the
  // destructor. The vertex type is not carried over; the copy builds one when it first creates a
  // chunk.
  KorvexTextureSlot::Hold(m_stageTexture, other.m_stageTexture);
  std::copy(std::begin(other.m_stageMatrix), std::end(other.m_stageMatrix), std::begin(m_stageMatrix));
}

KorvexMultiPFXMaterial::~KorvexMultiPFXMaterial() { KorvexTextureSlot::Hold(m_stageTexture, nullptr); }

bool KorvexMultiPFXMaterial::Equals(const Material& other) const {
  if (typeid(other) != typeid(*this)) return false;
  const auto* multi = static_cast<const KorvexMultiPFXMaterial*>(&other);
  // Stage textures are compared by pointer, so two separately loaded copies of one image count as
  // different.
  return multi->m_stageTexture == m_stageTexture && OneTextureMaterial::Equals(other);
}

int KorvexMultiPFXMaterial::SetTexture(uint32_t index, Texture* texture, float amount) {
  // The stage slot is handled here and every other index goes to the base class. The other texture
  // methods split the work by the same index.
  if (index != kStageTextureIndex) return OneTextureMaterial::SetTexture(index, texture, amount);
  return KorvexTextureSlot::Set(*this, m_stageTexture, index, texture, amount);
}

int KorvexMultiPFXMaterial::SetTexture(ResourceDatabase* database, uint32_t index, const PString& name,
                                       float amount) {
  if (index != kStageTextureIndex) return OneTextureMaterial::SetTexture(database, index, name, amount);
  return KorvexTextureSlot::Load(*this, m_stageTexture, database, index, name, amount);
}

int KorvexMultiPFXMaterial::SetTexture(uint32_t stage, const PString& path, float amount) {
  if (stage != kStageTextureIndex) return OneTextureMaterial::SetTexture(stage, path, amount);
  // Goes to the overload that takes a database, passing none, so that loading by path and by name
  // share one route for the stage slot.
  return SetTexture(nullptr, stage, path, amount);
}

Texture* KorvexMultiPFXMaterial::GetTextureObject(uint32_t index) const {
  return index == kStageTextureIndex ? m_stageTexture : OneTextureMaterial::GetTextureObject(index);
}

int KorvexMultiPFXMaterial::DuplicateTexture(uint32_t index) {
  // Only the stage texture can be duplicated through this class; other indices return 0 without
  // asking the base class.
  return index == kStageTextureIndex ? KorvexTextureSlot::Duplicate(m_stageTexture) : 0;
}

uint32_t KorvexMultiPFXMaterial::IsLoaded() const {
  // The stage texture is asked first: while it is not loaded the answer is 4, whatever the state
  // of the base texture.
  return KorvexTextureSlot::IsLoaded(m_stageTexture) ? OneTextureMaterial::IsLoaded() : 4;
}

void KorvexMultiPFXMaterial::SetResourcePriority(float priority) {
  OneTextureMaterial::SetResourcePriority(priority);
  if (m_stageTexture) m_stageTexture->SetResourcePriority(priority);
}

void KorvexMultiPFXMaterial::Activate(int mipLevel) {
  OneTextureMaterial::Activate(mipLevel);
  if (m_stageTexture) m_stageTexture->Activate(mipLevel);
}

GeometryChunk* KorvexMultiPFXMaterial::CreateGeometryChunk(Display* display, uint32_t vertexCount, uint32_t faceCount,
                                                           uint32_t indexCount, uint32_t faceNormalCount,
                                                           uint32_t primitiveKind, const StandardChunkHint& hint) {
  GeometryChunk::Setup setup =
      GeometryChunk::Setup::Of(vertexCount, faceCount, indexCount, faceNormalCount, primitiveKind, hint);
  // The layout is fixed to position, diffuse colour and one coordinate set, whatever layout the
  // hint would lead to. The hint still decides the flags and the buffer modes.
  static const StandardGeometryChunk::Layout kPCT{kVertexItemPosition, kVertexItemDiffuse, kVertexItemTexCoord0};
  GeometryChunk* chunk = StandardGeometryChunk::Create(display, setup, kPCT);
  if (!chunk) return nullptr;
  chunk->SetFlags(MakeGeometryChunkFlags(primitiveKind, hint));
  if (hint.vertexBufferMode == StandardChunkHint::kDynamic) chunk->SetupComponents(0, -2, 1);
  chunk->SetupComponents(0, 0, 0);
  if (hint.indexBufferMode == StandardChunkHint::kDynamic) chunk->FinishPreparation();
  // The vertex type is built with the first chunk and reused for all later ones from this
  // material. It can be shared because every chunk here has the same fixed layout.
  if (!m_vertexType) {
    // Texture set 1 is an alias of set 0: both stages read one set.
    for (uint32_t i = 0; i < kVertexItemTableSize; ++i) m_vertexOffsets[i] = kPCT.offsets[i];
    // Repeats the offset of set 0, so stage 1 finds coordinates although the chunk stores no
    // second set.
    m_vertexOffsets[kVertexItemTexCoord0 + 1] = kPCT.offsets[kVertexItemTexCoord0];
    m_vertexType = std::make_unique<VertexType>(kVertexTypeCode, kPCT.stride, m_vertexOffsets);
    m_vertexType->CreateStreams(1);
    // Four entries: the three stored items and the alias added below.
    m_vertexType->CreateItems(0, 4);
    m_vertexType->AddItem(0, kVertexItemPosition);
    m_vertexType->AddItem(0, kVertexItemDiffuse);
    m_vertexType->AddItem(0, kVertexItemTexCoord0);
    m_vertexType->AddAliasItem(kVertexItemTexCoord0 + 1, kVertexItemTexCoord0);
    if (display) display->RegisterVertexType(m_vertexType.get());
  }
  // The chunk receives a plain pointer while the material keeps ownership, so the chunk must not
  // use its vertex type after the material is gone.
  chunk->SetVertexType(m_vertexType.get());
  return chunk;
}

void KorvexMultiPFXMaterial::Bind(Display* display, ViewPort*, int pass) {
  if (pass == 0) SetDisplayState(display);
}

void KorvexMultiPFXMaterial::Unbind(Display* display, ViewPort*, int pass) {
  if (pass == 0) ClearDisplayState(display);
}

void KorvexMultiPFXMaterial::SetDisplayState(Display* display) {
  if (!display) return;
  OneTextureMaterial::SetDisplayState(display);
  // The states are applied as a pair or not at all, since the two stages are meant to work
  // together. Coming after the base call, they replace what it set for stage 0.
  if (m_stageStates && m_stageStates[0] && m_stageStates[1]) {
    display->ApplyTextureStageState(0, m_stageStates[0]);
    display->ApplyTextureStageState(1, m_stageStates[1]);
  }
  display->SetTexture(1, m_stageTexture);
  // The matrix applies to stage 1 alone, so the two textures can move independently although both
  // read the same coordinates.
  display->SetTextureMatrix(1, m_stageMatrix);
}

void KorvexMultiPFXMaterial::ClearDisplayState(Display* display) {
  if (!display) return;
  OneTextureMaterial::ClearDisplayState(display);
  display->ResetTextureStageState(0);
  display->ResetTextureStageState(1);
  // Clears the stage 1 matrix so that later materials using that stage do not inherit it.
  display->SetTextureMatrix(1, nullptr);
}

// Draws a whole chunk with the state already set; the two render methods below put the set and
// clear calls around it.
void KorvexMultiPFXMaterial::DrawLit(Display* display, ViewPort* viewPort, GeometryChunk* chunk,
                                     const Matrix4* matrix) {
  LightAndDraw(*this, display, viewPort, chunk, matrix, nullptr, 0, 0, 0, true);
}

void KorvexMultiPFXMaterial::RenderChunk(Display* display, ViewPort* viewPort, GeometryChunk* chunk,
                                         const DisplayLightList*, const Matrix4* matrix, int) {
  if (!display) return;
  SetDisplayState(display);
  DrawLit(display, viewPort, chunk, matrix);
  ClearDisplayState(display);
}

void KorvexMultiPFXMaterial::RenderNumChunks(Display* display, ViewPort* viewPort, GeometryChunk* const* chunks,
                                             const DisplayLightList* const*, const Matrix4* const* matrices,
                                             uint32_t count, int) {
  if (!display || !chunks) return;
  SetDisplayState(display);
  // Each chunk gets its own lighting and transform, while textures, stage states and the stage
  // matrix stay the same for the whole batch.
  for (uint32_t i = 0; i < count; ++i) DrawLit(display, viewPort, chunks[i], matrices ? matrices[i] : nullptr);
  ClearDisplayState(display);
}

}  // namespace Zun
