#pragma once
// Reading numbers from text the way the C library does in the "C" locale,
// with results defined for every input, including digit runs too long for
// the target type.

#include <cstdint>

// A decimal integer as a formatted scan's "%d" (or strtol) reads it: leading
// white space, an optional sign, then digits. Returns false, leaving p where
// it was, when no digit follows. Otherwise p moves past the digits; value is
// the number as strtol gives it, wrapped to 32 bits; fits tells whether the
// number itself lies in the 32-bit range.
bool ScanDecimalInt(const char*& p, int32_t& value, bool& fits);

// strtof in the "C" locale over the whole text; false when it reads nothing.
bool ScanFloatC(const char* text, float& value);
// atof in the "C" locale: 0 when nothing is read.
double ParseDoubleC(const char* text);
