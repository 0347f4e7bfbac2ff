#pragma once
// The GS scanner: cuts a source text into the parser's tokens.
//
// Longest match wins; among equal lengths keywords beat identifiers. Blanks,
// tabs, carriage returns and line ends are skipped, "//" comments run to the
// line end, "/* */" comments do not nest and end quietly at the end of the
// text. The line counter starts at 1 and rises for every line end inside
// anything matched, so a token's line is the line on which it ends.
//
// Any character that starts no token is handed on as a token of its own,
// which the grammar never accepts. A single match that does not fit the input
// buffer is the one scanner failure: it is reported as a compile error by the
// parser (the whole tool must not end over one source file).

#include <cstdint>
#include <string>

namespace GSCompiler {

// The scanner interface the parser drives.
class FlexLexer {
 public:
  virtual ~FlexLexer() = default;
  // The next token code; 0 at the end of the text.
  virtual int yylex() = 0;

  // The text of the last token (not NUL-terminated) and its length.
  const char* YYText() const { return m_tokenText; }
  uint32_t YYLeng() const { return m_tokenLength; }
  int lineno() const { return m_line; }
  // After an identifier: GSNameTable::Hash of its text, taken while it was
  // scanned, so that entering it reads its characters no second time.
  uint32_t IdentifierHash() const { return m_identifierHash; }
  // The failure text after a scanner failure, else null. yylex returns the
  // undefined-token code from then on.
  const char* Failure() const { return m_failure; }
  // The end of the text scanned, which outlives the scanner; null when the
  // scanner does not say.
  const char* TextEnd() const { return m_textEnd; }

 protected:
  const char* m_tokenText = "";
  uint32_t m_tokenLength = 0;
  int m_line = 1;
  uint32_t m_identifierHash = 0;
  const char* m_failure = nullptr;
  const char* m_textEnd = nullptr;
};

class yyFlexLexer final : public FlexLexer {
 public:
  static constexpr uint32_t kDefaultBufferSize = 16384;

  // Scans length bytes of text, which must outlive the scanner.
  yyFlexLexer(const char* text, uint32_t length, uint32_t bufferSize = kDefaultBufferSize);
  int yylex() override;

  // yylex in two steps, for callers that know the scanner's type: Scan,
  // inline where GSLexerScan.h is included, reads the common tokens and
  // calls nothing; what it leaves, it answers with one of these codes, which
  // SlowToken takes to give the token yylex gives.
  enum SlowPath : int { kSlowAtEnd = -1, kSlowGeneral = -2, kSlowOverflow = -3, kSlowComment = -4 };
  inline int Scan();
  int SlowToken(int slowPath);

 private:
  // Leaves the token at s to SlowToken.
  int Slow(const char* s, SlowPath path) {
    m_cursor = s;
    return path;
  }
  int AtEnd();
  int Overflow(const char* token);
  int GeneralToken(const char* s);
  const char* SkipBlockComment(const char* s);
  void CountLines(const char* s, uint32_t length);

  // The next byte to scan, and the end of the text.
  const char* m_cursor;
  const char* m_end;
  // A single match longer than this does not fit the input buffer with its
  // two end-of-buffer bytes.
  uint32_t m_longestMatch;
};

// The failure text of a token longer than the input buffer.
extern const char* const kScannerBufferOverflow;

// Literals are decoded from at most this many characters of their text.
constexpr uint32_t kMaxLiteralChars = 2048;

// Decodes a quoted literal (string or char constant, with or without its
// leading L) into out, which has room for kMaxLiteralChars bytes, and gives
// the decoded length: the quotes go and, when expand is set, escapes are
// replaced (\n \t \v \r \f \b \a \0 \\ \' \"; a backslash before any other
// character gives that character). Only the first kMaxLiteralChars
// characters of the literal count. A text that does not start with a quote
// gives nothing.
uint32_t DecodeQuotedLiteral(const char* text, uint32_t length, bool expand, char* out);
// The same as a string.
std::string ParseQuotedStringLiteral(const char* text, uint32_t length, bool expand);

}  // namespace GSCompiler
