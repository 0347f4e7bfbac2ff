#include "soup/SoupArena.h"

#include <algorithm>

#include "platform/zun/standard/PString.h"
#include "soup/ReferenceCountMP.h"

namespace {

constexpr size_t kMaxSlab = 256 * 1024;

size_t RoundUp(size_t n, size_t alignment) { return (n + alignment - 1) & ~(alignment - 1); }

// The open batch of this thread, if any, and the ends it has counted.
thread_local SoupArena* t_batchArena = nullptr;
thread_local int64_t t_batchGone = 0;

}  // namespace

SoupArena* SoupArena::Open() { return new SoupArena; }

void SoupArena::KeepName(Zun::PStringEntry* name) {
  if (!name) return;
  Zun::PStringCache::AddRef(name);
  m_names.push_back(name);
}

SoupArena::~SoupArena() {
  for (Zun::PStringEntry* name : m_names) Zun::PStringCache::Release(name);
  while (m_slabs) {
    Slab* next = m_slabs->next;
    ::operator delete(m_slabs, std::align_val_t{kAlignment});
    m_slabs = next;
  }
}

void SoupArena::NewSlab(size_t atLeast) {
  const size_t header = RoundUp(sizeof(Slab), kAlignment);
  const size_t size = std::max(m_slabSize, header + atLeast);
  // Each slab doubles the last, so a small tree takes a little and a large
  // one few slabs.
  m_slabSize = std::min(m_slabSize * 2, kMaxSlab);
  auto* slab = static_cast<Slab*>(::operator new(size, std::align_val_t{kAlignment}));
  slab->next = m_slabs;
  slab->size = size;
  m_slabs = slab;
  m_next = reinterpret_cast<char*>(slab) + header;
  m_end = reinterpret_cast<char*>(slab) + size;
}

void SoupArena::Close() {
  m_open = false;
  // Its nodes count as alive from here, all in one step.
  ReferenceCountMP::CountArenaObjects(m_made);
  if (m_count.fetch_add(m_made - kBuilderHold, std::memory_order_acq_rel) + m_made - kBuilderHold == 0) delete this;
}

void SoupArena::NodeGone() { NodesGone(1); }

bool SoupArena::EndWhole(const ReferenceCountMP* node) {
  if (node != m_root || m_open || m_changed.load(std::memory_order_acquire) ||
      m_shared.load(std::memory_order_acquire))
    return false;
  // Nothing else holds a node: the count cannot change under us.
  NodesGone(m_count.load(std::memory_order_acquire));
  return true;
}

void SoupArena::NodesGone(int64_t n) {
  ReferenceCountMP::CountArenaObjects(-n);
  if (m_count.fetch_sub(n, std::memory_order_acq_rel) == n) delete this;
}

void SoupArena::NodeGone(SoupArena* arena) {
  if (arena == t_batchArena)
    ++t_batchGone;
  else
    arena->NodesGone(1);
}

void SoupArena::NodesGone(SoupArena* arena, int64_t n) {
  if (n == 0) return;
  if (arena == t_batchArena)
    t_batchGone += n;
  else
    arena->NodesGone(n);
}

SoupArena::Batch::Batch(SoupArena* arena) : m_arena(arena), m_opened(arena && !t_batchArena) {
  if (!m_opened) return;
  t_batchArena = arena;
  t_batchGone = 0;
}

SoupArena::Batch::~Batch() {
  if (!m_opened) return;
  const int64_t gone = t_batchGone;
  t_batchArena = nullptr;
  t_batchGone = 0;
  if (gone) m_arena->NodesGone(gone);
}
