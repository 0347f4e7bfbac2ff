#pragma once
// Text helpers: UTF-8 decoding, code-page conversion in place, ASCII case,
// identifiers and prefix wildcards.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zun/standard/AnsiString.h"

namespace Zun {
class PString;
class String;
}  // namespace Zun

inline constexpr uint32_t kReplacementCharacter = 0xFFFD;

// Decodes the UTF-8 character at text and gives its length in bytes (length
// may be null). Reading stops at the terminating zero and at the first byte
// that cannot continue the sequence, so it never runs past the text: a
// malformed or cut-off sequence decodes to one U+FFFD whose length covers
// the bytes that looked valid (at least 1). Overlong forms, surrogates and
// values above U+10FFFF are malformed. A zero byte decodes to 0, length 1;
// a null text to 0, length 0.
uint32_t DecodeUTF8Character(const char* text, uint32_t* length);

// The text with each control character shown escaped ("\n", "\r", "\t",
// else "\x" and two hex digits): a name put into a message, which must stay
// on its one line however the file was named.
std::string EscapeControlCharacters(std::string_view text);

// The bytes read as the start of a text file are UTF-16: a byte-order mark
// of either order, or (text of the Latin letters) a NUL in at least three
// of every four bytes at either the even or the odd places. For telling a
// user why a file meant to be 8-bit text reads as nothing sensible.
bool LooksLikeUTF16(std::string_view head);

// The lines a message of several lines is shown as, each to be printed
// behind the same prefix: cut at each line feed (a carriage return before it
// dropped), blank lines left out, any other control character shown
// escaped. One line at least, empty for a text with none.
std::vector<std::string> ShownLines(std::string_view text);

// Converts the zero-terminated text in buffer (size bytes) from one code
// page to another (0: the system's, see platform/os/CodePage.h; 1252:
// Windows-1252; 65001: UTF-8). Returns 0 when
// done; the size needed (terminator included) when it does not fit, leaving
// the text as it was; -1 for a code page this system lacks, after turning
// every byte of 128 or more into '?'. Characters the target lacks become '?'.
int32_t ConvertCodePageInPlace(char* text, int32_t size, uint32_t fromCodePage, uint32_t toCodePage);
int32_t ConvertUTF8ToCodePageInPlace(char* text, int32_t size, uint32_t codePage);
int32_t ConvertCodePageToUTF8InPlace(int32_t size, char* text);
// UTF-8 text in the system's ANSI code page (UTF-8 itself; an ill-formed
// sequence becomes U+FFFD).
Zun::AnsiString ConvertUtf8ToAnsiString(const char* text);

// ASCII lower case up to the first zero byte; true when one was met within
// size. Otherwise the last byte becomes zero and the result is false.
bool LowerCaseInPlace(char* buffer, size_t size);
// Replaces the handle's text with its ASCII lower case; false for the null handle.
bool PStringToLowerASCII(Zun::PString& text);
// Every character but 0-9, A-Z, a-z, '_' and ' ' becomes '_'; trailing
// spaces go.
void SanitiseIdentifier(Zun::String& text);
// True when text begins with pattern: '?' matches any one character,
// letters match in either case; an empty pattern matches anything.
bool MatchWildcardPrefixNoCase(const char* pattern, const char* text);
// True for 0 and every power of two.
bool IsPowerOfTwo(uint32_t value);
