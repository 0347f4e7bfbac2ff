#pragma once
// The file names an asset's configuration gives, held to the asset's own
// folder: a mesh, texture, script or sound of another asset would be read
// by the checks as if it were the asset's, and left out of its package.
// validate, commit (through the validator) and createcdp all ask this one
// place, so they refuse the same names.

#include <string>
#include <vector>

#include "platform/zun/standard/FilePath.h"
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

// An image name of a texture description ("Primary=", "Alpha=") that,
// joined to the description's folder, leaves it; the description as shown
// from the asset's folder.
struct TextureImageName {
  std::string description;
  std::string value;
};

// Whether an image a texture description names stays in its folder.
bool TextureImageStaysInFolder(const std::string& value);
// Every such name of the texture descriptions in the asset's folder and
// below it (links to folders are no part of the asset and are not walked),
// in the order of a sorted walk.
std::vector<TextureImageName> FindTextureImagesLeavingFolder(const Zun::FilePath& asset);
// The finding for one: it names the description and the value alone, so it
// tells nothing of what lies where the value leads.
Zun::PString TextureImageLeavesFolderText(const TextureImageName& name);

}  // namespace DAVLib
