#include "soup/TDBDataTag.h"

#include <cstring>
#include <utility>

#include "soup/SoupArena.h"

TDBDataTag::TDBDataTag(SoupArena* arena, int32_t type, const void* bytes, uint32_t size, bool addNul)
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

TDBDataTag* TDBDataTag::NewInArena(SoupArena* arena, int32_t type, const void* bytes, uint32_t size, bool addNul) {
  if (!bytes) size = 0;
  if (addNul && size > 0xFFFFFFFEu - 1) size = 0xFFFFFFFEu - 1;  // the NUL must fit the size too
  return SoupArena::NewNodeWithTrailing<TDBDataTag>(arena, size_t{size} + (addNul ? 1 : 0), type, bytes, size, addNul);
}

int32_t TDBDataTag::GetType() { return m_type; }

void TDBDataTag::SetData(int32_t type, RawDataRef raw) {
  if (SoupArena* arena = Arena()) arena->NoteChange();
  m_type = type;
  m_raw = std::move(raw);
  m_data = m_raw.IsNone() ? nullptr : m_raw->Data();
  m_size = m_raw.IsNone() ? 0 : m_raw->Size();
  SetEndsPlainly(false);
}

RawDataRef TDBDataTag::Payload() {
  if (!m_raw.IsNone() || !m_data) return m_raw;
  return ACSRawDataCore::NewView(m_data, m_size, CountedRef<ReferenceCountMP>::Share(this));
}
