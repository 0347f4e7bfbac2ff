/*
 * Supplies the untyped pages behind the array template, found through a directory of page
 * pointers. The top bits of an index pick the page; PagedTableGetPage creates what is missing,
 * while PagedTablePeekPage only reads. Growing copies the directory but leaves the pages in place,
 * so slot addresses hold until the table is freed.
 */
#include "foundation/containers/BlockArray.h"

#include <cstring>

#include "platform/zun/standard/Alloc.h"
#include "platform/zun/standard/PackedHeap.h"

namespace {

// Made on first use and never destroyed, so tables that die at exit can
// still return their pages.
Zun::PackedHeapMP& BlockArrayHeap() {
  static auto* heap = new Zun::PackedHeapMP("#BlockArray", 8 * Utils::PagedTable::kPageBytes);
  return *heap;
}

}  // namespace

void* PagedTableGetPage(Utils::PagedTable& table, uint32_t index) {
  const uint32_t p = index >> 10;
  // Index 5000 falls in page 4, so an empty table grows to five entries, and pages 0 to 3 stay
  // null until they are needed.
  if (p >= table.pageCount) {
    auto** grown = static_cast<void**>(Zun::Alloc::New(sizeof(void*) * (size_t{p} + 1)));
    if (table.pageCount) std::memcpy(grown, table.directory, sizeof(void*) * table.pageCount);
    for (uint32_t i = table.pageCount; i <= p; ++i) grown[i] = nullptr;
    Zun::Alloc::Delete(table.directory);
    table.directory = grown;
    table.pageCount = p + 1;
  }
  if (!table.directory[p]) {
    void* page = BlockArrayHeap().Alloc(Utils::PagedTable::kPageBytes);
    // The entry is still null here, so a later call tries again.
    if (!page) return nullptr;
    std::memset(page, 0, Utils::PagedTable::kPageBytes);
    table.directory[p] = page;
  }
  return table.directory[p];
}

void* PagedTablePeekPage(const Utils::PagedTable& table, uint32_t index) {
  const uint32_t p = index >> 10;
  return p < table.pageCount ? table.directory[p] : nullptr;
}

void PagedTableFree(Utils::PagedTable& table) {
  for (uint32_t i = 0; i < table.pageCount; ++i) BlockArrayHeap().Free(table.directory[i]);
  Zun::Alloc::Delete(table.directory);
  table.directory = nullptr;
  table.pageCount = 0;
}
