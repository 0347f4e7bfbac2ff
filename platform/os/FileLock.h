#pragma once
// Locks on whole open files, held by the open file and dropped by the system
// when the last descriptor of it closes, however its process ends.

namespace OSSupport {

// Takes the exclusive lock of the open file fd without waiting. False, with
// errno set (EWOULDBLOCK while another open file holds it), when it cannot.
bool TryLockFile(int fd);

}  // namespace OSSupport
