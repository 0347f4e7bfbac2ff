/*
 * Drives the checks of one asset, from completing its folder to compiling its scripts.
 * ValidateAssetConfig picks the config file and, under the validation lock, calls RunAssetChecks,
 * which checks the configuration first and goes on to textures, export and rules only if that
 * succeeds. The two stages share the Container, which carries the soup from one to the other, and
 * the DataManager, which holds the current asset. Findings gather in the ErrorHandler: each stage
 * clears it before checking, and a stage that runs through copies it to the log, so the second
 * does not post the first one's findings again.
 */
#include "validation/Validator.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assetdb/KADInstallationPaths.h"
#include "commandline/ResultsLog.h"
#include "foundation/files/FolderOperations.h"
#include "foundation/files/LogMessage.h"
#include "foundation/files/TextUtilities.h"
#include "foundation/threads/TrimResourceMemory.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/SingleLock.h"
#include "soup/ConfigText.h"
#include "soup/InterfaceTextDB.h"
#include "soup/KorvexProperty.h"
#include "soup/PropertyHandle.h"
#include "soup/SoupFiles.h"
#include "soup/TDBTagHandle.h"
#include "validation/BuildNumber.h"
#include "validation/ConfigFileNames.h"
#include "validation/Container.h"
#include "validation/DataManager.h"
#include "validation/ErrorHandler.h"
#include "validation/Keywords.h"
#include "validation/MessageText.h"
#include "validation/Report.h"

namespace DAVLib {

namespace {

ValidatorAssetAccess* g_access = nullptr;
bool WalkTextureFolder(Container* container, const Zun::FilePath& root, const Zun::FilePath& folder) {
  return container->ValidateTextureFolder(root, folder);
}

TextureFolderCheck g_textureCheck = &WalkTextureFolder;

// The subject that log messages are tied to. A soup without the kuid tag gives a default KUID, so
// messages can still be posted for it.
PropertyHandle AssetSubject(const TDBTagHandle& soup) {
  const KUID kuid = soup.GetKUID(GetKeywords().kuid, KUID());
  return PropertyHandle::Wrap(new KorvexPropertyAssetID(Zun::PString("AssetID"), kuid));
}

// Looks up key (the key itself when the table lacks it) and posts it.
void PostKey(ResultsLog* log, uint32_t type, const char* key, const PropertyHandle& subject) {
  const Zun::PString text = InterfaceTextDB::Instance().GetString(Zun::PString(key), true);
  PostResultMessage(log, type, subject, Zun::String(Utf8ToAnsiPString(text.c_str()).c_str()));
}

// Copies without clearing: a second call with no ClearHandler between would post the same messages
// again.
void CopyRecords(ResultsLog* log, const PropertyHandle& subject) {
  if (const ErrorHandler* handler = ErrorHandler::Instance()) PostValidationMessages(*handler, log, subject);
}

void ClearHandler() {
  if (ErrorHandler* handler = ErrorHandler::Instance()) handler->ClearMessages();
}

// "a/b/config.txt" gives "a/b"; a bare file name gives an empty path.
Zun::FilePath FolderOf(const Zun::FilePath& path) {
  std::string text = path.c_str();
  const size_t slash = text.find_last_of("/\\");
  text = slash == std::string::npos ? std::string() : text.substr(0, slash);
  return Zun::FilePath(text.c_str());
}

}  // namespace

Zun::FilePath ValidatorAssetAccess::GetDataFolderPath(const Zun::PString& archive) {
  return ::GetDataFolderPath(archive);
}

// folder is both input and result. It is overwritten only once the full path is known to exist, so
// after a false answer the caller still has what it passed in.
bool ValidatorAssetAccess::GetAssetContentFolderPath(const Zun::PString& archive, Zun::FilePath& folder) {
  if (folder.IsAbsolute()) return Zun::File::Exists(folder);
  Zun::FilePath full = GetDataFolderPath(archive);
  if (full.IsEmpty()) return false;
  full.AddPath(folder);
  if (!Zun::File::Exists(full)) return false;
  folder = full;
  return true;
}

Zun::FilePath CurrentDataFolderPath() {
  const Zun::PString contentSet = DataManager::Instance()->GetCurrentContentSet();
  return g_access ? g_access->GetDataFolderPath(contentSet) : ::GetDataFolderPath(contentSet);
}

bool IsCurrentContentSetPacked() {
  const Zun::FilePath folder = CurrentDataFolderPath();
  if (folder.IsEmpty()) return false;
  Zun::FilePath packed = folder;
  // The slash must go first: "data/" has to become "data.ja", not "data/.ja".
  packed.DelSlash();
  packed.Add(".ja");
  return Zun::File::Exists(packed);
}

Zun::FilePath CurrentAssetFolderPath() {
  // The asset folder is normally already complete; only a relative one is
  // placed in its archive's data folder.
  const Zun::FilePath& assetFolder = DataManager::Instance()->GetCurrentAssetFolder();
  if (assetFolder.IsAbsolute()) return assetFolder;
  Zun::FilePath folder = CurrentDataFolderPath();
  folder.AddPath(assetFolder.c_str());
  return folder;
}

std::string PathShownFrom(const Zun::FilePath& root, const char* path) {
  Zun::FilePath relative(path);
  // An empty result means path is root itself; it is then shown whole, since a message with an
  // empty name would say nothing. The answer is built from the untouched argument, not from
  // relative.
  if (root.IsEmpty() || !relative.MakeRelativeTo(root) || relative.IsEmpty()) return path;
  return relative.c_str();
}

std::string InAssetFolder(const char* path) { return PathShownFrom(CurrentAssetFolderPath(), path); }

void SetValidatorAssetAccess(ValidatorAssetAccess* access) { g_access = access; }
ValidatorAssetAccess* GetValidatorAssetAccess() { return g_access; }
void SetTextureFolderCheck(TextureFolderCheck check) { g_textureCheck = check ? check : &WalkTextureFolder; }

Zun::PString Utf8ToAnsiPString(const char* text) {
  if (!text) return Zun::PString("");
  const size_t n = std::strlen(text);
  std::vector<char> buffer(n + 2, '\0');
  std::memcpy(buffer.data(), text, n);
  // The conversion overwrites its input. A positive answer is taken as the size needed, so the
  // text is copied afresh into a larger buffer and converted again. With 5 bytes of text and an
  // answer of 12, the new buffer has 13 bytes; the max keeps room for the source text when the
  // answer is smaller than it.
  int32_t answer = ConvertCodePageInPlace(buffer.data(), static_cast<int32_t>(n + 1), 65001, 0);
  if (answer > 0) {
    const auto needed = static_cast<size_t>(answer);
    buffer.assign(std::max(needed, n) + 1, '\0');
    std::memcpy(buffer.data(), text, n);
    ConvertCodePageInPlace(buffer.data(), answer, 65001, 0);
  }
  return Zun::PString(buffer.data());
}

bool ValidateAssetConfig(ResultsLog* log, const Zun::PString& archive, Zun::FilePath folder) {
  ValidatorAssetAccess* access = g_access;
  if (!access) {
    LogMessage("ValidateAssetConfig> no asset-database access is installed");
    return false;
  }
  // folder is a by-value copy, so completing it here does not change the caller's path.
  if (!access->GetAssetContentFolderPath(archive, folder)) return false;

  bool expectCompiledTextures = false;
  if (!archive.IsEmpty()) {
    Zun::FilePath packed = access->GetDataFolderPath(archive);
    const std::string packedText = std::string(packed.c_str()) + ".ja";
    if (Zun::File::Exists(Zun::FilePath(packedText.c_str()))) return true;
    // Only a named archive other than these two is expected to have a compiled file beside each
    // texture description. An empty archive name leaves the flag false.
    expectCompiledTextures = !(archive == Zun::PString("editing") || archive == Zun::PString("base"));
  }

  TrimResourceMemory();
  // Whole validations never overlap; the checks take the lock again inside.
  Zun::SingleLock lock(&GetValidationLock(), true);
  DataManager* manager = DataManager::Instance();
  // Set only once the lock is held: the manager is a single shared instance, and the texture walk
  // reads this flag from it much later.
  manager->expectCompiledTextures = expectCompiledTextures;

  const char* configName = "config.chump";
  Zun::FilePath config = folder;
  config.AddPath(configName);
  // config.chump wins when both files exist. configName follows the choice, because the manager is
  // told the name further down.
  if (!ExistsInFolder(Zun::PString(), config)) {
    configName = "config.txt";
    config = folder;
    config.AddPath(configName);
    if (!ExistsInFolder(Zun::PString(), config)) {
      TDBTagHandle values;
      values.EnsureContainer();
      values.SetString(Zun::PString("file_path"), Zun::PString(folder.c_str()));
      PostResultMessage(log, kMessageError, PropertyHandle(),
                        GetLocalisedText(Zun::PString("$kad_unable_read_config_at")), values);
      return false;
    }
  }

  // Declared after the lock, so it is destroyed before the lock is released.
  Container container;
  manager->SetCurrentAsset(archive.c_str(), folder.c_str());
  manager->SetConfigFileName(Zun::PString(configName));

  // The log may already hold errors from earlier work, so only a change in the count fails the
  // asset: 3 before and 4 after returns false and skips the compile. A check that answers false
  // after a mere warning, as the texture walk can for builds below 290, does not by itself stop
  // the compile.
  const uint32_t errorsBefore = log ? log->GetErrorCount() : 0;
  RunAssetChecks(&container, log, archive, config);
  const uint32_t errorsAfter = log ? log->GetErrorCount() : 0;
  if (errorsAfter != errorsBefore) return false;
  return access->CompileAsset(log, archive, folder);
}

void RunAssetChecks(Container* container, ResultsLog* log, const Zun::PString& archive,
                    const Zun::FilePath& configPath) {
  // ValidateAssetConfig already holds this lock when it calls here, so it must stay one that the
  // same thread can take twice. Taking it here covers callers that come in directly.
  Zun::SingleLock lock(&GetValidationLock(), true);
  if (ValidateAssetConfiguration(archive, configPath, log, container)) {
    ValidateAssetKUIDAndTextures(container, log);
  }
  // Runs whether or not the checks passed, so the current asset set by the configuration check is
  // closed on both paths. The answers are dropped; callers learn the outcome from the log.
  DataManager::Instance()->EndAsset();
}

bool ValidateAssetConfiguration(const Zun::PString& archive, Zun::FilePath configPath, ResultsLog* log,
                                Container* container) {
  const Keywords& k = GetKeywords();
  DataManager* manager = DataManager::Instance();
  manager->LoadDefinitions();
  manager->SetCurrentAsset(archive.c_str(), FolderOf(configPath).c_str());
  ClearHandler();

  // The completed folder is a full path: a location word would be joined
  // in front of it a second time.
  TDBTagHandle soup;
  // It is not passed to LoadSoupFile, yet is asked for its names afterwards, so it has to be alive
  // before the load starts.
  ConfigTextOmissions omitted;
  LoadSoupFile(soup, configPath.IsAbsolute() ? Zun::PString() : archive, configPath);
  // A reference the text reader had to leave out is not in the soup to be
  // checked; the creator still learns that it names no asset.
  for (const std::string& name : omitted.Names())
    ReportWarning(MakeMessageText("$dav_val_nullkuidwarn", {name.c_str()}));
  // Can only be made after the load, as the KUID comes from the soup.
  const PropertyHandle subject = AssetSubject(soup);
  // Named before the walk, which then leaves such files alone.
  for (const ConfigFileName& name : FindFileNamesLeavingAsset(soup)) ReportError(FileNameLeavesAssetText(name));

  // A result of exactly 340 still passes. An asset without the build tag is judged by
  // kDefaultAssetBuild. PostKey writes to the log directly, as CopyRecords is not reached on this
  // path.
  if (BuildHundredths(soup.GetFloat(k.korvexBuild, kDefaultAssetBuild)) > 340) {
    PostKey(log, kMessageError, "$dav_future_asset", subject);
    return false;
  }

  const Zun::PString kind = soup.GetString(k.kind);
  // An obsolete kind gets a warning but counts as passed, and Validate is not run on it. The
  // answer of true lets RunAssetChecks go on to the second stage.
  if (kind.EqualsIgnoreCase(Zun::PString("water"))) {
    PostKey(log, kMessageWarning, "$dav_obsolete_water", subject);
    return true;
  }
  if (kind.EqualsIgnoreCase(Zun::PString("vormasket-skin"))) {
    PostKey(log, kMessageWarning, "$dav_obsolete_vormasket", subject);
    return true;
  }

  std::unique_ptr<Container> own;
  // A container made here lives only for this call, so a caller that wants the second stage as
  // well must pass its own.
  if (!container) {
    own = std::make_unique<Container>();
    container = own.get();
  }
  manager->LoadDefinitions();
  const bool result = container->Validate(soup);
  CopyRecords(log, subject);
  return result;
}

bool ValidateAssetKUIDAndTextures(Container* container, ResultsLog* log) {
  if (!container) return true;
  const TDBTagHandle soup = container->GetAssetSoup();
  // The soup may be absent because the first stage can answer true without having called Validate;
  // there is then nothing to walk or export.
  if (soup.IsNull() || soup.CountTags() == 0) return true;
  ClearHandler();

  const Zun::FilePath folder = CurrentAssetFolderPath();

  // The first folder is the root that messages show paths from, the second is where the walk
  // starts; as it descends, only the second changes. Each of the three answers is stored before
  // they are combined, so a failed check does not keep the later ones from running and reporting.
  const bool textures = g_textureCheck(container, folder, folder);
  TDBTagHandle scratch;
  scratch.EnsureContainer();
  // The exported tags are thrown away; only the answer and the messages reported on the way
  // matter.
  const bool exported = container->Export(scratch);
  scratch.Release();
  const bool rules = container->RunContainerRules();
  // Every finding goes to the log, even when all three checks answered
  // true: some warnings (an empty string allowed to be empty, a null KUID)
  // and some errors (an empty list choice, a file name of the wrong kind)
  // are reported by writers that still succeed, and would be lost with the
  // asset passing despite them.
  CopyRecords(log, AssetSubject(soup));
  return textures && exported && rules;
}

int32_t ValidateAssetByKUID(const KUID& kuid, ResultsLog* log) {
  ValidatorAssetAccess* access = g_access;
  if (!access) return -1;
  Zun::PString archive;
  Zun::FilePath folder;
  // The folder comes back relative to the archive; ValidateAssetConfig completes it through the
  // same access object.
  if (!access->LocateAsset(kuid, log, archive, folder)) return -1;
  return ValidateAssetConfig(log, archive, folder) ? 0 : -1;
}

}  // namespace DAVLib
