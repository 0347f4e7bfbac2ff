#pragma once
// What the grammar's actions need while one file is parsed: the scanner, the
// file's context and node pool, and the constant conversions. Internal to the
// parser sources.

#include <cstdint>

#include "script/compiler/GSSyntaxNode.h"

namespace GSCompiler {

class FlexLexer;
class GSParseContext;

struct GSParserState {
  GSParserState(FlexLexer& scanner, GSParseContext& context);

  // A node built at the line of the last token of the rule being reduced.
  GSNode* NewNode(int32_t category, int32_t kind, int32_t subtype);
  // The file-name node of an include: the literal without escape expansion,
  // lower-cased.
  GSNode* IncludeName(const char* literal);
  GSNode* IntConstant(int32_t value);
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
  GSNode* root = nullptr;
  // The line of the last token of the rule being reduced (0 before the
  // first reduction).
  int32_t ruleLine = 0;
  // An error has been reported for this parse (a syntax error report is then
  // not repeated).
  bool reported = false;
};

// Base-16 conversion of a hex constant's whole text (with its 0x); values
// above 2147483647 become 2147483647.
int32_t ParseHexConstant(const char* text);
// Decimal conversion; values above 2147483647 become 2147483647, as hex ones.
int32_t ParseIntConstant(const char* text);
// Decimal conversion of a float constant (digits and one point) to 32 bits,
// independent of the locale.
float ParseFloatConstant(const char* text);

}  // namespace GSCompiler
