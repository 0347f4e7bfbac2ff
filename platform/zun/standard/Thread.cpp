/*
 * Runs an entry function on a std::thread and reports its progress through atomics and two
 * manual-reset events in Impl. Start launches the thread and waits on running; Join waits on
 * finished before joining the std::thread. Stopping is cooperative: RequestStop only raises a
 * flag, which the entry has to poll through IsDone.
 */
#include "platform/zun/standard/Thread.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "platform/os/Process.h"
#include "platform/zun/standard/WEvent.h"

namespace Zun {

struct Thread::Impl {
  Entry entry;
  void* argument;
  std::thread thread;
  std::atomic<bool> started{false};
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> ended{false};
  std::atomic<uint32_t> id{0};
  std::atomic<uint32_t> exitCode{0};
  std::atomic<int> priority{0};
  WEvent running{true, false};  // set once the new thread has published its id
  WEvent finished{true, false};
  std::atomic<bool> joined{false};
};

Thread::Thread(Entry entry, void* argument) : m_impl(new Impl) {
  m_impl->entry = entry;
  m_impl->argument = argument;
}

Thread::~Thread() {
  if (m_impl->started.load()) {
    // An entry that neither polls IsDone nor returns keeps the destructor waiting here for good.
    RequestStop();
    Join(kInfinite);
  }
  delete m_impl;
}

bool Thread::Start() {
  Impl* impl = m_impl;
  if (!impl->entry || impl->started.exchange(true)) return false;
  try {
    impl->thread = std::thread([impl] {
      impl->id.store(OSSupport::GetCurrentThreadId());
      impl->running.Set();
      // The exit code and ended are stored before finished is set, so both are up to date once
      // Join returns true.
      impl->exitCode.store(impl->entry(impl->argument));
      impl->ended.store(true);
      impl->finished.Set();
    });
  } catch (const std::system_error&) {
    // Cleared so that Start can be tried again and the destructor does not wait for a thread that
    // never ran.
    impl->started.store(false);
    return false;
  }
  impl->running.Wait();
  return true;
}

void Thread::RequestStop() { m_impl->stopRequested.store(true); }

bool Thread::IsDone() const { return m_impl->stopRequested.load(); }

bool Thread::IsStarted() const { return m_impl->started.load(); }

bool Thread::HasEnded() const { return m_impl->ended.load(); }

bool Thread::Join(uint32_t timeoutMs) {
  if (!m_impl->started.load()) return true;
  if (!m_impl->finished.Wait(timeoutMs)) return false;
  // A std::thread can be joined only once; the exchange picks one caller, and repeated Joins skip
  // it.
  if (!m_impl->joined.exchange(true)) m_impl->thread.join();
  return true;
}

uint32_t Thread::Id() const { return m_impl->id.load(); }

uint32_t Thread::ExitCode() const { return m_impl->exitCode.load(); }

void Thread::SetPriority(int priority) { m_impl->priority.store(priority); }

int Thread::Priority() const { return m_impl->priority.load(); }

uint32_t Thread::CurrentId() { return OSSupport::GetCurrentThreadId(); }

uint32_t Thread::GetProcessId() { return OSSupport::GetProcessId(); }

bool Thread::IsProcessAlive(uint32_t processId) { return OSSupport::IsProcessAlive(processId); }

}  // namespace Zun
