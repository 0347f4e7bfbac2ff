#pragma once
// Syntax tree nodes and the pool they come from.
//
// A node is an ordinary struct: the original packs a name pointer, an integer
// or a float constant into one word; here each has a field of its own. Lists
// (declarations, statements, arguments, expression chains) run through `next`.
// A label node (default, case, label, on) is a list item of its own: the
// statement it labels follows it as its `next`.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/containers/FrameMemory.h"

namespace GSCompiler {

enum GSNodeCategory : int32_t { kDeclaration = 0, kStatement = 1, kExpression = 2 };

enum GSDeclarationKind : int32_t {
  kDeclFunction = 0,     // child 0 return type, 1 name, 2 parameters, 3 body
  kDeclPrototype = 1,    // child 0 return type, 1 name, 2 parameters
  kDeclInclude = 2,      // child 0 the file-name node
  kDeclClass = 3,        // child 0 name, 1 base names, 2 members; flags = specifiers
  kDeclVariableList = 4, // child 0 type, 1 declarators
  kDeclDeclarator = 5,   // child 0 name, 1 initialiser
  kDeclType = 6,         // subtype = type code; a class type has its name as text and child 0
  kDeclParameter = 7,    // child 0 type, 1 name
  kDeclName = 8,         // a declared name, label name or include file name
};

enum GSStatementKind : int32_t {
  kStmtReturn = 0,    // child 0 the value or none
  kStmtBreak = 1,
  kStmtContinue = 2,
  kStmtGoto = 3,      // child 0 the label name
  kStmtFor = 4,       // child 0 initialiser, 1 condition, 2 body, 3 increment
  kStmtWhile = 5,     // child 0 condition, 1 body
  kStmtSwitch = 6,    // child 0 value, 1 compound body
  kStmtIf = 7,        // child 0 condition, 1 then, 2 else
  kStmtDefault = 8,
  kStmtCase = 9,      // child 0 the value
  kStmtLabel = 10,    // child 0 the name
  kStmtCompound = 11, // child 0 the statement list
  kStmtWait = 12,     // child 0 the compound body
  kStmtOn = 13,       // child 0 major type, 1 minor type, 2 message variable or none
};

enum GSExpressionKind : int32_t {
  kExprOperator = 0,  // subtype = operator code; children the operands
  kExprConstant = 1,  // subtype = constant kind
  kExprIdentifier = 2,  // text: see below
  kExprCall = 3,      // child 0 callee, 1 arguments
  kExprMember = 4,    // the name on the right of '.'; text: see below
  kExprMe = 5,
  kExprNull = 6,
};

enum GSConstantKind : int32_t { kConstBool = 0, kConstInt = 1, kConstFloat = 2, kConstString = 3 };

enum GSOperator : int32_t {
  kOpPostDecrement = 0,
  kOpPostIncrement = 1,
  kOpMember = 2,
  kOpUnaryPlus = 3,
  kOpUnaryMinus = 4,
  kOpNot = 5,
  kOpComplement = 6,
  kOpPreDecrement = 7,
  kOpPreIncrement = 8,
  kOpRange = 9,  // [a,b]
  kOpIndex = 10, // [i]
  kOpCast = 11,
  kOpMultiply = 12,
  kOpDivide = 13,
  kOpRemainder = 14,
  kOpAdd = 15,
  kOpSubtract = 16,
  kOpShiftLeft = 17,
  kOpShiftRight = 18,
  kOpLess = 19,
  kOpGreater = 20,
  kOpLessEqual = 21,
  kOpGreaterEqual = 22,
  kOpEqual = 23,
  kOpNotEqual = 24,
  kOpBitAnd = 25,
  kOpBitXor = 26,
  kOpBitOr = 27,
  kOpAnd = 28,
  kOpOr = 29,
  kOpAssign = 30,
  kOpSize = 31,
  kOpIsClass = 32,
  kOpCopy = 33,
  kOpNew = 34,
};

enum GSTypeCode : int32_t {
  kTypeVoid = 0,
  kTypeBool = 1,
  kTypeInt = 2,
  kTypeFloat = 3,
  kTypeString = 4,
  kTypeObject = 5,
  kTypeVoidArray = 6,  // an array type is its element type + 6
  kTypeBoolArray = 7,
  kTypeIntArray = 8,
  kTypeFloatArray = 9,
  kTypeStringArray = 10,
  kTypeObjectArray = 11,
  kTypeUntyped = 12,
  kTypeNull = 13,
};
constexpr int32_t kArrayTypeOffset = 6;

// Declaration specifier bits (also symbol modifier bits).
enum GSSpecifier : uint32_t {
  kSpecPublic = 1,
  kSpecNative = 2,
  kSpecStatic = 4,
  kSpecFinal = 8,
  kSpecThread = 16,
  kSpecConstructor = 32,
  kSpecGame = 64,
  kSpecDefine = 128,
  kSpecSecured = 256,
};

// Bits the parser sets in a node's flags.
constexpr uint32_t kFlagFunctionBody = 1u << 27;  // the compound statement is a function body
constexpr uint32_t kFlagDiscarded = 1u << 28;     // the expression's value is not used
// A decimal int literal above 2147483647, which the constant holds as
// 2147483647 (the checker warns of it); and one of exactly 2147483648, which
// a minus before it makes -2147483648 instead.
constexpr uint32_t kFlagOutOfRange = 1u << 24;
constexpr uint32_t kFlagMinimumMagnitude = 1u << 23;

// "No subtype" for kinds that have none.
constexpr int32_t kNoSubtype = -1;

// Two cache lines exactly: the tree of a large source runs to megabytes, and
// every pass over it costs in proportion to the lines it touches. The first
// line holds what a walk reads of every node; the second what the checks and
// the code of one kind of node need.
struct alignas(64) GSNode {
  GSNode* child[4];
  GSNode* next;
  GSNode* parent;  // set by the checker's walk
  int16_t category;
  int16_t kind;
  int32_t subtype;
  int32_t line;
  uint32_t flags;
  // Names, include file names and string constants (in the parse arena).
  // Only the parsers make identifier and member expressions, and only from
  // scanned identifiers: their text is always a record of the file's name
  // table (GSName::Of), and a node that takes another text is first made a
  // constant. The name nodes of functions, parameters and declarators are
  // such identifiers, relabelled: their texts are records too.
  const char* text;
  // The checker's words: the class name of an object-typed expression, and
  // two links (resolved symbol, label chain, enclosing statement and the
  // like); `slot` below is the slot of a variable as seen from the current
  // class.
  const char* className;
  void* link[2];
  // The code generator's word (and a call's slot count), and its two labels
  // of a loop, switch or wait (continue, break).
  uintptr_t codeWord[1];
  // Int, bool and char constants.
  int32_t intValue;
  // Float constants.
  float floatValue;
  uint32_t slot;
  // Expression type code; kTypeUntyped at creation.
  int32_t type;
  uint32_t codeLabel[2];
};
static_assert(sizeof(GSNode) == 128, "a node is two cache lines");

// Nodes of one source file: records from pages, texts from an arena.
// Everything goes when the pool does; its large pages go to the next pool.
class GSNodePool {
 public:
  GSNodePool();
  ~GSNodePool();
  GSNodePool(const GSNodePool&) = delete;
  GSNodePool& operator=(const GSNodePool&) = delete;

  // A node of that category, kind, line and subtype, every other field zero
  // or null, type untyped. Null only when no memory is left.
  GSNode* NewNode(int32_t category, int32_t kind, int32_t line, int32_t subtype) {
    GSNode* node = Reserve();
    return node ? Fill(node, category, kind, line, subtype) : nullptr;
  }
  // A record to be filled in later by Fill, and not read nor written before:
  // a parser takes the record of a construct when the construct starts, so
  // that records lie in the order the passes walk them. Null only when no
  // memory is left.
  GSNode* Reserve() {
    // Nodes die only with the pool: taking the next record of a page is all
    // an allocation needs.
    if (m_pageUsed == m_pageSize) return ReserveOnNewPage();
    ++m_nodeCount;
    return m_page + m_pageUsed++;
  }
  // Gives a reserved record what NewNode gives a new one. The record is
  // written whole here, once: pages are not cleared beforehand, which would
  // write every record twice, the first time a whole page ahead of its use.
  static GSNode* Fill(GSNode* node, int32_t category, int32_t kind, int32_t line, int32_t subtype) {
    for (GSNode*& child : node->child) child = nullptr;
    node->next = nullptr;
    node->parent = nullptr;
    node->category = static_cast<int16_t>(category);
    node->kind = static_cast<int16_t>(kind);
    node->subtype = subtype;
    node->line = line;
    node->flags = 0;
    node->text = nullptr;
    node->className = nullptr;
    node->link[0] = node->link[1] = nullptr;
    node->codeWord[0] = 0;
    node->intValue = 0;
    node->floatValue = 0.0f;
    node->slot = 0;
    node->type = kTypeUntyped;
    node->codeLabel[0] = node->codeLabel[1] = 0;
    return node;
  }
  // A copy of the text in the node arena (null stays null).
  char* CopyText(const char* text);
  // A copy of length bytes plus a NUL.
  char* CopyText(const char* text, uint32_t length);

  // Nodes given out and not taken back by Rewind.
  uint32_t NodeCount() const { return m_nodeCount; }
  // The most nodes that were ever live at once: what the pool's pages hold.
  uint32_t PeakNodeCount() const { return m_peakNodeCount > m_nodeCount ? m_peakNodeCount : m_nodeCount; }

  // A point to rewind to. Every node given out after it is taken back by
  // Rewind, and its record serves the next NewNode: a tree built, used and
  // dropped piece by piece needs the records of its largest piece only.
  // Texts are not taken back.
  struct Mark {
    uint32_t page = 0;
    uint32_t used = 0;
    uint32_t nodes = 0;
  };
  Mark Place() const;
  void Rewind(const Mark& mark);

 private:
  GSNode* ReserveOnNewPage();

  // Each page with its record count: the first few come from the heap, the
  // rest are large blocks (see GSSyntaxNode.cpp).
  std::vector<std::pair<GSNode*, uint32_t>> m_pages;
  GSNode* m_page = nullptr;  // the page records are taken from
  uint32_t m_pageIndex = 0;  // its index in m_pages
  uint32_t m_pageUsed = 0;
  // Records in that page (0 before the first page).
  uint32_t m_pageSize = 0;
  uint32_t m_nodeCount = 0;
  uint32_t m_peakNodeCount = 0;
  Utils::FrameMemory m_texts;
};

// Type, operator and modifier names used by messages, signature names and
// dumps. TypeName gives "illegal type" for a code outside 0-13, OperatorName
// the empty text for a code outside 0-34.
const char* TypeName(int32_t code);
const char* OperatorName(int32_t code);
// The type code of a type name: the names of codes 0 to 13 in code order;
// any other name ending in "[]" is object[], any other name object.
int32_t TypeCodeFromName(const char* name);
int32_t TypeCodeFromName(std::string_view name);
// "public native " etc.: one word and a space per set bit, in the fixed order.
// Writes into buffer (at least 96 bytes) and returns it.
const char* ModifierText(uint32_t bits, char* buffer, uint32_t size);
constexpr uint32_t kModifierTextSize = 96;

}  // namespace GSCompiler
