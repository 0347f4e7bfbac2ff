#include "script/compiler/GSCompilerStages.h"

#include "script/compiler/GSParseContext.h"

namespace GSCompiler {
namespace {

// Until the scanner and parser are part of the program, every source is
// refused cleanly at its parse, so no later stage ever runs.
class BuiltInCompilerStages final : public GSCompilerStages {
 public:
  bool BeginCompile(GSCompileContext&) override { return true; }
  void EndCompile(GSCompileContext&) override {}
  uint32_t Parse(GSParseContext& file, const char*, uint32_t) override {
    CompilerMessage(file, "'%s' not compiled: this build has no script front end.", file.fileName);
    return 1;
  }
  void GetIncludes(const GSParseContext&, std::vector<const char*>&) override {}
  bool IsNameDeclared(GSCompileContext&, const char*) override { return false; }
  DependencyResult EnterDependency(GSCompileContext&, const GSParseContext&, uint32_t) override {
    return DependencyResult::kFailed;
  }
  bool CheckFile(GSCompileContext&, GSParseContext&, bool) override { return false; }
  bool Generate(GSCompileContext&) override { return false; }
  bool WriteLibrary(GSCompileContext&, GrowableBuffer&, const char*) override { return false; }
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
