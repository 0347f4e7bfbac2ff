#include "tool/KeywordBackup.h"

#include "assetdb/KADConnection.h"
#include "assetdb/KADFilterElement.h"
#include "assetdb/KADRequests.h"
#include "commandline/ResultsLog.h"
#include "foundation/containers/ChunkListFamilies.h"
#include "soup/KUIDForms.h"
#include "soup/KUIDParse.h"
#include "soup/SoupFiles.h"
#include "soup/TDBTagHandle.h"

namespace {

// An empty folder leaves the name relative to the working folder.
Zun::FilePath InFolder(const Zun::FilePath& folder, const Zun::FilePath& fileName) {
  if (folder.IsEmpty()) return fileName;
  Zun::FilePath path(folder);
  path.AddPath(fileName);
  return path;
}

}  // namespace

bool BackupKeywords(const Zun::FilePath& folder, const Zun::FilePath& fileName, const char* format) {
  const KADFilterElementGroup everything;
  KUIDList found;
  if (!KADSearchAssets(everything, found)) return false;
  TDBTagHandle soup;
  soup.EnsureContainer();
  found.ForEach([&soup](const KUID& kuid) {
    soup.SetString(KUIDToString(kuid), Zun::PString(KADGetAssetKeywords(kuid).c_str()));
  });
  // Keywords the daemon could no longer be asked for read as none: a file
  // of them would pass those assets off as having no keywords.
  if (!KADIsConnected()) return false;
  return SaveSoupFile(soup, Zun::PString(), InFolder(folder, fileName), format);
}

bool ImportKeywords(const Zun::FilePath& folder, const Zun::FilePath& fileName, const char* format,
                    ResultsLog* log) {
  TDBTagHandle soup;
  // A file without entries (the backup of a database without assets) reads
  // as no soup at all, which is nothing to import rather than a failure.
  if (!LoadSoupFile(soup, Zun::PString(), InFolder(folder, fileName), format)) return false;
  const int32_t count = static_cast<int32_t>(soup.CountTags());
  for (int32_t i = 0; i < count; ++i) {
    const Zun::PString name = soup.GetTagName(i);
    const KUID kuid = ParseKUID(name.c_str(), false);
    if (kuid.IsNull() || !IsNameableKUID(kuid)) {
      // Posting these would give the keywords to whatever the daemon makes
      // of the null KUID, or of what the lenient reading made of a text
      // such as "<kuid:1000:oops>".
      Zun::String text;
      text.Format("Skipped keywords of \"%s\", which is not an asset ID.", name.c_str());
      PostResultMessage(log, kResultWarning, PropertyHandle(), text);
      continue;
    }
    // Nothing after a post that did not go out reaches the daemon either.
    if (!KADSetAssetKeywords(kuid, Zun::String(soup.GetString(name).c_str()))) return false;
  }
  return true;
}
