#include "soup/TDBDataTag.h"

#include <utility>

const uint8_t* TDBDataTag::DataPointer() { return m_raw.IsNone() ? nullptr : m_raw->Data(); }

uint32_t TDBDataTag::DataSize() { return m_raw.IsNone() ? 0 : m_raw->Size(); }

int32_t TDBDataTag::GetType() { return m_type; }

void TDBDataTag::SetData(int32_t type, RawDataRef raw) {
  m_type = type;
  m_raw = std::move(raw);
}
