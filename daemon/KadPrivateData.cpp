#include "daemon/KadPrivateData.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "daemon/KadTransfers.h"
#include "platform/os/PrivateFiles.h"

namespace Kad {

namespace fs = std::filesystem;

std::vector<std::string> MakeUserDataPrivate(const std::string& userData, const std::string& database) {
  std::vector<std::string> paths = {userData,
                                    userData + "/cache",
                                    userData + "/settings",
                                    userData + "/KadDaemon.log",
                                    userData + "/KadDaemon.log.1",
                                    userData + "/KadDaemon.rendezvous",
                                    database,
                                    database + "-wal",
                                    database + "-shm",
                                    database + "-journal",
                                    database + ".lock"};
  // The transfers' copies, which a daemon killed left behind until its
  // next start takes them back.
  const std::string transfers = TransferFolderPath();
  if (!transfers.empty()) {
    paths.push_back(transfers);
    std::error_code error;
    for (fs::directory_iterator it(transfers, error), end; !error && it != end; it.increment(error))
      paths.push_back(it->path().string());
  }
  std::vector<std::string> changed;
  for (const std::string& path : paths) {
    mode_t before = 0;
    if (!OSSupport::TakeAwayOthersAccess(path, before)) continue;
    char line[64];
    std::snprintf(line, sizeof line, ": mode %04o, now %04o", static_cast<unsigned>(before),
                  static_cast<unsigned>(before & ~static_cast<mode_t>(077)));
    changed.push_back(path + line);
  }
  return changed;
}

}  // namespace Kad
