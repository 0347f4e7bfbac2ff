#include "soup/ACSRawDataCore.h"

#include "soup/SoupArena.h"

#include <cstring>
#include <utility>

ACSRawDataCore::ACSRawDataCore(const uint8_t* data, uint32_t size, bool owns, CountedRef<ReferenceCountMP> owner)
    : m_data(data), m_size(size), m_owns(owns), m_owner(std::move(owner)) {}

ACSRawDataCore::~ACSRawDataCore() = default;

RawDataRef ACSRawDataCore::NewRawDataFromBytes(const void* data, uint32_t size) {
  if (!data || size == 0) return {};
  // One allocation for the core and its bytes: a soup holds one of these
  // per value, so this halves the allocations of reading one.
  auto* core = new (TrailingBytes{size}) ACSRawDataCore(nullptr, size, true, {});
  uint8_t* bytes = reinterpret_cast<uint8_t*>(core + 1);
  std::memcpy(bytes, data, size);
  core->m_data = bytes;
  return RawDataRef::Adopt(core);
}

RawDataRef ACSRawDataCore::NewRawDataFromBytes(SoupArena* arena, const void* data, uint32_t size) {
  if (!arena || !arena->IsOpen()) return NewRawDataFromBytes(data, size);
  if (!data || size == 0) return {};
  auto* core = SoupArena::NewNodeWithTrailing<ACSRawDataCore>(arena, size, nullptr, size, true,
                                                              CountedRef<ReferenceCountMP>());
  uint8_t* bytes = reinterpret_cast<uint8_t*>(core + 1);
  std::memcpy(bytes, data, size);
  core->m_data = bytes;
  return RawDataRef::Adopt(core);
}

RawDataRef ACSRawDataCore::NewView(const void* data, uint32_t size, CountedRef<ReferenceCountMP> owner) {
  if (!data || size == 0) return {};
  return RawDataRef::Adopt(new ACSRawDataCore(static_cast<const uint8_t*>(data), size, false, std::move(owner)));
}
