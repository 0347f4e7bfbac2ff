#include "foundation/transports/DaemonSocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>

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

bool WouldWait(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// One send or recv on t of at most n bytes (32,768 at most), again when a
// signal cuts it short. A failure, and a receive that finds the peer closed,
// record an I/O error on t. With flags MSG_DONTWAIT, a step that would have
// had to wait records nothing and leaves errno saying so. What moved, as the
// call returned it.
ssize_t MoveOnce(NetTransport* t, bool sending, char* at, uint32_t n, int flags = 0) {
  const int fd = static_cast<int>(t->Socket());
  const uint32_t chunk = std::min(n, kMaxChunk);
  ssize_t moved;
  do {
    moved = sending ? send(fd, at, chunk, MSG_NOSIGNAL | flags) : recv(fd, at, chunk, flags);
  } while (moved < 0 && errno == EINTR);
  const int error = errno;
  Report(sending, chunk, moved);
  const bool waited = moved < 0 && (flags & MSG_DONTWAIT) != 0 && WouldWait(error);
  if (moved < (sending ? 0 : 1) && !waited) t->MarkIOError();
  errno = error;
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

DaemonExchangeResult DaemonExchange(const void* hello, uint32_t n, void* answer, uint32_t room, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // 1 once fd is ready for events, 0 when the time is up, -1 on failure.
  auto waitFor = [deadline](int fd, short events) {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return 0;
      pollfd ready{fd, events, 0};
      const int rc = poll(&ready, 1, static_cast<int>(std::min<decltype(left)>(left, INT_MAX)));
      if (rc > 0) return 1;
      if (rc < 0 && errno != EINTR) return -1;
    }
  };
  char* out = const_cast<char*>(static_cast<const char*>(hello));
  for (uint32_t left = n; left != 0;) {
    NetTransport* t = UsableTransport();
    if (!t) return DaemonExchangeResult::kFailed;
    // A fresh socket has room for a hello at once; only a longer one (a
    // very long path) may have to wait for it.
    const ssize_t moved = MoveOnce(t, true, out, left, MSG_DONTWAIT);
    if (moved < 0 && WouldWait(errno)) {
      const int ready = waitFor(static_cast<int>(t->Socket()), POLLOUT);
      if (ready > 0) continue;
      if (ready == 0) return DaemonExchangeResult::kTimedOut;
      t->MarkIOError();
    }
    if (moved < 0) return DaemonExchangeResult::kFailed;
    out += moved;
    left -= static_cast<uint32_t>(moved);
  }
  char* in = static_cast<char*>(answer);
  for (uint32_t got = 0; got < room;) {
    NetTransport* t = UsableTransport();
    if (!t) return DaemonExchangeResult::kFailed;
    // The answer needs the daemon's turn first: asked at once, it would
    // nearly always not be there yet.
    const int ready = waitFor(static_cast<int>(t->Socket()), POLLIN);
    if (ready == 0) return DaemonExchangeResult::kTimedOut;
    if (ready < 0) {
      t->MarkIOError();
      return DaemonExchangeResult::kFailed;
    }
    const ssize_t moved = MoveOnce(t, false, in + got, room - got, MSG_DONTWAIT);
    if (moved < 0 && WouldWait(errno)) continue;
    if (moved < 1) return DaemonExchangeResult::kFailed;
    got += static_cast<uint32_t>(moved);
  }
  return DaemonExchangeResult::kDone;
}

DaemonSocketCallHook SetDaemonSocketCallHook(DaemonSocketCallHook hook) { return g_hook.exchange(hook); }
