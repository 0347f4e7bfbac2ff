/*
 * Copies through copy_file_range after asking the fault seam, so an injected error returns before
 * either file's position moves.
 */
#include "platform/os/FileCopy.h"

#include <cerrno>
#include <unistd.h>

#include "platform/os/SystemFaults.h"

namespace OSSupport {

ssize_t CopyInsideSystem(int fromFd, int64_t* fromOffset, int toFd, size_t length) {
  // A copy writes its target as a write would.
  if (const int error = InjectedFaultOn(SystemCall::kWrite, toFd)) {
    errno = error;
    return -1;
  }
  if (!fromOffset) return ::copy_file_range(fromFd, nullptr, toFd, nullptr, length, 0);
  // The kernel moves this local copy on by the bytes copied: from 100, a copy of 40 stores back
  // 140.
  loff_t from = static_cast<loff_t>(*fromOffset);
  const ssize_t n = ::copy_file_range(fromFd, &from, toFd, nullptr, length, 0);
  *fromOffset = static_cast<int64_t>(from);
  return n;
}

bool CannotCopyInsideSystem(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP;
}

}  // namespace OSSupport
