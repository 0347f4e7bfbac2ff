#include "tool/AssetReports.h"

#include <cctype>
#include <cstdio>

#include "assetdb/KADAssetInfo.h"
#include "assetdb/KADConnection.h"
#include "assetdb/KADCreatorNames.h"
#include "assetdb/KADFilterElement.h"
#include "assetdb/KADInstallationPaths.h"
#include "assetdb/KADRequests.h"
#include "commandline/ResultsLog.h"
#include "foundation/containers/ChunkListFamilies.h"
#include "soup/InterfaceTextDB.h"
#include "soup/KUIDForms.h"
#include "soup/KorvexProperty.h"
#include "soup/PropertyHandle.h"
#include "soup/TDBTagHandle.h"
#include "validation/Validator.h"

namespace {

PropertyHandle AssetIDProperty(const KUID& kuid) {
  return PropertyHandle::Wrap(new KorvexPropertyAssetID(Zun::PString("AssetID"), kuid));
}

char Letter(char upper, bool set) { return set ? upper : static_cast<char>(std::tolower(upper)); }

// The lowest build an upload is accepted for, times 100.
constexpr int kLowestUploadBuild = 270;

}  // namespace

bool PrintAssetStatus(const KUID& kuid, ResultsLog& log) {
  const KADAnswerWatch answers;
  KADAssetInfo info;
  if (!KADGetAssetInfo(kuid, info, kKADAssetInfoAll)) {
    if (!answers.Missed()) PostResultMessage(&log, kResultError, AssetIDProperty(kuid), Zun::String("Unknown AssetID."));
    return false;
  }
  const char letters[8] = {Letter('E', info.GetFlag(kKADAssetOpenForEdit)),
                           Letter('I', info.GetFlag(kKADAssetInstalled)),
                           Letter('A', info.GetFlag(kKADAssetArchived)),
                           Letter('D', info.GetFlag(kKADAssetOnDownloadService)),
                           Letter('L', info.GetFlag(kKADAssetLocallyModified)),
                           Letter('M', KADHasMissingDependencies(kuid, false)),
                           Letter('F', KADIsAssetFaulty(kuid)),
                           '\0'};
  // The two further requests answer "yes" when unanswered: no line rather
  // than a wrong one.
  if (answers.Missed()) return false;
  std::printf("+ %s : %s : %s : %s\n", KUIDToString(kuid).c_str(), letters, info.groupBText.c_str(),
              info.name.c_str());
  return true;
}

Zun::PString GetAssetAuthorName(const KUID& kuid) {
  KADAssetInfo info;
  if (!KADGetAssetInfo(kuid, info, kKADAssetInfoAll)) return Zun::PString();
  // Through the lookup's fixed rules and its cache: the maker's ids and the
  // special ones never reach the daemon, fetched names come lower-cased.
  return KADGetAssetCreatorName(info.kuid.IsNull() ? kuid : info.kuid);
}

bool DeleteAllLocalAssets(ResultsLog& log) {
  KADFilterElementGroup filter;
  filter.AddChild(std::make_unique<KADFilterElementBool>(kKADFilterLocal));
  KUIDList found;
  if (!KADSearchAssets(filter, found)) return false;
  bool all = true;
  found.ForEach([&log, &all](const KUID& each) {
    const KADAnswerWatch answer;
    const uint32_t errorsBefore = log.GetErrorCount();
    if (KADDeleteAsset(each, 1, &log)) return;
    all = false;
    // Each asset left behind is named: the daemon's reason, else ours.
    if (answer.Missed())
      PostKADUnanswered(&log, AssetIDProperty(each), "the asset is not known to be deleted.");
    else if (log.GetErrorCount() == errorsBefore)
      PostResultMessage(&log, kResultError, AssetIDProperty(each), Zun::String("The asset was not deleted."));
  });
  return all;
}

bool ValidateAssetForUpload(const KUID& kuid, ResultsLog& log) {
  // The daemon says nothing of an asset it does not hold; a daemon that
  // said nothing at all is the caller's to report.
  const KADAnswerWatch answers;
  std::unique_ptr<KADOpenAssetHandle> handle = KADOpenAsset(kuid, false);
  if (!handle) {
    if (!answers.Missed()) PostResultMessage(&log, kResultError, AssetIDProperty(kuid), Zun::String("Unknown AssetID."));
    return false;
  }
  Zun::PString name;
  Zun::FilePath folder;
  if (!KADGetOpenAssetPath(*handle, name, folder)) {
    KADCloseAndDeleteAsset(handle);
    if (!answers.Missed())
      PostResultMessage(&log, kResultError, AssetIDProperty(kuid), Zun::String("The asset's folder is not known."));
    return false;
  }
  log.PushContext(AssetIDProperty(kuid));
  const uint32_t errorsBefore = log.GetErrorCount();
  KADAssetInfo info;
  KADGetAssetInfo(kuid, info, kKADAssetInfoAll);
  bool submitted = false;
  if (info.GetFlag(kKADAssetInstalled) && !info.finalFlag && !info.GetFlag(kKADAssetOpenForEdit)) {
    // Listed as installed, with its files gone behind the daemon's back.
    const std::string text = "The asset could not be validated: " + MissingAssetFolderReason(folder.c_str()) + ".";
    PostResultMessage(&log, kResultError, PropertyHandle(), Zun::String(text.c_str()));
  } else if (static_cast<int>(static_cast<double>(info.build) * 100.0) < kLowestUploadBuild) {
    TDBTagHandle values;
    values.EnsureContainer();
    values.SetString(Zun::PString("asset_kuid"), KUIDToString(kuid));
    values.SetString(Zun::PString("lowest_korvexbuild"), Zun::PString("2.7"));
    const Zun::PString text =
        InterfaceTextDB::Instance().GetString(Zun::PString("$kad_upload_asset_obsolete"), true);
    PostResultMessage(&log, kResultError, PropertyHandle(), Zun::String(DAVLib::Utf8ToAnsiPString(text.c_str()).c_str()),
                      values);
  } else if (KADSubmitJaFile(folder, &log)) {
    submitted = true;
  } else if (!answers.Missed()) {
    // A refusal the daemon did not explain must not pass for a submission.
    PostResultMessage(&log, kResultError, PropertyHandle(),
                      Zun::String("The asset-database daemon did not accept the asset for upload validation."));
  }
  log.PopContext();
  KADCloseAndDeleteAsset(handle);
  // The daemon validates what it is handed; an asset it found errors in is
  // not reported as a success.
  return submitted && log.GetErrorCount() == errorsBefore;
}
