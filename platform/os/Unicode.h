#pragma once
// UTF-8 <-> UTF-16 conversions of our own (UTF-16 is char16_t: wchar_t is
// 4 bytes here).

#include <string>
#include <string_view>

namespace OSSupport {

// Decodes UTF-8. Every ill-formed sequence (stray continuation byte,
// truncated sequence, overlong form, surrogate, value above U+10FFFF) becomes
// one U+FFFD per maximal ill-formed subpart and the result is false; the
// output is complete either way.
bool Utf8ToUtf16(std::string_view text, std::u16string& out);

// Encodes UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace OSSupport
