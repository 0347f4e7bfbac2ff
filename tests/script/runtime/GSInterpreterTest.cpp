#include "script/runtime/GSInterpreter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <variant>

#include "LogCapture.h"
#include "RuntimeTestSupport.h"
#include "platform/zun/standard/File.h"
#include "script/isa/GSInstructionSet.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSFusedCode.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSLibraryImage.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSNativeFunction.h"
#include "script/runtime/GSGameObject.h"
#include "script/runtime/GSObject.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSString.h"
#include "script/runtime/GSThread.h"
#include "tests/support/SanitizedAllocator.h"

namespace {

using namespace GSRuntime;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Classes every program of the table may use besides its own class T.
constexpr const char* kShapes =
    "class Shape\n{\n"
    "  public int sides = 0;\n"
    "  public int Sides(void) { return sides; }\n"
    "  public string Name(void) { return \"shape\"; }\n"
    "  public string Describe(void) { return Name() + \":\" + Sides(); }\n"
    "};\n"
    "class Square isclass Shape\n{\n"
    "  public int Sides(void) { return 4; }\n"
    "  public string Name(void) { return \"square/\" + inherited(); }\n"
    "};\n"
    "class Cube isclass Square\n{\n"
    "  public string Name(void) { return \"cube/\" + inherited(); }\n"
    "};\n"

    "static class Tally\n{\n  public int count;\n};"
    // On the last line, so that no line of the table's programs moves.
    " class Pentagon isclass Shape { public int Sides(void) { return 5; } };"
    " class Hexagon isclass Shape { public int Sides(void) { return 6; } };\n";

using Expected = std::variant<int32_t, float, std::string>;

class GSInterpreterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetGSMachine().Shutdown();
    g_initialiserRunner = RunInitialiserInInterpreter;
    g_referenceResolvers = GSReferenceResolvers();
    ScriptExecutionEnabled = 1;
  }
  void TearDown() override {
    delete object;
    object = nullptr;
    context.reset();
    GetGSMachine().Shutdown();
    Zun::File::Unsubst("testlibs");
  }

  // Compiles `body` as the members of class T (after the shapes) into the
  // library "t.gsl" and binds a new object to T in a new context.
  bool Load(const std::string& body, const std::string& extra = "") {
    std::string messages;
    const std::string source = std::string(kShapes) + extra + "class T\n{\n" + body + "\n};\n";
    if (RuntimeTest::CompileSource(temp, "t", source, "libs", &messages).empty()) {
      ADD_FAILURE() << messages << source;
      return false;
    }
    if (!Zun::File::Subst("testlibs", Zun::FilePath(temp.Join("libs").c_str()), true)) return false;
    if (!GetGSMachine().AddLibraryFolder(Zun::PString("testlibs"))) return false;
    library = GetGSMachine().GetLibraryByName("t.gsl");
    if (!library) return false;
    context = std::make_unique<GSContext>();
    object = new GSObject;
    return object->BindScriptInstance(library->FindClass("T"), context.get());
  }

  // Runs a function of T; the value (when it returns one) in `result`.
  bool Run(const char* signature, Slot* result = nullptr, std::initializer_list<Slot> arguments = {}) {
    return RunScriptFunction(*object, signature, std::span<const Slot>(arguments.begin(), arguments.size()), result);
  }

  // Rewrites the class operand of every `opcode` naming class `from` in
  // "t.gsl" to name class `to`, as damage on disk might, and loads the
  // library again with a new object bound to T.
  void Damage(uint8_t opcode, const char* from, const char* to) {
    std::string bytes = temp.ReadFile("libs/t.gsl");
    LibraryImage image;
    std::string problem;
    ASSERT_EQ(LoadLibraryImage(RuntimeTest::Bytes(bytes), image, problem), 0) << problem;
    auto reference = [&](const char* name) {
      for (size_t i = 0; i < image.classReferences.size(); ++i)
        if (image.strings[image.classReferences[i].name] == name) return int(i);
      return -1;
    };
    const int a = reference(from), b = reference(to);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    int patched = 0;
    for (size_t at : RuntimeTest::InstructionsOf(image, opcode))
      if ((uint8_t(bytes[at + 1]) | uint8_t(bytes[at + 2]) << 8) == a) {
        bytes[at + 1] = char(b);
        bytes[at + 2] = char(b >> 8);
        ++patched;
      }
    ASSERT_GT(patched, 0);
    delete object;
    object = nullptr;
    context.reset();
    GetGSMachine().Shutdown();
    ASSERT_TRUE(temp.WriteFile("libs/t.gsl", bytes));
    ASSERT_TRUE(GetGSMachine().AddLibraryFolder(Zun::PString("testlibs")));
    library = GetGSMachine().GetLibraryByName("t.gsl");
    ASSERT_NE(library, nullptr) << ::testing::PrintToString(log.Take());
    context = std::make_unique<GSContext>();
    object = new GSObject;
    ASSERT_TRUE(object->BindScriptInstance(library->FindClass("T"), context.get()));
    log.Take();
  }

  // Runs T::Run twice on the object, then once on one of T bound in a second
  // context, three rounds over; the values of each round's second run and
  // of the other object's run, in turn.
  std::vector<int32_t> TakeTurnsWithAnotherContext() {
    GSContext other;
    GSObject* second = new GSObject;
    std::vector<int32_t> counts;
    if (!second->BindScriptInstance(library->FindClass("T"), &other)) ADD_FAILURE() << "no second object";
    for (int round = 0; round < 3; ++round) {
      Slot mine, theirs;
      EXPECT_TRUE(Run("$int@T::Run()", &mine));
      EXPECT_TRUE(Run("$int@T::Run()", &mine));
      EXPECT_TRUE(RunScriptFunction(*second, "$int@T::Run()", {}, &theirs));
      counts.push_back(mine.I32());
      counts.push_back(theirs.I32());
    }
    delete second;
    return counts;
  }

  // The functions of the named classes run the library's own bytes instead
  // of the interpreter's copy.
  void RunLibraryBytes(std::initializer_list<const char*> classes) {
    for (const char* name : classes)
      for (const GSFunction& f : library->FindClass(name)->functions)
        f.runCode.assign(f.Code(), f.Code() + f.record->codeLength);
  }

  // What one run of T::Run in a fresh machine gave.
  struct Outcome {
    bool ran = false;
    int32_t value = 0;
    std::vector<std::string> log;
    uint64_t bytes = 0;  // executed
    size_t instances = 0;  // alive afterwards
  };
  // Loads the program afresh and runs T::Run under the runaway limit; the
  // functions of the classes named in `libraryBytes` run the library's own
  // bytes instead of the interpreter's copy.
  Outcome RunAfresh(const char* program, const char* extra, uint64_t limit,
                    std::initializer_list<const char*> libraryBytes) {
    Outcome outcome;
    TearDown();
    SetUp();
    if (!Load(program, extra)) {
      ADD_FAILURE() << "not loaded";
      return outcome;
    }
    RunLibraryBytes(libraryBytes);
    RunawayLimit = limit;
    log.Take();
    const uint64_t before = TotalExecutedBytes;
    Slot result;
    outcome.ran = Run("$int@T::Run()", &result);
    RunawayLimit = kRunawayLimit;
    outcome.value = outcome.ran ? result.I32() : 0;
    outcome.log = log.Take();
    outcome.bytes = TotalExecutedBytes - before;
    outcome.instances = LiveScriptInstances();
    return outcome;
  }

  // A program that either stops with the log line `stop` under a limit of
  // 100,000 or, with `stop` null, runs to its end with `value`.
  struct LimitCase {
    const char* name;
    const char* body;
    const char* stop;
  };
  template <size_t N>
  void ExpectStopsUnderASmallLimit(const LimitCase (&cases)[N], int32_t value) {
    for (const LimitCase& c : cases) {
      SCOPED_TRACE(c.name);
      const Outcome outcome = RunAfresh(c.body, "", 100000, {});
      EXPECT_EQ(outcome.ran, c.stop == nullptr);
      if (c.stop) {
        EXPECT_EQ(outcome.log.empty() ? std::string() : outcome.log[0], c.stop);
      } else {
        EXPECT_EQ(outcome.value, value);
      }
    }
  }

  // Each program run from the interpreter's copy and from the library's own
  // bytes gives the same: whether it ran (those whose text holds `runs`),
  // its value, its log, the bytes executed and the objects left alive.
  template <size_t N>
  void ExpectRunsAsTheLibraryCode(const char* const (&programs)[N], const char* runs) {
    for (const char* program : programs) {
      SCOPED_TRACE(program);
      const Outcome outcomes[2] = {RunAfresh(program, "", kRunawayLimit, {}),
                                   RunAfresh(program, "", kRunawayLimit, {"T"})};
      EXPECT_EQ(outcomes[0].ran, std::strstr(program, runs) != nullptr);
      EXPECT_EQ(outcomes[0].ran, outcomes[1].ran);
      EXPECT_EQ(outcomes[0].value, outcomes[1].value);
      EXPECT_EQ(outcomes[0].log, outcomes[1].log);
      EXPECT_EQ(outcomes[0].bytes, outcomes[1].bytes);
      EXPECT_EQ(outcomes[0].instances, outcomes[1].instances);
    }
  }

  std::string TakeString(Slot value) {
    const GSString* s = StringOf(value.Ref());
    std::string text = s ? s->text : "<null>";
    ReleaseReference(value.Ref());
    return text;
  }

  ZunTest::ScopedTempFolder temp;
  RuntimeTest::LogCapture log;
  GSLibrary* library = nullptr;
  std::unique_ptr<GSContext> context;
  GSObject* object = nullptr;
};

struct ProgramCase {
  const char* name;
  const char* body;  // members of class T; Run is called
  const char* signature;
  Expected expected;
};

TEST_F(GSInterpreterTest, ProgramsComputeTheirResults) {
  const ProgramCase cases[] = {
      {"int addition wraps at 32 bits", "public int Run(void) { int a = 2147483647; return a + 1; }",
       "$int@T::Run()", int32_t(-2147483647 - 1)},
      {"int multiplication keeps the low 32 bits", "public int Run(void) { int a = 65537; return a * a * 65536; }",
       "$int@T::Run()", int32_t(65536)},
      {"division truncates toward zero, the remainder takes the dividend's sign",
       "public int Run(void) { int a = -7; return (a / 2) * 100 + a % 2; }", "$int@T::Run()", int32_t(-301)},
      {"the smallest int divided by -1 does not trap",
       "public int Run(void) { int a = -2147483647 - 1; int b = -1; return a / b + a % b; }", "$int@T::Run()",
       int32_t(-2147483647 - 1)},
      {"shift right is logical", "public int Run(void) { int a = -1; return a >> 28; }", "$int@T::Run()",
       int32_t(15)},
      {"constant shifts by counts past 31 are constants of the running value",
       "define int Left = 1 << 33;\ndefine int Right = -16 >> 60;\n"
       "public int Run(void) { switch (Right) { case 1 >> 32: return 0; case 31 >> 33: return Left * 1000 + Right; "
       "default: return -1; } return -2; }",
       "$int@T::Run()", int32_t(2 * 1000 + 15)},
      {"bit operators", "public int Run(void) { int a = 12; return (a & 10) | (a ^ 5) << 8; }", "$int@T::Run()",
       int32_t(8 | (9 << 8))},
      {"comparisons and logic",
       "public int Run(void) { int n = 0; int a = 3; if (a > 2 and a <= 3) n = n + 1; if (a < 0 or a != 3) n = n + "
       "10; if (!(a == 4)) n = n + 100; return n; }",
       "$int@T::Run()", int32_t(101)},
      {"float arithmetic", "public float Run(void) { float f = 1.0; int i; for (i = 0; i < 10; i++) f = f * 1.5; "
       "return f - 0.5; }",
       "$float@T::Run()", float(57.6650390625f - 0.5f)},
      {"float division by minus zero gives an infinity",
       "public int Run(void) { float z = -0.0; float f = 1.0 / z; if (f < -1000000.0) return 1; return 0; }",
       "$int@T::Run()", int32_t(1)},
      {"float to int truncates toward zero, float remainder keeps the dividend's sign",
       "public int Run(void) { float f = -2.7; float g = -7.5; return (int)f * 100 + (int)(g % 2.0 * 10.0); }",
       "$int@T::Run()", int32_t(-200 - 15)},
      {"float to string uses six decimals", "public string Run(void) { float f = 2.5; return \"f=\" + f; }",
       "$string@T::Run()", std::string("f=2.500000")},
      {"strings concatenate ints and bools", "public string Run(void) { string s = \"ab\"; return s + 12 + true; }",
       "$string@T::Run()", std::string("ab12true")},
      {"string slices", "public string Run(void) { string s = \"abcde\"; return s[1,4] + \"|\" + s[,2] + \"|\" + "
       "s[3,] + \"|\" + s[2,99]; }",
       "$string@T::Run()", std::string("bcd|ab|de|cde")},
      {"string slice assignment inserts into an empty range",
       "public string Run(void) { string s = \"abcdef\"; s[6,6] = \"XY\"; s[0,1] = \"\"; return s; }",
       "$string@T::Run()", std::string("bcdefXY")},
      {"string size and characters",
       "public int Run(void) { string s = \"hello\"; return s.size() * 1000 + s[1]; }", "$int@T::Run()",
       int32_t(5 * 1000 + 'e')},
      {"a character store past the end pads with spaces",
       "public string Run(void) { string s = \"ab\"; s[5] = 120; return s + \"|\"; }", "$string@T::Run()",
       std::string("ab   x |")},
      {"string comparison", "public int Run(void) { string a = \"abc\"; string b = \"abd\"; string n; int r = 0; "
       "if (a < b) r = r + 1; if (n == \"\") r = r + 10; if (a == \"abc\") r = r + 100; return r; }",
       "$int@T::Run()", int32_t(111)},
      {"a store at index 10 grows an empty array to 11",
       "public int Run(void) { int[] a = new int[0]; a[10] = 7; return a.size() * 100 + a[10] + a[3]; }",
       "$int@T::Run()", int32_t(1107)},
      {"array slices are copies",
       "public int Run(void) { int[] a = new int[4]; int i; for (i = 0; i < 4; i++) a[i] = i + 1; "
       "int[] b = a[1,3]; b[0] = 50; a[0,2] = b; return a.size() * 1000 + a[0] * 10 + a[1] + b.size(); }",
       "$int@T::Run()", int32_t(4 * 1000 + 500 + 3 + 2)},
      {"copy takes the other array's elements",
       "public int Run(void) { int[] a = new int[1]; int[] b = new int[3]; b[2] = 9; a.copy(b); b[2] = 1; "
       "return a.size() * 10 + a[2]; }",
       "$int@T::Run()", int32_t(39)},
      {"reference arrays hold strings",
       "public string Run(void) { string[] a = new string[2]; a[0] = \"x\"; a[3] = \"y\"; return a[0] + a.size() + "
       "a[3]; }",
       "$string@T::Run()", std::string("x4y")},
      {"virtual calls reach the most derived override",
       "public string Run(void) { Shape s = new Square(); return s.Describe(); }", "$string@T::Run()",
       std::string("square/shape:4")},
      {"one call site reaches the override of each object's own class, in turn",
       "public string Run(void) { Shape[] all = new Shape[5]; all[0] = new Shape(); all[1] = new Square(); "
       "all[2] = new Cube(); all[3] = new Shape(); all[4] = new Cube(); string s = \"\"; int i; "
       "for (i = 0; i < 5; i++) s = s + all[i].Describe() + \",\"; return s; }",
       "$string@T::Run()", std::string("shape:0,square/shape:4,cube/square/shape:4,shape:0,cube/square/shape:4,")},
      {"one call site meeting more classes than it keeps still reaches each one's own override",
       "public int Run(void) { Shape[] all = new Shape[5]; all[0] = new Shape(); all[1] = new Square(); "
       "all[2] = new Cube(); all[3] = new Pentagon(); all[4] = new Hexagon(); int i, t = 0; "
       "for (i = 0; i < 40; i++) t = t * 7 % 1000003 + all[(i * 3) % 5].Sides(); return t; }",
       "$int@T::Run()", int32_t(924641)},
      {"inherited climbs every level", "public string Run(void) { Shape s = new Cube(); return s.Name(); }",
       "$string@T::Run()", std::string("cube/square/shape")},
      {"casts and isclass",
       "public int Run(void) { object o = new Square(); int r = 0; Square q = cast<Square> o; if (q) r = r + 1; "
       "Cube c = cast<Cube> o; if (!c) r = r + 10; if (o.isclass(Shape)) r = r + 100; if (o.isclass(Cube)) r = r + "
       "1000; return r; }",
       "$int@T::Run()", int32_t(111)},
      {"member initialisers run when an object is made",
       "public int Run(void) { Shape s = new Shape(); s.sides = s.sides + 3; return s.Sides(); }", "$int@T::Run()",
       int32_t(3)},
      {"a static class has one instance in a context",
       "public int Run(void) { Tally.count = Tally.count + 1; Tally.count = Tally.count + 1; return Tally.count; }",
       "$int@T::Run()", int32_t(2)},
      {"recursion", "public int Fib(int n) { if (n < 2) return n; return Fib(n - 1) + Fib(n - 2); }\n"
       "public int Run(void) { return Fib(15); }",
       "$int@T::Run()", int32_t(610)},
      {"eight arguments arrive in order, a call among them",
       "public int Mix(int a, int b, int c, int d, int e, int f, int g, int h) "
       "{ return ((((((a * 2 + b) * 2 + c) * 2 + d) * 2 + e) * 2 + f) * 2 + g) * 2 + h; }\n"
       "public int Run(void) { return Mix(1, 0, Mix(0, 0, 0, 0, 0, 0, 0, 1), 1, 0, 0, 1, Mix(0, 0, 0, 0, 0, 0, 0, 0) + 1); }",
       "$int@T::Run()", int32_t(0b10110011)},
      {"a call's value as the argument of the same call, nested",
       "public int Twice(int k) { return k + k; }\n"
       "public int Run(void) { return Twice(Twice(Twice(Twice(3)))); }",
       "$int@T::Run()", int32_t(48)},
      {"an override reached through a base reference takes every argument",
       "public int Run(void) { Shape s = new Square(); Shape c = new Cube(); "
       "return s.Sides() * 100 + c.Sides() * 10 + (new Shape()).Sides(); }",
       "$int@T::Run()", int32_t(440)},
      {"switch finds its key or the default",
       "public int Pick(int v) { switch (v) { case 1: return 10; case 5: return 50; case 9: return 90; default: "
       "return -1; } return 0; }\n"
       "public int Run(void) { return Pick(5) + Pick(4) * 1000 + Pick(9) * 100000; }",
       "$int@T::Run()", int32_t(50 - 1000 + 9000000)},
  };
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_TRUE(Load(c.body));
    Slot result;
    ASSERT_TRUE(Run(c.signature, &result)) << ::testing::PrintToString(log.Take());
    if (const auto* i = std::get_if<int32_t>(&c.expected)) {
      EXPECT_EQ(result.I32(), *i);
    } else if (const auto* f = std::get_if<float>(&c.expected)) {
      EXPECT_FLOAT_EQ(result.F32(), *f);
    } else {
      EXPECT_EQ(TakeString(result), std::get<std::string>(c.expected));
    }
    EXPECT_THAT(log.Take(), ElementsAre());
  }
}

// Objects of two contexts that take turns on a static class each reach
// their own context's instance, however often either has reached it before.
TEST_F(GSInterpreterTest, EachContextKeepsItsOwnStaticInstanceAcrossTurns) {
  ASSERT_TRUE(Load("public int Run(void) { Tally.count = Tally.count + 1; return Tally.count; }"));
  EXPECT_THAT(TakeTurnsWithAnotherContext(), ElementsAre(2, 1, 4, 2, 6, 3));
  EXPECT_THAT(log.Take(), ElementsAre());
}

// Objects taken from a member array, whose element class a library does not
// record, used through their members and calls: each program runs, and
// where another class keeps other words at the same places, the library
// still loads. Damaged on disk so that the element is of another class (one
// class operand changed), the use that would take a word or a function for
// what it is not stops the thread instead.
struct ElementCase {
  const char* name;
  const char* classes;
  const char* body;  // members of T; Run is called
  const char* signature;
  Expected expected;
  uint8_t damagedOpcode;
  const char* from;
  const char* to;
  const char* error;
};

TEST_F(GSInterpreterTest, ElementsOfMemberArraysRunAndDamagedOnesStop) {
  const ElementCase cases[] = {
      {"a plain store into the element's own array, where another class keeps objects",
       "class Marks\n{\n  public int[] marks = new int[2];\n  public string[] names = new string[1];\n};\n"
       "class Holder\n{\n  public Marks[] items = new Marks[1];\n  public int[] counts = new int[1];\n};\n",
       "public Holder h;\npublic int Run(void) {\n  h = new Holder();\n  h.items[0] = new Marks();\n"
       "  Marks t = h.items[0];\n  t.marks[1] = 5;\n  t.marks[1]++;\n  t.names[0] = \"ab\";\n"
       "  string s = t.names[0];\n  return t.marks[1] + t.marks.size() + s.size();\n}\n",
       "$int@T::Run()", int32_t(10), GSInstructionSet::OP_New, "Marks", "Holder", "ER_ArrayOutOfBounds"},
      {"a base's string read from the block of a derived class",
       "class Plate\n{\n  public int weight = 7;\n  public string label = \"p\";\n};\n"
       "class Tag isclass Plate\n{\n  public int code = 9;\n  public string text = \"t\";\n};\n",
       "public Plate[] plates = new Plate[1];\npublic string Run(void) {\n  Tag g = new Tag();\n"
       "  plates[0] = g;\n  Plate t = plates[0];\n  t.weight = t.weight + 1;\n"
       "  t.label = t.label + t.weight;\n  return t.label;\n}\n",
       "$string@T::Run()", std::string("p8"), GSInstructionSet::OP_Cast, "Plate", "Tag", "ER_IllegalInstruction"},
      {"a call that would reach a function taking two strings for an int",
       "class Plate\n{\n  public int weight = 7;\n  public int Heavy(int by) { return weight + by; }\n};\n"
       "class Other\n{\n  public string text = \"t\";\n"
       "  public string Heavy(string a, string b) { return a + b + text; }\n};\n",
       "public Plate[] plates = new Plate[1];\nint Use(Plate p) { return p.Heavy(3); }\n"
       "public int Run(void) {\n  Other o = new Other();\n  plates[0] = new Plate();\n"
       "  return Use(plates[0]);\n}\n",
       "$int@T::Run()", int32_t(10), GSInstructionSet::OP_New, "Plate", "Other", "ER_IllegalInstruction"},
  };
  for (const ElementCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_TRUE(Load(c.body, c.classes)) << ::testing::PrintToString(log.Take());
    Slot result;
    ASSERT_TRUE(Run(c.signature, &result)) << ::testing::PrintToString(log.Take());
    if (const auto* i = std::get_if<int32_t>(&c.expected)) {
      EXPECT_EQ(result.I32(), *i);
    } else {
      EXPECT_EQ(TakeString(result), std::get<std::string>(c.expected));
    }
    ASSERT_NO_FATAL_FAILURE(Damage(c.damagedOpcode, c.from, c.to));
    EXPECT_FALSE(Run(c.signature, &result));
    EXPECT_THAT(log.Take(), Contains(HasSubstr(c.error)));
  }
}

// Each operator on constants, which the compiler folds, against the same
// operator on variables, which the instructions compute: the two agree bit
// for bit, or both stop the thread.
struct FoldCase {
  const char* type;        // of the result
  const char* expression;  // over A and B
  const char* a;           // "type value"
  const char* b;
};

TEST_F(GSInterpreterTest, FoldingGivesWhatRunningGives) {
  constexpr const char* kInf = "(340000000000000000000000000000000000000.0 * 10.0)";
  const std::string nan = std::string("(") + kInf + " - " + kInf + ")";
  const FoldCase cases[] = {
      {"int", "A >> B", "int -16", "int 28"},
      {"int", "A >> B", "int -1", "int 33"},
      {"int", "A >> B", "int 256", "int -1"},
      {"int", "A << B", "int 1", "int 33"},
      {"int", "A << B", "int 3", "int -31"},
      {"float", "A / B", "float 1.0", "float 0.0"},
      {"float", "A % B", "float 5.5", "float 0.0"},
      {"float", "A / B", "int 1", "float 0.0"},
      {"float", "A / B", "float 1.0", "int 0"},
      {"float", "A / B", "float 1.0", "float -0.0"},
      {"float", "A % B", "float 5.5", "float -2.0"},
      {"float", "-A", "float 0.0", nullptr},
      {"int", "A / B", "int 7", "int 0"},
      {"int", "A % B", "int 7", "int 0"},
      {"int", "A / B", "int -7", "int 2"},
      {"bool", "A < B", "int (-2147483647 - 1)", "int 1"},
      {"bool", "A > B", "int 2147483647", "int -1"},
      {"bool", "A >= B", "int (-2147483647 - 1)", "int 0"},
      {"bool", "A == B", "float NAN", "float 1.0"},
      {"bool", "A < B", "float NAN", "float 1.0"},
      {"bool", "A != B", "float NAN", "float 1.0"},
      {"bool", "A == B", "float INF", "float INF"},
      {"bool", "A < B", "float 1.5", "int 2"},
      {"bool", "!A", "float -0.0", nullptr},
      {"bool", "!A", "float 0.0", nullptr},
      {"bool", "A or B", "float -0.0", "float 0.0"},
      {"bool", "A and B", "float -0.0", "int 1"},
      {"int", "~A", "int 5", nullptr},
      {"int", "A * B", "int 65537", "int 65537"},
      {"float", "A - B", "float 0.1", "float 0.3"},
      {"int", "A >> B", "int -16", "int -4"},
      {"int", "A / B", "int (-2147483647 - 1)", "int -1"},
      {"int", "A % B", "int (-2147483647 - 1)", "int -1"},
      {"float", "A % B", "float 5.5", "float -0.0"},
      {"float", "A / B", "float 0.0", "int 0"},
      {"float", "A % B", "int 5", "float 0.0"},
      {"bool", "A > B", "float NAN", "float 1.0"},
      {"bool", "A <= B", "float NAN", "float NAN"},
      {"bool", "A == B", "int 16777217", "float 16777216.0"},
      {"bool", "A < B", "float -0.0", "float 0.0"},
  };
  auto value = [&](const char* operand, std::string& type) {
    const std::string text(operand);
    type = text.substr(0, text.find(' '));
    std::string v = text.substr(text.find(' ') + 1);
    if (v == "NAN") v = nan;
    if (v == "INF") v = kInf;
    return v;
  };
  auto replace = [](std::string text, const std::string& a, const std::string& b) {
    std::string out;
    for (char ch : text) out += ch == 'A' ? "(" + a + ")" : ch == 'B' ? "(" + b + ")" : std::string(1, ch);
    return out;
  };
  std::string body;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const FoldCase& c = cases[i];
    std::string ta, tb;
    const std::string a = value(c.a, ta), b = c.b ? value(c.b, tb) : "";
    const std::string n = std::to_string(i);
    body += std::string("public ") + c.type + " C" + n + "(void) { return " + replace(c.expression, a, b) + "; }\n";
    body += std::string("public ") + c.type + " V" + n + "(void) { " + ta + " x = " + a + "; " +
            (c.b ? tb + " y = " + b + "; " : "") + "return " + replace(c.expression, "x", "y") + "; }\n";
  }
  ASSERT_TRUE(Load(body));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const FoldCase& c = cases[i];
    SCOPED_TRACE(std::string(c.expression) + " with " + c.a + (c.b ? std::string(", ") + c.b : ""));
    const std::string n = std::to_string(i);
    Slot folded, computed;
    const bool foldedRan = Run(("$" + std::string(c.type) + "@T::C" + n + "()").c_str(), &folded);
    const bool computedRan = Run(("$" + std::string(c.type) + "@T::V" + n + "()").c_str(), &computed);
    EXPECT_EQ(foldedRan, computedRan);
    if (foldedRan && computedRan) {
      EXPECT_EQ(folded.U32(), computed.U32());
    }
  }
  log.Take();
}

struct ErrorCase {
  const char* name;
  const char* body;
  const char* line;  // the first log line
};

TEST_F(GSInterpreterTest, RunTimeErrorsNameTheirCodeAndLine) {
  // The class T opens on line 21 of the source (after the shapes): the
  // first line of its members is line 23.
  const ErrorCase cases[] = {
      {"integer division by zero", "public int Run(void) {\nint z = 0;\nreturn 5 / z;\n}",
       "Thread Exception: ER_DivideByZero, line 25, file t.gs"},
      {"float division by plus zero", "public float Run(void) {\nfloat z = 0.0;\nreturn 5.0 / z;\n}",
       "Thread Exception: ER_DivideByZero, line 25, file t.gs"},
      {"float remainder by zero", "public float Run(void) {\nfloat z = 0.0;\nreturn 5.0 % z;\n}",
       "Thread Exception: ER_DivideByZero, line 25, file t.gs"},
      {"size of a null array", "public int Run(void) {\nint[] a;\nreturn a.size();\n}",
       "Thread Exception: ER_NullArrayReference, line 25, file t.gs"},
      {"load past the end", "public int Run(void) {\nint[] a = new int[2];\n\nreturn a[2];\n}",
       "Thread Exception: ER_ArrayOutOfBounds, line 26, file t.gs"},
      {"store at a negative index", "public int Run(void) {\nint[] a = new int[2];\na[-1] = 3;\nreturn 0;\n}",
       "Thread Exception: ER_ArrayOutOfBounds, line 25, file t.gs"},
      {"store at a huge index", "public int Run(void) {\nint[] a = new int[2];\na[2000000000] = 3;\nreturn 0;\n}",
       "Thread Exception: ER_ArrayOutOfBounds, line 25, file t.gs"},
      {"reference store at a huge index",
       "public int Run(void) {\nstring[] a = new string[2];\na[2000000000] = \"x\";\nreturn 0;\n}",
       "Thread Exception: ER_ArrayOutOfBounds, line 25, file t.gs"},
      {"new array of a huge size", "public int Run(void) {\nint[] a = new int[2000000000];\nreturn 0;\n}",
       "Thread Exception: ER_ArrayOutOfBounds, line 24, file t.gs"},
      {"size of a null string", "public int Run(void) {\nstring s;\nreturn s.size();\n}",
       "Thread Exception: ER_NullStringReference, line 25, file t.gs"},
      {"character past the end", "public int Run(void) {\nstring s = \"ab\";\nreturn s[2];\n}",
       "Thread Exception: ER_StringOutOfBounds, line 25, file t.gs"},
      {"character store at a huge index",
       "public int Run(void) {\nstring s = \"ab\";\ns[2000000000] = 65;\nreturn 0;\n}",
       "Thread Exception: ER_StringOutOfBounds, line 25, file t.gs"},
      {"backwards string slice", "public string Run(void) {\nstring s = \"abc\";\nreturn s[2,1];\n}",
       "Thread Exception: ER_ArrayOutOfBounds, line 25, file t.gs"},
      {"call on null", "public int Run(void) {\nShape s;\nreturn s.Sides();\n}",
       "Thread Exception: ER_NullReference, line 25, file t.gs"},
      {"unbounded recursion", "public int Deep(int n) {\nreturn Deep(n + 1) + 1;\n}\n"
       "public int Run(void) { return Deep(0); }",
       "GSStack overflow..."},
      {"unlinked native", "native int Missing(void);\npublic int Run(void) {\nreturn Missing();\n}",
       "Thread Exception: ER_NativeCallError, line 25, file t.gs"},
      {"an endless loop", "public int Run(void) {\nint n = 0;\nwhile (1) { n++; }\nreturn n;\n}",
       "Thread Exception: ER_Timeout, line 25, file t.gs"},
      {"store through locals at a negative index",
       "public int Run(void) {\nint[] a = new int[2];\nint i = -1;\na[i] = i;\nreturn 0;\n}",
       "Thread Exception: ER_ArrayOutOfBounds, line 26, file t.gs"},
      {"load through locals from a null array", "public int Run(void) {\nint[] a;\nint i = 0;\nreturn a[i];\n}",
       "Thread Exception: ER_NullArrayReference, line 26, file t.gs"},
      {"load through locals past the end",
       "public int Run(void) {\nint[] a = new int[2];\nint i = 2;\nreturn a[i] + 1;\n}",
       "Thread Exception: ER_ArrayOutOfBounds, line 26, file t.gs"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_TRUE(Load(c.body));
    log.Take();
    Slot result;
    const char* signature = std::strstr(c.body, "string Run") ? "$string@T::Run()"
                            : std::strstr(c.body, "float Run") ? "$float@T::Run()"
                                                                 : "$int@T::Run()";
    EXPECT_FALSE(Run(signature, &result));
    const std::vector<std::string> lines = log.Take();
    ASSERT_FALSE(lines.empty());
    if (std::string(c.line).rfind("Thread", 0) == 0) {
      EXPECT_EQ(lines[0], c.line);
      EXPECT_THAT(lines, Contains("Stack Dump..."));
    } else {
      EXPECT_THAT(lines, Contains(c.line));
      EXPECT_THAT(lines, Contains("Thread Exception: ER_StackOverflow, line 24, file t.gs"));
    }
    // The machine thread is left clean for the next run.
    EXPECT_EQ(GetGSMachine().MachineThread().Stack().CurrentFrame(), GSStack::kNoFrame);
  }
}

// What a run makes counts toward its runaway limit with what it runs: one
// instruction can make millions of elements, and a run making them without
// end stops with the runaway stop before it has made more than the limit.
TEST_F(GSInterpreterTest, ElementsARunMakesCountTowardItsRunawayLimit) {
  const LimitCase cases[] = {
      {"arrays in a row", "public int Run(void) {\nint[] a = new int[40000];\nint[] b = new int[40000];\n"
       "int[] c = new int[40000];\nreturn a.size() + b.size() + c.size();\n}",
       "Thread Exception: ER_Timeout, line 26, file t.gs"},
      {"one store far past the end",
       "public int Run(void) {\nint[] a = new int[1];\na[100000] = 1;\nreturn a.size();\n}",
       "Thread Exception: ER_Timeout, line 25, file t.gs"},
      {"one reference store far past the end",
       "public int Run(void) {\nstring[] a = new string[1];\na[100000] = \"x\";\nreturn a.size();\n}",
       "Thread Exception: ER_Timeout, line 25, file t.gs"},
      {"slices of a large array", "public int Run(void) {\nint[] a = new int[30000];\nint[] b = a[0,];\n"
       "int[] c = a[0,];\nint[] d = a[0,];\nreturn d.size();\n}",
       "Thread Exception: ER_Timeout, line 27, file t.gs"},
      {"arrays without end", "public int Run(void) {\nint[] a;\nwhile (1) { a = new int[30000]; }\nreturn 0;\n}",
       "Thread Exception: ER_Timeout, line 25, file t.gs"},
      {"under the limit", "public int Run(void) {\nint[] a = new int[40000];\nint[] b = new int[40000];\n"
       "return a.size() + b.size();\n}",
       nullptr},
  };
  ExpectStopsUnderASmallLimit(cases, 80000);
}

// The bytes of the strings a run makes count toward the limit as its array
// elements do: a string doubled without end stops with the runaway stop
// long before it has taken the process's memory, joined in place or anew.
TEST_F(GSInterpreterTest, StringBytesARunMakesCountTowardItsRunawayLimit) {
  const LimitCase cases[] = {
      {"a string doubled without end", "public int Run(void) {\nstring s = \"x\";\nwhile (1) { s = s + s; }\n"
       "return 0;\n}",
       "Thread Exception: ER_Timeout, line 25, file t.gs"},
      {"a string grown in place without end", "public int Run(void) {\nstring s = \"x\";\n"
       "while (1) { s = s + (\"0123456789\" + \"0123456789\"); }\nreturn 0;\n}",
       "Thread Exception: ER_Timeout, line 25, file t.gs"},
      {"copies of a large string", "public int Run(void) {\nstring s = \"x\";\nint i;\n"
       "for (i = 0; i < 16; i++) s = s + s;\nstring[] a = new string[12];\n"
       "for (i = 0; i < 12; i++) a[i] = s;\nreturn 0;\n}",
       "Thread Exception: ER_Timeout, line 28, file t.gs"},
      {"under the limit", "public int Run(void) {\nstring s = \"x\";\nint i;\n"
       "for (i = 0; i < 12; i++) s = s + s;\nreturn s.size();\n}",
       nullptr},
  };
  ExpectStopsUnderASmallLimit(cases, 4096);
}

// The interpreter runs a copy of each function's code with hot sequences
// fused; running the library's own bytes instead must give the same value,
// the same log and the same count of executed bytes.
TEST_F(GSInterpreterTest, FusedCodeRunsAsTheLibraryCode) {
  const char* const programs[] = {
      "public int Run(void) { int i, j, s = 0;\nfor (i = 0; i < 30; i++) for (j = 0; j < 20; j++) s = s + (i ^ j);\n"
      "return s; }",
      "public int Run(void) { float x = 0.0; int i;\nfor (i = 0; i < 50; i++) x = x * 0.999 + 1.5;\nreturn (int)x; }",
      "public int Run(void) { int[] a = new int[40]; int i, s = 0;\nfor (i = 0; i < 40; i++) a[i] = i * 7;\n"
      "for (i = 39; i >= 0; i--) s = s + (a[i] & 255) - i;\nreturn s; }",
      "public int Fib(int n) { if (n < 2) return n; return Fib(n - 1) + Fib(n - 2); }\n"
      "public int Run(void) { return Fib(12); }",
      "public int Run(void) { int n = 9, i = 1, p = 1, q = 0, r = 7;\n"
      "while (i <= n) { p = p * 3 - i; q = i | q; r = r * 5 - 2; i++; }\n"
      "if (p != 0 and !(q == 5)) return p + q + r; return 0; }",
      "public int Run(void) {\nint n = 0;\nwhile (1) { n++; }\nreturn n;\n}",
      "public int Run(void) {\nint[] a = new int[4]; int i;\nfor (i = 0; i < 9; i++) a[i - 1] = a[i] + 1;\n"
      "return 0;\n}",
      "public int Ack(int m, int n) { if (m == 0) return n + 1; if (n == 0) return Ack(m - 1, 1);\n"
      "return Ack(m - 1, Ack(m, n - 1)); }\npublic int Run(void) { return Ack(2, 3); }",
      // Each test of a local against 0 and 1, taken and not, at the wrap too.
      "public int Run(void) { int i, s = 0, x;\nfor (i = -3; i < 4; i++) { x = i;\nif (i == 3) x = -2147483648;\n"
      "if (x < 0) s = s + 1; if (x <= 0) s = s + 2; if (x > 0) s = s + 4; if (x >= 0) s = s + 8;\n"
      "if (x == 0) s = s + 16; if (x != 0) s = s + 32; if (x < 1) s = s + 64; if (x <= 1) s = s + 128;\n"
      "if (x > 1) s = s + 256; if (x >= 1) s = s + 512; if (x == 1) s = s + 1024; if (x != 1) s = s + 2048;\n"
      "if (!x) s = s + 4096; if (x) s = s + 8192; s = s * 3; }\nreturn s; }",
  };
  // Each program runs to its end under the usual limit; under the small one
  // the longer loops stop with a timeout, which must come at the same byte.
  for (const uint64_t limit : {kRunawayLimit, uint64_t{4000}})
  for (const char* program : programs) {
    SCOPED_TRACE(program);
    SCOPED_TRACE(limit);
    const Outcome outcomes[2] = {RunAfresh(program, "", limit, {}), RunAfresh(program, "", limit, {"T"})};
    EXPECT_EQ(outcomes[0].ran, outcomes[1].ran);
    // Under the usual limit only the endless loop and the bad store fail.
    if (limit == kRunawayLimit) {
      EXPECT_EQ(outcomes[0].ran, !std::strstr(program, "while (1)") && !std::strstr(program, "a[i - 1]"));
    }
    EXPECT_EQ(outcomes[0].value, outcomes[1].value);
    EXPECT_EQ(outcomes[0].log, outcomes[1].log);
    EXPECT_EQ(outcomes[0].bytes, outcomes[1].bytes);
    EXPECT_GT(outcomes[0].bytes, 0u);
  }
  // Tests of a local against 0 or 1 run as one fused branch each.
  for (const char* program : {programs[7], programs[8]}) {
    RunAfresh(program, "", kRunawayLimit, {});
    const GSClass* t = library->FindClass("T");
    const char* name = program == programs[7] ? "$int@T::Ack(int,int)" : "$int@T::Run()";
    const GSFunction& f = t->functions[static_cast<size_t>(t->FindFunction(name))];
    EXPECT_EQ(std::count(f.runCode.begin(), f.runCode.end(), uint8_t{Fused::kLocalSmallBranch}),
              program == programs[7] ? 2 : 12);
  }
}

// Elements of arrays that members hold are reached without a count taken
// and dropped on the array: runs that end, and runs that stop at a failed
// access or at a failure while the array waits on the stack for its store,
// give what the library's own bytes give, down to the objects left alive.
TEST_F(GSInterpreterTest, MemberArrayElementsRunAsTheLibraryCode) {
  const char* const programs[] = {
      "float[] m_x, m_v;\npublic int Run(void) { int i, k; m_x = new float[8]; m_v = new float[8];\n"
      "for (k = 0; k < 20; k++) for (i = 0; i < 8; i++) {\n"
      "m_v[i] = m_v[i] * 0.5 + m_x[(i + 1) & 7] - m_x[i];\nm_x[i] = m_x[i] + m_v[i] + 1.0; }\n"
      "return (int)(m_x[3] * 100.0); }",
      "int[] m_a;\npublic int Run(void) { int i, s = 0; m_a = new int[4];\n"
      "for (i = 0; i < 9; i++) s = s + m_a[i];\nreturn s; }",
      "int[] m_a;\npublic int Run(void) { int i = 2;\nm_a[i] = i * 3;\nreturn 0; }",
      "int[] m_a;\npublic int Run(void) { int z = 0; m_a = new int[2];\nm_a[1] = 5 / z;\nreturn 0; }",
      "int[] m_a;\npublic int Run(void) { int i = 0; m_a = new int[2];\nm_a[i - 1] = 3;\nreturn 0; }",
      "int[] m_a;\npublic int Run(void) { int i = 0; m_a = new int[2];\nreturn m_a[i + 2]; }",
      // Elements changed in place, by each operation, and failing there.
      "float[] m_x;\npublic int Run(void) { int i, k; float d = 0.25; m_x = new float[4];\n"
      "for (k = 0; k < 5; k++) for (i = 0; i < 4; i++) {\n"
      "m_x[i] = m_x[i] + d; m_x[i] = m_x[i] * 1.5; m_x[i] = m_x[i] - 0.5; }\nreturn (int)(m_x[2] * 100.0); }",
      "int[] m_x;\npublic int Run(void) { int i, s = 0; m_x = new int[4];\nfor (i = 0; i < 4; i++) {\n"
      "m_x[i] = m_x[i] + i; m_x[i] = m_x[i] * 3; m_x[i] = m_x[i] ^ 5; m_x[i] = m_x[i] - 7;\n"
      "m_x[i] = m_x[i] | 8; m_x[i] = m_x[i] & 13; s = s + m_x[i]; }\nreturn s; }",
      "int[] m_a;\npublic int Run(void) { int i = 1;\nm_a[i] = m_a[i] + 2;\nreturn 0; }",
      "int[] m_a;\npublic int Run(void) { int i = 2; m_a = new int[2];\nm_a[i] = m_a[i] * 2;\nreturn 0; }",
  };
  ExpectRunsAsTheLibraryCode(programs, "m_x");
  // The run copy of the first takes each element through the member.
  RunAfresh(programs[0], "", kRunawayLimit, {});
  const GSClass* t = library->FindClass("T");
  const GSFunction& run = t->functions[static_cast<size_t>(t->FindFunction("$int@T::Run()"))];
  for (const uint8_t fused : {Fused::kArrayLoadMyMemberLocal, Fused::kLoadMyMemberBorrowed,
                              Fused::kArrayLoadBorrowed, Fused::kArrayStoreBorrowed})
    EXPECT_THAT(run.runCode, Contains(fused));
  RunAfresh(programs[6], "", kRunawayLimit, {});
  const GSClass* u = library->FindClass("T");
  EXPECT_THAT(u->functions[static_cast<size_t>(u->FindFunction("$int@T::Run()"))].runCode,
              Contains(uint8_t{Fused::kArrayUpdateMember}));
}

// The same for arrays held in locals: an element is read or written
// without a count taken and dropped on the array, as one a member holds
// (an array in a local was slower than one in a member), with the same
// results, failures and objects left as the library's own bytes give.
TEST_F(GSInterpreterTest, LocalArrayElementsRunAsTheLibraryCode) {
  const char* const programs[] = {
      "public int Run(void) { int i, k; float[] x = new float[8], v = new float[8];\n"
      "for (k = 0; k < 20; k++) for (i = 0; i < 8; i++) {\n"
      "v[i] = v[i] * 0.5 + x[(i + 1) & 7] - x[i];\nx[i] = x[i] + v[i] + 1.0; }\n"
      "return (int)(x[3] * 100.0); }",
      "public int Run(void) { int i, s = 0; int[] a = new int[4];\n"
      "for (i = 0; i < 9; i++) s = s + a[i] * 2;\nreturn s; }",
      "public int Run(void) { int i = 2; int[] a;\na[i] = i * 3;\nreturn 0; }",
      "public int Run(void) { int z = 0; int[] a = new int[2];\na[1] = 5 / z;\nreturn 0; }",
      "public int Run(void) { int i = 0; int[] a = new int[2];\na[i - 1] = 3;\nreturn 0; }",
      "public int Run(void) { int i = 0; int[] a = new int[2];\nreturn a[i + 2] * 2; }",
      "public int Run(void) { int i, k; float d = 0.25; float[] x = new float[4];\n"
      "for (k = 0; k < 5; k++) for (i = 0; i < 4; i++) {\n"
      "x[i] = x[i] + d; x[i] = x[i] * 1.5; x[i] = x[i] - 0.5; }\nreturn (int)(x[2] * 100.0); }",
      "public int Run(void) { int i, s = 0; int[] a = new int[4]; float f;\nfor (i = 0; i < 4; i++) {\n"
      "a[i] = a[i] + i; a[i] = a[i] * 3; a[i] = a[i] ^ 5; a[i] = a[i] - 7;\n"
      "a[i] = a[i] | 8; a[i] = a[i] & 13; s = s + a[i]; }\nreturn s; }",
      "public int Run(void) { int i = 1; int[] a;\na[i] = a[i] + 2;\nreturn 0; }",
      "public int Run(void) { int i = 2; int[] a = new int[2];\na[i] = a[i] * 2;\nreturn 0; }",
  };
  ExpectRunsAsTheLibraryCode(programs, "float");
  RunAfresh(programs[0], "", kRunawayLimit, {});
  const GSClass* t = library->FindClass("T");
  const GSFunction& run = t->functions[static_cast<size_t>(t->FindFunction("$int@T::Run()"))];
  for (const uint8_t fused : {Fused::kLoadLocalBorrowed, Fused::kArrayLoadBorrowed, Fused::kArrayStoreBorrowed})
    EXPECT_THAT(run.runCode, Contains(fused));
  RunAfresh(programs[6], "", kRunawayLimit, {});
  const GSClass* u = library->FindClass("T");
  EXPECT_THAT(u->functions[static_cast<size_t>(u->FindFunction("$int@T::Run()"))].runCode,
              Contains(uint8_t{Fused::kArrayUpdateLocal}));
}

// A chain of joins makes one new string for its result, whatever the
// length of what it grows: the joins after the first grow the string the
// first made, which nothing else holds. The string a local or a member
// holds is never grown.
TEST_F(GSInterpreterTest, ChainOfJoinsMakesOneStringForItsResult) {
  ASSERT_TRUE(Load("string m_s;\npublic int Run(int n) { string s = \"\", t = \"\"; int i;\n"
                   "for (i = 0; i < n; i++) { t = s; s = s + \"k\" + i + \";\"; m_s = m_s + (\"<\" + i) + \">\"; }\n"
                   "return s.size() * 1000 + t.size(); }\n"
                   "public string Text(void) { return m_s; }"));
  auto made = [&](int32_t n, int32_t& value) {
    const uint64_t before = GSString::Made();
    Slot result;
    EXPECT_TRUE(Run("$int@T::Run(int)", &result, {Slot::Int(n)}));
    value = result.I32();
    return GSString::Made() - before;
  };
  int32_t value = 0;
  const uint64_t strings = made(50, value);
  // "k0;" to "k49;" is 190 bytes; t held the string before the last join.
  EXPECT_EQ(value, 190186);
  // Per turn: the copy t takes, the pieces "k", the number, ";", "<", the
  // number and ">", and one result for each of the two chains.
  EXPECT_LE(strings, 50u * 9 + 4);
  Slot text;
  ASSERT_TRUE(Run("$string@T::Text()", &text));
  EXPECT_EQ(TakeString(text).substr(0, 12), "<0><1><2><3>");
}

// A string rebuilt each turn (s = s + ...) takes the storage the string it
// replaced left, so the heap is not asked for a new block every turn (a
// fresh process grew and trimmed its heap for each of them): new storage
// only as the text outgrows what it had, a few dozen times in thousands of
// turns. Small strings are left to the heap.
TEST_F(GSInterpreterTest, StringRebuiltEachTurnReusesTheStorageOfTheOneItReplaced) {
  ASSERT_TRUE(Load("public int Run(int n) { string s = \"0123456789\", u = \"\"; int i;\n"
                   "for (i = 0; i < 10; i++) s = s + s;\n"
                   "for (i = 0; i < n; i++) { s = s + \"k\" + i + \";\"; u = s + \">\"; }\n"
                   "return s.size() * 1000 + u.size() % 1000; }"));
  const uint64_t before = GSString::JoinsGivenNewStorage();
  Slot result;
  ASSERT_TRUE(Run("$int@T::Run(int)", &result, {Slot::Int(3000)}));
  // 10,240 bytes, then "k0;" to "k2999;", 16,890 more; u has one more.
  EXPECT_EQ(result.I32(), 27130 * 1000 + 131);
  EXPECT_LE(GSString::JoinsGivenNewStorage() - before, 60u);
}

// A string a local holds, joined with a piece and stored back into that
// local, grows where it is whatever the parentheses: s = s + ("k" + i + ";")
// makes the piece and nothing more each turn, where a new string of the
// whole text each turn copied it all again (and asked the heap for more).
// A local's string is its own, so no other holder sees it grow.
TEST_F(GSInterpreterTest, AppendToTheStringBeingBuiltGrowsItWhateverTheParentheses) {
  ASSERT_TRUE(Load("public int Run(int n) { string s = \"\", t = \"\"; int i;\n"
                   "for (i = 0; i < n; i++) { s = s + (\"k\" + (i % 100) + \";\"); if (i == 10) t = s; }\n"
                   "return s.size() * 100 + t.size(); }"));
  auto made = [&](int32_t n, int32_t& value) {
    const uint64_t before = GSString::Made();
    Slot result;
    EXPECT_TRUE(Run("$int@T::Run(int)", &result, {Slot::Int(n)}));
    value = result.I32();
    return GSString::Made() - before;
  };
  int32_t value = 0;
  const uint64_t strings = made(1000, value);
  // "k0;" to "k99;" is 390 bytes, ten times; t kept the first eleven pieces.
  EXPECT_EQ(value, 3900 * 100 + 34);
  // Per turn the strings that make the piece (three); none for the whole
  // text, which took a fourth. The copy t takes, once.
  EXPECT_LE(strings, 1000u * 3 + 4) << strings;
}

TEST_F(GSInterpreterTest, FusedCopyKeepsTheLibraryBytesAndOffsets) {
  ASSERT_TRUE(Load("public int Run(void) { int i, s = 0;\nfor (i = 0; i < 5; i++) s = s + i;\nreturn s; }"));
  const GSClass* t = library->FindClass("T");
  const GSFunction& run = t->functions[static_cast<size_t>(t->FindFunction("$int@T::Run()"))];
  const std::vector<uint8_t> original(run.Code(), run.Code() + run.record->codeLength);
  ASSERT_TRUE(Run("$int@T::Run()"));
  ASSERT_EQ(run.runCode.size(), original.size());
  EXPECT_EQ(std::vector<uint8_t>(run.Code(), run.Code() + run.record->codeLength), original);
  // Fused opcodes replace only bytes that held an instruction of the set.
  size_t fused = 0;
  for (size_t i = 0; i < original.size(); ++i) {
    if (run.runCode[i] == original[i]) continue;
    ++fused;
    EXPECT_GE(run.runCode[i], GSInstructionSet::kOpcodeCount);
    EXPECT_LT(original[i], GSInstructionSet::kOpcodeCount);
  }
  EXPECT_GT(fused, 0u);
}

TEST_F(GSInterpreterTest, FailingInitialiserOfANewObjectStopsTheCreator) {
  ASSERT_TRUE(Load("public int Run(void) {\nBroken b = new Broken();\nreturn 1;\n}",
                   "class Broken\n{\n  int zero = 0;\n  int bad = 1 / zero;\n};\n"));
  log.Take();
  Slot result;
  EXPECT_FALSE(Run("$int@T::Run()", &result));
  const std::vector<std::string> lines = log.Take();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0], HasSubstr("ER_DivideByZero"));
  EXPECT_THAT(lines, Contains("Thread Exception: ER_ClassCreateError, line 29, file t.gs"));
}

TEST_F(GSInterpreterTest, NewObjectsNestInsideInitialisers) {
  ASSERT_TRUE(Load("public int Run(void) { Outer o = new Outer(); return o.inner.Sides() + o.made; }",
                   "class Outer\n{\n  public Shape inner = new Square();\n  public int made = 10;\n};\n"));
  Slot result;
  ASSERT_TRUE(Run("$int@T::Run()", &result)) << ::testing::PrintToString(log.Take());
  EXPECT_EQ(result.I32(), 14);
}

int g_stopCalls = 0;
struct Stopper : GSObject {
  void Stop(GSStack& stack) {
    ++g_stopCalls;
    stack.Thread()->ReportScriptError("T.Stop> stopped on purpose", false);
  }
};

TEST_F(GSInterpreterTest, NativeThatStopsTheThreadEndsItWithException) {
  // Natives bind when the library links.
  BindNative<GSCPPNativeFunction<Stopper>>("T", "$void@T::Stop()", &Stopper::Stop);
  g_stopCalls = 0;
  ASSERT_TRUE(Load("native void Stop(void);\npublic int Run(void) {\nStop();\nreturn 1;\n}"));
  delete object;
  object = new Stopper;
  ASSERT_TRUE(object->BindScriptInstance(library->FindClass("T"), context.get()));
  log.Take();
  EXPECT_FALSE(Run("$int@T::Run()"));
  EXPECT_EQ(g_stopCalls, 1);
  EXPECT_THAT(log.Take(), ::testing::IsSupersetOf({"T.Stop> stopped on purpose (file t.gs)",
                                                   "Thread Exception: ER_Exception, line 25, file t.gs"}));
}

// A sanitizer's allocator reserves far more address space than a limit a
// little above the process's can give, and ends the process on a refusal.
#if !KORVEX_SANITIZED_ALLOCATOR
// The address space the process holds now, in bytes.
uint64_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}
#endif

TEST_F(GSInterpreterTest, StringTooLargeForMemoryStopsOnlyItsThread) {
#if KORVEX_SANITIZED_ALLOCATOR
  GTEST_SKIP() << "a sanitizer's allocator does not hand a refused allocation back";
#else
  // Each doubles a string forty times (a terabyte): under a limit a little
  // above what the process holds, an allocation is refused long before.
  struct GrowCase {
    const char* name;
    const char* body;
    const char* line;
  };
  const GrowCase cases[] = {
      {"joined with itself",
       "public int Run(void) {\nstring s = \"ab\";\nint i;\nfor (i = 0; i < 40; i++)\ns = s + s;\nreturn s.size();\n}",
       "Thread Exception: ER_StringOutOfBounds, line 27, file t.gs"},
      {"inserted into itself",
       "public int Run(void) {\nstring s = \"ab\";\nint i;\nfor (i = 0; i < 40; i++)\ns[0, 0] = s;\nreturn s.size();\n}",
       "Thread Exception: ER_StringOutOfBounds, line 27, file t.gs"},
  };
  for (const GrowCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_TRUE(Load(std::string(c.body) + "\npublic int Small(void) { return 7; }"));
    log.Take();
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      alarm(600);  // a child that hangs ends, and the test fails, rather than waiting forever
      const rlimit limit{AddressSpaceInUse() + (128u << 20), RLIM_INFINITY};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
      // Memory must run out here, not the run's allowance of what it makes.
      RunawayLimit = UINT64_MAX;
      Slot value;
      if (Run("$int@T::Run()", &value)) _exit(11);
      const std::vector<std::string> lines = log.Take();
      if (lines.empty() || lines[0] != c.line) {
        std::fprintf(stderr, "%s\n", lines.empty() ? "no log line" : lines[0].c_str());
        _exit(12);
      }
      // The host, and the next script it runs, go on.
      if (!Run("$int@T::Small()", &value) || value.I32() != 7) _exit(13);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
#endif
}

TEST_F(GSInterpreterTest, ClassNameNativeNamesTheScriptClass) {
  AddObjectNatives();
  ASSERT_TRUE(Load("public string Run(void) { Named n = new Named(); return n.GetGSClassName() + \"/\" + "
                   "(cast<GSObject> n).GetGSClassName(); }",
                   "class GSObject\n{\n  public native string GetGSClassName(void);\n};\n"
                   "class Named isclass GSObject\n{\n};\n"));
  Slot result;
  ASSERT_TRUE(Run("$string@T::Run()", &result)) << ::testing::PrintToString(log.Take());
  EXPECT_EQ(TakeString(result), "Named/Named");
}

TEST_F(GSInterpreterTest, IllegalOpcodeStopsTheThreadWithAnError) {
  ASSERT_TRUE(Load("public int Run(void) { return 1; }"));
  const GSClass* t = library->FindClass("T");
  const GSFunction& run = t->functions[static_cast<size_t>(t->FindFunction("$int@T::Run()"))];
  // The loader refuses such code; change it after loading to reach the
  // interpreter's own guard.
  for (const uint8_t bad : {uint8_t{116}, uint8_t{200}, uint8_t{255}}) {
    SCOPED_TRACE(int(bad));
    const_cast<uint8_t&>(run.Code()[0]) = bad;
    log.Take();
    EXPECT_FALSE(Run("$int@T::Run()"));
    const std::vector<std::string> lines = log.Take();
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines[0], HasSubstr("Thread Exception: ER_IllegalInstruction"));
  }
}

TEST_F(GSInterpreterTest, BlockedThreadWithoutTimeOutRunsNothing) {
  ASSERT_TRUE(Load("public int Run(void) { return 1; }"));
  GSThread thread(nullptr, 0);
  thread.state = GSThread::kBlocked;
  thread.sleep = 0.0f;
  EXPECT_EQ(InterpretThread(thread, 1.0f), GSInstructionSet::ER_Blocked);
  thread.sleep = 2.0f;
  EXPECT_EQ(InterpretThread(thread, 0.5f), GSInstructionSet::ER_Blocked);
  EXPECT_FLOAT_EQ(thread.sleep, 1.5f);
  // Once the sleep is over a thread without a frame has nothing to run.
  EXPECT_EQ(InterpretThread(thread, 2.0f), GSInstructionSet::ER_NoStackFrame);
  ScriptExecutionEnabled = 0;
  EXPECT_EQ(InterpretThread(thread, 0.0f), GSInstructionSet::ER_Blocked);
  ScriptExecutionEnabled = 1;
}

}  // namespace

namespace {

struct Yard : GSGameObject {
  bool inRouter = true;
  std::vector<std::string> types;
  std::vector<uint16_t> subscribed;
  bool InRouter() const override { return inRouter; }
  uint16_t InternMessageType(const char* type) override {
    for (size_t i = 0; i < types.size(); ++i)
      if (types[i] == type) return static_cast<uint16_t>(i + 1);
    types.emplace_back(type);
    return static_cast<uint16_t>(types.size());
  }
  void Subscribe(uint16_t major) override { subscribed.push_back(major); }
};

constexpr const char* kWaiter = "class GameObject\n{\n};\n"
                                "class Waiter isclass GameObject\n{\n"
                                "  public int got;\n"
                                "  thread void Listen(void) {\n    wait() {\n"
                                "      on \"Train\", \"Arrived\": { got = 1; }\n"
                                "      on \"Train\", \"Left\": { got = 2; }\n"
                                "    }\n  }\n"
                                "  public void Go(void) { Listen(); }\n};\n";

TEST_F(GSInterpreterTest, MessageWaitBlocksTheThreadOfAGameObjectInARouter) {
  ASSERT_TRUE(Load("public int Run(void) { return 0; }", kWaiter));
  Yard yard;
  ASSERT_TRUE(yard.BindScriptInstance(library->FindClass("Waiter"), context.get()));
  log.Take();
  EXPECT_FALSE(RunScriptFunction(yard, "$void@Waiter::Listen()", {}, nullptr));  // it waits
  ASSERT_EQ(yard.ThreadCount(), 1u);
  GSThread& thread = *yard.Threads().back();
  EXPECT_EQ(thread.state, GSThread::kBlocked);
  ASSERT_EQ(thread.waits.size(), 2u);
  EXPECT_EQ(yard.types, (std::vector<std::string>{"Train", "Arrived", "Left"}));
  EXPECT_EQ(thread.waits[0].majorType, 1);
  EXPECT_EQ(thread.waits[0].minorType, 2);
  EXPECT_EQ(thread.waits[1].minorType, 3);
  EXPECT_NE(thread.waits[0].targetOffset, thread.waits[1].targetOffset);
  EXPECT_EQ(yard.subscribed, (std::vector<uint16_t>{1, 1}));
  // Still waiting without a time-out: the next step runs nothing.
  EXPECT_EQ(InterpretThread(thread, 1.0f), GSInstructionSet::ER_Blocked);
  EXPECT_THAT(log.Take(), ElementsAre());
  thread.Reset();
  yard.Threads().clear();

  // A script call of a thread method starts a thread on the object and goes on.
  ASSERT_TRUE(RunScriptFunction(yard, "$void@Waiter::Go()", {}, nullptr)) << ::testing::PrintToString(log.Take());
  ASSERT_EQ(yard.ThreadCount(), 1u);
  EXPECT_EQ(InterpretThread(*yard.Threads().back(), 0.0f), GSInstructionSet::ER_Blocked);
  EXPECT_EQ(yard.Threads().back()->waits.size(), 2u);
  yard.Threads().back()->Reset();
  yard.Threads().clear();

  yard.inRouter = false;
  EXPECT_FALSE(RunScriptFunction(yard, "$void@Waiter::Listen()", {}, nullptr));
  EXPECT_THAT(log.Take(), Contains(HasSubstr("Thread Exception: ER_ThreadError")));
  yard.Threads().clear();
  UnbindScriptInstance(yard);
}

// Calls on an object that a local of the caller holds (`me`, a reference
// local) take no count of their own for the callee's `me`: whatever the
// callee does with other references to its object, every count comes out
// as it went in and the object lives through the call.
constexpr const char* kCells =
    "class Cell\n{\n"
    "  public Cell other;\n"
    "  public int value = 5;\n"
    "  public int Cut(void) { Cell c = other; other = null; c.other = null; return value + c.value; }\n"
    "  public int Loop(void) { other = me; other = null; return value; }\n"
    "  public int Twice(Cell d) { return value + d.value; }\n"
    "  public int Get(void) { return value; }\n"
    "  public int Add(int k) { value = value + k; return value; }\n"
    "  public int Down(int n) { if (n == 0) return 1 / n; return Down(n - 1); }\n"
    "  public final int Doubled(int k) { return k + k; }\n"
    "  public int Quad(int k) { return Doubled(Doubled(k)); }\n"
    "};\n"
    "class BigCell isclass Cell\n{\n  public int more = 1;\n};\n"
    "static class Counter\n{\n  public int count;\n  public int Bump(int k) { count = count + k; return count; }\n};\n";

TEST_F(GSInterpreterTest, CallsOnObjectsTheCallerHoldsKeepEveryCount) {
  const ProgramCase cases[] = {
      {"recursion on me", "public int Fib(int n) { if (n < 2) return n; return Fib(n - 1) + Fib(n - 2); }\n"
       "public int Run(void) { return Fib(15); }", "$int@T::Run()", int32_t(610)},
      {"the callee drops every other reference to its object",
       "public int Run(void) { Cell a = new Cell(); Cell b = new Cell(); a.other = b; b.other = a; b.value = 7; "
       "a = null; return b.Cut(); }",
       "$int@T::Run()", int32_t(12)},
      {"the callee stores its object and drops it again",
       "public int Run(void) { Cell c = new Cell(); return c.Loop() + c.Loop(); }", "$int@T::Run()", int32_t(10)},
      {"the object is an argument of its own call",
       "public int Run(void) { Cell c = new Cell(); return c.Twice(c); }", "$int@T::Run()", int32_t(10)},
      {"a call on the same object among the arguments",
       "public int Run(void) { Cell c = new Cell(); return c.Add(c.Add(c.Get())); }", "$int@T::Run()",
       int32_t(20)},
      {"a static class's methods", "public int Run(void) { Counter.Bump(2); return Counter.Bump(3); }",
       "$int@T::Run()", int32_t(5)},
      {"a static class's method in a loop",
       "public int Run(void) { int i, n = 0; for (i = 0; i < 50; i++) n = Counter.Bump(1); return n; }",
       "$int@T::Run()", int32_t(50)},
      {"objects made for their calls alone",
       "public int Run(void) { return new Cell().Get() + new Cell().Add(1); }", "$int@T::Run()", int32_t(11)},
      {"a final function on me, in an object of a derived class",
       "public int Run(void) { Cell c = new BigCell(); return c.Quad(3); }", "$int@T::Run()", int32_t(12)},
      {"an override through a base reference",
       "public int Run(void) { Shape s = new Cube(); int i, n = 0; for (i = 0; i < 3; i++) n = n + s.Sides(); "
       "return n; }",
       "$int@T::Run()", int32_t(12)},
  };
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_TRUE(Load(c.body, kCells));
    const size_t instances = LiveScriptInstances();
    const int32_t refs = object->ScriptInstance()->refs;
    Slot result;
    ASSERT_TRUE(Run(c.signature, &result)) << ::testing::PrintToString(log.Take());
    EXPECT_EQ(result.I32(), std::get<int32_t>(c.expected));
    EXPECT_EQ(object->ScriptInstance()->refs, refs);
    // The static instance made on first use stays with the context, and
    // its calls give back the counts they took.
    const bool counter = std::strstr(c.body, "Counter");
    EXPECT_EQ(LiveScriptInstances(), instances + (counter ? 1 : 0));
    if (counter) {
      GSScriptInstance* shared = nullptr;
      ASSERT_TRUE(context->StaticClassBlock(*library->FindClass("Counter"), shared));
      const int32_t sharedRefs = shared->refs;
      ASSERT_TRUE(Run(c.signature, &result));
      EXPECT_EQ(shared->refs, sharedRefs);
    }
    EXPECT_THAT(log.Take(), ElementsAre());
  }
}

// A thread that waits inside calls on its own object, with objects on the
// operand slots of two frames below the wait, then is reset (as when its
// object goes) or goes unreset: it gives back exactly the counts it holds.
TEST_F(GSInterpreterTest, AThreadThatGoesWhileWaitingInCallsOnItsObjectReleasesEachCountOnce) {
  ASSERT_TRUE(Load("public int Run(void) { return 0; }",
                   std::string(kCells) +
                       "class GameObject\n{\n};\n"
                       "class Waiter isclass GameObject\n{\n"
                       "  public int got;\n"
                       "  public int Take(Cell c, int k) { return k; }\n"
                       "  public int Hold(int k) {\n    wait() {\n      on \"Train\", \"Arrived\": { got = k; }\n    }\n"
                       "    return got;\n  }\n"
                       "  public int Nest(int k) { return Take(new Cell(), Hold(k)); }\n"
                       "  thread void Listen(void) { got = Take(new Cell(), Nest(3)) + 1; }\n};\n"));
  Yard yard;
  ASSERT_TRUE(yard.BindScriptInstance(library->FindClass("Waiter"), context.get()));
  const int32_t refs = yard.ScriptInstance()->refs;
  const size_t instances = LiveScriptInstances();
  for (const bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "gone");
    log.Take();
    EXPECT_FALSE(RunScriptFunction(yard, "$void@Waiter::Listen()", {}, nullptr));  // it waits
    ASSERT_EQ(yard.ThreadCount(), 1u);
    GSThread& thread = *yard.Threads().back();
    EXPECT_EQ(thread.state, GSThread::kBlocked);
    EXPECT_THAT(log.Take(), ElementsAre());
    EXPECT_EQ(LiveScriptInstances(), instances + 2);
    if (reset) thread.Reset();
    yard.Threads().clear();
    EXPECT_EQ(yard.ScriptInstance()->refs, refs);
    EXPECT_EQ(LiveScriptInstances(), instances);
  }
  UnbindScriptInstance(yard);
}

// Objects held on the operand slots of frames, below calls that are not
// made yet or under way.
constexpr const char* kHolder =
    "class Holder\n{\n"
    "  public int Take(Cell c, int k) { return k; }\n"
    "  public int Down(int n) { if (n == 0) return 1 / n; return Take(new Cell(), Down(n - 1)); }\n"
    "  public int Spin(Cell c, int n) { if (n == 0) return c.value; return Take(c, Spin(new Cell(), n - 1)); }\n"
    "};\n";

// A thread that stops with counted references on the operand slots of its
// frames gives each back once, whether the interpreter's copy lent the
// object of a call or the library's bytes counted it; what a slot only
// borrows is not given back.
TEST_F(GSInterpreterTest, AThreadThatStopsGivesBackWhatItsOperandSlotsCount) {
  const std::pair<const char*, const char*> programs[] = {
      // deep in calls on an object a local holds, with nothing on the operand slots
      {"public int Run(void) {\nCell c = new Cell();\nreturn c.Down(6);\n}", "ER_DivideByZero"},
      // in the first frame, under the failing instruction's operands
      {"public int Run(void) { Holder h = new Holder(); int z = 0; return h.Take(new Cell(), 1 / z); }",
       "ER_DivideByZero"},
      // in every frame of a recursion
      {"public int Run(void) { Holder h = new Holder(); return h.Take(new Cell(), h.Down(5)); }", "ER_DivideByZero"},
      // an element taken out of an array, and the array of the failing load
      {"public int Run(void) { Cell[] a = new Cell[2]; a[0] = new Cell(); Holder h = new Holder();\n"
       "return h.Take(a[0], a[5].value); }",
       "ER_ArrayOutOfBounds"},
  };
  for (const bool libraryBytes : {false, true})
  for (const auto& [program, error] : programs) {
    SCOPED_TRACE(program);
    SCOPED_TRACE(libraryBytes ? "library bytes" : "interpreter's copy");
    TearDown();
    SetUp();
    ASSERT_TRUE(Load(program, std::string(kCells) + kHolder));
    if (libraryBytes) RunLibraryBytes({"T", "Holder", "Cell"});
    const size_t instances = LiveScriptInstances();
    const int32_t refs = object->ScriptInstance()->refs;
    log.Take();
    EXPECT_FALSE(Run("$int@T::Run()"));
    EXPECT_THAT(log.Take(), Contains(HasSubstr(std::string("Thread Exception: ") + error)));
    EXPECT_EQ(object->ScriptInstance()->refs, refs);
    EXPECT_EQ(LiveScriptInstances(), instances);
  }
}

// Wherever a runaway limit stops a run (at a jump, a call or a return, in
// any frame), the objects its frames held are all gone afterwards.
TEST_F(GSInterpreterTest, ARunStoppedAtAnyPointGivesBackEveryCount) {
  ASSERT_TRUE(Load("public int Run(void) { Holder h = new Holder(); return h.Take(new Cell(), h.Spin(new Cell(), 3)); }",
                   std::string(kCells) + kHolder));
  const size_t instances = LiveScriptInstances();
  const int32_t refs = object->ScriptInstance()->refs;
  for (const bool libraryBytes : {false, true}) {
    SCOPED_TRACE(libraryBytes ? "library bytes" : "interpreter's copy");
    if (libraryBytes) RunLibraryBytes({"T", "Holder", "Cell"});
    int stopped = 0;
    for (uint64_t limit = 0;; ++limit) {
      ASSERT_LT(limit, 4096u);
      RunawayLimit = limit;
      Slot result;
      const bool ran = Run("$int@T::Run()", &result);
      RunawayLimit = kRunawayLimit;
      EXPECT_EQ(object->ScriptInstance()->refs, refs) << limit;
      EXPECT_EQ(LiveScriptInstances(), instances) << limit;
      if (ran) {
        EXPECT_EQ(result.I32(), 5);
        break;
      }
      ++stopped;
    }
    EXPECT_GT(stopped, 20);
    log.Take();
  }
}

// A run the runaway limit stops has counted each byte it ran once: what it
// ran is the first count past the limit, so a limit one byte below that
// stops it at the same point, at a jump, a call or a return alike.
// A failure deep in a chain of script calls stops the run with the line of
// the failing instruction, dumps each frame with the line its callee
// returns to, and leaves the machine's stack empty with every object it
// made given back, whichever form of call reached the callee. (T's
// members open on line 46 here, after the shapes and the cells.)
TEST_F(GSInterpreterTest, AFailureDeepInCallsDumpsEachFrameWithTheLineItWasAt) {
  struct DeepCase {
    const char* name;
    const char* body;
    std::vector<std::string> lines;
  };
  const DeepCase cases[] = {
      {"calls on me, with arguments",
       "public int Inner(int a, int b, int c) {\nreturn a / (b - c);\n}\n"
       "public int Middle(int a, int b) {\nint x = a + 1;\nreturn Inner(x, b, b) + 1;\n}\n"
       "public int Run(void) {\nShape keep = new Square();\nreturn Middle(4, 2) + keep.Sides();\n}",
       {"Thread Exception: ER_DivideByZero, line 46, file t.gs", "Stack Dump...", "function $int@T::Inner(int,int,int), line -1",
        "function $int@T::Middle(int,int), line 50", "function $int@T::Run(), line 54"}},
      {"the failing call is an argument of another call",
       "public int Id(int k) {\nreturn k;\n}\n"
       "public int Cut(int k) {\nint[] a;\nreturn a[k];\n}\n"
       "public int Run(void) {\nreturn Id(Id(1) + Cut(0));\n}",
       {"Thread Exception: ER_NullArrayReference, line 50, file t.gs", "Stack Dump...", "function $int@T::Cut(int), line -1",
        "function $int@T::Run(), line 53"}},
      {"a virtual call on an object of the caller's",
       "public int Run(void) {\nCell c = new BigCell();\nreturn c.Quad(1) + c.Down(2);\n}",
       {"Thread Exception: ER_DivideByZero, line 30, file t.gs", "Stack Dump...", "function $int@Cell::Down(int), line -1",
        "function $int@Cell::Down(int), line 30", "function $int@Cell::Down(int), line 30",
        "function $int@T::Run(), line 47"}},
  };
  for (const DeepCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = RunAfresh(c.body, kCells, kRunawayLimit, {});
    EXPECT_FALSE(outcome.ran);
    EXPECT_EQ(outcome.log, c.lines);
    EXPECT_EQ(outcome.instances, 1u);  // the object bound to T
    EXPECT_EQ(GetGSMachine().MachineThread().Stack().CurrentFrame(), GSStack::kNoFrame);
  }
}

// Recursion without a loop stops at the runaway limit too, soon after it:
// the bytes of calls and returns are counted at the next taken jump.
TEST_F(GSInterpreterTest, RecursionWithoutALoopStopsSoonAfterTheRunawayLimit) {
  const char* const program =
      "public int Fib(int n) { if (n < 2) return n; return Fib(n - 1) + Fib(n - 2); }\n"
      "public int Run(void) { return Fib(40); }";
  for (const uint64_t limit : {uint64_t{1000}, uint64_t{100000}}) {
    SCOPED_TRACE(limit);
    const Outcome outcome = RunAfresh(program, "", limit, {});
    EXPECT_FALSE(outcome.ran);
    ASSERT_FALSE(outcome.log.empty());
    EXPECT_THAT(outcome.log[0], HasSubstr("Thread Exception: ER_Timeout"));
    EXPECT_GT(outcome.bytes, limit);
    // Fib's bytes between two of its taken jumps: a call, two calls deep.
    EXPECT_LT(outcome.bytes, limit + 200);
    EXPECT_EQ(outcome.instances, 1u);  // the object bound to T
  }
}

TEST_F(GSInterpreterTest, ARunStoppedByTheRunawayLimitCountsEachByteOnce) {
  ASSERT_TRUE(Load("public int Step(int k) { if (k & 1) return k; return 0; }\n"
                   "public int Run(void) { int i, t = 0;\nfor (i = 0; i < 1000; i++) t = t + Step(i);\nreturn t; }"));
  const auto executed = [&](uint64_t limit) {
    RunawayLimit = limit;
    const uint64_t before = TotalExecutedBytes;
    EXPECT_FALSE(Run("$int@T::Run()"));
    RunawayLimit = kRunawayLimit;
    return TotalExecutedBytes - before;
  };
  for (uint64_t limit = 0; limit < 400; ++limit) {
    const uint64_t bytes = executed(limit);
    EXPECT_GT(bytes, limit);
    EXPECT_EQ(executed(bytes - 1), bytes) << limit;
  }
  EXPECT_THAT(log.Take(), Contains(HasSubstr("Thread Exception: ER_Timeout")));
}

// Calls as the run copy rewrites them give what the library's own bytes
// give: the same value, log and count of executed bytes.
TEST_F(GSInterpreterTest, RewrittenCallsRunAsTheLibraryCode) {
  const char* const programs[] = {
      "public int Fib(int n) { if (n < 2) return n; return Fib(n - 1) + Fib(n - 2); }\n"
      "public int Run(void) { return Fib(14); }",
      "public int Run(void) { Shape s = new Square(); int i, t = 0;\nfor (i = 0; i < 40; i++) t = t + s.Sides();\n"
      "return t; }",
      "public int Run(void) { int i, t = 0;\nfor (i = 0; i < 40; i++) t = t + Counter.Bump(i & 3);\nreturn t; }",
      "public int Run(void) { Cell c = new Cell();\nreturn c.Add(c.Add(c.Get())) + c.Twice(c); }",
      "public int Run(void) {\nCell c = new Cell();\nreturn c.Down(4);\n}",
      "public int Run(void) { Cell c = new BigCell(); int i, t = 0;\nfor (i = 0; i < 20; i++) t = t + c.Quad(i);\n"
      "return t; }",
  };
  for (const uint64_t limit : {kRunawayLimit, uint64_t{300}})
  for (const char* program : programs) {
    SCOPED_TRACE(program);
    SCOPED_TRACE(limit);
    const Outcome outcomes[2] = {
        RunAfresh(program, kCells, limit, {}),
        RunAfresh(program, kCells, limit, {"T", "Cell", "BigCell", "Counter", "Shape", "Square"})};
    EXPECT_EQ(outcomes[0].ran, outcomes[1].ran);
    if (limit == kRunawayLimit) {
      EXPECT_EQ(outcomes[0].ran, !std::strstr(program, "Down"));
    }
    EXPECT_EQ(outcomes[0].value, outcomes[1].value);
    EXPECT_EQ(outcomes[0].log, outcomes[1].log);
    EXPECT_EQ(outcomes[0].bytes, outcomes[1].bytes);
    // The library's code counts an object it calls on where the copy lends
    // it; a thread that stops gives back what either counted.
    EXPECT_EQ(outcomes[0].instances, outcomes[1].instances);
  }
}

// A static class's method called from objects of two contexts that take
// turns reaches each context's own instance; the call's target was found
// once, when the code was first run.
TEST_F(GSInterpreterTest, StaticMethodCallsReachTheInstanceOfTheCallersContext) {
  ASSERT_TRUE(Load("public int Run(void) { Counter.Bump(1); return Counter.Bump(0); }", kCells));
  EXPECT_THAT(TakeTurnsWithAnotherContext(), ElementsAre(2, 1, 4, 2, 6, 3));
  const GSClass* t = library->FindClass("T");
  const GSFunction& run = t->functions[static_cast<size_t>(t->FindFunction("$int@T::Run()"))];
  EXPECT_THAT(run.runCode, Contains(uint8_t{Fused::kCallStatic}));
  EXPECT_THAT(log.Take(), ElementsAre());
}

// A final function of a class called on `me` is entered directly, whatever
// class the object is of.
TEST_F(GSInterpreterTest, FinalFunctionsCalledOnMeAreFoundOnce) {
  ASSERT_TRUE(Load("public int Run(void) { Cell c = new BigCell(); Cell d = new Cell();\n"
                   "return c.Quad(2) + d.Quad(5); }",
                   kCells));
  Slot result;
  ASSERT_TRUE(Run("$int@T::Run()", &result)) << ::testing::PrintToString(log.Take());
  EXPECT_EQ(result.I32(), 8 + 20);
  const GSClass* cell = library->FindClass("Cell");
  const GSFunction& quad = cell->functions[static_cast<size_t>(cell->FindFunction("$int@Cell::Quad(int)"))];
  EXPECT_THAT(quad.runCode, Contains(uint8_t{Fused::kCallFinal}));
  EXPECT_THAT(log.Take(), ElementsAre());
}

// A call on `me` of a function that no loaded class replaces is entered
// directly; once a library brings a class that replaces it, the same code
// reaches the replacement in objects of that class.
TEST_F(GSInterpreterTest, CallsOnMeReachAReplacementThatALaterLibraryBrings) {
  ASSERT_TRUE(Load("public int Run(void) { Plain p = new Plain(); return p.G(); }",
                   "class Plain\n{\n  public int F(void) { return 1; }\n"
                   "  public int G(void) { return F() * 10; }\n};\n"));
  Slot result;
  ASSERT_TRUE(Run("$int@T::Run()", &result)) << ::testing::PrintToString(log.Take());
  EXPECT_EQ(result.I32(), 10);
  const GSClass* plain = library->FindClass("Plain");
  const GSFunction& g = plain->functions[static_cast<size_t>(plain->FindFunction("$int@Plain::G()"))];
  EXPECT_THAT(g.runCode, Contains(uint8_t{Fused::kCallMine}));

  std::string messages;
  ASSERT_FALSE(RuntimeTest::CompileSource(temp, "late",
                                          "include \"t.gs\"\nclass Late isclass Plain\n{\n"
                                          "  public int F(void) { return 2; }\n};\n",
                                          "libs", &messages)
                   .empty())
      << messages;
  GSLibrary* late = GetGSMachine().LoadTemporaryLibrary(temp.Join("libs/").c_str(), "late.gsl");
  ASSERT_NE(late, nullptr) << ::testing::PrintToString(log.Take());
  // The call no longer takes its callee as found; it finds it each time.
  EXPECT_THAT(g.runCode, Not(Contains(uint8_t{Fused::kCallMine})));
  EXPECT_THAT(g.runCode, Contains(uint8_t{Fused::kCallBorrowed}));
  GSObject lateObject;
  ASSERT_TRUE(lateObject.BindScriptInstance(late->FindClass("Late"), context.get()));
  ASSERT_TRUE(RunScriptFunction(lateObject, "$int@Plain::G()", {}, &result)) << ::testing::PrintToString(log.Take());
  EXPECT_EQ(result.I32(), 20);
  ASSERT_TRUE(Run("$int@T::Run()", &result));
  EXPECT_EQ(result.I32(), 10);
  UnbindScriptInstance(lateObject);
  EXPECT_THAT(log.Take(), ElementsAre());
}

// New strings belong to the context of the object whose code makes them:
// the callee's while a call on an object of another context runs, the
// caller's again once it has returned.
TEST_F(GSInterpreterTest, ACallOnAnObjectOfAnotherContextRunsInItsContextUntilItReturns) {
  ASSERT_TRUE(Load("public string Inside(Maker m) { return m.Make(); }\n"
                   "public string After(Maker m) { string s = m.Make(); return \"t\" + 2; }",
                   "class Maker\n{\n  public string Make(void) { return \"m\" + 1; }\n};\n"));
  GSContext other;
  GSObject* maker = new GSObject;
  ASSERT_TRUE(maker->BindScriptInstance(library->FindClass("Maker"), &other));
  for (const auto& [signature, expected] :
       {std::pair<const char*, GSContext*>{"$string@T::Inside(Maker)", &other},
        std::pair<const char*, GSContext*>{"$string@T::After(Maker)", context.get()}}) {
    SCOPED_TRACE(signature);
    const uint64_t argument = ReferenceTo(maker->GetScriptInstance());
    AddReference(argument);  // handed over to the call
    Slot result;
    ASSERT_TRUE(Run(signature, &result, {Slot::Ref(argument)})) << ::testing::PrintToString(log.Take());
    ASSERT_NE(result.Ref(), 0u);
    EXPECT_EQ(InstanceOf(result.Ref())->TrackingContext(), expected);
    ReleaseReference(result.Ref());
  }
  delete maker;
  EXPECT_THAT(log.Take(), ElementsAre());
}

}  // namespace
