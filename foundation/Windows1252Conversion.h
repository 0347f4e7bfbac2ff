#pragma once
// UTF-16 <-> Windows-1252 for the console and log output. Every character
// the code page holds converts both ways; other UTF-16 units, and control
// characters other than tab, line feed and carriage return, become '?'.

#include <string>
#include <string_view>

std::string ConvertUTF16ToWindows1252(std::u16string_view text);
// A null text gives the empty string.
std::string ConvertUTF16PointerToWindows1252(const char16_t* text);
std::u16string ConvertWindows1252ToUTF16(std::string_view text);
