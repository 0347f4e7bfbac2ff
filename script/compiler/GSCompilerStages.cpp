/*
 * Supplies the default compile stages as thin calls into the symbol table, parser, checker, code
 * generator and library writer, and keeps the program-wide choice of stages. The stages share one
 * compile context: BeginCompile puts a symbol table in it, later steps search or extend that
 * table, and EndCompile frees it. The main file can instead go through CompileMemberwise, where
 * the streamed parser hands each piece to a sink that checks it and generates its code.
 */
#include "script/compiler/GSCompilerStages.h"

#include <memory>

#include "script/compiler/CompilerMessageList.h"
#include "foundation/containers/GrowableBuffer.h"
#include "foundation/files/TStream.h"
#include "script/compiler/GSChecker.h"
#include "script/compiler/GSCodeGenerator.h"
#include "script/compiler/GSCompileContext.h"
#include "script/compiler/GSLibraryWriter.h"
#include "script/compiler/GSParseContext.h"
#include "script/compiler/GSParser.h"
#include "script/compiler/GSSymbol.h"
#include "script/compiler/GSSyntaxNode.h"

namespace GSCompiler {
namespace {

// Takes the main file from a streamed parse: each member is checked and its
// code made before the next is parsed. Every step goes on only while the
// file has no error.
class MemberwiseCompile final : public GSParseSink {
 public:
  MemberwiseCompile(GSCompileContext& compile, GSParseContext& file, GSCompilerStages::IncludeStep& includes)
      : m_compile(compile), m_file(file), m_includes(includes), m_checker(*compile.symbols, file) {}

  // Must succeed before the class callbacks run, because they use m_generator untested and it is
  // made only here. A file without includes gives an empty list, but the include step is still
  // called, since it also enters the main file as a dependency.
  bool Includes(GSNode* includes) override {
    std::vector<const char*> names;
    for (const GSNode* node = includes; node; node = node->next)
      if (node->child[0] && node->child[0]->text) names.push_back(node->child[0]->text);
    // The error count is asked as well as the result, so an error reported to the file stops the
    // compile even if the step returns true.
    if (!m_includes.CompileIncludes(names) || !Clean()) return false;
    if (!m_checker.Begin()) return false;
    m_generator = std::make_unique<GSMemberGenerator>(m_compile, m_file);
    return true;
  }
  bool ClassStart(GSNode* declaration) override {
    m_class = declaration;
    return m_checker.ClassStart(declaration) && Clean() && m_generator->ClassStart(declaration) && Clean();
  }
  bool Member(GSNode* member) override {
    // The short-circuit order keeps a member from the generator unless the checker accepted it and
    // the file is still free of errors.
    return m_checker.Member(member, m_class) && Clean() && m_generator->Member(member) && Clean();
  }
  bool ClassEnd() override {
    m_checker.ClassEnd();
    return m_generator->ClassEnd() && Clean();
  }
  void Finish() { m_checker.Finish(); }

 private:
  bool Clean() const { return m_file.errorCount == 0; }

  GSCompileContext& m_compile;
  GSParseContext& m_file;
  GSCompilerStages::IncludeStep& m_includes;
  GSMemberChecker m_checker;
  std::unique_ptr<GSMemberGenerator> m_generator;
  // Borrowed from the parse tree; set by ClassStart and passed to the checker with each member
  // that follows.
  GSNode* m_class = nullptr;
};

// The program's compiler: scanner, parser, symbol tables, checker, code
// generator and library writer.
class BuiltInCompilerStages final : public GSCompilerStages {
 public:
  bool BeginCompile(GSCompileContext& compile) override {
    // Assigning also frees a table left by an earlier compile attempt, so a retry starts with no
    // old symbols.
    compile.symbols = std::make_unique<GSSymbolTable>(compile.names);
    return true;
  }
  void EndCompile(GSCompileContext& compile) override {
    compile.code.reset();
    compile.symbols.reset();
  }

  uint32_t Parse(GSParseContext& file, const char* text, uint32_t length) override {
    return ParseScriptText(file, text, length);
  }

  // Appends to names without clearing it; the pointers refer to text held by the tree's nodes.
  void GetIncludes(const GSParseContext& file, std::vector<const char*>& names) override {
    for (const GSNode* node = file.tree; node; node = node->next) {
      if (node->category != kDeclaration || node->kind != kDeclInclude) continue;
      if (node->child[0] && node->child[0]->text) names.push_back(node->child[0]->text);
    }
  }

  bool IsNameDeclared(GSCompileContext& compile, const char* name) override {
    return compile.symbols && compile.symbols->Lookup(name, nullptr, 0) != nullptr;
  }

  DependencyResult EnterDependency(GSCompileContext& compile, const GSParseContext& file, uint32_t index) override {
    GSSymbolTable* table = compile.symbols.get();
    if (!table) return DependencyResult::kFailed;
    // Looked up first, so that a duplicate name is told apart from a failed insert.
    if (table->Lookup(file.fileName, nullptr, 0)) return DependencyResult::kNameTaken;
    GSDependentSymbol* dependent = table->NewDependent(file.fileName);
    if (!dependent) return DependencyResult::kFailed;
    dependent->sourceCrc = file.sourceCrc;
    dependent->fileNameCrc = file.fileNameCrc;
    dependent->ownIndex = static_cast<int32_t>(index);
    if (!table->Insert(dependent, nullptr, false)) {
      // The table did not take the symbol, so it is destroyed here by hand.
      table->Destroy(dependent);
      return DependencyResult::kFailed;
    }
    return DependencyResult::kEntered;
  }

  bool CheckFile(GSCompileContext& compile, GSParseContext& file, bool isInclude) override {
    return compile.symbols && CheckScriptFile(*compile.symbols, file, isInclude);
  }
  bool CompileMemberwise(GSCompileContext& compile, GSParseContext& file, const char* text, uint32_t length,
                         IncludeStep& includes) override {
    if (!compile.symbols) return false;
    MemberwiseCompile sink(compile, file, includes);
    const bool parsed = ParseScriptStreamed(file, text, length, sink);
    // Runs after a failed parse too, and before the error count is read, so errors reported here
    // still make the result false.
    sink.Finish();
    return parsed && file.errorCount == 0;
  }

  bool HasMemberwiseCompile() const override { return true; }

  bool Generate(GSCompileContext& compile) override { return GenerateCode(compile); }
  bool WriteLibrary(GSCompileContext& compile, GrowableBuffer& out, const char* libraryName) override {
    return WriteLibraryImage(compile, libraryName, out);
  }
  // Replaces the base version, which builds the whole image in memory, by handing the stream
  // straight to the writer.
  bool WriteLibraryFile(GSCompileContext& compile, TStream& out, const char* libraryName) override {
    return WriteLibraryImage(compile, libraryName, out);
  }
};

// Null stands for the built-in stages. The pointer is not owned, so installed stages must outlive
// their use.
GSCompilerStages* g_installed = nullptr;

}  // namespace

bool GSCompilerStages::WriteLibraryFile(GSCompileContext& compile, TStream& out, const char* libraryName) {
  GrowableBuffer image;
  // Nonzero buffer flags count as failure even when WriteLibrary succeeds; the stream is touched
  // only after all three tests pass.
  if (!InitGrowableBuffer(image, 1024) || !WriteLibrary(compile, image, libraryName) || image.flags != 0) return false;
  out.WriteBytes(image.data, image.length);
  return true;
}

GSCompilerStages& GetBuiltInCompilerStages() {
  static BuiltInCompilerStages stages;
  return stages;
}

GSCompilerStages& GetCompilerStages() { return g_installed ? *g_installed : GetBuiltInCompilerStages(); }

GSCompilerStages* SetCompilerStages(GSCompilerStages* stages) {
  // Never null: with nothing installed this is the built-in object, so passing the result back
  // later restores the earlier behaviour.
  GSCompilerStages* previous = &GetCompilerStages();
  g_installed = stages;
  return previous;
}

}  // namespace GSCompiler
