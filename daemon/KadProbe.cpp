// The handshake a starting daemon sends to a port a rendezvous names, to
// learn whether a daemon of the same database still serves there.
#include "daemon/KadProbe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "daemon/KadProtocol.h"
#include "platform/os/PeerUser.h"

namespace Kad {

bool ProbeDaemon(uint16_t port, const std::string& databasePath, int timeoutMs) {
  if (port == 0) return false;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const auto waitFor = [&](short events) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    return poll(&p, 1, static_cast<int>(left.count())) == 1 && (p.revents & events);
  };
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || (errno == EINPROGRESS && waitFor(POLLOUT));
  int soError = 0;
  socklen_t len = sizeof soError;
  ok = ok && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0;
  // The handshake names the database: it goes to no other user's listener.
  uint32_t listener = 0;
  std::string why;
  ok = ok && OSSupport::ListenerUserOfLoopbackConnection(fd, listener, why) && listener == geteuid();
  std::vector<uint8_t> hello;
  PutU32(hello, kClientMagic);
  PutU32(hello, kProtocolWord);
  PutU32(hello, kBuildWord);
  PutU32(hello, 0);
  PutU32(hello, static_cast<uint32_t>(databasePath.size()));
  hello.insert(hello.end(), databasePath.begin(), databasePath.end());
  ok = ok && send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size());
  uint8_t answer[12];
  size_t got = 0;
  while (ok && got < sizeof answer && waitFor(POLLIN)) {
    const ssize_t n = recv(fd, answer + got, sizeof answer - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (ok && got >= 4) {
    // Polite: the closing word, so the other daemon logs no broken frame.
    const uint8_t goodbye[4] = {1, 0, 0, 0};
    [[maybe_unused]] const ssize_t n = send(fd, goodbye, 4, MSG_NOSIGNAL);
  }
  close(fd);
  return ok && got == sizeof answer && GetU32(answer) == kDaemonMagic;
}

}  // namespace Kad
