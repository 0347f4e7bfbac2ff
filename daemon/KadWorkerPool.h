#pragma once
// The bounded pool of threads that carry out the connections' requests.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Kad {

class KadClientConnection;

// The workers that carry out requests: started as work comes, at most a
// fixed number, and ended after a while without work (a few stay). A
// worker that waits long for someone else (a client's callback answer, the
// command host) does not count against that number while it waits, so the
// others' requests get a worker meanwhile; at most maxWaiting wait so.
class KadWorkerPool {
 public:
  explicit KadWorkerPool(size_t maxWorkers, size_t maxWaiting = 1024);
  ~KadWorkerPool();
  KadWorkerPool(const KadWorkerPool&) = delete;
  KadWorkerPool& operator=(const KadWorkerPool&) = delete;

  // The connection has requests and no worker yet.
  void Schedule(std::shared_ptr<KadClientConnection> connection);
  // Lets the running requests end and ends every worker.
  void Stop();
  size_t Workers();
  void SetMaxWaiting(size_t maxWaiting);
  // Starts a worker when work waits that none takes (one the system
  // refused before).
  void Grow();

  // Marks the calling worker of this pool as waiting for as long as it
  // lives; nothing on any other thread.
  class Waiting {
   public:
    explicit Waiting(KadWorkerPool& pool);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    KadWorkerPool* m_pool = nullptr;
  };

 private:
  void Work();
  // Workers not waiting; with m_lock.
  size_t Working() const { return m_threads.size() - m_ended.size() - m_waiting; }
  // Another worker when work waits and none is idle to take it; with m_lock.
  void GrowForReady();

  const size_t m_max;
  size_t m_maxWaiting;
  size_t m_waiting = 0;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<std::shared_ptr<KadClientConnection>> m_ready;
  std::list<std::thread> m_threads;
  std::vector<std::thread::id> m_ended;
  size_t m_idle = 0;
  bool m_stopping = false;
  bool m_refusedTold = false;
};

}  // namespace Kad
