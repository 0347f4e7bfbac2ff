#include "script/compiler/GSLexer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "script/compiler/GSGrammar.h"
#include "script/compiler/GSNameTable.h"

namespace {

using GSCompiler::ParseQuotedStringLiteral;
using GSCompiler::yyFlexLexer;

std::string Describe(int token, const std::string& text) {
  switch (token) {
    case TK_IDENTIFIER: return "id(" + text + ")";
    case TK_HEX_CONSTANT: return "hex(" + text + ")";
    case TK_INT_CONSTANT: return "int(" + text + ")";
    case TK_FLOAT_CONSTANT: return "float(" + text + ")";
    case TK_CHAR_CONSTANT: return "char(" + text + ")";
    case TK_STRING_CONSTANT: return "str(" + text + ")";
    case TK_DIM: return "DIM";
    case YYUNDEF: return "UNDEF";
    default: break;
  }
  if (token >= 256) return text;  // keywords and two-character operators
  static const std::string kKnown = ";:{},=()[].&!~-+*/%<>^|";
  if (kKnown.find(static_cast<char>(token)) != std::string::npos) return text;
  return "?" + text;
}

std::string Scan(const std::string& source) {
  yyFlexLexer scanner(source.data(), static_cast<uint32_t>(source.size()));
  std::string out;
  for (int token; (token = scanner.yylex()) != 0;) {
    if (!out.empty()) out += " ";
    out += Describe(token, std::string(scanner.YYText(), scanner.YYLeng()));
    if (token == YYUNDEF && scanner.Failure()) break;
  }
  return out;
}

struct LexCase {
  std::string source;
  std::string tokens;
};

TEST(GSLexerTest, TokensFollowLongestMatchAndKeywordPriority) {
  const std::vector<LexCase> cases = {
      {"12abc", "int(12) id(abc)"},
      {"1.5.2", "float(1.5) float(.2)"},
      {"1..2", "float(1.) float(.2)"},
      {"5. .5", "float(5.) float(.5)"},
      {"0x", "int(0) id(x)"},
      {"0x1F 0XaB 0x1g", "hex(0x1F) hex(0XaB) hex(0x1) id(g)"},
      {"1.5e3", "float(1.5) id(e3)"},
      {"a[ ] a[] a[\r\n\t]", "id(a) DIM id(a) DIM id(a) DIM"},
      {"a[ 1 ]", "id(a) [ int(1) ]"},
      {"&& ||", "& & | |"},
      {"int format for mat", "int id(format) for id(mat)"},
      {"inherited constructor _a1 A_", "id(inherited) id(constructor) id(_a1) id(A_)"},
      {"break case continue default else for goto if null return switch while",
       "break case continue default else for goto if null return switch while"},
      {"and or true false void bool int float string object class include",
       "and or true false void bool int float string object class include"},
      {"define static public final thread native game secured size isclass copy new me cast wait on",
       "define static public final thread native game secured size isclass copy new me cast wait on"},
      {"''", "?' ?'"},
      {"'a' '\\'' L'b' 'ab'", "char('a') char('\\'') char(L'b') char('ab')"},
      {"\"a\\\"b\" L\"x\" \"\"", "str(\"a\\\"b\") str(L\"x\") str(\"\")"},
      {"\"unterminated", "?\" id(unterminated)"},
      {"L Lx", "id(L) id(Lx)"},
      {"x.y", "id(x) . id(y)"},
      {"a/*b/*c*/d", "id(a) id(d)"},
      {"a // to the end\nb", "id(a) id(b)"},
      {"a//c", "id(a)"},
      {"a /* never closed", "id(a)"},
      {"a<<=b", "id(a) << = id(b)"},
      {"<= >= == != ++ -- >> <<", "<= >= == != ++ -- >> <<"},
      {"; : { } , = ( ) . & ! ~ - + * / % < > ^ |", "; : { } , = ( ) . & ! ~ - + * / % < > ^ |"},
      {"@#$`\\", "?@ ?# ?$ ?` ?\\"},
      {"\x80\xff", "?\x80 ?\xff"},
      {"\v\f", "?\v ?\f"},
      {std::string("x\0y", 3), "id(x) UNDEF id(y)"},
      // Near keywords are identifiers; keywords are lower case.
      {"in intx Int iF class_ isclas continuee o nul", "id(in) id(intx) id(Int) id(iF) id(class_) id(isclas) "
                                                       "id(continuee) id(o) id(nul)"},
      // Each kind of token ends the text with no byte after it.
      {"abc", "id(abc)"}, {"12", "int(12)"}, {"0x", "int(0) id(x)"}, {"0xF", "hex(0xF)"}, {"1.", "float(1.)"},
      {"+", "+"}, {"<", "<"}, {"!", "!"}, {"/", "/"}, {"L", "id(L)"}, {"L'", "id(L) ?'"}, {"[", "[", },
      {"'", "?'"}, {"\"\\", "?\" ?\\"}, {"a//", "id(a)"}, {"a/*", "id(a)"}, {".", "."},
      // Digits run into letters and points as the longest match says.
      {"007 2147483648 99999999999", "int(007) int(2147483648) int(99999999999)"},
      {"1x 12X 0X", "int(1) id(x) int(12) id(X) int(0) id(X)"},
      {"0x0123456789abcdefABCDEF", "hex(0x0123456789abcdefABCDEF)"},
      {"1.2.", "float(1.2) ."},
      // Escapes keep a literal open; a backslash at the end does not close it.
      {"'\\\\' \"\\\\\" \"a\\\"", "char('\\\\') str(\"\\\\\") ?\" id(a) ?\\ ?\""},
      // Blanks of every kind and length between tokens, spaces in runs past eight.
      {"a" + std::string(9, ' ') + "b\t\r\n" + std::string(17, ' ') + "\tc d", "id(a) id(b) id(c) id(d)"},
  };
  for (const LexCase& c : cases) EXPECT_EQ(Scan(c.source), c.tokens) << c.source;
}

TEST(GSLexerTest, LineCounterRisesForEveryLineEndInAMatch) {
  const std::string source = "a\n\"x\ny\nz\"\nb /*\n\n*/ c [\n] d // e\n";
  yyFlexLexer scanner(source.data(), static_cast<uint32_t>(source.size()));
  std::vector<int> lines;
  while (scanner.yylex() != 0) lines.push_back(scanner.lineno());
  // a; the three-line string (its line is where it ends); b; c after the
  // two-line comment; the dimension symbol over a line end; d.
  EXPECT_EQ(lines, (std::vector<int>{1, 4, 5, 7, 8, 8}));
  EXPECT_EQ(scanner.lineno(), 9);

  const std::string open = "/* runs\nto\nthe end";
  yyFlexLexer comment(open.data(), static_cast<uint32_t>(open.size()));
  EXPECT_EQ(comment.yylex(), 0);
  EXPECT_EQ(comment.lineno(), 3);
  EXPECT_EQ(comment.Failure(), nullptr);
}

TEST(GSLexerTest, LineEndsCountOnceWhateverSurroundsThem) {
  struct Case {
    std::string source;
    std::vector<int> lines;
    int last;
  };
  const std::vector<Case> cases = {
      // A carriage return is a blank: CRLF ends one line.
      {"a\r\nb\r\n\r\nc\r\n", {1, 2, 4}, 5},
      // Line ends inside and after runs of spaces longer than eight bytes.
      {"a" + std::string(12, ' ') + "\n" + std::string(20, ' ') + "\n\t\tb" + std::string(30, ' '), {1, 3}, 3},
      // A line comment leaves its line end to be counted.
      {"a // x\n// y\r\nb", {1, 3}, 3},
      // Bytes of any value in comments and between tokens.
      {"/*\x80\n\xff*/a\n\xc3\xa9\n", {2, 3, 3}, 4},
  };
  for (const Case& c : cases) {
    yyFlexLexer scanner(c.source.data(), static_cast<uint32_t>(c.source.size()));
    std::vector<int> lines;
    while (scanner.yylex() != 0) lines.push_back(scanner.lineno());
    EXPECT_EQ(lines, c.lines) << c.source;
    EXPECT_EQ(scanner.lineno(), c.last) << c.source;
    // The end answers again without counting the last blanks twice.
    EXPECT_EQ(scanner.yylex(), 0) << c.source;
    EXPECT_EQ(scanner.lineno(), c.last) << c.source;
  }
}

TEST(GSLexerTest, IdentifiersCarryTheNameTableHashOfTheirText) {
  const std::string source = "abc L L' _x9 Zz1 int q";
  yyFlexLexer scanner(source.data(), static_cast<uint32_t>(source.size()));
  std::vector<std::string> words;
  for (int token; (token = scanner.yylex()) != 0;) {
    if (token != TK_IDENTIFIER) continue;
    const std::string word(scanner.YYText(), scanner.YYLeng());
    words.push_back(word);
    EXPECT_EQ(scanner.IdentifierHash(), GSCompiler::GSNameTable::Hash(word)) << word;
  }
  EXPECT_EQ(words, (std::vector<std::string>{"abc", "L", "L", "_x9", "Zz1", "q"}));
}

TEST(GSLexerTest, TokenLongerThanTheBufferIsAFailureNotAnExit) {
  const std::string fits = "\"" + std::string(16380, 'x') + "\"";  // 16,382 bytes
  EXPECT_EQ(Scan(fits + " a"), "str(" + fits + ") id(a)");

  for (const std::string& big : {"\"" + std::string(16383, 'x') + "\"", std::string(20000, 'n'),
                                 "// " + std::string(20000, 'c'), std::string(20000, '7')}) {
    const std::string source = "a\n" + big + "\nb";
    yyFlexLexer scanner(source.data(), static_cast<uint32_t>(source.size()));
    EXPECT_EQ(scanner.yylex(), TK_IDENTIFIER);
    EXPECT_EQ(scanner.yylex(), YYUNDEF);
    ASSERT_NE(scanner.Failure(), nullptr);
    EXPECT_STREQ(scanner.Failure(), "input buffer overflow, can't enlarge buffer because scanner uses REJECT");
    EXPECT_EQ(scanner.lineno(), 2);
    EXPECT_EQ(scanner.yylex(), YYUNDEF);  // it stays failed
  }
  // The limit holds for every kind of token, however small the buffer.
  for (const char* source : {"a", "7", "+", "++", ";", "/", "'c'"}) {
    const uint32_t length = static_cast<uint32_t>(std::strlen(source));
    yyFlexLexer fits(source, length, length + 2);
    EXPECT_NE(fits.yylex(), YYUNDEF) << source;
    EXPECT_EQ(fits.Failure(), nullptr) << source;
    yyFlexLexer tooSmall(source, length, length + 1);
    EXPECT_EQ(tooSmall.yylex(), YYUNDEF) << source;
    EXPECT_NE(tooSmall.Failure(), nullptr) << source;
  }
  // A block comment body is no single match: any length is fine.
  EXPECT_EQ(Scan("/*" + std::string(40000, '*') + "*/ z"), "id(z)");
}

TEST(GSLexerTest, QuotedLiteralsDecode) {
  struct Case {
    std::string literal;
    bool expand;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"\"a\\nb\"", true, "a\nb"},
      {"\"a\\nb\"", false, "a\\nb"},
      {"\"\\t\\v\\r\\f\\b\\a\\\\\\'\\\"\"", true, "\t\v\r\f\b\a\\'\""},
      {"\"\\q\\%\"", true, "q%"},
      {std::string("\"x\\0y\""), true, std::string("x\0y", 3)},
      {"L\"wide\"", true, "wide"},
      {"'\\''", true, "'"},
      {"L'z'", true, "z"},
      {"\"\"", true, ""},
      {"noquote", true, ""},
      {"\"Scripts\\Lib.gs\"", false, "Scripts\\Lib.gs"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseQuotedStringLiteral(c.literal.data(), static_cast<uint32_t>(c.literal.size()), c.expand), c.text) << c.literal;

  // Only the first 2,048 characters of a literal count: the opening quote
  // and 2,047 characters.
  const std::string longLiteral = "\"" + std::string(3000, 'q') + "\"";
  EXPECT_EQ(ParseQuotedStringLiteral(longLiteral.data(), static_cast<uint32_t>(longLiteral.size()), true),
            std::string(2047, 'q'));
}

}  // namespace
