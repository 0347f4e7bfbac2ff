#pragma once
// KUIDs gathered from soups and KUID lists stored as soups.

#include "foundation/containers/ChunkListFamilies.h"
#include "foundation/containers/KUID.h"
#include "soup/TDBTagHandle.h"

// A tag's own value read as a KUID by the getter's rules (8 bytes after
// conversion, strings read leniently); the default for a null tag.
KUID ChunkKUID(ACSChunk* chunk, const KUID& defaultValue);

// Every KUID in the soup, depth first: KUID tags, strings in a strict KUID
// form and the contents of nested containers; the null KUID and KUIDs
// already in the list are skipped.
void CollectSoupKUIDs(const TDBTagHandle& soup, KUIDList& list);
// The KUIDs of a container's own children (strings read leniently), not
// descending; null and repeated KUIDs are skipped.
void CollectKUIDChildren(const TDBTagHandle& container, KUIDList& list);
// The list's non-null KUIDs under the keys "0", "1", ...; an empty list
// leaves the handle pointing at nothing.
void KUIDListToSoup(TDBTagHandle& out, const KUIDList& list);
