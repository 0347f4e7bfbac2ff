#pragma once
// A tag holding one typed value as a run of bytes; it has no children. A
// value made while its tree is built in an arena keeps its bytes right after
// the tag, so it is one object, and one that ends plainly until it takes
// other data.

#include <cstdint>
#include <cstring>

#include "soup/ACSChunk.h"
#include "soup/SoupArena.h"

class TDBDataTag final : public ACSChunk {
 public:
  TDBDataTag() = default;
  // The bytes after the tag follow (SoupArena::NewNodeWithTrailing).
  TDBDataTag(SoupArena* arena, int32_t type, const void* bytes, uint32_t size, bool addNul)
      : ACSChunk(arena), m_type(type) {
    SetEndsPlainly(true);
    const uint32_t total = size + (addNul ? 1 : 0);
    if (total == 0) return;
    auto* own = reinterpret_cast<uint8_t*>(this + 1);
    if (size) std::memcpy(own, bytes, size);
    if (addNul) own[size] = 0;
    m_data = own;
    m_size = total;
  }

  // A value of size bytes (and a NUL after them when addNul) in an open
  // arena; no payload for size 0 without a NUL.
  static TDBDataTag* NewInArena(SoupArena* arena, int32_t type, const void* bytes, uint32_t size, bool addNul) {
    if (!bytes) size = 0;
    if (addNul && size > 0xFFFFFFFEu - 1) size = 0xFFFFFFFEu - 1;  // the NUL must fit the size too
    return SoupArena::NewNodeWithTrailing<TDBDataTag>(arena, size_t{size} + (addNul ? 1 : 0), type, bytes, size,
                                                      addNul);
  }

  const uint8_t* DataPointer() override { return m_data; }
  uint32_t DataSize() override { return m_size; }
  int32_t GetType() override;
  void SetData(int32_t type, RawDataRef raw) override;

  // The payload as a counted object that stays valid whatever the tag takes
  // next: bytes of the tag itself are lent through a view that holds the tag.
  RawDataRef Payload();

 private:
  RawDataRef m_raw;
  const uint8_t* m_data = nullptr;
  uint32_t m_size = 0;
  int32_t m_type = kSoupTypeNull;
};
