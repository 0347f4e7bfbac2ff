#pragma once
// A signed 32-bit count changed only by atomic steps, so counted handles may
// be copied and released on several threads.

#include <atomic>
#include <cstdint>

namespace Zun {

class ProtectedLong {
 public:
  explicit ProtectedLong(int32_t value = 0) : m_value(value) {}
  ProtectedLong(const ProtectedLong&) = delete;
  ProtectedLong& operator=(const ProtectedLong&) = delete;

  // Both return the new value.
  int32_t Increment() { return m_value.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t Decrement() { return m_value.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  int32_t Get() const { return m_value.load(std::memory_order_acquire); }
  void Set(int32_t value) { m_value.store(value, std::memory_order_release); }

 private:
  std::atomic<int32_t> m_value;
};

}  // namespace Zun
