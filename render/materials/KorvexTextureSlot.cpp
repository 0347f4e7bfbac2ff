/*
 * Puts textures into fields the caller's material owns and records the matching definition on that
 * material. Set and Load trade the slot's old reference for a new one through Hold, after a
 * missing texture has been answered with kMissing and nothing touched.
 */
#include "render/materials/KorvexTextureSlot.h"

#include "platform/zun/render3d/MaterialPlugin.h"
#include "platform/zun/rendersystem/SharedTextureCollection.h"

namespace Zun {

void KorvexTextureSlot::Hold(Texture*& slot, Texture* texture) {
  // The new reference first: holding what the slot holds keeps it.
  if (texture) texture->AddReference();
  if (slot) slot->ReleaseReference();
  slot = texture;
}

int KorvexTextureSlot::Set(Material& material, Texture*& slot, uint32_t index, Texture* texture, float amount) {
  if (!texture) return kMissing;
  Hold(slot, texture);
  texture->SetResourcePriority(material.GetResourcePriority());
  material.SetTextureDefinition(index, texture->GetName(), amount);
  return kSet;
}

int KorvexTextureSlot::Load(OneTextureMaterial& material, Texture*& slot, ResourceDatabase* database, uint32_t index,
                            const PString& name, float amount) {
  SharedTextureCollection* textures = material.GetTextureManager();
  Texture* texture = textures ? textures->LoadTexture(database, name) : nullptr;
  if (!texture) return kMissing;
  Hold(slot, texture);
  // The load's own reference is given back once Hold has taken the slot's, which keeps the texture
  // alive for the lines below.
  texture->ReleaseReference();
  texture->SetResourcePriority(material.GetResourcePriority());
  material.SetTextureDefinition(index, name, amount);
  material.SetCachedAlphaHint(-1);
  return kSet;
}

int KorvexTextureSlot::Duplicate(Texture*& slot) {
  if (!slot) return kMissing;
  // The copy comes first, because the release may drop the last reference to its source.
  Texture* duplicate = slot->Duplicate();
  slot->ReleaseReference();
  slot = duplicate;
  return kSet;
}

bool KorvexTextureSlot::IsLoaded(const Texture* slot) { return slot && slot->IsLoaded(); }

Texture* KorvexTextureSlot::SharedTextureZero(const Material& material) {
  SharedTextureCollection* textures = material.GetTextureManager();
  // Whoever calls this releases the result, unlike a pointer read from a slot.
  return textures ? textures->GetTexture(0) : nullptr;
}

}  // namespace Zun
