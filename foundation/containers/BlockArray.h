#pragma once

// A two-level paged table for large sparse arrays: entry i lives in slot
// i % 1024 of page i / 1024. Pages are zeroed when first needed and come from
// the shared "#BlockArray" heap.

#include <cstdint>
#include <type_traits>

namespace Utils {

struct PagedTable {
  static constexpr uint32_t kSlotsPerPage = 1024;
  static constexpr uint32_t kSlotBytes = sizeof(void*);  // a slot holds a widened pointer
  static constexpr uint32_t kPageBytes = kSlotsPerPage * kSlotBytes;

  void** directory = nullptr;
  uint32_t pageCount = 0;
};

}  // namespace Utils

// The page that holds `index` (use slot index & 1023), growing the directory
// and zeroing a new page as needed; null only when no page could be had.
void* PagedTableGetPage(Utils::PagedTable& table, uint32_t index);
// The page that holds `index` when it exists, else null; never allocates.
void* PagedTablePeekPage(const Utils::PagedTable& table, uint32_t index);
// Frees every page and the directory.
void PagedTableFree(Utils::PagedTable& table);

// Entries are pointer-sized or smaller plain values; a fresh slot reads as zero (null).
template <typename T>
class BlockArray {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= Utils::PagedTable::kSlotBytes &&
                alignof(T) <= alignof(void*));

 public:
  BlockArray() = default;
  ~BlockArray() { PagedTableFree(m_table); }
  BlockArray(const BlockArray&) = delete;
  BlockArray& operator=(const BlockArray&) = delete;

  // The slot of `index`, created zeroed on first use; null when no page could be had.
  T* Slot(uint32_t index) {
    void* page = PagedTableGetPage(m_table, index);
    return page ? SlotIn(page, index) : nullptr;
  }
  // The value at `index`; zero when its page was never made.
  T Get(uint32_t index) const {
    void* page = PagedTablePeekPage(m_table, index);
    return page ? *SlotIn(page, index) : T{};
  }
  bool Set(uint32_t index, T value) {
    T* slot = Slot(index);
    if (!slot) return false;
    *slot = value;
    return true;
  }
  void Clear() { PagedTableFree(m_table); }
  uint32_t PageCount() const { return m_table.pageCount; }

 private:
  static T* SlotIn(void* page, uint32_t index) {
    return reinterpret_cast<T*>(static_cast<unsigned char*>(page) +
                                (index & (Utils::PagedTable::kSlotsPerPage - 1)) * Utils::PagedTable::kSlotBytes);
  }

  Utils::PagedTable m_table;
};
