/*
 * Holds a material's data and keeps its textures in three lists: file requests in m_textures,
 * bound texture objects in m_textureObjects and names in m_definitions. A request by path is
 * recorded first, then loaded through the manager's texture collection if there is one and bound
 * by the Texture* overload, which also sets the priority and records the definition. IsLoaded
 * weighs the first two lists to tell whether the material can draw. Draw calls are counted, and
 * those with lights and matrices also reach the display.
 */
#include "platform/zun/rendersystem/Material.h"

#include <algorithm>

#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/MaterialManager.h"
#include "platform/zun/rendersystem/SharedTextureCollection.h"
#include "platform/zun/rendersystem/StandardGeometryChunk.h"
#include "platform/zun/standard/File.h"

namespace Zun {

// Must stay lower case, because the searches run on a lower-cased name, and three characters long,
// because MaterialManager::SplitDecoratedMaterialName skips exactly that many.
const char* const Material::DecoratedTypeToken = ".m.";
const char* const Material::kNoTextureType = "notex";
const char* const Material::kOneTextureType = "onetex";

bool Material::VerifyDecoratedName(PString& name, uint32_t textureCount) {
  // Searches a lower-cased copy, so "Rock.M.gloss" counts as decorated and keeps its spelling.
  // "rock" with two textures becomes "rock.m.onetex" and the answer is false; a second call then
  // finds the token and changes nothing.
  if (name.ToLower().Find(DecoratedTypeToken) >= 0) return true;
  name.Setf("%s%s%s", name.c_str(), DecoratedTypeToken, textureCount ? kOneTextureType : kNoTextureType);
  return false;
}

void Material::SetProperty(const PString& key, const PString& value) {
  for (auto& property : m_properties)
    if (property.first == key) {
      property.second = value;
      return;
    }
  m_properties.emplace_back(key, value);
}

namespace {
const PString& NullText() {
  // Allocated once and not freed, so the references the getters return stay valid even while other
  // statics are destroyed at exit.
  static const PString* none = new PString;
  return *none;
}
}  // namespace

const PString& Material::GetPropertyKey(uint32_t i) const {
  return i < m_properties.size() ? m_properties[i].first : NullText();
}

const PString& Material::GetPropertyValue(uint32_t i) const {
  return i < m_properties.size() ? m_properties[i].second : NullText();
}

const PString& Material::FindProperty(const PString& key) const {
  for (const auto& property : m_properties)
    if (property.first == key) return property.second;
  return NullText();
}

int Material::SetTexture(uint32_t stage, const PString& path, float amount) {
  if (stage >= kMaxStages) return kTextureBadStage;
  TextureRequest request{stage, path, amount};
  bool replaced = false;
  for (TextureRequest& t : m_textures)
    if (t.stage == stage) t = request, replaced = true;
  if (!replaced) m_textures.push_back(request);
  if (SharedTextureCollection* textures = GetTextureManager()) {
    if (Texture* texture = textures->LoadTexture(nullptr, path)) {
      SetTexture(stage, texture, amount);
      // The binding has taken a reference of its own, so the one that came with LoadTexture is
      // given back.
      texture->ReleaseReference();
    }
  }
  return File::Exists(File::Path(path.c_str())) ? kTextureSet : kTextureNotFound;
}

int Material::SetTexture(ResourceDatabase* database, uint32_t index, const PString& name, float amount) {
  SharedTextureCollection* textures = GetTextureManager();
  Texture* texture = textures ? textures->LoadTexture(database, name) : nullptr;
  if (!texture) return kTextureFailed;
  SetTexture(index, texture, amount);
  // Must follow SetTexture, which records the texture's own name; this replaces it with the name
  // the caller asked for.
  SetTextureDefinition(index, name, amount);
  texture->ReleaseReference();
  return kTextureSet;
}

SharedTextureCollection* Material::GetTextureManager() const {
  return m_manager ? m_manager->GetTextureManager() : nullptr;
}

void Material::SetTextureDefinition(uint32_t index, const PString& name, float amount) {
  for (TextureRequest& definition : m_definitions)
    if (definition.stage == index) {
      definition = {index, name, amount};
      return;
    }
  m_definitions.push_back({index, name, amount});
}

void Material::SetResourcePriority(float priority) {
  // Stored as well as passed on, because SetTexture gives it to textures bound later.
  m_priority = priority;
  for (const TextureBinding& binding : m_textureObjects) binding.texture->SetResourcePriority(priority);
}

// Destroying m_textureObjects releases the reference each binding holds.
Material::~Material() = default;

Material::TextureBinding::TextureBinding(uint32_t i, Texture* t, float a) : index(i), texture(t), amount(a) {
  if (texture) texture->AddReference();
}

Material::TextureBinding::TextureBinding(const TextureBinding& other)
    : TextureBinding(other.index, other.texture, other.amount) {}

Material::TextureBinding& Material::TextureBinding::operator=(const TextureBinding& other) {
  // Add before release: assigning a binding to itself with a count of 1 goes 1, 2, 1, while the
  // reverse order would reach 0 and free a texture still in use.
  if (other.texture) other.texture->AddReference();
  if (texture) texture->ReleaseReference();
  index = other.index;
  texture = other.texture;
  amount = other.amount;
  return *this;
}

Material::TextureBinding::~TextureBinding() {
  if (texture) texture->ReleaseReference();
}

int Material::SetTexture(uint32_t index, Texture* texture, float amount) {
  // Clearing with null leaves the definition in place, so the index still appears in the texture
  // list.
  if (texture) {
    texture->SetResourcePriority(m_priority);
    SetTextureDefinition(index, texture->GetName(), amount);
  }
  // Kept in index order, the order activation goes through them.
  auto it = std::find_if(m_textureObjects.begin(), m_textureObjects.end(),
                         [index](const TextureBinding& binding) { return binding.index >= index; });
  // The iterator stands at the first binding at or after index. With 0 and 3 bound, index 2 stops
  // at 3, does not match and is inserted before it, giving 0, 2, 3. Null for an unbound index
  // changes nothing.
  if (it != m_textureObjects.end() && it->index == index) {
    if (texture) *it = TextureBinding(index, texture, amount);
    else m_textureObjects.erase(it);
    return kTextureSet;
  }
  if (texture) m_textureObjects.insert(it, TextureBinding(index, texture, amount));
  return kTextureSet;
}

Texture* Material::GetTextureObject(uint32_t index) const {
  for (const TextureBinding& binding : m_textureObjects)
    if (binding.index == index) return binding.texture;
  return nullptr;
}

uint32_t Material::IsLoaded() const {
  if (m_flags & kFlagTexturesOptional) return 0;
  // SetTexture binds non-null textures only, so no null test is needed here or in Activate.
  for (const TextureBinding& binding : m_textureObjects)
    if (!binding.texture->IsLoaded()) return 4;
  // Requests without a texture object (no manager to make one) wait for
  // their file.
  for (const TextureRequest& t : m_textures)
    if (!GetTextureObject(t.stage) && !File::Exists(File::Path(t.path.c_str()))) return 4;
  return 0;
}

bool Material::Equals(const Material& other) const {
  if (m_creationType != other.m_creationType || m_flags != other.m_flags || m_opacity != other.m_opacity ||
      !(m_display == other.m_display) || m_properties != other.m_properties ||
      m_textures.size() != other.m_textures.size())
    return false;
  // Requests compare in the order first made: stages 0 then 1 differ from 1 then 0. Bound textures
  // sit in index order, so their binding order does not matter, but they must be the same objects,
  // not just equal names.
  for (size_t i = 0; i < m_textures.size(); ++i) {
    const TextureRequest& a = m_textures[i];
    const TextureRequest& b = other.m_textures[i];
    if (a.stage != b.stage || a.path != b.path || a.amount != b.amount) return false;
  }
  if (m_textureObjects.size() != other.m_textureObjects.size()) return false;
  for (size_t i = 0; i < m_textureObjects.size(); ++i) {
    const TextureBinding& a = m_textureObjects[i];
    const TextureBinding& b = other.m_textureObjects[i];
    if (a.index != b.index || a.texture != b.texture || a.amount != b.amount) return false;
  }
  return true;
}

// The copy shares the texture objects, since copying a binding adds a reference; it also starts
// with the source's counters and priority.
Material* Material::CreateInstance() const { return new Material(*this); }

void Material::Activate(int mipLevel) {
  for (const TextureBinding& binding : m_textureObjects) binding.texture->Activate(mipLevel);
  m_mipLevel = mipLevel;
  ++m_activations;
}

bool Material::ActivateForDisplay(Display*) {
  ++m_activations;
  return IsLoaded() == 0;
}

uint32_t Material::MakeGeometryChunkFlags(uint32_t primitiveKind, const StandardChunkHint& hint) {
  return GeometryChunk::MakeFlags(primitiveKind, hint);
}

GeometryChunk* Material::CreateGeometryChunk(Display* display, uint32_t vertexCount, uint32_t faceCount,
                                             uint32_t indexCount, uint32_t faceNormalCount, uint32_t primitiveKind,
                                             const StandardChunkHint& hint) {
  GeometryChunk::Setup setup =
      GeometryChunk::Setup::Of(vertexCount, faceCount, indexCount, faceNormalCount, primitiveKind, hint);
  return StandardGeometryChunk::Create(display, setup, StandardGeometryChunk::LayoutForHint(hint));
}

void Material::RenderChunk(Display*, ViewPort*, GeometryChunk*, const float*) { ++m_renders; }

void Material::RenderChunk(Display* display, ViewPort*, GeometryChunk* chunk, const DisplayLightList*,
                           const Matrix4*, int pass) {
  ++m_renders;
  if (display) display->DrawChunk(chunk, pass);
}

void Material::RenderPrimitives(Display* display, ViewPort*, GeometryChunk* chunk, const DisplayLightList*,
                                const Matrix4*, uint32_t indexCount, const uint16_t* indices,
                                uint32_t primitiveCount, uint32_t primitiveType, int pass) {
  ++m_renders;
  if (display) display->DrawPrimitives(chunk, indexCount, indices, primitiveCount, primitiveType, pass);
}

void Material::RenderNumChunks(Display* display, ViewPort* viewPort, GeometryChunk* const* chunks,
                               const DisplayLightList* const* lights, const Matrix4* const* matrices, uint32_t count,
                               int pass) {
  // Goes through the virtual RenderChunk, so a derived type's override sees each chunk. A null
  // chunks array draws nothing.
  for (uint32_t i = 0; chunks && i < count; ++i)
    RenderChunk(display, viewPort, chunks[i], lights ? lights[i] : nullptr, matrices ? matrices[i] : nullptr, pass);
}

void Material::SetLightingState(Display*, const float*, GeometryChunk*, VertexProgram* program, ViewPort*, float) {
  m_lightingProgram = program;
  ++m_lightingStates;
}

// Needed because the base version would copy only the Material part and return a plain Material.
Material* NullMaterial::CreateInstance() const { return new NullMaterial(*this); }

}  // namespace Zun
