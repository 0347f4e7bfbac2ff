#pragma once
// Work in two halves: a load half that may run on a background worker and a
// finish half that runs on the thread that needs the result. A request is
// queued with an OverlappedResourceSystem; whoever needs it now calls
// CompleteOrCancel, which takes it back from the worker (or waits for the
// load in flight) and finishes it on the calling thread.

#include <atomic>
#include <cstdint>

#include "platform/zun/standard/String.h"

class Overlapped;
class OverlappedResourceSystem;

class OverlappedResource {
 public:
  enum State : uint32_t {
    kIdle = 0,       // idle, failed or cancelled
    kQueued = 1,     // waiting for the worker
    kLoading = 2,    // the worker runs its load half
    kLoaded = 3,     // loaded, waiting to be finished
    kFinished = 4,
    kWithdrawn = 5,  // taken back from the queue; the caller loads it
  };

  // Created at the current application seconds; name "unknown" when none.
  explicit OverlappedResource(OverlappedResourceSystem* system = nullptr, const char* name = nullptr);
  virtual ~OverlappedResource();
  OverlappedResource(const OverlappedResource&) = delete;
  OverlappedResource& operator=(const OverlappedResource&) = delete;

  // The two halves; the base ones succeed.
  virtual bool Load();
  virtual bool Finish();

  // Settles the request on the calling thread; true when it ends finished.
  static bool CompleteOrCancel(OverlappedResource* request);
  // Sets the cancel flag, then settles: a request not yet loaded ends idle
  // without running either half.
  static bool Cancel(OverlappedResource* request);

  // Runs the load half on the calling thread: state 3 on success, else 0.
  void LoadHere();

  uint32_t GetState() const { return m_state.load(); }
  bool IsCancelled() const { return m_cancel.load(); }
  const Zun::String& Name() const { return m_name; }
  float Created() const { return m_created; }
  Overlapped* Owner() const { return m_owner; }
  void SetOwner(Overlapped* owner) { m_owner = owner; }
  OverlappedResourceSystem* System() const { return m_system; }

 private:
  friend class OverlappedResourceSystem;
  Overlapped* m_owner = nullptr;
  OverlappedResourceSystem* m_system;
  Zun::String m_name;
  float m_priority = 0.0f;  // age in seconds while queued; under the queue lock
  std::atomic<uint32_t> m_state{kIdle};
  float m_created;
  std::atomic<bool> m_cancel{false};
};

// A request whose halves are plain functions of one user pointer; a missing
// function counts as success.
class OverlappedResourceCallback : public OverlappedResource {
 public:
  using Function = bool (*)(void* user);

  OverlappedResourceCallback(OverlappedResourceSystem* system, void* user, Function load, Function finish,
                             const char* name = nullptr);

  bool Load() override;
  bool Finish() override;
  void* User() const { return m_user; }

 private:
  void* m_user;
  Function m_load;
  Function m_finish;
};

// The owner's handle on its request. Destroying it cancels and settles the
// request, then deletes it.
class Overlapped {
 public:
  Overlapped() = default;
  virtual ~Overlapped();
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;

  OverlappedResource* Request() const { return m_request; }
  // Takes ownership of the request.
  void SetRequest(OverlappedResource* request) { m_request = request; }
  // A settled request (idle or finished) is deleted and the handle cleared:
  // 2. A request still in progress stays: 1. No request: 0.
  int ReleaseRequestIfDone();

 private:
  OverlappedResource* m_request = nullptr;
};

// Makes a callback request for the owner (who takes it) and submits it to the
// system. With no system, or when the system's queue is full, the load half
// runs at once on the calling thread; the finish half waits for completion.
OverlappedResourceCallback* CreateOverlappedResourceCallback(Overlapped* owner, OverlappedResourceSystem* system,
                                                             void* user, OverlappedResourceCallback::Function load,
                                                             OverlappedResourceCallback::Function finish,
                                                             const char* name = nullptr);
