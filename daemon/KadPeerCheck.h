#pragma once
// Whom the daemon serves: only its own user. A connection from any other
// user's process is refused before its handshake is answered, and said in
// the log with that user's number. The superuser is no exception: its
// tools run a daemon of their own in their own installation.

namespace OSSupport {
class SocketDiagnosticsLink;
}

namespace Kad {

// Whether the peer of the accepted connection fd is a process of the
// daemon's own user; logs the refusal when it is not, or cannot be told.
// link, when given, is the kept link the kernel is asked through.
bool ServesPeerOf(int fd, OSSupport::SocketDiagnosticsLink* link = nullptr);

// Test seam: the peers of the next connections are looked at only once their
// peer has hung up (or a generous wait has passed), so a test can make a
// client close before the daemon looks without relying on timing.
void LookAfterHangupForTesting(unsigned connections);

}  // namespace Kad
