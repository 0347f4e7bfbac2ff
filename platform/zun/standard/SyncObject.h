#pragma once
// Base of the engine's waitable objects, so SingleLock can take any of them.

#include <cstdint>

namespace Zun {

class SyncObject {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  virtual ~SyncObject() = default;
  // Waits up to timeoutMs (kInfinite: no limit) to take the object; true when taken.
  virtual bool Lock(uint32_t timeoutMs = kInfinite) = 0;
  virtual bool Unlock() = 0;
};

}  // namespace Zun
