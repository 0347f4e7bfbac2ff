#pragma once
// Files and folders that belong to the installation's user alone: made
// with no access for anyone else whatever the umask, and, where a file is
// shared between the user's own processes, opened only once it has been
// seen to be the user's own (a link, a file another user made or may write,
// is refused before a byte of it is read or written).

#include <string>
#include <sys/types.h>

namespace OSSupport {

// What is wrong with the open file fd for a file only this process's user
// may have made and may change: empty when it is a plain file with one name,
// owned by the effective user, that no one else may write. size, when
// given, gets the file's size as it was examined.
std::string ForeignFileProblem(int fd, off_t* size = nullptr);

// Opens path for reading and writing without following a link, creating it
// with mode 0600 when it is missing (created tells which), and keeps it
// only when ForeignFileProblem finds nothing (size as it takes it). -1 with
// what is wrong in problem otherwise ("it is a symbolic link", "it belongs
// to user 1001, not to user 1000", the system's reason when it cannot be
// opened).
int OpenOwnFile(const std::string& path, bool& created, std::string& problem, off_t* size = nullptr);

// Makes the folder path (its parent must exist) with mode 0700, or leaves
// one that is there as it is. False with the system's reason otherwise.
bool MakePrivateFolder(const std::string& path, std::string& error);

// Makes path an empty file with mode 0600 whatever the umask, when there is
// nothing of that name; true when it made it.
bool MakePrivateFile(const std::string& path);

// Takes every group and other permission away from path (a link is never
// followed). True when it changed something; before then holds the old
// mode's permission bits. False, nothing changed, when there was nothing
// to take away or path is missing or is a link.
bool TakeAwayOthersAccess(const std::string& path, mode_t& before);

}  // namespace OSSupport
