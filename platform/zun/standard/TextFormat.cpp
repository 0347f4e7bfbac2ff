/*
 * Formats by switching the calling thread to a shared "C" locale around vsnprintf, which leaves
 * other threads' locale alone. The comparisons fold bytes themselves and consult no locale.
 */
#include "platform/zun/standard/TextFormat.h"

#include <clocale>
#include <cstdio>
#include <locale.h>

namespace Zun {
namespace {

locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

}  // namespace

int FormatCLocaleV(char* buffer, size_t size, const char* format, va_list args) {
  const locale_t c = CLocale();
  // When newlocale failed, c is null and the text is formatted under the thread's current locale.
  const locale_t previous = c ? uselocale(c) : static_cast<locale_t>(nullptr);
  const int n = std::vsnprintf(buffer, size, format, args);
  if (c) uselocale(previous);
  return n;
}

int CompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // Unsigned, so bytes above 0x7F sort after ASCII even where char is signed.
    const unsigned char ca = static_cast<unsigned char>(LowerAscii(*a));
    const unsigned char cb = static_cast<unsigned char>(LowerAscii(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

int CompareNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ca = static_cast<unsigned char>(LowerAscii(a[i]));
    const unsigned char cb = static_cast<unsigned char>(LowerAscii(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
    // Stopping at a shared NUL keeps strings shorter than n from being read past their end.
    if (ca == 0) return 0;
  }
  return 0;
}

}  // namespace Zun
