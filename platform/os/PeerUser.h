#pragma once
// Who is at the other end of a TCP connection made on this machine: the
// user that owns the peer's socket. A loopback socket carries no
// credentials of its own, so the kernel's table of sockets is asked, by
// the connection's two addresses.

#include <cstdint>
#include <string>

namespace OSSupport {

// A link to the kernel's socket-diagnostics interface kept open, for a
// caller that asks often, or must still ask when its descriptors have run
// out (a daemon looking at each connection it accepts). One question at a
// time. Without one, each question opens a link of its own.
class SocketDiagnosticsLink {
 public:
  explicit SocketDiagnosticsLink(bool open = true);
  ~SocketDiagnosticsLink();
  SocketDiagnosticsLink(const SocketDiagnosticsLink&) = delete;
  SocketDiagnosticsLink& operator=(const SocketDiagnosticsLink&) = delete;
  // -1 when it could not be opened.
  int Get() const { return m_fd; }
  uint32_t NextSequence() { return ++m_sequence; }

 private:
  int m_fd;
  uint32_t m_sequence = 0;
};

// The user of the peer of the connected IPv4 socket fd, whose peer must be
// a socket of this machine (the daemon listens on 127.0.0.1 only). Asks
// the kernel's socket-diagnostics interface and, where that cannot answer,
// reads the table of /proc/net/tcp. False with the reason when neither
// names the peer's socket (it may have gone meanwhile), and when no process
// holds it any more (the peer has closed: the tables then name the
// superuser, whoever the peer was).
bool PeerUserOfLoopbackSocket(int fd, uint32_t& uid, std::string& error, SocketDiagnosticsLink* link = nullptr);

// The user of the listening socket that the connected IPv4 socket fd
// reached on this machine (the client's look at the daemon, before it sends
// a byte): the one a new connection to fd's peer address and port reaches
// now. False with the reason when neither table names such a listener (it
// may have closed meanwhile) or no process holds it.
bool ListenerUserOfLoopbackConnection(int fd, uint32_t& uid, std::string& error);

// Whether the process processId (one of this user's) holds the socket at
// the other end of the connected IPv4 socket fd: a process this one
// started, known by its id, is told from any other client. False with the
// reason otherwise.
bool PeerIsHeldByProcess(int fd, uint32_t processId, std::string& error, SocketDiagnosticsLink* link = nullptr);

// Each way on its own, for tests.
bool PeerUserBySocketDiagnostics(int fd, uint32_t& uid, std::string& error);
bool PeerUserBySocketTable(int fd, uint32_t& uid, std::string& error, const char* table = "/proc/net/tcp");

}  // namespace OSSupport
