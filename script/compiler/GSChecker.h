#pragma once
// The semantic checker: one walk over a parsed file's tree that registers its
// classes, functions and variables, types and folds every expression, links
// labels to their statements and reports every rule the program breaks.
//
// What the code generator finds in the checked tree:
// - every node's `parent` is the node whose child it is or whose child chain
//   holds it (never a sibling before it: a long list would make every look
//   for an enclosing statement walk back over the whole list);
// - every expression's `type` (and `className` for object types); l-values
//   carry kFlagLValue, frame variables kModifierFrameVariable;
// - identifiers, member names and declarator names: `slot` (frame slot, or a
//   member slot as seen from the class the access goes through) and
//   link[0] = the symbol;
// - calls: link[0] = the function chosen, `slot` its function-table slot as
//   seen from the class the call goes through (the object's, else the
//   current one), codeWord[0] the call's slot count (target and arguments),
//   flags ORed with its specifiers, kFlagMethodCall for calls on an object;
//   an argument that needs a conversion is wrapped in a cast node;
// - casts (parsed and implicit alike): child 0 the target type node, child 1
//   the operand;
// - break and continue: link[0] = the loop, switch or wait they leave;
// - case, default and on labels: link[0] = their switch or wait, link[1] =
//   the next label of its chain; switch and wait: link[1] = the newest label
//   (the chain runs newest first); a switch with a default has
//   kFlagHasDefault;
// - class declarations: link[0] = the class symbol; function declarations:
//   link[0] = the function symbol;
// - a void function's body ends in a return statement.

#include <set>
#include <string>
#include <vector>
#include <cstdint>

namespace GSCompiler {

class GSParseContext;
class GSSymbolTable;
class GSClassSymbol;
class GSFunctionSymbol;
class GSDependentSymbol;
struct GSNode;

// Node flag bits the checker sets.
constexpr uint32_t kFlagStaticAccess = 1u << 2;   // identifier or '.' operand naming a class
constexpr uint32_t kFlagScopeOpened = 1u << 21;   // the compound statement opened a scope
constexpr uint32_t kFlagHasDefault = 1u << 22;    // the switch has a default label
constexpr uint32_t kFlagClassMember = 1u << 26;   // the variable list declares class members
constexpr uint32_t kFlagMethodCall = 1u << 29;    // the call goes to a method of an object
constexpr uint32_t kFlagLValue = 1u << 30;        // the expression can be assigned to

// Entries a walk may have pending before it gives up on the nesting.
constexpr uint32_t kCheckStackSize = 128;

struct GSCheckerState {
  GSCheckerState(GSSymbolTable& table, GSParseContext& file, bool isInclude);

  GSSymbolTable& table;
  GSParseContext& file;
  // The dependency symbol of the file (the declaring file of its classes).
  GSDependentSymbol* dependent = nullptr;
  bool abort = false;
  bool isInclude;
  bool skipChildren = false;
  GSFunctionSymbol* currentFunction = nullptr;
  GSClassSymbol* currentClass = nullptr;
  // The labels of the function body being checked.
  std::set<std::string> labels;
  // A call's candidate functions and the distinct ones among them: kept from
  // call to call for their room.
  std::vector<GSFunctionSymbol*> candidates;
  std::vector<GSFunctionSymbol*> distinct;
  // The signature name of the function being declared.
  std::string signature;
};

// Walks the chain starting at root (children first, then each node's
// `next`). True when no error was found.
bool CheckSyntaxTree(GSCheckerState& state, GSNode* root);

// Checks the main file of a compile a member at a time, as a streamed parse
// hands it over, with the same walk and the same reports as CheckScriptFile
// gives the whole tree. A false step (an error was found or the walk gave
// up) ends the check.
class GSMemberChecker {
 public:
  GSMemberChecker(GSSymbolTable& table, GSParseContext& file);
  // False when the file has no dependency symbol.
  bool Begin();
  // A class with no members yet.
  bool ClassStart(GSNode* declaration);
  bool Member(GSNode* member, GSNode* declaration);
  void ClassEnd();
  // Closes what a check that stopped inside a function left open.
  void Finish();

 private:
  GSCheckerState m_state;
};

// Checks one parsed file: forgets the reference indices of earlier files,
// then walks the file's tree. In an include only the declarations are
// registered. False when the file has no tree or dependency symbol or an
// error was found; every failure is counted in the file's error count.
bool CheckScriptFile(GSSymbolTable& table, GSParseContext& file, bool isInclude);

}  // namespace GSCompiler
