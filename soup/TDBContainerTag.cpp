#include "soup/TDBContainerTag.h"

#include <cstring>
#include <utility>
#include <vector>

#include "soup/TDBDataTag.h"

namespace {

using Entry = TDBContainerTag::Entry;

int CompareNames(const char* a, const char* b) { return std::strcmp(a, b); }

// Positions first..last of entries, by name in strcmp order: quicksort with
// a median-of-three pivot while the span is 10 or more, insertion sort below.
// The smaller side is sorted recursively, so the depth stays logarithmic.
void SortEntries(Entry* e, int64_t first, int64_t last) {
  while (last - first >= 10) {
    const int64_t mid = first + (last - first) / 2;
    if (CompareNames(e[mid].name.c_str(), e[first].name.c_str()) < 0) std::swap(e[mid], e[first]);
    if (CompareNames(e[last].name.c_str(), e[first].name.c_str()) < 0) std::swap(e[last], e[first]);
    if (CompareNames(e[last].name.c_str(), e[mid].name.c_str()) < 0) std::swap(e[last], e[mid]);
    // The interned text outlives the moves: some entry always holds it.
    const char* pivot = e[mid].name.c_str();
    int64_t i = first;
    int64_t j = last;
    while (i <= j) {
      while (CompareNames(e[i].name.c_str(), pivot) < 0) ++i;
      while (CompareNames(pivot, e[j].name.c_str()) < 0) --j;
      if (i <= j) {
        if (i != j) std::swap(e[i], e[j]);
        ++i;
        --j;
      }
    }
    if (j - first < last - i) {
      SortEntries(e, first, j);
      first = i;
    } else {
      SortEntries(e, i, last);
      last = j;
    }
  }
  for (int64_t k = first + 1; k <= last; ++k) {
    for (int64_t m = k; m > first && CompareNames(e[m].name.c_str(), e[m - 1].name.c_str()) < 0; --m)
      std::swap(e[m], e[m - 1]);
  }
}

// Lists shorter than this are walked: an index would cost more than it saves.
constexpr uint32_t kIndexFrom = 32;

thread_local uint64_t t_namesCompared = 0;

// Nesting a container ends directly; deeper ones wait for the outermost.
constexpr int kDirectEndDepth = 64;
thread_local int t_endDepth = 0;
thread_local std::vector<TDBTagHandle>* t_endLater = nullptr;

}  // namespace

// Open addressing over the names' cache entries (interned, so a name is its
// entry's address): each slot holds the first entry of one name.
class TDBContainerTag::NameIndex {
 public:
  explicit NameIndex(uint32_t names) {
    uint32_t bits = 6;
    while ((size_t(1) << bits) < size_t(names) * 2) ++bits;
    Resize(bits);
  }

  const Entry* Find(const Zun::PStringEntry* name, uint64_t& compared) const {
    for (size_t i = Home(name);; i = (i + 1) & m_mask) {
      ++compared;
      const Entry* entry = m_slots[i];
      if (!entry || entry->name.Get() == name) return entry;
    }
  }

  // Records the entry unless an earlier one of its name is there.
  void Add(const Entry* entry) {
    if ((m_used + 1) * 2 > m_slots.size()) {
      std::vector<const Entry*> old;
      old.swap(m_slots);
      Resize(m_bits + 1);
      for (const Entry* e : old)
        if (e) Place(e);
    }
    Place(entry);
  }

 private:
  void Resize(uint32_t bits) {
    m_bits = bits;
    m_mask = (size_t(1) << bits) - 1;
    m_slots.assign(size_t(1) << bits, nullptr);
    m_used = 0;
  }
  size_t Home(const Zun::PStringEntry* name) const {
    return size_t((reinterpret_cast<uintptr_t>(name) * 0x9E3779B97F4A7C15ull) >> (64 - m_bits));
  }
  void Place(const Entry* entry) {
    const Zun::PStringEntry* name = entry->name.Get();
    for (size_t i = Home(name);; i = (i + 1) & m_mask) {
      if (!m_slots[i]) {
        m_slots[i] = entry;
        ++m_used;
        return;
      }
      if (m_slots[i]->name.Get() == name) return;
    }
  }

  std::vector<const Entry*> m_slots;
  size_t m_mask = 0;
  size_t m_used = 0;
  uint32_t m_bits = 0;
};

uint64_t TDBContainerTag::NamesCompared() { return t_namesCompared; }

const TDBContainerTag::Entry* TDBContainerTag::FindEntry(const Zun::PStringEntry* name) {
  if (const NameIndex* index = m_index.load(std::memory_order_acquire)) return index->Find(name, t_namesCompared);
  const Entry* found = nullptr;
  uint32_t walked = 0;
  if (const Block* b = m_first) {
    do {
      for (uint32_t i = 0; i < b->count; ++i) {
        if (b->entries[i].name.Get() == name) {
          found = &b->entries[i];
          walked += i + 1;
          goto done;
        }
      }
      walked += b->count;
      b = b->next;
    } while (b != m_first);
  }
done:
  t_namesCompared += walked;
  if (m_count < kIndexFrom) return found;
  // Once the walks have cost as much as an index, the next ones use one.
  const uint32_t before = m_walked.fetch_add(walked, std::memory_order_relaxed);
  if (uint64_t(before) + walked < uint64_t(m_count) * 2) return found;
  auto* index = new NameIndex(m_count);
  for (Block* b = m_first;;) {
    for (uint32_t i = 0; i < b->count; ++i) index->Add(&b->entries[i]);
    b = b->next;
    if (b == m_first) break;
  }
  NameIndex* expected = nullptr;
  if (!m_index.compare_exchange_strong(expected, index, std::memory_order_acq_rel)) delete index;
  return found;
}

void TDBContainerTag::IndexAppended(const Entry& entry) {
  m_index.load(std::memory_order_relaxed)->Add(&entry);
}

void TDBContainerTag::DropIndex() {
  delete m_index.exchange(nullptr, std::memory_order_relaxed);
  m_walked.store(0, std::memory_order_relaxed);
}

TDBContainerTag::~TDBContainerTag() {
  // The container that starts an end collects the containers met deeper
  // than a few levels down and ends them one after another once its own
  // children are gone: a soup nested a hundred thousand deep (a script can
  // build one in a loop) would otherwise end in as many nested calls and
  // overflow the stack.
  const bool outermost = !t_endLater;
  std::vector<TDBTagHandle> later;
  if (outermost) t_endLater = &later;
  ++t_endDepth;
  DropIndex();
  EndEntries();
  if (outermost) {
    while (!later.empty()) {
      TDBTagHandle next = std::move(later.back());
      later.pop_back();
      next.Release();
    }
    t_endLater = nullptr;
  }
  --t_endDepth;
}

void TDBContainerTag::EndEntries() {
  SoupArena* arena = Arena();
  const SoupArena::Batch batch(arena);
  Block* const first = m_first;
  m_first = nullptr;
  if (!first) return;
  int64_t plainEnds = 0;
  Block* b = first;
  do {
    Block* const next = b->next;
    for (uint32_t i = 0; i < b->count; ++i) {
      Entry& entry = b->entries[i];
      const ACSChunk* tag = entry.tag.Get();
      // A value of this arena that nobody else holds and whose end does
      // nothing is only counted as gone: no call, no count step.
      if (arena && tag && tag->Arena() == arena && tag->EndsPlainly() && tag->ReferenceCount() == 1) {
        entry.tag.Detach();
        ++plainEnds;
      } else if (t_endDepth > kDirectEndDepth && tag && tag->ReferenceCount() == 1 && entry.tag->CountChildren() > 0) {
        t_endLater->push_back(std::move(entry.tag));
      } else {
        entry.tag.Release();
      }
      entry.name.Reset();
    }
    // Entries past the count are always empty: an arena block has nothing
    // left to end.
    if (!b->inArena) delete b;
    b = next;
  } while (b != first);
  SoupArena::NodesGone(arena, plainEnds);
}

int32_t TDBContainerTag::GetType() { return kSoupTypeContainer; }

uint32_t TDBContainerTag::CountChildren() { return m_count; }

void TDBContainerTag::VisitChildren(SoupChild::Visit visit, void* context) {
  ForEachChild([&](const EntryName& name, ACSChunk* tag) {
    visit(context, SoupChildOfNode(name.c_str(), name.Length(), tag));
  });
}

uint32_t TDBContainerTag::CountBlocks() const {
  uint32_t blocks = 0;
  if (const Block* b = m_first) {
    do {
      ++blocks;
      b = b->next;
    } while (b != m_first);
  }
  return blocks;
}

TDBContainerTag::Entry* TDBContainerTag::EntryAt(uint32_t index) {
  if (index >= m_count) return nullptr;
  Block* b = m_cursor.load(std::memory_order_relaxed);
  if (!b || index < b->base) b = m_first;
  while (index - b->base >= b->count) b = b->next;
  m_cursor.store(b, std::memory_order_relaxed);
  return &b->entries[index - b->base];
}

int64_t TDBContainerTag::FindHolder(const ACSChunk* tag, bool last) const {
  int64_t found = -1;
  if (const Block* b = m_first) {
    do {
      for (uint32_t i = 0; i < b->count; ++i) {
        if (b->entries[i].tag.Get() != tag) continue;
        found = b->base + i;
        if (!last) return found;
      }
      b = b->next;
    } while (b != m_first);
  }
  return found;
}

void TDBContainerTag::FindChild(TDBTagHandle& out, const Zun::PString& name) {
  if (const Entry* entry = FindEntry(name.Entry())) {
    out = entry->tag;
    return;
  }
  out = GetNullChunk();
}

void TDBContainerTag::FindChildByKey(TDBTagHandle& out, const Zun::PString& name) { FindChild(out, name); }

bool TDBContainerTag::GetChildAt(int32_t index, Zun::PString& name, TDBTagHandle& tag) {
  Entry* entry = index < 0 ? nullptr : EntryAt(static_cast<uint32_t>(index));
  if (!entry) {
    name.Reset();
    tag = GetNullChunk();
    return false;
  }
  name = entry->name.Share();
  tag = entry->tag;
  return true;
}

void TDBContainerTag::AddChild(const Zun::PString& name, TDBTagHandle tag) {
  if (tag.IsNone()) return;
  if (SoupArena* arena = Arena()) arena->NoteChange();
  Entry& entry = AppendEntry();
  entry.name.Own(name);
  entry.tag = std::move(tag);
  NoteAppended(entry);
}

TDBContainerTag::Block* TDBContainerTag::AppendBlock() {
  Block* last = m_first ? m_first->prev : nullptr;
  SoupArena* arena = Arena();
  Block* block;
  if (arena && arena->IsOpen()) {
    block = ::new (arena->Allocate(sizeof(Block))) Block;
    block->inArena = true;
  } else {
    block = new Block;
  }
  block->base = m_count;
  if (!m_first) {
    block->next = block->prev = block;
    m_first = block;
  } else {
    block->prev = last;
    block->next = m_first;
    last->next = block;
    m_first->prev = block;
  }
  return block;
}

void TDBContainerTag::RemoveChild(TDBTagHandle tag) {
  if (tag.IsNone() || !m_first) return;
  // What a look-up that missed gives back: nothing to walk for.
  if (tag.IsNullChunk() && m_nullChildren == 0) return;
  if (SoupArena* arena = Arena()) arena->NoteChange();
  Block* b = m_first;
  do {
    for (uint32_t i = 0; i < b->count; ++i) {
      if (b->entries[i].tag.Get() != tag.Get()) continue;
      m_cursor.store(nullptr, std::memory_order_relaxed);
      DropIndex();
      if (tag.IsNullChunk()) --m_nullChildren;
      for (uint32_t k = i + 1; k < b->count; ++k) b->entries[k - 1] = std::move(b->entries[k]);
      --b->count;
      b->entries[b->count].name.Reset();
      b->entries[b->count].tag.Release();
      --m_count;
      for (Block* later = b->next; later != m_first; later = later->next) --later->base;
      if (b->count == 0) Unlink(b);
      return;
    }
    b = b->next;
  } while (b != m_first);
}

void TDBContainerTag::Unlink(Block* block) {
  m_cursor.store(nullptr, std::memory_order_relaxed);
  if (block->next == block) {
    m_first = nullptr;
  } else {
    block->prev->next = block->next;
    block->next->prev = block->prev;
    if (m_first == block) m_first = block->next;
  }
  if (block->inArena)
    block->~Block();
  else
    delete block;
}

void TDBContainerTag::SwapChildren(TDBTagHandle a, TDBTagHandle b) {
  const int64_t ia = FindHolder(a.Get(), true);
  const int64_t ib = FindHolder(b.Get(), true);
  if (ia < 0 || ib < 0 || ia == ib) return;
  std::swap(EntryAt(static_cast<uint32_t>(ia))->tag, EntryAt(static_cast<uint32_t>(ib))->tag);
}

void TDBContainerTag::SortChildren() {
  if (m_count < 2) return;
  DropIndex();
  std::vector<Entry> entries;
  entries.reserve(m_count);
  Block* b = m_first;
  do {
    for (uint32_t i = 0; i < b->count; ++i) entries.push_back(std::move(b->entries[i]));
    b = b->next;
  } while (b != m_first);
  SortEntries(entries.data(), 0, static_cast<int64_t>(entries.size()) - 1);
  size_t k = 0;
  do {
    for (uint32_t i = 0; i < b->count; ++i) b->entries[i] = std::move(entries[k++]);
    b = b->next;
  } while (b != m_first);
}

void TDBContainerTag::CreateTag(TDBTagHandle& out, int32_t type, RawDataRef raw) {
  // Children of a tree being built come from its arena too.
  CreateInMemoryTag(out, type, std::move(raw), Arena());
}

void CreateInMemoryTag(TDBTagHandle& out, int32_t type, RawDataRef raw, SoupArena* arena) {
  if (type == kSoupTypeContainer) {
    out = TDBTagHandle::Adopt(SoupArena::NewNode<TDBContainerTag>(arena));
    return;
  }
  TDBDataTag* tag;
  if (arena && arena->IsOpen()) {
    tag = TDBDataTag::NewInArena(arena, type, nullptr, 0, false);
    if (!raw.IsNone()) tag->SetData(type, std::move(raw));
  } else {
    tag = new TDBDataTag;
    tag->SetData(type, std::move(raw));
  }
  out = TDBTagHandle::Adopt(tag);
}
