#pragma once
// A tag holding one typed value as a run of bytes; it has no children. A
// value made while its tree is built in an arena keeps its bytes right after
// the tag, so it is one object, and one that ends plainly until it takes
// other data.

#include <cstdint>

#include "soup/ACSChunk.h"

class TDBDataTag final : public ACSChunk {
 public:
  TDBDataTag() = default;
  // The bytes after the tag follow (SoupArena::NewNodeWithTrailing).
  TDBDataTag(SoupArena* arena, int32_t type, const void* bytes, uint32_t size, bool addNul);

  // A value of size bytes (and a NUL after them when addNul) in an open
  // arena; no payload for size 0 without a NUL.
  static TDBDataTag* NewInArena(SoupArena* arena, int32_t type, const void* bytes, uint32_t size, bool addNul);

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
