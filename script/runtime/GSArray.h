#pragma once
// A script array of plain values or of references: a native object that is
// its own script instance.

#include <cstdint>
#include <vector>

#include "script/runtime/GSObject.h"
#include "script/runtime/GSScriptInstance.h"

namespace GSRuntime {

class GSArray : public GSObjectReference {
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

  std::vector<Slot> m_elements;
  bool m_referenceElements;
  GSScriptInstance m_instance;
  Slot m_words[2];
};

// The array a reference designates; null for null or a non-array.
inline GSArray* ArrayOf(uint64_t reference) {
  if (!reference) return nullptr;
  GSObjectReference* owner = InstanceOf(reference)->owner;
  return owner && owner->ReferenceType() == kReferenceArray ? static_cast<GSArray*>(owner) : nullptr;
}

}  // namespace GSRuntime
