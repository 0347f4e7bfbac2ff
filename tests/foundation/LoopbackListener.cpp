/*
 * Makes loopback TCP sockets for tests and moves whole blocks of bytes over them. A listener whose
 * setup fails keeps m_fd at -1, which its other methods check before using the socket. Close
 * restores that value, so closing twice does no harm.
 */
#include "tests/foundation/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>

LoopbackListener::LoopbackListener() {
  m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  // The port is still zero here, so bind picks a free one and getsockname reads it back.
  if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(m_fd, 8) != 0 ||
      getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    Close();
    return;
  }
  m_port = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { Close(); }

int LoopbackListener::Accept() { return m_fd < 0 ? -1 : accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }

bool LoopbackListener::HasPending() const {
  if (m_fd < 0) return false;
  pollfd ready{m_fd, POLLIN, 0};
  return poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN);
}

int ConnectToLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
  close(fd);
  return -1;
}

void LoopbackListener::Close() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

bool SendExactly(int fd, const void* data, size_t n) {
  const char* at = static_cast<const char*>(data);
  while (n) {
    // One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return instead of SIGPIPE.
    ssize_t sent = send(fd, at, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    at += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

bool ReceiveExactly(int fd, void* data, size_t n) {
  char* at = static_cast<char*>(data);
  while (n) {
    ssize_t got = recv(fd, at, n, 0);
    // Zero means the peer closed before all n bytes came.
    if (got <= 0) return false;
    at += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}
