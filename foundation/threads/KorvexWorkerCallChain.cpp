#include "foundation/threads/KorvexWorkerCallChain.h"

#include "foundation/threads/TCXCallback.h"
#include "foundation/threads/TaskGuard.h"

namespace {

// How long a waiter sleeps on the done event when it found no task to run.
constexpr uint32_t kIdleWaitMs = 10;

}  // namespace

KorvexWorkerCallChain::KorvexWorkerCallChain() = default;

KorvexWorkerCallChain::~KorvexWorkerCallChain() {
  // A queued or running step still points at this chain.
  if (m_running.load() && m_queue) m_queue->CancelTasksOfOwner(reinterpret_cast<uintptr_t>(this), true);
  for (const ThreadTask& step : m_steps) delete step.callback;
}

void KorvexWorkerCallChain::AddStep(TCXCallbackBase* callback, uint32_t flags) {
  ThreadTask step;
  step.callback = callback;
  step.argument = reinterpret_cast<uintptr_t>(this);
  step.flags = flags | kThreadTaskNoWait;
  m_steps.push_back(step);
}

void KorvexWorkerCallChain::Start(ThreadTaskQueue& queue) {
  if (m_steps.empty()) return;
  m_done.Reset();
  m_running.store(true);
  m_queue = &queue;
  RunNextStep();
}

void KorvexWorkerCallChain::RunNextStep() {
  if (m_steps.empty()) {
    m_running.store(false);
    // The waiter may delete the chain as soon as this is set: nothing of the
    // chain is touched afterwards (the event wakes its waiters under its own
    // lock, so even Set's end is safe).
    m_done.Set();
    return;
  }
  const ThreadTask& front = m_steps.front();
  auto* run = new TCXCallbackCPPVoidPtr<KorvexWorkerCallChain>(this, &KorvexWorkerCallChain::RunFrontStep);
  PostThreadTask(*m_queue, run, front.flags, front.argument, front.lockRecord);
}

void KorvexWorkerCallChain::RunFrontStep(uintptr_t) {
  TCXCallbackBase* callback = m_steps.front().callback;
  CallStepGuarded(callback);
  m_steps.pop_front();
  delete callback;
  RunNextStep();
}

bool KorvexWorkerCallChain::WaitUntilDone() {
  if (m_done.Wait(0)) return true;
  for (;;) {
    if (m_queue->IsStopping()) {
      // Nothing will run the remaining steps. Make sure no step of ours is
      // still running or queued before the caller may let the chain go.
      m_queue->CancelTasksOfOwner(reinterpret_cast<uintptr_t>(this), true);
      return m_done.Wait(0);
    }
    const uint32_t more = m_queue->RunPendingThreadTasks(0);
    if (m_done.Wait(more != 0 ? 0 : kIdleWaitMs)) return true;
  }
}
