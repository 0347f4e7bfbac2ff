#pragma once
// An unnamed mutex (Zun::Mutex), recursive for its owning thread.

#include "platform/zun/standard/SyncObject.h"

namespace Zun {

class Mutex : public SyncObject {
 public:
  explicit Mutex(bool initiallyOwned = false);
  ~Mutex() override;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  bool Lock(uint32_t timeoutMs = kInfinite) override;
  bool Unlock() override;

 private:
  alignas(16) unsigned char m_storage[64];
};

}  // namespace Zun
