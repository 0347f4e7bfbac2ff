#include "daemon/KadPrivateData.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "daemon/KadTransfers.h"
#include "platform/os/PrivateFiles.h"

namespace Kad {

namespace fs = std::filesystem;

namespace {

// What another user put among the private entries (in a user-data folder
// that was once open to everyone) is none of the daemon's to use, nor can
// the daemon take his access away: it goes aside, under a name that says
// whose it is, and a folder is made again, the user's own. The line that
// says so; empty when the entry is the user's own or missing.
std::string MoveAsideWhatIsForeign(const std::string& path, bool folder) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || st.st_uid == geteuid()) return std::string();
  const std::string owner = std::to_string(static_cast<unsigned>(st.st_uid));
  std::string aside = path + ".of-user-" + owner;
  for (int n = 1; lstat(aside.c_str(), &st) == 0 && n < 1000; ++n)
    aside = path + ".of-user-" + owner + "." + std::to_string(n);
  if (std::rename(path.c_str(), aside.c_str()) != 0)
    return path + " belongs to user " + owner + " and cannot be moved aside: " + std::strerror(errno);
  std::string line = path + " belonged to user " + owner + ": moved aside to " + aside;
  if (!folder) return line;
  std::string error;
  if (!OSSupport::MakePrivateFolder(path, error)) return line + ", and cannot be made again: " + error;
  return line + " and made again";
}

}  // namespace

std::vector<std::string> MakeUserDataPrivate(const std::string& userData, const std::string& database) {
  struct Entry {
    std::string path;
    bool folder;
  };
  // The user-data folder itself first: once it is closed to others, what
  // is found in it stays as it is found.
  std::vector<Entry> entries = {{userData, true},
                                {userData + "/cache", true},
                                {userData + "/settings", true},
                                {userData + "/KadDaemon.log", false},
                                {userData + "/KadDaemon.log.1", false},
                                {userData + "/KadDaemon.rendezvous", false},
                                {database, false},
                                {database + "-wal", false},
                                {database + "-shm", false},
                                {database + "-journal", false},
                                {database + ".lock", false}};
  std::vector<std::string> lines;
  const auto tighten = [&lines](const Entry& entry, bool own) {
    // Another user's entry inside: the folder itself stays where it is.
    if (own) {
      const std::string moved = MoveAsideWhatIsForeign(entry.path, entry.folder);
      if (!moved.empty()) {
        lines.push_back(moved);
        return;
      }
    }
    mode_t before = 0;
    if (!OSSupport::TakeAwayOthersAccess(entry.path, before)) return;
    char line[64];
    std::snprintf(line, sizeof line, ": mode %04o, now %04o", static_cast<unsigned>(before),
                  static_cast<unsigned>(before & ~static_cast<mode_t>(077)));
    lines.push_back("other users' access taken away from " + entry.path + line);
  };
  tighten(entries[0], false);
  for (size_t i = 1; i < entries.size(); ++i) tighten(entries[i], true);
  // The transfers' copies, which a daemon killed left behind until its
  // next start takes them back; listed once the cache is the user's own.
  const std::string transfers = TransferFolderPath();
  if (!transfers.empty()) {
    tighten({transfers, true}, true);
    std::error_code error;
    for (fs::directory_iterator it(transfers, error), end; !error && it != end; it.increment(error))
      tighten({it->path().string(), false}, true);
  }
  return lines;
}

}  // namespace Kad
