/*
 * Sends KUID lists over a TStream count first, which tells the reader how many to take.
 */
#include "assetdb/KADWireForms.h"

#include "foundation/files/TStream.h"
#include "soup/KUIDStream.h"

void WriteKUIDListToStream(const KUIDList& list, TStream& stream) {
  stream.WriteU32(KUIDListCount(list));
  list.ForEach([&stream](const KUID& kuid) { WriteKUIDToStream(kuid, stream); });
}

bool ReadKUIDListFromStream(TStream& stream, KUIDList& list) {
  uint32_t count = 0;
  if (!stream.ReadU32(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const KUID kuid = ReadKUIDFromStream(stream);
    // Checked before the append, so a KUID from a short read never enters the list.
    if (stream.Error() != 0) return false;
    KUIDListAppend(list, kuid);
  }
  return stream.Error() == 0;
}
