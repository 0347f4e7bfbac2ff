#pragma once
// The identifiers of one compile, each kept once.
//
// The scanner enters every identifier it meets; symbols enter their names.
// Equal texts of one table are then one record, so a look-up by a name the
// table gave compares addresses, not characters, and reads the hashes the
// record keeps instead of computing them again. Records live in the table's
// arena and go with the table: one table a compile, shared by its files and
// its symbol table, and never by two compiles, so it needs no lock.

#include <cstdint>
#include <string_view>
#include <vector>

#include "foundation/containers/FrameMemory.h"

namespace GSCompiler {

class GSNameTable;

// The record in front of an entered text; the NUL-terminated text follows it.
struct GSName {
  GSNameTable* table;
  // For the table's own slots.
  uint32_t hash;
  // The hash a symbol of this name files itself under (GSSymbol::Hash).
  uint32_t symbolHash;
  uint32_t length;
  uint32_t reserved;

  const char* Text() const { return reinterpret_cast<const char*>(this + 1); }
  std::string_view View() const { return {Text(), length}; }
  // The record of a text this or another table gave out; any other text
  // must never be passed here.
  static const GSName* Of(const char* text) { return reinterpret_cast<const GSName*>(text) - 1; }
};

// The hash symbols file themselves under; kept as the symbol tables have
// always computed it, because it decides the order their chains are walked
// (and so the order of everything a library lists).
inline uint32_t SymbolNameHash(std::string_view text) {
  uint32_t h = 0;
  for (const char c : text) h = h * 3 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  return h;
}

class GSNameTable {
 public:
  GSNameTable() = default;
  GSNameTable(const GSNameTable&) = delete;
  GSNameTable& operator=(const GSNameTable&) = delete;

  // The hash the table files a text under, a byte at a time, so that the
  // scanner can take it as it reads an identifier.
  static constexpr uint32_t kHashSeed = 2166136261u;
  static constexpr uint32_t HashStep(uint32_t hash, unsigned char c) { return (hash ^ c) * 16777619u; }
  static constexpr uint32_t Hash(std::string_view text) {
    uint32_t hash = kHashSeed;
    for (const char c : text) hash = HashStep(hash, static_cast<unsigned char>(c));
    return hash;
  }

  // The record of the text, entered when new; null only when no memory is
  // left. A text holding a NUL byte is entered whole, but a symbol name cut
  // at its NUL is a different name.
  const GSName* Enter(std::string_view text) { return Enter(text, Hash(text)); }
  // The same for a text whose Hash is known.
  inline const GSName* Enter(std::string_view text, uint32_t hash);
  // The record of the text, or null when it was never entered.
  const GSName* Find(std::string_view text) const { return Find(text, Hash(text)); }
  // The same for a text whose Hash is known.
  inline const GSName* Find(std::string_view text, uint32_t hash) const;

  uint32_t Count() const { return m_used; }

 private:
  static bool SameText(const GSName* name, uint32_t hash, std::string_view text);
  const GSName* Insert(std::string_view text, uint32_t hash);
  void Grow();

  // A table that has entered nothing probes one empty slot.
  static constexpr const GSName* kNoSlots[1] = {nullptr};

  std::vector<const GSName*> m_slots;
  const GSName* const* m_slotData = kNoSlots;
  size_t m_mask = 0;
  uint32_t m_used = 0;
  // Identifiers are short: whole pages of them keep the arena's frames few
  // once a compile has many, after a small first frame for one that has few.
  Utils::FrameMemory m_arena{16384, 1024};
};

// Identifiers are mostly a few bytes long: comparing them in place costs
// less than a call to compare them.
inline bool GSNameTable::SameText(const GSName* name, uint32_t hash, std::string_view text) {
  if (name->hash != hash || name->length != text.size()) return false;
  const char* a = name->Text();
  const char* b = text.data();
  for (size_t i = 0; i < text.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Inline: the scanner enters every identifier it meets, and most of them
// are there already.
inline const GSName* GSNameTable::Find(std::string_view text, uint32_t hash) const {
  for (size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
    const GSName* name = m_slotData[i];
    if (!name) return nullptr;
    if (SameText(name, hash, text)) return name;
  }
}

inline const GSName* GSNameTable::Enter(std::string_view text, uint32_t hash) {
  if (const GSName* name = Find(text, hash)) return name;
  return Insert(text, hash);
}

}  // namespace GSCompiler
