// The program's own front-end stages driven by the real compile pipeline.

#include <gtest/gtest.h>

#include "FrontEndTestSupport.h"

#include <string>
#include <vector>

#include "foundation/compression/CRC32.h"
#include "foundation/containers/GrowableBuffer.h"
#include "platform/zun/testkit/TempFolder.h"
#include "script/compiler/CompileFileList.h"
#include "script/compiler/CompilerMessageList.h"
#include "script/compiler/CompilerPipeline.h"
#include "script/compiler/GSCompileContext.h"
#include "script/compiler/GSCompilerStages.h"
#include "script/compiler/GSParseContext.h"
#include "script/compiler/GSSymbol.h"
#include "tests/support/GeneratedScripts.h"

namespace {

using namespace GSCompiler;

// The real scanner, parser and symbol table; a check that accepts every tree
// and records the order in which the files reach it.
class FrontEndOnly : public GSCompilerStages {
 public:
  GSCompilerStages& real = GetBuiltInCompilerStages();

  bool BeginCompile(GSCompileContext& c) override { return real.BeginCompile(c); }
  void EndCompile(GSCompileContext& c) override { real.EndCompile(c); }
  uint32_t Parse(GSParseContext& f, const char* text, uint32_t length) override {
    parsed.emplace_back(f.fileName);
    return real.Parse(f, text, length);
  }
  void GetIncludes(const GSParseContext& f, std::vector<const char*>& names) override { real.GetIncludes(f, names); }
  bool IsNameDeclared(GSCompileContext& c, const char* name) override { return real.IsNameDeclared(c, name); }
  DependencyResult EnterDependency(GSCompileContext& c, const GSParseContext& f, uint32_t index) override {
    return real.EnterDependency(c, f, index);
  }
  bool CheckFile(GSCompileContext&, GSParseContext& f, bool isInclude) override {
    checked.push_back(std::string(f.fileName) + (isInclude ? " (include)" : ""));
    return true;
  }
  bool Generate(GSCompileContext&) override { return true; }
  bool WriteLibrary(GSCompileContext&, GrowableBuffer&, const char*) override { return true; }

  std::vector<std::string> parsed;
  std::vector<std::string> checked;
};

class GSFrontEndStagesTest : public ::testing::Test {
 protected:
  void SetUp() override { previous = SetCompilerStages(&stages); }
  void TearDown() override {
    SetCompilerStages(previous);
    ClearCompileFileList(GetCompileFileList());
  }
  void SearchIn(const std::string& folder) {
    ASSERT_TRUE(AppendCompileFileEntry(GetCompileFileList(),
                                       MakeCompileFileEntry(Zun::FilePath(folder.c_str()), Zun::PString())));
  }

  FrontEndOnly stages;
  GSCompilerStages* previous = nullptr;
  CompilerMessageList messages;
};

TEST_F(GSFrontEndStagesTest, DiamondIncludesAreCompiledOnce) {
  // main includes alpha and Beta.GS; both include common; beta includes itself.
  SearchIn(std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/fixtures/scripts");
  GSCompileContext compile(&messages);
  EXPECT_EQ(RunCompilePipeline(compile, "main.gs"), 0u);
  EXPECT_TRUE(Drain(messages).empty());
  EXPECT_EQ(stages.parsed, (std::vector<std::string>{"main.gs", "alpha.gs", "common.gs", "beta.gs"}));
  EXPECT_EQ(stages.checked, (std::vector<std::string>{"common.gs (include)", "alpha.gs (include)",
                                                      "beta.gs (include)", "main.gs"}));
  ASSERT_NE(compile.symbols, nullptr);
  const char* names[] = {"main.gs", "alpha.gs", "common.gs", "beta.gs"};
  for (int i = 0; i < 4; ++i) {
    GSSymbol* dependent = compile.symbols->Lookup(names[i], nullptr, 0);
    ASSERT_NE(dependent, nullptr) << names[i];
    EXPECT_EQ(dependent->kind, kSymbolDependent);
    EXPECT_EQ(dependent->ownIndex, i);
    EXPECT_EQ(static_cast<GSDependentSymbol*>(dependent)->fileNameCrc, ComputeCRC32LowerCase(names[i]));
  }
  // Each file's tree stays with its context until the compile ends.
  ASSERT_EQ(compile.files.size(), 4u);
  EXPECT_NE(compile.files[0]->tree, nullptr);
  FinishCompile(compile);
  EXPECT_EQ(compile.symbols, nullptr);
}

TEST_F(GSFrontEndStagesTest, SyntaxErrorInAnIncludeStopsTheCompile) {
  ZunTest::ScopedTempFolder temp;
  ASSERT_TRUE(temp.WriteFile("top.gs", "include \"bad.gs\"\nclass Top {};\n"));
  ASSERT_TRUE(temp.WriteFile("bad.gs", "class Bad\n{\n  int x\n};\n"));
  SearchIn(temp.Join(""));
  GSCompileContext compile(&messages);
  EXPECT_EQ(RunCompilePipeline(compile, "top.gs"), 1u);
  // The file itself counts the report and the parser's result.
  ASSERT_EQ(compile.files.size(), 2u);
  EXPECT_EQ(compile.files[1]->errorCount, 2u);
  EXPECT_EQ(Drain(messages), (std::vector<std::string>{"bad.gs(4) : parse error, line 4", ".. while compiling 'bad.gs'",
                                                       ".. while compiling 'top.gs'"}));
  EXPECT_TRUE(stages.checked.empty());
  FinishCompile(compile);
}

}  // namespace

namespace {

// The program's own stages, with no member-wise compile: every compile runs
// step by step, the whole file's tree parsed before any of it is checked.
class StepByStep : public GSCompilerStages {
 public:
  GSCompilerStages& real = GetBuiltInCompilerStages();

  bool BeginCompile(GSCompileContext& c) override { return real.BeginCompile(c); }
  void EndCompile(GSCompileContext& c) override { real.EndCompile(c); }
  uint32_t Parse(GSParseContext& f, const char* text, uint32_t length) override { return real.Parse(f, text, length); }
  void GetIncludes(const GSParseContext& f, std::vector<const char*>& names) override { real.GetIncludes(f, names); }
  bool IsNameDeclared(GSCompileContext& c, const char* name) override { return real.IsNameDeclared(c, name); }
  DependencyResult EnterDependency(GSCompileContext& c, const GSParseContext& f, uint32_t index) override {
    return real.EnterDependency(c, f, index);
  }
  bool CheckFile(GSCompileContext& c, GSParseContext& f, bool isInclude) override {
    return real.CheckFile(c, f, isInclude);
  }
  bool Generate(GSCompileContext& c) override { return real.Generate(c); }
  bool WriteLibrary(GSCompileContext& c, GrowableBuffer& out, const char* name) override {
    return real.WriteLibrary(c, out, name);
  }
};

struct Outcome {
  uint32_t errors = 0;
  std::vector<std::string> messages;
  std::string library;
  uint32_t peakNodes = 0;
};

using Files = std::vector<std::pair<std::string, std::string>>;

// Compiles the main file (the first) of files, written into temp, through
// the pipeline and the stages installed, and writes the library as the
// driver does.
Outcome CompileIn(const ZunTest::ScopedTempFolder& temp, const Files& files) {
  for (const auto& [name, text] : files) EXPECT_TRUE(temp.WriteFile(name, text));
  Utils::DoubleLinkList& folders = GetCompileFileList();
  EXPECT_TRUE(AppendCompileFileEntry(folders, MakeCompileFileEntry(Zun::FilePath(temp.Join("").c_str()), Zun::PString())));
  Outcome outcome;
  CompilerMessageList messages;
  GSCompileContext compile(&messages);
  outcome.errors = RunCompilePipeline(compile, files.front().first.c_str());
  if (!compile.files.empty()) outcome.peakNodes = compile.files.front()->nodes.PeakNodeCount();
  if (outcome.errors == 0) {
    GrowableBuffer image;
    EXPECT_TRUE(InitGrowableBuffer(image, 4096));
    if (GetCompilerStages().WriteLibrary(compile, image, files.front().first.c_str()))
      outcome.library.assign(reinterpret_cast<const char*>(image.data), image.length);
    FreeGrowableBuffer(image);
  }
  FinishCompile(compile);
  outcome.messages = Drain(messages);
  ClearCompileFileList(folders);
  return outcome;
}

Outcome CompileIn(const Files& files) {
  ZunTest::ScopedTempFolder temp;
  return CompileIn(temp, files);
}

Outcome CompileStepByStep(const ZunTest::ScopedTempFolder& temp, const Files& files) {
  StepByStep stages;
  GSCompilerStages* previous = SetCompilerStages(&stages);
  Outcome outcome = CompileIn(temp, files);
  SetCompilerStages(previous);
  return outcome;
}

// The generated class with text in method `method` replaced.
std::string EditMethod(std::string source, int method, const std::string& from, const std::string& to) {
  const size_t start = source.rfind('\n', source.find(" F" + std::to_string(method) + "(int a"));
  const size_t at = source.find(from, start);
  if (start == std::string::npos || at == std::string::npos) return "";
  return source.replace(at, from.size(), to);
}

std::string Methods(int count) { return GeneratedGSClass(count); }

// A large class is checked and generated a member at a time: the node pool
// holds one member's tree, however many members the class has, and what
// comes out is what a compile of the whole tree at once gives.
TEST(GSMemberwiseCompileTest, ALargeClassNeedsTheNodesOfOneMember) {
  const Outcome small = CompileIn({{"bench.gs", Methods(2)}});
  const Outcome large = CompileIn({{"bench.gs", Methods(4000)}});
  ZunTest::ScopedTempFolder temp;
  const Outcome whole = CompileStepByStep(temp, {{"bench.gs", Methods(4000)}});
  ASSERT_EQ(large.errors, 0u) << (large.messages.empty() ? "" : large.messages[0]);
  ASSERT_EQ(whole.errors, 0u);
  EXPECT_TRUE(large.messages.empty());
  EXPECT_EQ(large.peakNodes, small.peakNodes);
  EXPECT_GT(whole.peakNodes, 4000 * small.peakNodes / 2);
  EXPECT_EQ(large.library, whole.library);
  EXPECT_EQ(large.library.size(), 1179228u);
}

// Every message, its line and its order, the error count and the library
// bytes are those of a compile of the whole tree at once, whatever goes wrong
// in which member and whatever follows it.
TEST(GSMemberwiseCompileTest, MessagesAndBytesAreThoseOfAWholeTreeCompile) {
  const std::string base = Methods(300);
  const std::string header = "class Bench\n{\n";
  const auto withMembers = [&](const std::string& members) {
    std::string s = base;
    return s.insert(header.size(), members);
  };
  const std::string other = "class Other\n{\n  public int v;\n  public int Get() { return v; }\n};\n";
  struct Case {
    const char* name;
    Files files;
  };
  const std::vector<Case> cases = {
      {"clean", {{"bench.gs", base}}},
      {"two check errors late", {{"bench.gs", EditMethod(EditMethod(base, 200, "F199(", "G("), 250, "s = s - 1", "s = q")}}},
      {"a check error, then a syntax error", {{"bench.gs", EditMethod(EditMethod(base, 100, "F99(", "G("), 280, "int i, s", "int i s")}}},
      {"a syntax error in the last member", {{"bench.gs", EditMethod(base, 299, "(a - 1, b);", "(a - 1, b)")}}},
      {"a prototype never defined", {{"bench.gs", withMembers("  public void Later(int x);\n")}}},
      {"a prototype defined later", {{"bench.gs", withMembers("  public int F150(int a, int b);\n")}}},
      {"a prototype never defined, then a check error",
       {{"bench.gs", EditMethod(withMembers("  public void Later(int x);\n"), 150, "F149(", "G(")}}},
      {"a native prototype and a native implemented", {{"bench.gs", withMembers("  native void N();\n  native void M() { }\n")}}},
      {"a duplicate case value", {{"bench.gs", EditMethod(base, 120, "name = name", "switch (a) { case 1: break; case 1: break; default: break; }\n    name = name")}}},
      {"a member initialised mid-class", {{"bench.gs", EditMethod(base, 40, "  public int F40", "  public int late = 7;\n  public string text = \"t\";\n  public int F40")}}},
      {"a function declared twice", {{"bench.gs", EditMethod(base, 200, "F200(", "F10(")}}},
      {"a class declared twice", {{"bench.gs", base + base}}},
      {"an undeclared class type", {{"bench.gs", EditMethod(base, 10, "int i, s", "Missing m; int i, s")}}},
      {"classes of another file", {{"bench.gs", "include \"other.gs\"\n" + EditMethod(base, 5, "name = name", "Other o = new Other(); s = s + o.Get() + o.v;\n    name = name")}, {"other.gs", other}}},
      {"a missing include", {{"bench.gs", "include \"absent.gs\"\n" + base}}},
      {"an include with a syntax error", {{"bench.gs", "include \"other.gs\"\n" + base}, {"other.gs", "class Other {\n  int v\n};\n"}}},
      {"a second class using the first", {{"bench.gs", base + "class User\n{\n  public Bench b;\n  public int Use() { b = new Bench(); return b.F3(1, 2); }\n};\n"}}},
      {"a class named before it is declared",
       {{"bench.gs", EditMethod(base, 5, "name = name", "Other o; name = name") + other}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.files.front().second.empty());
    ZunTest::ScopedTempFolder temp;
    const Outcome memberwise = CompileIn(temp, c.files);
    const Outcome whole = CompileStepByStep(temp, c.files);
    EXPECT_EQ(memberwise.errors, whole.errors);
    EXPECT_EQ(memberwise.messages, whole.messages);
    EXPECT_EQ(memberwise.library, whole.library);
    // A compile without errors is done a member at a time.
    if (whole.errors == 0) {
      EXPECT_LT(memberwise.peakNodes * 10, whole.peakNodes);
    }
  }
}

// A walk of one member gives up at the nesting where a walk of the whole
// file does, so that the check stops with the same report or not at all.
TEST(GSMemberwiseCompileTest, TheCheckGivesUpAtTheSameNesting) {
  int givenUp = 0;
  for (int depth = 100; depth <= 160; ++depth) {
    SCOPED_TRACE(depth);
    std::string nested = "s";
    for (int i = 0; i < depth; ++i) nested = "-(" + nested + ")";
    const Files files = {{"bench.gs", EditMethod(Methods(3), 1, "s = s - 1", "s = " + nested)}};
    ZunTest::ScopedTempFolder temp;
    const Outcome memberwise = CompileIn(temp, files);
    const Outcome whole = CompileStepByStep(temp, files);
    EXPECT_EQ(memberwise.messages, whole.messages);
    EXPECT_EQ(memberwise.library, whole.library);
    givenUp += whole.errors != 0;
  }
  // The range holds depths on both sides of the limit.
  EXPECT_GT(givenUp, 0);
  EXPECT_LT(givenUp, 61);
}

// The lines of a member far down a large class are its own.
TEST(GSMemberwiseCompileTest, ReportsNameTheLinesOfMembersFarDown) {
  // Method k starts on line 5 + 12 k; its return statement is its tenth line.
  const Outcome outcome = CompileIn({{"bench.gs", EditMethod(Methods(3000), 2500, "F2499(", "G(")}});
  EXPECT_EQ(outcome.errors, 1u);
  EXPECT_EQ(outcome.messages, (std::vector<std::string>{"bench.gs(30014) : function G not declared, line 30014.",
                                                        ".. while compiling 'bench.gs'"}));
}

}  // namespace
