/*
 * Turns text into numbers whatever the process locale: integers are scanned by hand with
 * saturating arithmetic, floats go to the C library with one shared "C" locale object.
 */
#include "soup/CNumberText.h"

#include <cstdlib>
#include <limits>
#include <locale.h>
#include <stdlib.h>

namespace {

locale_t CLocale() {
  // Made on the first call and kept for the life of the process.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

bool ScanDecimalInt(const char*& p, int32_t& value, bool& fits) {
  const char* q = p;
  while (IsCSpace(*q)) ++q;
  bool negative = false;
  if (*q == '-' || *q == '+') negative = (*q++ == '-');
  if (*q < '0' || *q > '9') return false;
  // Magnitude, saturating just past what a 64-bit strtol can return.
  constexpr uint64_t kCap = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
  uint64_t magnitude = 0;
  for (; *q >= '0' && *q <= '9'; ++q) {
    const uint64_t digit = static_cast<uint64_t>(*q - '0');
    // Testing before multiplying prevents overflow; once at kCap + 1 the magnitude stays there,
    // however many digits follow.
    magnitude = magnitude > (kCap - digit) / 10 ? kCap + 1 : magnitude * 10 + digit;
  }
  int64_t wide;
  if (negative)
    wide = magnitude >= kCap ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  else
    wide = magnitude >= kCap ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
  fits = wide >= std::numeric_limits<int32_t>::min() && wide <= std::numeric_limits<int32_t>::max();
  // Keeps the low 32 bits: "4294967297" gives value 1 with fits false.
  value = static_cast<int32_t>(wide);
  p = q;
  return true;
}

bool ScanFloatC(const char* text, float& value) {
  char* end = nullptr;
  const float v = strtof_l(text, &end, CLocale());
  // With nothing converted, end stays at text and the caller's value is left untouched.
  if (end == text) return false;
  value = v;
  return true;
}

double ParseDoubleC(const char* text) { return strtod_l(text, nullptr, CLocale()); }
