#include "script/compiler/GSLexer.h"

#include <array>
#include <cstring>
#include <string_view>

#include "script/compiler/GSGrammar.h"

namespace GSCompiler {

const char* const kScannerBufferOverflow = "input buffer overflow, can't enlarge buffer because scanner uses REJECT";

namespace {

struct Keyword {
  std::string_view word;
  int token;
};

constexpr Keyword kKeywords[] = {
    {"break", TK_BREAK},     {"case", TK_CASE},       {"continue", TK_CONTINUE}, {"default", TK_DEFAULT},
    {"else", TK_ELSE},       {"for", TK_FOR},         {"goto", TK_GOTO},         {"if", TK_IF},
    {"null", TK_NULL},       {"return", TK_RETURN},   {"switch", TK_SWITCH},     {"while", TK_WHILE},
    {"and", TK_AND},         {"or", TK_OR},           {"true", TK_TRUE},         {"false", TK_FALSE},
    {"void", TK_VOID},       {"bool", TK_BOOL},       {"int", TK_INT},           {"float", TK_FLOAT},
    {"string", TK_STRING},   {"object", TK_OBJECT},   {"class", TK_CLASS},       {"include", TK_INCLUDE},
    {"define", TK_DEFINE},   {"static", TK_STATIC},   {"public", TK_PUBLIC},     {"final", TK_FINAL},
    {"thread", TK_THREAD},   {"native", TK_NATIVE},   {"game", TK_GAME},         {"secured", TK_SECURED},
    {"size", TK_SIZE},       {"isclass", TK_ISCLASS}, {"copy", TK_COPY},         {"new", TK_NEW},
    {"me", TK_ME},           {"cast", TK_CAST},       {"wait", TK_WAIT},         {"on", TK_ON},
};

// The keywords by first letter, a to z.
struct KeywordGroup {
  const Keyword* keywords[6];
  uint32_t count;
};
constexpr std::array<KeywordGroup, 26> kKeywordsByLetter = [] {
  std::array<KeywordGroup, 26> groups{};
  for (const Keyword& k : kKeywords) {
    KeywordGroup& group = groups[static_cast<size_t>(k.word[0] - 'a')];
    group.keywords[group.count++] = &k;
  }
  return groups;
}();
constexpr size_t kLongestKeyword = 8;
// Bit n of a letter's mask: some keyword of that first letter is n long.
constexpr std::array<uint32_t, 26> kKeywordLengthsByLetter = [] {
  std::array<uint32_t, 26> lengths{};
  for (const Keyword& k : kKeywords) lengths[static_cast<size_t>(k.word[0] - 'a')] |= 1u << k.word.size();
  return lengths;
}();
static_assert([] {
  size_t longest = 0;
  for (const Keyword& k : kKeywords) longest = k.word.size() > longest ? k.word.size() : longest;
  return longest;
}() == kLongestKeyword);

// The token of a whole identifier-shaped word: a keyword's, else
// TK_IDENTIFIER. Every keyword is lower case: only the few of the word's
// first letter are compared. Kept inside the scanner's loop: it runs for
// every word, and most words leave it at its first test.
inline __attribute__((always_inline)) int WordToken(const char* s, uint32_t length) {
  const char c = s[0];
  if (c < 'a' || c > 'z' || length > kLongestKeyword) return TK_IDENTIFIER;
  if (!(kKeywordLengthsByLetter[static_cast<size_t>(c - 'a')] & (1u << length))) return TK_IDENTIFIER;
  const KeywordGroup& group = kKeywordsByLetter[static_cast<size_t>(c - 'a')];
  for (uint32_t i = 0; i < group.count; ++i) {
    const Keyword& k = *group.keywords[i];
    if (k.word.size() != length) continue;
    // At most eight bytes, the first already equal: a call to compare them
    // would cost more than the compare.
    uint32_t j = 1;
    while (j < length && k.word[j] == s[j]) ++j;
    if (j == length) return k.token;
  }
  return TK_IDENTIFIER;
}

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr bool IsIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
constexpr bool IsIdentifierChar(char c) { return IsIdentifierStart(c) || IsDigit(c); }
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

constexpr std::array<bool, 256> kBlanks = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<size_t>(c)] = IsBlank(static_cast<char>(c));
  return table;
}();

constexpr std::array<bool, 256> kIdentifierChars = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<size_t>(c)] = IsIdentifierChar(static_cast<char>(c));
  return table;
}();

// A character that is a whole token whatever follows it (once comments are
// told apart): it starts no word, number, literal, "[ ]" or two-character
// operator, and is no NUL.
constexpr std::array<bool, 256> kLoneCharacters = [] {
  std::array<bool, 256> lone{};
  for (int c = 1; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    lone[static_cast<size_t>(c)] = !IsIdentifierChar(ch) && !IsBlank(ch) &&
                                   std::string_view(".'\"[+-<>=!").find(ch) == std::string_view::npos;
  }
  return lone;
}();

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

}  // namespace

yyFlexLexer::yyFlexLexer(const char* text, uint32_t length, uint32_t bufferSize)
    : m_text(text ? text : ""), m_length(text ? length : 0), m_bufferSize(bufferSize) {
  m_textEnd = m_text + m_length;
}

void yyFlexLexer::CountLines(const char* s, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (s[i] == '\n') ++m_line;
}

uint32_t yyFlexLexer::MatchToken(const char* s, uint32_t remaining, int& token) const {
  const char c = s[0];
  const char c1 = remaining > 1 ? s[1] : '\0';
  uint32_t best = 0;

  // Identifiers and keywords.
  if (IsIdentifierStart(c)) {
    uint32_t i = 1;
    while (i < remaining && IsIdentifierChar(s[i])) ++i;
    best = i;
    token = WordToken(s, i);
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

  struct Pair {
    char first, second;
    int token;
  };
  static constexpr Pair kPairs[] = {{'+', '+', TK_INC}, {'-', '-', TK_DEC}, {'<', '<', TK_SHL}, {'>', '>', TK_SHR},
                                    {'<', '=', TK_LE},  {'>', '=', TK_GE},  {'=', '=', TK_EQ},  {'!', '=', TK_NE}};
  for (const Pair& p : kPairs) {
    if (c == p.first && c1 == p.second && remaining > 1) {
      token = p.token;
      return 2;
    }
  }
  // Single characters stand for themselves, known or not. A NUL byte would
  // read as the end of the text and hide everything after it, so it gets
  // the code no rule accepts.
  token = c == '\0' ? YYUNDEF : static_cast<int>(static_cast<unsigned char>(c));
  return 1;
}

int yyFlexLexer::yylex() {
  // A failed scanner stands at the end of its text, where it answers with
  // the undefined token: no test of its own for every token.
  for (;;) {
    // Blanks and line ends, as many as there are, in one run.
    {
      const char* p = m_text + m_position;
      const char* const end = m_text + m_length;
      int line = m_line;
      while (p < end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!kBlanks[c]) break;
        line += c == '\n';
        ++p;
      }
      m_position = static_cast<uint32_t>(p - m_text);
      m_line = line;
    }
    if (m_position >= m_length) {
      if (m_failure) return YYUNDEF;
      m_tokenText = m_text + m_length;
      m_tokenLength = 0;
      return 0;
    }
    const char* s = m_text + m_position;
    const uint32_t remaining = m_length - m_position;
    const char c = s[0];
    const char c1 = remaining > 1 ? s[1] : '\0';
    uint32_t n = 0;
    int token = 0;
    bool skip = false;
    bool simple = false;
    if (IsIdentifierStart(c) && !(c == 'L' && (c1 == '\'' || c1 == '"'))) {
      // The common tokens, words and lone characters, contain no line end
      // and need none of the other matches; words, the most common, are
      // told apart first.
      n = 1;
      while (n < remaining && kIdentifierChars[static_cast<unsigned char>(s[n])]) ++n;
      token = WordToken(s, n);
      simple = true;
    } else if (c == '/' && c1 == '/') {
      n = 2;
      while (n < remaining && s[n] != '\n') ++n;
      skip = true;
    } else if (c == '/' && c1 == '*') {
      // The body of a block comment is matched piece by piece, so no length
      // limit applies to it.
      const char* end = nullptr;
      for (uint32_t i = 2; i + 1 < remaining; ++i) {
        if (s[i] == '*' && s[i + 1] == '/') {
          end = s + i + 2;
          break;
        }
      }
      const uint32_t length = end ? static_cast<uint32_t>(end - s) : remaining;
      CountLines(s, length);
      m_position += length;
      continue;
    } else if (kLoneCharacters[static_cast<unsigned char>(c)]) {
      n = 1;
      token = static_cast<unsigned char>(c);
      simple = true;
    } else if (IsDigit(c) && c1 != 'x' && c1 != 'X') {
      // A whole number not followed by a point is an int constant; hex
      // and float constants take the full match.
      n = 1 + Digits(s, remaining, 1);
      if (n < remaining && s[n] == '.') {
        n = MatchToken(s, remaining, token);
      } else {
        token = TK_INT_CONSTANT;
      }
      simple = true;
    } else if (c == '+' || c == '-' || c == '<' || c == '>' || c == '=' || c == '!') {
      n = 1;
      token = static_cast<unsigned char>(c);
      if (remaining > 1) {
        int pair = 0;
        switch (c) {
          case '+': pair = c1 == '+' ? TK_INC : 0; break;
          case '-': pair = c1 == '-' ? TK_DEC : 0; break;
          case '<': pair = c1 == '<' ? TK_SHL : c1 == '=' ? TK_LE : 0; break;
          case '>': pair = c1 == '>' ? TK_SHR : c1 == '=' ? TK_GE : 0; break;
          case '=': pair = c1 == '=' ? TK_EQ : 0; break;
          default: pair = c1 == '=' ? TK_NE : 0; break;
        }
        if (pair) {
          n = 2;
          token = pair;
        }
      }
      simple = true;
    } else {
      n = MatchToken(s, remaining, token);
    }
    // The match and the two end-of-buffer bytes must fit the input buffer.
    if (n + 2 > m_bufferSize) {
      m_failure = kScannerBufferOverflow;
      m_tokenText = s;
      m_tokenLength = 0;
      m_position = m_length;
      return YYUNDEF;
    }
    if (!simple) CountLines(s, n);
    m_position += n;
    if (skip) continue;
    m_tokenText = s;
    m_tokenLength = n;
    return token;
  }
}

std::string ParseQuotedStringLiteral(const char* text, uint32_t length, bool expand) {
  std::string out;
  if (!text) return out;
  uint32_t n = length < kMaxLiteralChars ? length : kMaxLiteralChars;
  if (n && (text[n - 1] == '"' || text[n - 1] == '\'')) --n;
  if (n && text[0] == 'L') {
    ++text;
    --n;
  }
  if (n == 0 || (text[0] != '"' && text[0] != '\'')) return out;
  ++text;
  --n;
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (!expand || c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= n) break;
    switch (text[i]) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case 'r': out.push_back('\r'); break;
      case 'f': out.push_back('\f'); break;
      case 'b': out.push_back('\b'); break;
      case 'a': out.push_back('\a'); break;
      case '0': out.push_back('\0'); break;
      default: out.push_back(text[i]); break;
    }
  }
  return out;
}

}  // namespace GSCompiler
