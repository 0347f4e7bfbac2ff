#pragma once
// A material (Zun::Material), data side: names, type, flags, opacity,
// lighting colours, named properties and texture requests. Drawing belongs
// to the material types the program and the engine register with the
// material manager.
//
// Decorated names: "<base>.m.<type>" names a material and the type that
// makes it (platform/zun/doc/material-names.md). DecoratedTypeToken is
// ".m."; the last occurrence, in any letter case, splits the name.

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/zun/rendersystem/DisplayMaterial.h"
#include "platform/zun/rendersystem/StandardChunkHint.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/ReferenceCount.h"

namespace Zun {

class Display;
class DisplayLightList;
class GeometryChunk;
struct Matrix4;
class MaterialManager;
class PluginType;
class ResourceDatabase;
class SharedTextureCollection;
class Texture;
class VertexProgram;
class ViewPort;

class Material : public ReferenceCount {
 public:
  static const char* const DecoratedTypeToken;
  // The type an undecorated name gets: without and with textures.
  static const char* const kNoTextureType;
  static const char* const kOneTextureType;

  enum Flag : uint32_t {
    kFlagMesh = 1u << 0,              // the flag a mesh file stores with the material
    kFlagTexturesOptional = 1u << 3,  // a texture file that is not found is no failure
  };
  // Answers of SetTexture.
  enum TextureResult : int { kTextureSet = 0, kTextureBadStage = 1, kTextureNotFound = 2, kTextureFailed = 3 };
  static constexpr uint32_t kMaxStages = 8;

  struct TextureRequest {
    uint32_t stage;
    PString path;
    float amount;
  };

  explicit Material(MaterialManager* manager = nullptr) : m_manager(manager) {}

  // Makes sure name is decorated: an undecorated name gets ".m.notex" with
  // no textures, ".m.onetex" with any. True when it already was decorated.
  static bool VerifyDecoratedName(PString& name, uint32_t textureCount);

  MaterialManager* GetManager() const { return m_manager; }
  const PString& GetName() const { return m_name; }
  void SetName(const PString& name) { m_name = name; }
  // The name the material was asked for, when it differs from its own.
  const PString& GetRequestName() const { return m_requestName; }
  void SetRequestName(const PString& name) { m_requestName = name; }
  // The type named by the decoration it was created from.
  const PString& GetCreationType() const { return m_creationType; }
  void SetCreationType(const PString& type) { m_creationType = type; }

  uint32_t GetFlags() const { return m_flags; }
  void SetFlags(uint32_t flags) { m_flags = flags; }
  float GetOpacity() const { return m_opacity; }
  void SetOpacity(float opacity) { m_opacity = opacity; }
  float GetParameter() const { return m_parameter; }
  void SetParameter(float value) { m_parameter = value; }
  const DisplayMaterial& GetDisplayMaterial() const { return m_display; }
  void SetDisplayMaterialProperties(const DisplayMaterial& display) { m_display = display; }

  // Named properties in the order first set; setting a key again replaces
  // its value in place.
  void SetProperty(const PString& key, const PString& value);
  uint32_t GetNumProperties() const { return static_cast<uint32_t>(m_properties.size()); }
  const PString& GetPropertyKey(uint32_t i) const;
  const PString& GetPropertyValue(uint32_t i) const;
  // The value of key, or the null string.
  const PString& FindProperty(const PString& key) const;

  // Asks for a texture file on a stage (a stage asked again is replaced).
  // The answer says whether the file is there: kTextureNotFound keeps the
  // request, so the texture can still arrive later. A material with a
  // manager also takes the file's texture object for that index from the
  // manager's texture manager (waiting, not loaded, while the file is not
  // there).
  virtual int SetTexture(uint32_t stage, const PString& path, float amount);
  uint32_t GetNumTextures() const { return static_cast<uint32_t>(m_textures.size()); }
  // Gives a texture index an engine texture object (a shared texture, say),
  // holding a reference until replaced or the material goes; null clears
  // it. The texture takes the material's resource priority and its
  // definition is recorded. 0.
  virtual int SetTexture(uint32_t index, Texture* texture, float amount);
  // Loads the texture name of database (a plain path without one) through
  // the manager's texture manager and gives it to the index: 0, or
  // kTextureFailed with the old texture kept when it cannot be had.
  virtual int SetTexture(ResourceDatabase* database, uint32_t index, const PString& name, float amount);
  // The texture object of an index, or null.
  virtual Texture* GetTextureObject(uint32_t index) const;
  const TextureRequest* GetTexture(uint32_t i) const { return i < m_textures.size() ? &m_textures[i] : nullptr; }
  // The texture list: per index the name and amount last given, in the
  // order the indices were first given; walks ask GetTextureObject for each.
  void SetTextureDefinition(uint32_t index, const PString& name, float amount);
  uint32_t GetNumTextureDefinitions() const { return static_cast<uint32_t>(m_definitions.size()); }
  const TextureRequest* GetTextureDefinition(uint32_t i) const {
    return i < m_definitions.size() ? &m_definitions[i] : nullptr;
  }
  // The texture manager of the material's manager, or null without one.
  SharedTextureCollection* GetTextureManager() const;
  // How much the material's textures are wanted kept; passed to each.
  virtual void SetResourcePriority(float priority);
  float GetResourcePriority() const { return m_priority; }

  // A new geometry chunk (one reference) whose vertex layout suits this
  // material, built for the hint; null when the counts are beyond a chunk's
  // limits. The standard layout: StandardGeometryChunk::LayoutForHint.
  // The flags word of a chunk of the primitive kind built for hint.
  static uint32_t MakeGeometryChunkFlags(uint32_t primitiveKind, const StandardChunkHint& hint);
  virtual GeometryChunk* CreateGeometryChunk(Display* display, uint32_t vertexCount, uint32_t faceCount,
                                             uint32_t indexCount, uint32_t faceNormalCount, uint32_t primitiveKind,
                                             const StandardChunkHint& hint);

  // 0 when the material can draw, 4 while it waits for a texture (a
  // texture object not loaded, or a requested file not there).
  virtual uint32_t IsLoaded() const;
  // Same type and the same state: flags, opacity, colours, properties and textures.
  virtual bool Equals(const Material& other) const;
  // A new material of the same type and state, with one reference.
  virtual Material* CreateInstance() const;

  // Drawing, recorded only: the mip level culling asks for (passed to every
  // texture object, in index order), activation for a display (true once
  // the material can draw), chunk draws and lighting states, each counted.
  virtual void Activate(int mipLevel);
  virtual bool ActivateForDisplay(Display* display);
  virtual void RenderChunk(Display* display, ViewPort* viewPort, GeometryChunk* chunk, const float* matrix);
  // The lights for one chunk, for the vertex program it is drawn with
  // (null on a display without programs); recorded with that program.
  virtual void SetLightingState(Display* display, const float* viewTransform, GeometryChunk* chunk,
                                VertexProgram* program, ViewPort* viewPort, float opacity);
  const VertexProgram* GetLastLightingProgram() const { return m_lightingProgram; }
  // The drawing operations materials and rendering caches use: one chunk
  // with its lights and object-to-view matrix, or a run of its primitives
  // through indices of the caller's. pass -1 comes from the caches. The
  // base draws the chunk plainly on the display.
  virtual void RenderChunk(Display* display, ViewPort* viewPort, GeometryChunk* chunk,
                           const DisplayLightList* lights, const Matrix4* matrix, int pass);
  virtual void RenderPrimitives(Display* display, ViewPort* viewPort, GeometryChunk* chunk,
                                const DisplayLightList* lights, const Matrix4* matrix, uint32_t indexCount,
                                const uint16_t* indices, uint32_t primitiveCount, uint32_t primitiveType, int pass);
  // count chunks with their light lists and matrices (parallel arrays; a
  // null list array gives every chunk no lights). The base draws each with
  // RenderChunk.
  virtual void RenderNumChunks(Display* display, ViewPort* viewPort, GeometryChunk* const* chunks,
                               const DisplayLightList* const* lights, const Matrix4* const* matrices, uint32_t count,
                               int pass);

  // The plug-in that made the material (no reference: plug-ins live as
  // long as the registry), or null for the engine's own types.
  PluginType* GetPluginType() const { return m_plugin; }
  void SetPluginType(PluginType* plugin) { m_plugin = plugin; }

  int GetActivatedMipLevel() const { return m_mipLevel; }
  uint32_t ActivationCount() const { return m_activations; }
  uint32_t RenderCount() const { return m_renders; }
  uint32_t LightingStateCount() const { return m_lightingStates; }

 protected:
  ~Material() override;

 private:
  // A counted hold of a texture object: copies share it.
  struct TextureBinding {
    TextureBinding(uint32_t index, Texture* texture, float amount);
    TextureBinding(const TextureBinding& other);
    TextureBinding& operator=(const TextureBinding& other);
    ~TextureBinding();
    uint32_t index;
    Texture* texture;
    float amount;
  };

  MaterialManager* m_manager;
  PString m_name;
  PString m_requestName;
  PString m_creationType;
  uint32_t m_flags = 0;
  float m_opacity = 1.0f;
  float m_parameter = 0.0f;
  DisplayMaterial m_display;
  std::vector<std::pair<PString, PString>> m_properties;
  std::vector<TextureRequest> m_textures;
  int m_mipLevel = 0;
  uint32_t m_activations = 0;
  uint32_t m_renders = 0;
  uint32_t m_lightingStates = 0;
  const VertexProgram* m_lightingProgram = nullptr;
  PluginType* m_plugin = nullptr;
  std::vector<TextureBinding> m_textureObjects;
  std::vector<TextureRequest> m_definitions;
  float m_priority = 0.0f;
};

// The material made where no material manager is at hand: it carries the
// data of a material and draws nothing.
class NullMaterial : public Material {
 public:
  explicit NullMaterial(const PString& name, MaterialManager* manager = nullptr) : Material(manager) {
    SetName(name);
  }
  Material* CreateInstance() const override;
};

}  // namespace Zun
