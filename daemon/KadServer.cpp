#include "daemon/KadServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "daemon/KadRepair.h"
#include "foundation/LogMessage.h"
#include "foundation/PathUtilities.h"

namespace Kad {

namespace {

// A connection that sends nothing is dropped after this long in the
// handshake, so an idle connect cannot hold a thread for ever.
constexpr int kHandshakeSeconds = 10;
// A reader waits once this many requests, or this many payload bytes, are
// queued for its worker (a client that sends without reading its replies
// cannot make the daemon hold more).
constexpr size_t kMaxQueued = 256;
constexpr size_t kMaxQueuedBytes = 64u << 20;

void SetReceiveTimeout(int fd, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Two folders whose names differ only in case are two installations here.
std::string PathKey(const std::string& path) { return NormalisePathKeepingCase(Zun::FilePath(path.c_str())).c_str(); }

}  // namespace

// ---- connection ------------------------------------------------------------

KadConnection::KadConnection(KadServer& server, int fd) : m_server(server), m_fd(fd) {
  m_session.ask = [this](uint32_t txid, const std::string& text, const KUID& kuid, uint32_t& code) {
    return Ask(txid, text, kuid, code);
  };
}

bool KadConnection::Ask(uint32_t txid, const std::string& text, const KUID& kuid, uint32_t& code) {
  std::vector<uint8_t> query;
  PutU32(query, txid);
  PutPString(query, text);
  PutKUID(query, kuid);
  std::unique_lock<std::mutex> lock(m_askLock);
  m_askTxid = txid;
  m_askAnswered = false;
  lock.unlock();
  if (!Send(BuildFrame(kNoteTag, kNoteCallbackQuery, query))) return false;
  lock.lock();
  const bool answered = m_askChanged.wait_for(lock, std::chrono::milliseconds(kCallbackAnswerMs),
                                              [this] { return m_askAnswered || m_readerDone.load(); }) &&
                        m_askAnswered;
  m_askTxid = 0;
  code = m_askCode;
  return answered;
}

void KadConnection::Answered(const std::vector<uint8_t>& payload) {
  if (payload.size() < 8) {
    LogMessage("KadDaemon> callback answer too short dropped");
    return;
  }
  const uint32_t txid = GetU32(payload.data());
  std::lock_guard<std::mutex> lock(m_askLock);
  if (txid == 0 || txid != m_askTxid) {
    LogMessage("KadDaemon> callback answer for no outstanding query dropped");
    return;
  }
  m_askCode = GetU32(payload.data() + 4);
  m_askAnswered = true;
  m_askChanged.notify_all();
}

KadConnection::~KadConnection() {
  Abort();
  Join();
  close(m_fd);
}

void KadConnection::Start() {
  m_reader = std::thread([this] { ReadLoop(); });
  m_worker = std::thread([this] { WorkLoop(); });
}

void KadConnection::StopReading() { shutdown(m_fd, SHUT_RD); }

void KadConnection::Abort() {
  shutdown(m_fd, SHUT_RDWR);
  std::lock_guard<std::mutex> lock(m_queueLock);
  m_noMoreRequests = true;
  m_queue.clear();
  m_queuedBytes = 0;
  m_queueChanged.notify_all();
}

void KadConnection::Join() {
  if (m_reader.joinable()) m_reader.join();
  if (m_worker.joinable()) m_worker.join();
}

bool KadConnection::ReadExact(void* dest, size_t n) {
  auto* p = static_cast<uint8_t*>(dest);
  while (n > 0) {
    const ssize_t got = recv(m_fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool KadConnection::Send(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(m_writeLock);
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    const ssize_t sent = send(m_fd, p, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    p += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

bool KadConnection::Handshake() {
  SetReceiveTimeout(m_fd, kHandshakeSeconds);
  uint8_t header[kHandshakeHeaderSize];
  if (!ReadExact(header, sizeof header)) {
    LogMessage("KadDaemon> connection closed during the handshake");
    return false;
  }
  const HandshakeHeader h = ParseHandshakeHeader(header);
  if (!h.MagicOk() || !h.PathLengthOk()) {
    LogMessage("KadDaemon> bad handshake (magic 0x%08X, path length %u)", h.magic, h.pathLength);
    return false;
  }
  if (h.protocol != kProtocolWord || h.build != kBuildWord)
    LogMessage("KadDaemon> client speaks %u/%u, daemon %u/%u; going on", h.protocol, h.build, kProtocolWord, kBuildWord);
  std::string path(h.pathLength, '\0');
  if (!ReadExact(path.data(), path.size())) {
    LogMessage("KadDaemon> connection closed during the handshake");
    return false;
  }
  path.resize(std::strlen(path.c_str()));
  if (!m_server.AcceptsDatabasePath(path)) {
    LogMessage("KadDaemon> client asked for database \"%s\", which this daemon does not hold", path.c_str());
    return false;
  }
  SetReceiveTimeout(m_fd, 0);
  return Send(BuildHandshakeAnswer());
}

void KadConnection::ReadLoop() {
  if (Handshake()) {
    const auto readExact = [this](void* dest, size_t n) { return ReadExact(dest, n); };
    for (;;) {
      Request request;
      const FrameRead result = ReadRequestFrame(readExact, request);
      if (result == FrameRead::kGoodbye) break;
      if (result == FrameRead::kEnded) {
        LogMessage("KadDaemon> connection ended");
        break;
      }
      if (result == FrameRead::kTooLarge) {
        LogMessage("KadDaemon> frame too large (op %u, len %u)", request.op, request.length);
        break;
      }
      // Both take effect at once; one sent with a transaction id still gets
      // its (empty) reply, in order with the others.
      if (request.op == kOpRegisterHost) {
        m_server.RegisterHost(this);
        if (request.txid == 0) continue;
      }
      if (request.op == kOpCallbackAnswer) {
        Answered(request.payload);
        if (request.txid == 0) continue;
        request.payload.clear();
      }
      if (request.op == kOpHostAnswer) {
        m_server.HostAnswer(this, std::move(request.payload));
        if (request.txid == 0) continue;
        request.payload.clear();
      }
      std::unique_lock<std::mutex> lock(m_queueLock);
      m_queueChanged.wait(lock, [this] {
        return (m_queue.size() < kMaxQueued && m_queuedBytes < kMaxQueuedBytes) || m_noMoreRequests;
      });
      if (m_noMoreRequests) break;
      m_queuedBytes += request.payload.size();
      m_queue.push_back(std::move(request));
      m_queueChanged.notify_all();
    }
  }
  m_server.HostGone(this);
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_noMoreRequests = true;
    m_queueChanged.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(m_askLock);
    m_readerDone = true;
    m_askChanged.notify_all();
  }
}

void KadConnection::WorkLoop() {
  for (;;) {
    Request request;
    {
      std::unique_lock<std::mutex> lock(m_queueLock);
      m_queueChanged.wait(lock, [this] { return !m_queue.empty() || m_noMoreRequests; });
      if (m_queue.empty()) break;
      request = std::move(m_queue.front());
      m_queue.pop_front();
      m_queuedBytes -= request.payload.size();
      m_queueChanged.notify_all();
    }
    Response response;
    if (request.op == kOpTestHostRelay && m_server.Context().testOps) {
      RelayForTest(request, response);
    } else {
      HandleOperation(m_server.Context(), request.op, request.txid, request.payload.data(), request.payload.size(),
                      response, &m_session);
    }
    if (m_delayNextMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(m_delayNextMs));
      m_delayNextMs = 0;
    }
    m_delayNextMs = response.delayNextMs;
    std::vector<uint8_t> frames = response.Frames(request.txid);
    if (response.badFrameAfter) {
      const std::vector<uint8_t> bad = BuildFrame(0x58585858u, 0, {});
      frames.insert(frames.end(), bad.begin(), bad.end());
    }
    if (!frames.empty()) Send(frames);
    if (response.stopDaemon) {
      LogMessage("KadDaemon> asked to close");
      m_server.RequestStop();
    }
    if (response.closeAfter) {
      LogMessage("KadDaemon> closing the connection as asked");
      break;
    }
  }
  ForgetRepairSession(m_server.Context(), m_session);
  // The peer sees the end now; the descriptor is closed when the accept
  // loop reaps this connection.
  shutdown(m_fd, SHUT_RDWR);
  m_workerDone = true;
  m_server.Wake();
}

void KadConnection::RelayForTest(const Request& request, Response& out) {
  out.hasReply = request.txid != 0;
  if (m_server.RelayToHost(request.payload, out.reply, kHostAnswerMs)) return;
  out.reply.clear();
  if (request.txid == 0) return;
  Message m;
  m.type = kMessageError;
  m.text = "KadDaemon: no command host answered";
  out.notes.emplace_back(kNoteMessages, BuildMessagesNotePayload(request.txid, {m}));
}

// ---- probing another daemon ---------------------------------------------------

bool ProbeDaemon(uint16_t port, const std::string& databasePath, int timeoutMs) {
  if (port == 0) return false;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const auto waitFor = [&](short events) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    return poll(&p, 1, static_cast<int>(left.count())) == 1 && (p.revents & events);
  };
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || (errno == EINPROGRESS && waitFor(POLLOUT));
  int soError = 0;
  socklen_t len = sizeof soError;
  ok = ok && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0;
  std::vector<uint8_t> hello;
  PutU32(hello, kClientMagic);
  PutU32(hello, kProtocolWord);
  PutU32(hello, kBuildWord);
  PutU32(hello, 0);
  PutU32(hello, static_cast<uint32_t>(databasePath.size()));
  hello.insert(hello.end(), databasePath.begin(), databasePath.end());
  ok = ok && send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size());
  uint8_t answer[12];
  size_t got = 0;
  while (ok && got < sizeof answer && waitFor(POLLIN)) {
    const ssize_t n = recv(fd, answer + got, sizeof answer - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (ok && got >= 4) {
    // Polite: the closing word, so the other daemon logs no broken frame.
    const uint8_t goodbye[4] = {1, 0, 0, 0};
    [[maybe_unused]] const ssize_t n = send(fd, goodbye, 4, MSG_NOSIGNAL);
  }
  close(fd);
  return ok && got == sizeof answer && GetU32(answer) == kDaemonMagic;
}

// ---- server ------------------------------------------------------------------

void KadServer::RegisterHost(KadConnection* connection) {
  std::lock_guard<std::mutex> lock(m_hostLock);
  if (m_host != connection) {
    for (auto& w : m_hostOutstanding) {
      std::lock_guard<std::mutex> hold(w->lock);
      w->done = true;
      w->changed.notify_all();
    }
    m_hostOutstanding.clear();
  }
  m_host = connection;
  m_hostIsOwn = m_ownHostStarting;
  m_ownHostStarting = false;
  m_hostRegistered.notify_all();
  LogMessage("KadDaemon> command host registered");
}

void KadServer::HostAnswer(KadConnection* connection, std::vector<uint8_t> answer) {
  std::lock_guard<std::mutex> lock(m_hostLock);
  if (m_host != connection || m_hostOutstanding.empty()) {
    LogMessage("KadDaemon> host answer with no command outstanding dropped");
    return;
  }
  const std::shared_ptr<HostWaiter> w = m_hostOutstanding.front();
  m_hostOutstanding.pop_front();
  std::lock_guard<std::mutex> hold(w->lock);
  w->answer = std::move(answer);
  w->answered = true;
  w->done = true;
  w->changed.notify_all();
}

void KadServer::HostGone(KadConnection* connection) {
  std::lock_guard<std::mutex> lock(m_hostLock);
  if (m_host != connection) return;
  m_host = nullptr;
  m_hostIsOwn = false;
  for (auto& w : m_hostOutstanding) {
    std::lock_guard<std::mutex> hold(w->lock);
    w->done = true;
    w->changed.notify_all();
  }
  m_hostOutstanding.clear();
}

bool KadServer::RelayToHost(const std::vector<uint8_t>& command, std::vector<uint8_t>& answer, int timeoutMs) {
  const auto w = std::make_shared<HostWaiter>();
  {
    std::lock_guard<std::mutex> lock(m_hostLock);
    if (!m_host) return false;
    m_hostOutstanding.push_back(w);
    // Under the host lock, so the host connection cannot go meanwhile.
    if (!m_host->Send(BuildFrame(kNoteTag, kNoteHostCommand, command))) {
      m_hostOutstanding.pop_back();
      return false;
    }
  }
  std::unique_lock<std::mutex> hold(w->lock);
  if (!w->changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return w->done; })) {
    hold.unlock();
    std::lock_guard<std::mutex> lock(m_hostLock);
    m_hostOutstanding.erase(std::remove(m_hostOutstanding.begin(), m_hostOutstanding.end(), w), m_hostOutstanding.end());
    return false;
  }
  if (!w->answered) return false;
  answer = std::move(w->answer);
  return true;
}

void KadServer::SetHostProgram(const std::string& program) {
  std::lock_guard<std::mutex> launch(m_launchLock);
  m_hostProcess = program.empty() ? nullptr : std::make_unique<KadHostProcess>(program);
}

bool KadServer::EnsureHost(int waitMs) {
  // Callers that need a host at the same time wait for the same start.
  std::lock_guard<std::mutex> launch(m_launchLock);
  {
    std::lock_guard<std::mutex> lock(m_hostLock);
    if (m_host) return true;
  }
  if (!m_hostProcess || m_stopping.load()) return false;
  // One still starting (or one that never registered) is waited for again
  // rather than joined by a second.
  if (!m_hostProcess->Running()) {
    if (!m_hostProcess->Start()) return false;
    std::lock_guard<std::mutex> lock(m_hostLock);
    m_ownHostStarting = true;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  std::unique_lock<std::mutex> lock(m_hostLock);
  while (!m_host && !m_stopping.load()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      LogMessage("KadDaemon> the command host did not register within %d ms", waitMs);
      break;
    }
    m_hostRegistered.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(100)));
    if (m_host) break;
    lock.unlock();
    const bool running = m_hostProcess->Running();
    lock.lock();
    if (!running && !m_host) {
      LogMessage("KadDaemon> the command host ended before it registered");
      break;
    }
  }
  return m_host != nullptr;
}

bool KadServer::OnlyOwnHostConnected() {
  std::lock_guard<std::mutex> lock(m_hostLock);
  for (const auto& connection : m_connections)
    if (!m_hostIsOwn || connection.get() != m_host) return false;
  return true;
}

bool KadServer::IsHostSession(const Session* session) {
  std::lock_guard<std::mutex> lock(m_hostLock);
  return session && m_host && m_host->GetSession() == session;
}

pid_t KadServer::StartedHostProcess() {
  std::lock_guard<std::mutex> launch(m_launchLock);
  return m_hostProcess && m_hostProcess->Running() ? m_hostProcess->Process() : -1;
}

void KadServer::EndStartedHost() {
  std::lock_guard<std::mutex> launch(m_launchLock);
  // Its connection is closed by now, which ends it.
  if (m_hostProcess) m_hostProcess->End(3000);
}

KadServer::KadServer(DaemonContext& context) : m_context(context) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    m_wakeRead = fds[0];
    m_wakeWrite = fds[1];
  }
  // The daemon's own work needs a host: it starts one when none is there.
  m_context.relayToHost = [this](const std::vector<uint8_t>& command, std::vector<uint8_t>& answer, int timeoutMs,
                                 const Session* asker) {
    if (IsHostSession(asker)) {
      LogMessage("KadDaemon> the command host's own request is not handed back to it");
      return false;
    }
    return EnsureHost(kHostStartMs) && RelayToHost(command, answer, timeoutMs);
  };
}

KadServer::~KadServer() {
  m_connections.clear();
  EndStartedHost();
  m_context.relayToHost = nullptr;
  if (m_listenFd >= 0) close(m_listenFd);
  if (m_wakeRead >= 0) close(m_wakeRead);
  if (m_wakeWrite >= 0) close(m_wakeWrite);
}

bool KadServer::Listen(const ServerOptions& options, std::string& error) {
  if (m_wakeRead < 0) {
    error = "cannot make the wake-up pipe";
    return false;
  }
  m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
  if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listenFd, 64) != 0) {
    error = std::strerror(errno);
    return false;
  }
  socklen_t len = sizeof addr;
  getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
  m_port = ntohs(addr.sin_port);
  m_onIdle = options.onIdle;
  m_exitWhenIdleSeconds = options.exitWhenIdleSeconds;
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

bool KadServer::AcceptsDatabasePath(const std::string& path) const {
  return PathKey(path) == PathKey(m_context.databasePath);
}

void KadServer::Reap(bool all) {
  for (auto it = m_connections.begin(); it != m_connections.end();) {
    if (all || (*it)->Finished()) {
      it = m_connections.erase(it);  // joins and closes
    } else {
      ++it;
    }
  }
}

void KadServer::Run() {
  auto nextIdle = std::chrono::steady_clock::now();
  auto lastClient = std::chrono::steady_clock::now();
  while (!m_stopping.load()) {
    const auto now = std::chrono::steady_clock::now();
    if (m_onIdle && now >= nextIdle) {
      m_onIdle();
      nextIdle = now + std::chrono::seconds(5);
    }
    if (!OnlyOwnHostConnected()) {
      lastClient = now;
    } else if (m_exitWhenIdleSeconds > 0 && now - lastClient >= std::chrono::seconds(m_exitWhenIdleSeconds)) {
      LogMessage("KadDaemon> no client for %d s; exiting", m_exitWhenIdleSeconds);
      break;
    }
    pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
    const int ready = poll(fds, 2, 1000);
    Reap(false);
    if (ready < 0) {
      if (errno == EINTR) continue;
      LogMessage("KadDaemon> poll failed: %s", std::strerror(errno));
      break;
    }
    if (fds[1].revents) {
      char drain[64];
      while (read(m_wakeRead, drain, sizeof drain) > 0) {
      }
    }
    if (m_stopping.load()) break;
    if (fds[0].revents & POLLIN) {
      const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      m_connections.push_back(std::make_unique<KadConnection>(*this, fd));
      m_connections.back()->Start();
    }
  }
  // Nothing new comes in; what was read is finished, for a bounded time.
  close(m_listenFd);
  m_listenFd = -1;
  for (auto& c : m_connections) c->StopReading();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    bool all = true;
    for (auto& c : m_connections) all = all && c->Finished();
    if (all || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Reap(true);
  EndStartedHost();
}

}  // namespace Kad
