#include "script/compiler/GSParser.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "script/compiler/GSGrammar.h"
#include "script/compiler/GSLexer.h"
#include "script/compiler/GSLexerScan.h"
#include "script/compiler/GSParseContext.h"
#include "script/compiler/GSParserState.h"

namespace GSCompiler {
namespace {

constexpr int32_t kIntMax = 2147483647;

// What the parser's token step does with a token of the scanner, for either
// parser: the text of a token that has one (else null) and the line it ends
// on. A scanner failure is reported once, here.
template <typename Scanner>
__attribute__((noinline)) int FinishToken(Scanner& scanner, GSParserState& state, const char*& text, int& line,
                                          int token) {
  if constexpr (std::is_same_v<Scanner, yyFlexLexer>) {
    if (token < 0) token = scanner.SlowToken(token);
  }
  line = scanner.lineno();
  if (token == TK_IDENTIFIER) {
    // Identifiers are entered once per compile; look-ups then compare them
    // by address.
    const GSName* name =
        state.names.Enter(std::string_view(scanner.YYText(), scanner.YYLeng()), scanner.IdentifierHash());
    if (!name) {
      text = nullptr;
      state.OutOfMemory();
      return YYUNDEF;
    }
    text = name->Text();
    return token;
  }
  text = nullptr;
  // The tokens whose text the grammar's actions read follow the identifier.
  static_assert(TK_HEX_CONSTANT == TK_IDENTIFIER + 1 && TK_STRING_CONSTANT == TK_IDENTIFIER + 5);
  if (token < TK_HEX_CONSTANT || token > TK_STRING_CONSTANT) {
    // A failed scanner answers with the undefined token.
    if (token == YYUNDEF) {
      if (const char* failure = scanner.Failure(); failure && !state.reported) {
        state.reported = true;
        CompilerReport(state.context, true, false, line, "%s", failure);
      }
    }
    return token;
  }
  if (token == TK_INT_CONSTANT && scanner.YYText() + scanner.YYLeng() < scanner.TextEnd()) {
    // A decimal constant is read up to its first byte that is no digit, and
    // the source, which outlives the parse, holds one right after it: read
    // there, it needs no copy.
    text = scanner.YYText();
  } else {
    // Copied, because the parser may look ahead past the token before it
    // builds its node.
    text = state.nodes.CopyText(scanner.YYText(), scanner.YYLeng());
    // Without its text the token cannot be built into a node.
    if (!text) {
      state.OutOfMemory();
      return YYUNDEF;
    }
  }
  return token;
}

// The next token of the scanner, through its virtual yylex.
int NextToken(FlexLexer& scanner, GSParserState& state, const char*& text, int& line) {
  return FinishToken(scanner, state, text, line, scanner.yylex());
}


int32_t Clamp(uint64_t value) { return value > static_cast<uint64_t>(kIntMax) ? kIntMax : static_cast<int32_t>(value); }

// The same report a syntax error or the table-driven parser's stack overflow
// gives: once per parse, at the scanner's line.
void ReportSyntaxError(GSParserState& state, bool overflow) {
  if (state.reported) return;
  state.reported = true;
  const int line = state.scanner.lineno();
  CompilerReport(state.context, true, false, line, "%s, line %d", overflow ? "parser stack overflow" : "parse error",
                 line);
}

bool IsPrimitiveType(int token) {
  return token == TK_VOID || token == TK_BOOL || token == TK_INT || token == TK_FLOAT || token == TK_STRING ||
         token == TK_OBJECT;
}

int32_t PrimitiveTypeCode(int token) {
  switch (token) {
    case TK_VOID: return kTypeVoid;
    case TK_BOOL: return kTypeBool;
    case TK_INT: return kTypeInt;
    case TK_FLOAT: return kTypeFloat;
    case TK_STRING: return kTypeString;
    default: return kTypeObject;
  }
}

// The specifier bits of a specifier keyword; 0 for any other token.
uint32_t SpecifierBits(int token) {
  switch (token) {
    case TK_PUBLIC: return kSpecPublic;
    case TK_NATIVE: return kSpecNative;
    case TK_FINAL: return kSpecFinal;
    case TK_THREAD: return kSpecThread;
    case TK_STATIC: return kSpecStatic;
    case TK_GAME: return kSpecGame;
    case TK_SECURED: return kSpecSecured;
    case TK_DEFINE: return kSpecDefine;
    default: return 0;
  }
}

// Binary operators by rank, loosest first (all left-associative); 0 for a
// token that is none.
struct BinaryOperator {
  int rank;
  int32_t code;
};

constexpr BinaryOperator BinaryOperatorCase(int token) {
  switch (token) {
    case TK_OR: return {1, kOpOr};
    case TK_AND: return {2, kOpAnd};
    case '|': return {3, kOpBitOr};
    case '^': return {4, kOpBitXor};
    case '&': return {5, kOpBitAnd};
    case TK_EQ: return {6, kOpEqual};
    case TK_NE: return {6, kOpNotEqual};
    case '<': return {7, kOpLess};
    case '>': return {7, kOpGreater};
    case TK_LE: return {7, kOpLessEqual};
    case TK_GE: return {7, kOpGreaterEqual};
    case TK_SHL: return {8, kOpShiftLeft};
    case TK_SHR: return {8, kOpShiftRight};
    case '+': return {9, kOpAdd};
    case '-': return {9, kOpSubtract};
    case '*': return {10, kOpMultiply};
    case '/': return {10, kOpDivide};
    case '%': return {10, kOpRemainder};
    default: return {0, 0};
  }
}

// Every token after an operand asks this: a table of every token code
// answers with one look.
constexpr int kTokenCodes = TK_NE + 1;
constexpr std::array<BinaryOperator, kTokenCodes> kBinaryOperators = [] {
  std::array<BinaryOperator, kTokenCodes> table{};
  for (int token = 0; token < kTokenCodes; ++token) table[static_cast<size_t>(token)] = BinaryOperatorCase(token);
  return table;
}();

BinaryOperator BinaryOperatorOf(int token) {
  return static_cast<unsigned>(token) < kTokenCodes ? kBinaryOperators[static_cast<size_t>(token)] : BinaryOperator{0, 0};
}

bool StartsExpression(int token) {
  switch (token) {
    case TK_IDENTIFIER: case TK_ME: case TK_NULL: case TK_NEW: case TK_CAST:
    case TK_HEX_CONSTANT: case TK_INT_CONSTANT: case TK_CHAR_CONSTANT: case TK_FLOAT_CONSTANT:
    case TK_STRING_CONSTANT: case TK_TRUE: case TK_FALSE:
    case TK_INC: case TK_DEC: case '(': case '+': case '-': case '~': case '!':
      return true;
    default:
      return false;
  }
}

// The parser of ordinary sources: recursive descent over the grammar's
// rules, one token read ahead, building the table-driven parser's tree node
// for node. Both stop at the same token on a source that is not in the
// language (neither ever reads past the first token that cannot continue
// it), and a node takes the line of its rule's last token either way. The
// one report it cannot give is the other's stack overflow: past a nesting
// depth far below that, it gives up and the other parser reads the source.
class DescentParser {
 public:
  enum class Result { kParsed, kFailed, kTooDeep };

  // The scanner is the state's, by its own type: its calls go straight to it.
  DescentParser(GSParserState& state, yyFlexLexer& scanner) : m_state(state), m_scanner(scanner) {}

  Result Run() {
    try {
      Advance();
      ParseProgram();
      return Result::kParsed;
    } catch (const Stop&) {
      return m_tooDeep ? Result::kTooDeep : Result::kFailed;
    }
  }

 private:
  struct Stop {};
  // Nesting levels of the rules that recurse. No level holds more than nine
  // of the other parser's stack entries ("on a, b, c : { list" the most),
  // so this many stays under its limit of 10,000.
  static constexpr int kMaxNesting = 1000;

  class Nesting {
   public:
    explicit Nesting(DescentParser& parser) : m_parser(parser) {
      if (++m_parser.m_nesting > kMaxNesting) {
        m_parser.m_tooDeep = true;
        throw Stop{};
      }
    }
    ~Nesting() { --m_parser.m_nesting; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    DescentParser& m_parser;
  };

  // Takes the current token; the next becomes current. Nodes built from
  // here on take the taken token's line.
  void Advance() {
    m_state.ruleLine = m_tokenLine;
    m_token = NextToken();
  }
  int NextToken();
  [[noreturn]] void Fail() {
    ReportSyntaxError(m_state, false);
    throw Stop{};
  }
  void Expect(int token) {
    if (m_token != token) Fail();
    Advance();
  }
  GSNode* Need(GSNode* node) {
    if (!node) {
      m_state.OutOfMemory();
      throw Stop{};
    }
    return node;
  }
  // The record of a construct that starts here and is built when it ends:
  // taken now, it lies before the records of its parts, in the order the
  // checker and the code generator walk them. Hand it back with Adopt just
  // before the construct's one node is built.
  GSNode* Reserve() { return Need(m_state.nodes.Reserve()); }
  void Adopt(GSNode* reserved) { m_state.reserved = reserved; }
  GSNode* Make(int32_t category, int32_t kind, int32_t subtype = kNoSubtype) {
    return Need(TreeBuilding::Make(&m_state, category, kind, subtype));
  }
  GSNode* Op(int32_t code, GSNode* a, GSNode* b = nullptr, GSNode* c = nullptr) {
    return Need(TreeBuilding::Op(&m_state, code, a, b, c));
  }
  GSNode* Statement(int32_t kind, GSNode* a = nullptr, GSNode* b = nullptr, GSNode* c = nullptr,
                    GSNode* d = nullptr) {
    return Need(TreeBuilding::Statement(&m_state, kind, a, b, c, d));
  }

  void ParseProgram();
  GSNode* ParseClass();
  GSNode* ParseMember();
  GSNode* ParseFunction(GSNode* record, GSNode* type, GSNode* name);
  GSNode* ParseParameter(GSNode* type);
  GSNode* ParseVariableList(GSNode* record, GSNode* type, GSNode* name);
  GSNode* ParseType();
  GSNode* ParsePrimitiveType();
  GSNode* FinishPrimitiveType(int32_t code);
  GSNode* ParseClassType(GSNode* identifier);
  GSNode* ParseIdentifier();
  GSNode* ParseCompound();
  GSNode* ParseStatement();
  GSNode* ParseExpressionStatement(GSNode* first);
  GSNode* ParseExpression(GSNode* first);
  GSNode* ParseAssignment(GSNode* first);
  GSNode* ParseBinary(int minimumRank, GSNode* first, bool* isUnary);
  GSNode* ParseOperand(GSNode* first, bool* isUnary);
  GSNode* ParseCast(GSNode* first, bool* isUnary);
  GSNode* ParseUnary();
  GSNode* ParsePostfix(GSNode* primary);
  GSNode* ParsePrimary();
  GSNode* ParseNew();
  GSNode* ParseConstant();
  GSNode* ParseArguments();

  GSParserState& m_state;
  yyFlexLexer& m_scanner;
  int m_token = 0;
  const char* m_text = nullptr;
  int m_tokenLine = 0;
  int m_nesting = 0;
  bool m_tooDeep = false;
};

// The next token, its text and its line, run once a token: the common
// tokens, and identifiers already entered, go through without a call (and
// so without saving the registers a call needs), the parser's own fields
// its only state; the rest are finished out of line.
__attribute__((noinline)) int DescentParser::NextToken() {
  yyFlexLexer& scanner = m_scanner;
  const int token = scanner.Scan();
  if (token >= 0) {
    if (token == TK_IDENTIFIER) {
      if (const GSName* name = m_state.names.Find(std::string_view(scanner.YYText(), scanner.YYLeng()),
                                                  scanner.IdentifierHash())) {
        m_tokenLine = scanner.lineno();
        m_text = name->Text();
        return token;
      }
    } else if (token < TK_IDENTIFIER || token > TK_STRING_CONSTANT) {
      m_tokenLine = scanner.lineno();
      m_text = nullptr;
      return token;
    } else if (token == TK_INT_CONSTANT && scanner.YYText() + scanner.YYLeng() < scanner.TextEnd()) {
      m_tokenLine = scanner.lineno();
      m_text = scanner.YYText();
      return token;
    }
  }
  return FinishToken(scanner, m_state, m_text, m_tokenLine, token);
}

void DescentParser::ParseProgram() {
  GSNodeList includes{nullptr, nullptr};
  while (m_token == TK_INCLUDE) {
    Advance();
    if (m_token != TK_STRING_CONSTANT) Fail();
    const char* literal = m_text;
    Advance();
    GSNode* file = Need(m_state.IncludeName(literal));
    GSNode* include = Make(kDeclaration, kDeclInclude);
    include->child[0] = file;
    includes = TreeBuilding::Append(includes, include);
  }
  if (m_state.sink && !m_state.sink->Includes(includes.head)) throw Stop{};
  GSNodeList classes{nullptr, nullptr};
  do classes = TreeBuilding::Append(classes, ParseClass());
  while (m_token != 0);
  m_state.root = TreeBuilding::Append(includes, classes.head).head;
}

GSNode* DescentParser::ParseClass() {
  GSNode* record = Reserve();
  uint32_t specifiers = 0;
  while (const uint32_t bits = SpecifierBits(m_token)) {
    specifiers |= bits;
    Advance();
  }
  Expect(TK_CLASS);
  GSNode* name = ParseIdentifier();
  GSNodeList bases{nullptr, nullptr};
  if (m_token == TK_ISCLASS) {
    do {
      Advance();
      bases = TreeBuilding::Append(bases, ParseIdentifier());
    } while (m_token == ',');
  }
  Expect('{');
  if (GSParseSink* sink = m_state.sink) {
    // Each member is handed over whole and its records serve the next one.
    Adopt(record);
    GSNode* declaration = Need(TreeBuilding::Class(&m_state, specifiers, name, bases.head, nullptr));
    if (!sink->ClassStart(declaration)) throw Stop{};
    while (m_token != '}') {
      const GSNodePool::Mark mark = m_state.nodes.Place();
      GSNode* member = ParseMember();
      if (!sink->Member(member)) throw Stop{};
      m_state.nodes.Rewind(mark);
    }
    Advance();
    Expect(';');
    if (!sink->ClassEnd()) throw Stop{};
    return declaration;
  }
  GSNodeList members{nullptr, nullptr};
  while (m_token != '}') members = TreeBuilding::Append(members, ParseMember());
  Advance();
  Expect(';');
  Adopt(record);
  return Need(TreeBuilding::Class(&m_state, specifiers, name, bases.head, members.head));
}

GSNode* DescentParser::ParseMember() {
  GSNode* record = Reserve();
  uint32_t specifiers = 0;
  while (const uint32_t bits = SpecifierBits(m_token)) {
    specifiers |= bits;
    Advance();
  }
  GSNode* type = ParseType();
  GSNode* name = ParseIdentifier();
  GSNode* member = m_token == '(' ? ParseFunction(record, type, name) : ParseVariableList(record, type, name);
  member->flags |= specifiers;
  return member;
}

GSNode* DescentParser::ParseFunction(GSNode* record, GSNode* type, GSNode* name) {
  Advance();
  GSNodeList parameters{nullptr, nullptr};
  if (m_token == TK_VOID) {
    // "(void)" is no parameter; "(void x" and "(void[] x" start one.
    Advance();
    if (m_token != ')') parameters = TreeBuilding::One(ParseParameter(FinishPrimitiveType(kTypeVoid)));
  } else if (m_token != ')') {
    parameters = TreeBuilding::One(ParseParameter(ParseType()));
  }
  if (parameters.head) {
    while (m_token == ',') {
      Advance();
      parameters = TreeBuilding::Append(parameters, ParseParameter(ParseType()));
    }
  }
  Expect(')');
  if (m_token == ';') {
    Advance();
    Adopt(record);
    return Need(TreeBuilding::Function(&m_state, kDeclPrototype, type, name, parameters.head, nullptr));
  }
  if (m_token != '{') Fail();
  GSNode* body = ParseCompound();
  Adopt(record);
  return Need(TreeBuilding::Function(&m_state, kDeclFunction, type, name, parameters.head, body));
}

GSNode* DescentParser::ParseParameter(GSNode* type) {
  GSNode* name = ParseIdentifier();
  GSNode* parameter = Make(kDeclaration, kDeclParameter);
  parameter->child[0] = type;
  parameter->child[1] = TreeBuilding::Relabel(name, kDeclaration, kDeclName);
  return parameter;
}

GSNode* DescentParser::ParseVariableList(GSNode* record, GSNode* type, GSNode* name) {
  GSNodeList declarators{nullptr, nullptr};
  for (;;) {
    GSNode* value = nullptr;
    if (m_token == '=') {
      Advance();
      value = ParseBinary(1, nullptr, nullptr);
    }
    GSNode* declarator = Make(kDeclaration, kDeclDeclarator);
    declarator->child[0] = TreeBuilding::Relabel(name, kDeclaration, kDeclName);
    declarator->child[1] = value;
    declarators = TreeBuilding::Append(declarators, declarator);
    if (m_token != ',') break;
    Advance();
    name = ParseIdentifier();
  }
  Expect(';');
  Adopt(record);
  GSNode* list = Make(kDeclaration, kDeclVariableList);
  list->child[0] = type;
  list->child[1] = declarators.head;
  return list;
}

GSNode* DescentParser::ParseType() {
  if (IsPrimitiveType(m_token)) return ParsePrimitiveType();
  return ParseClassType(ParseIdentifier());
}

GSNode* DescentParser::ParsePrimitiveType() {
  const int32_t code = PrimitiveTypeCode(m_token);
  Advance();
  return FinishPrimitiveType(code);
}

// The type node of a primitive type keyword just taken, and its "[]".
GSNode* DescentParser::FinishPrimitiveType(int32_t code) {
  GSNode* type = Need(TreeBuilding::TypeNode(&m_state, code));
  if (m_token == TK_DIM) {
    Advance();
    type->subtype += kArrayTypeOffset;
  }
  return type;
}

GSNode* DescentParser::ParseClassType(GSNode* identifier) {
  int32_t code = kTypeObject;
  if (m_token == TK_DIM) {
    Advance();
    code = kTypeObjectArray;
  }
  return Need(TreeBuilding::ClassType(&m_state, identifier, code));
}

GSNode* DescentParser::ParseIdentifier() {
  if (m_token != TK_IDENTIFIER) Fail();
  const char* text = m_text;
  Advance();
  GSNode* identifier = Make(kExpression, kExprIdentifier);
  identifier->text = text;
  return identifier;
}

GSNode* DescentParser::ParseCompound() {
  GSNode* record = Reserve();
  Advance();
  GSNodeList statements{nullptr, nullptr};
  while (m_token != '}') statements = TreeBuilding::Append(statements, ParseStatement());
  Advance();
  Adopt(record);
  return Statement(kStmtCompound, statements.head);
}

GSNode* DescentParser::ParseStatement() {
  Nesting nesting(*this);
  switch (m_token) {
    case '{':
      return ParseCompound();
    case ';':
      Advance();
      return nullptr;
    case TK_VOID: case TK_BOOL: case TK_INT: case TK_FLOAT: case TK_STRING: case TK_OBJECT: {
      GSNode* record = Reserve();
      GSNode* type = ParsePrimitiveType();
      return ParseVariableList(record, type, ParseIdentifier());
    }
    case TK_IDENTIFIER: {
      GSNode* identifier = ParseIdentifier();
      if (m_token == ':') {
        GSNode* record = Reserve();
        Advance();
        GSNode* statement = ParseStatement();
        Adopt(record);
        GSNode* label = Statement(kStmtLabel, TreeBuilding::Relabel(identifier, kDeclaration, kDeclName));
        return TreeBuilding::Label(label, statement);
      }
      if (m_token == TK_IDENTIFIER || m_token == TK_DIM) {
        GSNode* record = Reserve();
        GSNode* type = ParseClassType(identifier);
        return ParseVariableList(record, type, ParseIdentifier());
      }
      return ParseExpressionStatement(identifier);
    }
    case TK_CASE: {
      GSNode* record = Reserve();
      Advance();
      GSNode* value = ParseBinary(1, nullptr, nullptr);
      Expect(':');
      GSNode* statement = ParseStatement();
      Adopt(record);
      return TreeBuilding::Label(Statement(kStmtCase, value), statement);
    }
    case TK_DEFAULT: {
      GSNode* record = Reserve();
      Advance();
      Expect(':');
      GSNode* statement = ParseStatement();
      Adopt(record);
      return TreeBuilding::Label(Statement(kStmtDefault), statement);
    }
    case TK_ON: {
      GSNode* record = Reserve();
      Advance();
      GSNode* major = ParseConstant();
      Expect(',');
      GSNode* minor = ParseConstant();
      GSNode* message = nullptr;
      if (m_token == ',') {
        Advance();
        message = ParseUnary();
      }
      Expect(':');
      GSNode* statement = ParseStatement();
      Adopt(record);
      return TreeBuilding::Label(Statement(kStmtOn, major, minor, message), statement);
    }
    case TK_IF: {
      GSNode* record = Reserve();
      Advance();
      Expect('(');
      GSNode* condition = ParseExpression(nullptr);
      Expect(')');
      GSNode* then = ParseStatement();
      GSNode* otherwise = nullptr;
      if (m_token == TK_ELSE) {
        Advance();
        otherwise = ParseStatement();
      }
      Adopt(record);
      return Statement(kStmtIf, condition, then, otherwise);
    }
    case TK_SWITCH: {
      GSNode* record = Reserve();
      Advance();
      Expect('(');
      GSNode* value = ParseExpression(nullptr);
      Expect(')');
      if (m_token != '{') Fail();
      GSNode* body = ParseCompound();
      Adopt(record);
      return Statement(kStmtSwitch, value, body);
    }
    case TK_WAIT: {
      GSNode* record = Reserve();
      Advance();
      Expect('(');
      Expect(')');
      if (m_token != '{') Fail();
      GSNode* body = ParseCompound();
      Adopt(record);
      return Statement(kStmtWait, body);
    }
    case TK_WHILE: {
      GSNode* record = Reserve();
      Advance();
      Expect('(');
      GSNode* condition = ParseExpression(nullptr);
      Expect(')');
      GSNode* body = ParseStatement();
      Adopt(record);
      return Statement(kStmtWhile, condition, body);
    }
    case TK_FOR: {
      GSNode* record = Reserve();
      Advance();
      Expect('(');
      GSNode* initial = ParseExpressionStatement(nullptr);
      GSNode* condition = ParseExpressionStatement(nullptr);
      GSNode* step = m_token == ')' ? nullptr : ParseExpression(nullptr);
      Expect(')');
      GSNode* body = ParseStatement();
      m_state.Condition(condition);
      Adopt(record);
      return Statement(kStmtFor, initial, condition, body, step);
    }
    case TK_GOTO: {
      GSNode* record = Reserve();
      Advance();
      GSNode* label = ParseIdentifier();
      Expect(';');
      Adopt(record);
      return Statement(kStmtGoto, TreeBuilding::Relabel(label, kDeclaration, kDeclName));
    }
    case TK_CONTINUE:
      Advance();
      Expect(';');
      return Statement(kStmtContinue);
    case TK_BREAK:
      Advance();
      Expect(';');
      return Statement(kStmtBreak);
    case TK_RETURN: {
      GSNode* record = Reserve();
      Advance();
      GSNode* value = nullptr;
      if (m_token != ';') value = ParseExpression(nullptr);
      Expect(';');
      Adopt(record);
      return Statement(kStmtReturn, value);
    }
    default:
      if (!StartsExpression(m_token)) Fail();
      return ParseExpressionStatement(nullptr);
  }
}

// "expression ;" or, without a first operand read already, ";" alone.
GSNode* DescentParser::ParseExpressionStatement(GSNode* first) {
  if (!first && m_token == ';') {
    Advance();
    return nullptr;
  }
  GSNode* expression = ParseExpression(first);
  Expect(';');
  return TreeBuilding::Flag(expression, kFlagDiscarded);
}

// `first`, when given, is an identifier already read as the expression's
// first primary.
GSNode* DescentParser::ParseExpression(GSNode* first) {
  GSNodeList list = TreeBuilding::One(ParseAssignment(first));
  while (m_token == ',') {
    Advance();
    GSNode* next = ParseAssignment(nullptr);
    list.tail->flags |= kFlagDiscarded;
    list = TreeBuilding::Append(list, next);
  }
  return list.head;
}

GSNode* DescentParser::ParseAssignment(GSNode* first) {
  Nesting nesting(*this);
  bool isUnary = true;
  GSNode* target = ParseBinary(1, first, &isUnary);
  if (m_token != '=') return target;
  // Only a unary expression is assigned to.
  if (!isUnary) Fail();
  Advance();
  GSNode* value = ParseAssignment(nullptr);
  return Op(kOpAssign, target, value);
}

GSNode* DescentParser::ParseBinary(int minimumRank, GSNode* first, bool* isUnary) {
  Nesting nesting(*this);
  GSNode* left = ParseOperand(first, isUnary);
  for (;;) {
    const BinaryOperator op = BinaryOperatorOf(m_token);
    if (op.rank == 0 || op.rank < minimumRank) return left;
    Advance();
    GSNode* right = ParseBinary(op.rank + 1, nullptr, nullptr);
    left = Op(op.code, left, right);
    if (isUnary) *isUnary = false;
  }
}

// What ParseCast parses. An operand that is an identifier or a constant, the
// most common, goes to its postfix forms without the cast and unary steps
// (nor their nesting levels, which only such a chain of postfix forms would
// add up).
GSNode* DescentParser::ParseOperand(GSNode* first, bool* isUnary) {
  if (first) return ParsePostfix(first);
  switch (m_token) {
    case TK_IDENTIFIER:
      return ParsePostfix(ParseIdentifier());
    case TK_HEX_CONSTANT: case TK_INT_CONSTANT: case TK_CHAR_CONSTANT: case TK_FLOAT_CONSTANT:
    case TK_STRING_CONSTANT: case TK_TRUE: case TK_FALSE:
      return ParsePostfix(ParseConstant());
    default:
      return ParseCast(nullptr, isUnary);
  }
}

GSNode* DescentParser::ParseCast(GSNode* first, bool* isUnary) {
  Nesting nesting(*this);
  if (first) return ParsePostfix(first);
  if (m_token == '(') {
    Advance();
    if (!IsPrimitiveType(m_token)) {
      GSNode* inner = ParseExpression(nullptr);
      Expect(')');
      return ParsePostfix(inner);
    }
    GSNode* type = ParsePrimitiveType();
    Expect(')');
    GSNode* operand = ParseCast(nullptr, nullptr);
    if (isUnary) *isUnary = false;
    return Op(kOpCast, type, operand);
  }
  if (m_token == TK_CAST) {
    Advance();
    Expect('<');
    GSNode* type = ParseType();
    Expect('>');
    GSNode* operand = ParseCast(nullptr, nullptr);
    if (isUnary) *isUnary = false;
    return Op(kOpCast, type, operand);
  }
  return ParseUnary();
}

GSNode* DescentParser::ParseUnary() {
  Nesting nesting(*this);
  int32_t code = 0;
  switch (m_token) {
    case TK_INC:
    case TK_DEC: {
      code = m_token == TK_INC ? kOpPreIncrement : kOpPreDecrement;
      Advance();
      GSNode* operand = ParseUnary();
      return Op(code, operand);
    }
    case '+': code = kOpUnaryPlus; break;
    case '-': code = kOpUnaryMinus; break;
    case '~': code = kOpComplement; break;
    case '!': code = kOpNot; break;
    default:
      return ParsePostfix(ParsePrimary());
  }
  Advance();
  GSNode* operand = ParseCast(nullptr, nullptr);
  return Op(code, operand);
}

GSNode* DescentParser::ParsePostfix(GSNode* primary) {
  GSNode* node = primary;
  for (;;) {
    switch (m_token) {
      case '[': {
        Advance();
        if (m_token == ',') {
          Advance();
          GSNode* last = ParseAssignment(nullptr);
          Expect(']');
          node = Op(kOpRange, node, nullptr, last);
          break;
        }
        GSNode* index = ParseAssignment(nullptr);
        if (m_token != ',') {
          Expect(']');
          node = Op(kOpIndex, node, index);
          break;
        }
        Advance();
        if (m_token == ']') {
          Advance();
          node = Op(kOpRange, node, index, nullptr);
          break;
        }
        GSNode* last = ParseAssignment(nullptr);
        Expect(']');
        node = Op(kOpRange, node, index, last);
        break;
      }
      case '(': {
        GSNode* arguments = ParseArguments();
        node = Need(TreeBuilding::Call(&m_state, node, arguments));
        break;
      }
      case '.':
        Advance();
        switch (m_token) {
          case TK_IDENTIFIER: {
            GSNode* member = ParseIdentifier();
            node = Op(kOpMember, node, TreeBuilding::Relabel(member, kExpression, kExprMember));
            break;
          }
          case TK_SIZE:
            Advance();
            Expect('(');
            Expect(')');
            node = Op(kOpSize, node);
            break;
          case TK_ISCLASS: {
            Advance();
            Expect('(');
            GSNode* name = ParseIdentifier();
            Expect(')');
            node = Op(kOpIsClass, node, TreeBuilding::Relabel(name, kDeclaration, kDeclName));
            break;
          }
          case TK_COPY: {
            Advance();
            Expect('(');
            GSNode* source = ParseAssignment(nullptr);
            Expect(')');
            node = Op(kOpCopy, node, source);
            break;
          }
          default:
            Fail();
        }
        break;
      case TK_INC:
        Advance();
        node = Op(kOpPostIncrement, node);
        break;
      case TK_DEC:
        Advance();
        node = Op(kOpPostDecrement, node);
        break;
      default:
        return node;
    }
  }
}

// "( arguments )": the argument chain, null when there is none.
GSNode* DescentParser::ParseArguments() {
  Advance();
  GSNodeList arguments{nullptr, nullptr};
  if (m_token != ')') {
    arguments = TreeBuilding::One(ParseAssignment(nullptr));
    while (m_token == ',') {
      Advance();
      arguments = TreeBuilding::Append(arguments, ParseAssignment(nullptr));
    }
  }
  Expect(')');
  return arguments.head;
}

GSNode* DescentParser::ParsePrimary() {
  switch (m_token) {
    case TK_IDENTIFIER:
      return ParseIdentifier();
    case TK_ME:
      Advance();
      return Make(kExpression, kExprMe);
    case TK_NULL:
      Advance();
      return Make(kExpression, kExprNull);
    case TK_NEW:
      return ParseNew();
    case '(': {
      Advance();
      GSNode* inner = ParseExpression(nullptr);
      Expect(')');
      return inner;
    }
    default:
      return ParseConstant();
  }
}

GSNode* DescentParser::ParseNew() {
  Advance();
  GSNode* type = nullptr;
  GSNode* identifier = nullptr;
  if (IsPrimitiveType(m_token)) {
    const int32_t code = PrimitiveTypeCode(m_token);
    Advance();
    type = Need(TreeBuilding::TypeNode(&m_state, code));
  } else {
    identifier = ParseIdentifier();
  }
  if (m_token == '(') {
    GSNode* arguments = ParseArguments();
    if (identifier) type = Need(TreeBuilding::ClassType(&m_state, identifier, kTypeObject));
    return Need(TreeBuilding::New(&m_state, type, nullptr, arguments));
  }
  if (m_token != '[') Fail();
  Advance();
  GSNode* size = ParseExpression(nullptr);
  Expect(']');
  if (identifier)
    type = Need(TreeBuilding::ClassType(&m_state, identifier, kTypeObjectArray));
  else
    type->subtype += kArrayTypeOffset;
  return Need(TreeBuilding::New(&m_state, type, size, nullptr));
}

GSNode* DescentParser::ParseConstant() {
  const int token = m_token;
  const char* text = m_text;
  switch (token) {
    case TK_HEX_CONSTANT: Advance(); return Need(m_state.IntConstant(ParseHexConstant(text)));
    case TK_INT_CONSTANT: Advance(); return Need(m_state.DecimalConstant(text));
    case TK_CHAR_CONSTANT: Advance(); return Need(m_state.CharConstant(text));
    case TK_FLOAT_CONSTANT: Advance(); return Need(m_state.FloatConstant(text));
    case TK_STRING_CONSTANT: Advance(); return Need(m_state.StringConstant(text));
    case TK_TRUE: Advance(); return Need(m_state.BoolConstant(1));
    case TK_FALSE: Advance(); return Need(m_state.BoolConstant(0));
    default: Fail();
  }
}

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
    : scanner(lexer), context(file), nodes(file.nodes), names(file.Names()) {}

GSNode* GSParserState::IncludeName(const char* literal) {
  char name[kMaxLiteralChars + 1];
  const uint32_t length = DecodeQuotedLiteral(literal, static_cast<uint32_t>(std::strlen(literal)), false, name);
  name[length] = '\0';
  for (uint32_t i = 0; i < length; ++i) name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  GSNode* node = NewNode(kDeclaration, kDeclName, kNoSubtype);
  if (!node) return nullptr;
  // Cut at a NUL the literal may hold.
  node->text = nodes.CopyText(name);
  return node->text ? node : nullptr;
}

GSNode* GSParserState::IntConstant(int32_t value) {
  GSNode* node = NewNode(kExpression, kExprConstant, kConstInt);
  if (node) node->intValue = value;
  return node;
}

GSNode* GSParserState::DecimalConstant(const char* text) {
  GSNode* node = IntConstant(ParseIntConstant(text));
  if (!node || node->intValue != kIntMax) return node;
  // The value is clamped: was the literal itself larger?
  while (*text == '0') ++text;
  const std::string_view digits(text, std::strspn(text, "0123456789"));
  if (digits.size() > 10 || (digits.size() == 10 && digits > "2147483647")) node->flags |= kFlagOutOfRange;
  if (digits == "2147483648") node->flags |= kFlagMinimumMagnitude;
  return node;
}

GSNode* GSParserState::BoolConstant(int32_t value) {
  GSNode* node = NewNode(kExpression, kExprConstant, kConstBool);
  if (node) node->intValue = value;
  return node;
}

GSNode* GSParserState::CharConstant(const char* literal) {
  char text[kMaxLiteralChars];
  const uint32_t length = DecodeQuotedLiteral(literal, static_cast<uint32_t>(std::strlen(literal)), true, text);
  return IntConstant(length == 0 ? 0 : static_cast<int32_t>(static_cast<signed char>(text[0])));
}

GSNode* GSParserState::FloatConstant(const char* text) {
  GSNode* node = NewNode(kExpression, kExprConstant, kConstFloat);
  if (node) node->floatValue = ParseFloatConstant(text);
  return node;
}

GSNode* GSParserState::StringConstant(const char* literal) {
  char text[kMaxLiteralChars];
  const uint32_t length = DecodeQuotedLiteral(literal, static_cast<uint32_t>(std::strlen(literal)), true, text);
  GSNode* node = NewNode(kExpression, kExprConstant, kConstString);
  if (!node) return nullptr;
  node->text = nodes.CopyText(text, length);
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
  {
    yyFlexLexer scanner(text, length);
    GSParserState state(scanner, context);
    context.tree = nullptr;
    switch (DescentParser(state, scanner).Run()) {
      case DescentParser::Result::kParsed:
        context.tree = state.root;
        return 0;
      case DescentParser::Result::kFailed:
        return 1;
      case DescentParser::Result::kTooDeep:
        // A scanner failure met as the depth ran out is reported already:
        // the other parser would meet it again and report it twice.
        if (state.reported) return 1;
        break;
    }
  }
  // Nesting this deep is left to the table-driven parser, whose stack limit
  // decides where such a source fails; the nodes of the first attempt stay
  // unused in the pool.
  yyFlexLexer scanner(text, length);
  return ParseScriptTree(scanner, context);
}

bool ParseScriptStreamed(GSParseContext& context, const char* text, uint32_t length, GSParseSink& sink) {
  yyFlexLexer scanner(text, length);
  GSParserState state(scanner, context);
  state.sink = &sink;
  context.tree = nullptr;
  if (DescentParser(state, scanner).Run() != DescentParser::Result::kParsed) return false;
  context.tree = state.root;
  return true;
}

}  // namespace GSCompiler

int yylex(YYSTYPE* value, YYLTYPE* location, GSCompiler::GSParserState* state) {
  int line = 0;
  const int token = GSCompiler::NextToken(state->scanner, *state, value->text, line);
  location->first_line = location->last_line = line;
  location->first_column = location->last_column = 0;
  return token;
}

void yyerror(YYLTYPE*, GSCompiler::GSParserState* state, const char* message) {
  // The parser's stack gives out past its deepest nesting.
  GSCompiler::ReportSyntaxError(*state, std::strstr(message, "exhausted") != nullptr);
}
