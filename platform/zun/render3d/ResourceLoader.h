#pragma once
// The render kernel's resource loader (Zun::ResourceLoader): loads a
// resource by name into the caller's slot. Material resources, named
// "<base>.m.<type>", come from the kernel's material manager, so a type
// the program's plug-ins make is made by its plug-in.

#include "platform/zun/standard/PString.h"

namespace Zun {

class Material;
class MaterialManager;

class ResourceLoader {
 public:
  explicit ResourceLoader(MaterialManager* materials) : m_materials(materials) {}

  // Loads the material of that name into slot (one reference for the
  // caller) and the manager's answer into result; true when it loaded.
  // Null in slot on failure.
  bool LoadMaterial(int& result, Material*& slot, const PString& name);

 private:
  MaterialManager* m_materials;
};

}  // namespace Zun
