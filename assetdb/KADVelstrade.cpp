#include "assetdb/KADVelstrade.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "assetdb/KADAssetInfo.h"
#include "assetdb/KADConnection.h"
#include "assetdb/KADRequests.h"
#include "assetdb/KADTransfer.h"
#include "assetdb/KADTransferToken.h"
#include "commandline/ResultsLog.h"
#include "foundation/files/SignalUndo.h"
#include "foundation/files/TBuffer.h"
#include "foundation/threads/MainThread.h"
#include "foundation/threads/ThreadTaskQueue.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/Time.h"
#include "soup/ACSChunk.h"
#include "soup/KUIDForms.h"
#include "soup/SoupFiles.h"

namespace {

constexpr uint32_t kWaitStepMs = 50;

struct ResultKeys {
  Zun::PString none{"none"};
  Zun::PString requiredBy{"requires"};
  Zun::PString latestVersion{"latest-version"};
  Zun::PString latestVersionSize{"latest-version-size"};
  Zun::PString latestVersionPath{"latest-version-path"};
  Zun::PString bannerURI{"banner-uri"};
  Zun::PString result{"result"};
  Zun::PString assetName{"asset-name"};
};

const ResultKeys& Keys() {
  static const ResultKeys keys;
  return keys;
}

Zun::PString ContainerName(uint32_t index) {
  char name[16];
  std::snprintf(name, sizeof name, "%u", index);
  return Zun::PString(name);
}

// The service answers "none" as a tag without a value, which the value
// getters take for no tag at all.
bool HoldsTag(const TDBTagHandle& soup, const Zun::PString& name) {
  TDBTagHandle child;
  soup.Get()->FindChild(child, name);
  return !child.IsNone() && !child.IsNullChunk();
}

// Installed by the daemon's own record. A daemon that holds no record of
// an asset has not installed it, so no answer counts as "not installed"
// here: the download exists for exactly the assets the daemon lacks.
bool IsInstalledHere(const KUID& kuid) {
  KADAssetInfo info;
  return KADGetAssetInfo(kuid, info, kKADAssetInfoStatus) && info.GetFlag(kKADAssetInstalled);
}

bool SameProgress(const KADTransferState& a, const KADTransferState& b) {
  return a.complete == b.complete && a.firstValue == b.firstValue && a.resultCode == b.resultCode &&
         a.thirdValue == b.thirdValue;
}

// True once the transfer has finished. False for a transfer the daemon
// never began (no note will ever come for it), when the connection is gone
// (its transfers went with it), and when its state has stood still for the
// stall limit. The main thread keeps its jobs running meanwhile.
bool WaitForTransfer(KADTransfer* transfer) {
  if (transfer->id == kKADNoTransfer) return false;
  const bool onMainThread = IsMainThread();
  KADTransferState seen = KADPeekTransferState(transfer);
  uint32_t seenAtMs = Zun::Time::Ms();
  while (!KADIsTransferComplete(transfer)) {
    if (!KADIsConnected()) return false;
    const KADTransferState now = KADPeekTransferState(transfer);
    if (!SameProgress(now, seen)) {
      seen = now;
      seenAtMs = Zun::Time::Ms();
    } else if (Zun::Time::Ms() - seenAtMs >= kVelstradeTransferStallMs) {
      return false;
    }
    if (onMainThread) {
      if (WaitForThreadTaskSignal(kWaitStepMs)) ResetThreadTaskSignal();
      ServiceMainThread();
    } else {
      Zun::Time::Delay(kWaitStepMs);
    }
  }
  return true;
}

// Waits for the transfer and gives the file it yielded; false when it
// yielded none.
bool TransferFile(KADTransfer* transfer, Zun::FilePath& path, Zun::PString& location) {
  if (!WaitForTransfer(transfer)) return false;
  return KADGetTransferResult(transfer, path, location);
}

// One of the search messages: plain text with $(assetid) filled in.
void PostSearchMessage(ResultsLog* log, const char* text, const KUID& kuid) {
  if (!log) return;
  TDBTagHandle values;
  values.EnsureContainer();
  values.SetString(Zun::PString("assetid"), KUIDToString(kuid));
  PostResultMessage(log, kResultError, PropertyHandle(), Zun::String(text), values);
}

VelstradeDownload MakeDownload(const TDBTagHandle& offer) {
  const ResultKeys& k = Keys();
  VelstradeDownload d;
  d.requiredBy = offer.GetKUID(k.requiredBy, kNullKUID);
  d.latestVersion = offer.GetKUID(k.latestVersion, kNullKUID);
  ParseURL(offer.GetString(k.latestVersionPath).c_str(), d.downloadURL);
  d.size = offer.GetInt(k.latestVersionSize, 0);
  ParseURL(offer.GetString(k.bannerURI).c_str(), d.bannerURL);
  d.resultText = offer.GetString(k.result);
  d.assetName = offer.GetString(k.assetName);
  return d;
}

}  // namespace

URLParts MakeVelstradeSearchURL(const KUID& kuid) {
  Zun::String text;
  text.Format("https://%s%s?Banners=1&SearchCriteria=%s&textsearchID=1&DependencyLevel=5", kVelstradeSearchHost,
              kVelstradeSearchPath, KUIDToCompactString(kuid).c_str());
  URLParts url;
  ParseURL(text.c_str(), url);
  return url;
}

void ParseVelstradeResult(const TDBTagHandle& soup, VelstradeDownloadList& list) {
  const ResultKeys& k = Keys();
  if (soup.IsNull() || soup.Get()->GetType() != kSoupTypeContainer || HoldsTag(soup, k.none) || soup.CountTags() == 0)
    return;
  std::vector<TDBTagHandle> offers;
  TBuffer request;
  TBuffer reply;
  request.WriteU32(0);  // the count, known once the containers are read
  for (uint32_t i = 0;; ++i) {
    TDBTagHandle offer = soup.GetContainer(ContainerName(i));
    if (offer.IsNull() || offer.CountTags() == 0) break;
    request.WriteKUID(offer.GetKUID(k.requiredBy, kNullKUID));
    request.WriteKUID(offer.GetKUID(k.latestVersion, kNullKUID));
    request.WriteU32(static_cast<uint32_t>(offer.GetInt(k.latestVersionSize, 0)));
    offers.push_back(offer);
  }
  request.WriteU32At(0, static_cast<uint32_t>(offers.size()));
  request.Rewind();
  if (!KADSendRequest(kKADOpPlanDownloads, request, reply)) return;
  reply.Rewind();
  uint32_t count = 0;
  reply.ReadU32(count);
  // The count is the daemon's word: reading stops where its bytes do.
  for (uint32_t n = 0; n < count; ++n) {
    uint32_t index = 0;
    if (!reply.ReadU32(index)) break;
    if (index >= offers.size()) continue;  // not one of ours
    const KUID latest = offers[index].GetKUID(k.latestVersion, kNullKUID);
    if (!list.FindIf([&latest](const VelstradeDownload& d) { return d.latestVersion == latest; }).AtEnd()) continue;
    list.Append(MakeDownload(offers[index]));
  }
}

bool InstallFromVelstrade(const KUID& asked, ResultsLog* log, const char* afterInstall) {
  if (!KADIsDatabaseOpen() || !KADTransferTokenExists()) return false;
  const KUID kuid = KADResolveNewestKUID(asked);
  if (IsInstalledHere(kuid)) return false;

  Zun::FilePath path;
  Zun::PString location;
  KADTransfer* search = KADBeginTransfer(MakeVelstradeSearchURL(kuid), kVelstradeSearchTransfer);
  if (!TransferFile(search, path, location)) {
    PostSearchMessage(log, "Failed to query VRQ for $(assetid)", kuid);
    KADDeleteTransfer(search);
    return false;
  }
  TDBTagHandle result;
  LoadSoupFile(result, location, path, "txt");
  VelstradeDownloadList downloads;
  ParseVelstradeResult(result, downloads);
  KADDeleteTransfer(search);

  std::unique_ptr<ResultsLog> ownLog;
  ResultsLog* recipient = log;
  if (!recipient) {
    ownLog = std::make_unique<ResultsLog>();
    recipient = ownLog.get();
  }
  bool installed = false;
  for (uint32_t i = 0; i < downloads.Count(); ++i) {
    const VelstradeDownload& d = *downloads.At(i);
    // An earlier package of this call may have brought it already.
    if (!IsValidURL(d.downloadURL) || IsInstalledHere(d.latestVersion)) continue;
    URLParts url;
    ParseURL(FormatURL(d.downloadURL).c_str(), url);
    KADTransfer* package = KADBeginTransfer(url, kVelstradePackageTransfer);
    if (!TransferFile(package, path, location)) {
      PostSearchMessage(log, "Failed to resolve download path for $(assetid)", d.latestVersion);
    } else if (!location.IsEmpty()) {
      if (log)
        PostResultMessage(log, kResultError, PropertyHandle(),
                          Zun::String("Internal error: GetFilePath returned archive"));
    } else {
      bool ok = false;
      // The daemon installs a package it has been handed whole, whatever
      // becomes of the command.
      const std::string callers = SignalUndo::GetLastWords();
      SignalUndo::SetLastWords(std::string("Interrupted: the daemon will finish installing ") +
                               KUIDToString(d.latestVersion).c_str() + ".");
      if (KADInstallCDP(Zun::String(path.c_str()), recipient, kVelstradeInstallOption, ok) > 0) installed = true;
      SignalUndo::SetLastWords(installed && afterInstall ? std::string(afterInstall) : callers);
    }
    KADDeleteTransfer(package);
  }
  return installed;
}
