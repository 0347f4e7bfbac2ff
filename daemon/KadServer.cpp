#include "daemon/KadServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "daemon/KadClientConnection.h"
#include "daemon/KadPeerCheck.h"
#include "daemon/KadRepair.h"
#include "soup/CDPContents.h"
#include "daemon/KadServerLimits.h"
#include "foundation/files/LogMessage.h"
#include "foundation/files/PathUtilities.h"

namespace Kad {

namespace {

// Descriptors this process has open now.
size_t OpenDescriptors() {
  size_t n = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++n;
  // The listing's own descriptor is counted as well; it closes again.
  return n;
}

// Two folders whose names differ only in case are two installations here.
std::string PathKey(const std::string& path) { return NormalisePathKeepingCase(Zun::FilePath(path.c_str())).c_str(); }

}  // namespace

KadServer::KadServer(DaemonContext& context)
    : m_context(context), m_frameRoom(*this, kFrameRoom, "large requests being read"), m_readBuffer(kReadPiece), m_pool(kMaxWorkers) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    m_wakeRead = fds[0];
    m_wakeWrite = fds[1];
  }
  m_epoll = epoll_create1(EPOLL_CLOEXEC);
  // The daemon's own work needs a host: it starts one when none is there.
  m_context.relayToHost = [this](const std::vector<uint8_t>& command, std::vector<uint8_t>& answer, int timeoutMs,
                                 const Session* asker,
                                 const std::function<bool(const std::vector<uint8_t>&)>& readable) {
    if (IsHostSession(asker)) {
      LogMessage("KadDaemon> the command host's own request is not handed back to it");
      return HostRelay::kAskerIsHost;
    }
    bool started = false;
    if (!EnsureHost(HostWaitMs(m_context, "host-start-seconds", kHostStartMs), &started))
      return started ? HostRelay::kNotStarted : HostRelay::kNoHost;
    return RelayToHost(command, answer, timeoutMs, readable);
  };
  m_context.beginWait = [this] { return std::make_shared<KadWorkerPool::Waiting>(m_pool); };
}

KadServer::~KadServer() {
  for (auto& [fd, c] : m_connections) c->Abort();
  m_pool.Stop();
  m_connections.clear();
  EndStartedHost();
  m_context.relayToHost = nullptr;
  m_context.beginWait = nullptr;
  if (m_listenFd >= 0) close(m_listenFd);
  if (m_wakeRead >= 0) close(m_wakeRead);
  if (m_wakeWrite >= 0) close(m_wakeWrite);
  if (m_epoll >= 0) close(m_epoll);
}

bool KadServer::Listen(const ServerOptions& options, std::string& error) {
  if (m_wakeRead < 0 || m_epoll < 0) {
    error = "cannot make the wake-up pipe or the event queue";
    return false;
  }
  m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_listenFd < 0) {
    error = std::strerror(errno);
    return false;
  }
  const int one = 1;
  setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(options.listenPort);
  if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listenFd, 128) != 0) {
    error = std::strerror(errno);
    return false;
  }
  socklen_t len = sizeof addr;
  getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
  m_port = ntohs(addr.sin_port);
  m_onIdle = options.onIdle;
  m_onStopListening = options.onStopListening;
  m_exitWhenIdleSeconds = options.exitWhenIdleSeconds;
  m_maxClients = std::max<size_t>(options.maxClients, 1);
  m_frameStall = options.frameStall;
  // Every client is a descriptor: past the limit the daemon could not even
  // accept a client to tell it so, and the client would wait for ever.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const size_t open = OpenDescriptors();
    const size_t limit = static_cast<size_t>(files.rlim_cur);
    size_t room = limit > open + kOwnDescriptors ? limit - open - kOwnDescriptors : 1;
    // The files replies hold until they are sent (package entries' members,
    // their packed bytes, replies set aside) share a part of the room, so
    // clients that leave their replies unread cannot take the descriptors
    // a new client needs.
    const size_t held = std::min(room / kHeldFileShare, kMostHeldFiles);
    SetHeldFileLimit(held);
    room = std::max<size_t>(room - held, 1);
    if (room < m_maxClients) {
      LogMessage("KadDaemon> serving at most %zu clients: the descriptor limit is %zu and the daemon holds %zu", room,
                 limit, open);
      m_maxClients = room;
    }
  }
  // Each connection has at most one request carried out at a time, so no
  // more than this many workers can be waiting for a client or the host.
  m_pool.SetMaxWaiting(m_maxClients);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = m_listenFd;
  epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listenFd, &ev);
  ev.data.fd = m_wakeRead;
  epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeRead, &ev);
  return true;
}

void KadServer::RequestStop() {
  m_stopping.store(true);
  Wake();
}

void KadServer::Wake() {
  if (m_wakeWrite >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(m_wakeWrite, &byte, 1);
  }
}

void KadServer::WantsAttention(const std::shared_ptr<KadClientConnection>& connection) {
  {
    std::lock_guard<std::mutex> lock(m_attentionLock);
    m_attention.push_back(connection);
  }
  Wake();
}

bool KadServer::AcceptsDatabasePath(const std::string& path) const {
  return PathKey(path) == PathKey(m_context.databasePath);
}

size_t KadServer::Connections() { return m_connectionCount.load(); }

size_t KadServer::MaxClients() const { return m_maxClients; }

// What epoll watches on the connection, as its state asks now.
void KadServer::Watch(KadClientConnection& connection) {
  uint32_t events = 0;
  if (connection.WantsToRead()) events |= EPOLLIN;
  if (connection.WantsToWrite()) events |= EPOLLOUT;
  auto it = m_watched.find(connection.m_fd);
  if (it != m_watched.end() && it->second == events) return;
  if (events == 0) {
    // Watching nothing: a peer that hung up would otherwise be reported
    // again and again.
    if (it != m_watched.end()) {
      epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection.m_fd, nullptr);
      m_watched.erase(it);
    }
    return;
  }
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = connection.m_fd;
  if (it == m_watched.end()) {
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, connection.m_fd, &ev);
    m_watched[connection.m_fd] = events;
  } else {
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, connection.m_fd, &ev);
    it->second = events;
  }
}

void KadServer::Accept() {
  for (int turn = 0; turn < 64; ++turn) {
    const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The listener stays readable while the connection waits: polling
        // it again at once would spin. It rests, longer each time, until a
        // descriptor is free.
        const auto now = std::chrono::steady_clock::now();
        if (!m_acceptPaused)
          m_acceptBackoff = m_acceptBackoff.count() ? std::min(m_acceptBackoff * 2, kMaxAcceptBackoff) : kMinAcceptBackoff;
        // Said once, not for every rest of a shortage that comes and goes.
        if (!m_shortageTold || now - m_shortageToldAt >= kShortageRetell) {
          LogMessage("KadDaemon> cannot accept a connection: %s; waiting for a descriptor to free up",
                     std::strerror(errno));
          m_shortageTold = true;
          m_shortageToldAt = now;
        }
        m_acceptPaused = true;
        m_acceptResume = now + m_acceptBackoff;
        epoll_event ev{};
        ev.data.fd = m_listenFd;
        epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listenFd, &ev);
      }
      return;
    }
    m_acceptBackoff = std::chrono::milliseconds(0);
    // Who is at the other end is asked before the connection takes a slot
    // or a byte of it is read: another user's connection is closed here and
    // never counted, so other users may slow the daemon but never fill it.
    if (!ServesPeerOf(fd, &m_peerLink)) {
      close(fd);
      continue;
    }
    // Connections whose client has gone (or which read no more) hold no
    // slot, only their descriptor until their work ends.
    if (m_readingConnections >= m_maxClients) {
      // Refused: told why where the client waits for the handshake answer
      // (twelve bytes always fit a fresh socket's buffer), then closed with
      // what the client sent taken first so it sees an orderly end.
      const std::vector<uint8_t> refusal = BuildFullRefusal();
      (void)!send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      shutdown(fd, SHUT_WR);
      char drain[512];
      while (recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
      }
      close(fd);
      ++m_refusedSinceLog;
      const auto now = std::chrono::steady_clock::now();
      if (now - m_lastRefusalLog >= std::chrono::seconds(1)) {
        LogMessage("KadDaemon> connection refused: %zu clients are connected, the most this daemon serves (%zu "
                   "refused)",
                   m_readingConnections, m_refusedSinceLog);
        m_lastRefusalLog = now;
        m_refusedSinceLog = 0;
      }
      continue;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto connection = std::make_shared<KadClientConnection>(*this, fd);
    ++m_readingConnections;
    m_connections[fd] = connection;
    m_connectionCount = m_connections.size();
    Watch(*connection);
  }
}

void KadServer::Reap(bool all) {
  for (auto it = m_connections.begin(); it != m_connections.end();) {
    KadClientConnection& c = *it->second;
    if (all) c.Abort();
    if (all || c.Finished()) {
      c.EndReading(nullptr);
      epoll_ctl(m_epoll, EPOLL_CTL_DEL, it->first, nullptr);
      m_watched.erase(it->first);
      // The descriptor closes with the last holder (a worker may still
      // hold the connection for a moment).
      it = m_connections.erase(it);
      m_connectionCount = m_connections.size();
    } else {
      ++it;
    }
  }
}

void KadServer::Run() {
  auto nextIdle = std::chrono::steady_clock::now();
  auto lastClient = std::chrono::steady_clock::now();
  auto nextSweep = std::chrono::steady_clock::now();
  std::vector<epoll_event> events(256);
  const auto serveOnce = [&](int timeoutMs) {
    const int ready = epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), timeoutMs);
    if (ready < 0 && errno != EINTR) {
      LogMessage("KadDaemon> waiting for events failed: %s", std::strerror(errno));
      return false;
    }
    for (int i = 0; i < ready; ++i) {
      const int fd = events[static_cast<size_t>(i)].data.fd;
      const uint32_t what = events[static_cast<size_t>(i)].events;
      if (fd == m_wakeRead) {
        char drain[256];
        while (read(m_wakeRead, drain, sizeof drain) > 0) {
        }
        continue;
      }
      if (fd == m_listenFd) {
        if (!m_stopping.load()) Accept();
        continue;
      }
      const auto it = m_connections.find(fd);
      if (it == m_connections.end()) continue;
      const std::shared_ptr<KadClientConnection> c = it->second;
      if (what & (EPOLLOUT | EPOLLERR | EPOLLHUP)) c->OnWritable();
      // Written replies may let it read again, so it is looked at either way.
      if (m_stopping.load()) {
        if (what & (EPOLLIN | EPOLLERR | EPOLLHUP)) c->EndReading(nullptr);
      } else {
        c->OnReadable();
      }
      Watch(*c);
    }
    // Connections the workers or writers asked about.
    std::vector<std::weak_ptr<KadClientConnection>> attention;
    {
      std::lock_guard<std::mutex> lock(m_attentionLock);
      attention.swap(m_attention);
    }
    for (const auto& weak : attention) {
      const std::shared_ptr<KadClientConnection> c = weak.lock();
      if (!c || m_connections.find(c->m_fd) == m_connections.end() || m_connections[c->m_fd] != c) continue;
      c->OnWritable();
      if (c->m_reading && !m_stopping.load()) c->OnReadable();
      Watch(*c);
    }
    const size_t before = m_connections.size();
    Reap(false);
    // A connection that went freed a descriptor: accepting may go on.
    const auto now = std::chrono::steady_clock::now();
    if (m_acceptPaused && !m_stopping.load() && (m_connections.size() < before || now >= m_acceptResume)) {
      m_acceptPaused = false;
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = m_listenFd;
      epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listenFd, &ev);
    }
    return true;
  };

  while (!m_stopping.load()) {
    const auto now = std::chrono::steady_clock::now();
    if (m_onIdle && now >= nextIdle) {
      m_onIdle();
      nextIdle = now + std::chrono::seconds(5);
    }
    if (now >= nextSweep) {
      // Connections that never finished their handshake.
      for (auto& [fd, c] : m_connections)
        if (c->HandshakeOverdue(now)) {
          c->EndReading("no handshake in time; connection dropped");
        } else if (const char* stalled = c->FrameStalled(now)) {
          c->EndReading(stalled);
        }
      // Work that found no worker to start tries again.
      m_pool.Grow();
      nextSweep = now + std::chrono::seconds(1);
    }
    if (!OnlyOwnHostConnected()) {
      lastClient = now;
    } else if (m_exitWhenIdleSeconds > 0 && now - lastClient >= std::chrono::seconds(m_exitWhenIdleSeconds)) {
      LogMessage("KadDaemon> no client for %d s; exiting", m_exitWhenIdleSeconds);
      break;
    }
    int timeout = 1000;
    if (m_acceptPaused)
      timeout = static_cast<int>(std::clamp<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(m_acceptResume - now).count() + 1, 1, 1000));
    if (!serveOnce(timeout)) break;
  }
  // Nothing new comes in; what was read is finished, for a bounded time.
  // The port is given up before the listener: once it closes, another
  // process may bind the port, and no client must still be sent there.
  if (m_onStopListening) m_onStopListening();
  epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listenFd, nullptr);
  close(m_listenFd);
  m_listenFd = -1;
  for (auto& [fd, c] : m_connections) {
    c->EndReading(nullptr);
    Watch(*c);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!m_connections.empty() && std::chrono::steady_clock::now() < deadline) serveOnce(10);
  Reap(true);
  m_pool.Stop();
  EndStartedHost();
}

}  // namespace Kad
