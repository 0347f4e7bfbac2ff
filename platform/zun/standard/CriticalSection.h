/*
 * Declares a lock that can be used directly or through the SyncObject interface.
 */
#pragma once
// A recursive lock within the process (Zun::CriticalSection).

#include <cstddef>

#include "platform/zun/standard/SyncObject.h"

namespace Zun {

class CriticalSection : public SyncObject {
 public:
  CriticalSection();
  ~CriticalSection() override;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter();
  void Leave();
  bool TryEnter();
  bool Lock(uint32_t timeoutMs = kInfinite) override;
  bool Unlock() override;

 private:
  // Raw room for the mutex, whose type this header doesn't need; it must fit 64 bytes.
  alignas(16) unsigned char m_storage[64];
};

}  // namespace Zun
