#pragma once
// A tag's payload bytes: either an owned copy or a view of bytes that belong
// to another object, which the view keeps alive through a count. An owned
// copy lives in the same allocation as its core, right after it.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "soup/CountedRef.h"

class ACSRawDataCore;
class SoupArena;
using RawDataRef = CountedRef<ACSRawDataCore>;

class ACSRawDataCore final : public ReferenceCountMP {
 public:
  // An owned copy of size bytes; none for a null address or a size of 0.
  static RawDataRef NewRawDataFromBytes(const void* data, uint32_t size);
  // The same, made in the arena while it is open.
  static RawDataRef NewRawDataFromBytes(SoupArena* arena, const void* data, uint32_t size);
  // size owned bytes written by fill, which is handed their start: data
  // read from elsewhere lands in the tag with no copy and no clearing first.
  // None when size is 0 or fill returns false.
  static RawDataRef NewRawDataFilled(uint32_t size, const std::function<bool(uint8_t*)>& fill);
  // An owned copy of length bytes of text and a NUL after them (length + 1
  // bytes, never none), made in the arena while it is open.
  static RawDataRef NewRawDataFromText(SoupArena* arena, const char* text, uint32_t length);
  // A view of size bytes at data that belong to owner (none: the bytes must
  // outlive the view by other means); none for a null address or a size of 0.
  static RawDataRef NewView(const void* data, uint32_t size, CountedRef<ReferenceCountMP> owner);

  const uint8_t* Data() const { return m_data; }
  uint32_t Size() const { return m_size; }
  bool Owns() const { return m_owns; }

 private:
  struct TrailingBytes {
    size_t size;
  };
  static void* operator new(size_t size, TrailingBytes extra) { return ::operator new(size + extra.size); }
  static void operator delete(void* block, TrailingBytes) { ::operator delete(block); }
  static void* operator new(size_t size) { return ::operator new(size); }
  static void operator delete(void* block) { ::operator delete(block); }

  friend class SoupArena;
  // A core owning size bytes right after it, not yet filled.
  static ACSRawDataCore* NewCore(SoupArena* arena, size_t size);
  ACSRawDataCore(const uint8_t* data, uint32_t size, bool owns, CountedRef<ReferenceCountMP> owner);
  ACSRawDataCore(SoupArena* arena, const uint8_t* data, uint32_t size, bool owns, CountedRef<ReferenceCountMP> owner);
  ~ACSRawDataCore() override;

  const uint8_t* m_data;
  uint32_t m_size;
  bool m_owns;
  CountedRef<ReferenceCountMP> m_owner;
};
