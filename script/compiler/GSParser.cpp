#include "script/compiler/GSParser.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <string>

#include "script/compiler/GSGrammar.h"
#include "script/compiler/GSLexer.h"
#include "script/compiler/GSParseContext.h"
#include "script/compiler/GSParserState.h"

namespace GSCompiler {
namespace {

constexpr int32_t kIntMax = 2147483647;

// Tokens whose text the grammar's actions read: copied, because the
// parser may look ahead past them before it builds their node.
bool HasValue(int token) {
  switch (token) {
    case TK_IDENTIFIER:
    case TK_HEX_CONSTANT:
    case TK_INT_CONSTANT:
    case TK_CHAR_CONSTANT:
    case TK_FLOAT_CONSTANT:
    case TK_STRING_CONSTANT:
      return true;
    default:
      return false;
  }
}

int32_t Clamp(uint64_t value) { return value > static_cast<uint64_t>(kIntMax) ? kIntMax : static_cast<int32_t>(value); }

}  // namespace

int32_t ParseHexConstant(const char* text) {
  if (!text) return 0;
  const char* p = text;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  uint64_t value = 0;
  for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
    const int digit = std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (std::tolower(*p) - 'a' + 10);
    value = value * 16 + static_cast<uint64_t>(digit);
    if (value > static_cast<uint64_t>(kIntMax)) return kIntMax;
  }
  return Clamp(value);
}

int32_t ParseIntConstant(const char* text) {
  if (!text) return 0;
  uint64_t value = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > static_cast<uint64_t>(kIntMax)) return kIntMax;
  }
  return Clamp(value);
}

float ParseFloatConstant(const char* text) {
  if (!text) return 0.0f;
  float value = 0.0f;
  const char* end = text + std::strlen(text);
  const std::from_chars_result r = std::from_chars(text, end, value, std::chars_format::fixed);
  if (r.ec == std::errc::result_out_of_range) {
    // Too many digits for a float: the conversion saturates like the C
    // library's (only the integer part can be that large here).
    return r.ptr == text ? 0.0f : __builtin_huge_valf();
  }
  return value;
}

GSParserState::GSParserState(FlexLexer& lexer, GSParseContext& file)
    : scanner(lexer), context(file), nodes(file.nodes) {}

GSNode* GSParserState::NewNode(int32_t category, int32_t kind, int32_t subtype) {
  return nodes.NewNode(category, kind, ruleLine > 0 ? ruleLine : scanner.lineno(), subtype);
}

GSNode* GSParserState::IncludeName(const char* literal) {
  std::string name = ParseQuotedStringLiteral(literal, static_cast<uint32_t>(std::strlen(literal)), false);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  GSNode* node = NewNode(kDeclaration, kDeclName, kNoSubtype);
  if (!node) return nullptr;
  node->text = nodes.CopyText(name.c_str());
  return node->text ? node : nullptr;
}

GSNode* GSParserState::IntConstant(int32_t value) {
  GSNode* node = NewNode(kExpression, kExprConstant, kConstInt);
  if (node) node->intValue = value;
  return node;
}

GSNode* GSParserState::BoolConstant(int32_t value) {
  GSNode* node = NewNode(kExpression, kExprConstant, kConstBool);
  if (node) node->intValue = value;
  return node;
}

GSNode* GSParserState::CharConstant(const char* literal) {
  const std::string text = ParseQuotedStringLiteral(literal, static_cast<uint32_t>(std::strlen(literal)), true);
  return IntConstant(text.empty() ? 0 : static_cast<int32_t>(static_cast<signed char>(text[0])));
}

GSNode* GSParserState::FloatConstant(const char* text) {
  GSNode* node = NewNode(kExpression, kExprConstant, kConstFloat);
  if (node) node->floatValue = ParseFloatConstant(text);
  return node;
}

GSNode* GSParserState::StringConstant(const char* literal) {
  const std::string text = ParseQuotedStringLiteral(literal, static_cast<uint32_t>(std::strlen(literal)), true);
  GSNode* node = NewNode(kExpression, kExprConstant, kConstString);
  if (!node) return nullptr;
  node->text = nodes.CopyText(text.data(), static_cast<uint32_t>(text.size()));
  return node->text ? node : nullptr;
}

GSNode* GSParserState::Condition(GSNode* chain) {
  GSNode* last = chain;
  while (last && last->next) last = last->next;
  if (last) last->flags &= ~kFlagDiscarded;
  return chain;
}

void GSParserState::OutOfMemory() {
  if (reported) return;
  reported = true;
  ++context.errorCount;
  CompilerMessage(context, "%s", "Internal Compiler Error.");
}

uint32_t ParseScriptTree(FlexLexer& scanner, GSParseContext& context) {
  GSParserState state(scanner, context);
  context.tree = nullptr;
  if (yyparse(&state) != 0) return 1;
  context.tree = state.root;
  return 0;
}

uint32_t ParseScriptText(GSParseContext& context, const char* text, uint32_t length) {
  yyFlexLexer scanner(text, length);
  return ParseScriptTree(scanner, context);
}

}  // namespace GSCompiler

int yylex(YYSTYPE* value, YYLTYPE* location, GSCompiler::GSParserState* state) {
  using namespace GSCompiler;
  const int token = state->scanner.yylex();
  location->first_line = location->last_line = state->scanner.lineno();
  location->first_column = location->last_column = 0;
  if (const char* failure = state->scanner.Failure()) {
    if (!state->reported) {
      state->reported = true;
      CompilerReport(state->context, true, false, state->scanner.lineno(), "%s", failure);
    }
    return token;
  }
  value->text = nullptr;
  if (HasValue(token)) {
    value->text = state->nodes.CopyText(state->scanner.YYText(), state->scanner.YYLeng());
    // Without its text the token cannot be built into a node.
    if (!value->text) {
      state->OutOfMemory();
      return YYUNDEF;
    }
  }
  return token;
}

void yyerror(YYLTYPE*, GSCompiler::GSParserState* state, const char* message) {
  using namespace GSCompiler;
  if (state->reported) return;
  state->reported = true;
  // The parser's stack gives out past its deepest nesting.
  const bool overflow = std::strstr(message, "exhausted") != nullptr;
  const int line = state->scanner.lineno();
  CompilerReport(state->context, true, false, line, "%s, line %d", overflow ? "parser stack overflow" : "parse error",
                 line);
}
