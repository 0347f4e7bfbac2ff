// The checker over real GS sources: every message it gives, clean programs,
// typing, folding, overloads and the nesting limit.

#include "script/compiler/GSChecker.h"

#include <gtest/gtest.h>

#include "CheckerTestSupport.h"
#include "FrontEndTestSupport.h"

#include <functional>
#include <string>
#include <vector>

#include "script/compiler/CompileFileList.h"
#include "script/compiler/CompilerPipeline.h"
#include "script/compiler/GSClassLayout.h"
#include "script/compiler/GSCompileContext.h"
#include "script/compiler/GSCompilerStages.h"
#include "script/compiler/GSSymbol.h"
#include "script/compiler/GSSyntaxNode.h"

namespace {

using namespace GSCompiler;

// A row passes only when the checker gives exactly these messages in this order. The number of
// entries must also equal the error count returned by Check, so a row can only hold messages that
// each count as one error.
struct MessageCase {
  // Becomes part of the test's name, so two rows must still differ after spaces and signs have
  // been turned into underscores.
  const char* name;
  const char* source;
  std::vector<std::string> messages;  // without the "t.gs(" prefix: "line) : text"
};

// Every message of the checker (and of base resolution), with the line it
// names. A declaration error ends the file; others accumulate.
const MessageCase kMessageCases[] = {
    {"class specifiers", "public class A {};", {"1) : Class has illegal declaration specifiers, line 1."}},
    {"class twice", "class A {};\nclass A {};", {"2) : Class A has already been declared, line 2."}},
    {"unknown base", "class A isclass B {};", {"1) : Class B has not been declared, line 1."}},
    {"static base", "static class S {};\nclass A isclass S {};", {"2) : Cannot extend static class S, line 2."}},
    {"final base", "final class F {};\nclass A isclass F {};", {"2) : Cannot extend final class F, line 2."}},
    {"diamond", "class B {};\nclass C isclass B {};\nclass D isclass B {};\nclass E isclass C, D {};",
     {"4) : Class E and B causes cyclic derivation, line 4."}},
    {"self base", "class A isclass A {};", {"1) : Class A and A causes cyclic derivation, line 1."}},
    {"function specifiers", "class A {\n  static void f() {}\n};",
     {"2) : Function has illegal declaration specifiers, line 2."}},
    {"native thread", "class A {\n  native thread void f();\n};",
     {"2) : Function has illegal declaration specifiers, line 2."}},
    {"unknown parameter class", "class A {\n  void f(Foo x) {}\n};", {"2) : object<Foo> not declared, line 2."}},
    {"unknown member class", "class A {\n  Foo f;\n};", {"2) : object<Foo> not declared, line 2."}},
    {"unknown local class", "class A {\n  void f() {\n    Foo x;\n  }\n};", {"3) : object<Foo> not declared, line 3."}},
    {"final override", "class A {\n  final void f() {}\n};\nclass B isclass A {\n  void f() {}\n};",
     {"5) : Cannot override final function, line 5."}},
    {"return type only", "class A {\n  void f();\n  int f() { return 0; }\n};",
     {"3) : Function differs only by return type, line 3."}},
    {"override return type", "class A {\n  void f() {}\n};\nclass B isclass A {\n  int f() { return 1; }\n};",
     {"5) : Function differs only by return type, line 5."}},
    {"prototype specifiers", "class A {\n  public void f();\n  void f() {}\n};",
     {"3) : Function specifiers differ from prototype, line 3."}},
    {"thread return", "class A {\n  thread int f();\n};", {"2) : thread function must return void, line 2."}},
    {"function twice", "class A {\n  void f() {}\n  void f() {}\n};", {"3) : Function f already declared, line 3."}},
    {"parameter twice", "class A {\n  void f(int a, int a) {}\n};",
     {"2) : Variable a already declared in this scope, line 2."}},
    {"local twice", "class A {\n  void f() {\n    int x;\n    int x;\n  }\n};",
     {"4) : Variable x already declared in this scope, line 4."}},
    {"member twice", "class A {\n  int x;\n  string x;\n};", {"3) : Variable x already declared in this scope, line 3."}},
    {"label twice", "class A {\n  void f() {\n    here:\n    f();\n    { here: f(); }\n  }\n};",
     {"5) : Label here already declared, line 5."}},
    {"member specifiers", "class A {\n  static int x;\n};", {"2) : member declaration has invalid specifiers, line 2."}},
    {"define without value", "class A {\n  define int X;\n};", {"2) : define variable must have a const assignment, line 2."}},
    {"define from variable", "class A {\n  int y;\n  define int X = y;\n};",
     {"3) : define variable must have a const assignment, line 3."}},
    {"if condition", "class A {\n  void g() {}\n  void f() {\n    if (g()) return;\n  }\n};",
     {"4) : invalid if expression, line 4."}},
    {"while condition", "class A {\n  void g() {}\n  void f() {\n    while (g()) return;\n  }\n};",
     {"4) : invalid while expression, line 4."}},
    {"for condition", "class A {\n  void g() {}\n  void f() {\n    for (; g(); ) return;\n  }\n};",
     {"4) : invalid for expression, line 4."}},
    {"switch without case", "class A {\n  void f() {\n    switch (1) { default: break; }\n  }\n};",
     {"3) : switch statement without case, line 3."}},
    {"switch without default", "class A {\n  void f() {\n    switch (1) { case 1: break; }\n  }\n};",
     {"3) : switch statement without default, line 3."}},
    {"switch on string", "class A {\n  void f() {\n    switch (\"a\") { case 1: default: break; }\n  }\n};",
     {"3) : switch expression not integral, line 3."}},
    {"case outside switch", "class A {\n  void f() {\n    case 1: return;\n  }\n};", {"3) : illegal case, line 3."}},
    {"case not constant",
     "class A {\n  void f(int x) {\n    switch (x) {\n      case x: break;\n      default: break;\n    }\n  }\n};",
     {"4) : case expression not constant or integral, line 4."}},
    {"case float", "class A {\n  void f(int x) {\n    switch (x) {\n      case 1.5: break;\n      default: break;\n    }\n  }\n};",
     {"4) : case expression not constant or integral, line 4."}},
    {"default outside switch", "class A {\n  void f() {\n    default: return;\n  }\n};", {"3) : illegal default, line 3."}},
    {"two defaults",
     "class A {\n  void f(int x) {\n    switch (x) {\n      case 1: break;\n      default: break;\n      default: break;\n    }\n  "
     "}\n};",
     {"6) : switch already has default, line 6."}},
    {"return int from float", "class A {\n  float f() {\n    return 1;\n  }\n};",
     {"3) : return type mismatch, expecting float, line 3."}},
    {"return nothing from int", "class A {\n  int f() {\n    return;\n  }\n};",
     {"3) : return type mismatch, expecting int, line 3."}},
    {"return derived as base",
     "class B {};\nclass C isclass B {};\nclass A {\n  B f() {\n    C c;\n    return c;\n  }\n};",
     {"6) : return type mismatch, expecting object, line 6."}},
    {"no return", "class A {\n  int f() {\n    int x;\n  }\n};", {"4) : expecting return type of int, line 4."}},
    {"break outside loop", "class A {\n  void f() {\n    break;\n  }\n};", {"3) : illegal break, line 3."}},
    {"continue in switch",
     "class A {\n  void f(int x) {\n    switch (x) {\n      case 1: continue;\n      default: break;\n    }\n  }\n};",
     {"4) : illegal continue, line 4."}},
    {"empty wait", "class A {\n  thread void f() {\n    wait() {\n    }\n  }\n};",
     {"4) : wait statement must have at least 1 on statement, line 4."}},
    {"on into int", "class A {\n  thread void f() {\n    int m;\n    wait() {\n      on \"a\", \"b\", m: break;\n    }\n  }\n};",
     {"5) : on statement requires object type for third parameter, line 5"}},
    {"on with int type", "class A {\n  thread void f() {\n    wait() {\n      on 1, \"b\": break;\n    }\n  }\n};",
     {"4) : on statement requires string constant for major and minor message types, line 4"}},
    {"increment constant", "class A {\n  void f() {\n    5++;\n  }\n};",
     {"3) : expression not an l-value for ++ operator, line 3"}},
    {"negate string", "class A {\n  void f() {\n    string s = -\"a\";\n  }\n};",
     {"3) : illegal types for unary operand -, line 3"}},
    {"int minus string", "class A {\n  void f() {\n    int i = 1 - \"a\";\n  }\n};",
     {"3) : illegal types for operand -, line 3"}},
    {"shift float", "class A {\n  void f() {\n    float x;\n    x << 1;\n  }\n};",
     {"4) : illegal types for operand <<, line 4"}},
    {"undeclared", "class A {\n  void f() {\n    x = 1;\n  }\n};", {"3) : variable x not declared, line 3."}},
    {"class not static", "class B {};\nclass A {\n  void f() {\n    B;\n  }\n};", {"4) : class B is not static, line 4."}},
    {"member of int", "class A {\n  void f(int i) {\n    i.x = 1;\n  }\n};",
     {"3) : . operator cannot be used on a non-reference type, line 3."}},
    {"member of string", "class A {\n  void f(string s) {\n    s.x = 1;\n  }\n};",
     {"3) : unknown object class for '.' operator, line 3."}},
    {"static access to missing member", "class B {};\nclass A {\n  void f() {\n    B.x = 1;\n  }\n};",
     {"4) : B is not a static class or variable within this class, line 4."}},
    {"static access to member", "class B { public int x; };\nclass A {\n  void f() {\n    B.x = 1;\n  }\n};",
     {"4) : x is not a static class or variable within this class, line 4."}},
    {"missing member", "class B {};\nclass A {\n  void f(B b) {\n    b.x = 1;\n  }\n};",
     {"4) : member x does not exist in object B, line 4."}},
    {"private member", "class B { int x; };\nclass A {\n  void f(B b) {\n    b.x = 1;\n  }\n};",
     {"4) : member x not public in object B, line 4."}},
    {"range of int", "class A {\n  void f(int i) {\n    i[1, 2];\n  }\n};", {"3) : i not an array type for [,] operator, line 3"}},
    {"range left", "class A {\n  void f(string s) {\n    s[\"a\", 2];\n  }\n};",
     {"3) : left index not integral for [,] operator, line 3"}},
    {"range right", "class A {\n  void f(string s) {\n    s[1, 2.0];\n  }\n};",
     {"3) : right index not integral for [,] operator, line 3"}},
    {"index of member int", "class B { public int n; };\nclass A {\n  void f(B b) {\n    b.n[0];\n  }\n};",
     {"4) : n not an array type for [] operator, line 4"}},
    {"index of null", "class A {\n  void f() {\n    null[0];\n  }\n};", {"3) :  not an array type for [] operator, line 3"}},
    {"index by string", "class A {\n  void f(int[] a) {\n    a[\"x\"];\n  }\n};",
     {"3) : index not integral for [] operator, line 3"}},
    {"cast string to int", "class A {\n  void f() {\n    int i = (int) \"a\";\n  }\n};",
     {"3) : cannot cast from string to int, line 3."}},
    {"cast unrelated classes", "class B {};\nclass C {};\nclass A {\n  void f(B b) {\n    C c = cast<C> b;\n  }\n};",
     {"5) : cannot cast from B to C, line 5."}},
    {"assign to constant", "class A {\n  void f() {\n    1 = 2;\n  }\n};", {"3) : illegal l-value for assignment, line 3."}},
    {"assign string to int", "class A {\n  void f() {\n    int i = \"a\";\n  }\n};",
     {"3) : cannot cast from string to int, line 3."}},
    {"assign base to derived",
     "class B {};\nclass C isclass B {};\nclass A {\n  void f(B b) {\n    C c;\n    c = b;\n  }\n};",
     {"6) : cannot cast from object<B> to object<C>, line 6."}},
    {"size of int", "class A {\n  void f(int i) {\n    i.size();\n  }\n};", {"3) : .size operator requires an array type, line 3."}},
    {"isclass of array", "class A {\n  void f(object[] o) {\n    o.isclass(A);\n  }\n};",
     {"3) : .isclass operator requires an object type, line 3."}},
    {"isclass unknown", "class A {\n  void f() {\n    me.isclass(Nope);\n  }\n};",
     {"3) : class Nope not declared for .isclass operator, line 3."}},
    {"copy into int", "class A {\n  void f(int i) {\n    i.copy(i);\n  }\n};",
     {"3) : .copy operator requires an array type, line 3."}},
    {"copy from int", "class A {\n  void f(int[] a) {\n    a.copy(1);\n  }\n};",
     {"3) : .copy expression must be an array type, line 3."}},
    {"copy across types", "class A {\n  void f(int[] a, float[] b) {\n    a.copy(b);\n  }\n};",
     {"3) : left and right types incompatible for .copy operator, line 3."}},
    {"new int", "class A {\n  void f() {\n    new int();\n  }\n};", {"3) : cannot new type int, line 3."}},
    {"new object", "class A {\n  void f() {\n    new object();\n  }\n};", {"3) : cannot new unnamed object, line 3."}},
    {"new array by string", "class A {\n  void f() {\n    new int[\"a\"];\n  }\n};",
     {"3) : non-integral expression for new[], line 3."}},
    {"constructor arguments", "class A {\n  void f() {\n    new A(1);\n  }\n};", {"3) : constructors not yet supported, line 3."}},
    {"new unknown class", "class A {\n  void f() {\n    new Nope();\n  }\n};",
     {"3) : cannot find class Nope in this translation unit, line 3."}},
    {"new array of unknown class", "class A {\n  void f() {\n    new Nope[2];\n  }\n};",
     {"3) : object<Nope> not declared, line 3."}},
    {"new static class", "static class S {};\nclass A {\n  void f() {\n    new S();\n  }\n};",
     {"4) : cannot new static or game class, line 4."}},
    {"new game class", "game class G {};\nclass A {\n  void f() {\n    new G();\n  }\n};",
     {"4) : cannot new static or game class, line 4."}},
    {"undeclared function", "class A {\n  void f() {\n    g();\n  }\n};", {"3) : function g not declared, line 3."}},
    {"wrong arguments", "class A {\n  void g(int x) {}\n  void f() {\n    g(\"a\", 1);\n  }\n};",
     {"4) : function g not declared, line 4."}},
    {"undeclared method", "class B {};\nclass A {\n  void f(B b) {\n    b.g();\n  }\n};",
     {"4) : function g not declared in class B or derivative, line 4."}},
    {"ambiguous siblings",
     "class P { public void g(int x) {} };\nclass Q { public void g(int x) {} };\nclass A isclass P, Q {\n  void f() {\n    "
     "g(1);\n  }\n};",
     {"5) : function call g is ambiguous, line 5."}},
    {"private method", "class B { void g() {} };\nclass A {\n  void f(B b) {\n    b.g();\n  }\n};",
     {"4) : function g not public in object B, line 4."}},
    {"call of a constant", "class A {\n  void f() {\n    (1)(2);\n  }\n};", {"3) : Error in expression, line 3."}},
    {"inherited outside function", "class B { public int g() { return 1; } };\nclass A isclass B {\n  int x = inherited();\n};",
     {"3) : 'inherited' can only be used on current function, line 3."}},
    {"inherited in thread", "class B { thread void g() {} };\nclass A isclass B {\n  thread void g() {\n    inherited();\n  }\n};",
     {"4) : 'inherited' can not be used on native or thread function, line 4."}},
    {"inherited without base", "class A {\n  void g() {\n    inherited();\n  }\n};", {"3) : function g not declared, line 3."}},
    {"statement errors accumulate",
     "class A {\n  void f() {\n    x = 1;\n    break;\n    y = 2;\n  }\n};",
     {"3) : variable x not declared, line 3.", "4) : illegal break, line 4.", "5) : variable y not declared, line 5."}},
};

class CheckerMessages : public ::testing::TestWithParam<MessageCase> {};

// Compares the full message list rather than searching it, so a follow-on error fails the row just
// as a missing or reordered one does. This pins where the checker stops: "class twice" expects one
// message, while "statement errors accumulate" expects three from a single body.
TEST_P(CheckerMessages, ReportsWithLine) {
  const MessageCase& c = GetParam();
  // A fresh set of files for each row keeps the symbol tables apart. Nearly all rows declare a
  // class A, which would otherwise be reported as already declared.
  CheckedFiles files;
  const int errors = files.Check("t.gs", c.source);
  std::vector<std::string> expected;
  for (const std::string& m : c.messages) expected.push_back("t.gs(" + m);
  EXPECT_EQ(files.Messages(), expected);
  // Checks the returned count separately from the texts, so a message queued without being
  // counted, or counted without being queued, is noticed.
  EXPECT_EQ(errors, static_cast<int>(expected.size()));
}

INSTANTIATE_TEST_SUITE_P(AllMessages, CheckerMessages, ::testing::ValuesIn(kMessageCases),
                         [](const ::testing::TestParamInfo<MessageCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name and needs the names to be unique within the suite.
                           // "class twice" therefore runs as class_twice. The cast to unsigned
                           // char is needed because isalnum is undefined for negative char values.
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// ---- clean programs ----------------------------------------------------------------

// Three levels, two bases, overrides and inherited calls.
constexpr const char* kHierarchy = R"(class Vehicle
{
  public int wheels = 4;
  public int Speed(int limit) { return limit; }
  public string Name(void) { return "vehicle"; }
};

class Powered
{
  public float power;
  public float Power(void) { return power; }
};

class Loco isclass Vehicle, Powered
{
  public int axles;
  public int Speed(int limit) { return inherited(limit) + axles; }
  public string Name(void) { return "loco " + inherited(); }
};

class Steam isclass Loco
{
  float pressure = 1.5;
  public string Name(void) { return "steam " + inherited(); }
  public void Fire(void)
  {
    pressure = pressure + Power();
    int s = Speed(3);
    Steam other = new Steam();
    string n = other.Name();
    Loco l = other;
    Vehicle v = me;
    wheels = axles * 2;
    me.axles = 3;
    v = cast<Vehicle> l;
    l = cast<Loco> v;
    s = l.Speed(s) + v.Speed(1);
  }
};
)";

// Reaches a static class by its name for functions, defines of four types and a plain member.
// Util.Self().count takes the other way in: Self returns me, so the last member access goes
// through an object value instead of the class name.
constexpr const char* kStaticClasses = R"(static class Util
{
  public define int LIMIT = 10;
  public define float HALF = 0.5;
  public define string TAG = "util";
  public define bool ON = true;
  public int count;
  public int Twice(int x) { return x * 2; }
  public Util Self(void) { return me; }
};

class User
{
  public void Run(void)
  {
    int a = Util.Twice(Util.LIMIT);
    Util.count = a;
    float h = Util.HALF;
    string t = Util.TAG + a;
    bool lit = Util.ON;
    int b = Util.count + Util.Self().count;
  }
};
)";

// Covers the statement forms and most operators in one source that must stay free of messages. It
// includes the awkward forms: a for with no parts, two cases sharing one body, a character as a
// case value, a goto out of a switch, an on statement outside a wait, ranges with either end left
// out, and an int assigned to a float. A rule that becomes too strict shows up here first.
constexpr const char* kEveryStatement = R"(class Message {};

class Every
{
  public int Pick(int track)
  {
    int total = 0, i;
    for (i = 0; i < track; i++) total = total + i;
    for (;;) break;
    while (total > 100) { total--; continue; }
    if (total == 3) total = 4; else if (total < 0) total = 0; else { total = total + 1; }
    switch (track)
    {
      case 0:
      case 1:
        total = 1;
        break;
      case 'x':
        goto done;
      default:
        break;
    }
  done:
    {
      int inner = total;
      total = inner;
    }
    ;
    return total;
  }

  thread void Watch(void)
  {
    Message msg;
    wait()
    {
      on "Train", "Enter", msg:
      {
        continue;
      }
      on "Train", "Leave":
        break;
    }
    on "Lone", "Wait":
    ;
  }

  public void Arrays(void)
  {
    int[] a = new int[4];
    string s = "abc";
    string part = s[1, 2] + s[, 1] + s[1, ];
    int c = s[0];
    a[0] = c;
    int n = a.size() + s.size();
    int[] b = new int[n];
    b.copy(a);
    bool isEvery = me.isclass(Every);
    float f = (float) n * -1 % 3 / 2;
    int g = (int)(f + +f - f);
    bool t = !g and (n or f);
    int bits = ~0 & 0xFF | 1 << 4 ^ 2 >> 1;
    Every e = null;
    if (e == null) e = me;
    Message[] box = new Message[2];
    box[0] = new Message();
    string[] names = new string[1];
    names[0] = "x" + 1.5 + true;
    float whole = 1;
  }
};
)";

// The source is expected to give no message at all, so a row needs no expected text. The name goes
// to GoogleTest unchanged and must already be a valid identifier.
struct CleanCase {
  const char* name;
  const char* source;
};

class CleanPrograms : public ::testing::TestWithParam<CleanCase> {};

// The error count, the warning count and the message list are checked one by one, so a warning
// that leaves the error count at 0 still fails the program.
TEST_P(CleanPrograms, CheckWithoutErrorsOrWarnings) {
  CheckedFiles files;
  EXPECT_EQ(files.Check("t.gs", GetParam().source), 0);
  EXPECT_EQ(files.Last().warningCount, 0u);
  EXPECT_EQ(files.Messages(), std::vector<std::string>{});
  // Every scope opened for a body is closed again.
  EXPECT_EQ(files.table.Level(), 0);
}

// The last program uses the label "here" in two functions of one class, which is allowed because
// labels belong to their function. It is the counterpart of the "label twice" row, where a nested
// block in the same function does not give the label a new scope.
INSTANTIATE_TEST_SUITE_P(Programs, CleanPrograms,
                         ::testing::Values(CleanCase{"Hierarchy", kHierarchy}, CleanCase{"StaticClasses", kStaticClasses},
                                           CleanCase{"EveryStatement", kEveryStatement},
                                           CleanCase{"OneLabelNameInTwoFunctions",
                                                     "class A {\n  void f() { here: return; }\n"
                                                     "  void g() { here: goto here; }\n};\n"}),
                         [](const ::testing::TestParamInfo<CleanCase>& info) { return std::string(info.param.name); });

// ---- tree helpers --------------------------------------------------------------------

const GSNode* LastOf(const GSNode* chain) {
  while (chain && chain->next) chain = chain->next;
  // An empty chain gives null, since the loop tests chain before it reads next.
  return chain;
}

// Looks the name up in the table shared by the checked files. The kind must be tested before the
// downcast because the lookup returns a general symbol; a missing name and a name of another kind
// both give null.
GSClassSymbol* ClassNamed(CheckedFiles& files, const char* name) {
  GSSymbol* symbol = files.table.Lookup(name, nullptr, 0);
  return symbol && symbol->kind == kSymbolClass ? static_cast<GSClassSymbol*>(symbol) : nullptr;
}

// Finds a member by building a symbol with the wanted name and searching the class's hash table
// for its equal. Variables are stored under their plain name, such as "X", and functions under a
// name with parameter types, such as "::f()" or "::Twice(float)". A null class or an unknown name
// gives null, and the caller must cast to the right symbol type.
GSSymbol* MemberNamed(GSClassSymbol* cls, const char* name) {
  GSSymbol probe(name, 0);
  Utils::HashIterator it;
  return cls && cls->members.Find(probe, it) ? static_cast<GSSymbol*>(it.Node()) : nullptr;
}

// The statements of the body of the function named fn (the first found).
GSNode* BodyOf(const CheckedFiles& files, const char* fn) {
  // Goes through the files, then the classes of each tree, then the members hanging from child[2]
  // of the class. In a function node child[1] holds the name and child[3] the body, whose child[0]
  // is the first statement. The first match ends the search, so an overload, or a function of the
  // same name in a later class, is not reached, and a match without a body gives null at once.
  for (const auto& file : files.files)
    for (GSNode* cls = file->tree; cls; cls = cls->next)
      for (GSNode* member = cls->child[2]; member; member = member->next)
        if (member->kind == kDeclFunction && member->child[1] && std::string(member->child[1]->text) == fn)
          return member->child[3] ? member->child[3]->child[0] : nullptr;
  // Also null when no function has the name. Tests that use the result directly must first have
  // made sure that their source checked without errors.
  return nullptr;
}

// "int 3", "float 3.0", "bool 1", "string", or "op 15 string" for an operator.
std::string Describe(const GSNode* n) {
  // Turning null into text lets a comparison fail with a readable message instead of crashing the
  // test.
  if (!n) return "none";
  if (n->kind == kExprConstant) {
    // std::to_string writes six decimals, so 3.0f appears as "float 3.000000" in the expected
    // texts.
    if (n->subtype == kConstFloat) return "float " + std::to_string(n->floatValue);
    if (n->subtype == kConstString) return std::string("string \"") + (n->text ? n->text : "") + "\"";
    // Int and bool constants both keep their value in intValue, so only the type name tells "int
    // 1" from "bool 1".
    return std::string(TypeName(n->type)) + " " + std::to_string(n->intValue);
  }
  // An operator still present after the check was not folded. This is how the typing table tells
  // "op 13 int", a division left in the tree, from "int 3", a computed constant. The number is the
  // operator's enum value, so reordering that enum changes the expected texts.
  if (n->kind == kExprOperator) return "op " + std::to_string(n->subtype) + " " + TypeName(n->type);
  return std::string("kind ") + std::to_string(n->kind) + " " + TypeName(n->type);
}

// ---- typing and folding ------------------------------------------------------------

struct TypingCase {
  // Placed as the first statement of f, where the parameters s, a and o and the members N, S, F, B
  // and g are in scope.
  const char* expression;
  // The text Describe gives for the node after checking, so one string states both whether the
  // expression was folded and which type it got.
  const char* expected;
};

// Integer folding wraps at 32 bits: -2147483647 - 1 - 1 passes the smallest int and gives
// 2147483647. A shift count is taken modulo 32, so 1 << 40 is 1 << 8, which is 256. Division and
// remainder by zero, and the smallest int divided by -1, have no int result; they stay operators
// in the tree and give no error. A define is replaced by its value, also when reached as A.N.
const TypingCase kTypingCases[] = {
    {"\"a\" + 1", "op 15 string"},
    {"1 + 2.0", "float 3.000000"},
    {"5 < 7", "bool 1"},
    {"7 - 10 * 2", "int -13"},
    {"7 % 2.5", "float 2.000000"},
    {"1 << 4 | 3", "int 19"},
    {"-2147483647 - 1 - 1", "int 2147483647"},
    {"!0", "bool 1"},
    {"~5", "int -6"},
    {"1 and 0.0", "bool 0"},
    {"7 / 0", "op 13 int"},
    {"7 % 0", "op 14 int"},
    {"(-2147483647 - 1) / -1", "op 13 int"},
    {"1 << 40", "int 256"},
    {"N", "int 5"},
    {"N * 2", "int 10"},
    {"S", "string \"north\""},
    {"F", "float 1.000000"},
    {"B", "bool 1"},
    {"A.N", "int 5"},
    {"s.size()", "op 31 int"},
    {"o.isclass(A)", "op 32 bool"},
    {"a.copy(a)", "op 33 void"},
    {"a[1]", "op 10 int"},
    {"s[0]", "op 10 int"},
    {"a[1, 2]", "op 9 int[]"},
    {"(float) 1", "op 11 float"},
    {"new int[3]", "op 34 int[]"},
    {"g()", "kind 3 float"},
};

class CheckerTyping : public ::testing::TestWithParam<TypingCase> {};

TEST_P(CheckerTyping, TypesAndFolds) {
  // F is given an int and B the value 7, so the rows "F" and "B" show a define being converted to
  // its declared type: they come out as float 1.000000 and bool 1, not as int 1 and 7.
  const std::string source = std::string(
                                 "class A {\n  define int N = 5;\n  define string S = \"north\";\n  define float F = 1;\n"
                                 "  define bool B = 7;\n  float g() { return 1.0; }\n"
                                 "  void f(string s, int[] a, object o) {\n    ") +
                             GetParam().expression + ";\n  }\n};";
  CheckedFiles files;
  // Must stop the test on failure, because the next line reads the body on the assumption that the
  // tree was fully checked. The messages are printed so that a failing row explains itself.
  ASSERT_EQ(files.Check("t.gs", source), 0) << ::testing::PrintToString(files.Messages());
  // BodyOf returns the first statement, which is the expression itself. The return that the check
  // appends to a void body follows it and does not matter here.
  EXPECT_EQ(Describe(BodyOf(files, "f")), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Expressions, CheckerTyping, ::testing::ValuesIn(kTypingCases));

// Defines are converted when the declaration is checked, so the value is read from the symbol's
// field for the declared type and not from the field matching the literal.
TEST(CheckerTypingTest, DefineStoresTheValueInTheDeclaredType) {
  CheckedFiles files;
  ASSERT_EQ(files.Check("t.gs", "class A {\n  define float X = 1;\n  define int Y = 2.75;\n  define string Z = 3;\n};"), 0);
  GSClassSymbol* a = ClassNamed(files, "A");
  auto* x = static_cast<GSVariableSymbol*>(MemberNamed(a, "X"));
  auto* y = static_cast<GSVariableSymbol*>(MemberNamed(a, "Y"));
  auto* z = static_cast<GSVariableSymbol*>(MemberNamed(a, "Z"));
  // Guards the reads below: MemberNamed gives null for a missing class as well as for a missing
  // member.
  ASSERT_TRUE(x && y && z);
  EXPECT_EQ(x->floatValue, 1.0f);
  // The fraction is dropped, not rounded: 2.75 is stored as 2.
  EXPECT_EQ(y->intValue, 2);
  EXPECT_STREQ(z->textValue, "");
  // A define takes no member slot.
  EXPECT_EQ(a->ownMemberCount, 0);
}

// Follows the call g(1, 2.0, c) against g(float, float, B). The first and third arguments need a
// conversion and get a cast node around them, while the second already fits and stays as it is.
// The rest of the test checks that the argument chain is still properly linked after nodes were
// inserted into it.
TEST(CheckerTypingTest, ImplicitCastWrapsArgumentsThatNeedAConversion) {
  CheckedFiles files;
  ASSERT_EQ(files.Check("t.gs", "class B {};\nclass C isclass B {};\nclass A {\n  void g(float x, float y, B b) {}\n"
                                "  void f(C c) {\n    g(1, 2.0, c);\n  }\n};"),
            0)
      << ::testing::PrintToString(files.Messages());
  const GSNode* call = BodyOf(files, "f");
  ASSERT_EQ(call->kind, kExprCall);
  // The checker stores the chosen function in link[0] of the call. The parameter types are part of
  // the symbol's name, so this line shows which overload was taken.
  EXPECT_STREQ(static_cast<GSSymbol*>(call->link[0])->name, "::g(float,float,B)");
  // The arguments start at child[1] and continue through next, so the wrapping node must take over
  // the place of the node it wraps in this chain.
  const GSNode* first = call->child[1];
  ASSERT_TRUE(first);
  // The constant 1 is not turned into a float constant here. It stays an int under a cast
  // operator, with the target type in child[0] and the old argument in child[1].
  EXPECT_EQ(Describe(first), "op 11 float");
  EXPECT_EQ(first->child[0]->kind, kDeclType);
  EXPECT_EQ(first->child[0]->type, kTypeFloat);
  EXPECT_EQ(Describe(first->child[1]), "int 1");
  // The wrapped argument must lose its own next link. If it kept it, the second argument would
  // hang both from the cast node and from the constant inside it, and a walk of the tree would
  // meet it twice.
  EXPECT_EQ(first->child[1]->next, nullptr);
  EXPECT_EQ(first->child[1]->parent, first);
  const GSNode* second = first->next;
  EXPECT_EQ(Describe(second), "float 2.000000");
  // A derived object given for a base parameter is cast to the base class.
  const GSNode* third = second->next;
  EXPECT_EQ(Describe(third), "op 11 object");
  // The type name alone is just "object"; the class the cast leads to is kept in className, and
  // again as a name node below the type node. The wrapped argument keeps its own class C.
  EXPECT_STREQ(third->className, "B");
  ASSERT_TRUE(third->child[0]->child[0]);
  EXPECT_STREQ(third->child[0]->child[0]->text, "B");
  EXPECT_STREQ(third->child[1]->className, "C");
  EXPECT_EQ(third->next, nullptr);
  // The void body now ends in a return.
  ASSERT_NE(call->next, nullptr);
  // The source of f has no return statement. The check adds one as a sibling after the last
  // statement, so tests that count or walk the statements of a void body must expect one more than
  // was written.
  EXPECT_EQ(call->next->category, kStatement);
  EXPECT_EQ(call->next->kind, kStmtReturn);
  EXPECT_EQ(call->next->next, nullptr);
}

// Being related is enough for an explicit cast in either direction, but an implicit assignment
// only goes from derived to base. The rows "assign base to derived" and "cast unrelated classes"
// hold the refused sides of the same rule.
TEST(CheckerTypingTest, AssignmentAndCastsBetweenRelatedClasses) {
  CheckedFiles files;
  // Derived to base, and explicit casts either way, are accepted.
  EXPECT_EQ(files.Check("a.gs", "class B {};\nclass C isclass B {};\nclass A {\n  void f(B b, C c) {\n"
                                "    b = c;\n    c = cast<C> b;\n    b = cast<B> c;\n  }\n};"),
            0)
      << ::testing::PrintToString(files.Messages());
}

// A member's slot is the member base of its declaring class, plus its index there, plus the offset
// of that class's block in the class doing the access. The same member can thus have different
// slots in different classes. The numbers depend on the layout of kHierarchy, so adding a member
// to Vehicle, Powered or Loco shifts them.
TEST(CheckerTypingTest, SlotsOfVariablesAsSeenFromTheClass) {
  CheckedFiles files;
  ASSERT_EQ(files.Check("t.gs", kHierarchy), 0);
  // wheels = axles * 2 in Steam.Fire: Vehicle's block sits at 4 in Steam
  // (Loco's at 2), Loco's own members after its two bases' blocks.
  GSNode* statement = BodyOf(files, "Fire");
  // Skips the assignment to pressure and the five declarations of s, other, n, l and v, which
  // brings it to wheels = axles * 2. Inserting a statement before that line in Fire means changing
  // this count.
  for (int i = 0; i < 6; ++i) statement = statement->next;
  ASSERT_EQ(statement->subtype, kOpAssign);
  EXPECT_EQ(statement->child[0]->slot, 6u);   // Vehicle.memberBase 2 + 0 + offset 4
  EXPECT_EQ(statement->child[1]->child[0]->slot, 10u);  // Loco.memberBase 8 + 0 + offset 2
  GSNode* local = BodyOf(files, "Fire")->next;  // int s = Speed(3);
  // Fire has no parameters, so the first local comes right after me, which takes frame slot 0.
  EXPECT_EQ(local->child[1]->child[0]->slot, 1u);  // frame slot after me
  // Frame slots and member slots share the same field and overlap in range. This flag is what
  // tells a local in slot 1 from a member.
  EXPECT_TRUE(local->child[1]->child[0]->flags & kModifierFrameVariable);
}

// The name x stands for an int member, a string local and a float in an inner block. The types are
// made different so that each use shows which declaration it was bound to.
TEST(CheckerTypingTest, InnerDeclarationsHideOuterOnes) {
  CheckedFiles files;
  ASSERT_EQ(files.Check("t.gs", "class A {\n  int x;\n  void f(int y) {\n    x = 1;\n    string x;\n    x = \"a\";\n"
                                "    {\n      float x;\n      x = 1.5;\n    }\n    x = \"b\";\n  }\n};"),
            0)
      << ::testing::PrintToString(files.Messages());
  const GSNode* s = BodyOf(files, "f");
  // The use comes before the local declaration in the same body, so it still means the member:
  // hiding starts at the declaration and not at the opening brace. A has no bases, so its first
  // member is in slot 2.
  EXPECT_EQ(s->child[0]->slot, 2u);  // the member
  EXPECT_EQ(s->child[0]->type, kTypeInt);
  // Steps over the declaration string x; to the assignment that follows it.
  s = s->next->next;
  // This slot happens to equal the member's slot above, so the number alone does not prove that
  // the local was found; the type on the next line does.
  EXPECT_EQ(s->child[0]->slot, 2u);  // frame slot: me, y, then x
  EXPECT_EQ(s->child[0]->type, kTypeString);
  // s->next is the inner block. Its first statement is the declaration of the float and its second
  // the assignment, whose left side is looked at here.
  EXPECT_EQ(s->next->child[0]->next->child[0]->type, kTypeFloat);
  // After the inner block closes, x is the string again: leaving a scope uncovers the declaration
  // it had hidden.
  EXPECT_EQ(s->next->next->child[0]->type, kTypeString);
  // Once the body is checked only the member is left.
  EXPECT_EQ(ClassNamed(files, "A")->members.ElementCount(), 2u);
}

// ---- overloads ---------------------------------------------------------------------

TEST(CheckerOverloadTest, FewestConversionsWinsAndOverridesAreNotAmbiguous) {
  CheckedFiles files;
  // For G(1, 1) the version (int, float) needs one conversion and (float, float) needs two, so the
  // first wins. For G(1.0, 1) the version (float, float) needs one, while neither argument matches
  // (int, float). V(3) fits B and C equally well, but C derives from B and overrides it, so the
  // call is not ambiguous. Two unrelated bases with the same function are, as the "ambiguous
  // siblings" row shows.
  ASSERT_EQ(files.Check("t.gs", R"(class B
{
  public B Next(void) { return me; }
  public int V(void) { return 1; }
  public int V(int x) { return x; }
  public void G(int a, float b) {}
  public void G(float a, float b) {}
  public void H(B[] all) {}
};
class C isclass B
{
  public int V(int x) { return 2; }
  public void F(void)
  {
    G(1, 1);
    G(1.0, 1);
    V(3);
    int n = Next().Next().V();
    C c = me;
    c.V(4);
    B[] list = new B[2];
    H(list);
  }
};
)"),
            0)
      << ::testing::PrintToString(files.Messages());
  const GSNode* call = BodyOf(files, "F");
  EXPECT_STREQ(static_cast<GSSymbol*>(call->link[0])->name, "::G(int,float)");
  call = call->next;
  EXPECT_STREQ(static_cast<GSSymbol*>(call->link[0])->name, "::G(float,float)");
  call = call->next;
  const GSSymbol* v = static_cast<GSSymbol*>(call->link[0]);
  EXPECT_STREQ(v->name, "::V(int)");
  // Both classes have a function named "::V(int)", so only the owner shows that the override was
  // chosen over the base version.
  EXPECT_STREQ(v->owner->name, "C");
  // The value of n is the outermost call, V(), with the two calls of Next inside it. It has type
  // int because the overload without parameters was found in B, the class that Next returns.
  const GSNode* chained = call->next->child[1]->child[1];
  EXPECT_EQ(Describe(chained), "kind 3 int");
  // A call written after '.' is still one call node, told apart from a plain call by this flag.
  // Member access is built differently: there '.' is the operator node and the member name is its
  // child[1].
  EXPECT_TRUE(chained->flags & kFlagMethodCall);
}

// ---- nesting -----------------------------------------------------------------------

TEST(CheckerNestingTest, DeepNestingStopsWithOneReport) {
  // 20 levels must check cleanly and 200 must be refused. Both values are well away from the
  // limit, so this test survives small changes in how the walk uses its stack; the next test pins
  // the exact depths.
  for (const int depth : {20, 200}) {
    std::string expression = "1";
    for (int i = 0; i < depth; ++i) expression = "-(" + expression + ")";
    std::string blocks;
    for (int i = 0; i < depth; ++i) blocks += "{";
    for (int i = 0; i < depth; ++i) blocks += "}";
    // Nests in two ways: unary operators inside one value, and empty blocks. Only the blocks open
    // a scope at each level.
    for (const std::string& body : {"int x = " + expression + ";", blocks}) {
      CheckedFiles files;
      const int errors = files.Check("t.gs", "class A {\n  void f() {\n" + body + "\n  }\n};");
      if (depth == 20) {
        EXPECT_EQ(errors, 0);
        EXPECT_EQ(files.Messages(), std::vector<std::string>{});
      } else {
        // Giving up must end the check. If the walk went on with the outer levels, the same
        // overflow could be reported again for each of them.
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(files.Messages(), std::vector<std::string>{"t.gs(3) : Stack overflow; code nested too deep."});
      }
      // Holds after the refused sources too: scopes already open when the walk gives up must still
      // be closed, or declarations that follow would land in the wrong scope.
      EXPECT_EQ(files.table.Level(), 0);
    }
  }
}

// The walk gives up where a stack of the entries still to come (a node's
// second visit, the children after the one taken) would overflow: each shape
// checks at one depth less than the one given here and gives up at it.
TEST(CheckerNestingTest, EachShapeGivesUpAtItsOwnDepth) {
  const auto repeat = [](const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  };
  const auto source = [](const std::string& body, const std::string& members) {
    return "class A\n{\n  int x;\n" + members + "  int g(int a, int b) { return a; }\n  void f()\n  {\n    int y;\n" +
           body + "\n  }\n};\n";
  };
  // Body and members build source text for a given depth. The one that carries the nesting depends
  // on the depth, while the other ignores it.
  struct Shape {
    const char* name;
    std::function<std::string(int)> body;
    std::function<std::string(int)> members;
    // The smallest depth that is refused; one level less must still check without a message.
    int givesUpAt;
  };
  const auto none = [](int) { return std::string(); };
  // Wraps the constant d times, so negated(2) is "-(-(1))".
  const auto negated = [&](int d) { return repeat("-(", d) + "1" + repeat(")", d); };
  // The depths differ because the shapes leave different numbers of entries waiting at each level.
  // Sums to the right reach 123 but sums to the left only 62, since the right operand waits while
  // the left one is walked. A for costs about twice as much as an if, 61 against 123, and a block
  // around its body brings it down to 41. Changing what the walk pushes, or in which order,
  // changes these figures.
  const std::vector<Shape> shapes = {
      {"blocks", [&](int d) { return repeat("{", d) + repeat("}", d); }, none, 126},
      {"a declarator's value", [&](int d) { return "int z = " + negated(d) + ";"; }, none, 127},
      {"an assigned value", [&](int d) { return "y = " + negated(d) + ";"; }, none, 124},
      {"ifs", [&](int d) { return repeat("if (y) ", d) + "y = 1;"; }, none, 123},
      {"else ifs", [&](int d) { return repeat("if (y) { y = 1; } else ", d) + "y = 2;"; }, none, 121},
      {"fors", [&](int d) { return repeat("for (y = 0; y < 1; y++) ", d) + "y = 1;"; }, none, 61},
      {"fors with blocks", [&](int d) { return repeat("for (y = 0; y < 1; y++) {", d) + "y = 1;" + repeat("}", d); },
       none, 41},
      {"calls in a first argument", [&](int d) { return "y = " + repeat("g(", d) + "1" + repeat(",2)", d) + ";"; }, none,
       123},
      {"calls in a last argument", [&](int d) { return "y = " + repeat("g(1,", d) + "1" + repeat(")", d) + ";"; }, none,
       123},
      {"sums to the right", [&](int d) { return "y = " + repeat("1 + (", d) + "y" + repeat(")", d) + ";"; }, none, 123},
      {"sums to the left", [&](int d) { return "y = " + repeat("(", d) + "y" + repeat(" + 1)", d) + ";"; }, none, 62},
      {"a member's value", [](int) { return std::string("y = 1;"); },
       [&](int d) { return "  int m = " + negated(d) + ";\n"; }, 127},
      {"whiles", [&](int d) { return repeat("while (y) { ", d) + "y = 0;" + repeat(" }", d); }, none, 62},
      {"switches", [&](int d) { return repeat("switch (y) { case 1: ", d) + "y = 0;" + repeat(" default: break; }", d); },
       none, 62},
  };
  for (const Shape& shape : shapes) {
    // The shapes all run inside one test, so a failure would not show which shape and depth it
    // came from without these traces.
    SCOPED_TRACE(shape.name);
    // Testing both sides of the limit pins it exactly: a walk that needs more stack fails at the
    // first depth, and one that needs less fails at the second.
    for (const int depth : {shape.givesUpAt - 1, shape.givesUpAt}) {
      SCOPED_TRACE(depth);
      CheckedFiles files;
      const int errors = files.Check("t.gs", source(shape.body(depth), shape.members(depth)));
      const bool givesUp = depth == shape.givesUpAt;
      EXPECT_EQ(errors, givesUp ? 1 : 0);
      // Placed where the nesting is: in the function's body, or in the member's value.
      const std::string line = shape.members(depth).empty() ? "8" : "4";
      EXPECT_EQ(files.Messages(), givesUp ? std::vector<std::string>{"t.gs(" + line + ") : Stack overflow; code nested too deep."}
                                          : std::vector<std::string>{});
    }
  }
}

// Length must not count as nesting. The loop holds 40000 statements side by side, far beyond the
// depth limit, and has to check without an error. The last one must still know its block and its
// loop, although it is reached only through its siblings.
TEST(CheckerNestingTest, LongListsLinkToTheirStatement) {
  std::string body = "while (1) {\n";
  for (int i = 0; i < 20000; ++i) body += "continue; break;\n";
  CheckedFiles files;
  ASSERT_EQ(files.Check("t.gs", "class A {\n  void f() {\n" + body + "}\n  }\n};"), 0);
  // child[1] of the loop is its block, and child[0] of the block is the first statement of the
  // list.
  const GSNode* loop = BodyOf(files, "f");
  const GSNode* last = LastOf(loop->child[1]->child[0]);
  EXPECT_EQ(last->kind, kStmtBreak);
  // The checker links a break to the statement it leaves, which is the loop and not the block
  // directly around it.
  EXPECT_EQ(last->link[0], loop);
  EXPECT_EQ(last->parent, loop->child[1]);
}

// ---- includes ----------------------------------------------------------------------

TEST(CheckerIncludeTest, IncludesRegisterDeclarationsOnly) {
  // Both files go through the same object, so the classes declared by lib.gs are still in the
  // symbol table when top.gs is checked. The order matters: the second source uses Lib in an
  // expression.
  CheckedFiles files;
  // The include's bodies are not checked; its defines are typed and folded.
  EXPECT_EQ(files.Check("lib.gs",
                        "static class Lib\n{\n  public define float SCALE = 2 * 3;\n  public int Get(void) { return nothing; }\n"
                        "  public float Twice(float x);\n};",
                        true),
            0);
  // Get can be called although its body uses the undeclared name "nothing", because the caller
  // needs only the declaration. The return type fits as well: float times int gives float, and a
  // return must match the declared type exactly.
  EXPECT_EQ(files.Check("top.gs", "include \"lib.gs\"\nclass Top\n{\n  public float f() { return Lib.SCALE * Lib.Get(); }\n};"), 0)
      << ::testing::PrintToString(files.Messages());
  GSClassSymbol* lib = ClassNamed(files, "Lib");
  GSClassSymbol* top = ClassNamed(files, "Top");
  ASSERT_TRUE(lib && top);
  EXPECT_STREQ(lib->declaringFile->name, "lib.gs");
  EXPECT_STREQ(top->declaringFile->name, "top.gs");
  // The value 2 * 3 is folded as an int and then stored as a float, because SCALE is declared
  // float.
  EXPECT_EQ(static_cast<GSVariableSymbol*>(MemberNamed(lib, "SCALE"))->floatValue, 6.0f);
  // Get and the prototype Twice are both counted, so a function without a body still takes its
  // place among the class's functions.
  EXPECT_EQ(lib->ownFunctionCount, 2);
  // Twice has a prototype and no body in the file, which the checker records on the symbol instead
  // of reporting an error.
  EXPECT_TRUE(MemberNamed(lib, "::Twice(float)")->modifiers & kModifierNeverDefined);
  EXPECT_EQ(Describe(BodyOf(files, "f")->child[0]), "op 12 float");
  // The references of the file just checked were counted afresh.
  EXPECT_GE(lib->referenceIndex, 0);
  EXPECT_GE(static_cast<GSSymbol*>(BodyOf(files, "f")->child[0]->child[1]->link[0])->referenceIndex, 0);
}

// Runs the complete pipeline on files from the fixture directory instead of source strings, so the
// includes are found through the compile file list. The list must have its entry before the run.
TEST(CheckerIncludeTest, TwoBasesSharingAnAncestorAreACyclicDerivation) {
  // main.gs derives from Alpha and Beta, which both derive from Common: the
  // layout holds every ancestor once, so the second path to Common is refused.
  ASSERT_TRUE(AppendCompileFileEntry(
      GetCompileFileList(),
      MakeCompileFileEntry(Zun::FilePath((std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/fixtures/scripts").c_str()),
                           Zun::PString())));
  // Declared before the context, which keeps a pointer to it, so the list outlives its user.
  CompilerMessageList messages;
  GSCompileContext compile(&messages);
  EXPECT_EQ(RunCompilePipeline(compile, "main.gs"), 1u);
  // The pipeline adds a closing message naming the file being compiled. It is not an error of its
  // own: the run returns 1 although two messages are queued.
  EXPECT_EQ(Drain(messages), (std::vector<std::string>{"main.gs(4) : Class Main and Common causes cyclic derivation, line 4.",
                                                       ".. while compiling 'main.gs'"}));
  // The includes were checked cleanly before.
  ASSERT_EQ(compile.files.size(), 4u);
  // Index 0 is main.gs, the file with the error. The other three are its includes, which must not
  // be charged with it.
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(compile.files[i]->errorCount, 0u) << compile.files[i]->fileName;
  FinishCompile(compile);
  // The list is reached through a global accessor, so the entry added above would otherwise remain
  // for tests that run later in the same process.
  ClearCompileFileList(GetCompileFileList());
}

TEST(CheckerIncludeTest, ClassesOfAnIncludeRelateThroughTheirBases) {
  CheckedFiles files;
  // The third argument has the file checked as an include. B and C then have to be known as base
  // and derived class in the next file, or the assignments of a C to a B there would be refused.
  EXPECT_EQ(files.Check("lib.gs", "class B { public int x; };\nclass C isclass B { public int y; };", true), 0);
  EXPECT_EQ(files.Check("top.gs", "include \"lib.gs\"\nclass Top\n{\n  public B f(C c) {\n    B b = c;\n"
                                  "    b = new C();\n    c.x = c.y;\n    return b;\n  }\n};"),
            0)
      << ::testing::PrintToString(files.Messages());
  // c.x: B's block sits at 2 in C, x at B's member base 2: slot 4.
  const GSNode* assign = BodyOf(files, "f")->next->next;
  EXPECT_EQ(assign->child[0]->child[1]->slot, 4u);
  // C puts its own members after B's block. That block starts at 2 and is 3 long, two leading
  // slots and x, so y gets slot 5.
  EXPECT_EQ(assign->child[1]->child[1]->slot, 5u);
}

// ---- trees no source can produce ---------------------------------------------------

struct Fragment {
  CheckedFiles files;
  // The first statement of f, which stays part of the tree owned by files. Tests change this node
  // or cut its chain before walking it again.
  GSNode* statement = nullptr;
  explicit Fragment(const char* statements) {
    files.Check("t.gs", std::string("class B { public int x; };\nclass A {\n  B b, c;\n  void f() {\n    ") + statements +
                            "\n  }\n};");
    // Taking the messages empties the list, so what a test reads later comes only from its own
    // walk.
    files.Messages();
    statement = BodyOf(files, "f");
    // Drop the return the check appended.
    GSNode* last = statement;
    while (last->next && last->next->next) last = last->next;
    if (last->next) last->next = nullptr;
  }
  // Checks part of a tree again with a fresh state and gives back only the messages of that walk.
  // No current function is set, so a fragment that depends on one, such as a local declaration or
  // inherited, needs a state built by the test itself.
  std::vector<std::string> Walk(GSNode* root, GSClassSymbol* cls) {
    GSCheckerState state(files.table, files.Last(), false);
    state.currentClass = cls;
    CheckSyntaxTree(state, root);
    return files.Messages();
  }
};

TEST(CheckerFragmentTest, RulesTheGrammarAlreadyKeepsOut) {
  {
    // me in a function outside every class.
    Fragment f("me;");
    // The walk gets no class, so me has no object to refer to. In a parsed source the function
    // would always sit inside a class.
    EXPECT_EQ(f.Walk(f.statement, nullptr), std::vector<std::string>{"t.gs(5) : me keyword invalid in static, line 5."});
  }
  {
    // A local declaration with specifiers.
    Fragment f("int x;");
    GSNode* list = f.statement;
    ASSERT_EQ(list->kind, kDeclVariableList);
    // The flag is set on the finished node, so the checker meets a specifier on a local
    // declaration.
    list->flags |= kSpecPublic;
    GSCheckerState state(f.files.table, f.files.Last(), false);
    state.currentClass = ClassNamed(f.files, "A");
    // The function is looked up under its full name with the empty parameter list; "f" alone would
    // not find it.
    state.currentFunction = static_cast<GSFunctionSymbol*>(MemberNamed(state.currentClass, "::f()"));
    EXPECT_FALSE(CheckSyntaxTree(state, list));
    EXPECT_EQ(f.files.Messages(),
              std::vector<std::string>{"t.gs(5) : variable declaration has illegal specifiers, line 5."});
  }
  {
    // A member whose class has gone: reached through '.', and assigned.
    Fragment f("b.x;\n    c = b;");
    GSClassSymbol* a = ClassNamed(f.files, "A");
    // Renames the class recorded on the member symbol b. The declaration has already passed its
    // own check, so the missing class is first noticed when b is used.
    MemberNamed(a, "b")->className = "Nope";
    // The second statement is saved before the chain is cut, so that each can be walked alone. The
    // same missing class gives different messages: going through '.' reports an internal error,
    // while the assignment names the class.
    GSNode* assign = f.statement->next;
    f.statement->next = nullptr;
    EXPECT_EQ(f.Walk(f.statement, a), std::vector<std::string>{"t.gs(5) : Internal compiler error"});
    EXPECT_EQ(f.Walk(assign, a), std::vector<std::string>{"t.gs(6) : class Nope not defined, line 6."});
  }
  {
    // inherited in a function whose name has no short name.
    Fragment f("inherited();");
    GSCheckerState state(f.files.table, f.files.Last(), false);
    state.currentClass = ClassNamed(f.files, "A");
    // The name has a parameter list but no function name in front of it, so there is nothing from
    // which inherited could build the name of the base function to look for.
    GSFunctionSymbol nameless("()");
    state.currentFunction = &nameless;
    EXPECT_FALSE(CheckSyntaxTree(state, f.statement));
    EXPECT_EQ(f.files.Messages(),
              std::vector<std::string>{"t.gs(5) : internal compiler error while parsing 'inherited', line 5."});
  }
  {
    // A node of no known category.
    Fragment f("1;");
    f.statement->category = 7;
    EXPECT_EQ(f.Walk(f.statement, nullptr), std::vector<std::string>{"t.gs(5) : Internal compiler error."});
  }
}

// Member slots must stay within 32767, the largest signed 16-bit value. A class without bases
// starts at slot 2, so it has room for 32766 variables.
TEST(CheckerSlotsTest, SlotsPast16BitsAreRefused) {
  std::string members = "class A {\n  int m0";
  // Together with m0 this gives 32767 variables. The last one, m32766, would need slot 2 + 32766 =
  // 32768, one past the limit.
  for (int i = 1; i <= 32766; ++i) members += ", m" + std::to_string(i);
  CheckedFiles files;
  EXPECT_EQ(files.Check("t.gs", members + ";\n};"), 1);
  EXPECT_EQ(files.Messages(), std::vector<std::string>{"t.gs(2) : too many variables in A, line 2."});
  // One fewer fits: the last member takes slot 32767.
  CheckedFiles fits;
  // Cutting at the last comma removes m32766 and leaves m32765 at the end, which gets slot 2 +
  // 32765 = 32767.
  EXPECT_EQ(fits.Check("t.gs", members.substr(0, members.rfind(',')) + ";\n};"), 0);
}

// ---- class layout and function linking --------------------------------------------

TEST(ClassLayoutTest, BlocksOfBasesThenOwnMembers) {
  CheckedFiles files;
  ASSERT_EQ(files.Check("t.gs", kHierarchy), 0);
  GSClassSymbol* vehicle = ClassNamed(files, "Vehicle");
  GSClassSymbol* powered = ClassNamed(files, "Powered");
  GSClassSymbol* loco = ClassNamed(files, "Loco");
  GSClassSymbol* steam = ClassNamed(files, "Steam");
  ASSERT_TRUE(vehicle && powered && loco && steam);
  // A class without bases starts its own members at slot 2, so a block is always two longer than
  // its member count. Vehicle with one member takes 3 slots, which is why the next block in Loco
  // begins at 5.
  EXPECT_EQ(vehicle->memberBase, 2);
  EXPECT_EQ(vehicle->functionBase, 0);
  // Loco: Vehicle's block at 2 (its first member at 4), Powered's at 5.
  ASSERT_EQ(loco->bases.size(), 2u);
  EXPECT_EQ(loco->bases[0].base, vehicle);
  EXPECT_EQ(loco->bases[0].memberOffset, 2);
  EXPECT_EQ(loco->bases[1].memberOffset, 5);
  // Functions have no leading slots, unlike members. Vehicle has two functions, so Powered's part
  // starts at 2.
  EXPECT_EQ(loco->bases[1].functionOffset, 2);
  // Powered's block starts at 5 and is 3 long, so Loco's own members begin at 8. Likewise its own
  // functions follow the two of Vehicle and the one of Powered, at 3.
  EXPECT_EQ(loco->memberBase, 8);
  EXPECT_EQ(loco->functionBase, 3);
  // Steam reaches Vehicle and Powered through Loco.
  ASSERT_EQ(steam->bases.size(), 3u);
  EXPECT_EQ(steam->bases[1].base, vehicle);
  // Offsets add up along the way: Loco's block is at 2 in Steam and Vehicle's at 2 in Loco, which
  // gives 4. Powered follows the same rule with 2 + 5 = 7.
  EXPECT_EQ(steam->bases[1].memberOffset, 4);
  // An inherited base is listed like a direct one, so that its offset can be read without walking
  // the hierarchy. The flag keeps the two kinds apart.
  EXPECT_FALSE(steam->bases[1].direct);
  EXPECT_EQ(steam->bases[2].memberOffset, 7);
  // Loco's block is 9 long, its member base 8 plus axles, and starts at 2. Steam's pressure
  // therefore comes at 11.
  EXPECT_EQ(steam->memberBase, 11);
  // Loco has 5 function slots, 3 from its bases and 2 of its own, and Steam's own functions follow
  // them.
  EXPECT_EQ(steam->functionBase, 5);
}

TEST(ClassLayoutTest, FunctionTablePutsOverridesAtEveryOverriddenSlot) {
  CheckedFiles files;
  ASSERT_EQ(files.Check("t.gs", kHierarchy), 0);
  GSClassSymbol* steam = ClassNamed(files, "Steam");
  std::vector<GSFunctionSymbolExt> table;
  ASSERT_TRUE(BuildFunctionTable(*steam, *steam, table, &files.messages));
  std::vector<std::string> entries;
  for (const GSFunctionSymbolExt& e : table)
    entries.push_back(std::string(e.function->owner->name) + e.function->name + "@" + std::to_string(e.memberOffset));
  // The order is Vehicle's two functions, Powered's one, Loco's two and then Steam's own two. Name
  // is overridden in Steam, so it fills Vehicle's slot 1, Loco's slot 4 and its own slot 5. The
  // number after @ is where the block of the function's owner starts in Steam: 2 for Loco, 7 for
  // Powered and 0 for Steam itself.
  EXPECT_EQ(entries, (std::vector<std::string>{"Loco::Speed(int)@2", "Steam::Name()@0", "Powered::Power()@7",
                                                "Loco::Speed(int)@2", "Steam::Name()@0", "Steam::Name()@0",
                                                "Steam::Fire()@0"}));
  // One entry for each function slot of the bases plus Steam's own: 5 + 2 = 7. Overridden
  // functions keep their slots, so a call compiled against a base class finds the override at the
  // same index.
  EXPECT_EQ(static_cast<int32_t>(table.size()), steam->functionBase + steam->ownFunctionCount);
  // Calls name the slot as seen from the class they go through: Power() in
  // Steam is Powered's slot 0 at Powered's function offset 2 in Steam.
  const GSNode* call = BodyOf(files, "Fire")->child[1]->child[1];
  ASSERT_EQ(call->kind, kExprCall);
  EXPECT_EQ(call->slot, 2u);
  EXPECT_EQ(call->codeWord[0], 1u);
  // Neither Loco nor Steam overrides Power, so the table holds the very function the checker
  // linked to the call.
  EXPECT_EQ(table[call->slot].function, call->link[0]);
}

TEST(ClassLayoutTest, OverrideWithAnotherReturnTypeFailsTheTable) {
  // The checker refuses such an override; a table built from symbols that
  // disagree still fails with the signature named.
  CheckedFiles files;
  // The source itself is valid, with int in both classes. The disagreement has to be made
  // afterwards, because a source containing it would not pass the check.
  ASSERT_EQ(files.Check("t.gs", "class A { public int f() { return 1; } };\nclass B isclass A { public int f() { return 2; } };"), 0);
  GSClassSymbol* b = ClassNamed(files, "B");
  auto* f = static_cast<GSFunctionSymbol*>(MemberNamed(b, "::f()"));
  ASSERT_TRUE(f);
  // The return type is the part of the signature before the @. Members are found by name and not
  // by signature, so f still overrides A's f and only the return type differs.
  f->signature = "$float@B::f()";
  std::vector<GSFunctionSymbolExt> table;
  EXPECT_FALSE(BuildFunctionTable(*b, *b, table, &files.messages));
  EXPECT_EQ(files.Messages(), std::vector<std::string>{"Wrong return type on function: $float@B::f()"});
}

}  // namespace
