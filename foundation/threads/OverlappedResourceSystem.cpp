/*
 * Runs load halves on one worker thread and lets callers step in at any stage. Submit puts a
 * request on a heap; the worker pops the oldest, runs Load with no lock held, then puts it on the
 * loaded list or marks it idle. TakeBack withdraws a queued request or waits out its load,
 * RemoveLoaded takes it off the list, and a completion slot admits one caller per request at a
 * time. The queue, the loaded list and the slot table each have their own lock, and no two of
 * these three are held together.
 */
#include "foundation/threads/OverlappedResourceSystem.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/containers/ChunkListFamilies.h"
#include "foundation/threads/OverlappedResource.h"
#include "platform/zun/standard/CriticalSection.h"
#include "platform/zun/standard/SingleLock.h"
#include "platform/zun/standard/Thread.h"
#include "platform/zun/standard/Time.h"

namespace {

std::atomic<OverlappedResourceSystem*> g_current{nullptr};

// The worker looks at its running flag at least this often.
constexpr auto kWorkerWait = std::chrono::milliseconds(1000);
// While a caller waits for the load in flight, the worker runs at this priority.
constexpr int kHurriedPriority = 2;

// The table fields are guarded by slotsLock. The user count includes callers still blocked on the
// slot's own lock, so a slot stays bound to its request until the last of them has left.
struct Slot {
  OverlappedResource* request = nullptr;
  uint32_t users = 0;  // 0: free
  std::mutex lock;     // held by the one caller settling the request
};

}  // namespace

struct OverlappedResourceSystem::Impl {
  Zun::Thread* thread = nullptr;
  std::atomic<bool> running{false};

  // The queue: a heap of requests, the largest priority (oldest) on top.
  std::mutex queueLock;
  std::condition_variable queued;
  std::condition_variable loadEnded;
  std::vector<OverlappedResource*> heap;
  // The request whose load is in flight, guarded by queueLock. It is only compared by address,
  // because the request may already be deleted once its state has been stored.
  OverlappedResource* current = nullptr;

  Zun::CriticalSection loadedLock;
  PointerChunkList<OverlappedResource> loaded;

  std::mutex slotsLock;
  std::condition_variable slotFreed;
  uint32_t freeSlots = kSlotCount;
  Slot slots[kSlotCount];

  bool Higher(size_t a, size_t b) const { return heap[a]->m_priority > heap[b]->m_priority; }

  void SiftUp(size_t i) {
    while (i > 0) {
      const size_t parent = (i - 1) / 2;
      if (!Higher(i, parent)) break;
      std::swap(heap[i], heap[parent]);
      i = parent;
    }
  }

  void SiftDown(size_t i) {
    for (;;) {
      const size_t left = 2 * i + 1;
      const size_t right = left + 1;
      size_t best = i;
      if (left < heap.size() && Higher(left, best)) best = left;
      if (right < heap.size() && Higher(right, best)) best = right;
      if (best == i) return;
      std::swap(heap[i], heap[best]);
      i = best;
    }
  }

  // Starts at the last entry that has a child and works back to the root: with 5 entries it sifts
  // 1, then 0. An empty heap does nothing.
  void Rebuild() {
    for (size_t i = heap.size() / 2; i-- > 0;) SiftDown(i);
  }

  // The last entry fills the hole and moves whichever way it belongs.
  void RemoveAt(size_t i) {
    OverlappedResource* last = heap.back();
    heap.pop_back();
    // The removed entry was itself the last one, so the pop has already dropped it.
    if (i >= heap.size()) return;
    heap[i] = last;
    // The filler may come from another branch and be older than the hole's parent, so sifting down
    // alone would not restore the order.
    if (i > 0 && Higher(i, (i - 1) / 2)) SiftUp(i);
    else SiftDown(i);
  }

  void Age(OverlappedResource* request, float now) { request->m_priority = now - request->m_created; }
};

OverlappedResourceSystem::OverlappedResourceSystem() : m(new Impl) {
  // Set before the thread starts, or the worker could find the flag false and end at once. If the
  // start fails, the cleared flag makes Submit load on the caller's thread.
  m->running.store(true);
  m->thread = new Zun::Thread(&OverlappedResourceSystem::WorkerMain, this);
  if (!m->thread->Start()) m->running.store(false);
}

OverlappedResourceSystem::~OverlappedResourceSystem() {
  {
    // Changing the flag under the queue lock keeps the worker from missing the wake between its
    // check and its sleep. The lock must be dropped before the thread is deleted, since the worker
    // takes it again after its load.
    std::lock_guard<std::mutex> guard(m->queueLock);
    m->running.store(false);
    m->queued.notify_all();
  }
  // Unreachable from here on, before the wait for the worker.
  OverlappedResourceSystem* self = this;
  // Clears the pointer only if it still names this system; another one installed meanwhile stays.
  g_current.compare_exchange_strong(self, nullptr);
  delete m->thread;  // waits for the load in flight
  {
    std::lock_guard<std::mutex> guard(m->queueLock);
    for (OverlappedResource* request : m->heap) {
      request->m_system = nullptr;
      request->m_state.store(OverlappedResource::kWithdrawn);
    }
    m->heap.clear();
  }
  {
    Zun::SingleLock guard(&m->loadedLock, true);
    // The worker has ended, so its last load is already on this list. These requests stay in state
    // kLoaded and only lose their link to the system.
    m->loaded.ForEach([](OverlappedResource* request) { request->m_system = nullptr; });
    m->loaded.Clear();
  }
  delete m;
}

OverlappedResourceSystem* OverlappedResourceSystem::Current() { return g_current.load(); }

OverlappedResourceSystem* OverlappedResourceSystem::SetCurrent(OverlappedResourceSystem* system) {
  return g_current.exchange(system);
}

// False does not mean a failed load: it also covers a null request, one already in hand and one
// loaded right here. The request's state tells them apart.
bool OverlappedResourceSystem::Submit(OverlappedResource* request) {
  if (!request) return false;
  {
    std::lock_guard<std::mutex> guard(m->queueLock);
    const uint32_t state = request->GetState();
    if (state == OverlappedResource::kQueued || state == OverlappedResource::kLoading ||
        state == OverlappedResource::kLoaded)
      return false;
    request->m_system = this;
    if (m->running.load() && m->heap.size() < kMaxQueued) {
      request->m_state.store(OverlappedResource::kQueued);
      m->Age(request, static_cast<float>(Zun::Time::GetSeconds()));
      m->heap.push_back(request);
      m->SiftUp(m->heap.size() - 1);
      m->queued.notify_one();
      return true;
    }
  }
  // No room (or no worker): refusing would leave the request idle, and
  // completion treats idle as failed, so it would never load. Load it here.
  const uint32_t slot = AcquireSlot(request);
  // Another caller may have settled the request while this one waited for the slot, so the state
  // is read again to avoid loading twice.
  const uint32_t state = request->GetState();
  if (state != OverlappedResource::kLoaded && state != OverlappedResource::kFinished) request->LoadHere();
  ReleaseSlot(slot);
  return false;
}

uint32_t OverlappedResourceSystem::QueuedCount() {
  std::lock_guard<std::mutex> guard(m->queueLock);
  return static_cast<uint32_t>(m->heap.size());
}

uint32_t OverlappedResourceSystem::LoadedCount() {
  Zun::SingleLock guard(&m->loadedLock, true);
  return m->loaded.Count();
}

int OverlappedResourceSystem::WorkerPriority() const { return m->thread->Priority(); }

uint32_t OverlappedResourceSystem::WorkerThreadId() const { return m->thread->Id(); }

uint32_t OverlappedResourceSystem::WorkerMain(void* system) {
  static_cast<OverlappedResourceSystem*>(system)->RunWorker();
  return 0;
}

void OverlappedResourceSystem::RunWorker() {
  while (m->running.load()) {
    OverlappedResource* request;
    {
      std::unique_lock<std::mutex> guard(m->queueLock);
      m->queued.wait_for(guard, kWorkerWait, [&] { return !m->heap.empty() || !m->running.load(); });
      // Checked before the heap, so a shutdown leaves the queued requests for the destructor to
      // withdraw.
      if (!m->running.load()) return;
      if (m->heap.empty()) continue;
      const float now = static_cast<float>(Zun::Time::GetSeconds());
      // Priorities stored at submission were taken at different times. A request created at 10 s
      // and queued at 11 holds 1, while one created at 12 and queued at 20 holds 8 and sits above
      // it. Aged together at 21 they hold 11 and 9, and the older one wins.
      for (OverlappedResource* queued : m->heap) m->Age(queued, now);
      m->Rebuild();
      request = m->heap.front();
      m->RemoveAt(0);
      // Leaving the heap, changing state and becoming current happen under one lock, so TakeBack
      // finds the request either queued or in flight, never in between.
      request->m_state.store(OverlappedResource::kLoading);
      m->current = request;
    }
    // The request's last touch here is its state: from then on its caller
    // may settle and delete it.
    if (request->Load()) {
      Zun::SingleLock guard(&m->loadedLock, true);
      // Listed before the state is stored, so whoever sees kLoaded can count on RemoveLoaded
      // finding the entry.
      m->loaded.Append(request);
      request->m_state.store(OverlappedResource::kLoaded);
    } else {
      request->m_state.store(OverlappedResource::kIdle);
    }
    std::lock_guard<std::mutex> guard(m->queueLock);
    m->current = nullptr;
    m->loadEnded.notify_all();
  }
}

// Afterwards the worker no longer touches the request. A request neither queued nor in flight is
// left as it is.
void OverlappedResourceSystem::TakeBack(OverlappedResource* request) {
  std::unique_lock<std::mutex> guard(m->queueLock);
  if (request->GetState() == OverlappedResource::kQueued) {
    for (size_t i = 0; i < m->heap.size(); ++i) {
      if (m->heap[i] == request) {
        m->RemoveAt(i);
        break;
      }
    }
    request->m_state.store(OverlappedResource::kWithdrawn);
    return;
  }
  if (m->current != request) return;
  m->thread->SetPriority(kHurriedPriority);
  // Waits for a change rather than for null, because the worker may have started on the next
  // request before this thread gets the lock back.
  m->loadEnded.wait(guard, [&] { return m->current != request; });
  m->thread->SetPriority(0);
}

void OverlappedResourceSystem::RemoveLoaded(OverlappedResource* request) {
  Zun::SingleLock guard(&m->loadedLock, true);
  auto it = m->loaded.FindIf([&](OverlappedResource* loaded) { return loaded == request; });
  if (!it.AtEnd()) m->loaded.Erase(it);
}

// Looks first for a slot already bound to the request, then for a free one. A ninth distinct
// request waits until one of the eight is freed.
uint32_t OverlappedResourceSystem::AcquireSlot(OverlappedResource* request) {
  std::unique_lock<std::mutex> guard(m->slotsLock);
  for (;;) {
    for (uint32_t i = 0; i < kSlotCount; ++i) {
      if (m->slots[i].users != 0 && m->slots[i].request == request) {
        // Counted before the table is unlocked, so the slot cannot be given to another request
        // while this caller blocks on its lock.
        ++m->slots[i].users;
        // Waiting for the slot with the table locked would hold up callers of unrelated requests
        // for a whole load.
        guard.unlock();
        m->slots[i].lock.lock();
        return i;
      }
    }
    if (m->freeSlots > 0) {
      for (uint32_t i = 0; i < kSlotCount; ++i) {
        if (m->slots[i].users != 0) continue;
        m->slots[i].users = 1;
        m->slots[i].request = request;
        --m->freeSlots;
        guard.unlock();
        m->slots[i].lock.lock();
        return i;
      }
    }
    // The search starts over after a wake: the freed slot may be gone, or the same request may
    // have gained one.
    m->slotFreed.wait(guard);
  }
}

void OverlappedResourceSystem::ReleaseSlot(uint32_t slot) {
  m->slots[slot].lock.unlock();
  std::lock_guard<std::mutex> guard(m->slotsLock);
  // With two callers the first release takes the count from 2 to 1 and the slot stays bound; the
  // second frees it.
  if (--m->slots[slot].users != 0) return;
  m->slots[slot].request = nullptr;
  ++m->freeSlots;
  m->slotFreed.notify_all();
}
