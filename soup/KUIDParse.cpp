#include "soup/KUIDParse.h"

#include <cstdint>
#include <cstring>

#include "platform/zun/standard/TextFormat.h"
#include "soup/CNumberText.h"
#include "soup/KUIDForms.h"

namespace {

constexpr int32_t kMaxParsedUser = 33554431;  // 25 bits: the widest a text may spell
constexpr int32_t kMaxPackableUser = 16777215;  // what survives the packed word's sign bit
constexpr int32_t kMinPackableUser = -16777216;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool StartsWithNoCase(const char* text, const char* prefix, size_t& length) {
  length = std::strlen(prefix);
  return Zun::CompareNoCase(text, prefix, length) == 0;
}

const char* SkipDigits(const char* p) {
  while (IsDigit(*p)) ++p;
  return p;
}

// Reads up to n fields of "%d:%d:%d" into fields; a field not read keeps
// its value. A number too long for 32 bits marks the text as bad.
void ScanFields(const char* p, int32_t* const* fields, int n, bool& overflow) {
  for (int k = 0; k < n; ++k) {
    if (k > 0) {
      if (*p != ':') return;
      ++p;
    }
    int32_t value = 0;
    bool fits = true;
    if (!ScanDecimalInt(p, value, fits)) return;
    if (!fits) overflow = true;
    *fields[k] = value;
  }
}

// "[-]digits:digits" at p; returns the character after it, or null.
const char* MatchSignedPair(const char* p) {
  if (*p == '-') ++p;
  p = SkipDigits(p);
  if (*p != ':') return nullptr;
  return SkipDigits(p + 1);
}

// Only digits, '-' and ':' up to end, with exactly one ':'.
bool IsPairText(const char* p, const char* end) {
  int colons = 0;
  for (; p < end; ++p) {
    if (*p == ':')
      ++colons;
    else if (!IsDigit(*p) && *p != '-')
      return false;
  }
  return colons == 1;
}

int32_t ClassicVersion(int32_t user) { return user >= 0 ? 0 : 127; }

bool InParsedRange(const KUID& k) {
  const uint32_t top = static_cast<uint32_t>(k.user) >> 25;
  return (top == 0 && static_cast<uint32_t>(k.version) <= 127) || (top == 0x7F && k.version == 127);
}

bool IsNullForm(const char* text) {
  const size_t n = strnlen(text, 6);
  if (n >= 3 && text[0] == '<' && Zun::LowerAscii(text[1]) == 'n' && Zun::LowerAscii(text[2]) == 'u') return true;
  return n >= 6 && Zun::LowerAscii(text[3]) == 'l' && Zun::LowerAscii(text[4]) == 'l' && text[5] == '>';
}

// The text's reading before the final range checks; false gives the null KUID.
bool ReadKUID(const char* text, bool strict, KUID& k, bool& overflow) {
  int32_t* const pair[] = {&k.user, &k.content};
  int32_t* const triple[] = {&k.user, &k.content, &k.version};
  size_t prefix = 0;

  if (IsNullForm(text)) return false;

  if (StartsWithNoCase(text, "<kuid:", prefix)) {
    const char* p = text + prefix;
    if (strict) {
      const char* end = MatchSignedPair(p);
      if (!end || *end != '>') return false;
    }
    ScanFields(p, pair, 2, overflow);
    k.version = ClassicVersion(k.user);
    return true;
  }

  if (StartsWithNoCase(text, "<kuid2:", prefix)) {
    const char* p = text + prefix;
    if (strict) {
      const char* q = SkipDigits(p);
      if (*q != ':') return false;
      q = SkipDigits(q + 1);
      if (*q != ':') return false;
      q = SkipDigits(q + 1);
      if (*q != '>') return false;
    }
    ScanFields(p, triple, 3, overflow);
    return k.user >= 0 && k.user <= kMaxParsedUser;
  }

  const bool long2 = StartsWithNoCase(text, "kuid2:", prefix);
  if (long2 || StartsWithNoCase(text, "kuid:", prefix)) {
    const char* p = text + prefix;
    if (strict && !MatchSignedPair(p)) return false;
    if (long2) {
      ScanFields(p, triple, 3, overflow);
      return k.user >= 0 && k.user <= kMaxParsedUser;
    }
    ScanFields(p, pair, 2, overflow);
    k.version = ClassicVersion(k.user);
    return true;
  }

  if (strict) return false;

  const char* end = text + std::strlen(text);
  if (end > text && IsPairText(text, end)) {
    ScanFields(text, pair, 2, overflow);
    k.version = ClassicVersion(k.user);
    return true;
  }

  if (text[0] == '<') {
    const char* last = end - 1 > text && end[-1] == '>' ? end - 1 : end;
    if (IsPairText(text + 1, last)) {
      ScanFields(text + 1, pair, 2, overflow);
      k.version = ClassicVersion(k.user);
      return true;
    }
  }

  for (const char* p = text; p < end; ++p) {
    if (!IsDigit(*p) && *p != '-') return false;
  }
  int32_t* const content[] = {&k.content};
  k.user = -1;
  k.version = 127;
  ScanFields(text, content, 1, overflow);
  return true;
}

}  // namespace

bool ParseCommonKUID(std::string_view text, KUID& out) {
  // "<kuid:" and "<kuid2:" and no case folding: users any packed word
  // carries and versions in range give the same in either mode.
  const char* p = text.data();
  const char* const end = p + text.size();
  if (text.size() < 10 || p[0] != '<' || p[1] != 'k' || p[2] != 'u' || p[3] != 'i' || p[4] != 'd') return false;
  p += 5;
  int fields = 2;
  if (p[0] == '2') {
    fields = 3;
    ++p;
  }
  int32_t values[3] = {0, 0, 0};
  for (int i = 0; i < fields; ++i) {
    if (p == end || *p++ != ':') return false;
    const char* start = p;
    int32_t value = 0;
    // Nine digits always fit.
    while (p < end && IsDigit(*p) && p - start < 9) value = value * 10 + (*p++ - '0');
    if (p == start || (p < end && IsDigit(*p))) return false;
    values[i] = value;
  }
  if (end - p != 1 || *p != '>') return false;
  if (values[0] > kMaxPackableUser || values[2] > 127) return false;
  out = KUID(values[0], values[1], values[2]);
  return true;
}

KUID ParseKUID(const char* text, bool strict, bool& unpackableUser) {
  unpackableUser = false;
  if (!text) return kNullKUID;
  KUID k = kNullKUID;
  // The common forms are at most 31 characters long.
  if (ParseCommonKUID(std::string_view(text, strnlen(text, 32)), k)) return k;
  bool overflow = false;
  if (!ReadKUID(text, strict, k, overflow) || overflow || !InParsedRange(k)) return kNullKUID;
  // A user the packed word cannot carry would come back from every binary
  // form as another asset's, so no mode lets one through.
  if (k.user < kMinPackableUser || k.user > kMaxPackableUser) {
    unpackableUser = true;
    return kNullKUID;
  }
  return k;
}

KUID ParseKUID(const char* text, bool strict) {
  bool unpackableUser = false;
  return ParseKUID(text, strict, unpackableUser);
}

bool IsNameableKUID(const KUID& kuid) {
  return !kuid.IsNull() && ParseKUID(KUIDToString(kuid).c_str(), true) == kuid;
}
