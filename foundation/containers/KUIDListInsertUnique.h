#pragma once

#include "foundation/containers/ChunkListFamilies.h"

// Adds kuid unless it is the null KUID or the list already holds it.
inline void KUIDListInsertUnique(KUIDList& list, const KUID& kuid) {
  if (kuid.IsNull() || !KUIDListFind(list, kuid).AtEnd()) return;
  KUIDListAppend(list, kuid);
}
