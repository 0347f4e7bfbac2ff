#pragma once
// Helpers for the thread-task suites: a callback made from a lambda that
// counts its own destruction, and a watchdog that ends a hung test run.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "foundation/threads/TCXCallback.h"

namespace TaskTest {

class LambdaCallback : public TCXCallbackBase {
 public:
  LambdaCallback(std::function<int32_t(uintptr_t)> body, std::atomic<int>* destroyed = nullptr)
      : m_body(std::move(body)), m_destroyed(destroyed) {}
  ~LambdaCallback() override {
    if (m_destroyed) m_destroyed->fetch_add(1);
  }
  int32_t Invoke(uintptr_t argument) override { return m_body(argument); }

 private:
  std::function<int32_t(uintptr_t)> m_body;
  std::atomic<int>* m_destroyed;
};

// Aborts the whole run when the test it guards is still going after the
// limit, so a deadlock shows up as a failure instead of a stuck CI job.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(120))
      : m_thread([this, limit] {
          std::unique_lock<std::mutex> guard(m_lock);
          if (!m_changed.wait_for(guard, limit, [this] { return m_done; })) {
            std::fprintf(stderr, "watchdog: the test did not finish in time\n");
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_done = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_done = false;
  std::thread m_thread;
};

// Spins (yielding) until the condition holds; the watchdog bounds it.
template <typename Condition>
void SpinUntil(Condition condition) {
  while (!condition()) std::this_thread::yield();
}

}  // namespace TaskTest
