// The program's own front-end stages driven by the real compile pipeline.

#include <gtest/gtest.h>

#include "FrontEndTestSupport.h"

#include <string>
#include <vector>

#include "foundation/compression/CRC32.h"
#include "platform/zun/testkit/TempFolder.h"
#include "script/compiler/CompileFileList.h"
#include "script/compiler/CompilerMessageList.h"
#include "script/compiler/CompilerPipeline.h"
#include "script/compiler/GSCompileContext.h"
#include "script/compiler/GSCompilerStages.h"
#include "script/compiler/GSParseContext.h"
#include "script/compiler/GSSymbol.h"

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
