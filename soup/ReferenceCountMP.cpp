#include "soup/ReferenceCountMP.h"

#include "soup/SoupArena.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace {

// The live-object probe is counted per thread, so making and destroying soup
// objects never writes a cache line that other threads write too. Counters
// are never freed: a thread that ends hands its counter (and the count it
// holds) to the next thread that starts.
struct Counter {
  std::atomic<int64_t> value{0};
};

struct Registry {
  std::mutex lock;
  std::vector<Counter*> all;
  std::vector<Counter*> spare;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: objects die during exit too
  return *registry;
}

// Objects made or destroyed by a thread after its counter went back.
std::atomic<int64_t> g_lateObjects{0};

thread_local Counter* t_counter = nullptr;
thread_local bool t_ended = false;

struct CounterReturn {
  ~CounterReturn() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.spare.push_back(t_counter);
    t_counter = nullptr;
    t_ended = true;
  }
};

Counter* TakeCounter() {
  Registry& r = TheRegistry();
  Counter* counter = nullptr;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    if (!r.spare.empty()) {
      counter = r.spare.back();
      r.spare.pop_back();
    } else {
      counter = new Counter;
      r.all.push_back(counter);
    }
  }
  t_counter = counter;
  thread_local CounterReturn giveBack;  // hands the counter back when the thread ends
  (void)giveBack;
  return counter;
}

inline void CountLive(int64_t delta) {
  Counter* counter = t_counter;
  if (!counter) {
    if (t_ended) {
      g_lateObjects.fetch_add(delta, std::memory_order_relaxed);
      return;
    }
    counter = TakeCounter();
  }
  // Only this thread writes its counter: no read-modify-write step needed.
  counter->value.store(counter->value.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

}  // namespace

ReferenceCountMP::ReferenceCountMP() : m_count(1) { CountLive(1); }

ReferenceCountMP::~ReferenceCountMP() {
  if (!m_arena) CountLive(-1);
}

void ReferenceCountMP::CountArenaObjects(int64_t delta) { CountLive(delta); }

void ReferenceCountMP::SharedInArena(SoupArena* arena) { arena->NoteShared(); }

void ReferenceCountMP::Destroy() {
  SoupArena* arena = m_arena;
  if (!arena) {
    delete this;
    return;
  }
  if (arena->EndWhole(this)) return;
  // The memory stays with the arena: only the object ends here.
  this->~ReferenceCountMP();
  SoupArena::NodeGone(arena);
}

int64_t ReferenceCountMP::LiveObjects() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  int64_t total = g_lateObjects.load(std::memory_order_relaxed);
  for (const Counter* counter : r.all) total += counter->value.load(std::memory_order_relaxed);
  return total;
}
