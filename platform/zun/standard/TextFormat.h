#pragma once
// printf-style formatting in the "C" locale, whatever locale the process
// runs under, so numbers always print with '.' and without grouping.

#include <cstdarg>
#include <cstddef>

namespace Zun {

// vsnprintf under the "C" locale: writes at most size bytes including the
// terminating NUL and returns the length the full text needs (negative on a
// bad format).
int FormatCLocaleV(char* buffer, size_t size, const char* format, va_list args);

// Case-insensitive ASCII comparisons (only A-Z/a-z fold).
int CompareNoCase(const char* a, const char* b);
int CompareNoCase(const char* a, const char* b, size_t n);
inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace Zun
