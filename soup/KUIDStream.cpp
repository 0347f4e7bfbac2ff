/*
 * Moves KUIDs through a TStream using the stream's own KUID calls.
 */
#include "soup/KUIDStream.h"

#include "foundation/files/TStream.h"

void WriteKUIDToStream(const KUID& kuid, TStream& stream) { stream.WriteKUID(kuid); }

KUID ReadKUIDFromStream(TStream& stream) {
  KUID kuid;
  stream.ReadKUID(kuid);
  return kuid;
}
