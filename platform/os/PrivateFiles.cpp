#include "platform/os/PrivateFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OSSupport {

namespace {

std::string ProblemOf(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "it is not a plain file";
  const uid_t own = geteuid();
  char text[96];
  if (st.st_uid != own) {
    std::snprintf(text, sizeof text, "it belongs to user %u, not to user %u", static_cast<unsigned>(st.st_uid),
                  static_cast<unsigned>(own));
    return text;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    std::snprintf(text, sizeof text, "other users may write to it (mode %04o)",
                  static_cast<unsigned>(st.st_mode & 07777));
    return text;
  }
  // A second name may stand in a folder others can write: the same file
  // would then be changed through it.
  if (st.st_nlink != 1) {
    std::snprintf(text, sizeof text, "it has %u names (hard links)", static_cast<unsigned>(st.st_nlink));
    return text;
  }
  return std::string();
}

}  // namespace

std::string ForeignFileProblem(int fd, off_t* size) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::string("it cannot be examined: ") + std::strerror(errno);
  if (size) *size = st.st_size;
  return ProblemOf(st);
}

int OpenOwnFile(const std::string& path, bool& created, std::string& problem, off_t* size) {
  created = false;
  problem.clear();
  // O_NONBLOCK: a FIFO put in the file's place must not hold the open up.
  // Nothing but a plain file is kept, and on a plain file the flag changes
  // nothing, so it is never cleared again.
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // The file is there nearly every time: it is looked for first, and made
  // only when it is missing.
  int fd = open(path.c_str(), flags);
  if (fd < 0 && errno == ENOENT) {
    fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      created = true;
      // The umask may have taken the owner's own bits away too.
      if (fchmod(fd, 0600) != 0) {
        problem = std::string("its mode cannot be set: ") + std::strerror(errno);
        close(fd);
        unlink(path.c_str());
        return -1;
      }
    } else if (errno == EEXIST) {
      fd = open(path.c_str(), flags);  // another process made it meanwhile
    }
  }
  if (fd < 0) {
    const int error = errno;
    struct stat st {};
    const bool seen = lstat(path.c_str(), &st) == 0;
    if (error == ELOOP && seen && S_ISLNK(st.st_mode))
      problem = "it is a symbolic link";
    else if (seen && st.st_uid != geteuid())
      // Whose it is says what to do about it, where "Permission denied"
      // would not.
      problem = ProblemOf(st);
    else
      problem = std::string("it cannot be opened: ") + std::strerror(error);
    return -1;
  }
  problem = ForeignFileProblem(fd, size);
  if (!problem.empty()) {
    close(fd);
    return -1;
  }
  return fd;
}

bool MakePrivateFolder(const std::string& path, std::string& error) {
  if (mkdir(path.c_str(), 0700) == 0) {
    if (chmod(path.c_str(), 0700) == 0) return true;
  } else if (errno == EEXIST) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    errno = EEXIST;
  }
  error = std::strerror(errno);
  return false;
}

bool MakePrivateFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return false;
  const bool ok = fchmod(fd, 0600) == 0;
  close(fd);
  return ok;
}

bool TakeAwayOthersAccess(const std::string& path, mode_t& before) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  before = st.st_mode & 07777;
  if ((before & 077) == 0) return false;
  return chmod(path.c_str(), before & ~static_cast<mode_t>(077)) == 0;
}

}  // namespace OSSupport
