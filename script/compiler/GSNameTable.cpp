#include "script/compiler/GSNameTable.h"

#include <cstring>

namespace GSCompiler {
namespace {

constexpr size_t kFirstSlots = 1024;

// Identifiers are mostly a few bytes long: comparing them in place costs
// less than a call to compare them.
bool SameText(const GSName* name, uint32_t hash, std::string_view text) {
  if (name->hash != hash || name->length != text.size()) return false;
  const char* a = name->Text();
  const char* b = text.data();
  for (size_t i = 0; i < text.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

uint32_t GSNameTable::SlotHash(std::string_view text) {
  uint32_t hash = 2166136261u;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

const GSName* GSNameTable::Find(std::string_view text) const {
  if (m_slots.empty()) return nullptr;
  const uint32_t hash = SlotHash(text);
  const size_t mask = m_slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const GSName* name = m_slots[i];
    if (!name) return nullptr;
    if (SameText(name, hash, text)) return name;
  }
}

const GSName* GSNameTable::Enter(std::string_view text) {
  if (text.size() > UINT32_MAX - sizeof(GSName) - 1) return nullptr;
  if (m_slots.empty()) {
    m_slots.assign(kFirstSlots, nullptr);
  }
  const uint32_t hash = SlotHash(text);
  const size_t mask = m_slots.size() - 1;
  size_t i = hash & mask;
  for (; m_slots[i]; i = (i + 1) & mask) {
    const GSName* name = m_slots[i];
    if (SameText(name, hash, text)) return name;
  }
  return Insert(text, hash, i);
}

// Out of line: most texts a compile enters are there already, and the look-up
// should not pay for the registers a new record needs.
__attribute__((noinline)) const GSName* GSNameTable::Insert(std::string_view text, uint32_t hash, size_t i) {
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
  if (2 * (m_used + 1) > m_slots.size()) {
    Grow();
    const size_t mask = m_slots.size() - 1;
    for (i = hash & mask; m_slots[i]; i = (i + 1) & mask) {
    }
  }
  m_slots[i] = name;
  ++m_used;
  return name;
}

void GSNameTable::Grow() {
  std::vector<const GSName*> old(2 * m_slots.size(), nullptr);
  old.swap(m_slots);
  const size_t mask = m_slots.size() - 1;
  for (const GSName* name : old) {
    if (!name) continue;
    size_t i = name->hash & mask;
    while (m_slots[i]) i = (i + 1) & mask;
    m_slots[i] = name;
  }
}

}  // namespace GSCompiler
