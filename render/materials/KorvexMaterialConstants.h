#pragma once
// The names, ids and texture-stage presets of the program's material types.
// Each is made on first use and lives for the rest of the process.
//
// The plug-in name of a material is its type name, and "m.<name>" its kind
// name. The two "RustAge" names are separate interned handles of one text,
// one read by each gloss family.

#include "platform/zun/rendersystem/TextureArgs.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/PluginType.h"

namespace Zun {

class GeometryChunk;

struct KorvexMaterialType {
  const PString& kindName;
  const PString& pluginName;
  const UId& pluginId;
};

const KorvexMaterialType& GlossRustMaterialType();
const KorvexMaterialType& OneTexNoAlphaMaterialType();
const KorvexMaterialType& MultiPFXMaterialType();
const KorvexMaterialType& GroundBaseMaterialType();
const KorvexMaterialType& BumpGlossMaterialType();
const KorvexMaterialType& BumpMaterialType();
const KorvexMaterialType& BumpEnvMaterialType();
const KorvexMaterialType& NoFogMaterialType();

// The set-up a chunk drawn with a reflection or second texture stage gets,
// unless every instance keeps its own copy of it.
void PrepareReflectionChunk(GeometryChunk* chunk);

const PString& GlossRustPropertyName();
const PString& BumpGlossPropertyName();

// Presets T1 to T8 (index 0 to 7) of the one-texture-no-alpha and
// gloss-rust plug-ins, M1 to M4 (index 0 to 3) of the multi-effect one.
const TextureArgs& TexturePresetT(int index);
const TextureArgs& TexturePresetM(int index);

}  // namespace Zun
