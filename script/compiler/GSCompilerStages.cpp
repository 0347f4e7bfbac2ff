#include "script/compiler/GSCompilerStages.h"

#include <memory>

#include "script/compiler/CompilerMessageList.h"
#include "foundation/containers/GrowableBuffer.h"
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

// The program's compiler: scanner, parser, symbol tables, checker, code
// generator and library writer.
class BuiltInCompilerStages final : public GSCompilerStages {
 public:
  bool BeginCompile(GSCompileContext& compile) override {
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
    if (table->Lookup(file.fileName, nullptr, 0)) return DependencyResult::kNameTaken;
    GSDependentSymbol* dependent = table->NewDependent(file.fileName);
    if (!dependent) return DependencyResult::kFailed;
    dependent->sourceCrc = file.sourceCrc;
    dependent->fileNameCrc = file.fileNameCrc;
    dependent->ownIndex = static_cast<int32_t>(index);
    if (!table->Insert(dependent, nullptr, false)) {
      table->Destroy(dependent);
      return DependencyResult::kFailed;
    }
    return DependencyResult::kEntered;
  }

  bool CheckFile(GSCompileContext& compile, GSParseContext& file, bool isInclude) override {
    return compile.symbols && CheckScriptFile(*compile.symbols, file, isInclude);
  }
  bool Generate(GSCompileContext& compile) override { return GenerateCode(compile); }
  bool WriteLibrary(GSCompileContext& compile, GrowableBuffer& out, const char* libraryName) override {
    return WriteLibraryImage(compile, libraryName, out);
  }
};

GSCompilerStages* g_installed = nullptr;

}  // namespace

GSCompilerStages& GetBuiltInCompilerStages() {
  static BuiltInCompilerStages stages;
  return stages;
}

GSCompilerStages& GetCompilerStages() { return g_installed ? *g_installed : GetBuiltInCompilerStages(); }

GSCompilerStages* SetCompilerStages(GSCompilerStages* stages) {
  GSCompilerStages* previous = &GetCompilerStages();
  g_installed = stages;
  return previous;
}

}  // namespace GSCompiler
