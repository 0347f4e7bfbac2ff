#pragma once
// Who is at the other end of a TCP connection made on this machine: the
// user that owns the peer's socket. A loopback socket carries no
// credentials of its own, so the kernel's table of sockets is asked, by
// the connection's two addresses.

#include <cstdint>
#include <string>

namespace OSSupport {

// The user of the peer of the connected IPv4 socket fd, whose peer must be
// a socket of this machine (the daemon listens on 127.0.0.1 only). Asks
// the kernel's socket-diagnostics interface and, where that cannot answer,
// reads the table of /proc/net/tcp. False with the reason when neither
// names the peer's socket (it may have gone meanwhile).
bool PeerUserOfLoopbackSocket(int fd, uint32_t& uid, std::string& error);

// Each way on its own, for tests.
bool PeerUserBySocketDiagnostics(int fd, uint32_t& uid, std::string& error);
bool PeerUserBySocketTable(int fd, uint32_t& uid, std::string& error, const char* table = "/proc/net/tcp");

}  // namespace OSSupport
