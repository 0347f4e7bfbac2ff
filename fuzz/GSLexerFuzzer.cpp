// Feeds arbitrary bytes to the GS scanner, with a buffer size taken from the
// first byte (tiny ones included), and holds every token to what the scanner
// promises: tokens come in text order without overlap, each has the shape
// its code says, an identifier carries the name table's hash of its text, no
// match is longer than the buffer allows, the line is one more than the line
// ends read so far, and the end (or a failure) answers the same again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "script/compiler/GSGrammar.h"
#include "script/compiler/GSLexer.h"
#include "script/compiler/GSNameTable.h"

namespace {

using GSCompiler::yyFlexLexer;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsWordChar(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void Check(bool ok) {
  if (!ok) std::abort();
}

int LinesBefore(const char* begin, const char* end) {
  int lines = 1;
  for (const char* p = begin; p < end; ++p) lines += *p == '\n';
  return lines;
}

void CheckShape(int token, std::string_view text, uint32_t hash) {
  switch (token) {
    case TK_IDENTIFIER:
      Check(!text.empty() && !IsDigit(text[0]));
      for (const char c : text) Check(IsWordChar(c));
      Check(hash == GSCompiler::GSNameTable::Hash(text));
      return;
    case TK_INT_CONSTANT:
      Check(!text.empty());
      for (const char c : text) Check(IsDigit(c));
      return;
    case TK_HEX_CONSTANT:
      Check(text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'));
      for (const char c : text.substr(2)) Check(IsHexDigit(c));
      return;
    case TK_FLOAT_CONSTANT: {
      const size_t point = text.find('.');
      Check(point != std::string_view::npos && text.size() > 1);
      for (size_t i = 0; i < text.size(); ++i) Check(i == point || IsDigit(text[i]));
      return;
    }
    case TK_STRING_CONSTANT:
    case TK_CHAR_CONSTANT: {
      const char quote = token == TK_STRING_CONSTANT ? '"' : '\'';
      const size_t lead = text.size() > 0 && text[0] == 'L' ? 1 : 0;
      Check(text.size() >= lead + 2 && text[lead] == quote && text.back() == quote);
      return;
    }
    case TK_DIM:
      Check(text.size() >= 2 && text.front() == '[' && text.back() == ']');
      for (const char c : text.substr(1, text.size() - 2)) Check(IsBlank(c));
      return;
    case YYUNDEF:
      Check(text.size() == 1 && text[0] == '\0');
      return;
    default:
      break;
  }
  if (token < 256) {
    Check(text.size() == 1 && static_cast<unsigned char>(text[0]) == token && !IsBlank(text[0]));
    return;
  }
  // Keywords and two-character operators are words and pairs of operator
  // characters.
  Check(!text.empty() && text.size() <= 8);
  if (IsWordChar(text[0])) {
    for (const char c : text) Check(IsWordChar(c) && !(c >= 'A' && c <= 'Z'));
  } else {
    Check(text.size() == 2 && std::string_view("+-<>=!").find(text[0]) != std::string_view::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const uint32_t bufferSize = data[0] < 16 ? data[0] : yyFlexLexer::kDefaultBufferSize;
  const char* const text = reinterpret_cast<const char*>(data + 1);
  const uint32_t length = static_cast<uint32_t>(size - 1);
  yyFlexLexer scanner(text, length, bufferSize);
  const char* previousEnd = text;
  for (;;) {
    const int token = scanner.yylex();
    if (token == 0) {
      Check(scanner.Failure() == nullptr);
      Check(scanner.lineno() == LinesBefore(text, text + length));
      Check(scanner.yylex() == 0 && scanner.lineno() == LinesBefore(text, text + length));
      return 0;
    }
    if (scanner.Failure()) {
      // The match that did not fit: its lines are not counted, and the
      // scanner stays failed.
      Check(token == YYUNDEF && scanner.YYLeng() == 0);
      Check(scanner.YYText() >= previousEnd && scanner.YYText() < text + length);
      Check(scanner.lineno() == LinesBefore(text, scanner.YYText()));
      Check(scanner.yylex() == YYUNDEF && scanner.Failure());
      return 0;
    }
    const char* const begin = scanner.YYText();
    const uint32_t n = scanner.YYLeng();
    Check(begin >= previousEnd && n > 0 && n <= length && begin <= text + length - n);
    Check(n + 2 <= bufferSize);
    CheckShape(token, std::string_view(begin, n), scanner.IdentifierHash());
    Check(scanner.lineno() == LinesBefore(text, begin + n));
    previousEnd = begin + n;
  }
}
