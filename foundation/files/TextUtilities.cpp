/*
 * Gathers independent helpers for 8-bit text, none of which keeps state between calls. The
 * code-page functions share one path: the thin wrappers fix the pages and ConvertCodePageInPlace
 * converts into a temporary string before touching the caller's buffer. Text meant for messages
 * goes through ShownLines, which cuts it and passes each line to EscapeControlCharacters.
 */
#include "foundation/files/TextUtilities.h"

#include <cstring>
#include <string>

#include "platform/os/CodePage.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"
#include "platform/zun/standard/TextFormat.h"

namespace {

bool IsKnownCodePage(uint32_t codePage) {
  return codePage == OSSupport::kCodePageAnsi || codePage == OSSupport::kCodePage1252 ||
         codePage == OSSupport::kCodePageUtf8;
}

// Works byte by byte, so a two-byte UTF-8 character turns into two question marks and the text
// keeps its length.
void ReplaceHighBytes(char* text, size_t size) {
  for (size_t i = 0; i < size && text[i]; ++i)
    if (static_cast<uint8_t>(text[i]) >= 128) text[i] = '?';
}

}  // namespace

uint32_t DecodeUTF8Character(const char* text, uint32_t* length) {
  uint32_t dummy;
  uint32_t& used = length ? *length : dummy;
  if (!text) {
    used = 0;
    return 0;
  }
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  const uint8_t lead = s[0];
  used = 1;
  if (lead < 0x80) return lead;
  uint32_t trailing;
  uint32_t value;
  // Only the first continuation byte can have a narrowed range; the loop widens it back to 80-BF
  // after that byte has passed.
  uint8_t low = 0x80, high = 0xBF;  // the range of the next byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // overlong below
    if (lead == 0xED) high = 0x9F;  // surrogates above
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;   // overlong below
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF above
  } else {
    return kReplacementCharacter;  // stray continuation byte or a lead no character has
  }
  for (uint32_t i = 1; i <= trailing; ++i) {
    const uint8_t b = s[i];  // only read while every byte before it continued
    if (b < low || b > high) {
      // The offending byte is left for the next call: E2 82 41 gives a replacement of length 2,
      // and 41 then decodes as 'A'.
      used = i;
      return kReplacementCharacter;
    }
    // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
    value = value << 6 | (b & 0x3Fu);
    low = 0x80;
    high = 0xBF;
  }
  used = trailing + 1;
  return value;
}

int32_t ConvertCodePageInPlace(char* text, int32_t size, uint32_t fromCodePage, uint32_t toCodePage) {
  if (!text || size <= 0) return -1;
  const size_t room = static_cast<size_t>(size);
  if (!IsKnownCodePage(fromCodePage) || !IsKnownCodePage(toCodePage)) {
    ReplaceHighBytes(text, room);
    return -1;
  }
  // The result is built apart from the buffer because it can be longer than the source, and the
  // text must survive untouched when it does not fit. strnlen bounds the source even if no zero
  // byte lies within size.
  std::string converted;
  // Malformed input decodes to replacement characters, as the system
  // converter does without its strict flag; that is no failure.
  OSSupport::ConvertCodePage(std::string_view(text, strnlen(text, room)), fromCodePage, toCodePage, converted);
  const size_t needed = converted.size() + 1;
  if (needed > room) return needed > INT32_MAX ? INT32_MAX : static_cast<int32_t>(needed);
  std::memcpy(text, converted.c_str(), needed);
  return 0;
}

int32_t ConvertUTF8ToCodePageInPlace(char* text, int32_t size, uint32_t codePage) {
  return ConvertCodePageInPlace(text, size, OSSupport::kCodePageUtf8, codePage);
}

int32_t ConvertCodePageToUTF8InPlace(int32_t size, char* text) {
  return ConvertCodePageInPlace(text, size, OSSupport::kCodePageAnsi, OSSupport::kCodePageUtf8);
}

Zun::AnsiString ConvertUtf8ToAnsiString(const char* text) {
  if (!text) return Zun::AnsiString();
  std::string converted;
  OSSupport::ConvertCodePage(text, OSSupport::kCodePageUtf8, OSSupport::kCodePageAnsi, converted);
  return Zun::AnsiString(converted.c_str(), converted.size());
}

bool LowerCaseInPlace(char* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  for (size_t i = 0; i < size; ++i) {
    if (buffer[i] == '\0') return true;
    // The byte is lowered before the end is known, so a buffer without a zero byte comes out
    // lowered too, less its last character.
    buffer[i] = Zun::LowerAscii(buffer[i]);
  }
  buffer[size - 1] = '\0';
  return false;
}

bool PStringToLowerASCII(Zun::PString& text) {
  if (text.IsNull()) return false;
  text = text.ToLower();
  return true;
}

void SanitiseIdentifier(Zun::String& text) {
  char* d = text.Data();
  for (size_t i = 0; i < text.Length(); ++i) {
    const char c = d[i];
    const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
                      c == ' ';
    // Replacement comes before trimming, so a trailing tab becomes '_' and stays, while trailing
    // spaces are cut. A text of spaces alone ends up empty.
    if (!keep) d[i] = '_';
  }
  size_t n = text.Length();
  while (n > 0 && text[n - 1] == ' ') --n;
  text.Truncate(n);
}

bool MatchWildcardPrefixNoCase(const char* pattern, const char* text) {
  if (!pattern) return true;
  if (!text) text = "";
  for (; *pattern; ++pattern, ++text) {
    // Text that ends before the pattern fails, so '?' needs a real character to match.
    if (*text == '\0') return false;
    if (*pattern != '?' && Zun::LowerAscii(*pattern) != Zun::LowerAscii(*text)) return false;
  }
  return true;
}

bool IsPowerOfTwo(uint32_t value) {
  // The shifts copy the highest set bit into every lower place: 20 (10100) becomes 31, giving 15 +
  // 1 = 16, which differs from 20, while 16 gives 16 again.
  uint32_t v = value;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  // The highest set bit alone; 0 stays 0. (v + 1 would wrap for the top bit.)
  return ((v >> 1) + (v != 0 ? 1u : 0u)) == value;
}

bool LooksLikeUTF16(std::string_view head) {
  if (head.size() >= 2 && ((head[0] == '\xFF' && head[1] == '\xFE') || (head[0] == '\xFE' && head[1] == '\xFF')))
    return true;
  // Zero bytes are counted separately for even and odd places. Eight bytes have four places of
  // each kind, so three zeros on one side are enough (3 * 4 >= 4 * 3).
  size_t nuls[2] = {0, 0};
  for (size_t i = 0; i < head.size(); ++i)
    if (head[i] == '\0') ++nuls[i % 2];
  const size_t half = head.size() / 2;
  return half >= 1 && (nuls[0] * 4 >= half * 3 || nuls[1] * 4 >= half * 3);
}

std::string EscapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const unsigned char ch = static_cast<unsigned char>(c);
    // Bytes of 128 and more pass unchanged, which keeps UTF-8 sequences whole.
    if (ch >= 0x20 && ch != 0x7F) {
      out += c;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      // The high digit comes first: byte 0x1B is shown as \x1b.
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

std::vector<std::string> ShownLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // When no line feed is left, end is npos and substr takes the whole rest; the break below then
    // ends the loop before end + 1 could wrap to 0.
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(EscapeControlCharacters(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}
