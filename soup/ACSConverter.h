#pragma once
// Conversions between the payloads of soup value types. Converters register
// themselves at the front of one program-wide registry; the standard six
// (text to and from integer, float and KUID) are made on first use.

#include <cstdint>

#include "soup/ACSRawDataCore.h"

class ACSConverter {
 public:
  ACSConverter(int32_t fromType, int32_t toType);
  ACSConverter(const ACSConverter&) = delete;
  ACSConverter& operator=(const ACSConverter&) = delete;
  virtual ~ACSConverter();

  // Stores a new owned payload, or none, into out.
  virtual void Convert(const RawDataRef& source, RawDataRef& out) const = 0;

  int32_t FromType() const { return m_from; }
  int32_t ToType() const { return m_to; }
  ACSConverter* Next() const { return m_next; }

  // The registry's first converter, after making the standard six.
  static ACSConverter* First();

 private:
  ACSConverter* m_prev = nullptr;
  ACSConverter* m_next = nullptr;
  int32_t m_from;
  int32_t m_to;
};

// Converts a payload of one type to another: the same type shares it, type 0
// gives none, else a direct converter or a chain of two, else none.
void ConvertRawData(int32_t fromType, const RawDataRef& source, int32_t toType, RawDataRef& out);

// The number test applied before text is read as an integer or a float: an
// optional "-", digits, one ".", and an "e" only after a "." and followed by
// a sign and at least one more character; trailing blanks are ignored.
bool IsNumberText(const char* text);

// Makes the standard converters (once).
void RegisterStandardConverters();
