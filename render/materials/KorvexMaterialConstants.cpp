/*
 * Supplies the shared constants from which the material plug-ins are built: per-type names and
 * ids, rust property names, and the argument tables for texture stage states. Each accessor builds
 * its object on its first call through a function-local static and hands out a reference to that
 * one object afterwards, so callers may keep the reference. The tables are read in pairs, one pair
 * per stage state. The last function is a small chunk set-up step shared by materials that draw
 * with a second stage.
 */
#include "render/materials/KorvexMaterialConstants.h"

#include "platform/zun/rendersystem/GeometryChunk.h"

namespace Zun {
namespace {

// Made once and never released: other start-up objects may still read them
// while the process ends.
struct TypeConstants {
  PString kind;
  PString name;
  UId id;
  // Binds references to the three members above, so they must stay declared before it. A copy of
  // the struct would still refer to the strings and id of the first one.
  KorvexMaterialType view{kind, name, id};

  TypeConstants(const char* kindText, const char* nameText, const char* idText)
      : kind(kindText), name(nameText), id(idText) {}
};

const KorvexMaterialType& Make(const char* kind, const char* name, const char* id) {
  // Only the view leaves this function. The object around it is never deleted, which keeps the
  // three references in the view valid.
  return (new TypeConstants(kind, name, id))->view;
}

TexArg A(uint8_t flag, uint32_t first, uint32_t second) { return TexArg{flag, first, second}; }

}  // namespace

const KorvexMaterialType& GlossRustMaterialType() {
  static const KorvexMaterialType& t = Make("m.tglossrust", "tglossrust", "AFCA4E1B-811A-56EE-89E4-CAB13F9B6712");
  return t;
}

const KorvexMaterialType& OneTexNoAlphaMaterialType() {
  static const KorvexMaterialType& t =
      Make("m.tonetexnoalpha", "tonetexnoalpha", "4BB6C98F-6FDF-4cb9-9CE2-7E40B2A78626");
  return t;
}

const KorvexMaterialType& MultiPFXMaterialType() {
  static const KorvexMaterialType& t = Make("m.tmpfx", "tmpfx", "643AFE90-426A-46EE-C19F-FFA0A471ABD7");
  return t;
}

const KorvexMaterialType& GroundBaseMaterialType() {
  static const KorvexMaterialType& t = Make("m.groundbase", "groundbase", "C271BEBB-D17E-4ebe-9582-D531F1E23727");
  return t;
}

const KorvexMaterialType& BumpGlossMaterialType() {
  static const KorvexMaterialType& t = Make("m.tbumpgloss", "tbumpgloss", "F7478888-C721-48AB-B3C0-19621E66554E");
  return t;
}

const KorvexMaterialType& BumpMaterialType() {
  static const KorvexMaterialType& t = Make("m.tbumptex", "tbumptex", "E34011F3-C721-48ba-B3C0-19621E408CBD");
  return t;
}

const KorvexMaterialType& BumpEnvMaterialType() {
  static const KorvexMaterialType& t = Make("m.tbumpenv", "tbumpenv", "0ECEE41C-76E7-47fd-ADBB-0E938E809C03");
  return t;
}

const KorvexMaterialType& NoFogMaterialType() {
  static const KorvexMaterialType& t = Make("m.nofogtex", "nofogtex", "AB84944B-00A6-4a18-8BAF-4664E98075AA");
  return t;
}

const PString& GlossRustPropertyName() {
  static const PString* name = new PString("RustAge");
  return *name;
}

const PString& BumpGlossPropertyName() {
  static const PString* name = new PString("RustAge");
  return *name;
}

const TextureArgs& TexturePresetT(int index) {
  // Entries 2i and 2i+1 form one stage state. The one-texture plug-in uses only 0 and 1, while
  // gloss-rust uses all four pairs, so a change to the first pair affects both.
  static const TextureArgs* presets = new TextureArgs[8]{
      {0, 2, 0, 1, A(0, 0, 0), A(0, 0, 2), A(0, 3, 3), A(0, 3, 3)},
      {0, 1, 1, 0, A(0, 1, 0), A(0, 3, 3), A(0, 3, 3), A(0, 3, 3)},
      {1, 1, 0, 7, A(0, 0, 2), A(0, 0, 0), A(0, 0, 3), A(0, 3, 3)},
      {1, 1, 1, 0, A(0, 1, 1), A(0, 3, 3), A(0, 3, 3), A(0, 3, 3)},
      {0, 2, 0, 1, A(0, 0, 0), A(0, 0, 2), A(0, 3, 3), A(0, 3, 3)},
      {0, 1, 1, 1, A(1, 1, 2), A(0, 1, 3), A(0, 3, 3), A(0, 3, 3)},
      {1, 1, 0, 7, A(0, 0, 3), A(0, 0, 0), A(0, 1, 0), A(0, 3, 3)},
      {1, 1, 1, 0, A(0, 1, 1), A(0, 3, 3), A(0, 3, 3), A(0, 3, 3)},
  };
  // An index outside the table yields entry 0 instead of failing: both -1 and 8 return the first
  // preset.
  return presets[index >= 0 && index < 8 ? index : 0];
}

const TextureArgs& TexturePresetM(int index) {
  // Entries 0 and 1 make the state for stage 0, entries 2 and 3 the one for stage 1.
  static const TextureArgs* presets = new TextureArgs[4]{
      {0, 2, 0, 1, A(0, 0, 2), A(0, 0, 0), A(0, 3, 3), A(0, 3, 3)},
      {0, 1, 1, 1, A(0, 1, 2), A(0, 1, 0), A(0, 3, 3), A(0, 3, 3)},
      {1, 1, 0, 0, A(0, 0, 0), A(0, 3, 3), A(0, 3, 3), A(0, 3, 3)},
      {1, 1, 1, 1, A(0, 1, 0), A(0, 1, 2), A(0, 3, 3), A(0, 3, 3)},
  };
  return presets[index >= 0 && index < 4 ? index : 0];
}

void PrepareReflectionChunk(GeometryChunk* chunk) {
  // A null chunk is accepted, so callers can pass on the result of a failed creation unchecked.
  if (chunk && !(chunk->GetFlags() & GeometryChunk::kFlagPerInstance)) chunk->SetupComponents(0, -3, 0);
}

}  // namespace Zun
