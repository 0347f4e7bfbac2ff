// The texture walk of an asset's folder (Container::ValidateTextureFolder).

#include <cstring>
#include <string>

#include "foundation/files/TextUtilities.h"
#include "platform/zun/standard/Bitmap.h"
#include "platform/zun/standard/BitmapFile.h"
#include "platform/zun/standard/File.h"
#include "validation/ConfigFileNames.h"
#include "validation/Container.h"
#include "validation/DataManager.h"
#include "validation/MessageText.h"
#include "validation/Report.h"
#include "validation/TextureDescription.h"
#include "validation/Validator.h"

namespace DAVLib {

namespace {

std::string Shown(const Zun::FilePath& root, const Zun::FilePath& path) { return PathShownFrom(root, path.c_str()); }

// An image a description names, relative to the description's folder.
Zun::FilePath ImagePath(const Zun::FilePath& folder, const std::string& value) {
  Zun::FilePath path = folder;
  // Names are lower-cased as the engine compared them; File still finds a
  // file whose name on disk is in another case.
  path.AddPath(Zun::FilePath(Zun::PString(value.c_str()).ToLower().c_str()).ReplaceBackSlashes());
  return path;
}

enum class ImageCheck { kNone, kLoaded, kMissing, kFailed };

// Checks one image of a description: loads it and checks its sizes.
ImageCheck CheckImage(const Zun::FilePath& root, const Zun::FilePath& image, uint32_t& width, uint32_t& height,
                      bool& result) {
  if (!Zun::File::Exists(image)) return ImageCheck::kMissing;
  Zun::Bitmap bitmap;
  Zun::String error;
  if (!Zun::BitmapFile::Load(image, bitmap, error)) {
    ReportError(MakeMessageText("$dav_texture_failedload", {Shown(root, image).c_str()}));
    result = false;
    return ImageCheck::kFailed;
  }
  width = bitmap.Width();
  height = bitmap.Height();
  if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height)) {
    ReportError(MakeMessageText("$dav_texture_notpower2", {Shown(root, image).c_str()}));
    result = false;
  }
  return ImageCheck::kLoaded;
}

// The checks of one description (path) of the compiled texture compiled.
bool CheckDescription(const Zun::FilePath& root, const Zun::FilePath& folder, const Zun::FilePath& path,
                      const Zun::FilePath& compiled) {
  bool result = true;
  const std::string shown = Shown(root, path);
  TextureDescriptionScan scan;
  if (ScanTextureDescription(path, scan)) {
    if (scan.nonAnsi) {
      ReportError(MakeMessageText("$dav_non_ansi_texture", {shown.c_str()}));
      result = false;
    }
    struct Image {
      const std::string& value;
      const char* missingKey;
      uint32_t width = 0, height = 0;
      ImageCheck state = ImageCheck::kNone;
    } images[] = {{scan.primary, "$dav_texture_missing_primary"}, {scan.alpha, "$dav_texture_missing_alpha"}};
    for (Image& image : images) {
      if (image.value.empty()) continue;
      // Judged by the name alone: whether something exists out there is
      // no business of the asset's, nor of whoever made it.
      if (!TextureImageStaysInFolder(image.value)) {
        ReportError(TextureImageLeavesFolderText({shown, image.value}));
        result = false;
        continue;
      }
      const Zun::FilePath file = ImagePath(folder, image.value);
      image.state = CheckImage(root, file, image.width, image.height, result);
      // An image that cannot be read ends this description's checks.
      if (image.state == ImageCheck::kFailed) return false;
      if (image.state == ImageCheck::kMissing) {
        ReportError(MakeMessageText(image.missingKey, {Shown(root, file).c_str(), shown.c_str()}));
        result = false;
      }
    }
    const Image& primary = images[0];
    const Image& alpha = images[1];
    if (primary.state == ImageCheck::kLoaded && alpha.state == ImageCheck::kLoaded &&
        (primary.width != alpha.width || primary.height != alpha.height)) {
      ReportError(MakeMessageText("$dav_primaryalpha_notsamesize", {shown.c_str()}));
      result = false;
    }
  }
  if (DataManager::Instance()->expectCompiledTextures && !Zun::File::Exists(compiled)) {
    ReportError(MakeMessageText("$dav_binary_texture_conversion_failed", {shown.c_str()}));
    result = false;
  }
  return result;
}

}  // namespace

bool Container::ValidateTextureFolder(const Zun::FilePath& root, const Zun::FilePath& folder) {
  Zun::FilePath pattern = folder;
  pattern.AddPath("*");
  Zun::FileFind find;
  if (!find.Open(pattern)) return true;
  bool result = true;
  while (find.Next()) {
    const char* name = find.Name();
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    Zun::FilePath path = folder;
    path.AddPath(name);
    // A link to a folder is no part of the asset (a package leaves it out),
    // and one leading back up would have the walk go round for ever.
    if (find.IsDirectory() && !find.IsLink()) {
      if (!ValidateTextureFolder(root, path)) result = false;
      // A folder is then looked at by its name as a file is.
    }
    if (path.IsExt("texture")) {
      Zun::FilePath description = path;
      description.SetExt("texture.txt");
      if (!Zun::File::Exists(description)) {
        const Zun::PString text = MakeMessageText("$dav_duplicatetexture", {Shown(root, path).c_str()});
        if (DataManager::Instance()->GetCurrentBuildNumber() < 290) {
          ReportWarning(text);
        } else {
          ReportError(text);
        }
        result = false;
      }
    } else if (path.IsExt("txt")) {
      Zun::FilePath compiled = path;
      compiled.SetExt(nullptr);
      if (compiled.IsExt("convert-tex")) {
        ReportError(MakeMessageText("$dav_texture_failedload", {Shown(root, path).c_str()}));
        result = false;
      } else if (compiled.IsExt("texture")) {
        if (!CheckDescription(root, folder, path, compiled)) result = false;
      }
    }
  }
  find.Close();
  return result;
}

}  // namespace DAVLib
