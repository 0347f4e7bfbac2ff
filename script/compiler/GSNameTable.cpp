#include "script/compiler/GSNameTable.h"

#include <cstring>

namespace GSCompiler {
namespace {

// Small: most compiles enter a few dozen names, and the slots double as a
// large one enters more.
constexpr size_t kFirstSlots = 128;

}  // namespace

// Out of line: most texts a compile enters are there already, and the look-up
// should not pay for the registers a new record needs. Called only when the
// text is not in the table.
__attribute__((noinline)) const GSName* GSNameTable::Insert(std::string_view text, uint32_t hash) {
  if (text.size() > UINT32_MAX - sizeof(GSName) - 1) return nullptr;
  const uint32_t length = static_cast<uint32_t>(text.size());
  void* memory = m_arena.AllocAligned(static_cast<uint32_t>(sizeof(GSName)) + length + 1, alignof(GSName));
  if (!memory) return nullptr;
  GSName* name = static_cast<GSName*>(memory);
  name->table = this;
  name->hash = hash;
  name->symbolHash = SymbolNameHash(text);
  name->length = length;
  name->reserved = 0;
  char* copy = reinterpret_cast<char*>(name + 1);
  if (length) std::memcpy(copy, text.data(), length);
  copy[length] = '\0';
  if (m_slots.empty()) {
    m_slots.assign(kFirstSlots, nullptr);
    m_slotData = m_slots.data();
    m_mask = m_slots.size() - 1;
  } else if (2 * (m_used + 1) > m_slots.size()) {
    Grow();
  }
  size_t i = hash & m_mask;
  while (m_slots[i]) i = (i + 1) & m_mask;
  m_slots[i] = name;
  ++m_used;
  return name;
}

void GSNameTable::Grow() {
  std::vector<const GSName*> old(2 * m_slots.size(), nullptr);
  old.swap(m_slots);
  m_slotData = m_slots.data();
  m_mask = m_slots.size() - 1;
  for (const GSName* name : old) {
    if (!name) continue;
    size_t i = name->hash & m_mask;
    while (m_slots[i]) i = (i + 1) & m_mask;
    m_slots[i] = name;
  }
}

}  // namespace GSCompiler
