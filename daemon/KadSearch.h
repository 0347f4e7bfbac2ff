#pragma once
// Asset search: a decoded filter tree, tested on the rows the database
// lists for it (those that may match, through its indexes).
//
// Group: its children all hold (first flag 1) or any holds (first flag 0,
// which no builder writes: our reading), the result inverted when negated;
// an empty group holds for every asset. Conditions the daemon has no data
// for (download service, archives, profiles, ratings) hold for no asset, or
// for every asset where they ask for a privilege everyone has here.

#include <vector>

#include "daemon/KadDatabase.h"
#include "foundation/containers/KUID.h"

class KADFilterElement;

namespace Kad {

// The KUIDs of the rows that match, in (user, content, version) order.
std::vector<KUID> SearchAssets(KadDatabase& database, const KADFilterElement& filter);

}  // namespace Kad
