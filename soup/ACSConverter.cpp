/*
 * Holds the list of payload converters and picks the ones a conversion needs. The list is linked
 * through the converters themselves, so constructing one adds it and destroying it takes it out.
 * ConvertRawData looks for a direct match first, then for two converters that share a middle type.
 */
#include "soup/ACSConverter.h"

#include <cstring>

namespace {

struct Registry {
  ACSConverter* first = nullptr;
  ACSConverter* last = nullptr;
};

Registry& TheRegistry() {
  // Made on first call, so converters that are static objects can register whatever the order of
  // their construction.
  static Registry registry;
  return registry;
}

const ACSConverter* FindConverter(int32_t from, int32_t to) {
  // The list runs from newest to oldest, so a converter registered later hides an earlier one for
  // the same pair.
  for (const ACSConverter* c = ACSConverter::First(); c; c = c->Next())
    if (c->FromType() == from && c->ToType() == to) return c;
  return nullptr;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

ACSConverter::ACSConverter(int32_t fromType, int32_t toType) : m_from(fromType), m_to(toType) {
  Registry& r = TheRegistry();
  m_next = r.first;
  if (r.first)
    r.first->m_prev = this;
  else
    r.last = this;
  r.first = this;
}

ACSConverter::~ACSConverter() {
  // A null neighbour means this converter is at that end of the list, so the registry's own
  // pointer is changed instead.
  Registry& r = TheRegistry();
  (m_prev ? m_prev->m_next : r.first) = m_next;
  (m_next ? m_next->m_prev : r.last) = m_prev;
}

ACSConverter* ACSConverter::First() {
  RegisterStandardConverters();
  return TheRegistry().first;
}

void ConvertRawData(int32_t fromType, const RawDataRef& sourceRef, int32_t toType, RawDataRef& out) {
  const RawDataRef source = sourceRef;  // out may be the source's own handle
  if (fromType == toType) {
    out = source;
    return;
  }
  // Emptied up front, so a request that finds no converter ends with no payload.
  out.Release();
  if (fromType == 0) return;
  if (const ACSConverter* direct = FindConverter(fromType, toType)) {
    direct->Convert(source, out);
    return;
  }
  // With 6 to 4 and 4 to 3 registered but no 6 to 3, a request for 6 to 3 goes through 4. The
  // first pair found ends the search, whatever its steps yield.
  for (const ACSConverter* a = ACSConverter::First(); a; a = a->Next()) {
    if (a->FromType() != fromType) continue;
    if (const ACSConverter* b = FindConverter(a->ToType(), toType)) {
      RawDataRef middle;
      a->Convert(source, middle);
      b->Convert(middle, out);
      return;
    }
  }
}

bool IsNumberText(const char* text) {
  if (!text) return false;
  const char* p = text;
  if (*p == '-') ++p;
  if (*p == '\0') return false;
  size_t n = std::strlen(p);
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t')) --n;
  bool dot = false;
  bool exponent = false;
  for (size_t i = 0; i < n; ++i) {
    const char c = p[i];
    if (IsDigit(c)) continue;
    if (c == '.' && !dot) {
      dot = true;
      continue;
    }
    // In "1.5e-3" the "e" is at 3 and 3 + 2 < 6, so it passes; "1.5e-" fails as 5 < 5 is false,
    // and "1e-3" fails for want of a dot.
    if (c == 'e' && dot && !exponent && i + 2 < n && (p[i + 1] == '-' || p[i + 1] == '+')) {
      exponent = true;
      ++i;  // the sign
      continue;
    }
    return false;
  }
  return true;
}
