#include "assetdb/KADPackageInstall.h"

#include <memory>
#include <string>
#include <vector>

#include "assetdb/AssetConfigKeys.h"
#include "assetdb/KADAssetInfo.h"
#include "assetdb/KADRequests.h"
#include "commandline/ResultsLog.h"
#include "foundation/files/FolderOperations.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/InterfaceTextDB.h"
#include "soup/KUIDForms.h"
#include "soup/KUIDParse.h"
#include "soup/KorvexProperty.h"
#include "soup/SoupFiles.h"

namespace {

constexpr uint8_t kInstalledUserFlag = 1;
constexpr uint32_t kCommitFlagsMatchingDSID = 6;
constexpr uint32_t kCommitFlag8 = 8;

struct PromptPair {
  const char* question;
  const char* logText;
};

// The first condition of the installed asset's record that holds.
PromptPair ChoosePrompt(const KADAssetInfo& info) {
  if (info.GetFlag(kKADAssetOpenForEdit)) return {"$kad_prompt_openforedit", "$kad_prompt_openforedit_log"};
  if (info.GetFlag(kKADAssetBuiltIn)) return {"$kad_prompt_builtin", "$kad_prompt_builtin_log"};
  if (info.GetFlag(kKADAssetDownloadServiceItem)) return {"$kad_prompt_vrq_item", "$kad_prompt_vrq_item_log"};
  return {"$kad_prompt_alreadyinstalled", "$kad_prompt_alreadyinstalled_log"};
}

// An interface-text message about the asset: its identity travels with it,
// and $(asset_kuid) is filled with its text form.
void PostInstallMessage(ResultsLog& log, uint32_t type, const char* key, const KUID& kuid) {
  TDBTagHandle values;
  values.EnsureContainer();
  values.SetString(Zun::PString("asset_kuid"), KUIDToString(kuid));
  PostResultMessage(&log, type, PropertyHandle::Wrap(new KorvexPropertyAssetID(Zun::PString("AssetID"), kuid)),
                    GetLocalisedText(Zun::PString(key)), values);
}

void PostAssetMessage(ResultsLog& log, uint32_t type, const KUID& kuid, const char* text) {
  PostResultMessage(&log, type, PropertyHandle::Wrap(new KorvexPropertyAssetID(Zun::PString("AssetID"), kuid)),
                    Zun::String(text));
}

// Undoes what the handle was used for (a new asset goes altogether), then
// lets it go, so no half-installed asset stays open for edit.
void RevertAndClose(std::unique_ptr<KADOpenAssetHandle>& handle, ResultsLog& log) {
  KADRevertAsset(*handle, &log);
  KADCloseAndDeleteAsset(handle);
}

}  // namespace

bool KADPromptAnswerReplaces(int32_t answer) { return answer == 2 || answer == 3; }

KUID InstallAssetWithPrompts(const TDBTagHandle& entry, ResultsLog& log, uint32_t options, bool& withoutFaults,
                             KADInstallPrompter* prompter) {
  withoutFaults = false;
  options &= ~static_cast<uint32_t>(kKADInstallMatchesDSID);
  if (CDPEntryMatchesDSID(entry)) options |= kKADInstallMatchesDSID;

  const KUID kuid = entry.GetKUID(GetAssetConfigKeys().kuid, kNullKUID);
  // Without a KUID the daemon would make up a new asset that nothing in
  // the entry names; with one no command can name, the asset could not be
  // looked at or removed.
  if (!IsNameableKUID(kuid)) {
    PostResultMessage(&log, kResultError, PropertyHandle(), Zun::String(CDPMessage::kNoKUID));
    return kNullKUID;
  }
  // A damaged entry, or one holding members no install may write, is
  // refused before anything of it is made.
  std::vector<std::string> leftOut;
  const Zun::PString refused = CheckCDPEntry(entry, GetCDPCompression(entry), &leftOut);
  if (!refused.IsNull()) {
    PostAssetMessage(log, kResultError, kuid, refused.c_str());
    return kNullKUID;
  }
  KADAssetInfo info;
  const bool known = KADGetAssetInfo(kuid, info, kKADAssetInfoAll);
  bool changed = false;
  TDBTagHandle config;
  StripCDPEntryToAssetConfig(entry, changed, config);
  const Zun::String name = ReadAssetDisplayName(config);

  const bool replacing = known && info.GetFlag(kKADAssetInstalled);
  // Unpacking into an asset open for edit would overwrite, or delete, work
  // that exists nowhere else. Only someone asked may agree to that.
  const bool editing = known && info.GetFlag(kKADAssetOpenForEdit);
  if (editing && !prompter) {
    PostAssetMessage(log, kResultError, kuid, kKADOpenForEditRefusal);
    return kNullKUID;
  }
  if (replacing || editing) {
    if (prompter) {
      const PromptPair prompt = ChoosePrompt(info);
      const int32_t answer = prompter->Ask(name, GetLocalisedText(Zun::PString(prompt.question)),
                                           GetLocalisedText(Zun::PString(prompt.logText)), log);
      if (!KADPromptAnswerReplaces(answer)) return kNullKUID;
    }
    options &= ~static_cast<uint32_t>(kKADInstallCommit);
  }

  std::unique_ptr<KADOpenAssetHandle> handle;
  // An asset the database knows but holds no files of (they went) has
  // nothing to open: it is made again, as a new one is. Why the daemon
  // could not, when the system refused it, is its own line.
  const uint32_t errorsBefore = log.GetErrorCount();
  if (replacing || editing) {
    handle = KADOpenAsset(kuid, true, &log);
  } else {
    KUID issued;
    handle = KADCreateAsset(kuid, 0, name, issued, &log);
  }
  Zun::PString folderName;
  Zun::FilePath folder;
  if (!handle || !KADGetOpenAssetPath(*handle, folderName, folder) || folder.IsEmpty()) {
    KADCloseAndDeleteAsset(handle);
    if (log.GetErrorCount() == errorsBefore) PostInstallMessage(log, kResultError, "$kad_write_error", kuid);
    return kNullKUID;
  }
  if (replacing) {
    if (!DeletePathInFolder(Zun::PString(), folder)) {
      PostInstallMessage(log, kResultError, "$kad_overwrite_error", kuid);
      KADCloseAndDeleteAsset(handle);
      return kNullKUID;
    }
    MakeDirectoryInFolder(Zun::PString(), folder);
  }

  Zun::PString failure;
  ExtractCDPContents(failure, GetCDPFilesTable(entry), Zun::PString(), folder, GetCDPCompression(entry));
  const bool commit = (options & kKADInstallCommit) != 0;
  Zun::FilePath configPath(folder);
  configPath.AddPath(commit ? "config.chump" : "config.txt");
  // Files without the configuration that names them are no asset either.
  const bool saved = failure.IsEmpty() && SaveSoupFile(config, Zun::PString(), configPath);
  if (!saved) {
    // Why the system would not take the files, when it said.
    std::string reason = failure.IsEmpty() ? std::string(*Zun::File::LastFailure() ? Zun::File::LastFailure() : "")
                                           : std::string(failure.c_str());
    const std::string written = std::string(CDPMessage::kWriteFailed) + ": ";
    if (reason.rfind(written, 0) == 0) reason.erase(0, written.size());
    if (!reason.empty() && reason.back() == '.') reason.pop_back();
    // A member refused for its name is named: the user can mend that one.
    if (IsCDPMemberRefusal(failure.c_str()))
      PostAssetMessage(log, kResultError, kuid, failure.c_str());
    else if (!reason.empty() && reason != CDPMessage::kWriteFailed)
      PostAssetMessage(log, kResultError, kuid,
                       ("The package's files could not be unpacked: " + reason + "; the asset was not installed.").c_str());
    else
      PostInstallMessage(log, kResultError, "$kad_failed_install", kuid);
    RevertAndClose(handle, log);
    return kNullKUID;
  }
  if (commit) {
    // A new asset's folder starts with a "config.txt" that names nothing but
    // the asset; beside the compiled configuration it would only mislead
    // whoever opens the asset for edit.
    Zun::FilePath text(folder);
    text.AddPath("config.txt");
    if (Zun::File::Exists(text)) Zun::File::Unlink(text);
    uint32_t flags = 0;
    if (options & kKADInstallMatchesDSID) flags += kCommitFlagsMatchingDSID;
    if (options & kKADInstallCommitFlag8) flags += kCommitFlag8;
    if (!KADCommitAsset(handle.get(), flags, &log, &withoutFaults)) {
      RevertAndClose(handle, log);
      return kNullKUID;
    }
  }
  KADCloseAndDeleteAsset(handle);
  KADSetAssetUserFlag(kuid, kInstalledUserFlag);
  for (const std::string& text : leftOut) PostAssetMessage(log, kResultWarning, kuid, text.c_str());
  PostInstallMessage(log, kResultSuccess, "$kad_installed", kuid);
  return kuid;
}
