#pragma once
// The queue of thread tasks. A task (a callback and a word) is posted either
// to the main thread, which runs it when it next services the queue, or to a
// pool of worker threads that the queue starts on demand and that end after
// 30 s without work. A poster may wait until its task has run.
//
// Task flags: 1 main thread only; 16 workers only; 8 do not wait (the task is
// always queued); 2 and 4 are class bits a servicing thread may mask out. A
// thread runs a task only when (flags & (its own bit | mask)) == 0, its own
// bit being 16 on the main thread and 1 elsewhere.

#include <atomic>
#include <cstdint>

class TCXCallbackBase;
class ThreadRWLock;

enum ThreadTaskFlag : uint32_t {
  kThreadTaskMainThread = 1,
  kThreadTaskClass2 = 2,
  kThreadTaskClass4 = 4,
  kThreadTaskNoWait = 8,
  kThreadTaskWorker = 16,
};

// The poster's two bytes, written by whoever settles its task.
struct ThreadTaskDone {
  std::atomic<uint8_t> done{0};
  std::atomic<uint8_t> cancelled{0};
};

struct ThreadTask {
  TCXCallbackBase* callback = nullptr;  // owned by the queue while queued
  uintptr_t argument = 0;               // also the task's owner
  ThreadRWLock* lockRecord = nullptr;   // one hold dropped when the task is dropped unrun
  uint32_t flags = 0;
  ThreadTaskDone* done = nullptr;       // null when nobody waits
};

class ThreadTaskQueue {
 public:
  explicit ThreadTaskQueue(const char* name = "queue");
  // Drops every pending task (a waiting poster gets false), then stops.
  ~ThreadTaskQueue();
  ThreadTaskQueue(const ThreadTaskQueue&) = delete;
  ThreadTaskQueue& operator=(const ThreadTaskQueue&) = delete;

  // The program's one queue, "singleton".
  static ThreadTaskQueue& Singleton();

  // See PostThreadTask.
  bool Post(TCXCallbackBase* callback, uint32_t flags, uintptr_t argument, ThreadRWLock* lockRecord = nullptr);
  // Runs at most one task meant for the calling thread. 0 when none ran or
  // the queue is stopping, else the number queued when it looked, minus 1;
  // callers loop while it is non-zero.
  uint32_t RunPendingThreadTasks(uint32_t mask);
  bool HasPendingTasks();
  // Drops every pending task whose argument is owner (a waiting poster gets
  // false); with wait, also waits until no task of that owner is running.
  void CancelTasksOfOwner(uintptr_t owner, bool wait);
  bool IsOwnerTaskRunning(uintptr_t owner);
  // Ends the workers. Afterwards nothing runs tasks, so posters that wait are
  // let go at once (false) and later waiting posts fail at once.
  void Stop();
  bool IsStopping() const { return m_stopping.load(); }

  // Wakes an idle worker, or starts one when none is idle and either there
  // is none or the application clock is 5 s past the last pool change.
  void WakeWorker();
  // Starts workers until count of them are live, without the interval: for
  // a poster about to queue that many tasks meant to run side by side.
  void ReserveWorkers(uint32_t count);
  bool HasIdleWorker();
  // Workers waiting for work.
  uint32_t IdleWorkerCount();
  void AdjustIdleCount(int32_t delta);
  // Live workers, after letting go of those that have ended.
  uint32_t WorkerCount();

  const char* Name() const { return m_name; }

  // A worker retires after this long without work; a new worker needs this
  // long (application clock) since the last pool change while others exist.
  static constexpr uint32_t kWorkerIdleMs = 30000;
  static constexpr float kWorkerStartIntervalSeconds = 5.0f;

 private:
  struct Impl;
  struct Worker;

  static uint32_t WorkerMain(void* worker);
  uint32_t RunOne(uint32_t mask, bool& ran);
  void StartWorker();
  void ReapWorkers();
  bool RetireWorker(Worker& worker);
  // Drops pending tasks unrun: all of them, or only those a poster waits for.
  void DropPending(bool waitedForOnly);

  Impl* m;
  std::atomic<bool> m_stopping{false};
  char m_name[32];
};

// Runs the task at once when the calling thread may run it and flag 8 is not
// given; else queues it (main-thread tasks post the thread-task message once
// per service and set the task-posted signal; others wake a worker) and,
// without flag 8, waits for it. The callback belongs to the queue in every
// case. True when the task ran or was queued with flag 8; false when it was
// dropped unrun (queue destroyed, stopped or owner cancelled).
bool PostThreadTask(ThreadTaskQueue& queue, TCXCallbackBase* callback, uint32_t flags, uintptr_t argument,
                    ThreadRWLock* lockRecord = nullptr);

// The main thread's idle step: moves the application clock, runs at most as
// many tasks as were queued when it started, trims the string cache.
void ServiceMainThread(ThreadTaskQueue& queue = ThreadTaskQueue::Singleton());

// Waits up to ms for the task-posted signal; true when it was set.
bool WaitForThreadTaskSignal(uint32_t ms);
// Clears the message-posted flag and the task-posted signal.
void ResetThreadTaskSignal();
