#include "platform/os/CodePage.h"

#include "platform/os/Unicode.h"

namespace OSSupport {
namespace {

// Bytes 0x80..0x9F; every other byte maps to the code point of its own value.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

bool IsAnsi(uint32_t codePage) { return codePage == kCodePageAnsi || codePage == kCodePage1252; }
bool IsSupported(uint32_t codePage) { return IsAnsi(codePage) || codePage == kCodePageUtf8; }

}  // namespace

char16_t Windows1252ToUtf16(uint8_t byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
  return static_cast<char16_t>(byte);
}

bool Utf16ToWindows1252(char16_t unit, uint8_t& byte) {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
    byte = static_cast<uint8_t>(unit);
    return true;
  }
  for (unsigned i = 0; i < 32; ++i) {
    if (kHighControls[i] == unit) {
      byte = static_cast<uint8_t>(0x80 + i);
      return true;
    }
  }
  return false;
}

bool MultiByteToUtf16(uint32_t codePage, std::string_view text, std::u16string& out) {
  out.clear();
  // Text of the system's own code page is UTF-8 when it reads as UTF-8;
  // anything else was made on the old platform, in Windows-1252.
  if (codePage == kCodePageAnsi && Utf8ToUtf16(text, out)) return true;
  if (IsAnsi(codePage)) {
    out.clear();
    out.reserve(text.size());
    for (char c : text) out.push_back(Windows1252ToUtf16(static_cast<uint8_t>(c)));
    return true;
  }
  if (codePage == kCodePageUtf8) return Utf8ToUtf16(text, out);
  return false;
}

bool Utf16ToMultiByte(uint32_t codePage, std::u16string_view text, std::string& out,
                      char defaultChar, bool* usedDefault) {
  out.clear();
  if (usedDefault) *usedDefault = false;
  // The system's own code page is the locale's character set, UTF-8.
  if (codePage == kCodePageAnsi || codePage == kCodePageUtf8) {
    out = Utf16ToUtf8(text);
    return true;
  }
  if (codePage == kCodePage1252) {
    out.reserve(text.size());
    for (char16_t unit : text) {
      uint8_t byte = 0;
      if (!Utf16ToWindows1252(unit, byte)) {
        byte = static_cast<uint8_t>(defaultChar);
        if (usedDefault) *usedDefault = true;
      }
      out.push_back(static_cast<char>(byte));
    }
    return true;
  }
  return false;
}

bool ConvertCodePage(std::string_view text, uint32_t fromCodePage, uint32_t toCodePage,
                     std::string& out, bool* usedDefault) {
  out.clear();
  if (usedDefault) *usedDefault = false;
  if (!IsSupported(fromCodePage) || !IsSupported(toCodePage)) return false;
  std::u16string wide;
  const bool decoded = MultiByteToUtf16(fromCodePage, text, wide);
  Utf16ToMultiByte(toCodePage, wide, out, '?', usedDefault);
  return decoded;
}

}  // namespace OSSupport
