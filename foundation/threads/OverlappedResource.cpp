/*
 * Runs a request in two steps, Load and then Finish, and tracks it in an atomic state that ends as
 * finished or, on failure or cancel, idle. With a system the load may happen elsewhere;
 * CompleteOrCancel takes the request back, holds a slot and does the remaining steps on the
 * calling thread. Overlapped owns a request and cancels it before deletion, while
 * CreateOverlappedResourceCallback links the two and hands the request over for loading.
 */
#include "foundation/threads/OverlappedResource.h"

#include "foundation/threads/OverlappedResourceSystem.h"
#include "platform/zun/standard/Time.h"

OverlappedResource::OverlappedResource(OverlappedResourceSystem* system, const char* name)
    : m_system(system),
      m_name(name && *name ? name : "unknown"),
      m_created(static_cast<float>(Zun::Time::GetSeconds())) {}

OverlappedResource::~OverlappedResource() = default;

bool OverlappedResource::Load() { return true; }

bool OverlappedResource::Finish() { return true; }

// Finish is not run here, so a successful request stays at kLoaded until CompleteOrCancel settles
// it.
void OverlappedResource::LoadHere() { m_state.store(Load() ? kLoaded : kIdle); }

bool OverlappedResource::CompleteOrCancel(OverlappedResource* request) {
  if (!request) return false;
  OverlappedResourceSystem* system = request->m_system;
  const uint32_t state = request->GetState();
  if (system && (state == kQueued || state == kLoading)) system->TakeBack(request);
  if (request->GetState() == kFinished) return true;

  const uint32_t slot = system ? system->AcquireSlot(request) : 0;
  // Another caller may have settled it while this one waited for the slot.
  uint32_t now = request->GetState();
  // A request that has loaded still gets its Finish after a cancel; the flag checked below only
  // keeps Load from starting.
  if (now == kLoaded) {
    if (system) system->RemoveLoaded(request);
    now = request->Finish() ? kFinished : kIdle;
    request->m_state.store(now);
  }
  if (now != kFinished) {
    if (request->IsCancelled()) {
      now = kIdle;
      request->m_state.store(now);
    }
    // An idle request is not tried again: a failed load or a cancel makes the answer false.
    if (now != kIdle) {
      now = request->Load() ? kLoaded : kIdle;
      request->m_state.store(now);
      if (now == kLoaded) {
        now = request->Finish() ? kFinished : kIdle;
        request->m_state.store(now);
      }
    }
  }
  // The paths above all lead here; a return added after AcquireSlot would keep the slot taken.
  if (system) system->ReleaseSlot(slot);
  return now == kFinished;
}

bool OverlappedResource::Cancel(OverlappedResource* request) {
  if (!request) return false;
  // The flag goes up first so that CompleteOrCancel drops an unloaded request instead of loading
  // it here.
  request->m_cancel.store(true);
  return CompleteOrCancel(request);
}

OverlappedResourceCallback::OverlappedResourceCallback(OverlappedResourceSystem* system, void* user, Function load,
                                                       Function finish, const char* name)
    : OverlappedResource(system, name), m_user(user), m_load(load), m_finish(finish) {}

bool OverlappedResourceCallback::Load() { return m_load ? m_load(m_user) : true; }

bool OverlappedResourceCallback::Finish() { return m_finish ? m_finish(m_user) : true; }

Overlapped::~Overlapped() {
  if (!m_request) return;
  OverlappedResource::Cancel(m_request);
  delete m_request;
}

int Overlapped::ReleaseRequestIfDone() {
  if (!m_request) return 0;
  const uint32_t state = m_request->GetState();
  // kLoaded also counts as pending, since Finish has yet to run.
  if (state != OverlappedResource::kIdle && state != OverlappedResource::kFinished) return 1;
  delete m_request;
  m_request = nullptr;
  return 2;
}

OverlappedResourceCallback* CreateOverlappedResourceCallback(Overlapped* owner, OverlappedResourceSystem* system,
                                                             void* user, OverlappedResourceCallback::Function load,
                                                             OverlappedResourceCallback::Function finish,
                                                             const char* name) {
  auto* request = new OverlappedResourceCallback(system, user, load, finish, name);
  request->SetOwner(owner);
  // The owner learns of the request before Submit, after which a load may already be under way.
  if (owner) owner->SetRequest(request);
  if (system) system->Submit(request);
  else request->LoadHere();
  return request;
}
