#pragma once
// Reports on, and actions over, assets the daemon already knows.

#include "foundation/containers/KUID.h"
#include "platform/zun/standard/PString.h"

#include <set>

class ResultsLog;

using AuthorNameSet = std::set<Zun::PString>;

// "+ <kuid> : EIADLMF : <category> : <name>" on standard output; an asset
// the daemon does not know gives "Unknown AssetID." and false.
bool PrintAssetStatus(const KUID& kuid, ResultsLog& log);
// The creator's name, empty when none.
Zun::PString GetAssetAuthorName(const KUID& kuid);
// Deletes every asset the daemon calls local; each one left behind is an
// error naming it. True when every one was deleted.
bool DeleteAllLocalAssets(ResultsLog& log);
// Submits the asset for upload validation after the lowest-build test.
bool ValidateAssetForUpload(const KUID& kuid, ResultsLog& log);
