#pragma once
// Whom the daemon serves: only its own user. A connection from any other
// user's process is refused before its handshake is answered, and said in
// the log with that user's number. The superuser is no exception: its
// tools run a daemon of their own in their own installation.

namespace Kad {

// Whether the peer of the accepted connection fd is a process of the
// daemon's own user; logs the refusal when it is not, or cannot be told.
bool ServesPeerOf(int fd);

}  // namespace Kad
