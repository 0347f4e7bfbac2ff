#include "foundation/transports/DaemonSocket.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "foundation/transports/NetTransport.h"

namespace {

constexpr uint32_t kMaxChunk = 32768;

std::atomic<NetTransport*> g_transport{nullptr};
std::atomic<DaemonSocketCallHook> g_hook{nullptr};

NetTransport* UsableTransport() {
  NetTransport* t = g_transport.load();
  if (!t || t->Status() != NetTransport::kStatusOK || !t->HasSocket()) return nullptr;
  return t;
}

void Report(bool isSend, uint32_t asked, long result) {
  if (DaemonSocketCallHook hook = g_hook.load()) hook(isSend, asked, result);
}

// One send or recv on t of at most n bytes (32,768 at most), again when a
// signal cuts it short. A failure, and a receive that finds the peer closed,
// record an I/O error on t. What moved, as the call returned it.
ssize_t MoveOnce(NetTransport* t, bool sending, char* at, uint32_t n) {
  const int fd = static_cast<int>(t->Socket());
  const uint32_t chunk = std::min(n, kMaxChunk);
  ssize_t moved;
  do {
    moved = sending ? send(fd, at, chunk, MSG_NOSIGNAL) : recv(fd, at, chunk, 0);
  } while (moved < 0 && errno == EINTR);
  Report(sending, chunk, moved);
  if (moved < (sending ? 0 : 1)) t->MarkIOError();
  return moved;
}

// All n bytes, a step at a time. A receive that finds the peer closed fails
// like an error.
bool MoveAll(bool sending, char* at, uint32_t n) {
  while (n != 0) {
    NetTransport* t = UsableTransport();
    if (!t) return false;
    const ssize_t moved = MoveOnce(t, sending, at, n);
    if (moved < (sending ? 0 : 1)) return false;
    at += moved;
    n -= static_cast<uint32_t>(moved);
  }
  return true;
}

}  // namespace

void SetDaemonTransport(NetTransport* transport) { g_transport.store(transport); }

NetTransport* GetDaemonTransport() { return g_transport.load(); }

bool DaemonSendAll(const void* buffer, uint32_t n) {
  return MoveAll(true, const_cast<char*>(static_cast<const char*>(buffer)), n);
}

bool DaemonReceiveAll(void* buffer, uint32_t n) { return MoveAll(false, static_cast<char*>(buffer), n); }

long DaemonReceiveSome(void* buffer, uint32_t room) {
  NetTransport* t = UsableTransport();
  if (!t || room == 0) return 0;
  return MoveOnce(t, false, static_cast<char*>(buffer), room);
}

DaemonSocketCallHook SetDaemonSocketCallHook(DaemonSocketCallHook hook) { return g_hook.exchange(hook); }
