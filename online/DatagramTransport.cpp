#include "online/DatagramTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

IDatagramTransport::~IDatagramTransport() = default;

UdpDatagramTransport::~UdpDatagramTransport() { Close(); }

bool UdpDatagramTransport::Open() {
  Close();
  m_handle = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (m_handle < 0) return false;
  const int on = 1;
  (void)::setsockopt(m_handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // a failure here does not matter
  const int flags = ::fcntl(m_handle, F_GETFL, 0);
  const sockaddr_in any = MakeIPv4Address(INADDR_ANY, 0);
  if (flags < 0 || ::fcntl(m_handle, F_SETFL, flags | O_NONBLOCK) < 0 ||
      ::bind(m_handle, reinterpret_cast<const sockaddr*>(&any), sizeof any) < 0) {
    Close();
    return false;
  }
  return true;
}

void UdpDatagramTransport::Close() {
  if (m_handle >= 0) ::close(m_handle);
  m_handle = -1;
}

int32_t UdpDatagramTransport::SendTo(const sockaddr_in& to, const uint8_t* data, uint32_t length) {
  if (m_handle < 0) return -1;
  ssize_t sent;
  do {
    sent = ::sendto(m_handle, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } while (sent < 0 && errno == EINTR);
  // A datagram goes whole or not at all; EMSGSIZE and a full send queue are
  // plain failures, retried by the resend timetable.
  return sent < 0 ? -1 : static_cast<int32_t>(sent);
}

int32_t UdpDatagramTransport::ReceiveFrom(uint8_t* buffer, uint32_t room, sockaddr_in& from) {
  if (m_handle < 0) return -1;
  for (int attempt = 0; attempt < 8; ++attempt) {
    socklen_t size = sizeof from;
    std::memset(&from, 0, sizeof from);
    const ssize_t got = ::recvfrom(m_handle, buffer, room, 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (got >= 0) return static_cast<int32_t>(got);
    // An ICMP refusal of an earlier send surfaces here on Linux; it says
    // nothing about the datagrams still waiting.
    if (errno == EINTR || errno == ECONNREFUSED) continue;
    return -1;  // EAGAIN/EWOULDBLOCK: nothing waits
  }
  return -1;
}

uint16_t UdpDatagramTransport::LocalPort() const {
  if (m_handle < 0) return 0;
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (::getsockname(m_handle, reinterpret_cast<sockaddr*>(&local), &size) < 0) return 0;
  return ntohs(local.sin_port);
}

sockaddr_in MakeIPv4Address(uint32_t host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(host);
  return address;
}

bool SameIPv4Address(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}
