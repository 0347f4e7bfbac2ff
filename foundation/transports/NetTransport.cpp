/*
 * Keeps a transport's status and socket lifetime, and opens TCP connections. Closing has two
 * stages: CloseSocket shuts the descriptor down and parks it in m_shutSocket, and the destructor
 * closes whatever either field still holds.
 */
#include "foundation/transports/NetTransport.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/transports/Network.h"

void NetTransport::MarkIOError() {
  uint32_t expected = kStatusOK;
  // Succeeds only from kStatusOK, so a kStatusClosed set earlier survives.
  m_status.compare_exchange_strong(expected, kStatusIOError);
}

NetTransport::~NetTransport() {
  for (uint32_t s : {m_socket.load(), m_shutSocket.load()})
    if (s != kNoSocket) close(static_cast<int>(s));
}

void NetTransport::CloseSocket() {
  // The exchange lets just one of two racing callers take the descriptor; the other gets kNoSocket
  // and returns.
  uint32_t s = m_socket.exchange(kNoSocket);
  if (s == kNoSocket) return;
  shutdown(static_cast<int>(s), SHUT_RDWR);
  uint32_t earlier = m_shutSocket.exchange(s);
  if (earlier != kNoSocket) close(static_cast<int>(earlier));
}

uint32_t ConnectTCPSocket(const char* host, uint16_t port) {
  sockaddr_in address;
  if (!ResolveHostName(host ? host : "", port, &address)) return NetTransport::kNoSocket;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return NetTransport::kNoSocket;
  int rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  if (rc != 0 && errno == EINTR) {
    // An interrupted connect goes on in the background: wait for its outcome.
    pollfd wait{fd, POLLOUT, 0};
    while ((rc = poll(&wait, 1, -1)) < 0 && errno == EINTR) {
    }
    // A refused connect also ends the poll, so SO_ERROR must tell success from failure.
    int error = 0;
    socklen_t size = sizeof(error);
    if (rc == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) rc = 0;
    else rc = -1;
  }
  if (rc != 0) {
    close(fd);
    return NetTransport::kNoSocket;
  }
  return static_cast<uint32_t>(fd);
}
