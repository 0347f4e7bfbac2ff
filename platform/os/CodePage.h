#pragma once
// Code-page conversions that stand in for the Windows calls. Code page 0
// names the system's "ANSI code page"; 1252 is Windows-1252, 65001 UTF-8.
// Text read from code page 0 is UTF-8 when it is valid UTF-8, else
// Windows-1252 (content made on the old platform reads as it always did);
// text written to it is UTF-8, the locale's character set.

#include <cstdint>
#include <string>
#include <string_view>

namespace OSSupport {

inline constexpr uint32_t kCodePageAnsi = 0;
inline constexpr uint32_t kCodePage1252 = 1252;
inline constexpr uint32_t kCodePageUtf8 = 65001;

// One Windows-1252 byte as a UTF-16 unit. Every byte has one: the five codes
// the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1
// control of the same value, as Windows maps them.
char16_t Windows1252ToUtf16(uint8_t byte);

// One UTF-16 unit as a Windows-1252 byte; false when the code page has no
// byte for it.
bool Utf16ToWindows1252(char16_t unit, uint8_t& byte);

// Whole texts. Code pages 0, 1252 and 65001 as above; any other code page
// fails. Unmappable units become defaultChar, and
// *usedDefault (when given) reports whether that happened. Invalid UTF-8
// decodes to U+FFFD and makes the call report false, with the output complete.
bool MultiByteToUtf16(uint32_t codePage, std::string_view text, std::u16string& out);
bool Utf16ToMultiByte(uint32_t codePage, std::u16string_view text, std::string& out,
                      char defaultChar = '?', bool* usedDefault = nullptr);

// Convenience: bytes of one code page to another through UTF-16.
bool ConvertCodePage(std::string_view text, uint32_t fromCodePage, uint32_t toCodePage,
                     std::string& out, bool* usedDefault = nullptr);

}  // namespace OSSupport
