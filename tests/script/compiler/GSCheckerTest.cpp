// The checker over real GS sources: every message it gives, clean programs,
// typing, folding, overloads and the nesting limit.

#include "script/compiler/GSChecker.h"

#include <gtest/gtest.h>

#include "CheckerTestSupport.h"

#include <string>
#include <vector>

#include "script/compiler/GSSymbol.h"
#include "script/compiler/GSSyntaxNode.h"

namespace {

using namespace GSCompiler;

struct MessageCase {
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

TEST_P(CheckerMessages, ReportsWithLine) {
  const MessageCase& c = GetParam();
  CheckedFiles files;
  const int errors = files.Check("t.gs", c.source);
  std::vector<std::string> expected;
  for (const std::string& m : c.messages) expected.push_back("t.gs(" + m);
  EXPECT_EQ(files.Messages(), expected);
  EXPECT_EQ(errors, static_cast<int>(expected.size()));
}

INSTANTIATE_TEST_SUITE_P(AllMessages, CheckerMessages, ::testing::ValuesIn(kMessageCases),
                         [](const ::testing::TestParamInfo<MessageCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
