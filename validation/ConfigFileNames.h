#pragma once
// The file names an asset's configuration gives, held to the asset's own
// folder: a mesh, texture, script or sound of another asset would be read
// by the checks as if it were the asset's, and left out of its package.
// validate, commit (through the validator) and createcdp all ask this one
// place, so they refuse the same names.

#include <vector>

#include "platform/zun/standard/PString.h"
#include "soup/TDBTagHandle.h"

namespace DAVLib {

struct ConfigFileName {
  Zun::PString tag;
  Zun::PString value;
};

// Every value of config that names a file and, taken as a path from the
// asset's folder, leaves it (StaysInFolder), in the order of the soup. The
// tags that name files are those the definitions make so: of type
// "filepath" or "filepathedit", checked by "fileexists" or
// "scriptfileexists", the "texture" and "asset-filename" of a
// "hasvalidtexturefile" container, and every value of a container whose
// elements are such a list ("sound-list").
std::vector<ConfigFileName> FindFileNamesLeavingAsset(const TDBTagHandle& config, const TDBTagHandle& definitions);
// The same against the data manager's definitions, loaded when they are not
// yet; none when there are no definitions to go by.
std::vector<ConfigFileName> FindFileNamesLeavingAsset(const TDBTagHandle& config);

// The finding for one such name, which names the tag and its value.
Zun::PString FileNameLeavesAssetText(const ConfigFileName& name);

}  // namespace DAVLib
