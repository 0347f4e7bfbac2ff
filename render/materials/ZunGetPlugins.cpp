/*
 * Looks up each plug-in and resource type in the engine's registries and constructs it only when
 * absent, dropping the pointer at once. ZunGetPlugins goes through the material plug-ins first and
 * then kResourceRows, numbering them 1 to 12 as it goes. Allocate compares that number with
 * g_failingRow, so a test can make one construction yield null while the others go ahead.
 */
#include "render/materials/ZunGetPlugins.h"

#include <atomic>
#include <new>

#include "mesh/KorvexMeshResource.h"
#include "platform/zun/resource/ResourceType.h"
#include "platform/zun/standard/PluginType.h"
#include "render/materials/KorvexMaterialConstants.h"
#include "render/materials/KorvexMaterialPlugins.h"
#include "render/materials/KorvexResourceType.h"
#include "render/textures/CompressAsciiResource.h"

namespace Zun {
namespace {

// Rows start at 1, so the initial 0 matches none of them.
std::atomic<uint32_t> g_failingRow{0};

// new that answers null for the row a test made fail, as Zun::Alloc::New
// does when memory runs out.
template <typename T, typename... Args>
T* Allocate(uint32_t row, Args&&... args) {
  if (g_failingRow.load() == row) return nullptr;
  return new (std::nothrow) T(std::forward<Args>(args)...);
}

bool IsPluginRegistered(const KorvexMaterialType& type) {
  PluginType* found = nullptr;
  if (!PluginBase::LookupPluginType(&found, type.pluginId, type.pluginName.c_str())) return false;
  // The lookup hands over a reference that is needed only to prove the type exists, so it goes
  // back straight away.
  found->Release();
  return true;
}

template <typename Plugin>
void MakePlugin(uint32_t row, const KorvexMaterialType& type) {
  if (!IsPluginRegistered(type)) Allocate<Plugin>(row);
}

struct ResourceRow {
  const char* extension;
  const char* typeId;
  KorvexResourceType::Creator creator;
};

// The mesh resources and the texture description resource, each made by
// its class's creator.
const ResourceRow kResourceRows[] = {
    {"im", "B9E68EA1-56A3-4a6d-9D5D-C5C020F944E6", &KorvexIndexedMeshResource::Create},
    {"pm", "2E8739F0-412F-48c2-9F71-912B659C58B6", &KorvexProgressiveMeshResource::Create},
    {"lm.txt", "8FCC40D7-8BDD-4d14-B528-65692F5DF710", &KorvexIndexedMeshLODResource::Create},
    {"lm", "8FCC40D7-8BDD-4d14-B528-65692F5DF710", &KorvexIndexedMeshLODResource::Create},
    {"convert-tex.txt", "A6805E60-4C54-1278-1111-00010251467D", &CompressAsciiResource::Create},
};

// Extension and id must both match: "lm.txt" and "lm" share one id, so comparing ids alone would
// leave out the second.
bool IsResourceTypeRegistered(const char* extension, const UId& typeId) {
  for (ResourceTypeBase* type : ResourceTypeBase::GetPluginTypes())
    if (type->GetExtension() == extension && type->GetTypeId() == typeId) return true;
  return false;
}

}  // namespace

const char* KorvexResourceOwnerId() { return "4C414E80-BBDA-11d4-9AD7-0001025364B8"; }

void SetPluginAllocationFailureForTesting(uint32_t row) { g_failingRow.store(row); }

}  // namespace Zun

extern "C" void ZunGetPlugins() {
  using namespace Zun;
  MakePlugin<KorvexBumpGlossMaterialPlugin>(1, BumpGlossMaterialType());
  MakePlugin<KorvexBumpMaterialPlugin>(2, BumpMaterialType());
  MakePlugin<KorvexBumpEnvMaterialPlugin>(3, BumpEnvMaterialType());
  MakePlugin<KorvexOneTexNoAlphaMaterialPlugin>(4, OneTexNoAlphaMaterialType());
  MakePlugin<KorvexGlossRustMaterialPlugin>(5, GlossRustMaterialType());
  MakePlugin<KorvexMultiPFXMaterialPlugin>(6, MultiPFXMaterialType());
  MakePlugin<KorvexNoFogMaterialPlugin>(7, NoFogMaterialType());

  const UId owner(KorvexResourceOwnerId());
  uint32_t row = 8;
  for (const ResourceRow& r : kResourceRows) {
    const UId typeId(r.typeId);
    if (!IsResourceTypeRegistered(r.extension, typeId)) Allocate<KorvexResourceType>(row, r.extension, typeId, owner, r.creator);
    // Counts rows that were skipped too, so a row keeps its number whatever is registered already:
    // "im" is 8 and "convert-tex.txt" is 12.
    ++row;
  }
}
