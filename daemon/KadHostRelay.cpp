// The server's part that deals with the command host: its registration,
// its start when a command needs one, and the commands relayed to it and
// their answers.
#include "daemon/KadServer.h"

#include <chrono>
#include <string>
#include <thread>

#include "assetdb/KADConnection.h"
#include "daemon/KadClientConnection.h"
#include "foundation/files/LogMessage.h"
#include "platform/os/PeerUser.h"

namespace Kad {

// The host cuts its answers to what the daemon takes from it.
static_assert(kMaxHostPayload == kKADMostHostAnswerBytes);

bool KadServer::IsStartedHost(KadClientConnection* connection) {
  // A quick host may register before its start has returned its process.
  pid_t pid = m_startedHostPid.load();
  for (int waited = 0; pid <= 0 && waited < 2000; waited += 5) {
    {
      std::lock_guard<std::mutex> lock(m_hostLock);
      if (!m_ownHostStarting) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pid = m_startedHostPid.load();
  }
  std::string error = "this daemon started no command host";
  if (pid > 0 && OSSupport::PeerIsHeldByProcess(connection->m_fd, static_cast<uint32_t>(pid), error)) return true;
  LogMessage("KadDaemon> command host registration refused: the client is not the command host this daemon started "
             "(%s)",
             error.c_str());
  return false;
}

bool KadServer::RegisterHost(KadClientConnection* connection) {
  if (!m_context.testOps && !IsStartedHost(connection)) return false;
  std::lock_guard<std::mutex> lock(m_hostLock);
  if (m_host == connection) return true;
  // A live host keeps its place: one that stops answering is dropped, and
  // one that ends is gone, before another may register.
  if (m_host) {
    LogMessage("KadDaemon> command host registration refused: a command host is registered already");
    return false;
  }
  ++m_hostGeneration;
  m_host = connection;
  connection->m_isHost = true;
  m_hostIsOwn = m_ownHostStarting;
  m_ownHostStarting = false;
  m_hostRegistered.notify_all();
  LogMessage("KadDaemon> command host registered");
  return true;
}

void KadServer::HostAnswer(KadClientConnection* connection, std::vector<uint8_t> answer) {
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

void KadServer::HostGone(KadClientConnection* connection) {
  std::lock_guard<std::mutex> lock(m_hostLock);
  if (m_host != connection) return;
  m_host->m_isHost = false;
  m_host = nullptr;
  m_hostIsOwn = false;
  for (auto& w : m_hostOutstanding) {
    std::lock_guard<std::mutex> hold(w->lock);
    w->done = true;
    w->changed.notify_all();
  }
  m_hostOutstanding.clear();
}

HostRelay KadServer::RelayToHost(const std::vector<uint8_t>& command, std::vector<uint8_t>& answer, int timeoutMs,
                                 const std::function<bool(const std::vector<uint8_t>&)>& readable) {
  const auto w = std::make_shared<HostWaiter>();
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(m_hostLock);
    if (!m_host) return HostRelay::kNoHost;
    generation = m_hostGeneration;
    m_hostOutstanding.push_back(w);
    // Under the host lock, so the host connection cannot go meanwhile.
    if (!m_host->Send(BuildFrame(kNoteTag, kNoteHostCommand, command))) {
      m_hostOutstanding.pop_back();
      return HostRelay::kLost;
    }
  }
  std::unique_lock<std::mutex> hold(w->lock);
  bool done = false;
  {
    const KadWorkerPool::Waiting waiting(m_pool);
    done = w->changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return w->done; });
  }
  if (!done) {
    hold.unlock();
    // A host that keeps a command this long is hung (held still, looping or
    // deadlocked): it is not asked again.
    LogMessage("KadDaemon> the command host did not answer within %d ms; it is dropped", timeoutMs);
    DropHost(generation, HostRelay::kNoAnswer);
    return HostRelay::kNoAnswer;
  }
  if (!w->answered) return w->outcome;
  if (readable && !readable(w->answer)) {
    hold.unlock();
    LogMessage("KadDaemon> the command host's answer cannot be read; it is dropped");
    DropHost(generation, HostRelay::kUnreadable);
    return HostRelay::kUnreadable;
  }
  answer = std::move(w->answer);
  return HostRelay::kAnswered;
}

void KadServer::DropHost(uint64_t generation, HostRelay why) {
  {
    std::lock_guard<std::mutex> lock(m_hostLock);
    if (!m_host || generation != m_hostGeneration) return;
    m_host->Hangup();
    m_host->m_isHost = false;
    m_host = nullptr;
    if (m_hostIsOwn) m_ownHostDropped = true;
    m_hostIsOwn = false;
    for (auto& w : m_hostOutstanding) {
      std::lock_guard<std::mutex> hold(w->lock);
      w->outcome = why;
      w->done = true;
      w->changed.notify_all();
    }
    m_hostOutstanding.clear();
  }
  // Ended now when no start is under way; otherwise the start (or the
  // daemon's end) ends it first.
  std::unique_lock<std::mutex> launch(m_launchLock, std::try_to_lock);
  if (launch.owns_lock()) EndDroppedHost();
}

void KadServer::EndDroppedHost() {
  {
    std::lock_guard<std::mutex> lock(m_hostLock);
    if (!m_ownHostDropped) return;
    m_ownHostDropped = false;
  }
  // A host that stopped answering may be held still, so it is not asked.
  if (m_hostProcess) m_hostProcess->Kill();
}

void KadServer::SetHostProgram(const std::string& program) {
  std::lock_guard<std::mutex> launch(m_launchLock);
  m_hostProcess = program.empty() ? nullptr : std::make_unique<KadHostProcess>(program);
}

bool KadServer::EnsureHost(int waitMs, bool* started) {
  if (started) *started = false;
  // Callers that need a host at the same time wait for the same start.
  std::lock_guard<std::mutex> launch(m_launchLock);
  {
    std::lock_guard<std::mutex> lock(m_hostLock);
    if (m_host) return true;
  }
  EndDroppedHost();
  if (!m_hostProcess || m_stopping.load()) return false;
  // One still starting is waited for rather than joined by a second (one
  // that never registered in its time was ended below).
  if (!m_hostProcess->Running()) {
    // Marked before the start: a quick host may register before Start
    // returns.
    {
      std::lock_guard<std::mutex> lock(m_hostLock);
      m_ownHostStarting = true;
    }
    if (!m_hostProcess->Start()) {
      std::lock_guard<std::mutex> lock(m_hostLock);
      m_ownHostStarting = false;
      return false;
    }
    m_startedHostPid = m_hostProcess->Process();
  }
  if (started) *started = true;
  const KadWorkerPool::Waiting waiting(m_pool);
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
  if (m_host || m_stopping.load()) return m_host != nullptr;
  // Waited for once: a host that has not registered in its time is hung
  // (or serves no one), so it is ended and the next need starts a fresh one.
  m_ownHostStarting = false;
  lock.unlock();
  m_hostProcess->Kill();
  return false;
}

bool KadServer::OnlyOwnHostConnected() {
  std::lock_guard<std::mutex> lock(m_hostLock);
  for (const auto& [fd, connection] : m_connections)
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
  EndDroppedHost();
  // Its connection is closed by now, which ends it.
  if (m_hostProcess) m_hostProcess->End(3000);
}

}  // namespace Kad
