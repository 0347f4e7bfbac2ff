#pragma once
// What the grammar's actions need while one file is parsed: the scanner, the
// file's context and node pool, and the constant conversions. Internal to the
// parser sources.

#include <cstdint>

#include "script/compiler/GSLexer.h"
#include "script/compiler/GSSyntaxNode.h"

// A list being built: its first and last node (the grammar's value type
// names it unqualified).
struct GSNodeList {
  GSCompiler::GSNode* head;
  GSCompiler::GSNode* tail;
};

namespace GSCompiler {

class GSNameTable;
class GSParseContext;
class GSParseSink;

struct GSParserState {
  GSParserState(FlexLexer& scanner, GSParseContext& context);

  // A node built at the line of the last token of the rule being reduced.
  GSNode* NewNode(int32_t category, int32_t kind, int32_t subtype);
  // The file-name node of an include: the literal without escape expansion,
  // lower-cased.
  GSNode* IncludeName(const char* literal);
  GSNode* IntConstant(int32_t value);
  // A decimal literal: its value, or 2147483647 marked out of range.
  GSNode* DecimalConstant(const char* text);
  GSNode* BoolConstant(int32_t value);
  // The first character of the decoded literal, sign-extended from 8 bits.
  GSNode* CharConstant(const char* literal);
  GSNode* FloatConstant(const char* text);
  // The literal decoded with escape expansion.
  GSNode* StringConstant(const char* literal);
  // A for statement's condition chain: its last element's value is used.
  GSNode* Condition(GSNode* chain);
  // A node could not be had: reports once.
  void OutOfMemory();

  FlexLexer& scanner;
  GSParseContext& context;
  GSNodePool& nodes;
  // The table the scanner's identifiers are entered in: the context's.
  GSNameTable& names;
  GSNode* root = nullptr;
  // The line of the last token of the rule being reduced (0 before the
  // first reduction).
  int32_t ruleLine = 0;
  // A node reserved earlier that the next NewNode fills in rather than
  // taking a new one.
  GSNode* reserved = nullptr;
  // Takes the tree piece by piece (null: the whole tree is built).
  GSParseSink* sink = nullptr;
  // An error has been reported for this parse (a syntax error report is then
  // not repeated).
  bool reported = false;
};

// Taken for every node of a parse: inline, so that a node costs its writes.
inline GSNode* GSParserState::NewNode(int32_t category, int32_t kind, int32_t subtype) {
  const int32_t line = ruleLine > 0 ? ruleLine : scanner.lineno();
  if (GSNode* node = reserved) {
    reserved = nullptr;
    return GSNodePool::Fill(node, category, kind, line, subtype);
  }
  return nodes.NewNode(category, kind, line, subtype);
}

// Base-16 conversion of a hex constant's whole text (with its 0x); values
// above 2147483647 become 2147483647.
int32_t ParseHexConstant(const char* text);
// Decimal conversion; values above 2147483647 become 2147483647, as hex ones.
int32_t ParseIntConstant(const char* text);
// Decimal conversion of a float constant (digits and one point) to 32 bits,
// independent of the locale.
float ParseFloatConstant(const char* text);

// The tree-building steps both parsers share, so that the trees they build
// agree node for node. Each gives null when a node cannot be had.
namespace TreeBuilding {

// Every node gets the line of the scanner when it is built.
inline GSNode* Make(GSParserState* s, int32_t category, int32_t kind, int32_t subtype = kNoSubtype) {
  return s->NewNode(category, kind, subtype);
}

inline GSNode* Op(GSParserState* s, int32_t code, GSNode* a, GSNode* b = nullptr, GSNode* c = nullptr) {
  // -2147483648 is the smallest int, not the negation of a literal out of
  // range; folding the minus over it keeps it.
  if (code == kOpUnaryMinus && a && (a->flags & kFlagMinimumMagnitude)) {
    a->intValue = INT32_MIN;
    a->flags &= ~(kFlagMinimumMagnitude | kFlagOutOfRange);
  }
  GSNode* n = Make(s, kExpression, kExprOperator, code);
  if (n) {
    n->child[0] = a;
    n->child[1] = b;
    n->child[2] = c;
  }
  return n;
}

inline GSNode* Tail(GSNode* n) {
  while (n && n->next) n = n->next;
  return n;
}

inline GSNodeList One(GSNode* n) { return GSNodeList{n, Tail(n)}; }

inline GSNodeList Append(GSNodeList list, GSNode* item) {
  if (!item) return list;
  if (!list.head) return One(item);
  list.tail->next = item;
  list.tail = Tail(item);
  return list;
}

inline GSNode* Relabel(GSNode* n, int32_t category, int32_t kind) {
  if (n) {
    n->category = category;
    n->kind = kind;
  }
  return n;
}

inline GSNode* Flag(GSNode* chain, uint32_t bits) {
  for (GSNode* n = chain; n; n = n->next) n->flags |= bits;
  return chain;
}

inline GSNode* TypeNode(GSParserState* s, int32_t code) { return Make(s, kDeclaration, kDeclType, code); }

// An object (or object[]) type naming a class: the class name is the type
// node's text and its name child.
inline GSNode* ClassType(GSParserState* s, GSNode* identifier, int32_t code) {
  GSNode* type = TypeNode(s, code);
  if (type && identifier) {
    type->text = identifier->text;
    type->child[0] = Relabel(identifier, kDeclaration, kDeclName);
  }
  return type;
}

inline GSNode* Label(GSNode* label, GSNode* statement) {
  if (label) label->next = statement;
  return label;
}

inline GSNode* Function(GSParserState* s, int32_t kind, GSNode* type, GSNode* name, GSNode* params, GSNode* body) {
  GSNode* n = Make(s, kDeclaration, kind);
  if (n) {
    n->child[0] = type;
    n->child[1] = Relabel(name, kDeclaration, kDeclName);
    n->child[2] = params;
    n->child[3] = body;
    if (body) body->flags |= kFlagFunctionBody;
  }
  return n;
}

inline GSNode* Class(GSParserState* s, uint32_t specifiers, GSNode* name, GSNode* bases, GSNode* members) {
  GSNode* n = Make(s, kDeclaration, kDeclClass);
  if (n) {
    n->flags = specifiers;
    n->child[0] = Relabel(name, kDeclaration, kDeclName);
    n->child[1] = bases;
    n->child[2] = members;
  }
  return n;
}

inline GSNode* Statement(GSParserState* s, int32_t kind, GSNode* a = nullptr, GSNode* b = nullptr, GSNode* c = nullptr,
                  GSNode* d = nullptr) {
  GSNode* n = Make(s, kStatement, kind);
  if (n) {
    n->child[0] = a;
    n->child[1] = b;
    n->child[2] = c;
    n->child[3] = d;
  }
  return n;
}

inline GSNode* Call(GSParserState* s, GSNode* callee, GSNode* args) {
  GSNode* n = Make(s, kExpression, kExprCall);
  if (n) {
    n->child[0] = callee;
    n->child[1] = args;
  }
  return n;
}

inline GSNode* New(GSParserState* s, GSNode* type, GSNode* size, GSNode* args) {
  return Op(s, kOpNew, type, size, args);
}

}  // namespace TreeBuilding

}  // namespace GSCompiler

