#include "platform/os/PeerUser.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace OSSupport {

namespace {

// The connection's two ends; false unless both are IPv4.
bool Ends(int fd, sockaddr_in& own, sockaddr_in& peer, std::string& error) {
  socklen_t ownLength = sizeof own;
  socklen_t peerLength = sizeof peer;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (own.sin_family != AF_INET || peer.sin_family != AF_INET) {
    error = "not an IPv4 connection";
    return false;
  }
  return true;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

bool PeerUserBySocketDiagnostics(int fd, uint32_t& uid, std::string& error) {
  sockaddr_in own{}, peer{};
  if (!Ends(fd, own, peer, error)) return false;
  const Descriptor link(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (link.Get() < 0) {
    error = std::string("no socket-diagnostics link: ") + std::strerror(errno);
    return false;
  }
  // One exact socket, not a dump: the peer's, whose own end is our peer
  // address and whose far end is ours.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.header.nlmsg_seq = 1;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0u;
  ask.request.id.idiag_sport = peer.sin_port;
  ask.request.id.idiag_dport = own.sin_port;
  ask.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  ask.request.id.idiag_dst[0] = own.sin_addr.s_addr;
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(link.Get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof ask)) {
    error = std::string("the socket-diagnostics request failed: ") + std::strerror(errno);
    return false;
  }
  alignas(nlmsghdr) char answer[8192];
  ssize_t n;
  do {
    n = recv(link.Get(), answer, sizeof answer, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    error = std::string("no socket-diagnostics answer: ") + std::strerror(errno);
    return false;
  }
  int length = static_cast<int>(n);
  for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(answer); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) break;
      error = std::string("the socket-diagnostics interface says: ") + std::strerror(-failure->error);
      return false;
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    // Only the socket asked about answers for the peer.
    if (found->idiag_family != AF_INET || found->id.idiag_sport != peer.sin_port ||
        found->id.idiag_dport != own.sin_port || found->id.idiag_src[0] != peer.sin_addr.s_addr ||
        found->id.idiag_dst[0] != own.sin_addr.s_addr)
      continue;
    uid = found->idiag_uid;
    return true;
  }
  error = "the socket-diagnostics interface does not know the peer's socket";
  return false;
}

bool PeerUserBySocketTable(int fd, uint32_t& uid, std::string& error, const char* table) {
  sockaddr_in own{}, peer{};
  if (!Ends(fd, own, peer, error)) return false;
  FILE* file = std::fopen(table, "re");
  if (!file) {
    error = std::string("cannot read ") + table + ": " + std::strerror(errno);
    return false;
  }
  // Lines: "sl local_address rem_address st ... uid ...", addresses as the
  // raw 32-bit word and the port in hex ("0100007F:1F90").
  char line[512];
  bool found = false;
  if (std::fgets(line, sizeof line, file)) {  // the heading
    while (!found && std::fgets(line, sizeof line, file)) {
      unsigned localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0, state = 0, owner = 0;
      if (std::sscanf(line, " %*u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %u", &localAddress, &localPort,
                      &remoteAddress, &remotePort, &state, &owner) != 6)
        continue;
      if (localAddress == peer.sin_addr.s_addr && localPort == ntohs(peer.sin_port) &&
          remoteAddress == own.sin_addr.s_addr && remotePort == ntohs(own.sin_port)) {
        uid = owner;
        found = true;
      }
    }
  }
  std::fclose(file);
  if (!found) error = std::string(table) + " does not list the peer's socket";
  return found;
}

bool PeerUserOfLoopbackSocket(int fd, uint32_t& uid, std::string& error) {
  if (PeerUserBySocketDiagnostics(fd, uid, error)) return true;
  std::string tableError;
  if (PeerUserBySocketTable(fd, uid, tableError)) return true;
  error += "; " + tableError;
  return false;
}

}  // namespace OSSupport
