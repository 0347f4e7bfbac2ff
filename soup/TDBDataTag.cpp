/*
 * Swaps a value's payload and lends it out counted, whether shared or the tag's own bytes.
 */
#include "soup/TDBDataTag.h"

#include <utility>

#include "soup/SoupArena.h"

int32_t TDBDataTag::GetType() { return m_type; }

void TDBDataTag::SetData(int32_t type, RawDataRef raw) {
  if (SoupArena* arena = Arena()) arena->NoteChange();
  m_type = type;
  m_raw = std::move(raw);
  m_data = m_raw.IsNone() ? nullptr : m_raw->Data();
  m_size = m_raw.IsNone() ? 0 : m_raw->Size();
  // The tag may now hold a payload reference, which only a real end releases.
  SetEndsPlainly(false);
}

RawDataRef TDBDataTag::Payload() {
  if (!m_raw.IsNone() || !m_data) return m_raw;
  return ACSRawDataCore::NewView(m_data, m_size, CountedRef<ReferenceCountMP>::Share(this));
}
