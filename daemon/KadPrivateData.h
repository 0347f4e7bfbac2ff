#pragma once
// What only the installation's user may read or change: the database and
// its journal files, the daemon's lock, log and rendezvous, the settings
// and the transfers, with the folders that hold them. New ones are made
// private as they are made; an installation made before that, or under a
// loose umask, is tightened here once, at the daemon's start, before any of
// them is opened.

#include <string>
#include <vector>

namespace Kad {

// Takes every other user's access away from the private files and folders
// of the user-data folder userData and of the database file database, and
// moves aside, inside the user-data folder, each of them that another user
// owns (named "<name>.of-user-<id>"; a folder is made again, the user's
// own). The lines that say what changed, one each, for the log
// ("other users' access taken away from <path>: mode 0644, now 0600",
// "<path> belonged to user 1001: moved aside to <path>.of-user-1001 and
// made again").
std::vector<std::string> MakeUserDataPrivate(const std::string& userData, const std::string& database);

}  // namespace Kad
