/*
 * Checks a script file's syntax tree and annotates it: names get symbols and slots, expressions
 * get types, constants are folded and call arguments get casts. WalkTree drives a Checker over the
 * tree, calling it before a node's children to enter names and open scopes, and after them, when
 * their types are known. What must outlast one visit lies in GSCheckerState, which nested walks
 * share. Ordinary errors let the walk continue; declaration errors set abort and end it. A whole
 * file goes through CheckScriptFile, while GSMemberChecker takes Begin, ClassStart, Member for
 * each member, ClassEnd, then Finish.
 */
#include "script/compiler/GSChecker.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/containers/UtilsHashTable.h"
#include "script/compiler/GSParseContext.h"
#include "script/compiler/GSSymbol.h"
#include "script/compiler/GSSyntaxNode.h"

namespace GSCompiler {
namespace {

// The low nine bits of a node's flags or a symbol's modifiers, from which the declaration
// specifiers are read. Masking keeps other marks in the same word, such as kModifierNeverDefined,
// out of a comparison between a prototype and its definition.
constexpr uint32_t kSpecifierBits = 0x1FF;
// CheckCall cuts a longer candidate list to this many before it compares overloads.
constexpr size_t kMaxCandidates = 1024;
// All bits set, which no checked slot can equal, as those end at kMaxSlot. It marks a name that
// has no place in an object or frame, such as a define.
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
// Slots travel in 16-bit operands.
constexpr int32_t kMaxSlot = 32767;

// Null equals only null, so a plain object type (no class name) is not the same as one that names
// a class.
bool SameText(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

// The array codes must stay consecutive, with the void array directly in front of them; the strict
// lower bound is what leaves it out.
bool IsArrayType(int32_t type) { return type > kTypeVoidArray && type <= kTypeObjectArray; }
// string, a non-void array, or null: what [], [,], size and copy take.
bool IsIndexable(int32_t type) { return type == kTypeString || IsArrayType(type) || type == kTypeNull; }
// Bool is left out, so CheckArithmetic refuses true + 1, although Converts lets a bool be assigned
// to an int.
bool IsNumeric(int32_t type) { return type == kTypeInt || type == kTypeFloat; }
// Relies on bool, int, float and string having neighbouring codes, with bool first and string
// last.
bool IsScalar(int32_t type) { return type >= kTypeBool && type <= kTypeString; }
// What `!`, `and` and `or` take.
bool IsTestable(int32_t type) { return (type >= kTypeBool && type <= kTypeObject) || IsArrayType(type); }

// Accepts null, so a parent or child pointer can be passed in without a test of its own. The
// category is compared first, and the kind counts only within it.
bool IsExpr(const GSNode* n, int32_t kind) { return n && n->category == kExpression && n->kind == kind; }
bool IsOperator(const GSNode* n, int32_t code) { return IsExpr(n, kExprOperator) && n->subtype == code; }
bool IsConstant(const GSNode* n) { return IsExpr(n, kExprConstant); }
bool IsStatement(const GSNode* n, int32_t kind) { return n && n->category == kStatement && n->kind == kind; }

// An expression list is a chain and its value is that of its last element: for "a, b" this returns
// b. An empty chain gives null.
GSNode* LastOf(GSNode* chain) {
  while (chain && chain->next) chain = chain->next;
  return chain;
}

// The conversion table: whether a value of type source may become target.
bool Converts(int32_t target, int32_t source) {
  // Codes outside 0 to kTypeNull convert to nothing, not even to themselves.
  if (target < 0 || target > kTypeNull || source < 0 || source > kTypeNull) return false;
  switch (target) {
    // The three convert freely among each other, in both directions, but a string never becomes a
    // number.
    case kTypeBool:
    case kTypeInt:
    case kTypeFloat:
      return source == kTypeBool || source == kTypeInt || source == kTypeFloat;
    case kTypeString:
      return (source >= kTypeBool && source <= kTypeString) || source == kTypeNull;
    case kTypeObject:
      return source == kTypeObject || source == kTypeNull;
    case kTypeNull:
      return source == kTypeString || source == kTypeObject || IsArrayType(source);
    // Arrays are never converted element by element: an int[] does not become a float[]. Only the
    // same array type or null is accepted.
    default:
      return IsArrayType(target) && (source == target || source == kTypeNull);
  }
}

// Type equality of returns and copies: the same code, object and null alike.
bool SameType(int32_t a, int32_t b) {
  // Stricter than Converts: int and float differ here, and null matches object but neither string
  // nor an array.
  if (a == b) return true;
  return (a == kTypeObject && b == kTypeNull) || (a == kTypeNull && b == kTypeObject);
}

// Types without a constant form, such as object, give back otherwise; MakeConstant passes the
// node's old subtype there, which then stays as it was.
int32_t ConstantKindOf(int32_t type, int32_t otherwise) {
  switch (type) {
    case kTypeBool: return kConstBool;
    case kTypeInt: return kConstInt;
    case kTypeFloat: return kConstFloat;
    case kTypeString: return kConstString;
    default: return otherwise;
  }
}

int32_t ConstantType(const GSNode* n) {
  switch (n->subtype) {
    case kConstBool: return kTypeBool;
    case kConstInt: return kTypeInt;
    case kConstFloat: return kTypeFloat;
    case kConstString: return kTypeString;
    default: return kTypeUntyped;
  }
}

// Bool and int constants share intValue and are converted from it. A large int is rounded to what
// a float can hold: 16777217 becomes 16777216.0.
float ConstantFloat(const GSNode* n) {
  return n->subtype == kConstFloat ? n->floatValue : static_cast<float>(n->intValue);
}

// The node is rewritten in place, so its parent, its next pointer and whoever points at it stay
// valid. The operands are merely unlinked, and the value fields are left for the caller to set; a
// value taken from an operand must therefore be read before the call or passed as an argument.
void MakeConstant(GSNode* n, int32_t type) {
  n->kind = kExprConstant;
  n->subtype = ConstantKindOf(type, n->subtype);
  n->type = type;
  n->className = nullptr;
  for (GSNode*& child : n->child) child = nullptr;
}

void MakeIntConstant(GSNode* n, int32_t type, int32_t value) {
  MakeConstant(n, type);
  n->intValue = value;
}

void MakeFloatConstant(GSNode* n, float value) {
  MakeConstant(n, kTypeFloat);
  n->floatValue = value;
}

// Stores a define constant's value in its variable, in the variable's type.
void StoreDefineValue(GSVariableSymbol& variable, const GSNode& value, GSSymbolTable& table) {
  // The text goes through CopyName so that the variable has the table's copy. Should the copy
  // fail, the variable still gets an empty text rather than null.
  if (variable.type == kTypeString) {
    variable.textValue = value.subtype == kConstString ? table.CopyName(TextOrEmpty(value.text)) : table.CopyName("");
    if (!variable.textValue) variable.textValue = "";
    return;
  }
  // AssignConversion has already refused a string for any variable that is not a string; this
  // keeps intValue of a string constant from being read as a number.
  if (value.subtype == kConstString) return;
  if (variable.type == kTypeFloat) {
    variable.floatValue = ConstantFloat(&value);
    return;
  }
  // An int or bool constant is taken over directly. A bool variable is normalised to 0 or 1, so a
  // define of 5 is stored as 1.
  if (value.subtype != kConstFloat) {
    variable.intValue = variable.type == kTypeBool ? (value.intValue != 0) : value.intValue;
    return;
  }
  // Fractions are cut towards zero and values out of range are clamped: 3.9 gives 3, -3.9 gives
  // -3, 1e10 gives INT32_MAX and a NaN gives 0. The range tests must come before the cast, which
  // C++ leaves undefined for such values. The upper bound is 2147483648 because INT32_MAX itself
  // has no float form, while -2147483648 is exact and passes on to the cast.
  const float f = value.floatValue;
  if (variable.type == kTypeBool) {
    variable.intValue = f != 0.0f;
  } else if (std::isnan(f)) {
    variable.intValue = 0;
  } else if (f >= 2147483648.0f) {
    variable.intValue = INT32_MAX;
  } else if (f < -2147483648.0f) {
    variable.intValue = INT32_MIN;
  } else {
    variable.intValue = static_cast<int32_t>(f);
  }
}

// The symbol of that exact name in a member table, without marking it
// referenced.
GSSymbol* FindIn(const Utils::HashTable& table, const char* name) {
  // A temporary symbol carries the name as the search key; it is never inserted in the table.
  GSSymbol probe(name, 0);
  Utils::HashIterator it;
  return table.Find(probe, it) ? static_cast<GSSymbol*>(it.Node()) : nullptr;
}

// The record of an identifier's or member's text (see GSNode::text); null
// for any other node.
const GSName* EnteredName(const GSNode* n) {
  const bool name = n && n->category == kExpression && (n->kind == kExprIdentifier || n->kind == kExprMember);
  return name && n->text ? GSName::Of(n->text) : nullptr;
}

// The record of a declared name: a function's, a parameter's or a
// declarator's name node is a scanned identifier (see GSNode::text).
const GSName* DeclaredName(const GSNode* nameNode) { return GSName::Of(nameNode->text); }

// Null or a symbol of another kind gives null, so the result of a look-up can be passed straight
// in.
GSClassSymbol* AsClass(GSSymbol* symbol) {
  return symbol && symbol->kind == kSymbolClass ? static_cast<GSClassSymbol*>(symbol) : nullptr;
}

// The slot of a member variable (or, with function set, the function-table
// slot of a function) as seen from cls; kNoSlot when the symbol belongs to
// neither cls nor one of its ancestors.
uint32_t SlotFrom(const GSSymbol& symbol, const GSClassSymbol* cls, bool function) {
  // A symbol of cls itself sits at the class's base plus its own index: base 4 and index 2 give 6.
  // One from an ancestor uses that ancestor's base and index plus the offset its entry records for
  // it within cls: base 0, index 2 and offset 3 give 5. The same variable can therefore have
  // different slots seen from different classes.
  if (!cls) return kNoSlot;
  const auto base = [function](const GSClassSymbol& c) { return function ? c.functionBase : c.memberBase; };
  if (symbol.owner == cls) return static_cast<uint32_t>(base(*cls) + symbol.ownIndex);
  for (const GSBaseEntry& entry : cls->bases)
    if (entry.base == symbol.owner)
      return static_cast<uint32_t>(base(*entry.base) + symbol.ownIndex +
                                   (function ? entry.functionOffset : entry.memberOffset));
  return kNoSlot;
}
uint32_t MemberSlot(const GSSymbol& variable, const GSClassSymbol* cls) { return SlotFrom(variable, cls, false); }

// A parameter type read from a signature text.
struct ParameterType {
  int32_t type;
  // A copy and not a view, because Compatible compares it as a C string and a piece of a signature
  // has no NUL at its end.
  std::string className;  // empty: none
};

// Read for every parameter of every candidate of every call: the common
// types are told from the text itself, without a copy of it.
ParameterType ParseParameterType(std::string_view text) {
  // A parameter text "int" gives the int code and no class. A text read as an object but not
  // spelled "object", say "Actor", is itself the class name. For "Actor[]" the last two characters
  // are cut, leaving the object array code with class "Actor".
  ParameterType result{TypeCodeFromName(text), {}};
  if (result.type == kTypeObject && text != "object") {
    result.className = text;
  } else if (result.type == kTypeObjectArray && text != "object[]") {
    // A class-typed array parameter matches arrays of its element class.
    result.className = text.substr(0, text.size() - 2);
  }
  return result;
}

// The checks for one walk. A check returns false when its node failed; its message has then been
// given, or belongs to an operand that failed earlier and is left kTypeUntyped. That type is how a
// failure travels upwards without a second message for each enclosing expression.
class Checker {
 public:
  explicit Checker(GSCheckerState& s) : state(s), table(s.table), file(s.file) {}

  // Runs before the children, so that a class, function or variable is entered before anything
  // inside it is looked up.
  bool PreVisit(GSNode* n);
  // Runs after the children, whose types, folded constants and label chains it relies on.
  bool PostVisit(GSNode* n);
  bool EnterClass(GSNode* n) { return CheckClass(n); }

 private:
  // Reports an error and lets the walk go on, so one run can find several. The caller still has to
  // return false itself.
  void Error(int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Reports a declaration error, which stops the file's walk.
  bool Abort(int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void Report(int line, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

  // A class of an include gets its bases when the main file first needs them.
  GSClassSymbol* FindClass(const char* name) {
    // Searches only the table itself, not the open scopes, so a local variable of the same name
    // does not hide a class. A null name, or a name that belongs to something else, gives null.
    GSClassSymbol* cls = name ? AsClass(FindIn(table.Table(), name)) : nullptr;
    if (!cls) return nullptr;
    // Casts and conversions to a class name it in the library.
    table.MarkReferenced(cls);
    if (!cls->pendingBases.empty() && !state.isInclude) table.ResolveBases(cls, file);
    return cls;
  }
  bool CheckClassType(GSNode* type);
  void SetTypeFromNode(GSNode* type);

  bool CheckClass(GSNode* n);
  bool CheckFunction(GSNode* n);
  bool CheckVariableList(GSNode* n);
  bool CheckDeclarator(GSNode* n);
  bool CheckTypeNode(GSNode* n);
  bool CheckStatement(GSNode* n);
  bool CheckReturn(GSNode* n);
  bool CheckCompoundEnd(GSNode* n);
  bool CheckExpression(GSNode* n);
  // The symbol a name node names; an identifier or member is looked up by
  // its entered record.
  GSSymbol* LookupName(const GSNode* n, GSClassSymbol* cls, uint32_t flags);
  bool CheckIdentifier(GSNode* n);
  bool CheckMe(GSNode* n);
  bool CheckOperator(GSNode* n);
  bool CheckMember(GSNode* n);
  bool CheckIndex(GSNode* n);
  bool CheckCast(GSNode* n);
  bool CheckNew(GSNode* n);
  bool CheckArithmetic(GSNode* n);
  bool CheckCall(GSNode* n);

  // Assignment conversion of value to target; result takes target's type.
  bool AssignConversion(GSNode* value, GSNode* target, GSNode* result);
  // Whether a value of (type, cls) fits (targetType, targetClass); counts the
  // conversion in needsConversion.
  bool Compatible(int32_t type, const char* cls, int32_t targetType, const char* targetClass, bool& needsConversion);
  bool WrapInCast(GSNode* call, GSNode* previous, GSNode* argument, const ParameterType& parameter);

  GSNode* Enclosing(GSNode* n, bool (*match)(const GSNode*)) const;
  void Fold(GSNode* n);

  // The state must outlive the checker; table and file below are shortcuts to the ones it refers
  // to.
  GSCheckerState& state;
  GSSymbolTable& table;
  GSParseContext& file;
};

// The text is formatted first and then passed on through "%s", so a percent sign in a script's
// name is not read as a format. Anything beyond 255 characters is cut.
void Checker::Report(int line, const char* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  CompilerReport(file, true, false, line, "%s", text);
}

void Checker::Error(int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report(line, format, args);
  va_end(args);
}

// The constant false result lets a check leave with "return Abort(...)". WalkTree looks at
// state.abort after each visit and stops there.
bool Checker::Abort(int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report(line, format, args);
  va_end(args);
  state.abort = true;
  return false;
}

// ---- declarations ------------------------------------------------------------------

// A type naming a class must name a declared one.
bool Checker::CheckClassType(GSNode* type) {
  // Passes whatever names no class: the simple types and a plain object. Unlike CheckTypeNode, a
  // miss here stops the walk, because a symbol declared with an unknown class could not be used by
  // what follows.
  if (!type || (type->subtype != kTypeObject && type->subtype != kTypeObjectArray) || !type->text) return true;
  if (FindClass(type->text)) return true;
  return Abort(type->line, "object<%s> not declared, line %d.", type->text, type->line);
}

// The child node is what tells a type that names a class from a plain one, so the class name is
// taken only when that child exists. A class name set earlier is kept.
void Checker::SetTypeFromNode(GSNode* type) {
  if (!type) return;
  type->type = type->subtype;
  if (!type->className && type->text && type->child[0]) type->className = type->text;
}

// Enters the class before its bases are resolved and its members are walked. In a main file the
// bases are resolved at once and a failure ends the walk; in an include they stay in pendingBases
// until FindClass needs them.
bool Checker::CheckClass(GSNode* n) {
  // Static, game, final and secured are not in this mask and pass.
  constexpr uint32_t kIllegal = kSpecPublic | kSpecNative | kSpecThread | kSpecDefine;
  if (n->flags & kIllegal) return Abort(n->line, "Class has illegal declaration specifiers, line %d.", n->line);
  const GSNode* nameNode = n->child[0];
  const char* name = nameNode ? nameNode->text : nullptr;
  if (!name) return Abort(n->line, "Internal compiler error.");
  if (FindIn(table.Table(), name)) return Abort(n->line, "Class %s has already been declared, line %d.", name, n->line);
  GSClassSymbol* cls = table.NewClass(name);
  if (!cls) return Abort(n->line, "Internal compiler error.");
  cls->modifiers = n->flags & kSpecifierBits;
  cls->declaringFile = state.dependent;
  // A symbol belongs to this method until Insert accepts it, so a refused one has to be destroyed
  // here. The function and variable checks below follow the same rule.
  if (!table.Insert(cls, nullptr, false)) {
    table.Destroy(cls);
    return Abort(n->line, "Internal compiler error.");
  }
  // Base names are names, not expressions to type.
  for (GSNode* base = n->child[1]; base; base = base->next) {
    // Left as an expression, the name would reach CheckIdentifier on the second visit and be
    // refused as a class used like a value. As a declared name it passes both visits untouched.
    base->category = kDeclaration;
    base->kind = kDeclName;
    cls->pendingBases.push_back(GSPendingBase{base->text ? table.CopyName(base->text) : "", base->line});
  }
  n->link[0] = cls;
  state.currentClass = cls;
  if (!state.isInclude && !table.ResolveBases(cls, file)) {
    state.abort = true;
    return false;
  }
  return true;
}

// Registers a function or prototype with its class, and for a definition in a main file also opens
// the scope its body is checked in. The types are checked first, then the signature is made and
// compared with the class's own functions and those of its bases, and only then is a symbol made
// or an earlier prototype completed.
bool Checker::CheckFunction(GSNode* n) {
  GSClassSymbol* cls = state.currentClass;
  const uint32_t specifiers = n->flags & kSpecifierBits;
  constexpr uint32_t kIllegal = kSpecStatic | kSpecGame | kSpecDefine | kSpecSecured;
  if ((specifiers & kIllegal) || ((specifiers & kSpecNative) && (specifiers & kSpecThread)))
    return Abort(n->line, "Function has illegal declaration specifiers, line %d.", n->line);
  if (!cls || !n->child[0] || !n->child[1] || !n->child[1]->text) return Abort(n->line, "Internal compiler error.");
  if (!CheckClassType(n->child[0])) return false;
  for (GSNode* parameter = n->child[2]; parameter; parameter = parameter->next)
    if (!CheckClassType(parameter->child[0])) return false;

  GSNode* returnType = n->child[0];
  SetTypeFromNode(returnType);
  const int32_t type = returnType->subtype;
  const char* returnClass = returnType->text && returnType->child[0] ? returnType->text : nullptr;
  // The full signature is made once; its tail from "::" is the symbol's name.
  size_t keyStart = 0;
  // In the state's string: every method of a class makes one, and the
  // string's room serves the next.
  std::string& signature = state.signature;
  signature.clear();
  // The key holds the parameter types, which CheckCall later reads back from the symbol's name, so
  // f(int) and f(float) are two members. It leaves out the class name, so an override in a derived
  // class has the same key as the function it overrides.
  AppendFunctionSignatureName(signature, n, TextOrEmpty(cls->name), true, &keyStart);
  // Entered once: the look-ups below and the new symbol take the record.
  const GSName* const keyName = table.EnterName(std::string_view(signature).substr(keyStart));
  if (!keyName) return Abort(n->line, "Internal compiler error.");
  const char* functionName = n->child[1]->text;
  const bool definition = n->kind == kDeclFunction;

  GSFunctionSymbol* function = nullptr;
  // The class already has a function with these parameters. The one permitted case is a definition
  // that follows its prototype with equal specifiers and return type; it takes over the
  // prototype's symbol and with it the slot. Clearing kModifierNeverDefined makes another
  // definition fail as already declared.
  if (GSSymbol* own = cls->FindMember(keyName); own && own->kind == kSymbolFunction) {
    const bool sameReturn = own->type == type && SameText(own->className, returnClass);
    if (definition && (own->modifiers & kModifierNeverDefined)) {
      if ((own->modifiers & kSpecifierBits) != specifiers)
        return Abort(n->line, "Function specifiers differ from prototype, line %d.", n->line);
      if (!sameReturn) return Abort(n->line, "Function differs only by return type, line %d.", n->line);
      function = static_cast<GSFunctionSymbol*>(own);
      function->modifiers &= ~kModifierNeverDefined;
    } else if (!sameReturn) {
      return Abort(n->line, "Function differs only by return type, line %d.", n->line);
    } else {
      return Abort(n->line, "Function %s already declared, line %d.", functionName, n->line);
    }
  } else {
    // Looks through the resolved bases for the same key. A base function with the same short name
    // but other parameters has a different key and is neither overridden nor tested here.
    for (const GSBaseEntry& entry : cls->bases) {
      GSSymbol* inherited = entry.base->FindMember(keyName);
      if (!inherited || inherited->kind != kSymbolFunction) continue;
      if (inherited->modifiers & kSpecFinal) return Abort(n->line, "Cannot override final function, line %d.", n->line);
      // An override must keep the return type of what it overrides.
      if (inherited->type != type || !SameText(inherited->className, returnClass))
        return Abort(n->line, "Function differs only by return type, line %d.", n->line);
    }
  }
  if ((specifiers & kSpecThread) && type != kTypeVoid)
    return Abort(n->line, "thread function must return void, line %d.", n->line);

  if (!function) {
    function = table.NewFunction(keyName);
    if (!function) return Abort(n->line, "Internal compiler error.");
    // The bare name without parameters; a call of 'inherited' uses it to search the bases.
    function->shortName = DeclaredName(n->child[1]);
    function->type = type;
    function->className = returnClass ? table.CopyName(returnClass) : nullptr;
    // A prototype carries kModifierNeverDefined until its definition is met, which is how the two
    // are told apart above.
    function->modifiers = specifiers | (definition ? 0 : kModifierNeverDefined);
    function->signature = table.CopyName(signature.c_str());
    if (!table.Insert(function, cls, true)) {
      table.Destroy(function);
      return Abort(n->line, "Function %s already declared, line %d.", functionName, n->line);
    }
  }
  // The sum must fit the 16-bit operand: 32767 is the last slot accepted, 32768 is refused.
  if (cls->functionBase + function->ownIndex > kMaxSlot)
    return Abort(n->line, "too many functions in class %s, line %d.", TextOrEmpty(cls->name), n->line);
  n->link[0] = function;
  n->child[1]->link[0] = function;

  if (!definition || state.isInclude) {
    // Only the registration matters here; no body is checked.
    table.currentFunction = nullptr;
    // Keeps WalkTree out of the function's children. Since the second visit is skipped along with
    // them, currentFunction stays null and later variable lists still count as class members.
    if (state.isInclude) state.skipChildren = true;
    return true;
  }
  // From here until the function's second visit a variable list declares locals instead of
  // members. Labels are cleared because their names need to be unique only within one function.
  state.currentFunction = function;
  table.currentFunction = function;
  state.labels.clear();
  GSNode* body = n->child[3];
  // The scope is opened before the parameters are inserted, so that they belong to it, and the
  // mark on the body lets CheckCompoundEnd close it. PreVisit opens no second one for a function
  // body; parameters and the outermost locals thus share one scope.
  if (body && table.OpenScope()) body->flags |= kFlagScopeOpened;
  for (GSNode* parameter = n->child[2]; parameter; parameter = parameter->next) {
    GSNode* typeNode = parameter->child[0];
    GSNode* nameNode = parameter->child[1];
    if (!typeNode || !nameNode || !nameNode->text) return Abort(n->line, "Internal compiler error.");
    GSVariableSymbol* variable = table.NewVariable(DeclaredName(nameNode));
    if (!variable) return Abort(n->line, "Internal compiler error.");
    variable->type = typeNode->subtype;
    variable->className = typeNode->text && typeNode->child[0] ? table.CopyName(typeNode->text) : nullptr;
    // Parameters are numbered in their order in the declaration, and locals continue after the
    // last of them.
    variable->ownIndex = function->parameterSlots++;
    if (variable->ownIndex > kMaxSlot)
      return Abort(nameNode->line, "too many variables in %s, line %d.", TextOrEmpty(cls->name), nameNode->line);
    if (!table.Insert(variable, cls, false)) {
      table.Destroy(variable);
      return Abort(nameNode->line, "Variable %s already declared in this scope, line %d.", nameNode->text,
                   nameNode->line);
    }
    nameNode->flags |= variable->modifiers;
    nameNode->slot = static_cast<uint32_t>(variable->ownIndex);
    nameNode->type = variable->type;
    nameNode->className = variable->className;
    nameNode->link[0] = variable;
  }
  return true;
}

// Declares each name of one list, then checks the initialisers. Outside a function these are
// members, which may be public or define; inside one they are locals, which take no specifier at
// all. Every name is entered before the first initialiser is looked at, because CheckDeclarator
// needs the type and symbol left on the name node.
bool Checker::CheckVariableList(GSNode* n) {
  const uint32_t specifiers = n->flags & kSpecifierBits;
  const bool member = state.currentFunction == nullptr;
  if (member) {
    n->flags |= kFlagClassMember;
    if (specifiers & ~(kSpecPublic | kSpecDefine))
      return Abort(n->line, "member declaration has invalid specifiers, line %d.", n->line);
  } else if (specifiers) {
    return Abort(n->line, "variable declaration has illegal specifiers, line %d.", n->line);
  }
  GSNode* typeNode = n->child[0];
  if (!typeNode) return Abort(n->line, "Internal compiler error.");
  if (!CheckClassType(typeNode)) return false;
  SetTypeFromNode(typeNode);
  // One copy serves every declarator of the list.
  const char* className = typeNode->className ? table.CopyName(typeNode->className) : nullptr;
  const bool define = (specifiers & kSpecDefine) != 0;

  for (GSNode* declarator = n->child[1]; declarator; declarator = declarator->next) {
    GSNode* nameNode = declarator->child[0];
    if (!nameNode || !nameNode->text) return Abort(n->line, "Internal compiler error.");
    GSVariableSymbol* variable = table.NewVariable(DeclaredName(nameNode));
    if (!variable) return Abort(n->line, "Internal compiler error.");
    variable->type = typeNode->subtype;
    variable->className = className;
    variable->modifiers = specifiers;
    if (GSFunctionSymbol* function = state.currentFunction) {
      // Locals share one numbering with the parameters: with two parameter slots taken, the first
      // local gets 2 and the next 3. The count is not lowered here when a block ends, so a later
      // block goes on from it.
      variable->ownIndex = function->parameterSlots + function->locals;
      ++function->locals;
    }
    // The last argument is false for a define: it is a compile-time value, takes no place in the
    // object and gets kNoSlot below.
    if (!table.Insert(variable, state.currentClass, !define)) {
      table.Destroy(variable);
      return Abort(nameNode->line, "Variable %s already declared in this scope, line %d.", nameNode->text,
                   nameNode->line);
    }
    // The conditional covers both limits. A frame variable is judged by its index alone, while a
    // member of this class counts from memberBase, so memberBase 32000 leaves room for indices up
    // to 767. Defines are exempt.
    if (variable->modifiers & kModifierFrameVariable ? variable->ownIndex > kMaxSlot
                                                     : variable->owner == state.currentClass && !define &&
                                                           state.currentClass->memberBase + variable->ownIndex > kMaxSlot)
      return Abort(nameNode->line, "too many variables in %s, line %d.", TextOrEmpty(state.currentClass->name),
                   nameNode->line);
    nameNode->flags |= variable->modifiers;
    // Only a frame variable or a member of the current class that is no define gets a real slot;
    // the other cases are marked with kNoSlot.
    if (!variable->owner) {
      nameNode->slot = kNoSlot;
    } else if (variable->modifiers & kModifierFrameVariable) {
      nameNode->slot = static_cast<uint32_t>(variable->ownIndex);
    } else if (define || variable->owner != state.currentClass) {
      nameNode->slot = kNoSlot;
    } else {
      nameNode->slot = static_cast<uint32_t>(state.currentClass->memberBase + variable->ownIndex);
    }
    nameNode->type = variable->type;
    nameNode->className = variable->className;
    nameNode->link[0] = variable;
  }

  // The declarators are walked here, so that a define's initialiser is typed
  // and folded even in an include; the outer walk skips them.
  const bool wasInclude = state.isInclude;
  // WalkTree makes no second visits in an include, and the second visit is where a define gets its
  // value. The flag is cleared just for this walk and put back afterwards, or the rest of the
  // include would be checked like a main file.
  if (define) state.isInclude = false;
  bool ok = true;
  if (n->child[1]) {
    // The walk hands the first declarator's parent on to the ones after it.
    n->child[1]->parent = n;
    ok = CheckSyntaxTree(state, n->child[1]);
  }
  state.isInclude = wasInclude;
  // Must come after the inner walk, which resets the flag at each declaration or statement it
  // takes. The type node is skipped too, which is why SetTypeFromNode was called above.
  state.skipChildren = true;
  return ok;
}

// Runs when the initialiser has been typed and folded, so "define int A = 2 + 3" arrives here as
// the constant 5. A define without an initialiser fails as well, since IsConstant refuses null.
bool Checker::CheckDeclarator(GSNode* n) {
  GSNode* nameNode = n->child[0];
  GSNode* value = n->child[1];
  if (!nameNode) return true;
  if (value && !AssignConversion(value, nameNode, n)) return false;
  GSSymbol* symbol = static_cast<GSSymbol*>(nameNode->link[0]);
  if (!symbol || symbol->kind != kSymbolVariable || !(symbol->modifiers & kSpecDefine)) return true;
  if (!IsConstant(value)) {
    Error(n->line, "define variable must have a const assignment, line %d.", n->line);
    return false;
  }
  StoreDefineValue(*static_cast<GSVariableSymbol*>(symbol), *value, table);
  return true;
}

bool Checker::CheckTypeNode(GSNode* n) {
  n->type = n->subtype;
  // A type that SetTypeFromNode gave its class name has passed CheckClassType already and is not
  // looked up again.
  if (!n->child[0] || n->className || !n->text) return true;
  n->className = n->text;
  // A new of one object names its class in a message of its own.
  if (state.isInclude || (IsOperator(n->parent, kOpNew) && n->subtype == kTypeObject)) return true;
  if (FindClass(n->text)) return true;
  Error(n->line, "object<%s> not declared, line %d.", n->text, n->line);
  return false;
}

// ---- statements --------------------------------------------------------------------

// The nearest statement around n that matches, within its function.
GSNode* Checker::Enclosing(GSNode* n, bool (*match)(const GSNode*)) const {
  for (GSNode* p = n->parent; p; p = p->parent) {
    if (p->category == kDeclaration) return nullptr;
    if (match(p)) return p;
  }
  return nullptr;
}

bool IsBreakTarget(const GSNode* n) {
  return IsStatement(n, kStmtFor) || IsStatement(n, kStmtWhile) || IsStatement(n, kStmtSwitch) ||
         IsStatement(n, kStmtWait);
}
// A switch is a target for break but not for continue, so a continue inside a switch goes to the
// loop or wait around it.
bool IsContinueTarget(const GSNode* n) {
  return IsStatement(n, kStmtFor) || IsStatement(n, kStmtWhile) || IsStatement(n, kStmtWait);
}
bool IsSwitch(const GSNode* n) { return IsStatement(n, kStmtSwitch); }
bool IsWait(const GSNode* n) { return IsStatement(n, kStmtWait); }

// A condition's value is its chain's last element.
bool ValidCondition(GSNode* condition) {
  // A missing condition is valid, as in a for without one. Otherwise only void, a void array and a
  // failed expression are refused; a string, an object or an array can be a condition.
  const GSNode* last = LastOf(condition);
  return !last || (last->type != kTypeVoid && last->type != kTypeVoidArray && last->type != kTypeUntyped);
}

// Puts the label at the head of the owner's list: link[1] of the owner is the first label, link[1]
// of a label the next one. The order is therefore the reverse of the source: case 1, case 2,
// default are chained as default, 2, 1.
void JoinLabelChain(GSNode* label, GSNode* owner) {
  label->link[0] = owner;
  label->link[1] = owner->link[1];
  owner->link[1] = label;
}

bool Checker::CheckReturn(GSNode* n) {
  GSFunctionSymbol* function = state.currentFunction;
  if (!function) {
    Error(n->line, "Internal compiler error.");
    return false;
  }
  const GSNode* value = n->child[0];
  if (!value) {
    if (function->type == kTypeVoid) return true;
    Error(n->line, "return type mismatch, expecting %s, line %d.", TypeName(function->type), n->line);
    return false;
  }
  // The expression's own check has given the message.
  if (value->type == kTypeUntyped) return false;  // reported where it failed
  const bool classesMatter = value->type == kTypeObject && function->type == kTypeObject;
  // No conversion takes place on return: an int value in a float function is refused. A null fits
  // a function returning an object, but not one returning a string or an array.
  if (!SameType(value->type, function->type) || (classesMatter && !SameText(value->className, function->className))) {
    Error(n->line, "return type mismatch, expecting %s, line %d.", TypeName(function->type), n->line);
    return false;
  }
  if (classesMatter && value->className && function->className) {
    GSClassSymbol* from = FindClass(value->className);
    if (!from) {
      Error(n->line, "Internal compiler error.");
      return false;
    }
    if (!from->DerivesFrom(FindClass(function->className))) {
      Error(n->line, "cannot cast from object<%s> to object<%s>, line %d.", value->className, function->className,
            n->line);
      return false;
    }
  }
  return true;
}

// Closes the block's scope if one was opened for it. For the outermost block of a function it also
// sees to the final return: a void function gets one appended if its last statement is something
// else, while any other function must end in one. An if whose two branches both return does not
// count, since only the last statement is looked at.
bool Checker::CheckCompoundEnd(GSNode* n) {
  if (n->flags & kFlagScopeOpened) {
    n->flags &= ~kFlagScopeOpened;
    table.CloseScope();
  }
  GSFunctionSymbol* function = state.currentFunction;
  if (!(n->flags & kFlagFunctionBody) || !function) return true;
  GSNode* last = LastOf(n->child[0]);
  if (IsStatement(last, kStmtReturn)) return true;
  if (function->type != kTypeVoid) {
    Error(n->line, "expecting return type of %s, line %d.", TypeName(function->type), n->line);
    return false;
  }
  GSNode* ret = file.nodes.NewNode(kStatement, kStmtReturn, n->line, kNoSubtype);
  if (!ret) {
    Error(n->line, "Internal compiler error.");
    return false;
  }
  ret->parent = last ? last : n;
  if (last)
    last->next = ret;
  else
    n->child[0] = ret;
  return true;
}

bool Checker::CheckStatement(GSNode* n) {
  switch (n->kind) {
    case kStmtReturn:
      return CheckReturn(n);
    case kStmtBreak:
      // The statement found is kept in link[0], so the jump's target need not be searched again.
      if (!(n->link[0] = Enclosing(n, IsBreakTarget))) {
        Error(n->line, "illegal break, line %d.", n->line);
        return false;
      }
      return true;
    case kStmtContinue:
      if (!(n->link[0] = Enclosing(n, IsContinueTarget))) {
        Error(n->line, "illegal continue, line %d.", n->line);
        return false;
      }
      return true;
    case kStmtFor:
      if (ValidCondition(n->child[1])) return true;
      Error(n->line, "invalid for expression, line %d.", n->line);
      return false;
    case kStmtWhile:
      if (ValidCondition(n->child[0])) return true;
      Error(n->line, "invalid while expression, line %d.", n->line);
      return false;
    case kStmtIf:
      if (ValidCondition(n->child[0])) return true;
      Error(n->line, "invalid if expression, line %d.", n->line);
      return false;
    // The three requirements are tested independently, so a single visit can report all of them.
    // The expression must be exactly int; a bool or float is not converted.
    case kStmtSwitch: {
      bool hasCase = false, hasDefault = false;
      if (GSNode* body = n->child[1]) {
        // Only labels placed directly in the body count here, not those inside a nested block.
        for (const GSNode* s = body->child[0]; s; s = s->next) {
          hasCase |= IsStatement(s, kStmtCase);
          hasDefault |= IsStatement(s, kStmtDefault);
        }
      }
      bool ok = true;
      if (!hasCase) {
        Error(n->line, "switch statement without case, line %d.", n->line);
        ok = false;
      }
      if (!hasDefault) {
        Error(n->line, "switch statement without default, line %d.", n->line);
        ok = false;
      }
      const GSNode* value = LastOf(n->child[0]);
      if (!value || value->type != kTypeInt) {
        Error(n->line, "switch expression not integral, line %d.", n->line);
        ok = false;
      }
      return ok;
    }
    case kStmtDefault: {
      GSNode* owner = Enclosing(n, IsSwitch);
      if (!owner) {
        Error(n->line, "illegal default, line %d.", n->line);
        return false;
      }
      // The flag sits on the switch, so a default in a nested switch does not collide with that of
      // the outer one.
      if (owner->flags & kFlagHasDefault) {
        Error(n->line, "switch already has default, line %d.", n->line);
        return false;
      }
      owner->flags |= kFlagHasDefault;
      JoinLabelChain(n, owner);
      return true;
    }
    case kStmtCase: {
      GSNode* owner = Enclosing(n, IsSwitch);
      if (!owner) {
        Error(n->line, "illegal case, line %d.", n->line);
        return false;
      }
      JoinLabelChain(n, owner);
      n->type = kTypeInt;
      const GSNode* value = n->child[0];
      // The value was folded before this visit, so int defines and expressions such as A + 1 are
      // accepted. A bool constant has another type and is refused.
      if (!IsConstant(value) || value->type != kTypeInt) {
        Error(n->line, "case expression not constant or integral, line %d.", n->line);
        return false;
      }
      return true;
    }
    case kStmtLabel: {
      // A goto could not tell two labels of one name apart.
      const char* name = n->child[0] && n->child[0]->text ? n->child[0]->text : "";
      if (state.labels.insert(name).second) return true;
      Error(n->line, "Label %s already declared, line %d.", name, n->line);
      return false;
    }
    case kStmtCompound:
      return CheckCompoundEnd(n);
    case kStmtWait:
      // The on statements inside were visited first and joined this list through JoinLabelChain;
      // an empty list means there was none.
      if (n->link[1]) return true;
      Error(n->line, "wait statement must have at least 1 on statement, line %d.", n->line);
      return false;
    case kStmtOn: {
      // An on outside every wait waits on its own.
      if (GSNode* owner = Enclosing(n, IsWait)) JoinLabelChain(n, owner);
      const GSNode* major = n->child[0];
      const GSNode* minor = n->child[1];
      if (!IsConstant(major) || major->subtype != kConstString || !IsConstant(minor) || minor->subtype != kConstString) {
        Error(n->line, "on statement requires string constant for major and minor message types, line %d", n->line);
        return false;
      }
      // The third part may be left out. When given, it must be something that can be assigned to,
      // not just any object value.
      if (const GSNode* variable = n->child[2];
          variable && (variable->type != kTypeObject || !(variable->flags & kFlagLValue))) {
        Error(n->line, "on statement requires object type for third parameter, line %d", n->line);
        return false;
      }
      return true;
    }
    default:
      return true;
  }
}

// ---- expressions -------------------------------------------------------------------

bool Checker::AssignConversion(GSNode* value, GSNode* target, GSNode* result) {
  if (value->type == kTypeUntyped) return false;  // reported where it failed
  if (!Converts(target->type, value->type)) {
    Error(target->line, "cannot cast from %s to %s, line %d.", TypeName(value->type), TypeName(target->type),
          target->line);
    return false;
  }
  if (value->className && target->className) {
    GSClassSymbol* from = FindClass(value->className);
    if (!from) {
      Error(value->line, "class %s not defined, line %d.", value->className, value->line);
      return false;
    }
    if (!from->DerivesFrom(FindClass(target->className))) {
      Error(target->line, "cannot cast from object<%s> to object<%s>, line %d.", value->className, target->className,
            target->line);
      return false;
    }
  }
  result->type = target->type;
  result->className = target->className;
  return true;
}

bool Checker::Compatible(int32_t type, const char* cls, int32_t targetType, const char* targetClass,
                         bool& needsConversion) {
  // An object spelled "object" is handled like one without a class, so it fits any class and
  // counts as needing a conversion when the other side names one.
  if (type == kTypeObject && SameText(cls, "object")) cls = nullptr;
  if (targetType == kTypeObject && SameText(targetClass, "object")) targetClass = nullptr;
  if (!Converts(targetType, type)) return false;
  if (cls && targetClass) {
    GSClassSymbol* a = FindClass(cls);
    GSClassSymbol* b = FindClass(targetClass);
    // Wider than an assignment: either class may derive from the other, so a cast can also go down
    // to a derived class. Unrelated classes are refused.
    if (!a || !b || !(a->DerivesFrom(b) || b->DerivesFrom(a))) return false;
  }
  // Set only when the value fits; on a false result the caller's variable is untouched. An int
  // passed as float needs a conversion, and so does a derived class passed as its base, as the
  // names differ.
  needsConversion = type != targetType || (cls == nullptr) != (targetClass == nullptr) ||
                    (cls && targetClass && std::strcmp(cls, targetClass) != 0);
  return true;
}

GSSymbol* Checker::LookupName(const GSNode* n, GSClassSymbol* cls, uint32_t flags) {
  if (const GSName* key = EnteredName(n)) return table.Lookup(key, cls, flags);
  return table.Lookup(n->text, cls, flags);
}

bool Checker::CheckIdentifier(GSNode* n) {
  GSSymbol* symbol = state.currentClass ? LookupName(n, state.currentClass, kLookupEnclosing)
                                        : LookupName(n, nullptr, 0);
  // Functions are entered under names that include their parameters, so the bare name of a callee
  // is normally not found. It is let through here and CheckCall searches the overloads.
  const bool callee = IsExpr(n->parent, kExprCall) && n->parent->child[0] == n;
  if (!symbol || symbol->kind == kSymbolDependent) {
    if (callee) return true;
    Error(n->line, "variable %s not declared, line %d.", TextOrEmpty(n->text), n->line);
    return false;
  }
  n->type = symbol->type;
  n->flags |= symbol->modifiers;
  n->link[0] = symbol;
  if (symbol->kind == kSymbolVariable) {
    GSVariableSymbol* variable = static_cast<GSVariableSymbol*>(symbol);
    // The use of a define is replaced by its value, which lets the expression around it fold too.
    // Flags are overwritten rather than merged, so the node is no l-value and cannot be assigned
    // to.
    if (variable->modifiers & kSpecDefine) {
      const int32_t type = variable->type;
      MakeConstant(n, type);
      n->flags = variable->modifiers;
      n->intValue = variable->intValue;
      n->floatValue = variable->floatValue;
      n->text = variable->textValue ? variable->textValue : (type == kTypeString ? "" : n->text);
      return true;
    }
    n->flags |= kFlagLValue;
    n->className = variable->className;
    // A variable from an open scope is addressed by its index in the frame. Any other is a member,
    // whose slot depends on the class being compiled when it is inherited.
    if (variable->level > 0) {
      n->slot = static_cast<uint32_t>(variable->ownIndex);
      return true;
    }
    n->slot = MemberSlot(*variable, state.currentClass);
    if (n->slot == kNoSlot) {
      Error(n->line, "Internal compiler error.");
      return false;
    }
    return true;
  }
  if (symbol->kind == kSymbolClass) {
    // A class that is not static may still stand to the left of a dot, because its defines can be
    // read through its name. CheckMember decides whether the member named there is allowed.
    const bool operand = IsOperator(n->parent, kOpMember) && n->parent->child[0] == n;
    n->type = kTypeObject;
    n->flags |= kFlagStaticAccess;
    n->className = symbol->name;
    if (!(symbol->modifiers & kSpecStatic) && !operand) {
      Error(n->line, "class %s is not static, line %d.", TextOrEmpty(n->text), n->line);
      return false;
    }
  }
  return true;
}

bool Checker::CheckMe(GSNode* n) {
  if (!state.currentClass) {
    Error(n->line, "me keyword invalid in static, line %d.", n->line);
    return false;
  }
  // Called for its effect on the table and not for its result: a look-up marks the class as
  // referenced.
  table.Lookup(state.currentClass->name, nullptr, 0);
  n->type = kTypeObject;
  n->className = state.currentClass->name;
  return true;
}

// Resolves "object.name". The left side has been typed, while the name on the right is still
// unresolved, since it has a meaning only within the class of the left side.
bool Checker::CheckMember(GSNode* n) {
  GSNode* object = n->child[0];
  GSNode* member = n->child[1];
  if (!object || !member) return false;
  if (object->type == kTypeUntyped) return false;
  const int32_t type = object->type;
  if (type != kTypeString && type != kTypeObject && !(type >= kTypeVoidArray && type <= kTypeObjectArray) &&
      type != kTypeNull) {
    Error(n->line, ". operator cannot be used on a non-reference type, line %d.", n->line);
    return false;
  }
  if (!object->className) {
    Error(n->line, "unknown object class for '.' operator, line %d.", n->line);
    return false;
  }
  GSClassSymbol* cls = FindClass(object->className);
  if (!cls) {
    Error(n->line, "Internal compiler error");
    return false;
  }
  if (!state.isInclude && !table.ResolveBases(cls, file)) return false;
  const bool staticAccess = (object->flags & kFlagStaticAccess) != 0;
  GSSymbol* symbol = LookupName(member, cls, 0);
  // A miss is an error unless the node is being called. Then the class is left in className and
  // the call marked, and CheckCall picks the overload from that class.
  if (!symbol) {
    if (staticAccess && !(cls->modifiers & kSpecStatic)) {
      Error(n->line, "%s is not a static class or variable within this class, line %d.", TextOrEmpty(cls->name), n->line);
      return false;
    }
    if (IsExpr(n->parent, kExprCall) && n->parent->child[0] == n) {
      n->parent->flags |= kFlagMethodCall;
      n->type = kTypeObject;
      n->className = cls->name;
      return true;
    }
    Error(n->line, "member %s does not exist in object %s, line %d.", TextOrEmpty(member->text), TextOrEmpty(cls->name), n->line);
    return false;
  }
  bool ok = true;
  // Judged by the class the object is declared with, not the class that owns the member. The node
  // is still typed after the message, so the expression around it can be checked.
  if (!(symbol->modifiers & kSpecPublic) && cls != state.currentClass) {
    Error(n->line, "member %s not public in object %s, line %d.", TextOrEmpty(member->text), TextOrEmpty(cls->name), n->line);
    ok = false;
  }
  member->link[0] = symbol;
  // Comes before the static test below, so a define can be read through the name of a class that
  // is not static.
  if (symbol->kind == kSymbolVariable && (symbol->modifiers & kSpecDefine)) {
    const GSVariableSymbol* variable = static_cast<GSVariableSymbol*>(symbol);
    MakeConstant(n, variable->type);
    n->flags = variable->modifiers;
    n->intValue = variable->intValue;
    n->floatValue = variable->floatValue;
    n->text = variable->textValue ? variable->textValue : "";
    return true;
  }
  if (staticAccess && !(cls->modifiers & kSpecStatic)) {
    Error(n->line, "%s is not a static class or variable within this class, line %d.", TextOrEmpty(member->text), n->line);
    return false;
  }
  n->type = member->type = symbol->type;
  // Counted from the object's class and not from the class being compiled, since the two may lay
  // out inherited members differently.
  member->slot = symbol->kind == kSymbolVariable ? MemberSlot(*symbol, cls) : kNoSlot;
  n->className = member->className = symbol->className;
  n->flags |= kFlagLValue;
  return ok;
}

// The name an indexed operand is reported by.
const char* OperandName(const GSNode* operand) {
  if (IsExpr(operand, kExprIdentifier)) return TextOrEmpty(operand->text);
  if (IsOperator(operand, kOpMember) && operand->child[1]) return TextOrEmpty(operand->child[1]->text);
  return "";
}

// Checks both "a[i]" and "a[i, j]". In a range either index may be absent and the result has the
// operand's type, while a single index must be present and gives one element. A bad index is
// reported, but the node is still typed.
bool Checker::CheckIndex(GSNode* n) {
  GSNode* operand = n->child[0];
  if (!operand || operand->type == kTypeUntyped) return false;
  const bool range = n->subtype == kOpRange;
  // null has no elements to type: null[i] is refused, not typed bool[].
  if (!IsIndexable(operand->type) || (!range && operand->type == kTypeNull)) {
    Error(n->line, range ? "%s not an array type for [,] operator, line %d" : "%s not an array type for [] operator, line %d",
          OperandName(operand), n->line);
    return false;
  }
  bool ok = true;
  if (range) {
    if (n->child[1] && n->child[1]->type != kTypeInt) {
      Error(n->line, "left index not integral for [,] operator, line %d", n->line);
      ok = false;
    }
    if (n->child[2] && n->child[2]->type != kTypeInt) {
      Error(n->line, "right index not integral for [,] operator, line %d", n->line);
      ok = false;
    }
    n->type = operand->type;
  } else {
    if (!n->child[1] || n->child[1]->type != kTypeInt) {
      Error(n->line, "index not integral for [] operator, line %d", n->line);
      ok = false;
    }
    // An array code lies kArrayTypeOffset above its element's code, so subtracting it turns an
    // int[] into an int. A character of a string is an int. The class name carried over below
    // becomes the element's class.
    n->type = operand->type == kTypeString ? kTypeInt : operand->type - kArrayTypeOffset;
  }
  n->flags |= kFlagLValue;
  n->className = operand->className;
  return ok;
}

bool Checker::CheckCast(GSNode* n) {
  GSNode* target = n->child[0];
  GSNode* operand = n->child[1];
  if (!target || !operand) return false;
  if (operand->type == kTypeUntyped) return false;
  bool conversion = false;
  // Whether a conversion is really needed makes no difference to an explicit cast; only whether
  // the types fit does.
  if (!Compatible(operand->type, operand->className, target->type, target->className, conversion)) {
    if (operand->className && target->className)
      Error(target->line, "cannot cast from %s to %s, line %d.", operand->className, target->className, target->line);
    else
      Error(target->line, "cannot cast from %s to %s, line %d.", TypeName(operand->type), TypeName(target->type),
            target->line);
    return false;
  }
  n->type = target->type;
  n->className = target->className;
  return true;
}

// Strings, arrays and objects can be created. An array needs a length of exactly int, and an
// object or object array must name its class.
bool Checker::CheckNew(GSNode* n) {
  GSNode* typeNode = n->child[0];
  if (!typeNode) return false;
  const int32_t type = typeNode->subtype;
  if (type != kTypeString && type != kTypeObject && !IsArrayType(type)) {
    Error(n->line, "cannot new type %s, line %d.", TypeName(type), n->line);
    return false;
  }
  const char* className = typeNode->className ? typeNode->className : (typeNode->child[0] ? typeNode->text : nullptr);
  if ((type == kTypeObject || type == kTypeObjectArray) && !className) {
    Error(n->line, "cannot new unnamed object, line %d.", n->line);
    return false;
  }
  if (IsArrayType(type) && (!n->child[1] || n->child[1]->type != kTypeInt)) {
    Error(n->line, "non-integral expression for new[], line %d.", n->line);
    return false;
  }
  if (n->child[2]) {
    Error(n->line, "constructors not yet supported, line %d.", n->line);
    return false;
  }
  if (type == kTypeObject) {
    GSClassSymbol* cls = FindClass(className);
    if (!cls) {
      Error(n->line, "cannot find class %s in this translation unit, line %d.", className, n->line);
      return false;
    }
    // Both kinds are refused whether or not the class also carries other modifiers.
    if (cls->modifiers & (kSpecStatic | kSpecGame)) {
      Error(n->line, "cannot new static or game class, line %d.", n->line);
      return false;
    }
    table.MarkReferenced(cls);
  }
  n->type = type;
  n->className = className;
  return true;
}

// Folding gives exactly what the instructions the operator compiles to give
// at run time; what run time refuses (a division by zero) stays unfolded.
void Checker::Fold(GSNode* n) {
  const int32_t op = n->subtype;
  GSNode* a = n->child[0];
  GSNode* b = n->child[1];
  // Both ranges depend on the order of the operator codes. Increment and decrement fall outside
  // the unary one, so they are never folded.
  const bool unary = op >= kOpUnaryPlus && op <= kOpComplement;
  const bool binary = op >= kOpMultiply && op <= kOpOr;
  if (!(unary || binary) || !IsConstant(a) || (binary && !IsConstant(b))) return;
  // Operations on strings are left as they are: "a" + "b" stays an addition.
  if (a->subtype == kConstString || (binary && b->subtype == kConstString)) return;
  // A float's truth is that of its bits, as the instructions test it: -0.0
  // is true.
  const auto truth = [](const GSNode* c) {
    return c->subtype == kConstFloat ? std::bit_cast<uint32_t>(c->floatValue) != 0 : c->intValue != 0;
  };
  if (unary) {
    switch (op) {
      case kOpUnaryPlus:
        if (a->subtype == kConstFloat) MakeFloatConstant(n, a->floatValue);
        else MakeIntConstant(n, kTypeInt, a->intValue);
        return;
      case kOpUnaryMinus:
        // Subtracting from -0.0 flips the sign of zero as well: +0.0 gives -0.0, where 0.0 - 0.0
        // would give +0.0. The int form works on unsigned values, so INT32_MIN wraps to itself
        // instead of overflowing.
        if (a->subtype == kConstFloat) MakeFloatConstant(n, -0.0f - a->floatValue);
        else MakeIntConstant(n, kTypeInt, static_cast<int32_t>(0u - static_cast<uint32_t>(a->intValue)));
        return;
      case kOpNot:
        MakeIntConstant(n, kTypeBool, !truth(a));
        return;
      case kOpComplement:
        MakeIntConstant(n, kTypeInt, ~a->intValue);
        return;
      default:
        return;
    }
  }
  // One float operand is enough to make the whole operation a float one; the other is converted.
  const bool isFloat = a->subtype == kConstFloat || b->subtype == kConstFloat;
  if (op >= kOpLess && op <= kOpNotEqual) {
    // A compare is the sign of the difference: the wrapping one of ints, and
    // for floats 0 also when the difference is not a number.
    int32_t d = 0;
    if (isFloat) {
      // For a NaN operand neither test holds and d stays 0, so it folds as equal to anything.
      const float f = ConstantFloat(a) - ConstantFloat(b);
      d = f > 0.0f ? 1 : f < 0.0f ? -1 : 0;
    } else {
      // The wrapping shows at the ends of the range: 2147483647 < -1 has the difference
      // 2147483648, which wraps to -2147483648, and so folds to true.
      d = static_cast<int32_t>(static_cast<uint32_t>(a->intValue) - static_cast<uint32_t>(b->intValue));
    }
    // The entries must follow the order of the operator codes from kOpLess to kOpNotEqual, because
    // the code is used as the index.
    const bool r[] = {d < 0, d > 0, d <= 0, d >= 0, d == 0, d != 0};
    MakeIntConstant(n, kTypeBool, r[op - kOpLess]);
    return;
  }
  if (op == kOpAnd || op == kOpOr) {
    MakeIntConstant(n, kTypeBool, op == kOpAnd ? (truth(a) && truth(b)) : (truth(a) || truth(b)));
    return;
  }
  if (isFloat) {
    if (op > kOpSubtract) return;  // shifts and bit operators fold only ints
    const float x = ConstantFloat(a), y = ConstantFloat(b);
    // Left for the run time, which stops at a divisor of +0.0 (-0.0 divides).
    if ((op == kOpDivide || op == kOpRemainder) && std::bit_cast<uint32_t>(y) == 0) return;
    switch (op) {
      case kOpMultiply: MakeFloatConstant(n, x * y); return;
      case kOpDivide: MakeFloatConstant(n, x / y); return;
      // The remainder takes the sign of the left operand: -5.5 and 2.0 give -1.5.
      case kOpRemainder: MakeFloatConstant(n, std::fmod(x, y)); return;
      case kOpAdd: MakeFloatConstant(n, x + y); return;
      case kOpSubtract: MakeFloatConstant(n, x - y); return;
      default: return;
    }
  }
  const int32_t x = a->intValue, y = b->intValue;
  // Unsigned copies make overflow wrap in a defined way: 2147483647 + 1 gives -2147483648.
  const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
  switch (op) {
    case kOpMultiply: MakeIntConstant(n, kTypeInt, static_cast<int32_t>(ux * uy)); return;
    // INT32_MIN divided by -1 is also left unfolded, since its result does not fit an int. Other
    // quotients are cut towards zero: -7 / 2 gives -3 with remainder -1.
    case kOpDivide:
    case kOpRemainder:
      // Left for the run time, which reports the division by zero.
      if (y == 0 || (x == INT32_MIN && y == -1)) return;
      MakeIntConstant(n, kTypeInt, op == kOpDivide ? x / y : x % y);
      return;
    case kOpAdd: MakeIntConstant(n, kTypeInt, static_cast<int32_t>(ux + uy)); return;
    case kOpSubtract: MakeIntConstant(n, kTypeInt, static_cast<int32_t>(ux - uy)); return;
    // The count is taken modulo 32 and the right shift is logical, as the
    // instructions do.
    case kOpShiftLeft: MakeIntConstant(n, kTypeInt, static_cast<int32_t>(ux << (uy & 31))); return;
    // A count of 33 shifts by 1. The sign is not carried along: -8 shifted right by 1 gives
    // 2147483644.
    case kOpShiftRight: MakeIntConstant(n, kTypeInt, static_cast<int32_t>(ux >> (uy & 31))); return;
    case kOpBitAnd: MakeIntConstant(n, kTypeInt, x & y); return;
    case kOpBitXor: MakeIntConstant(n, kTypeInt, x ^ y); return;
    case kOpBitOr: MakeIntConstant(n, kTypeInt, x | y); return;
    default: return;
  }
}

// The operators with a type table: result type by operand types, then folding.
bool Checker::CheckArithmetic(GSNode* n) {
  const int32_t op = n->subtype;
  GSNode* a = n->child[0];
  GSNode* b = n->child[1];
  // Relies on all one-operand codes coming before the two-operand ones, with kOpPreIncrement as
  // the last of them.
  const bool unary = op <= kOpPreIncrement;
  if (!a || (!unary && !b)) return false;
  // An operand that failed has been reported already.
  if (a->type == kTypeUntyped || (!unary && b->type == kTypeUntyped)) return false;
  const int32_t x = a->type;
  const int32_t y = unary ? kTypeUntyped : b->type;
  int32_t result = kTypeUntyped;
  switch (op) {
    case kOpPostDecrement:
    case kOpPostIncrement:
    case kOpPreDecrement:
    case kOpPreIncrement:
      if (IsNumeric(x)) result = x;
      // A wrong type is left to the general message at the end; only a numeric operand that cannot
      // be assigned to gets this one.
      if (result != kTypeUntyped && !(a->flags & kFlagLValue)) {
        Error(n->line, "expression not an l-value for %s operator, line %d", OperatorName(op), n->line);
        return false;
      }
      break;
    case kOpUnaryPlus:
    case kOpUnaryMinus:
      if (IsNumeric(x)) result = x;
      break;
    case kOpNot:
      if (IsTestable(x)) result = kTypeBool;
      break;
    case kOpComplement:
      if (x == kTypeInt) result = kTypeInt;
      break;
    case kOpAdd:
      // A string joined with any scalar, on either side, is a string: "a" + 1. An object or array
      // does not qualify and falls through to the numeric rule, which refuses it.
      if ((x == kTypeString && IsScalar(y)) || (y == kTypeString && IsScalar(x))) {
        result = kTypeString;
        break;
      }
      [[fallthrough]];
    case kOpMultiply:
    case kOpDivide:
    case kOpRemainder:
    case kOpSubtract:
      // Two ints stay int, so 7 / 2 is an int division; a float on either side makes the result
      // float.
      if (IsNumeric(x) && IsNumeric(y)) result = x == kTypeInt && y == kTypeInt ? kTypeInt : kTypeFloat;
      break;
    case kOpShiftLeft:
    case kOpShiftRight:
    case kOpBitAnd:
    case kOpBitXor:
    case kOpBitOr:
      if (x == kTypeInt && y == kTypeInt) result = kTypeInt;
      break;
    case kOpLess:
    case kOpGreater:
    case kOpLessEqual:
    case kOpGreaterEqual:
    case kOpEqual:
    case kOpNotEqual: {
      const auto referenceWithNull = [](int32_t t) {
        return t == kTypeString || t == kTypeObject || IsArrayType(t) || t == kTypeNull;
      };
      // Scalars compare with each other in any mix, even a string with an int. Two objects compare
      // whatever their classes are, arrays only when their types are equal, and null with any
      // reference type.
      if ((IsScalar(x) && IsScalar(y)) || (x == kTypeObject && y == kTypeObject) ||
          (IsArrayType(x) && x == y) || (x == kTypeNull && referenceWithNull(y)) ||
          (y == kTypeNull && referenceWithNull(x)))
        result = kTypeBool;
      break;
    }
    case kOpAnd:
    case kOpOr:
      if (IsTestable(x) && IsTestable(y)) result = kTypeBool;
      break;
    default:
      return false;
  }
  if (result == kTypeUntyped) {
    Error(n->line, unary ? "illegal types for unary operand %s, line %d" : "illegal types for operand %s, line %d",
          OperatorName(op), n->line);
    return false;
  }
  // Set before folding, for a node that cannot be folded keeps this type. Operands are finished
  // first, so in (2 + 3) * 4 the inner node is already the constant 5 when the outer one folds to
  // 20.
  n->type = result;
  Fold(n);
  return true;
}

bool Checker::CheckOperator(GSNode* n) {
  GSNode* a = n->child[0];
  GSNode* b = n->child[1];
  switch (n->subtype) {
    case kOpMember:
      return CheckMember(n);
    case kOpRange:
    case kOpIndex:
      return CheckIndex(n);
    case kOpCast:
      return CheckCast(n);
    case kOpAssign:
      if (!a || !b || a->type == kTypeUntyped || !AssignConversion(b, a, n)) return false;
      // AssignConversion has already typed the node, so the type is taken back; expressions around
      // it then stay silent instead of building on a failed assignment.
      if (!(a->flags & kFlagLValue)) {
        n->type = kTypeUntyped;
        n->className = nullptr;
        Error(n->line, "illegal l-value for assignment, line %d.", n->line);
        return false;
      }
      return true;
    case kOpSize:
      if (!a || a->type == kTypeUntyped) return false;
      if (!IsIndexable(a->type)) {
        Error(n->line, ".size operator requires an array type, line %d.", n->line);
        return false;
      }
      n->type = kTypeInt;
      return true;
    case kOpIsClass:
      if (!a || a->type == kTypeUntyped) return false;
      if (a->type != kTypeObject) {
        Error(n->line, ".isclass operator requires an object type, line %d.", n->line);
        return false;
      }
      // The right side is only a name here: its text is looked up and must be that of a class.
      if (!b || !AsClass(table.Lookup(b->text, nullptr, 0))) {
        Error(n->line, "class %s not declared for .isclass operator, line %d.", b ? TextOrEmpty(b->text) : "", n->line);
        return false;
      }
      n->type = kTypeBool;
      return true;
    case kOpCopy:
      if (!a || !b || a->type == kTypeUntyped || b->type == kTypeUntyped) return false;
      if (!IsIndexable(a->type)) {
        Error(n->line, ".copy operator requires an array type, line %d.", n->line);
        return false;
      }
      if (!IsIndexable(b->type)) {
        Error(n->line, ".copy expression must be an array type, line %d.", n->line);
        return false;
      }
      // Copies do not convert: int[] into float[] is refused, although each is an array by itself.
      if (!SameType(a->type, b->type)) {
        Error(n->line, "left and right types incompatible for .copy operator, line %d.", n->line);
        return false;
      }
      n->type = kTypeVoid;
      return true;
    case kOpNew:
      return CheckNew(n);
    default:
      return CheckArithmetic(n);
  }
}

// Puts a cast node in the argument's place in the call's chain. All nodes are made before any
// existing link is changed, so a failure leaves the tree as it was. The walk is already past this
// place, so the new nodes are typed here by hand.
bool Checker::WrapInCast(GSNode* call, GSNode* previous, GSNode* argument, const ParameterType& parameter) {
  GSNode* cast = file.nodes.NewNode(kExpression, kExprOperator, argument->line, kOpCast);
  GSNode* typeNode = file.nodes.NewNode(kDeclaration, kDeclType, argument->line, parameter.type);
  if (!cast || !typeNode) return false;
  typeNode->type = parameter.type;
  if (!parameter.className.empty()) {
    GSNode* name = file.nodes.NewNode(kDeclaration, kDeclName, argument->line, kNoSubtype);
    char* text = file.nodes.CopyText(parameter.className.c_str());
    if (!name || !text) return false;
    name->text = text;
    typeNode->child[0] = name;
    typeNode->text = typeNode->className = cast->className = text;
  }
  cast->type = parameter.type;
  cast->child[0] = typeNode;
  cast->child[1] = argument;
  // The cast takes over the argument's next and parent, and must read them before they are
  // overwritten two lines below.
  cast->next = argument->next;
  cast->parent = argument->parent;
  argument->next = nullptr;
  argument->parent = cast;
  typeNode->parent = cast;
  if (previous)
    previous->next = cast;
  else
    call->child[1] = cast;
  return true;
}

// Chooses the function a call goes to. Candidates are collected by name, overridden ones are
// dropped, the one with the fewest argument conversions wins, and its arguments are then wrapped
// in casts where needed.
bool Checker::CheckCall(GSNode* n) {
  GSNode* callee = n->child[0];
  if (!callee) return false;
  for (const GSNode* argument = n->child[1]; argument; argument = argument->next)
    if (argument->type == kTypeUntyped) return false;  // reported where it failed

  GSClassSymbol* cls = nullptr;
  // The callee's name (a text of the tree or of a symbol, which outlive the
  // check).
  std::string_view name;
  // The callee's entered name, when it is a scanned identifier.
  const GSName* key = nullptr;
  bool onObject = false, inherited = false;
  if (IsOperator(callee, kOpMember)) {
    if (callee->type == kTypeUntyped || !callee->className || !callee->child[1]) return false;
    cls = FindClass(callee->className);
    name = TextOrEmpty(callee->child[1]->text);
    key = EnteredName(callee->child[1]);
    onObject = true;
  } else if (IsExpr(callee, kExprIdentifier)) {
    cls = state.currentClass;
    name = TextOrEmpty(callee->text);
    key = EnteredName(callee);
    // The word is special only if it resolved to no symbol; a variable with that name keeps its
    // own meaning.
    inherited = name == "inherited" && !callee->link[0];
  } else {
    Error(n->line, "Error in expression, line %d.", n->line);
    return false;
  }

  // The list belongs to the state so that its memory is used again by the next call; whatever an
  // earlier call left must be cleared first.
  std::vector<GSFunctionSymbol*>& candidates = state.candidates;
  candidates.clear();
  if (inherited) {
    GSFunctionSymbol* current = state.currentFunction;
    if (!current || !cls) {
      Error(n->line, "'inherited' can only be used on current function, line %d.", n->line);
      return false;
    }
    if (current->modifiers & (kSpecNative | kSpecThread)) {
      Error(n->line, "'inherited' can not be used on native or thread function, line %d.", n->line);
      return false;
    }
    // From here on the call is treated as one to the current function's own name, searched in the
    // bases only, so it cannot find the calling function again.
    name = current->ShortName();
    if (name.empty()) {
      Error(n->line, "internal compiler error while parsing 'inherited', line %d.", n->line);
      return false;
    }
    for (const GSBaseEntry& entry : cls->bases) table.FindFunctions(entry.base, name, candidates);
  } else if (cls && key) {
    table.FindFunctions(cls, key, candidates);
  } else if (cls) {
    table.FindFunctions(cls, name, candidates);
  }
  if (candidates.size() > kMaxCandidates) candidates.resize(kMaxCandidates);

  // A function overridden by a more derived candidate of the same parameters
  // is no candidate of its own: calls go to the most derived one.
  std::vector<GSFunctionSymbol*>& distinct = state.distinct;
  // A candidate is compared with those kept before it, and is dropped if one of them has the same
  // parameters and a class deriving from its own. With Derived::f(int) kept, Base::f(int) is
  // dropped while Base::f(float) stays as an overload.
  distinct.clear();
  for (GSFunctionSymbol* candidate : candidates) {
    bool overridden = false;
    for (GSFunctionSymbol* kept : distinct) {
      const GSClassSymbol* keptOwner = AsClass(kept->owner);
      if (kept == candidate || (SameText(kept->name, candidate->name) && keptOwner &&
                                keptOwner->DerivesFrom(AsClass(candidate->owner)))) {
        overridden = true;
        break;
      }
    }
    if (!overridden) distinct.push_back(candidate);
  }

  GSFunctionSymbol* chosen = nullptr;
  int best = INT_MAX;
  int exactFits = 0;
  for (GSFunctionSymbol* candidate : distinct) {
    SignatureArguments parameters(TextOrEmpty(candidate->name));
    std::string_view text;
    int conversions = 0;
    bool fits = true;
    const GSNode* argument = n->child[1];
    while (fits && parameters.Next(text)) {
      if (!argument) {
        fits = false;
        break;
      }
      const ParameterType parameter = ParseParameterType(text);
      bool conversion = false;
      fits = Compatible(argument->type, argument->className, parameter.type,
                        parameter.className.empty() ? nullptr : parameter.className.c_str(), conversion);
      conversions += conversion;
      argument = argument->next;
    }
    // Arguments left over mean too many were given, just as running out of them above means too
    // few: the counts must match exactly.
    if (!fits || argument) continue;
    // Only fits without any conversion count towards ambiguity. For f(int) and f(float), f(1)
    // picks f(int) with 0 conversions against 1. f(true) needs one for either, and the strict
    // comparison below keeps the one found first, without a message.
    if (conversions == 0) ++exactFits;
    if (conversions < best) {
      best = conversions;
      chosen = candidate;
    }
  }
  if (!chosen) {
    if (onObject)
      Error(n->line, "function %.*s not declared in class %s or derivative, line %d.", static_cast<int>(name.size()),
            name.data(), cls ? TextOrEmpty(cls->name) : "", n->line);
    else
      Error(n->line, "function %.*s not declared, line %d.", static_cast<int>(name.size()), name.data(), n->line);
    return false;
  }
  bool ok = true;
  if (exactFits > 1)
    Error(n->line, "function call %.*s is ambiguous, line %d.", static_cast<int>(name.size()), name.data(), n->line);
  GSClassSymbol* owner = AsClass(chosen->owner);
  // A function that is not public can be called from its own class and from classes derived from
  // it. Unlike CheckMember's rule for variables, this one looks at the class that owns the
  // function.
  if (!(chosen->modifiers & kSpecPublic) && owner &&
      !(state.currentClass && state.currentClass->DerivesFrom(owner))) {
    Error(n->line, "function %.*s not public in object %s, line %d.", static_cast<int>(name.size()), name.data(),
          TextOrEmpty(owner->name), n->line);
    ok = false;
  }

  // Reads the parameters a second time, now to change the tree. That had to wait for the choice,
  // since each overload would need different casts.
  SignatureArguments parameters(TextOrEmpty(chosen->name));
  std::string_view text;
  GSNode* previous = nullptr;
  for (GSNode* argument = n->child[1]; argument && parameters.Next(text);) {
    const ParameterType parameter = ParseParameterType(text);
    bool conversion = false;
    // Taken before WrapInCast, which clears the argument's next pointer.
    GSNode* next = argument->next;
    if (!Compatible(argument->type, argument->className, parameter.type,
                    parameter.className.empty() ? nullptr : parameter.className.c_str(), conversion)) {
      Error(argument->line, "Error in expression, line %d.", argument->line);
      ok = false;
      previous = argument;
    } else if (conversion) {
      if (!WrapInCast(n, previous, argument, parameter)) {
        Error(argument->line, "Internal compiler error.");
        return false;
      }
      // The argument's parent is now the cast that replaced it, and the next replacement has to be
      // linked behind that.
      previous = argument->parent;
    } else {
      previous = argument;
    }
    argument = next;
  }
  table.MarkReferenced(chosen);
  n->link[0] = chosen;
  // Seen from the class of the object, or from the current class for a call without one, as the
  // offset of an inherited function differs between classes.
  n->slot = SlotFrom(*chosen, onObject ? cls : state.currentClass, true);
  size_t arguments = 0;
  for (const GSNode* argument = n->child[1]; argument; argument = argument->next) ++arguments;
  // One more than the number of arguments: a call with two stores 3. Wrapping an argument in a
  // cast does not change the count.
  n->codeWord[0] = 1 + arguments;
  n->type = chosen->type;
  n->className = chosen->className;
  n->flags |= chosen->modifiers & kSpecifierBits;
  return ok;
}

bool Checker::CheckExpression(GSNode* n) {
  switch (n->kind) {
    case kExprOperator:
      return CheckOperator(n);
    case kExprConstant:
      n->type = ConstantType(n);
      if (n->flags & kFlagOutOfRange) {
        // The value stays what it always compiled to; the script's author
        // hears of it once.
        n->flags &= ~kFlagOutOfRange;
        CompilerReport(file, false, true, n->line, "int constant out of range, taken as %d, line %d.", n->intValue,
                       n->line);
      }
      return true;
    case kExprIdentifier:
      return CheckIdentifier(n);
    case kExprCall:
      return CheckCall(n);
    case kExprMe:
      return CheckMe(n);
    case kExprNull:
      n->type = kTypeNull;
      return true;
    default:
      return true;
  }
}

bool Checker::PreVisit(GSNode* n) {
  switch (n->category) {
    case kDeclaration:
      if (n->kind == kDeclFunction || n->kind == kDeclPrototype) return CheckFunction(n);
      if (n->kind == kDeclClass) return CheckClass(n);
      if (n->kind == kDeclVariableList) return CheckVariableList(n);
      return true;
    case kStatement:
      // A function's body is left out because CheckFunction has opened its scope already. The mark
      // is set only if the scope was really opened, so that each close has its open.
      if (n->kind == kStmtCompound && !(n->flags & kFlagFunctionBody) && table.OpenScope())
        n->flags |= kFlagScopeOpened;
      return true;
    case kExpression:
      return true;
    default:
      Error(n->line, "Internal compiler error.");
      return false;
  }
}

bool Checker::PostVisit(GSNode* n) {
  if (n->category == kExpression) return CheckExpression(n);
  switch (n->category) {
    case kDeclaration:
      switch (n->kind) {
        case kDeclFunction:
          // With the function cleared, the next variable list counts as a class member again.
          state.currentFunction = nullptr;
          table.currentFunction = nullptr;
          return true;
        case kDeclClass:
          state.currentClass = nullptr;
          return true;
        case kDeclDeclarator:
          return CheckDeclarator(n);
        case kDeclType:
          return CheckTypeNode(n);
        default:
          return true;
      }
    case kStatement:
      return CheckStatement(n);
    case kExpression:
      return CheckExpression(n);
    default:
      return true;
  }
}

// Walks root and its children, then (when followRoot) the chain after it.
// below: the entries a walk of the whole file would hold beneath root, so
// that a walk of one piece of a file gives up at the same nesting as one of
// the whole file.
//
// The stack holds the entries still to come: a node's second visit, and the
// children after the one taken first. A node taken next (its first child,
// the next node of its chain) is not pushed to be popped at once: the stack
// would be as deep while it is taken either way, and the walk gives up at
// the same entry as one that pushed it.
bool WalkTree(GSCheckerState& state, GSNode* root, GSNode* rootParent, bool followRoot, uint32_t below) {
  struct Entry {
    GSNode* node;
    // 0 for a node whose children are still to come, 1 for the second visit after them.
    int visit;
  };
  Entry stack[kCheckStackSize];
  // The entries assumed beneath come off the room: a member walked with below 1 has one entry
  // fewer than a whole file.
  const uint32_t limit = below < kCheckStackSize ? kCheckStackSize - below : 0;
  uint32_t depth = 0;
  bool failed = false;
  Checker checker(state);
  // Counts the error itself before reporting it, then sets abort so that an enclosing walk stops
  // as well.
  const auto overflow = [&](int32_t line) {
    ++state.file.errorCount;
    CompilerReport(state.file, false, false, line, "Stack overflow; code nested too deep.");
    state.abort = true;
    return false;
  };
  if (!root) return true;
  if (limit == 0) return overflow(root->line);
  if (rootParent) root->parent = rootParent;
  // Held for the whole walk: only a define's declarators are checked as in
  // a main file while an include is, by a walk of their own.
  const bool isInclude = state.isInclude;
  // The node taken, with `depth` entries beneath it (fewer than the limit),
  // and whether this is its second visit.
  GSNode* n = root;
  bool post = false;
  for (;;) {
    if (!post) {
      // An expression, most of what a tree holds, has nothing to do before
      // its children, and only a pre-visit asks for children to be skipped.
      bool skip = false;
      if (n->category != kExpression) {
        if ((!isInclude || !state.currentFunction) && !checker.PreVisit(n)) failed = true;
        skip = state.skipChildren;
        state.skipChildren = false;
      }
      if (!skip) {
        GSNode* const c0 = n->child[0];
        GSNode* const c1 = n->child[1];
        GSNode* const c2 = n->child[2];
        GSNode* const c3 = n->child[3];
        // A leaf needs no stack entry; its second visit follows at once.
        if (!c0 && !c1 && !c2 && !c3) {
          if (state.abort) return false;
          post = true;
        } else {
          // A node takes at most five entries: only near the limit are its
          // children counted.
          if (depth + 5 > limit &&
              depth + 1 + (c0 != nullptr) + (c1 != nullptr) + (c2 != nullptr) + (c3 != nullptr) > limit) {
            // The children a push at a time would have taken before the
            // stack was full know their parent, as they did then.
            uint32_t room = limit - depth - 1;
            for (GSNode* child : {c3, c2, c1, c0})
              if (child && room) {
                child->parent = n;
                --room;
              }
            return overflow(n->line);
          }
          // The node's second visit goes in first and its children in reverse, so they come off in
          // order. With c0 and c2 present, the stack holds the node and c2 while c0 is walked;
          // then c2 follows, then the node again. Each child may head a chain, which is finished
          // before the next entry is popped.
          stack[depth++] = Entry{n, 1};
          GSNode* first = c0;
          if (c3) {
            c3->parent = n;
            if (c0 || c1 || c2) stack[depth++] = Entry{c3, 0};
            else first = c3;
          }
          if (c2) {
            c2->parent = n;
            if (c0 || c1) stack[depth++] = Entry{c2, 0};
            else first = c2;
          }
          if (c1) {
            c1->parent = n;
            if (c0) stack[depth++] = Entry{c1, 0};
            else first = c1;
          }
          if (c0) c0->parent = n;
          if (state.abort) return false;
          n = first;
          continue;
        }
      }
    }
    // A failure is remembered but the walk goes on, so that later errors are found too. A node
    // whose children were skipped gets no second visit.
    if (post && !isInclude && !checker.PostVisit(n)) failed = true;
    // The chain behind root belongs to the caller unless it asked for it to be followed; for other
    // nodes it is always walked.
    GSNode* const next = n != root || followRoot ? n->next : nullptr;
    // Only the head of a chain gets its parent from the node above; the rest receive it here, one
    // from the other, as they are reached.
    if (next && n->parent) next->parent = n->parent;
    if (state.abort) return false;
    if (next) {
      n = next;
      post = false;
      continue;
    }
    if (depth == 0) break;
    const Entry entry = stack[--depth];
    n = entry.node;
    post = entry.visit != 0;
  }
  return !failed;
}

}  // namespace

GSCheckerState::GSCheckerState(GSSymbolTable& symbolTable, GSParseContext& context, bool include)
    : table(symbolTable), file(context), isInclude(include) {}

// Also called from within a walk, for the declarators of a variable list. The inner walk has a
// stack of its own but shares the state, so an abort inside it ends the outer walk too.
bool CheckSyntaxTree(GSCheckerState& state, GSNode* root) { return WalkTree(state, root, nullptr, true, 0); }

// The single state lasts for all members, so the current class stays set from one member to the
// next. The file is treated as a main file, not an include.
GSMemberChecker::GSMemberChecker(GSSymbolTable& table, GSParseContext& file) : m_state(table, file, false) {}

// Must come first: it fails unless the file's name is already in the table as a dependency, and
// the class symbol takes that entry as its declaring file.
bool GSMemberChecker::Begin() {
  GSSymbol* dependent = m_state.table.Lookup(m_state.file.fileName, nullptr, 0);
  if (!dependent || dependent->kind != kSymbolDependent) return false;
  m_state.table.ResetReferences();
  m_state.dependent = static_cast<GSDependentSymbol*>(dependent);
  return true;
}

bool GSMemberChecker::ClassStart(GSNode* declaration) {
  // What the walk does on the way into a class; its name and bases need no
  // check of their own.
  return Checker(m_state).EnterClass(declaration) && !m_state.abort;
}

bool GSMemberChecker::Member(GSNode* member, GSNode* declaration) {
  // Beneath a member, a walk of the whole file holds its class's entry.
  return WalkTree(m_state, member, declaration, false, 1) && !m_state.abort;
}

// What the walk does on the way out of a class.
void GSMemberChecker::ClassEnd() { m_state.currentClass = nullptr; }

// A member whose check stopped halfway leaves its scopes and function set; both are cleared so
// that the table can be used again.
void GSMemberChecker::Finish() {
  while (m_state.table.Level() > 0) m_state.table.CloseScope();
  m_state.table.currentFunction = nullptr;
}

// Checks a whole parsed file, which must have a tree and an entry for its name in the table;
// without them it returns false before any message is given.
bool CheckScriptFile(GSSymbolTable& table, GSParseContext& file, bool isInclude) {
  GSSymbol* dependent = table.Lookup(file.fileName, nullptr, 0);
  if (!file.tree || !dependent || dependent->kind != kSymbolDependent) return false;
  table.ResetReferences();
  GSCheckerState state(table, file, isInclude);
  state.dependent = static_cast<GSDependentSymbol*>(dependent);
  // Errors counted before the check, for instance by parsing, must not be taken for its own.
  const uint32_t errorsBefore = file.errorCount;
  const bool ok = CheckSyntaxTree(state, file.tree);
  // A walk that stopped inside a function leaves its scopes open.
  while (table.Level() > 0) table.CloseScope();
  table.currentFunction = nullptr;
  // The walk's result alone is not enough: an ambiguous call is reported without failing its node,
  // and only the error count shows it.
  if (ok && file.errorCount == errorsBefore) return true;
  // Every failure is a counted error, also one that found nothing to say.
  if (file.errorCount == errorsBefore) CompilerReport(file, true, false, 0, "Internal compiler error.");
  return false;
}

}  // namespace GSCompiler
