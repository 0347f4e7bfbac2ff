#include "script/compiler/GSLexer.h"

#include <array>
#include <cstring>
#include <string_view>

#include "script/compiler/GSGrammar.h"
#include "script/compiler/GSLexerScan.h"
#include "script/compiler/GSNameTable.h"

namespace GSCompiler {

using namespace ScannerTables;

const char* const kScannerBufferOverflow = "input buffer overflow, can't enlarge buffer because scanner uses REJECT";

namespace {

// Length of a quoted literal starting at s[0] == quote: the closing quote
// included; 0 when it is not closed. A char literal needs one element.
uint32_t QuotedLength(const char* s, uint32_t remaining, char quote, bool needsOne) {
  uint32_t i = 1;
  uint32_t elements = 0;
  while (i < remaining) {
    const char c = s[i];
    if (c == '\\') {
      if (i + 1 >= remaining) return 0;
      i += 2;
    } else if (c == quote) {
      break;
    } else {
      ++i;
    }
    ++elements;
  }
  if (i >= remaining || (needsOne && elements == 0)) return 0;
  return i + 1;
}

uint32_t Digits(const char* s, uint32_t remaining, uint32_t from) {
  uint32_t i = from;
  while (i < remaining && IsDigit(s[i])) ++i;
  return i - from;
}

// The longest match of every rule at s (remaining > 0): its length, and its
// token in token. Serves the tokens the scanner's quick paths leave to it.
uint32_t MatchToken(const char* s, uint32_t remaining, int& token) {
  const char c = s[0];
  const char c1 = remaining > 1 ? s[1] : '\0';
  uint32_t best = 0;

  // Identifiers and keywords.
  if (IsIdentifierStart(c)) {
    uint32_t i = 1;
    while (i < remaining && IsIdentifierChar(s[i])) ++i;
    best = i;
    token = WordToken(s, i, GSNameTable::Hash(std::string_view(s, i)));
  }

  // Char and string literals, with or without a leading L.
  const uint32_t lead = (c == 'L' && (c1 == '\'' || c1 == '"')) ? 1 : 0;
  if (lead < remaining && (s[lead] == '\'' || s[lead] == '"')) {
    const bool isChar = s[lead] == '\'';
    const uint32_t n = QuotedLength(s + lead, remaining - lead, s[lead], isChar);
    if (n && lead + n > best) {
      best = lead + n;
      token = isChar ? TK_CHAR_CONSTANT : TK_STRING_CONSTANT;
    }
  }

  // Numbers: hex, int and float; the longest of them.
  if (IsDigit(c) || (c == '.' && IsDigit(c1))) {
    const uint32_t whole = Digits(s, remaining, 0);
    if (c == '0' && (c1 == 'x' || c1 == 'X') && remaining > 2 && IsHexDigit(s[2])) {
      uint32_t i = 2;
      while (i < remaining && IsHexDigit(s[i])) ++i;
      if (i > best) {
        best = i;
        token = TK_HEX_CONSTANT;
      }
    }
    if (whole > best) {
      best = whole;
      token = TK_INT_CONSTANT;
    }
    if (whole < remaining && s[whole] == '.') {
      const uint32_t fraction = Digits(s, remaining, whole + 1);
      if (fraction || whole) {
        const uint32_t n = whole + 1 + fraction;
        if (n > best) {
          best = n;
          token = TK_FLOAT_CONSTANT;
        }
      }
    }
  }
  if (best) return best;

  // The array-dimension symbol: '[' blanks ']'.
  if (c == '[') {
    uint32_t i = 1;
    while (i < remaining && IsBlank(s[i])) ++i;
    if (i < remaining && s[i] == ']') {
      token = TK_DIM;
      return i + 1;
    }
  }

  // What is left is a single character, known or not. A NUL byte would read
  // as the end of the text and hide everything after it, so it gets the code
  // no rule accepts.
  token = c == '\0' ? YYUNDEF : static_cast<int>(static_cast<unsigned char>(c));
  return 1;
}

}  // namespace

yyFlexLexer::yyFlexLexer(const char* text, uint32_t length, uint32_t bufferSize)
    : m_cursor(text ? text : ""), m_end(m_cursor + (text ? length : 0)), m_longestMatch(bufferSize > 2 ? bufferSize - 2 : 0) {
  m_textEnd = m_end;
}

void yyFlexLexer::CountLines(const char* s, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (s[i] == '\n') ++m_line;
}

// The end of the text: a failed scanner stands there too, and answers with
// the undefined token.
int yyFlexLexer::AtEnd() {
  if (m_failure) return YYUNDEF;
  m_tokenText = m_end;
  m_tokenLength = 0;
  return 0;
}

// A match that does not fit the input buffer ends the scan.
__attribute__((noinline)) int yyFlexLexer::Overflow(const char* token) {
  m_failure = kScannerBufferOverflow;
  m_tokenText = token;
  m_tokenLength = 0;
  m_cursor = m_end;
  return YYUNDEF;
}

// Past a block comment starting at s: its closing "*/", or the end of the
// text, where an open one ends quietly. Its body is matched piece by piece,
// so no length limit applies to it.
const char* yyFlexLexer::SkipBlockComment(const char* s) {
  const char* p = s + 2;
  const char* end = m_end;
  while (end - p >= 2) {
    const void* star = std::memchr(p, '*', static_cast<size_t>(end - p - 1));
    if (!star) break;
    p = static_cast<const char*>(star);
    if (p[1] == '/') {
      end = p + 2;
      break;
    }
    ++p;
  }
  CountLines(s, static_cast<uint32_t>(end - s));
  return end;
}

// The tokens the quick paths of yylex leave to the general match.
__attribute__((noinline)) int yyFlexLexer::GeneralToken(const char* s) {
  int token = 0;
  const uint32_t n = MatchToken(s, static_cast<uint32_t>(m_end - s), token);
  if (n > m_longestMatch) return Overflow(s);
  CountLines(s, n);
  if (token == TK_IDENTIFIER) m_identifierHash = GSNameTable::Hash(std::string_view(s, n));
  m_cursor = s + n;
  m_tokenText = s;
  m_tokenLength = n;
  return token;
}

int yyFlexLexer::yylex() {
  const int token = Scan();
  return token < 0 ? SlowToken(token) : token;
}

int yyFlexLexer::SlowToken(int slowPath) {
  for (;;) {
    const char* const s = m_cursor;
    switch (slowPath) {
      case kSlowAtEnd:
        return AtEnd();
      case kSlowOverflow:
        return Overflow(s);
      case kSlowComment: {
        if (s[1] == '*') {
          m_cursor = SkipBlockComment(s);
        } else {
          // A line comment runs to the line end, which it leaves.
          const void* lineEnd = std::memchr(s + 2, '\n', static_cast<size_t>(m_end - s - 2));
          const char* const p = lineEnd ? static_cast<const char*>(lineEnd) : m_end;
          if (static_cast<uint32_t>(p - s) > m_longestMatch) return Overflow(s);
          m_cursor = p;
        }
        const int token = Scan();
        if (token >= 0) return token;
        slowPath = token;
        break;
      }
      default:
        return GeneralToken(s);
    }
  }
}

uint32_t DecodeQuotedLiteral(const char* text, uint32_t length, bool expand, char* out) {
  if (!text) return 0;
  uint32_t n = length < kMaxLiteralChars ? length : kMaxLiteralChars;
  if (n && (text[n - 1] == '"' || text[n - 1] == '\'')) --n;
  if (n && text[0] == 'L') {
    ++text;
    --n;
  }
  if (n == 0 || (text[0] != '"' && text[0] != '\'')) return 0;
  ++text;
  --n;
  uint32_t written = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (!expand || c != '\\') {
      out[written++] = c;
      continue;
    }
    if (++i >= n) break;
    char decoded;
    switch (text[i]) {
      case 'n': decoded = '\n'; break;
      case 't': decoded = '\t'; break;
      case 'v': decoded = '\v'; break;
      case 'r': decoded = '\r'; break;
      case 'f': decoded = '\f'; break;
      case 'b': decoded = '\b'; break;
      case 'a': decoded = '\a'; break;
      case '0': decoded = '\0'; break;
      default: decoded = text[i]; break;
    }
    out[written++] = decoded;
  }
  return written;
}

std::string ParseQuotedStringLiteral(const char* text, uint32_t length, bool expand) {
  char out[kMaxLiteralChars];
  return std::string(out, DecodeQuotedLiteral(text, length, expand, out));
}

}  // namespace GSCompiler
