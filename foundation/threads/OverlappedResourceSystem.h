#pragma once
// One background worker that runs the load halves of overlapped requests,
// oldest first, and the bookkeeping that lets callers take requests back and
// finish them: the loaded list and eight completion slots. The program
// reaches it through one process-wide pointer, null unless a system is
// installed there.

#include <cstdint>

class OverlappedResource;

class OverlappedResourceSystem {
 public:
  static constexpr uint32_t kMaxQueued = 5000;
  static constexpr uint32_t kSlotCount = 8;

  // Starts the worker.
  OverlappedResourceSystem();
  // Ends the worker after its current load. Requests still queued are left
  // withdrawn (their callers load them), loaded ones keep their loads; none
  // refers to the system afterwards.
  virtual ~OverlappedResourceSystem();
  OverlappedResourceSystem(const OverlappedResourceSystem&) = delete;
  OverlappedResourceSystem& operator=(const OverlappedResourceSystem&) = delete;

  static OverlappedResourceSystem* Current();
  // Installs the process-wide system (null: none); returns the previous one.
  static OverlappedResourceSystem* SetCurrent(OverlappedResourceSystem* system);

  // Queues the request for the worker; true when queued. A request already in
  // the system's hands (queued, loading, loaded) is left alone. When the
  // queue holds kMaxQueued requests, the load half runs here instead.
  bool Submit(OverlappedResource* request);

  // Probes for tests and diagnostics.
  uint32_t QueuedCount();
  uint32_t LoadedCount();
  int WorkerPriority() const;
  uint32_t WorkerThreadId() const;

 private:
  friend class OverlappedResource;
  struct Impl;

  static uint32_t WorkerMain(void* system);
  void RunWorker();
  // Out of the queue (state 5), or waits for the load in flight to end.
  void TakeBack(OverlappedResource* request);
  void RemoveLoaded(OverlappedResource* request);
  // A slot of its own for the request (shared with, and waiting for, another
  // caller settling the same request).
  uint32_t AcquireSlot(OverlappedResource* request);
  void ReleaseSlot(uint32_t slot);

  Impl* m;
};
