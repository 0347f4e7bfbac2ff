#pragma once
// A fixed sequence of callbacks run one after another through a thread-task
// queue, each on the kind of thread its flags name (1 main thread, 16
// worker), with a wait for the whole sequence. Steps are added, then the
// chain is started once; it owns the step callbacks.

#include <atomic>
#include <cstdint>
#include <deque>

#include "foundation/threads/ThreadTaskQueue.h"
#include "platform/zun/standard/WEvent.h"

class TCXCallbackBase;

class KorvexWorkerCallChain {
 public:
  KorvexWorkerCallChain();
  // Deletes the steps that have not run. A chain still running is first
  // taken out of its queue.
  ~KorvexWorkerCallChain();
  KorvexWorkerCallChain(const KorvexWorkerCallChain&) = delete;
  KorvexWorkerCallChain& operator=(const KorvexWorkerCallChain&) = delete;

  // Appends a step; flag 8 is always added, so posting a step never blocks.
  void AddStep(TCXCallbackBase* callback, uint32_t flags);
  // Posts the first step to the queue; without steps it does nothing.
  void Start(ThreadTaskQueue& queue = ThreadTaskQueue::Singleton());
  // Posts the front step, or ends the chain when none is left.
  void RunNextStep();
  // The posted task: runs the front step (with argument 0), deletes it and
  // posts the next. The argument is ignored.
  void RunFrontStep(uintptr_t argument);
  // Returns once every step has run, servicing the queue meanwhile so that
  // main-thread steps run when the main thread waits. False when the queue
  // stopped before the chain finished (its remaining steps never run).
  bool WaitUntilDone();

  bool IsRunning() const { return m_running.load(); }
  size_t StepsLeft() const { return m_steps.size(); }

 private:
  std::atomic<bool> m_running{false};
  std::deque<ThreadTask> m_steps;
  Zun::WEvent m_done{true, true};
  ThreadTaskQueue* m_queue = nullptr;
};
