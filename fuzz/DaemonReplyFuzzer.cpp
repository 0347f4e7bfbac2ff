// The tool's reading of what its daemon sends: the first byte chooses a
// request and how the daemon answers it (its lowest bit: the rest of the
// bytes as the reply's body, or as frames of any kind sent before an empty
// reply and the end of the connection); the request's reader must take any
// bytes without a crash, a hang or an allocation the bytes did not pay for.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "assetdb/KADAssetInfo.h"
#include "assetdb/KADConnection.h"
#include "assetdb/KADFilterElement.h"
#include "assetdb/KADRequests.h"
#include "commandline/ResultsLog.h"
#include "foundation/files/TBuffer.h"
#include "fuzz/FuzzDaemon.h"
#include "platform/zun/standard/PString.h"
#include "soup/TDBTagHandle.h"

namespace {

const KUID kAsset(523, 700, 0);

void AskOne(uint8_t which) {
  ResultsLog log;
  switch (which % 16) {
    case 0: {
      KADAssetInfo info;
      KADGetAssetInfo(kAsset, info, kKADAssetInfoAll);
      break;
    }
    case 1: {
      KADFilterElementGroup filter;
      filter.AddChild(std::make_unique<KADFilterElementBool>(kKADFilterLocal));
      KUIDList found;
      KADSearchAssets(filter, found);
      break;
    }
    case 2:
      KADGetAssetConfigSoup(kAsset, &log);
      break;
    case 3: {
      std::unique_ptr<KADOpenAssetHandle> handle = KADOpenAsset(kAsset, true, &log);
      if (handle) {
        Zun::PString name;
        Zun::FilePath folder;
        KADGetOpenAssetPath(*handle, name, folder);
        bool withoutFaults = false;
        KADCommitAsset(handle.get(), 0, &log, &withoutFaults);
        KADCloseAndDeleteAsset(handle);
      }
      break;
    }
    case 4: {
      KUID issued;
      std::unique_ptr<KADOpenAssetHandle> handle = KADCreateAsset(KUID(), 0, Zun::String("Blue wagon"), issued);
      if (handle) KADCloseAndDeleteAsset(handle);
      break;
    }
    case 5: {
      Zun::PString name;
      Zun::FilePath folder;
      KADGetAssetFolder(kAsset, 0, name, folder);
      break;
    }
    case 6: {
      Zun::PString fileName;
      Zun::String path;
      uint32_t size = 0;
      KADGetAssetFileInfo(kAsset, 0, fileName, path, size);
      break;
    }
    case 7: {
      KUIDList list;
      KADGetAssetDependencies(kAsset, list);
      break;
    }
    case 8: {
      float fraction = 0;
      Zun::String status;
      bool answered = false;
      KADGetRepairProgress(fraction, status, &answered);
      break;
    }
    case 9: {
      KADCommandEnd end;
      KADEndCommand(true, &log, end);
      break;
    }
    case 10:
      KADGenerateKUID(&log);
      break;
    case 11: {
      uint32_t number = 0;
      Zun::PString name;
      KADLookupCreator(523, number, name);
      break;
    }
    case 12:
      KADGetAssetLocalData(kAsset, Zun::PString("settings"));
      break;
    case 13:
      KADGetAssetArchive(kAsset, &log, 0);
      break;
    case 14: {
      bool ok = false;
      KADInstallCDP(Zun::String("/nowhere/wagon.cdp"), &log, 0, ok);
      break;
    }
    default:
      KADGetOnlineServiceRecord();
      KADListBuilds();
      KADResolveNewestKUID(kAsset);
      break;
  }
  // Whatever was told into the log reads back as it prints.
  TBuffer out;
  log.WriteToStream(out, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  const std::vector<uint8_t> bytes(data + 1, data + size);
  FuzzDaemon::Serve([choice] { AskOne(static_cast<uint8_t>(choice >> 1)); },
                    choice & 1 ? FuzzDaemon::Answer::kRaw : FuzzDaemon::Answer::kReply, bytes);
  return 0;
}
