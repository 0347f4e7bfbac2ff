// The workers that carry out requests, started and ended as work comes
// and goes, and the marking of a worker that waits for someone else.
#include "daemon/KadWorkerPool.h"

#include <algorithm>
#include <system_error>

#include "daemon/KadClientConnection.h"
#include "daemon/KadServer.h"
#include "daemon/KadServerLimits.h"
#include "foundation/files/LogMessage.h"

namespace Kad {

namespace {
// The pool whose worker the calling thread is (none elsewhere).
thread_local KadWorkerPool* t_workerOf = nullptr;
}  // namespace

KadWorkerPool::KadWorkerPool(size_t maxWorkers, size_t maxWaiting)
    : m_max(std::max<size_t>(maxWorkers, 1)), m_maxWaiting(maxWaiting) {}

void KadWorkerPool::SetMaxWaiting(size_t maxWaiting) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_maxWaiting = maxWaiting;
}

KadWorkerPool::Waiting::Waiting(KadWorkerPool& pool) {
  if (t_workerOf != &pool) return;
  std::lock_guard<std::mutex> lock(pool.m_lock);
  if (pool.m_waiting >= pool.m_maxWaiting) return;
  m_pool = &pool;
  ++pool.m_waiting;
  pool.GrowForReady();
}

KadWorkerPool::Waiting::~Waiting() {
  if (!m_pool) return;
  std::lock_guard<std::mutex> lock(m_pool->m_lock);
  --m_pool->m_waiting;
}

void KadWorkerPool::GrowForReady() {
  // More work than idle workers to take it: another one, up to the bound.
  // A worker woken but not yet running still counts as idle, and takes one.
  if (m_stopping || m_ready.size() <= m_idle || Working() >= m_max) return;
  try {
    m_threads.emplace_back([this] { Work(); });
  } catch (const std::system_error& e) {
    // The system has no thread to give (the user's process limit, memory):
    // the work waits in the queue for the workers there are, or for the
    // next that can be started. Told once, not for every request.
    if (!m_refusedTold) LogMessage("KadDaemon> no further worker could be started: %s; work waits for one", e.what());
    m_refusedTold = true;
  }
}

void KadWorkerPool::Grow() {
  std::lock_guard<std::mutex> lock(m_lock);
  GrowForReady();
}

KadWorkerPool::~KadWorkerPool() { Stop(); }

void KadWorkerPool::Schedule(std::shared_ptr<KadClientConnection> connection) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_stopping) {
      // Nothing more is carried out: the connection is told it has no worker.
      std::lock_guard<std::mutex> queue(connection->m_queueLock);
      connection->m_scheduled = false;
      return;
    }
    m_ready.push_back(std::move(connection));
    const size_t threads = m_threads.size();
    GrowForReady();
    wake = m_threads.size() == threads;
  }
  // Once the lock is free: a worker woken under it would first wait for it.
  if (wake) m_changed.notify_one();
}

size_t KadWorkerPool::Workers() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_threads.size() - m_ended.size();
}

void KadWorkerPool::Work() {
  t_workerOf = this;
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    // Threads that ended on their own are joined by the next one that
    // looks here.
    while (!m_ended.empty()) {
      const std::thread::id id = m_ended.back();
      m_ended.pop_back();
      for (auto it = m_threads.begin(); it != m_threads.end(); ++it) {
        if (it->get_id() == id) {
          std::thread ended = std::move(*it);
          m_threads.erase(it);
          lock.unlock();
          ended.join();
          lock.lock();
          break;
        }
      }
    }
    if (m_ready.empty()) {
      if (m_stopping) return;
      ++m_idle;
      const bool woken = m_changed.wait_for(lock, kWorkerIdle, [this] { return !m_ready.empty() || m_stopping; });
      --m_idle;
      if (!woken && m_threads.size() - m_ended.size() > kKeptWorkers) {
        m_ended.push_back(std::this_thread::get_id());
        return;
      }
      continue;
    }
    std::shared_ptr<KadClientConnection> connection = std::move(m_ready.front());
    m_ready.pop_front();
    lock.unlock();
    // One request per turn, so a connection with many waiting takes its
    // turn with the others.
    const bool more = connection->RunOne();
    lock.lock();
    if (more) {
      m_ready.push_back(std::move(connection));
    } else {
      lock.unlock();
      // A connection read to its end can go now.
      if (connection->m_readDone.load()) connection->m_server.WantsAttention(connection);
      connection.reset();
      lock.lock();
    }
  }
}

void KadWorkerPool::Stop() {
  std::list<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopping = true;
    m_changed.notify_all();
  }
  for (;;) {
    std::thread t;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_threads.empty()) break;
      t = std::move(m_threads.front());
      m_threads.pop_front();
    }
    if (t.joinable()) t.join();
  }
  std::lock_guard<std::mutex> lock(m_lock);
  for (auto& c : m_ready) {
    std::lock_guard<std::mutex> queue(c->m_queueLock);
    c->m_scheduled = false;
  }
  m_ready.clear();
  m_ended.clear();
}

}  // namespace Kad
