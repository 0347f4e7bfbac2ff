#include "platform/os/PeerUser.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <dirent.h>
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

// An entry of the socket tables that no process holds (one left in time
// wait by a peer that has closed) carries no user: the tables fill in the
// superuser's, whoever it was.
constexpr const char kHeldByNoProcess[] = "the peer's socket is held by no process (it has closed)";


}  // namespace

SocketDiagnosticsLink::SocketDiagnosticsLink(bool open)
    : m_fd(open ? socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG) : -1) {}

SocketDiagnosticsLink::~SocketDiagnosticsLink() {
  if (m_fd >= 0) close(m_fd);
}

namespace {

// A socket the kernel's tables are asked about: its own end and its far
// end (0 and 0 for a listener), addresses and ports as in sockaddr_in.
struct Wanted {
  uint32_t ownAddress = 0;
  uint16_t ownPort = 0;
  uint32_t farAddress = 0;
  uint16_t farPort = 0;
  bool listener = false;
  const char* what = "";
};

constexpr uint8_t kListenState = 10;  // TCP_LISTEN, as both tables give it

// One exact socket asked of the socket-diagnostics interface, not a dump.
// For a listener the kernel answers with the one a new connection to its
// address would reach, of either family (a listener of IPv6 takes IPv4
// connections too, unless it was made for IPv6 only).
bool AskDiagnostics(const Wanted& wanted, uint32_t& uid, std::string& error, unsigned long* socketInode = nullptr,
                    SocketDiagnosticsLink* kept = nullptr) {
  const bool useKept = kept && kept->Get() >= 0;
  SocketDiagnosticsLink own(!useKept);
  SocketDiagnosticsLink& link = useKept ? *kept : own;
  if (link.Get() < 0) {
    error = std::string("no socket-diagnostics link: ") + std::strerror(errno);
    return false;
  }
  const uint32_t sequence = link.NextSequence();
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.header.nlmsg_seq = sequence;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0u;
  ask.request.id.idiag_sport = wanted.ownPort;
  ask.request.id.idiag_dport = wanted.farPort;
  ask.request.id.idiag_src[0] = wanted.ownAddress;
  ask.request.id.idiag_dst[0] = wanted.farAddress;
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
  // The answer is queued by the time the request is sent; one left on a
  // kept link by an earlier question that gave up is passed over.
  for (int datagram = 0; datagram < 8; ++datagram) {
    ssize_t n;
    do {
      n = recv(link.Get(), answer, sizeof answer, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      error = std::string("no socket-diagnostics answer: ") + std::strerror(errno);
      return false;
    }
    bool ours = false;
    int length = static_cast<int>(n);
    for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(answer); NLMSG_OK(h, length);
         h = NLMSG_NEXT(h, length)) {
      if (h->nlmsg_seq != sequence) continue;
      ours = true;
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) break;
        error = std::string("the socket-diagnostics interface says: ") + std::strerror(-failure->error);
        return false;
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      // Only the socket asked about answers.
      const bool matches =
          wanted.listener
              ? (found->idiag_family == AF_INET || found->idiag_family == AF_INET6) &&
                    found->idiag_state == kListenState && found->id.idiag_sport == wanted.ownPort
              : found->idiag_family == AF_INET && found->id.idiag_sport == wanted.ownPort &&
                    found->id.idiag_dport == wanted.farPort && found->id.idiag_src[0] == wanted.ownAddress &&
                    found->id.idiag_dst[0] == wanted.farAddress;
      if (!matches) continue;
      if (found->idiag_inode == 0) {
        error = kHeldByNoProcess;
        return false;
      }
      uid = found->idiag_uid;
      if (socketInode) *socketInode = found->idiag_inode;
      return true;
    }
    if (ours) break;
  }
  error = std::string("the socket-diagnostics interface does not know ") + wanted.what;
  return false;
}

// The same asked of a table in the form of /proc/net/tcp. A listener is
// one of the wanted port on the wanted address or on any.
bool AskTable(const Wanted& wanted, uint32_t& uid, std::string& error, const char* table,
              unsigned long* socketInode = nullptr) {
  FILE* file = std::fopen(table, "re");
  if (!file) {
    error = std::string("cannot read ") + table + ": " + std::strerror(errno);
    return false;
  }
  // Lines: "sl local_address rem_address st ... uid timeout inode ...",
  // addresses as the raw 32-bit word and the port in hex ("0100007F:1F90").
  char line[512];
  bool found = false;
  unsigned long inode = 0;
  unsigned owner = 0;
  if (std::fgets(line, sizeof line, file)) {  // the heading
    while (!found && std::fgets(line, sizeof line, file)) {
      unsigned localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0, state = 0;
      if (std::sscanf(line, " %*u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %u %*d %lu", &localAddress, &localPort,
                      &remoteAddress, &remotePort, &state, &owner, &inode) != 7)
        continue;
      found = wanted.listener
                  ? state == kListenState && localPort == ntohs(wanted.ownPort) &&
                        (localAddress == wanted.ownAddress || localAddress == INADDR_ANY)
                  : localAddress == wanted.ownAddress && localPort == ntohs(wanted.ownPort) &&
                        remoteAddress == wanted.farAddress && remotePort == ntohs(wanted.farPort);
    }
  }
  std::fclose(file);
  if (!found) {
    error = std::string(table) + " does not list " + wanted.what;
    return false;
  }
  if (inode == 0) {
    error = kHeldByNoProcess;
    return false;
  }
  uid = owner;
  if (socketInode) *socketInode = inode;
  return true;
}

// The peer's socket of the connection fd: its own end is our far end.
bool PeerOf(int fd, Wanted& wanted, std::string& error) {
  sockaddr_in own{}, peer{};
  if (!Ends(fd, own, peer, error)) return false;
  wanted.ownAddress = peer.sin_addr.s_addr;
  wanted.ownPort = peer.sin_port;
  wanted.farAddress = own.sin_addr.s_addr;
  wanted.farPort = own.sin_port;
  wanted.what = "the peer's socket";
  return true;
}

// Both ways, the table only where the diagnostics cannot answer.
bool AskEither(const Wanted& wanted, uint32_t& uid, std::string& error, unsigned long* socketInode = nullptr,
               SocketDiagnosticsLink* link = nullptr) {
  if (AskDiagnostics(wanted, uid, error, socketInode, link)) return true;
  // An answer, though not a user: the table would say the same.
  if (error == kHeldByNoProcess) return false;
  std::string tableError;
  if (AskTable(wanted, uid, tableError, "/proc/net/tcp", socketInode)) return true;
  error += "; " + tableError;
  return false;
}

}  // namespace

bool PeerUserBySocketDiagnostics(int fd, uint32_t& uid, std::string& error) {
  Wanted wanted;
  return PeerOf(fd, wanted, error) && AskDiagnostics(wanted, uid, error);
}

bool PeerUserBySocketTable(int fd, uint32_t& uid, std::string& error, const char* table) {
  Wanted wanted;
  return PeerOf(fd, wanted, error) && AskTable(wanted, uid, error, table);
}

bool PeerUserOfLoopbackSocket(int fd, uint32_t& uid, std::string& error, SocketDiagnosticsLink* link) {
  Wanted wanted;
  return PeerOf(fd, wanted, error) && AskEither(wanted, uid, error, nullptr, link);
}

bool ListenerUserOfLoopbackConnection(int fd, uint32_t& uid, std::string& error) {
  sockaddr_in own{}, peer{};
  if (!Ends(fd, own, peer, error)) return false;
  Wanted wanted;
  wanted.ownAddress = peer.sin_addr.s_addr;
  wanted.ownPort = peer.sin_port;
  wanted.listener = true;
  wanted.what = "a listener on the port";
  return AskEither(wanted, uid, error);
}

bool PeerIsHeldByProcess(int fd, uint32_t processId, std::string& error, SocketDiagnosticsLink* link) {
  Wanted wanted;
  uint32_t uid = 0;
  unsigned long inode = 0;
  if (!PeerOf(fd, wanted, error) || !AskEither(wanted, uid, error, &inode, link)) return false;
  const std::string folder = "/proc/" + std::to_string(processId) + "/fd";
  DIR* descriptors = opendir(folder.c_str());
  if (!descriptors) {
    error = "cannot list " + folder + ": " + std::strerror(errno);
    return false;
  }
  const std::string wantedLink = "socket:[" + std::to_string(inode) + "]";
  bool held = false;
  while (!held) {
    const dirent* entry = readdir(descriptors);
    if (!entry) break;
    if (entry->d_name[0] == '.') continue;
    char link[64];
    const ssize_t n = readlinkat(dirfd(descriptors), entry->d_name, link, sizeof link);
    held = n == static_cast<ssize_t>(wantedLink.size()) && wantedLink.compare(0, wantedLink.size(), link, n) == 0;
  }
  closedir(descriptors);
  if (!held) error = "process " + std::to_string(processId) + " does not hold the peer's socket";
  return held;
}

}  // namespace OSSupport
