/*
 * Keeps one error code per thread and turns errno values into such codes; the conversion only
 * returns its result, and storing it takes a separate SetLastError.
 */
#include "platform/os/LastError.h"

#include <cerrno>

namespace OSSupport {
namespace {

thread_local uint32_t t_lastError = kErrorSuccess;

}  // namespace

uint32_t GetLastError() { return t_lastError; }

void SetLastError(uint32_t code) { t_lastError = code; }

uint32_t LastErrorFromErrno(int error) {
  switch (error) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kErrorAccessDenied;
    case EEXIST: return kErrorAlreadyExists;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    // Errors not listed, such as EIO, become the general failure, never success.
    default: return kErrorGenFailure;
  }
}

}  // namespace OSSupport
