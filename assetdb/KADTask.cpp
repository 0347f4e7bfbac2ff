/*
 * Runs a task's body on a worker thread and shuts that thread down in a fixed order. The thread
 * enters through Entry, runs the body, then reports to the attached task. The owner ends it by
 * raising the shared stop flag, waiting on the thread object and deleting it. Free-space queries
 * go to a replaceable provider, or to statvfs when none is set.
 */
#include "assetdb/KADTask.h"

#include <sys/statvfs.h>

#include <atomic>

#include "foundation/threads/ThreadTaskQueue.h"

namespace {

std::atomic<KADFreeDiskSpaceProvider> g_freeSpaceProvider{nullptr};

}  // namespace

KADTask::KADTask() = default;

KADTask::~KADTask() { StopAndWaitForWorker(); }

void KADTask::SetProgress(float) {}
void KADTask::Notify() {}
void KADTask::SetStatusText(const Zun::String&) {}
void KADTask::NotifyValue(uintptr_t) {}
void KADTask::TaskFinished() {}

void KADTask::SetWorker(KADTaskThread* worker) {
  if (worker == m_worker) return;
  StopAndWaitForWorker();
  // Stopping the previous worker leaves the flag raised, which would tell the new body to stop at
  // its first poll.
  m_stopRequested.store(0);
  m_worker = worker;
}

void KADTask::StopAndWaitForWorker() {
  const auto owner = reinterpret_cast<uintptr_t>(this);
  // A body waiting on a thread task it posted for this task would never
  // return while we wait for it: dropping the task lets its post fail.
  ThreadTaskQueue::Singleton().CancelTasksOfOwner(owner, false);
  if (m_worker) {
    m_stopRequested.store(1);
    m_worker->Lock(Zun::SyncObject::kInfinite);
    m_worker->Unlock();
    delete m_worker;
    m_worker = nullptr;
  }
  // Nothing queued for this task may run once it is gone.
  ThreadTaskQueue::Singleton().CancelTasksOfOwner(owner, false);
}

KADTaskThread::KADTaskThread() : Zun::Thread(&KADTaskThread::Entry, this) {}

KADTaskThread::~KADTaskThread() = default;

uint32_t KADTaskThread::Entry(void* argument) {
  auto* self = static_cast<KADTaskThread*>(argument);
  if (!self->IsDone()) {
    self->SetRunningThreadId(Zun::Thread::CurrentId());
    self->Run();
    self->SetRunningThreadId(0);
  }
  if (KADTask* task = self->m_task) {
    // The running flag drops last, so whoever sees it drop knows TaskFinished has returned.
    task->TaskFinished();
    task->SetRunning(false);
  }
  return 0;
}

bool KADTaskThread::HasEnoughDiskSpace(const char* path) {
  uint64_t freeBytes = 0;
  if (!KADQueryFreeDiskSpace(path, freeBytes)) return false;
  return freeBytes >= kMinimumFreeBytes;
}

bool KADQueryFreeDiskSpace(const char* path, uint64_t& freeBytes) {
  if (KADFreeDiskSpaceProvider provider = g_freeSpaceProvider.load()) return provider(path, freeBytes);
  if (!path) return false;
  struct statvfs info {};
  if (statvfs(path, &info) != 0) return false;
  // Widened before multiplying so the product cannot wrap at 32 bits: 25600 blocks of 4096 bytes
  // give 104857600, exactly the minimum, which passes.
  freeBytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
  return true;
}

KADFreeDiskSpaceProvider KADSetFreeDiskSpaceProvider(KADFreeDiskSpaceProvider provider) {
  return g_freeSpaceProvider.exchange(provider);
}
