#include "platform/zun/standard/PackedHeap.h"

#include <cstdint>
#include <cstdio>

#include "platform/zun/standard/Alloc.h"
#include "platform/zun/standard/SingleLock.h"

namespace Zun {
namespace {

constexpr size_t kGrain = 16;
constexpr uint32_t kMagicInUse = 0x50484B31;
constexpr uint32_t kMagicFree = 0x50484B30;
constexpr uint32_t kLarge = 0xFFFFFFFFu;

}  // namespace

// Each block starts with this 16-byte header; the caller's bytes follow.
struct PackedHeap::Header {
  uint32_t magic;
  uint32_t sizeClass;  // kLarge for a block with its own allocation
  union {
    const PackedHeap* heap;  // while handed out
    Header* nextFree;        // while on a free list
  };
};

struct PackedHeap::Page {
  Page* next;
  void* pad;  // keeps the page's blocks 16-byte aligned
};

PackedHeap::PackedHeap(const char* name, size_t pageSize) {
  static_assert(sizeof(Header) == kGrain, "a header is one grain, so blocks stay aligned");
  std::snprintf(m_name, sizeof m_name, "%s", name ? name : "");
  m_pageSize = (pageSize < 256 ? 256 : pageSize) / kGrain * kGrain;
  // Classes cover blocks (header included) up to a quarter page.
  m_classCount = m_pageSize / 4 / kGrain;
  m_free = static_cast<Header**>(Alloc::New(m_classCount * sizeof(Header*)));
  for (size_t i = 0; i < m_classCount; ++i) m_free[i] = nullptr;
}

PackedHeap::~PackedHeap() {
  while (m_pages) {
    Page* next = m_pages->next;
    Alloc::Delete(m_pages);
    m_pages = next;
  }
  Alloc::Delete(m_free);
}

void* PackedHeap::Alloc(size_t size) { return AllocUnlocked(size); }

void PackedHeap::Free(void* block) { FreeUnlocked(block); }

void* PackedHeap::AllocUnlocked(size_t size) {
  const size_t total = size <= m_pageSize ? (size + sizeof(Header) + kGrain - 1) / kGrain * kGrain : 0;
  if (total == 0 || total / kGrain > m_classCount) {
    auto* h = static_cast<Header*>(Alloc::New(size + sizeof(Header)));
    h->magic = kMagicInUse;
    h->sizeClass = kLarge;
    h->heap = this;
    ++m_blocksInUse;
    return h + 1;
  }
  const size_t sizeClass = total / kGrain - 1;
  Header* h = m_free[sizeClass];
  if (h) {
    m_free[sizeClass] = h->nextFree;
  } else {
    if (m_room < total) {
      // The rest of the old page is too small for this block and stays unused.
      auto* page = static_cast<Page*>(Alloc::New(sizeof(Page) + m_pageSize));
      page->next = m_pages;
      m_pages = page;
      ++m_pageCount;
      m_cursor = reinterpret_cast<char*>(page + 1);
      m_room = m_pageSize;
    }
    h = reinterpret_cast<Header*>(m_cursor);
    m_cursor += total;
    m_room -= total;
  }
  h->magic = kMagicInUse;
  h->sizeClass = static_cast<uint32_t>(sizeClass);
  h->heap = this;
  ++m_blocksInUse;
  return h + 1;
}

void PackedHeap::FreeUnlocked(void* block) {
  if (!block) return;
  Header* h = static_cast<Header*>(block) - 1;
  if (h->magic != kMagicInUse || h->heap != this) return;
  --m_blocksInUse;
  if (h->sizeClass == kLarge) {
    h->magic = 0;
    Alloc::Delete(h);
    return;
  }
  h->magic = kMagicFree;
  h->nextFree = m_free[h->sizeClass];
  m_free[h->sizeClass] = h;
}

void* PackedHeapMP::Alloc(size_t size) {
  SingleLock hold(&m_lock, true);
  return AllocUnlocked(size);
}

void PackedHeapMP::Free(void* block) {
  SingleLock hold(&m_lock, true);
  FreeUnlocked(block);
}

}  // namespace Zun
