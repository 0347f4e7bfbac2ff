#pragma once
// Internal: the recursive mutex that CriticalSection and Mutex keep in their
// inline storage (so their headers need not include <mutex>). A wait with a
// limit polls try_lock: waits with a limit are rare, and this keeps every
// lock operation one the thread sanitizer understands.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>

#include "platform/zun/standard/SyncObject.h"

namespace Zun::RecursiveLock {

using Type = std::recursive_mutex;

template <size_t N>
Type& In(unsigned char (&storage)[N]) {
  static_assert(sizeof(Type) <= N && alignof(Type) <= 16);
  return *std::launder(reinterpret_cast<Type*>(storage));
}

inline bool TimedLock(Type& m, uint32_t timeoutMs) {
  if (timeoutMs == SyncObject::kInfinite) {
    m.lock();
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (m.try_lock()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

}  // namespace Zun::RecursiveLock
