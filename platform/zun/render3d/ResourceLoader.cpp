/*
 * Loads a material through the material manager, clearing the caller's slot first so that a
 * failure leaves null there.
 */
#include "platform/zun/render3d/ResourceLoader.h"

#include "platform/zun/rendersystem/MaterialManager.h"

namespace Zun {

bool ResourceLoader::LoadMaterial(int& result, Material*& slot, const PString& name) {
  slot = nullptr;
  if (!m_materials) {
    result = MaterialManager::kNotCreated;
    return false;
  }
  slot = m_materials->FindOrCreateMaterial(name, result);
  return slot != nullptr;
}

}  // namespace Zun
