#pragma once
// The scanner's hot path, yyFlexLexer::Scan, and the tables it reads: the
// parser inlines it into its own token step, which then calls nothing for
// the common tokens. Internal to the compiler's sources.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "script/compiler/GSGrammar.h"
#include "script/compiler/GSLexer.h"
#include "script/compiler/GSNameTable.h"

namespace GSCompiler {
namespace ScannerTables {

struct Keyword {
  std::string_view word;
  int token;
};

inline constexpr Keyword kKeywords[] = {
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

// The keywords filed by a perfect hash of the name table's hash of their
// text, which the scanner takes anyway as it reads a word: a word is a
// keyword only if the one slot its hash picks holds that hash, its length
// and its letters. Most words are no keyword and leave at the hash.
struct KeywordSlot {
  uint32_t hash;
  uint32_t length;
  const char* word;
  int token;
};
inline constexpr uint32_t kKeywordSlotBits = 8;

constexpr uint32_t KeywordSlotOf(uint32_t hash, uint32_t multiplier) {
  return (hash * multiplier) >> (32 - kKeywordSlotBits);
}

// The first multiplier, counting up from an odd seed, that gives every
// keyword a slot of its own.
inline constexpr uint32_t kKeywordMultiplier = [] {
  for (uint32_t multiplier = 0x9E3779B1u;; multiplier += 2) {
    bool taken[1u << kKeywordSlotBits] = {};
    bool clash = false;
    for (const Keyword& k : kKeywords) {
      const uint32_t slot = KeywordSlotOf(GSNameTable::Hash(k.word), multiplier);
      clash = clash || taken[slot];
      taken[slot] = true;
    }
    if (!clash) return multiplier;
  }
}();

inline constexpr std::array<KeywordSlot, 1u << kKeywordSlotBits> kKeywordSlots = [] {
  std::array<KeywordSlot, 1u << kKeywordSlotBits> slots{};
  for (const Keyword& k : kKeywords) {
    const uint32_t hash = GSNameTable::Hash(k.word);
    slots[KeywordSlotOf(hash, kKeywordMultiplier)] = {hash, static_cast<uint32_t>(k.word.size()), k.word.data(),
                                                      k.token};
  }
  return slots;
}();

// The token of a whole identifier-shaped word whose hash is known: a
// keyword's, else TK_IDENTIFIER.
inline int WordToken(const char* s, uint32_t length, uint32_t hash) {
  const KeywordSlot& slot = kKeywordSlots[KeywordSlotOf(hash, kKeywordMultiplier)];
  if (slot.hash != hash || slot.length != length) return TK_IDENTIFIER;
  // At most eight bytes: a call to compare them would cost more.
  for (uint32_t i = 0; i < length; ++i)
    if (slot.word[i] != s[i]) return TK_IDENTIFIER;
  return slot.token;
}

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr bool IsIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
constexpr bool IsIdentifierChar(char c) { return IsIdentifierStart(c) || IsDigit(c); }
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline constexpr std::array<bool, 256> kIdentifierChars = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<size_t>(c)] = IsIdentifierChar(static_cast<char>(c));
  return table;
}();

// What a token's first byte says about it, for the scanner's one dispatch.
enum CharClass : uint8_t {
  // Needs the general match: quotes, '.', '[' and NUL.
  kClassGeneral,
  kClassBlank,
  kClassWord,
  // L starts a word or a wide literal.
  kClassLetterL,
  kClassDigit,
  // A whole token whatever follows it.
  kClassLone,
  kClassSlash,
  // The first of a two-character operator, or alone.
  kClassPairFirst,
};

inline constexpr std::array<CharClass, 256> kCharClasses = [] {
  std::array<CharClass, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    CharClass type = kClassLone;
    if (c == 0 || std::string_view(".'\"[").find(ch) != std::string_view::npos)
      type = kClassGeneral;
    else if (IsBlank(ch))
      type = kClassBlank;
    else if (ch == 'L')
      type = kClassLetterL;
    else if (IsIdentifierStart(ch))
      type = kClassWord;
    else if (IsDigit(ch))
      type = kClassDigit;
    else if (ch == '/')
      type = kClassSlash;
    else if (std::string_view("+-<>=!").find(ch) != std::string_view::npos)
      type = kClassPairFirst;
    table[static_cast<size_t>(c)] = type;
  }
  return table;
}();

}  // namespace ScannerTables

inline __attribute__((always_inline)) int yyFlexLexer::Scan() {
  const char* p = m_cursor;
  const char* const end = m_end;
  for (;;) {
    if (p == end) {
      // Blanks are passed once: a later call starts here.
      m_cursor = p;
      return kSlowAtEnd;
    }
    const unsigned char c = static_cast<unsigned char>(*p);
    const char* const s = p;
    int token;
    switch (ScannerTables::kCharClasses[c]) {
      case ScannerTables::kClassBlank: {
        // One space between two tokens, the most common blank, costs no more
        // than a look at the byte after it.
        if (c == ' ' && end - p > 1 &&
            ScannerTables::kCharClasses[static_cast<unsigned char>(p[1])] != ScannerTables::kClassBlank) {
          ++p;
          continue;
        }
        // Blanks and line ends, as many as there are; runs of spaces eight
        // bytes at a time where eight are left.
        int line = m_line;
        for (;;) {
          line += *p == '\n';
          ++p;
          if constexpr (std::endian::native == std::endian::little) {
            while (end - p >= 8) {
              uint64_t bytes;
              std::memcpy(&bytes, p, 8);
              const uint64_t others = bytes ^ 0x2020202020202020u;
              if (others) {
                // The lowest byte that is no space is the first in the text.
                p += static_cast<unsigned>(std::countr_zero(others)) / 8;
                break;
              }
              p += 8;
            }
          }
          if (p == end || ScannerTables::kCharClasses[static_cast<unsigned char>(*p)] != ScannerTables::kClassBlank)
            break;
        }
        m_line = line;
        continue;
      }
      case ScannerTables::kClassLetterL:
        if (end - p > 1 && (p[1] == '\'' || p[1] == '"')) return Slow(s, kSlowGeneral);
        [[fallthrough]];
      case ScannerTables::kClassWord: {
        // The name table's hash is taken on the way.
        uint32_t hash = GSNameTable::HashStep(GSNameTable::kHashSeed, c);
        ++p;
        while (p != end && ScannerTables::kIdentifierChars[static_cast<unsigned char>(*p)]) {
          hash = GSNameTable::HashStep(hash, static_cast<unsigned char>(*p));
          ++p;
        }
        const uint32_t n = static_cast<uint32_t>(p - s);
        if (n > m_longestMatch) return Slow(s, kSlowOverflow);
        m_identifierHash = hash;
        token = ScannerTables::WordToken(s, n, hash);
        break;
      }
      case ScannerTables::kClassDigit: {
        ++p;
        while (p != end && ScannerTables::IsDigit(*p)) ++p;
        // A point makes a float of it; after an x, the general match decides
        // between hex and int.
        if (p != end && (*p == '.' || *p == 'x' || *p == 'X')) return Slow(s, kSlowGeneral);
        if (static_cast<uint32_t>(p - s) > m_longestMatch) return Slow(s, kSlowOverflow);
        token = TK_INT_CONSTANT;
        break;
      }
      case ScannerTables::kClassSlash:
        if (end - p > 1 && (p[1] == '/' || p[1] == '*')) return Slow(s, kSlowComment);
        token = '/';
        ++p;
        if (m_longestMatch == 0) return Slow(s, kSlowOverflow);
        break;
      case ScannerTables::kClassPairFirst: {
        const char c1 = end - p > 1 ? p[1] : '\0';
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
          token = pair;
          p += 2;
        } else {
          token = c;
          ++p;
        }
        if (static_cast<uint32_t>(p - s) > m_longestMatch) return Slow(s, kSlowOverflow);
        break;
      }
      case ScannerTables::kClassLone:
        token = c;
        ++p;
        if (m_longestMatch == 0) return Slow(s, kSlowOverflow);
        break;
      case ScannerTables::kClassGeneral:
        return Slow(s, kSlowGeneral);
      default:
        __builtin_unreachable();
    }
    m_cursor = p;
    m_tokenText = s;
    m_tokenLength = static_cast<uint32_t>(p - s);
    return token;
  }
}

}  // namespace GSCompiler
