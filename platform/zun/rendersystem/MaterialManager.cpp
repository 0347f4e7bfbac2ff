/*
 * Finds a material by its full name, or splits off the type after the last token and makes one
 * through a registered creator, falling back to the plug-in resolver. New materials go into
 * m_materials under the full name, so a later request for that name shares them. Materials come
 * back to the manager for the texture collection they load from.
 */
#include "platform/zun/rendersystem/MaterialManager.h"

#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/rendersystem/SharedTextureCollection.h"

namespace Zun {
namespace {

Material* CreatePlain(MaterialManager* manager) { return new Material(manager); }

}  // namespace

MaterialManager::MaterialManager() {
  // The engine's own types. Those it draws with its own vertex layouts
  // (bump with colour, bump-gloss with colour, the two ground types) are
  // plain data here, as every type is: nothing is drawn.
  for (const char* type : {Material::kNoTextureType, Material::kOneTextureType, "gloss", "reflect", "tbumpcoltex",
                           "tbumpglosscol", "tgroundonetex", "tgroundonetexvs"})
    RegisterType(type, &CreatePlain);
}

// The body runs before members are destroyed, so materials are released while m_ownTextures still
// exists.
MaterialManager::~MaterialManager() {
  for (auto& entry : m_materials) entry.second->ReleaseReference();
}

SharedTextureCollection* MaterialManager::GetTextureManager() {
  if (m_textureManager) return m_textureManager;
  if (!m_ownTextures) m_ownTextures = std::make_unique<SharedTextureCollection>();
  return m_ownTextures.get();
}

bool MaterialManager::SplitDecoratedMaterialName(const PString& name, PString& base, PString& decoration) {
  const PString lower = name.ToLower();
  const size_t tokenLength = 3;
  int at = -1;
  // Steps on by one, not by the token length, so overlapping tokens count: "x.m.m.y" matches at 1
  // and 3 and splits into "x.m" and "y".
  for (int found = lower.Find(Material::DecoratedTypeToken); found >= 0;
       found = lower.Find(Material::DecoratedTypeToken, static_cast<size_t>(found) + 1))
    at = found;
  if (at < 0) {
    base = name;
    decoration = PString();
    return false;
  }
  const PString whole = name;  // name may be base or decoration itself
  base = PString(whole.c_str(), static_cast<size_t>(at));
  decoration = PString(whole.c_str() + at + tokenLength);
  return true;
}

void MaterialManager::RegisterType(const char* type, Creator creator) {
  if (creator) m_types[PString(type).ToLower()] = creator;
}

bool MaterialManager::IsTypeRegistered(const char* type) const {
  return m_types.count(PString(type).ToLower()) != 0;
}

Material* MaterialManager::FindOrCreateMaterial(const PString& name, int& result) {
  if (name.IsEmpty()) return result = kNoName, nullptr;
  if (auto found = m_materials.find(name); found != m_materials.end()) {
    found->second->AddReference();
    result = kOk;
    return found->second;
  }
  PString base, type;
  if (!SplitDecoratedMaterialName(name, base, type)) type = PString(Material::kOneTextureType);
  const auto creator = m_types.find(type.ToLower());
  Material* material = nullptr;
  bool known = creator != m_types.end();
  if (known) material = creator->second(this);
  else if (m_resolver) material = m_resolver(this, type, m_resolverContext, known);
  // Tested before material, to tell an unknown type from a known one that yielded nothing. Neither
  // failure is stored, so the next request tries again.
  if (!known) return result = kUnknownType, nullptr;
  if (!material) return result = kNotCreated, nullptr;
  material->SetName(base);
  material->SetCreationType(type);
  // The map keeps the creator's reference and the caller gets the one added next. "rock" and
  // "rock.m.onetex" are separate entries, though both materials are named "rock".
  m_materials.emplace(name, material);
  material->AddReference();
  result = kOk;
  return material;
}

}  // namespace Zun
