#pragma once
// A script array of plain values or of references: a native object that is
// its own script instance.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "script/runtime/GSObject.h"
#include "script/runtime/GSScriptInstance.h"

namespace GSRuntime {

class GSArray final : public GSObjectReference {
 public:
  // No script array grows beyond this many elements: a store or size past
  // it fails instead of asking for memory without bound.
  static constexpr int32_t kMaxElements = 1 << 24;

  GSArray(GSContext* context, bool referenceElements);
  ~GSArray() override;

  uint64_t Reference() const { return ReferenceTo(m_instance.data.data()); }
  GSScriptInstance& Instance() { return m_instance; }
  bool ReferenceElements() const { return m_referenceElements; }
  int32_t Count() const { return static_cast<int32_t>(m_elements.size()); }
  Slot* Elements() { return m_elements.data(); }

  // n <= 0 empties the array; a larger n grows it with zeroes; a smaller
  // one changes nothing. False when n is beyond the limit.
  bool SetSize(int32_t n);
  // False when the index is outside the array; with addReference the
  // element gets an added reference, and an array of plain values refuses.
  bool Load(int32_t index, Slot& value, bool addReference) const {
    // Code that takes an element for what it is not, as damaged code may,
    // is refused: an int counted or released as a reference would reach
    // any address, and a reference overwritten by an int would never be
    // released.
    if (index < 0 || size_t(index) >= m_elements.size() || (addReference && !m_referenceElements)) return false;
    value = m_elements[size_t(index)];
    if (addReference) AddReference(value.Ref());
    return true;
  }
  // The plain store: grows the array to index + 1 when needed; false when
  // index < 0 or beyond the limit, or when the array holds references.
  bool Store(int32_t index, Slot value) {
    if (m_referenceElements || index < 0) return false;
    if (size_t(index) >= m_elements.size()) return Grow(index, value);
    m_elements[size_t(index)] = value;
    return true;
  }
  // The reference store: cross-context check, optional narrowing to the
  // expected class, growth, release of the replaced element. With keep the
  // caller keeps its own reference. An array of plain values refuses (and
  // releases the reference unless keep).
  bool StoreReference(int32_t index, uint64_t reference, bool keep, const GSClass* expected);
  // This array becomes a copy of elements a up to b of the source.
  bool CopyRange(const GSArray& source, int32_t a, int32_t b);
  // Elements a up to b are replaced by every element of the source.
  bool ReplaceRange(int32_t a, int32_t b, const GSArray* source);
  // Releases every reference element and frees the storage.
  void ReleaseAll();

 private:
  // The plain store at or beyond the count.
  bool Grow(int32_t index, Slot value);
  // Whether the array's context may hold `elements` more; with Account,
  // which brings what it counts for the array up to the elements held.
  bool RoomFor(size_t elements);
  void Account();

  std::vector<Slot> m_elements;
  uint64_t m_counted = 0;  // bytes its context counts for it
  bool m_referenceElements;
  GSScriptInstance m_instance;
  Slot m_words[2];

  friend GSArray* ArrayOf(uint64_t reference);
  // Where the block (the reference) and the instance lie in an array.
  static constexpr uintptr_t BlockAt();
  static constexpr uintptr_t InstanceAt();
};

// The class is final and has no virtual base, so its members lie at the
// same offsets in every array; offsetof of such a class is what GCC and
// clang give, though the language leaves it to them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr uintptr_t GSArray::BlockAt() { return offsetof(GSArray, m_words) + sizeof(Slot); }
constexpr uintptr_t GSArray::InstanceAt() { return offsetof(GSArray, m_instance); }
#pragma GCC diagnostic pop

// The array a reference designates; null for null or a non-array.
// An array's reference is the one-word block inside the array itself, so
// the array it would be lies at a fixed distance below it. Every word the
// test reads is at an address the reference gives at once: the block's
// offset and link (its instance, when the offset is 0), and that would-be
// array's instance owner and type word. An element access then waits on
// one load after the reference, not on a walk from block to instance to
// owner to type. The test is InstanceOf(reference)->owner being an array
// whose own block is the reference, which every array reference passes.
inline GSArray* ArrayOf(uint64_t reference) {
  if (!reference) return nullptr;
  const Slot* block = BlockOf(reference);
  const uintptr_t array = static_cast<uintptr_t>(reference) - GSArray::BlockAt();
  const uintptr_t instance = array + GSArray::InstanceAt();
  if (block[0].bits != 0 || block[-1].bits != instance) return nullptr;
  // block[-1] is the reference's own instance, so it may be read as one;
  // once its owner is found to lie at `array`, the words of the owner are
  // read there too. An array's base class, the first and only one, lies
  // where the array starts.
  const GSObjectReference* owner = reinterpret_cast<const GSScriptInstance*>(instance)->owner;
  if (reinterpret_cast<uintptr_t>(owner) != array) return nullptr;
  auto* found = reinterpret_cast<GSObjectReference*>(array);
  return found->ReferenceType() == kReferenceArray ? static_cast<GSArray*>(found) : nullptr;
}

}  // namespace GSRuntime
