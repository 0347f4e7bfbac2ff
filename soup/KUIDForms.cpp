/*
 * Turns KUIDs into printed text and into packed words, and reads the packed forms back.
 * IsClassicKUID decides between two and three printed numbers, while the record and byte forms
 * share one word packing, so they agree on the bits they hold.
 */
#include "soup/KUIDForms.h"

#include "foundation/files/CoreConstants.h"
#include "soup/SoupBytes.h"

namespace {

const Zun::PString& NullKUIDText() { return GetCoreKeywords().nullKUID; }

}  // namespace

// In these cases the sign of the user implies the version, so the text can omit it: user -1 with
// version 127 prints two numbers, but user 5 with version 127 needs three.
bool IsClassicKUID(const KUID& kuid) {
  return (kuid.version == 0 && kuid.user >= 0) || (kuid.version == 127 && kuid.user < 0);
}

Zun::PString KUIDToString(const KUID& kuid) {
  if (kuid.IsNull()) return NullKUIDText();
  Zun::PString text;
  if (IsClassicKUID(kuid))
    text.Setf("<kuid:%d:%d>", kuid.user, kuid.content);
  else
    text.Setf("<kuid2:%d:%d:%d>", kuid.user, kuid.content, kuid.version);
  return text;
}

Zun::PString KUIDToClassicString(const KUID& kuid) {
  if (kuid.IsNull()) return NullKUIDText();
  Zun::PString text;
  // Dropping the version loses information: user 5, content 6, version 2 prints "<kuid:5:6>",
  // which parses back as version 0.
  text.Setf("<kuid:%d:%d>", kuid.user, kuid.content);
  return text;
}

Zun::String KUIDToCommandString(const KUID& kuid) {
  Zun::String text;
  if (kuid.IsNull())
    text = "NULLKUID";
  else if (IsClassicKUID(kuid))
    text.Format("kuid %d %d", kuid.user, kuid.content);
  else
    text.Format("kuid2 %d %d %d", kuid.user, kuid.content, kuid.version);
  return text;
}

Zun::String KUIDToCompactString(const KUID& kuid) {
  Zun::String text;
  if (kuid.IsNull())
    text = "NULLKUID";
  else if (IsClassicKUID(kuid))
    text.Format("%d:%d", kuid.user, kuid.content);
  else
    text.Format("%d:%d:%d", kuid.user, kuid.content, kuid.version);
  return text;
}

PackedKUID PackKUID(const KUID& kuid) { return {PackKUIDWord(kuid), static_cast<uint32_t>(kuid.content)}; }

void PackKUID(const KUID& kuid, uint32_t& packed, uint32_t& content) {
  packed = PackKUIDWord(kuid);
  content = static_cast<uint32_t>(kuid.content);
}

KUID UnpackKUID(uint32_t packed, uint32_t content) { return UnpackKUIDWord(packed, static_cast<int32_t>(content)); }

KUID UnpackKUID(const PackedKUID& record) { return UnpackKUID(record.packed, record.content); }

void KUIDToSoupBytes(const KUID& kuid, uint8_t* out8) {
  // User 5 with version 2 packs to 0x04000005, stored as the bytes 05 00 00 04.
  StoreU32LE(out8, PackKUIDWord(kuid));
  // Content keeps all 32 bits: -1 is stored as 0xFFFFFFFF and reads back as -1.
  StoreU32LE(out8 + 4, static_cast<uint32_t>(kuid.content));
}

KUID KUIDFromSoupBytes(const uint8_t* in8) { return UnpackKUID(LoadU32LE(in8), LoadU32LE(in8 + 4)); }
