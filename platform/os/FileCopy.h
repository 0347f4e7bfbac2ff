#pragma once
// Bytes copied from one file to another inside the system, never passing
// through this process: on a file system that shares blocks the copy costs
// next to nothing, and elsewhere it still saves a trip through user memory.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace OSSupport {

// Copies up to length bytes of fromFd, from *fromOffset (which moves on
// past them) or from its own position when fromOffset is null, to toFd at
// its own position. The bytes copied, 0 at the end of the source, or -1
// with errno set.
ssize_t CopyInsideSystem(int fromFd, int64_t* fromOffset, int toFd, size_t length);

// True when the error of CopyInsideSystem only says that this pair of files
// cannot be copied inside the system (nothing was written): reading and
// writing is the way then.
bool CannotCopyInsideSystem(int error);

}  // namespace OSSupport
