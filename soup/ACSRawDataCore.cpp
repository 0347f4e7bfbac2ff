#include "soup/ACSRawDataCore.h"

#include <cstring>
#include <utility>

#include "platform/zun/standard/Alloc.h"

ACSRawDataCore::ACSRawDataCore(const uint8_t* data, uint32_t size, bool owns, CountedRef<ReferenceCountMP> owner)
    : m_data(data), m_size(size), m_owns(owns), m_owner(std::move(owner)) {}

ACSRawDataCore::~ACSRawDataCore() {
  if (m_owns) Zun::Alloc::Delete(const_cast<uint8_t*>(m_data));
}

RawDataRef ACSRawDataCore::NewRawDataFromBytes(const void* data, uint32_t size) {
  if (!data || size == 0) return {};
  auto* copy = static_cast<uint8_t*>(Zun::Alloc::New(size));
  std::memcpy(copy, data, size);
  return RawDataRef::Adopt(new ACSRawDataCore(copy, size, true, {}));
}

RawDataRef ACSRawDataCore::NewView(const void* data, uint32_t size, CountedRef<ReferenceCountMP> owner) {
  if (!data || size == 0) return {};
  return RawDataRef::Adopt(new ACSRawDataCore(static_cast<const uint8_t*>(data), size, false, std::move(owner)));
}
