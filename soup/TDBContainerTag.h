#pragma once
// A container tag: an ordered list of {interned name, tag} children kept in a
// ring of blocks of 13 entries. Appends go to the last block; removals shift
// entries within their block and free a block that falls empty; blocks are
// never merged. Duplicate names are allowed and look-ups find the first.
// A long list that is looked up by name again and again gets an index of
// where each name first appears, so that a look-up costs the same at the
// twenty-thousandth child as at the first.

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/zun/standard/PString.h"
#include "soup/ACSChunk.h"
#include "soup/SoupArena.h"
#include "soup/TDBTagHandle.h"

class TDBContainerTag final : public ACSChunk {
 public:
  static constexpr uint32_t kBlockEntries = 13;

  TDBContainerTag() = default;
  explicit TDBContainerTag(SoupArena* arena) : ACSChunk(arena) {}
  ~TDBContainerTag() override;

  void FindChild(TDBTagHandle& out, const Zun::PString& name) override;
  void FindChildByKey(TDBTagHandle& out, const Zun::PString& name) override;
  uint32_t CountChildren() override;
  bool GetChildAt(int32_t index, Zun::PString& name, TDBTagHandle& tag) override;
  void SortChildren() override;
  void SwapChildren(TDBTagHandle a, TDBTagHandle b) override;
  void AddChild(const Zun::PString& name, TDBTagHandle tag) override;
  // The same for a container being built in its arena, with a name the
  // arena keeps (SoupArena::KeepName): the entry borrows the arena's
  // reference instead of taking one. Elsewhere it is AddChild.
  void AddChildNamedByArena(const Zun::PString& name, TDBTagHandle tag) {
    AddChildNamedByArena(name.Entry(), std::move(tag));
  }
  void AddChildNamedByArena(Zun::PStringEntry* name, TDBTagHandle tag) {
    SoupArena* arena = Arena();
    if (!arena || !arena->IsOpen()) {
      AddChild(Zun::PString::Share(name), std::move(tag));
      return;
    }
    if (tag.IsNone()) return;
    // A node from elsewhere must be given back when the tree ends.
    if (tag->Arena() != arena) arena->NoteChange();
    Entry& entry = AppendEntry();
    entry.name.Borrow(name);
    entry.tag = std::move(tag);
    NoteAppended(entry);
  }
  void RemoveChild(TDBTagHandle tag) override;
  void CreateTag(TDBTagHandle& out, int32_t type, RawDataRef raw) override;
  int32_t GetType() override;
  void VisitChildren(SoupChild::Visit visit, void* context) override;

  // Calls f(name, tag) for every child in order, without taking counts: the
  // container must not change meanwhile. The name has c_str() and Length().
  template <typename F>
  void ForEachChild(F&& f) const {
    if (const Block* b = m_first) {
      do {
        for (uint32_t i = 0; i < b->count; ++i) f(b->entries[i].name, b->entries[i].tag.Get());
        b = b->next;
      } while (b != m_first);
    }
  }

  // Number of blocks in the ring, for tests of the block layout.
  uint32_t CountBlocks() const;
  // Entries and index slots the look-ups by name of this thread have
  // looked at so far, for tests that count the work of a look-up.
  static uint64_t NamesCompared();

  // An entry's name: a reference of its own, or one borrowed from the arena
  // the container was built in, which keeps the name until it goes itself.
  // One word: entries are aligned, so the lowest bit says whether the
  // reference is the entry's own.
  class EntryName {
   public:
    EntryName() = default;
    EntryName(EntryName&& other) noexcept : m_word(other.m_word) { other.m_word = 0; }
    EntryName& operator=(EntryName&& other) noexcept {
      if (this != &other) {
        Drop();
        m_word = other.m_word;
        other.m_word = 0;
      }
      return *this;
    }
    ~EntryName() { Drop(); }

    void Own(const Zun::PString& name) {
      Zun::PStringCache::AddRef(name.Entry());
      Drop();
      m_word = reinterpret_cast<uintptr_t>(name.Entry()) | (name.Entry() ? kOwned : 0);
    }
    void Borrow(Zun::PStringEntry* name) {
      Drop();
      m_word = reinterpret_cast<uintptr_t>(name);
    }
    void Reset() {
      Drop();
      m_word = 0;
    }
    bool Owned() const { return (m_word & kOwned) != 0; }
    Zun::PStringEntry* Get() const { return reinterpret_cast<Zun::PStringEntry*>(m_word & ~kOwned); }
    Zun::PString Share() const { return Zun::PString::Share(Get()); }
    const char* c_str() const { return Zun::PStringCache::Text(Get()); }
    uint32_t Length() const { return Zun::PStringCache::Length(Get()); }

   private:
    static constexpr uintptr_t kOwned = 1;
    static_assert(alignof(Zun::PStringEntry) > 1, "the owned bit needs a free low bit");
    void Drop() {
      if (Owned()) Zun::PStringCache::Release(Get());
      m_word &= ~kOwned;
    }
    uintptr_t m_word = 0;
  };

  struct Entry {
    EntryName name;
    TDBTagHandle tag;
  };

 private:
  class NameIndex;

  void EndEntries();
  // The entry a look-up by name finds: the first of that name, or null.
  const Entry* FindEntry(const Zun::PStringEntry* name);
  // The index changes with the list: an append is noted in it, anything
  // that moves or drops entries drops it. A removal by a tag that cannot
  // be a child (the null chunk, when none is held) looks no further.
  void NoteAppended(const Entry& entry) {
    if (entry.tag.IsNullChunk()) ++m_nullChildren;
    if (m_index.load(std::memory_order_relaxed)) IndexAppended(entry);
  }
  void IndexAppended(const Entry& entry);
  void DropIndex();

  struct Block {
    Block* next;
    Block* prev;
    uint32_t count = 0;
    uint32_t base = 0;  // child index of entries[0]
    bool inArena = false;  // carved from the container's arena: freed with it
    Entry entries[kBlockEntries];
  };

  // The entry at a child index, or null. The block last found is remembered,
  // so a walk by increasing index costs one step per child; readers on
  // several threads only ever share a valid block pointer.
  Entry* EntryAt(uint32_t index);
  // The entry a new child goes into, at the end.
  Entry& AppendEntry() {
    Block* last = m_first ? m_first->prev : nullptr;
    if (!last || last->count == kBlockEntries) last = AppendBlock();
    ++m_count;
    return last->entries[last->count++];
  }
  // A new empty block at the end.
  Block* AppendBlock();
  // Index of the entry holding that very tag: the first or the last holder.
  int64_t FindHolder(const ACSChunk* tag, bool last) const;
  void Unlink(Block* block);

  Block* m_first = nullptr;
  uint32_t m_count = 0;
  std::atomic<Block*> m_cursor{nullptr};
  // Made by a look-up once the walks along the list since it last changed
  // shape have looked at more entries than making the index costs; readers
  // on several threads may race to make it, and one wins.
  std::atomic<NameIndex*> m_index{nullptr};
  std::atomic<uint32_t> m_walked{0};
  uint32_t m_nullChildren = 0;
};

// A new in-memory tag: a TDBContainerTag for type 1, else a TDBDataTag of
// that type over raw; made in the arena while it is open.
void CreateInMemoryTag(TDBTagHandle& out, int32_t type, RawDataRef raw, SoupArena* arena = nullptr);
