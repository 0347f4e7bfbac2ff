#pragma once
// An engine thread (Zun::Thread): made with an entry function and its
// argument, started by Start. Lock waits for the thread to end. Destroying a
// started thread asks it to stop and waits for it to end.

#include <cstdint>

#include "platform/zun/standard/SyncObject.h"

namespace Zun {

class Thread : public SyncObject {
 public:
  using Entry = uint32_t (*)(void* argument);

  Thread(Entry entry, void* argument);
  ~Thread() override;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the thread once; false when already started or the system
  // refuses. When it returns true, Id() is known.
  bool Start();
  // Sets the stop request that the entry polls through IsDone.
  void RequestStop();
  bool IsDone() const;
  bool IsStarted() const;
  // Started and the entry has returned.
  bool HasEnded() const;
  // Waits up to timeoutMs for the entry to return; true when it has (also
  // for a thread never started).
  bool Join(uint32_t timeoutMs = kInfinite);
  // The OS thread id, 0 before Start.
  uint32_t Id() const;
  uint32_t ExitCode() const;
  // Kept for callers that read it back; the OS scheduling is not changed.
  void SetPriority(int priority);
  int Priority() const;

  bool Lock(uint32_t timeoutMs = kInfinite) override { return Join(timeoutMs); }
  bool Unlock() override { return true; }

  static uint32_t CurrentId();
  static uint32_t GetProcessId();
  static bool IsProcessAlive(uint32_t processId);

 private:
  struct Impl;
  Impl* m_impl;
};

}  // namespace Zun
