/*
 * Takes an flock lock in one non-blocking call, never retried.
 */
#include "platform/os/FileLock.h"

#include <sys/file.h>

namespace OSSupport {

bool TryLockFile(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

}  // namespace OSSupport
