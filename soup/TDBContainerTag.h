#pragma once
// A container tag: an ordered list of {interned name, tag} children kept in a
// ring of blocks of 13 entries. Appends go to the last block; removals shift
// entries within their block and free a block that falls empty; blocks are
// never merged. Duplicate names are allowed and look-ups find the first.

#include <atomic>
#include <cstdint>

#include "platform/zun/standard/PString.h"
#include "soup/ACSChunk.h"
#include "soup/SoupArena.h"
#include "soup/TDBTagHandle.h"

class TDBContainerTag final : public ACSChunk {
 public:
  static constexpr uint32_t kBlockEntries = 13;

  TDBContainerTag() = default;
  ~TDBContainerTag() override;

  void FindChild(TDBTagHandle& out, const Zun::PString& name) override;
  void FindChildByKey(TDBTagHandle& out, const Zun::PString& name) override;
  uint32_t CountChildren() override;
  bool GetChildAt(int32_t index, Zun::PString& name, TDBTagHandle& tag) override;
  void SortChildren() override;
  void SwapChildren(TDBTagHandle a, TDBTagHandle b) override;
  void AddChild(const Zun::PString& name, TDBTagHandle tag) override;
  void RemoveChild(TDBTagHandle tag) override;
  void CreateTag(TDBTagHandle& out, int32_t type, RawDataRef raw) override;
  int32_t GetType() override;

  // Calls f(name, tag) for every child in order, without taking counts: the
  // container must not change meanwhile.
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

  struct Entry {
    Zun::PString name;
    TDBTagHandle tag;
  };

 private:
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
  // Index of the entry holding that very tag: the first or the last holder.
  int64_t FindHolder(const ACSChunk* tag, bool last) const;
  void Unlink(Block* block);

  Block* m_first = nullptr;
  uint32_t m_count = 0;
  std::atomic<Block*> m_cursor{nullptr};
};

// A new in-memory tag: a TDBContainerTag for type 1, else a TDBDataTag of
// that type over raw; made in the arena while it is open.
void CreateInMemoryTag(TDBTagHandle& out, int32_t type, RawDataRef raw, SoupArena* arena = nullptr);
