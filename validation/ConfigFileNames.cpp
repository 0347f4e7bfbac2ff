/*
 * Finds the file names that lead out of an asset's folder, in its configuration and in its texture
 * descriptions. For a configuration, one walk over the definitions gathers the tag and container
 * names that stand for files, and a second walk over the configuration tests the values under
 * those names. For descriptions, the folder tree is walked and the two image names in each are
 * tested. The searches report nothing themselves: they return lists, which the text functions turn
 * into messages.
 */
#include "validation/ConfigFileNames.h"

#include <map>
#include <set>
#include <string>

#include "assetdb/KADInstallationPaths.h"
#include "foundation/files/PathUtilities.h"
#include "platform/zun/standard/FileFind.h"
#include "platform/zun/standard/Mutex.h"
#include "platform/zun/standard/SingleLock.h"
#include "validation/DataManager.h"
#include "validation/MessageText.h"
#include "validation/SoupChildren.h"
#include "validation/TextureDescription.h"
#include "validation/Validator.h"

namespace DAVLib {

namespace {

bool HasRule(const TDBTagHandle& definition, const char* rule) {
  return definition.GetContainer(Zun::PString("validation")).HasTag(Zun::PString(rule));
}

// The two rules catch tags whose type is something else but whose value is still checked as a
// file.
bool NamesAFile(const TDBTagHandle& definition) {
  const Zun::PString type = definition.GetString(Zun::PString("type"));
  return type == Zun::PString("filepath") || type == Zun::PString("filepathedit") || HasRule(definition, "fileexists") ||
         HasRule(definition, "scriptfileexists");
}

// What the definitions say names files.
struct FileTags {
  std::set<std::string> tags;   // value tags of these names
  std::set<std::string> lists;  // every value of containers of these names
};

struct DefinitionScan {
  FileTags found;
  std::set<std::string> listDefinitions;             // definitions whose "tagarray" names files
  std::map<std::string, std::string> elementTypes;  // container name -> its element definition

  // topName stays the name of the outermost definition through the recursion, because an
  // element-type refers to that name. With a file-naming "tagarray" anywhere inside definition
  // "a", and a container "b" of element-type "a", "b" ends up among the lists.
  void Scan(const TDBTagHandle& node, const std::string& topName) {
    // Definition soups come from readers that cap their nesting, which
    // bounds the recursion; so do configurations below.
    ForEachChildContainer(node, [&](const Zun::PString& name, const TDBTagHandle& child) {
      const std::string text = name.c_str();
      const std::string top = topName.empty() ? text : topName;
      if (text == "tagarray") {
        if (NamesAFile(child)) listDefinitions.insert(top);
      } else if (NamesAFile(child)) {
        found.tags.insert(text);
      }
      if (HasRule(child, "hasvalidtexturefile")) found.tags.insert({"texture", "asset-filename"});
      const Zun::PString element = child.GetString(Zun::PString("element-type"));
      if (!element.IsEmpty()) elementTypes[text] = element.c_str();
      Scan(child, top);
    });
  }
};

FileTags FileTagsOf(const TDBTagHandle& definitions) {
  DefinitionScan scan;
  scan.Scan(definitions, std::string());
  // Matched after the scan is complete, since a container may be met before the definition its
  // element-type names.
  for (const auto& [container, element] : scan.elementTypes)
    if (scan.listDefinitions.count(element)) scan.found.lists.insert(container);
  return scan.found;
}

void Collect(const TDBTagHandle& soup, const FileTags& files, bool inList, std::vector<ConfigFileName>& out) {
  ForEachChild(soup, [&](const Zun::PString& name, const TDBTagHandle& child) {
    if (!child.IsNull() && child->GetType() == kSoupTypeContainer) {
      // The flag is worked out afresh for each container: one nested in a list is a list itself
      // when its own name is in lists.
      Collect(child, files, files.lists.count(name.c_str()) != 0, out);
      return;
    }
    if (!inList && !files.tags.count(name.c_str())) return;
    const Zun::PString value = soup.GetString(name);
    // The script is read from the asset's folder with a leading '/' dropped.
    const char* path = value.c_str();
    if (name == Zun::PString("script") && *path == '/') ++path;
    // The finding keeps the value as written: a script "/../x.gs" is tested as "../x.gs" but
    // reported with its slash.
    if (!value.IsEmpty() && !StaysInFolder(path)) out.push_back({name, value});
  });
}

// asset stays the same through the recursion, as the base for the paths shown; folder moves down.
void CollectTextureImages(const Zun::FilePath& asset, const Zun::FilePath& folder, std::vector<TextureImageName>& out) {
  Zun::FilePath pattern = folder;
  pattern.AddPath("*");
  Zun::FileFind find;
  if (!find.Open(pattern)) return;
  while (find.Next()) {
    // Following these two names would walk the same folder again or climb out of the asset.
    if (IsDotOrDotDotName(find.Name())) continue;
    Zun::FilePath path = folder;
    path.AddPath(find.Name());
    if (find.IsDirectory()) {
      if (!find.IsLink()) CollectTextureImages(asset, path, out);
      continue;
    }
    // Two extensions are tested, the last one first: "body.texture.txt" is a description,
    // "body.txt" is not.
    Zun::FilePath compiled = path;
    compiled.SetExt(nullptr);
    if (!path.IsExt("txt") || !compiled.IsExt("texture")) continue;
    TextureDescriptionScan scan;
    if (!ScanTextureDescription(path, scan)) continue;
    for (const std::string* value : {&scan.primary, &scan.alpha})
      if (!TextureImageStaysInFolder(*value)) out.push_back({PathShownFrom(asset, path.c_str()), *value});
  }
}

}  // namespace

std::vector<ConfigFileName> FindFileNamesLeavingAsset(const TDBTagHandle& config, const TDBTagHandle& definitions) {
  std::vector<ConfigFileName> out;
  if (config.IsNull() || definitions.IsNull()) return out;
  Collect(config, FileTagsOf(definitions), false, out);
  return out;
}

std::vector<ConfigFileName> FindFileNamesLeavingAsset(const TDBTagHandle& config) {
  // The data manager belongs to whole validations.
  Zun::SingleLock lock(&GetValidationLock(), true);
  DataManager* manager = DataManager::Instance();
  // An empty list here means nothing could be checked, which a caller can't tell from a
  // configuration without findings.
  if (!manager || !manager->LoadDefinitions()) return {};
  return FindFileNamesLeavingAsset(config, manager->GetDefinitions());
}

Zun::PString FileNameLeavesAssetText(const ConfigFileName& name) {
  return MakeMessageText("$dav_file_outside_asset", {name.tag, name.value});
}

bool TextureImageStaysInFolder(const std::string& value) { return Zun::JoinedNameStaysInFolder(value.c_str()); }

std::vector<TextureImageName> FindTextureImagesLeavingFolder(const Zun::FilePath& asset) {
  std::vector<TextureImageName> out;
  CollectTextureImages(asset, asset, out);
  return out;
}

Zun::PString TextureImageLeavesFolderText(const TextureImageName& name) {
  return MakeMessageText("$dav_texture_outside_folder", {name.description.c_str(), name.value.c_str()});
}

}  // namespace DAVLib
