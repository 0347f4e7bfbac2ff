/*
 * Converts between UTF-16 and Windows-1252 one unit at a time, so the result has as many units as
 * the input.
 */
#include "foundation/Windows1252Conversion.h"

#include <cstdint>

#include "platform/os/CodePage.h"

namespace {

char ToWindows1252(char16_t unit) {
  if (unit < 0x20) return unit == u'\t' || unit == u'\n' || unit == u'\r' ? static_cast<char>(unit) : '?';
  uint8_t byte = 0;
  return OSSupport::Utf16ToWindows1252(unit, byte) ? static_cast<char>(byte) : '?';
}

}  // namespace

std::string ConvertUTF16ToWindows1252(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  // A surrogate pair is two units and so becomes two '?'.
  for (char16_t unit : text) out.push_back(ToWindows1252(unit));
  return out;
}

std::string ConvertUTF16PointerToWindows1252(const char16_t* text) {
  return text ? ConvertUTF16ToWindows1252(std::u16string_view(text)) : std::string();
}

std::u16string ConvertWindows1252ToUTF16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  // Without the cast a signed char would pass 0xE9 as -23 instead of 233.
  for (char c : text) out.push_back(OSSupport::Windows1252ToUtf16(static_cast<uint8_t>(c)));
  return out;
}
