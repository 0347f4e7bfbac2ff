#pragma once
// What only the installation's user may read or change: the database and
// its journal files, the daemon's lock, log and rendezvous, the settings
// and the transfers, with the folders that hold them. New ones are made
// private as they are made; an installation made before that, or under a
// loose umask, is tightened here once, at the daemon's start.

#include <string>
#include <vector>

namespace Kad {

// Takes every other user's access away from the private files and folders
// of the user-data folder userData and of the database file database; the
// lines that say what changed ("<path>: mode 0644, now 0600"), one each.
std::vector<std::string> MakeUserDataPrivate(const std::string& userData, const std::string& database);

}  // namespace Kad
