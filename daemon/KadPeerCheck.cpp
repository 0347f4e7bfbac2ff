/*
 * Compares the user at the far end of an accepted loopback connection with the daemon's effective
 * user and lets the connection through only when the two match; a lookup that fails counts as a
 * refusal, and either refusal is logged.
 */
#include "daemon/KadPeerCheck.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/files/LogMessage.h"
#include "platform/os/PeerUser.h"

namespace Kad {

namespace {

std::atomic<unsigned> g_lookAfterHangup{0};

// Waits until the peer of fd has shut its end, for the test seam.
void AwaitHangup(int fd) {
  pollfd hangup{fd, POLLRDHUP, 0};
  for (int waited = 0; waited < 60000; waited += 100) {
    if (poll(&hangup, 1, 100) == 1 && (hangup.revents & (POLLRDHUP | POLLHUP | POLLERR))) return;
  }
}

}  // namespace

void LookAfterHangupForTesting(unsigned connections) { g_lookAfterHangup.store(connections); }

bool ServesPeerOf(int fd, OSSupport::SocketDiagnosticsLink* link) {
  for (unsigned left = g_lookAfterHangup.load(); left > 0;) {
    // Each connection takes one off the count. A failed exchange reloads left, so with the count
    // at 1 and two threads here, one waits and the other sees 0 and goes on.
    if (g_lookAfterHangup.compare_exchange_weak(left, left - 1)) {
      AwaitHangup(fd);
      break;
    }
  }
  uint32_t peer = 0;
  std::string error;
  if (!OSSupport::PeerUserOfLoopbackSocket(fd, peer, error, link)) {
    LogMessage("KadDaemon> connection refused: the user at the other end cannot be told (%s)", error.c_str());
    return false;
  }
  const uint32_t own = static_cast<uint32_t>(geteuid());
  if (peer == own) return true;
  LogMessage("KadDaemon> connection from user %u refused: this daemon serves only its own user (%u)", peer, own);
  return false;
}

}  // namespace Kad
