/*
 * Writes a syntax tree as one line of text, so that tests can compare whole trees as strings, and
 * empties a message list into a vector. Chain walks sibling nodes, Node writes one of them, and
 * Child hands each subtree back to Chain, so the three recurse through one another down to the
 * leaves.
 */
#include "FrontEndTestSupport.h"

#include <cstdio>

#include "script/compiler/CompilerMessageList.h"

#include "script/compiler/GSSymbol.h"
#include "script/compiler/GSSyntaxNode.h"

using namespace GSCompiler;

namespace {

void Chain(const GSNode* node, std::string& out);

// The three tables are indexed by a node's kind, so their order has to follow the kind enums, and
// a new entry also needs its upper bound raised in KindName.
const char* const kDeclarations[] = {"function", "prototype", "include", "class", "vars",
                                     "declarator", "type", "param", "name"};
const char* const kStatements[] = {"return", "break", "continue", "goto", "for", "while", "switch",
                                   "if", "default", "case", "label", "block", "wait", "on"};
const char* const kExpressions[] = {"op", "const", "id", "call", "member", "me", "null"};

const char* KindName(const GSNode* n) {
  switch (n->category) {
    case kDeclaration: return n->kind >= 0 && n->kind <= 8 ? kDeclarations[n->kind] : "?";
    case kStatement: return n->kind >= 0 && n->kind <= 13 ? kStatements[n->kind] : "?";
    case kExpression: return n->kind >= 0 && n->kind <= 6 ? kExpressions[n->kind] : "?";
    default: return "?";
  }
}

// An empty slot is written as _ to keep later children in position, and a list of two or more
// nodes gets brackets so that it cannot be mistaken for separate children.
void Child(const GSNode* node, std::string& out) {
  if (!node) {
    out += "_";
    return;
  }
  if (node->next) {
    out += "[";
    Chain(node, out);
    out += "]";
  } else {
    Chain(node, out);
  }
}

void Flags(const GSNode* n, std::string& out) {
  uint32_t flags = n->flags;
  std::string text;
  if (flags & kFlagDiscarded) text += "d";
  if (flags & kFlagFunctionBody) text += "body";
  // The two flags already written are removed, so ModifierText is asked only about the rest.
  flags &= ~(kFlagDiscarded | kFlagFunctionBody);
  if (flags) {
    char modifiers[kModifierTextSize];
    std::string words = ModifierText(flags, modifiers, sizeof modifiers);
    if (!words.empty()) words.pop_back();
    if (!text.empty()) text += ",";
    text += words;
  }
  if (!text.empty()) {
    out += '{';
    out += text;
    out += '}';
  }
}

void Node(const GSNode* n, std::string& out) {
  char buffer[64];
  if (n->category == kExpression && n->kind == kExprConstant) {
    switch (n->subtype) {
      case kConstBool: out += n->intValue ? "true" : "false"; break;
      case kConstInt: out += std::to_string(n->intValue); break;
      case kConstFloat:
        // The trailing f keeps floats apart from integers: 1.0 prints as 1f, the integer as 1.
        std::snprintf(buffer, sizeof buffer, "%gf", static_cast<double>(n->floatValue));
        out += buffer;
        break;
      case kConstString:
        out += '"';
        out += n->text ? n->text : "";
        out += '"';
        break;
      default: out += "?const";
    }
  } else if (n->category == kExpression && n->kind == kExprIdentifier) {
    out += n->text ? n->text : "?";
  } else if (n->category == kExpression && n->kind == kExprMember) {
    out += '.';
    out += n->text ? n->text : "?";
  } else if (n->category == kExpression && (n->kind == kExprMe || n->kind == kExprNull)) {
    out += KindName(n);
  } else if (n->category == kDeclaration && n->kind == kDeclName) {
    out += '\'';
    out += n->text ? n->text : "";
    out += '\'';
  } else if (n->category == kDeclaration && n->kind == kDeclType) {
    out += '<';
    out += TypeNodeName(n);
    out += '>';
  } else {
    // Only the empty slots behind the last child are dropped: with slots 0 and 2 filled, an if
    // prints as (if a _ b), and a return without children as (return).
    int last = 3;
    while (last >= 0 && !n->child[last]) --last;
    out += "(";
    out += n->category == kExpression && n->kind == kExprOperator ? OperatorName(n->subtype) : KindName(n);
    for (int i = 0; i <= last; ++i) {
      out += " ";
      Child(n->child[i], out);
    }
    out += ")";
  }
  Flags(n, out);
}

void Chain(const GSNode* node, std::string& out) {
  for (const GSNode* n = node; n; n = n->next) {
    if (n != node) out += " ";
    Node(n, out);
  }
}

}  // namespace

std::string DumpTree(const GSNode* node) {
  std::string out;
  Chain(node, out);
  return out;
}

// Taking removes each message, so a second call gives only what was queued in between.
std::vector<std::string> Drain(CompilerMessageList& list) {
  std::vector<std::string> out;
  while (const char* text = TakeCompilerMessage(list)) out.emplace_back(text);
  return out;
}
