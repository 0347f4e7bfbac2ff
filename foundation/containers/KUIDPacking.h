#pragma once
// The packed word of a KUID's binary forms: version << 25 | user & 0x1FFFFFF.
// Only the low 7 bits of the version and the low 25 bits of the user
// survive; the user's bit 24 is its sign when unpacking. The null KUID packs
// to 0xFFFFFFFF.

#include <cstdint>

#include "foundation/containers/KUID.h"

inline uint32_t PackKUIDWord(const KUID& kuid) {
  return (static_cast<uint32_t>(kuid.version) << 25) | (static_cast<uint32_t>(kuid.user) & 0x1FFFFFFu);
}

inline KUID UnpackKUIDWord(uint32_t packed, int32_t content) {
  uint32_t user = packed & 0x1FFFFFFu;
  if (user & 0x1000000u) user |= 0xFE000000u;
  return KUID(static_cast<int32_t>(user), content, static_cast<int32_t>(packed >> 25));
}
