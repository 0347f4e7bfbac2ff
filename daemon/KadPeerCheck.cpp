#include "daemon/KadPeerCheck.h"

#include <unistd.h>

#include <cstdint>
#include <string>

#include "foundation/files/LogMessage.h"
#include "platform/os/PeerUser.h"

namespace Kad {

bool ServesPeerOf(int fd) {
  uint32_t peer = 0;
  std::string error;
  if (!OSSupport::PeerUserOfLoopbackSocket(fd, peer, error)) {
    LogMessage("KadDaemon> connection refused: the user at the other end cannot be told (%s)", error.c_str());
    return false;
  }
  const uint32_t own = static_cast<uint32_t>(geteuid());
  if (peer == own) return true;
  LogMessage("KadDaemon> connection from user %u refused: this daemon serves only its own user (%u)", peer, own);
  return false;
}

}  // namespace Kad
