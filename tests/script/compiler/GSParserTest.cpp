/*
 * Feeds short scripts to the parser and compares what comes out with text dumps of the tree or
 * with the exact list of messages. A small holder runs one source through ParseScriptText and
 * keeps its messages, context and result together, so a test can go on to walk the tree. The first
 * tests are tables of source and expected dump; later ones cover line numbers, errors, size limits
 * and a fixture script. The last two run the same source through ParseScriptText and through
 * ParseScriptTree with a scanner of its own, and ask for equal results, messages and node records.
 */
#include "script/compiler/GSParser.h"

#include <gtest/gtest.h>

#include "FrontEndTestSupport.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script/compiler/CompilerMessageList.h"
#include "script/compiler/GSLexer.h"
#include "script/compiler/GSParseContext.h"
#include "script/compiler/GSSyntaxNode.h"

namespace {

using namespace GSCompiler;

// The order of the members matters: file is built with the address of messages, and members are
// constructed in the order they are declared and destroyed in reverse, so the list exists before
// the context and outlives it.
struct Parsed {
  CompilerMessageList messages;
  GSParseContext file{&messages};
  uint32_t result = 0;

  explicit Parsed(const std::string& source) {
    file.fileName = "t.gs";
    // The length goes in beside the pointer, so a source may hold a zero byte in its middle; one
    // of the error cases relies on that.
    result = ParseScriptText(file, source.data(), static_cast<uint32_t>(source.size()));
  }
};

// The statement list of the body of f in a class around the statements.
std::string DumpBody(const std::string& statements) {
  Parsed p("class A { void f() { " + statements + " } };");
  EXPECT_EQ(p.result, 0u) << statements;
  // After a failed parse there is no tree to follow. The first message in angle brackets is
  // returned instead, so the comparison in the calling test fails and shows the reason.
  if (p.result) return "<" + Drain(p.messages).front() + ">";
  // A class node keeps its members in child[2]. A function node has its return type, name,
  // parameters and body in child[0] to child[3], and child[0] of the body block is the first
  // statement. A body that holds just ";" has no statement node, so its dump is empty.
  const GSNode* function = p.file.tree->child[2];
  return DumpTree(function->child[3]->child[0]);
}

// In the dumps a node is written in parentheses with its operator or name first. Square brackets
// group a list of several nodes, _ stands for an empty child with a filled one after it, and
// braces hold flags. Empty children at the end are left out: "a[1, ];" gives ([,] a 1), while "a[,
// 2];" gives ([,] a _ 2).
struct TreeCase {
  std::string source;
  std::string dump;
};

// Besides precedence, the rows fix how literals become values. 0xFFFFFFFF and 99999999999 both end
// at 2147483647, the largest signed 32-bit number. The character with byte E9 gives -23, because
// the byte is taken as signed: 233 - 256 = -23. In "++a--" the postfix operator binds first, so
// the decrement is the inner node.
TEST(GSParserTest, ExpressionsKeepPrecedenceAndAssociativity) {
  const std::vector<TreeCase> cases = {
      {"a = b = c;", "(= a (= b c)){d}"},
      {"a - b - c;", "(- (- a b) c){d}"},
      {"a + b * c;", "(+ a (* b c)){d}"},
      {"a % b / c;", "(/ (% a b) c){d}"},
      {"a or b and c;", "(or a (and b c)){d}"},
      {"a and b or c;", "(or (and a b) c){d}"},
      {"a | b ^ c & d;", "(| a (^ b (& c d))){d}"},
      {"a == b < c << d + e;", "(== a (< b (<< c (+ d e)))){d}"},
      {"a != b >= c >> d;", "(!= a (>= b (>> c d))){d}"},
      {"a <= b > c;", "(> (<= a b) c){d}"},
      {"-a * !b;", "(* (- a) (! b)){d}"},
      {"~+a;", "(~ (+ a)){d}"},
      {"++a--;", "(++ (-- a)){d}"},
      {"--a++;", "(-- (++ a)){d}"},
      {"(a + b) * c;", "(* (+ a b) c){d}"},
      {"a, b = c, d;", "a{d} (= b c){d} d{d}"},
      {"x = 0xFFFFFFFF;", "(= x 2147483647){d}"},
      {"x = 0x7fffffff + 0x0;", "(= x (+ 2147483647 0)){d}"},
      {"x = 99999999999;", "(= x 2147483647){d}"},
      {"x = 'A' + '\\n' + '\xE9';", "(= x (+ (+ 65 10) -23)){d}"},
      {"x = 1.5 + .25 + 2.;", "(= x (+ (+ 1.5f 0.25f) 2f)){d}"},
      {"x = \"a\\tb\";", "(= x \"a\tb\"){d}"},
      {"x = true != false;", "(= x (!= true false)){d}"},
      {"me.x = null;", "(= (. me .x) null){d}"},
  };
  // A mismatch doesn't stop the loop, so one run shows all the rows that differ, each with its
  // source.
  for (const TreeCase& c : cases) EXPECT_EQ(DumpBody(c.source), c.dump) << c.source;
}

// Some member calls get nodes of their own: size, copy and isclass become operators with the
// object as first operand, while "o.m(1)" stays a call on a member. For new, child[0] is the type,
// the second child an array length and the third the constructor arguments. So "new int[3]" fills
// the second, and "new Foo(1, 2)" leaves it empty and fills the third.
TEST(GSParserTest, PostfixCastAndNewForms) {
  const std::vector<TreeCase> cases = {
      {"a[1];", "([] a 1){d}"},
      {"a[1, 2];", "([,] a 1 2){d}"},
      {"a[, 2];", "([,] a _ 2){d}"},
      {"a[1, ];", "([,] a 1){d}"},
      {"f();", "(call f){d}"},
      {"f(1, x = 2);", "(call f [1 (= x 2)]){d}"},
      {"o.m(1);", "(call (. o .m) 1){d}"},
      {"o.x.y;", "(. (. o .x) .y){d}"},
      {"s.size();", "(size s){d}"},
      {"o.isclass(Foo);", "(isclass o 'Foo'){d}"},
      {"a.copy(b);", "(copy a b){d}"},
      {"(int) x;", "(() <int> x){d}"},
      {"(float[]) x;", "(() <float[]> x){d}"},
      {"(string) -x;", "(() <string> (- x)){d}"},
      {"cast<Foo> x;", "(() <Foo> x){d}"},
      {"cast<Foo[]> x;", "(() <Foo[]> x){d}"},
      {"cast<int> x;", "(() <int> x){d}"},
      {"new int[3];", "(new <int[]> 3){d}"},
      {"new Foo[n + 1];", "(new <Foo[]> (+ n 1)){d}"},
      {"new Foo();", "(new <Foo>){d}"},
      {"new Foo(1, 2);", "(new <Foo> _ [1 2]){d}"},
      {"new string();", "(new <string>){d}"},
  };
  for (const TreeCase& c : cases) EXPECT_EQ(DumpBody(c.source), c.dump) << c.source;

  // new Foo[3] makes an object[] whose name child is the class name.
  Parsed p("class A { void f() { new Foo[3]; } };");
  // The lines below follow pointers into the tree, so the test must stop here if the parse failed.
  ASSERT_EQ(p.result, 0u);
  // The dump writes the type as <Foo[]> without showing how it is stored, so the node is opened by
  // hand: the subtype says array of objects, and the class name hangs below the type as a child.
  const GSNode* op = p.file.tree->child[2]->child[3]->child[0];
  ASSERT_EQ(op->subtype, kOpNew);
  EXPECT_EQ(op->child[0]->subtype, kTypeObjectArray);
  ASSERT_NE(op->child[0]->child[0], nullptr);
  EXPECT_EQ(op->child[0]->child[0]->kind, kDeclName);
  EXPECT_STREQ(op->child[0]->child[0]->text, "Foo");
}

// Labels, case, default and "on" are nodes in the statement list, in front of the statements they
// introduce, and don't contain them. An else goes to the nearest if. The children of for are
// start, condition, body and step, so the step comes after the body in the dump. In a condition
// such as "i, j" the last expression keeps its value, so i carries {d} and j doesn't.
TEST(GSParserTest, StatementsBuildTheirNodes) {
  const std::vector<TreeCase> cases = {
      {"return;", "(return)"},
      {"return x;", "(return x)"},
      {"break; continue; goto done;", "(break) (continue) (goto 'done')"},
      {"done: x;", "(label 'done') x{d}"},
      {"x: y: ;", "(label 'x') (label 'y')"},
      {";", ""},
      {"{ { } }", "(block (block))"},
      {"if (a) b; else c;", "(if a b{d} c{d})"},
      {"if (a) if (b) c; else d;", "(if a (if b c{d} d{d}))"},
      {"while (a) {}", "(while a (block))"},
      {"for (;;) x;", "(for _ _ x{d})"},
      {"for (i = 0; i < n; i++) x;", "(for (= i 0){d} (< i n) x{d} (++ i))"},
      {"for (i = 0, j = 0; i, j; ) ;", "(for [(= i 0){d} (= j 0){d}] [i{d} j])"},
      {"switch (x) { case 1: case 2: f(); break; default: g(); }",
       "(switch x (block [(case 1) (case 2) (call f){d} (break) (default) (call g){d}]))"},
      {"wait() { on \"Train\", \"Stop\": x; on \"Train\", \"Go\", msg: { } }",
       "(wait (block [(on \"Train\" \"Stop\") x{d} (on \"Train\" \"Go\" msg) (block)]))"},
      {"int a, b = 3 + 1; Foo f; Foo[] fs; string[] s;",
       "(vars <int> [(declarator 'a') (declarator 'b' (+ 3 1))]) (vars <Foo> (declarator 'f')) "
       "(vars <Foo[]> (declarator 'fs')) (vars <string[]> (declarator 's'))"},
  };
  for (const TreeCase& c : cases) EXPECT_EQ(DumpBody(c.source), c.dump) << c.source;
}

// Include names come out in lower case with the escaped backslash undone. Specifiers are dumped in
// a fixed order, not that of the source: "secured public" gives {public secured}. A parameter list
// of just void equals an empty one, and a function without a body becomes a prototype.
TEST(GSParserTest, DeclarationsCarryTheirSpecifiers) {
  const std::vector<TreeCase> cases = {
      {"class A {};", "(class 'A')"},
      {"include \"Lib\\\\Common.GS\"\ninclude \"b.gs\" class A {}; class B isclass A {};",
       "(include 'lib\\\\common.gs') (include 'b.gs') (class 'A') (class 'B' A)"},
      {"static final class A isclass B, C {\n"
       "  public int x;\n"
       "  define string s = \"v\";\n"
       "  native void f(int a, Foo[] b);\n"
       "  thread void g() { }\n"
       "  int h(void) { return 1; }\n"
       "  Foo k(object o);\n"
       "};",
       "(class 'A' [B C] [(vars <int> (declarator 'x')){public} (vars <string> (declarator 's' \"v\")){define} "
       "(prototype <void> 'f' [(param <int> 'a') (param <Foo[]> 'b')]){native} "
       "(function <void> 'g' _ (block){body}){thread} (function <int> 'h' _ (block (return 1)){body}) "
       "(prototype <Foo> 'k' (param <object> 'o'))]){static final}"},
      {"game class G { secured public void f(); };",
       "(class 'G' _ (prototype <void> 'f'){public secured}){game}"},
  };
  for (const TreeCase& c : cases) {
    Parsed p(c.source);
    ASSERT_EQ(p.result, 0u) << c.source;
    EXPECT_EQ(DumpTree(p.file.tree), c.dump) << c.source;
  }
}

TEST(GSParserTest, NodesTakeTheLineOfTheScanner) {
  Parsed p("class A\n{\n  void f()\n  {\n    x =\n      1;\n  }\n};\n");
  ASSERT_EQ(p.result, 0u);
  const GSNode* cls = p.file.tree;
  const GSNode* function = cls->child[2];
  const GSNode* assign = function->child[3]->child[0];
  EXPECT_EQ(assign->line, 6);           // built once the ';' was read
  EXPECT_EQ(assign->child[0]->line, 5);
  EXPECT_EQ(function->line, 7);
  EXPECT_EQ(cls->line, 8);
  // Parsing leaves the expression without a type and without a link to its parent.
  EXPECT_EQ(assign->type, kTypeUntyped);
  EXPECT_EQ(assign->parent, nullptr);
}

struct ErrorCase {
  std::string source;
  std::string message;
};

TEST(GSParserTest, SyntaxErrorsReportOnceWithTheirLine) {
  const std::vector<ErrorCase> cases = {
      {"", "t.gs(1) : parse error, line 1"},
      {"include \"a.gs\"\n", "t.gs(2) : parse error, line 2"},
      {"class A {}", "t.gs(1) : parse error, line 1"},
      {"class A {}\n\n", "t.gs(3) : parse error, line 3"},
      {"class A { @ };", "t.gs(1) : parse error, line 1"},
      {"class A {\n  void f() {\n    x = ;\n  }\n};", "t.gs(3) : parse error, line 3"},
      {"class A { void f() { int x = 1 } };", "t.gs(1) : parse error, line 1"},
      {"class A { void f() { s = \"abc; } };", "t.gs(1) : parse error, line 1"},
      {"class A { void f() { a && b; } };", "t.gs(1) : parse error, line 1"},
      {"class A { void f() { 1.5e3; } };", "t.gs(1) : parse error, line 1"},
      {"class A { void f() { x = ''; } };", "t.gs(1) : parse error, line 1"},
      {"class A { void f() { new Foo[]; } };", "t.gs(1) : parse error, line 1"},
      {"public include \"a.gs\" class A {};", "t.gs(1) : parse error, line 1"},
      {"class A {}; include \"a.gs\"", "t.gs(1) : parse error, line 1"},
      {"class A { void f() { return } };", "t.gs(1) : parse error, line 1"},
      {"class A {};;", "t.gs(1) : parse error, line 1"},
      {"\x01\x02\xff\xfe", "t.gs(1) : parse error, line 1"},
      {std::string("class A {};\0class B {};", 23), "t.gs(1) : parse error, line 1"},
      {"class A { void f() { s = \"" + std::string(17000, 'z') + "\"; } };",
       "t.gs(1) : input buffer overflow, can't enlarge buffer because scanner uses REJECT"},
      {"class A { void f() { x = " + std::string(12000, '(') + "1" + std::string(12000, ')') + "; } };",
       "t.gs(1) : parser stack overflow, line 1"},
      {"class A { void f() " + std::string(12000, '{') + std::string(12000, '}') + " };",
       "t.gs(1) : parser stack overflow, line 1"},
  };
  for (const ErrorCase& c : cases) {
    Parsed p(c.source);
    // Some of these sources are many thousands of characters long, so the failure text shows just
    // the first 80.
    EXPECT_EQ(p.result, 1u) << c.source.substr(0, 80);
    EXPECT_EQ(p.file.errorCount, 1u) << c.source.substr(0, 80);
    // Comparing the whole list, not just its first entry, also fails if a second message follows
    // the first.
    EXPECT_EQ(Drain(p.messages), std::vector<std::string>{c.message}) << c.source.substr(0, 80);
    // A failed parse leaves no partial tree behind.
    EXPECT_EQ(p.file.tree, nullptr);
  }
}

TEST(GSParserTest, OverlongTokenAtAnyNestingDepthReportsOnce) {
  // Whatever depth the token is read at (below, at or past the depth where
  // the source is handed to the table-driven parser) it is one failure.
  const std::string token = "\"" + std::string(17000, 'z') + "\"";
  for (int depth = 0; depth <= 1100; ++depth) {
    // The parentheses are left open on purpose. The string, 17002 characters with its quotes,
    // stops the scanner before a closing one could be read.
    Parsed p("class A { void f() { x = " + std::string(size_t(depth), '(') + token + "; } };");
    EXPECT_EQ(p.result, 1u) << depth;
    EXPECT_EQ(p.file.errorCount, 1u) << depth;
    EXPECT_EQ(Drain(p.messages),
              std::vector<std::string>{"t.gs(1) : input buffer overflow, can't enlarge buffer because scanner uses REJECT"})
        << depth;
  }
}

TEST(GSParserTest, AcceptedOddities) {
  // An unterminated block comment ends the text quietly; a last-line comment
  // without a line end is skipped.
  for (const std::string source : {"class A {}; /* never\nclosed", "class A {}; // last"}) {
    Parsed p(source);
    EXPECT_EQ(p.result, 0u) << source;
    EXPECT_EQ(DumpTree(p.file.tree), "(class 'A')");
  }
  // Nesting well inside the parser's stack is fine.
  const std::string deep = "class A { void f() { x = " + std::string(2000, '(') + "1" + std::string(2000, ')') + "; } };";
  // 2000 levels are accepted here, while the 12000 levels among the error cases overflow the
  // stack.
  EXPECT_EQ(Parsed(deep).result, 0u);
  // Long lists stay flat on the parser's stack and cost linear time.
  std::string list = "class A { void f() { x";
  for (int i = 0; i < 100000; ++i) list += ", x";
  list += "; } };";
  Parsed wide(list);
  // The next lines go through the tree, which is null after a failure.
  ASSERT_EQ(wide.result, 0u);
  // Each expression of the comma list is a sibling of its own, reached through next. The first x
  // and the 100000 added ones make 100001, and all of them must be flagged as discarded.
  int discarded = 0;
  for (const GSNode* n = wide.file.tree->child[2]->child[3]->child[0]; n; n = n->next)
    discarded += (n->flags & kFlagDiscarded) ? 1 : 0;
  EXPECT_EQ(discarded, 100001);
}

TEST(GSParserTest, RealScriptParsesCompletely) {
  // Binary mode keeps the line ends of the script as they are on disk.
  std::ifstream in(std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/fixtures/scripts/yard.gs", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  Parsed p(text.str());
  // The text behind the macro is evaluated just when the check fails, so front() isn't called on
  // the empty list of a good parse. A fixture that can't be opened gives an empty text, which the
  // parser refuses, so the test ends here.
  ASSERT_EQ(p.result, 0u) << Drain(p.messages).front();
  // Top-level declarations form one chain through next, in source order: the include, then the two
  // classes, and nothing after them.
  const GSNode* include = p.file.tree;
  ASSERT_EQ(include->kind, kDeclInclude);
  EXPECT_STREQ(include->child[0]->text, "common.gs");
  const GSNode* math = include->next;
  const GSNode* yard = math->next;
  ASSERT_NE(yard, nullptr);
  EXPECT_EQ(yard->next, nullptr);
  EXPECT_EQ(math->flags, kSpecStatic);
  EXPECT_EQ(yard->flags, kSpecFinal | kSpecGame);
  EXPECT_EQ(DumpTree(yard->child[1]), "Common YardMath");
  int members = 0;
  for (const GSNode* m = yard->child[2]; m; m = m->next) ++members;
  EXPECT_EQ(members, 12);
  // The member list of the first class is four defines and one function. The value of NAME is
  // dumped with its escapes already turned into real quotes and a real line end, and the "else if"
  // shows up as an if in the third child of the outer one.
  const GSNode* defines = math->child[2];
  EXPECT_EQ(DumpTree(defines), 
            "(vars <int> (declarator 'TRACKS' 12)){define} (vars <float> (declarator 'SPACING' 12.5f)){define} "
            "(vars <string> (declarator 'NAME' \"Yard \"North\"\n\")){define} "
            "(vars <bool> (declarator 'ENABLED' true)){define} "
            "(function <int> 'Clamp' [(param <int> 'v') (param <int> 'lo') (param <int> 'hi')] "
            "(block [(if (< v lo) (return lo) (if (> v hi) (return hi))) (return v)]){body}){public}");
}

// Every field the parsers set, with the lines, for the whole chain. With a
// stack of its own: the trees of deep nestings are dumped too.
void DumpRecords(const GSNode* chain, std::string& out) {
  // A chain still to dump, or (with no chain) a text to append.
  struct Step {
    const GSNode* chain;
    const char* text;
  };
  // The vector works as a stack of pending output, so a tree with thousands of levels takes heap
  // memory instead of call depth.
  std::vector<Step> steps{{chain, nullptr}};
  while (!steps.empty()) {
    const Step step = steps.back();
    steps.pop_back();
    // A step with neither chain nor text comes from an empty child or the end of a chain and
    // writes nothing. The brackets around an empty child are steps of their own, so it still shows
    // as " []" and keeps the later children in their places.
    if (!step.chain) {
      if (step.text) out += step.text;
      continue;
    }
    const GSNode* n = step.chain;
    // A node with an empty text writes two quotes and a node without a text writes nothing, so the
    // two can't be taken for each other.
    out += "(" + std::to_string(n->category) + "," + std::to_string(n->kind) + "," + std::to_string(n->subtype) + " L" +
           std::to_string(n->line) + " F" + std::to_string(n->flags) + " I" + std::to_string(n->intValue) + " V" +
           std::to_string(n->floatValue) + (n->text ? " '" + std::string(n->text) + "'" : std::string());
    // Taken from the back: the children in order, the closing, the next node.
    steps.push_back({n->next, nullptr});
    steps.push_back({nullptr, ")"});
    // The test compares before it decrements, so the unsigned index runs from the last child down
    // to 0 without wrapping inside the body.
    for (size_t i = std::size(n->child); i-- > 0;) {
      steps.push_back({nullptr, "]"});
      steps.push_back({n->child[i], nullptr});
      steps.push_back({nullptr, " ["});
    }
  }
}

// Holds strings instead of node pointers, because it is compared after the context and the message
// list of ParseWith have gone out of scope.
struct ParseOutcome {
  uint32_t result;
  std::vector<std::string> messages;
  std::string records;
};

// Runs one source through the chosen entry point with a fresh context, so that two calls share
// nothing. The table-driven way needs a scanner made by the caller, while ParseScriptText takes
// the text itself.
ParseOutcome ParseWith(const std::string& source, bool tableDriven) {
  CompilerMessageList messages;
  GSParseContext file(&messages);
  file.fileName = "t.gs";
  ParseOutcome outcome;
  if (tableDriven) {
    yyFlexLexer scanner(source.data(), static_cast<uint32_t>(source.size()));
    outcome.result = ParseScriptTree(scanner, file);
  } else {
    outcome.result = ParseScriptText(file, source.data(), static_cast<uint32_t>(source.size()));
  }
  outcome.messages = Drain(messages);
  // After a failure the tree is null and the records stay empty, so failed parses are compared by
  // result and messages alone.
  DumpRecords(file.tree, outcome.records);
  return outcome;
}

TEST(GSParserTest, SourcesAreParsedAsTheTableDrivenParserParsesThem) {
  // Every construct, nodes ending on other lines than they start, and every
  // cut of it: each cut stops both parsers at the same token, or at the end.
  const std::string source =
      "include \"a.gs\"\ninclude \"b.gs\"\n"
      "static final class A isclass B,\n C {\n"
      "  define public int K = 3 + 4 * 2, L;\n"
      "  native Foo[] f(void);\n  int g(void x, Foo[] y, string s);\n  thread void h() {}\n"
      "  public object k(int a, float b)\n  {\n"
      "    int i = 0, j; Foo o; Foo[] arr; bool[] flags;\n"
      "    for (i = 0, j = 1; i < a\n; i++) { continue; }\n    for (;;) break;\n"
      "    while (!(a == 1 or b != 2.5 and a <= 3)) a = a - 1 >> 2 << 1 | 3 & 4 ^ 5;\n"
      "    if (a) if (b) a--; else --a;\n    else { ++a; }\n"
      "    switch (a) { case 1: case -2: a = 1; break; default: label: a = 2; }\n"
      "    wait() { on \"x\", \"y\": return null; on \"x\", \"y\", o: ; }\n"
      "    goto label;\n"
      "    o = cast<Foo> me.k(1, 2.0)[1, ][, 2][1, 2][0].size().copy(o).isclass(Foo);\n"
      "    arr = new Foo[a % 3]; o = new Foo(); o = new Foo(1, 'c'); s = new string[2]; o = new int();\n"
      "    a = (int)(float[]) -+~a / 0x1F * (a, 007) - \"s\\n\" + true - false;\n"
      "    return\n      me;\n  }\n};\n"
      "class D {};\n";
  // The bound is inclusive: cut 0 tries the empty text, and the last cut tries the whole source.
  for (size_t cut = 0; cut <= source.size(); ++cut) {
    const std::string piece = source.substr(0, cut);
    const ParseOutcome descent = ParseWith(piece, false);
    const ParseOutcome table = ParseWith(piece, true);
    EXPECT_EQ(descent.result, table.result) << piece;
    EXPECT_EQ(descent.messages, table.messages) << piece;
    EXPECT_EQ(descent.records, table.records) << piece;
  }
  // Agreement would also hold if both parsers refused the source, so the uncut text must be
  // accepted as well.
  const ParseOutcome whole = ParseWith(source, false);
  EXPECT_EQ(whole.result, 0u) << (whole.messages.empty() ? "" : whole.messages.front());
}

TEST(GSParserTest, DeepNestingEndsAsInTheTableDrivenParser) {
  // Nestings of every shape, below, at and past the depth where the source
  // is handed to the table-driven parser and past that parser's stack: both
  // parse it alike, or both report the same overflow.
  struct Shape {
    // open and close are repeated depth times around inner. With "f(", "1" and ")" a depth of 3
    // gives f(f(f(1))).
    std::string open, inner, close;
  };
  const std::vector<Shape> shapes = {
      {"f(", "1", ")"},          {"a[", "1", "]"},           {"a + f(", "b", ")"},
      {"f(x, a * g(", "1", "))"}, {"o.copy(", "o", ")"},        {"(", "1", ")"},
      {"-", "x", ""},            {"(int)", "x", ""},          {"a = ", "b", ""},
      {"a or b and c | d ^ e & f == g < h << i + j * k(", "1", ")"},
  };
  for (const Shape& shape : shapes) {
    // The depth counts repeats, not levels: "f(x, a * g(" opens two parentheses each time, so 5000
    // repeats nest 10000 of them.
    for (const int depth : {100, 250, 334, 500, 501, 1000, 1700, 2500, 5000}) {
      std::string source = "class A { void f() { x = ";
      for (int i = 0; i < depth; ++i) source += shape.open;
      source += shape.inner;
      for (int i = 0; i < depth; ++i) source += shape.close;
      source += "; } };";
      // Which depths are accepted isn't fixed here; the two parsers just have to agree on each.
      const ParseOutcome descent = ParseWith(source, false);
      const ParseOutcome table = ParseWith(source, true);
      EXPECT_EQ(descent.result, table.result) << shape.open << " " << depth;
      EXPECT_EQ(descent.messages, table.messages) << shape.open << " " << depth;
      EXPECT_EQ(descent.records, table.records) << shape.open << " " << depth;
    }
  }
}

}  // namespace
