#pragma once
// An asset's configuration soup, read from its folder inside a content set:
// "config.chump" when it loads, else "config.txt".

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

class TDBTagHandle;

// contentSet is the location word of the content set (empty: folder is a
// plain path). The content set's archive is held for the load. False when
// the archive cannot be had, or neither file loads; out is then left as it
// was.
bool LoadAssetConfigSoup(const Zun::PString& contentSet, const Zun::FilePath& folder, TDBTagHandle& out);
