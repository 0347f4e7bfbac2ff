#pragma once
// Who made an asset: the user id of its KUID turned into a display name.
// The maker's own ids, 0 and the negative ids are answered by fixed rules;
// any other id is asked of the daemon (request 90) once and then answered
// from a process-wide cache.

#include <cstdint>

#include "foundation/containers/KUID.h"
#include "platform/zun/standard/PString.h"

inline constexpr uint32_t kKADNoCreatorNumber = 0xFFFFFFFFu;
inline constexpr const char* kKADMakerName = "Mirel";

// Always true. number is kKADNoCreatorNumber for the fixed answers.
bool LookupCreatorName(int32_t userId, uint32_t& number, Zun::PString& name);
Zun::PString GetCreatorName(int32_t userId);
Zun::PString KADGetAssetCreatorName(const KUID& kuid);
// Caches a creator known by at least two of user id, number and name; the
// name is stored (and handed back) lower-cased. Any entry sharing the user
// id, the number or the name goes first. False when too little is known.
bool CacheCreatorEntry(uint32_t number, Zun::PString& name, int32_t userId);
// Empties the cache (at exit, and between tests).
void ClearCreatorCache();
