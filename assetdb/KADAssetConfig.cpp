#include "assetdb/KADAssetConfig.h"

#include "soup/ArchiveCache.h"
#include "soup/SoupFiles.h"
#include "soup/TDBTagHandle.h"

bool LoadAssetConfigSoup(const Zun::PString& contentSet, const Zun::FilePath& folder, TDBTagHandle& out) {
  // Without its archive the content set cannot be read: reporting success
  // here would hand the caller an empty configuration.
  CachedArchiveHandle archive = GetContentSetArchivePath(contentSet);
  if (!archive.Ok()) return false;
  return LoadAssetFolderConfig(out, contentSet, folder);
}
