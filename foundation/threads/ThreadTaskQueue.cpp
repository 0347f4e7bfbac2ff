#include "foundation/threads/ThreadTaskQueue.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/containers/ChunkList.h"
#include "foundation/threads/MainThread.h"
#include "foundation/threads/TCXCallback.h"
#include "foundation/threads/TaskGuard.h"
#include "foundation/threads/ThreadRWLock.h"
#include "platform/zun/standard/CriticalSection.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/SingleLock.h"
#include "platform/zun/standard/Thread.h"
#include "platform/zun/standard/Time.h"
#include "platform/zun/standard/WEvent.h"

namespace {

constexpr uint32_t kStopPollMs = 10;

// The main thread's side of posting: the message goes out once per service,
// the signal stays set until the main thread services its queue.
struct MainThreadSignal {
  std::atomic<bool> messagePosted{false};
  Zun::WEvent taskPosted{true, false};
};

MainThreadSignal& Signal() {
  static MainThreadSignal signal;
  return signal;
}

// Settles a task that will never run: its callback goes, its lock hold is
// dropped, and a waiting poster learns it was cancelled.
void DropTask(const ThreadTask& task) {
  delete task.callback;
  if (task.lockRecord) task.lockRecord->ReleaseAnonymous();
  if (task.done) {
    task.done->cancelled.store(1);
    task.done->done.store(1);
  }
}

void DropTasks(const std::vector<ThreadTask>& tasks) {
  for (const ThreadTask& task : tasks) DropTask(task);
}

}  // namespace

struct ThreadTaskQueue::Worker {
  ThreadTaskQueue* queue = nullptr;
  Zun::Thread* thread = nullptr;
  bool retired = false;  // under the pool lock: decided to end, no longer counts
};

struct ThreadTaskQueue::Impl {
  std::mutex lock;  // pending and running
  std::condition_variable taskDone;
  ChunkList<ThreadTask, 13> pending;
  std::multiset<const ThreadTask*> running;

  Zun::CriticalSection poolLock;
  std::vector<Worker*> workers;
  std::atomic<float> lastChange{0.0f};
  Zun::WEvent wake{false, false};
  int priority = 0;

  Zun::CriticalSection idleLock;
  uint32_t idleCount = 0;
};

ThreadTaskQueue::ThreadTaskQueue(const char* name) : m(new Impl) {
  std::strncpy(m_name, name ? name : "", sizeof m_name - 1);
  m_name[sizeof m_name - 1] = '\0';
}

ThreadTaskQueue::~ThreadTaskQueue() {
  DropPending(false);
  Stop();
  DropPending(false);  // anything posted without waiting while the workers ended
  delete m;
}

ThreadTaskQueue& ThreadTaskQueue::Singleton() {
  static ThreadTaskQueue queue("singleton");
  return queue;
}

bool ThreadTaskQueue::Post(TCXCallbackBase* callback, uint32_t flags, uintptr_t argument, ThreadRWLock* lockRecord) {
  const bool waits = (flags & kThreadTaskNoWait) == 0;
  if (waits && (flags & GetThreadTaskBit()) == 0) {
    try {
      CallTaskGuarded(callback, argument);
    } catch (...) {
      delete callback;
      throw;
    }
    delete callback;
    return true;
  }

  ThreadTaskDone done;
  const ThreadTask task{callback, argument, lockRecord, flags, waits ? &done : nullptr};
  bool refused = false;
  {
    std::lock_guard<std::mutex> guard(m->lock);
    // Once stopping, nothing will run the task: a waiting poster would wait
    // for ever.
    refused = waits && IsStopping();
    if (!refused) m->pending.Append(task);
  }
  if (refused) {
    DropTask(ThreadTask{callback, argument, lockRecord, flags, nullptr});
    return false;
  }

  if (flags & kThreadTaskMainThread) {
    MainThreadSignal& signal = Signal();
    if (!signal.messagePosted.exchange(true)) PostThreadTaskMessage();
    signal.taskPosted.Set();
  } else {
    WakeWorker();
  }
  if (!waits) return true;
  while (done.done.load() == 0) Zun::Time::Delay(1);
  return done.cancelled.load() == 0;
}

uint32_t ThreadTaskQueue::RunPendingThreadTasks(uint32_t mask) {
  bool ran;
  return RunOne(mask, ran);
}

uint32_t ThreadTaskQueue::RunOne(uint32_t mask, bool& ran) {
  ran = false;
  if (IsStopping()) return 0;
  mask |= GetThreadTaskBit();
  if (mask & kThreadTaskWorker) ResetThreadTaskSignal();

  ThreadTask task;
  bool taken = false;
  bool skipped = false;
  bool workerTaskLeft = false;
  uint32_t queued;
  {
    std::lock_guard<std::mutex> guard(m->lock);
    queued = m->pending.Count();
    if (queued == 0) m->wake.Reset();
    for (auto it = m->pending.Begin(); !it.AtEnd();) {
      if (taken) {
        if ((it.item->flags & kThreadTaskMainThread) == 0) {
          workerTaskLeft = true;
          break;
        }
        m->pending.Next(it);
        continue;
      }
      if (it.item->flags & mask) {
        skipped = true;
        m->pending.Next(it);
        continue;
      }
      task = *it.item;
      it = m->pending.Erase(it);
      m->running.insert(&task);
      taken = true;
    }
  }
  // The main thread may not run what it skipped; a worker may. And the
  // wake is one signal, not a count: tasks posted while no worker had yet
  // taken it woke one worker between them. So whoever takes a task while
  // another a worker could run is still pending passes the wake on, and
  // each woken worker that finds work wakes the next.
  if ((skipped && (mask & kThreadTaskWorker)) || workerTaskLeft) WakeWorker();
  if (!taken) return 0;

  ran = true;
  auto finish = [&](bool completed) {
    delete task.callback;
    if (task.done) {
      if (!completed) task.done->cancelled.store(1);
      task.done->done.store(1);
    }
    std::lock_guard<std::mutex> guard(m->lock);
    m->running.erase(m->running.find(&task));
    m->taskDone.notify_all();
  };
  try {
    CallTaskGuarded(task.callback, task.argument);
  } catch (...) {
    finish(false);
    throw;
  }
  finish(true);
  return queued - 1;
}

bool ThreadTaskQueue::HasPendingTasks() {
  std::lock_guard<std::mutex> guard(m->lock);
  return !m->pending.Empty();
}

void ThreadTaskQueue::CancelTasksOfOwner(uintptr_t owner, bool wait) {
  std::unique_lock<std::mutex> guard(m->lock);
  for (;;) {
    std::vector<ThreadTask> dropped;
    for (auto it = m->pending.Begin(); !it.AtEnd();) {
      if (it.item->argument == owner) {
        dropped.push_back(*it.item);
        it = m->pending.Erase(it);
      } else {
        m->pending.Next(it);
      }
    }
    bool running = false;
    if (wait)
      for (const ThreadTask* task : m->running) running = running || task->argument == owner;
    if (!dropped.empty()) {
      guard.unlock();
      DropTasks(dropped);
      guard.lock();
      continue;  // look again: a running task of the owner may have posted more
    }
    if (!running) return;
    m->taskDone.wait(guard);
  }
}

bool ThreadTaskQueue::IsOwnerTaskRunning(uintptr_t owner) {
  std::lock_guard<std::mutex> guard(m->lock);
  for (const ThreadTask* task : m->running)
    if (task->argument == owner) return true;
  return false;
}

void ThreadTaskQueue::DropPending(bool waitedForOnly) {
  std::vector<ThreadTask> dropped;
  {
    std::lock_guard<std::mutex> guard(m->lock);
    for (auto it = m->pending.Begin(); !it.AtEnd();) {
      if (!waitedForOnly || it.item->done) {
        dropped.push_back(*it.item);
        it = m->pending.Erase(it);
      } else {
        m->pending.Next(it);
      }
    }
  }
  DropTasks(dropped);
}

void ThreadTaskQueue::Stop() {
  m_stopping.store(true);
  {
    Zun::SingleLock pool(&m->poolLock, true);
    ReapWorkers();
    while (!m->workers.empty()) {
      pool.Unlock();
      m->wake.Set();
      Zun::Time::Delay(kStopPollMs);
      pool.Lock();
      ReapWorkers();
    }
  }
  DropPending(true);
}

void ThreadTaskQueue::WakeWorker() {
  {
    Zun::SingleLock pool(&m->poolLock, true);
    ReapWorkers();
    if (!IsStopping()) {
      uint32_t idle;
      {
        Zun::SingleLock idleGuard(&m->idleLock, true);
        idle = m->idleCount;
      }
      bool anyLive = false;
      for (const Worker* worker : m->workers) anyLive = anyLive || !worker->retired;
      if (idle == 0 &&
          (!anyLive || GetApplicationTime() > m->lastChange.load() + kWorkerStartIntervalSeconds))
        StartWorker();
    }
  }
  m->wake.Set();
}

void ThreadTaskQueue::StartWorker() {
  Zun::SingleLock pool(&m->poolLock, true);
  m->lastChange.store(GetApplicationTime());
  Worker* worker = new Worker;
  worker->queue = this;
  worker->thread = new Zun::Thread(&ThreadTaskQueue::WorkerMain, worker);
  if (!worker->thread->Start()) {
    delete worker->thread;
    delete worker;
    return;
  }
  worker->thread->SetPriority(m->priority);
  m->workers.push_back(worker);
}

void ThreadTaskQueue::ReapWorkers() {
  Zun::SingleLock pool(&m->poolLock, true);
  for (auto it = m->workers.begin(); it != m->workers.end();) {
    if ((*it)->thread->HasEnded()) {
      delete (*it)->thread;
      delete *it;
      it = m->workers.erase(it);
    } else {
      ++it;
    }
  }
}

bool ThreadTaskQueue::RetireWorker(Worker& worker) {
  // Decided under the pool lock, so a poster's WakeWorker either sees this
  // worker still idle (and the check below finds its task) or sees it gone
  // and starts another.
  Zun::SingleLock pool(&m->poolLock, true);
  AdjustIdleCount(-1);
  {
    std::lock_guard<std::mutex> guard(m->lock);
    for (auto it = m->pending.Begin(); !it.AtEnd(); m->pending.Next(it))
      if ((it.item->flags & kThreadTaskMainThread) == 0) return false;
  }
  worker.retired = true;
  return true;
}

bool ThreadTaskQueue::HasIdleWorker() {
  Zun::SingleLock guard(&m->idleLock, true);
  return m->idleCount > 0;
}

uint32_t ThreadTaskQueue::IdleWorkerCount() {
  Zun::SingleLock guard(&m->idleLock, true);
  return m->idleCount;
}

void ThreadTaskQueue::AdjustIdleCount(int32_t delta) {
  Zun::SingleLock guard(&m->idleLock, true);
  m->idleCount += static_cast<uint32_t>(delta);
  if (m->idleCount != 0) m->lastChange.store(GetApplicationTime());
}

void ThreadTaskQueue::ReserveWorkers(uint32_t count) {
  Zun::SingleLock pool(&m->poolLock, true);
  ReapWorkers();
  uint32_t live = 0;
  for (const Worker* worker : m->workers) live += worker->retired ? 0 : 1;
  for (; live < count && !IsStopping(); ++live) {
    const size_t before = m->workers.size();
    StartWorker();
    if (m->workers.size() == before) break;
  }
}

uint32_t ThreadTaskQueue::WorkerCount() {
  Zun::SingleLock pool(&m->poolLock, true);
  ReapWorkers();
  return static_cast<uint32_t>(m->workers.size());
}

uint32_t ThreadTaskQueue::WorkerMain(void* argument) {
  Worker& worker = *static_cast<Worker*>(argument);
  ThreadTaskQueue& queue = *worker.queue;
  uint32_t idleSince = Zun::Time::Ms();
  for (;;) {
    for (;;) {
      bool ran;
      const uint32_t more = queue.RunOne(0, ran);
      if (ran) idleSince = Zun::Time::Ms();
      if (more == 0) break;
    }
    queue.AdjustIdleCount(1);
    if (queue.IsStopping()) {
      queue.AdjustIdleCount(-1);
      break;
    }
    // Only work restarts the idle time: a wake that finds nothing to do does
    // not keep a worker alive. The idle time is measured on the program's
    // clock, so a worker retires only once that clock says 30 s went by.
    bool woken = false;
    for (uint32_t idleFor = Zun::Time::Ms() - idleSince; idleFor < kWorkerIdleMs && !queue.IsStopping();
         idleFor = Zun::Time::Ms() - idleSince) {
      if ((woken = queue.m->wake.Wait(kWorkerIdleMs - idleFor))) break;
    }
    if (woken) {
      queue.AdjustIdleCount(-1);
      continue;
    }
    if (queue.RetireWorker(worker)) break;
  }
  return 0;
}

bool PostThreadTask(ThreadTaskQueue& queue, TCXCallbackBase* callback, uint32_t flags, uintptr_t argument,
                    ThreadRWLock* lockRecord) {
  return queue.Post(callback, flags, argument, lockRecord);
}

void ServiceMainThread(ThreadTaskQueue& queue) {
  UpdateApplicationClock();
  uint32_t more = queue.RunPendingThreadTasks(0);
  while (more != 0) {
    if (queue.RunPendingThreadTasks(0) == 0) break;
    --more;
  }
  Zun::PStringCache::CollectGarbage();
}

bool WaitForThreadTaskSignal(uint32_t ms) { return Signal().taskPosted.Wait(ms); }

void ResetThreadTaskSignal() {
  MainThreadSignal& signal = Signal();
  signal.messagePosted.store(false);
  signal.taskPosted.Reset();
}
