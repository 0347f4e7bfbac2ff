#pragma once
// The program's plug-ins for the engine: its seven material plug-ins and
// the resource types of its meshes and texture descriptions.
//
// ZunGetPlugins is the program's one exported symbol (C linkage, visible in
// the program's dynamic symbol table). Start-up calls it once before the
// engine resolves any material or resource; every object it makes enters
// the engine's registries through its base constructor, so nothing here
// keeps a pointer to it. A call after the first adds nothing that is
// already registered.

#include <cstdint>

extern "C" __attribute__((visibility("default"))) void ZunGetPlugins();

namespace Zun {

// The id under which the engine's render kernel owns the resource types.
const char* KorvexResourceOwnerId();

// Number of objects ZunGetPlugins makes: seven plug-ins, five resource types.
constexpr uint32_t kKorvexPluginRows = 12;

// Makes the allocation of row `row` (1 to 12, in the order made; 0 for
// none) fail, as an allocator that runs out would (tests).
void SetPluginAllocationFailureForTesting(uint32_t row);

}  // namespace Zun
