#include "daemon/KadOperations.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>

#include <ctime>

#include "assetdb/AssetConfigKeys.h"
#include "assetdb/KADFilterElement.h"
#include "assetdb/KADInstallationPaths.h"
#include "assetdb/KADRequests.h"
#include "daemon/KadAssetFiles.h"
#include "daemon/KadDatabase.h"
#include "daemon/KadDownloadPlan.h"
#include "daemon/KadInstall.h"
#include "daemon/KadTransfers.h"
#include "daemon/KadRecovery.h"
#include "daemon/KadRepair.h"
#include "daemon/KadSearch.h"
#include "foundation/files/LogMessage.h"
#include "foundation/files/TBuffer.h"
#include "foundation/files/TFile.h"
#include "foundation/files/TextUtilities.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/String.h"
#include "soup/BinarySoup.h"
#include "soup/ConfigText.h"
#include "soup/KUIDForms.h"
#include "soup/KUIDParse.h"
#include "soup/SoupFiles.h"
#include "soup/TDBTagHandle.h"
#include "daemon/KadOperationHandlers.h"

namespace Kad {

namespace fs = std::filesystem;

void ReadSettingsGroup(DaemonContext& c, Payload& in, Response& out) {
  TDBTagHandle group;
  group.EnsureContainer();
  for (const auto& [key, value] : c.database->ReadSettingsGroup(in.Text()))
    group.SetString(Zun::PString(key.c_str()), Zun::PString(value.c_str()));
  PutSoup(out.reply, group);
}

bool WriteSettingsGroup(DaemonContext& c, Payload& in) {
  const std::string section = in.Text();
  const TDBTagHandle group = in.Soup();
  std::vector<std::pair<std::string, std::string>> values;
  const int32_t n = static_cast<int32_t>(group.CountTags());
  for (int32_t i = 0; i < n; ++i) {
    const Zun::PString key = group.GetTagName(i);
    if (key.IsEmpty() || group.GetTagTypeByName(key) == kSoupTypeContainer) continue;
    values.emplace_back(key.c_str(), group.GetString(key).c_str());
  }
  if (c.database->WriteSettingsGroup(section, values)) {
    KillPoint(c, "setting:stored");
    return true;
  }
  LogMessage("KadDaemon> could not store settings group %s", section.c_str());
  return false;
}

}  // namespace Kad
