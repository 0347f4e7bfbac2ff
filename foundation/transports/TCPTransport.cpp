/*
 * Carries reads and writes straight to a connected TCP socket. The constructor keeps its own copy
 * of the host, from which ConnectToPort can later open another transport. Read, Peek and Write
 * repeat a call that a signal broke off and otherwise return the system's count or -1.
 */
#include "foundation/transports/TCPTransport.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

TCPTransport::TCPTransport(const char* host, uint16_t port) : m_port(port) {
  // Stopping at 511 leaves the last of the 512 bytes for the terminator.
  size_t n = host ? strnlen(host, kHostSize - 1) : 0;
  if (n) std::memcpy(m_host, host, n);
  m_host[n] = '\0';
  m_socket.store(ConnectTCPSocket(m_host, m_port));
  if (!HasSocket()) m_status.store(kStatusConnectFailed);
}

TCPTransport::~TCPTransport() = default;

int TCPTransport::Read(void* buffer, uint32_t length) {
  ssize_t n;
  do {
    n = recv(static_cast<int>(Socket()), buffer, ClampLength(length), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) MarkIOError();
  return static_cast<int>(n);
}

int TCPTransport::Peek(void* buffer, uint32_t length) {
  ssize_t n;
  do {
    n = recv(static_cast<int>(Socket()), buffer, ClampLength(length), MSG_PEEK);
  } while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

int TCPTransport::Write(const void* buffer, uint32_t length) {
  ssize_t n;
  do {
    n = send(static_cast<int>(Socket()), buffer, ClampLength(length), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

void TCPTransport::Close() {
  m_status.store(kStatusClosed);
  CloseSocket();
}

// The new object is returned even when its connect failed, so the caller must look at its status.
NetTransport* TCPTransport::ConnectToPort(uint16_t port) { return new TCPTransport(m_host, port); }

bool TCPTransport::DataAvailable() {
  int waiting = 0;
  if (ioctl(static_cast<int>(Socket()), FIONREAD, &waiting) != 0) return false;
  return waiting > 0;
}
