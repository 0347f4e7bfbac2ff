#pragma once
// A texture index a material keeps in a field of its own (the bump map, the
// environment and gloss textures, the multi-effect stage texture): a
// counted texture reference set by reference or loaded by name, with the
// material's answers 0 (set) and 3 (no texture, or it could not be had).

#include <cstdint>

#include "platform/zun/standard/PString.h"

namespace Zun {

class Material;
class OneTextureMaterial;
class ResourceDatabase;
class Texture;

struct KorvexTextureSlot {
  static constexpr int kSet = 0;
  static constexpr int kMissing = 3;

  // By reference: null gives 3 and changes nothing. Otherwise the texture
  // replaces the slot's (one reference more), takes the material's resource
  // priority and its definition (index, its name, amount) is recorded.
  static int Set(Material& material, Texture*& slot, uint32_t index, Texture* texture, float amount);
  // By name through the material's texture manager (database null: name is
  // a path): 3 with the slot unchanged when it cannot be had; otherwise as
  // Set with the given name, and the material's cached alpha hint is
  // worked out again.
  static int Load(OneTextureMaterial& material, Texture*& slot, ResourceDatabase* database, uint32_t index,
                  const PString& name, float amount);
  // The slot's texture replaced by its own duplicate: 0, or 3 when empty.
  static int Duplicate(Texture*& slot);
  // Holds texture (one reference more) in place of the slot's.
  static void Hold(Texture*& slot, Texture* texture);
  // True when the slot has a texture and it is loaded.
  static bool IsLoaded(const Texture* slot);
  // The shared texture 0 of the material's texture manager, one reference
  // for the caller; null without one.
  static Texture* SharedTextureZero(const Material& material);
};

}  // namespace Zun
