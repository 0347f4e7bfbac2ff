#pragma once
// Long-running database work: a task (a results log that the work reports
// into, plus the flags its owner and its worker share) and the worker
// thread that runs the task's body.
//
// A derived task creates its worker, attaches itself (SetWorker), marks
// itself running and starts the thread. The body polls IsStopRequested;
// destroying the task asks it to stop and waits for the body to return.
// A derived task whose overrides the worker may still call (TaskFinished,
// progress, status) must call StopAndWaitForWorker in its own destructor,
// so no override is reached while its object is already half destroyed.

#include <atomic>
#include <cstdint>

#include "commandline/ResultsLog.h"
#include "platform/zun/standard/String.h"
#include "platform/zun/standard/Thread.h"

class KADTaskThread;

class KADTask : public ResultsLog {
 public:
  KADTask();
  // Stops and waits for the worker (without limit), then deletes it; see
  // StopAndWaitForWorker.
  ~KADTask() override;

  // Progress of the body as a fraction; the base ignores it.
  virtual void SetProgress(float fraction);
  virtual void Notify();
  // The body's current status line; the base ignores it.
  virtual void SetStatusText(const Zun::String& text);
  virtual void NotifyValue(uintptr_t value);
  // Called on the worker thread once the body has returned (or was never
  // run because the thread was asked to stop first).
  virtual void TaskFinished();
  virtual int32_t SecondQuery() { return 0; }

  // Owns worker from now on (a previous one is stopped and deleted first).
  void SetWorker(KADTaskThread* worker);
  KADTaskThread* Worker() const { return m_worker; }

  void RequestStop() { m_stopRequested.store(1); }
  bool IsStopRequested() const { return m_stopRequested.load() != 0; }
  void SetRunning(bool running) { m_running.store(running ? 1 : 0); }
  bool IsRunning() const { return m_running.load() != 0; }

 protected:
  // Sets the stop request, waits for the worker to end and deletes it.
  // Thread tasks queued with this task as their owner are dropped unrun,
  // before the wait (so a body waiting on one is let go) and after it.
  void StopAndWaitForWorker();

 private:
  // Both flags are written by one thread and read by another.
  std::atomic<uint8_t> m_stopRequested{0};
  std::atomic<uint8_t> m_running{0};
  KADTaskThread* m_worker = nullptr;
};

class KADTaskThread : public Zun::Thread {
 public:
  // 100 MiB: less free space than this and a task refuses to write.
  static constexpr uint64_t kMinimumFreeBytes = 104857600u;

  // The thread is made, not started; no task yet.
  KADTaskThread();
  ~KADTaskThread() override;

  // The task body; the base does nothing.
  virtual void Run() {}
  // True when the volume holding path has at least kMinimumFreeBytes free
  // for this user; false when the free space cannot be learned.
  virtual bool HasEnoughDiskSpace(const char* path);

  void AttachTask(KADTask* task) { m_task = task; }
  KADTask* Task() const { return m_task; }
  // The id of the thread running the body, 0 while none is.
  uint32_t RunningThreadId() const { return m_runningThreadId.load(); }

 protected:
  void SetRunningThreadId(uint32_t id) { m_runningThreadId.store(id); }

 private:
  static uint32_t Entry(void* argument);

  std::atomic<uint32_t> m_runningThreadId{0};
  KADTask* m_task = nullptr;
};

// The bytes free to this user on the volume holding path; false when the
// system cannot tell.
using KADFreeDiskSpaceProvider = bool (*)(const char* path, uint64_t& freeBytes);
bool KADQueryFreeDiskSpace(const char* path, uint64_t& freeBytes);
// Replaces the free-space query (null: the system's); returns the previous one.
KADFreeDiskSpaceProvider KADSetFreeDiskSpaceProvider(KADFreeDiskSpaceProvider provider);
