#include "assetdb/KADAssetConfig.h"

#include "soup/ArchiveCache.h"
#include "soup/SoupFiles.h"
#include "soup/TDBTagHandle.h"

namespace {

bool LoadNamed(const Zun::PString& contentSet, const Zun::FilePath& folder, const char* name, TDBTagHandle& out) {
  Zun::FilePath path(folder);
  path.AddPath(name);
  TDBTagHandle soup;
  if (!LoadSoupFile(soup, contentSet, path) || soup.IsNull()) return false;
  out = soup;
  return true;
}

}  // namespace

bool LoadAssetConfigSoup(const Zun::PString& contentSet, const Zun::FilePath& folder, TDBTagHandle& out) {
  // Without its archive the content set cannot be read: reporting success
  // here would hand the caller an empty configuration.
  CachedArchiveHandle archive = GetContentSetArchivePath(contentSet);
  if (!archive.Ok()) return false;
  return LoadNamed(contentSet, folder, "config.chump", out) || LoadNamed(contentSet, folder, "config.txt", out);
}
