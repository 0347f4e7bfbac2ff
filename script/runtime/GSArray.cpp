/*
 * Grows, fills, slices and empties script arrays of plain values or counted references. An
 * operation that adds elements first asks ChargeMadeToRun and RoomFor, and a refusal leaves the
 * elements as they were; after the vector changes, Account brings the context's liveBytes in line.
 * A slot of a reference array owns one count, so new elements are counted before old ones are
 * released.
 */
#include "script/runtime/GSArray.h"

#include <algorithm>

#include "script/runtime/GSContext.h"
#include "script/runtime/GSInterpreter.h"

namespace GSRuntime {

GSArray::GSArray(GSContext* context, bool referenceElements)
    : GSObjectReference(kReferenceArray), m_referenceElements(referenceElements) {
  m_instance.owner = this;
  // ArrayOf subtracts a fixed distance from the reference, so the block must stay the second word
  // of m_words, with the link to m_instance in the first.
  m_instance.data.Attach(&m_instance, m_words, 1);
  m_instance.data[0] = Slot{};
  if (context) context->Tracked().Register(m_instance);
}

GSArray::~GSArray() { ReleaseAll(); }

bool GSArray::RoomFor(size_t elements) {
  return RoomForLiveBytes(m_instance.TrackingContext(), uint64_t{elements} * sizeof(Slot));
}

void GSArray::Account() {
  GSContext* context = m_instance.TrackingContext();
  if (!context) return;
  const uint64_t bytes = uint64_t{m_elements.size()} * sizeof(Slot);
  // Unsigned wraparound handles shrinking too: going from 80 counted bytes to 32 adds 2^64 - 48,
  // which leaves liveBytes 48 lower.
  context->liveBytes += bytes - m_counted;
  m_counted = bytes;
}

void GSArray::ReleaseAll() {
  std::vector<Slot> old;
  // Swapped out first, so that anything a release sets off finds the array already empty.
  old.swap(m_elements);
  Account();
  if (m_referenceElements)
    for (size_t i = old.size(); i-- > 0;) ReleaseReference(old[i].Ref());
}

bool GSArray::SetSize(int32_t n) {
  if (n <= 0) {
    ReleaseAll();
    return true;
  }
  if (n > kMaxElements) return false;
  if (size_t(n) > m_elements.size()) {
    if (!ChargeMadeToRun(size_t(n) - m_elements.size()) || !RoomFor(size_t(n) - m_elements.size())) return false;
    m_elements.resize(size_t(n));
    Account();
  }
  return true;
}

bool GSArray::Grow(int32_t index, Slot value) {
  if (index >= kMaxElements) return false;
  if (size_t(index) >= m_elements.size() &&
      (!ChargeMadeToRun(size_t(index) + 1 - m_elements.size()) || !RoomFor(size_t(index) + 1 - m_elements.size())))
    return false;
  // Needs an index at or past the count, as a lower one would cut off later elements. With 3
  // elements and index 5, slots 3 and 4 become zero.
  m_elements.resize(size_t(index) + 1);
  m_elements[size_t(index)] = value;
  Account();
  return true;
}

bool GSArray::StoreReference(int32_t index, uint64_t reference, bool keep, const GSClass* expected) {
  if (!m_referenceElements) {
    if (!keep) ReleaseReference(reference);
    return false;
  }
  // A refused reference does not fail the store: null takes its place, as it does when narrowing
  // finds no block.
  if (reference && !AcceptsReference(&m_instance, reference)) {
    if (!keep) ReleaseReference(reference);
    reference = 0;
  }
  if (reference && expected) {
    const uint64_t narrowed = ReferenceTo(GSScriptInstanceGetClassData(InstanceOf(reference), expected));
    if (!narrowed && !keep) ReleaseReference(reference);
    reference = narrowed;
  }
  if (index < 0 || index >= kMaxElements) {
    if (!keep) ReleaseReference(reference);
    return false;
  }
  if (size_t(index) >= m_elements.size()) {
    if (!ChargeMadeToRun(size_t(index) + 1 - m_elements.size()) || !RoomFor(size_t(index) + 1 - m_elements.size())) {
      if (!keep) ReleaseReference(reference);
      return false;
    }
    m_elements.resize(size_t(index) + 1);
    Account();
  }
  // Counted before the old element is released, so storing what the slot already holds cannot drop
  // its last count.
  if (keep) AddReference(reference);
  const uint64_t old = m_elements[size_t(index)].Ref();
  m_elements[size_t(index)] = Slot::Ref(reference);
  ReleaseReference(old);
  return true;
}

bool GSArray::CopyRange(const GSArray& source, int32_t a, int32_t b) {
  const int32_t count = source.Count();
  const int32_t from = std::max(a, 0);
  const int32_t to = b < 0 || b > count ? count : b;
  if (to < from || source.m_referenceElements != m_referenceElements) return false;
  if (!ChargeMadeToRun(size_t(to - from))) return false;
  if (size_t(to - from) > m_elements.size() && !RoomFor(size_t(to - from) - m_elements.size())) return false;
  // The source may be this very array, so its slots are copied and counted before ReleaseAll
  // empties it.
  std::vector<Slot> copy(source.m_elements.begin() + from, source.m_elements.begin() + to);
  if (m_referenceElements)
    for (const Slot& s : copy) AddReference(s.Ref());
  ReleaseAll();
  m_elements.swap(copy);
  Account();
  return true;
}

bool GSArray::ReplaceRange(int32_t a, int32_t b, const GSArray* source) {
  const int32_t count = Count();
  // Unlike in CopyRange, a start past the end is pulled back: with 5 elements, a = 9 and b = -1
  // give 5 to 5, which appends the source.
  const int32_t from = std::min(std::max(a, 0), count);
  const int32_t to = b < 0 || b > count ? count : b;
  if (to < from) return false;
  if (source && source->m_referenceElements != m_referenceElements) return false;
  const int32_t inserted = source ? source->Count() : 0;
  if (int64_t(count) - (to - from) + inserted > kMaxElements) return false;
  if (!ChargeMadeToRun(size_t(count - (to - from) + inserted))) return false;
  if (inserted > to - from && !RoomFor(size_t(inserted - (to - from)))) return false;
  std::vector<Slot> rebuilt;
  rebuilt.reserve(size_t(count - (to - from) + inserted));
  rebuilt.insert(rebuilt.end(), m_elements.begin(), m_elements.begin() + from);
  if (source) {
    rebuilt.insert(rebuilt.end(), source->m_elements.begin(), source->m_elements.end());
    if (m_referenceElements)
      for (const Slot& s : source->m_elements) AddReference(s.Ref());
  }
  rebuilt.insert(rebuilt.end(), m_elements.begin() + to, m_elements.end());
  // Kept elements carry their counts into the rebuilt vector; those cut out are released once the
  // array has its final contents.
  std::vector<Slot> replaced(m_elements.begin() + from, m_elements.begin() + to);
  m_elements.swap(rebuilt);
  Account();
  if (m_referenceElements)
    for (size_t i = replaced.size(); i-- > 0;) ReleaseReference(replaced[i].Ref());
  return true;
}

}  // namespace GSRuntime
