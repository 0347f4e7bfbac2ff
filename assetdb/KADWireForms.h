#pragma once
// Stream forms of the daemon's payloads that the streams themselves do not
// carry: the KUID list (u32 count, then count KUIDs in their 8-byte stream
// form). Numbers, strings and single KUIDs go through TStream and
// soup/KUIDStream.h.

#include "foundation/containers/ChunkListFamilies.h"

class TStream;

void WriteKUIDListToStream(const KUIDList& list, TStream& stream);
// Appends the listed KUIDs to list. A count that claims more than the
// stream holds ends at the first short read: only whole KUIDs are
// appended, and the stream's error word tells the caller. False then.
bool ReadKUIDListFromStream(TStream& stream, KUIDList& list);
