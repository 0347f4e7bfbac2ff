#pragma once
// The printed and packed forms of a KUID.
//
// Packed word: version << 25 | user & 0x1FFFFFF; only 25 bits of the user
// and 7 of the version survive, and the user comes back sign-extended from
// bit 24. A soup payload is {packed, content}; the stream form is
// {content, packed}; both are little-endian words.

#include <cstdint>

#include "foundation/containers/KUID.h"
#include "foundation/containers/KUIDPacking.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"

// Version 0 with a user of 0 or more, or version 127 with a negative user:
// such KUIDs print in the two-number forms.
bool IsClassicKUID(const KUID& kuid);

// "<kuid:%d:%d>" or "<kuid2:%d:%d:%d>"; the interned "<NULL>" for the null KUID.
Zun::PString KUIDToString(const KUID& kuid);
// Always "<kuid:%d:%d>" (version dropped); "<NULL>" for the null KUID.
Zun::PString KUIDToClassicString(const KUID& kuid);
// "kuid %d %d" or "kuid2 %d %d %d"; "NULLKUID" for the null KUID.
Zun::String KUIDToCommandString(const KUID& kuid);
// "u:c" or "u:c:v"; "NULLKUID" for the null KUID.
Zun::String KUIDToCompactString(const KUID& kuid);

struct PackedKUID {
  uint32_t packed;
  uint32_t content;
};

PackedKUID PackKUID(const KUID& kuid);
void PackKUID(const KUID& kuid, uint32_t& packed, uint32_t& content);
KUID UnpackKUID(uint32_t packed, uint32_t content);
KUID UnpackKUID(const PackedKUID& record);

// The 8-byte payload of a KUID tag.
void KUIDToSoupBytes(const KUID& kuid, uint8_t* out8);
KUID KUIDFromSoupBytes(const uint8_t* in8);
