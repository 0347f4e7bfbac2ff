#pragma once
// The engine's material manager (Zun::MaterialManager): finds a material by
// its decorated name or creates it through the creator registered for the
// type the decoration names. The engine's own types (notex, onetex, gloss,
// reflect, tbumpcoltex, tbumpglosscol, tgroundonetex, tgroundonetexvs) are
// there from the start; the program registers its own.
// Created materials are kept, one reference each, until the manager goes.

#include <cstdint>
#include <map>
#include <memory>

#include "platform/zun/standard/PString.h"

namespace Zun {

class Material;
class SharedTextureCollection;

class MaterialManager {
 public:
  enum Result : int {
    kOk = 0,
    kNoName = 2,       // an empty name
    kUnknownType = 3,  // no creator for the type the decoration names
    kNotCreated = 4,   // the creator made nothing
  };
  using Creator = Material* (*)(MaterialManager* manager);
  // Asked for a type no creator is registered for (the engine's material
  // plug-ins): a new material with one reference, or null; known tells
  // whether anything answers to the type at all.
  using PluginResolver = Material* (*)(MaterialManager* manager, const PString& type, void* context, bool& known);

  MaterialManager();
  ~MaterialManager();
  MaterialManager(const MaterialManager&) = delete;
  MaterialManager& operator=(const MaterialManager&) = delete;

  // Splits at the last DecoratedTypeToken (any letter case): base before,
  // decoration (the type) after. Without the token, base is the whole name,
  // decoration empty, and the answer false.
  static bool SplitDecoratedMaterialName(const PString& name, PString& base, PString& decoration);

  // Types compare in lower case; registering a type again replaces its creator.
  void RegisterType(const char* type, Creator creator);
  bool IsTypeRegistered(const char* type) const;
  void SetPluginResolver(PluginResolver resolver, void* context) {
    m_resolver = resolver;
    m_resolverContext = context;
  }

  // The material of that name with one more reference for the caller, made
  // when new: named by its base, its creation type the decoration (an
  // undecorated name makes the plain one-texture type). Null and the
  // failure in result otherwise.
  Material* FindOrCreateMaterial(const PString& name, int& result);
  uint32_t GetNumMaterials() const { return static_cast<uint32_t>(m_materials.size()); }

  // The texture manager materials take their textures from: the one given
  // (the render kernel's), else one of the manager's own, made on first use.
  SharedTextureCollection* GetTextureManager();
  void SetTextureManager(SharedTextureCollection* textures) { m_textureManager = textures; }

 private:
  std::unique_ptr<SharedTextureCollection> m_ownTextures;
  SharedTextureCollection* m_textureManager = nullptr;
  std::map<PString, Creator> m_types;
  std::map<PString, Material*> m_materials;
  PluginResolver m_resolver = nullptr;
  void* m_resolverContext = nullptr;
};

}  // namespace Zun
