// The settings groups the tool reads and writes through the daemon.
#include "daemon/KadOperationHandlers.h"

#include <string>
#include <utility>
#include <vector>

#include "daemon/KadAssetFiles.h"
#include "daemon/KadOperations.h"
#include "foundation/files/LogMessage.h"
#include "soup/TDBTagHandle.h"

namespace Kad {

// The payload holds only the section name. Each stored pair becomes one string tag, and a section
// without entries still gets a reply, with a group that has no tags.
void ReadSettingsGroup(DaemonContext& c, Payload& in, Response& out) {
  TDBTagHandle group;
  group.EnsureContainer();
  for (const auto& [key, value] : c.database->ReadSettingsGroup(in.Text()))
    group.SetString(Zun::PString(key.c_str()), Zun::PString(value.c_str()));
  PutSoup(out.reply, group);
}

bool WriteSettingsGroup(DaemonContext& c, Payload& in) {
  // The section must be taken before the group, since both come off the same payload in order.
  const std::string section = in.Text();
  const TDBTagHandle group = in.Soup();
  std::vector<std::pair<std::string, std::string>> values;
  const int32_t n = static_cast<int32_t>(group.CountTags());
  for (int32_t i = 0; i < n; ++i) {
    const Zun::PString key = group.GetTagName(i);
    // Settings are flat text, so nested containers and unnamed tags are skipped: three tags with
    // one container among them store two values.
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
