#include "script/compiler/CompilerPipeline.h"

#include <vector>

#include "foundation/compression/CRC32.h"
#include "foundation/files/FolderOperations.h"
#include "foundation/files/TextUtilities.h"
#include "platform/zun/standard/File.h"
#include "script/compiler/CompileFileList.h"
#include "script/compiler/CompilerMessageList.h"
#include "script/compiler/GSCompileContext.h"
#include "script/compiler/GSCompilerStages.h"
#include "script/compiler/GSParseContext.h"
#include "script/compiler/GSScriptFile.h"
#include "script/compiler/ScriptFileNames.h"

namespace GSCompiler {
namespace {

constexpr const char* kInternalError = "Internal Compiler Error.";

// The name a source is searched under: a ".gse" name is looked for as its
// ".gs" twin first (the search falls back to the ".gse" file).
Zun::String SearchName(const char* path) {
  Zun::String name(path);
  if (HasScrambledScriptExtension(path)) name.Truncate(name.Length() - 1);
  return name;
}

// The ".gs" path itself, else its ".gse" twin.
bool FindSource(const Zun::PString& location, Zun::FilePath path, Zun::FilePath& hit) {
  if (ExistsInFolder(location, path)) {
    hit = path;
    return true;
  }
  if (!path.IsExt("gs")) return false;
  path.SetExt("gse");
  if (!ExistsInFolder(location, path)) return false;
  hit = path;
  return true;
}

struct SourceHit {
  Zun::FilePath path;
  Zun::PString location;
  // The location of the last folder searched, for the message on a miss;
  // the path looked for in the first, which is where the caller's own
  // source was named.
  Zun::PString lastLocation;
  Zun::FilePath firstTried;
  bool found = false;
};

SourceHit SearchSource(const char* name) {
  SourceHit result;
  const Utils::DoubleLinkList& folders = GetCompileFileList();
  const Zun::FilePath given(name);
  if (given.IsAbsolute() || folders.Empty()) {
    result.firstTried = given;
    result.found = FindSource(Zun::PString(), given, result.path);
    return result;
  }
  for (const CompileFileEntry* e = NextCompileFileEntry(folders, nullptr); e; e = NextCompileFileEntry(folders, e)) {
    result.lastLocation = e->location;
    Zun::FilePath candidate(e->path);
    candidate.AddPath(name);
    if (result.firstTried.IsEmpty()) result.firstTried = candidate;
    if (FindSource(e->location, candidate, result.path)) {
      result.location = e->location;
      result.found = true;
      break;
    }
  }
  return result;
}

bool HasUtf8Mark(const uint8_t* text, uint32_t length) {
  return length >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF;
}

uint32_t CompileFile(GSCompileContext& compile, const char* path, bool isMain);

// The errors of the includes not yet compiled in this compile.
uint32_t CompileIncludes(GSCompileContext& compile, const std::vector<const char*>& includes) {
  GSCompilerStages& stages = GetCompilerStages();
  uint32_t total = 0;
  for (const char* include : includes) {
    const Zun::String name = ScriptLibraryFileName(include);
    if (stages.IsNameDeclared(compile, name.c_str())) continue;  // compiled once per compile
    if (const uint32_t result = CompileFile(compile, include, false)) {
      AddCompilerMessageFormat(compile.messages, ".. while compiling '%s'", EscapeControlCharacters(name.c_str()).c_str());
      total += result;
    }
  }
  return total;
}

uint32_t CompileFile(GSCompileContext& compile, const char* path, bool isMain) {
  GSCompilerStages& stages = GetCompilerStages();
  GSParseContext& file = compile.NewFile();
  file.fileName = file.arena.CopyString(ScriptLibraryFileName(path).c_str());
  if (!file.fileName) file.fileName = "";
  const Zun::String searchName = SearchName(path);
  if (const uint32_t result = ReadAndParseSource(file, searchName.c_str(), !isMain)) return result;

  switch (stages.EnterDependency(compile, file, compile.dependencyCount)) {
    case GSCompilerStages::DependencyResult::kEntered:
      ++compile.dependencyCount;
      break;
    case GSCompilerStages::DependencyResult::kNameTaken:
    case GSCompilerStages::DependencyResult::kFailed:
      CompilerMessage(file, "%s", kInternalError);
      return 1;
  }

  std::vector<const char*> includes;
  stages.GetIncludes(file, includes);
  if (const uint32_t total = CompileIncludes(compile, includes)) return total;

  // A check that fails without reporting must still stop the compile before
  // code is generated from a half-checked tree.
  if (!stages.CheckFile(compile, file, !isMain) && file.errorCount == 0) {
    ++file.errorCount;
    CompilerMessage(file, "%s", kInternalError);
  }
  return file.errorCount;
}

// The include step of a member-wise compile: what CompileFile does between
// parsing the main file and checking it.
class MainIncludes final : public GSCompilerStages::IncludeStep {
 public:
  MainIncludes(GSCompileContext& compile, GSParseContext& file) : m_compile(compile), m_file(file) {}
  bool CompileIncludes(const std::vector<const char*>& names) override {
    if (GetCompilerStages().EnterDependency(m_compile, m_file, m_compile.dependencyCount) !=
        GSCompilerStages::DependencyResult::kEntered)
      return false;
    ++m_compile.dependencyCount;
    const uint32_t total = GSCompiler::CompileIncludes(m_compile, names);
    SetCurrentParseContext(&m_file);
    return total == 0;
  }

 private:
  GSCompileContext& m_compile;
  GSParseContext& m_file;
};

// A compile whose main file is parsed, checked and generated a member at a
// time: the tree of one member is held at once, not the whole file's. True
// when it compiled with no error; false when the compile must be run step
// by step (any error, or stages that cannot).
bool CompileMemberwise(GSCompileContext& compile, const char* sourcePath) {
  GSCompilerStages& stages = GetCompilerStages();
  if (!stages.HasMemberwiseCompile()) return false;
  compile.Reset();
  compile.libraryName = ScriptLibraryFileName(sourcePath);
  if (!stages.BeginCompile(compile)) return false;
  GSParseContext& file = compile.NewFile();
  file.fileName = file.arena.CopyString(ScriptLibraryFileName(sourcePath).c_str());
  if (!file.fileName) return false;
  const SourceHit hit = SearchSource(SearchName(sourcePath).c_str());
  GSScriptFile source;
  if (!hit.found || !source.Load(hit.path, hit.location.IsNull() ? nullptr : hit.location.c_str())) return false;
  const uint8_t* text = source.GetText();
  const uint32_t length = source.GetLength();
  if (!text || HasUtf8Mark(text, length)) return false;
  const uint32_t prefix = source.PrefixLength();
  file.sourceCrc = ComputeCRC32(text + prefix, length - prefix);
  file.fileNameCrc = ComputeCRC32LowerCase(file.fileName);
  SetCurrentParseContext(&file);
  MainIncludes includes(compile, file);
  const bool compiled =
      stages.CompileMemberwise(compile, file, reinterpret_cast<const char*>(text), length, includes);
  SetCurrentParseContext(nullptr);
  return compiled && file.errorCount == 0;
}

}  // namespace

uint32_t ReadAndParseSource(GSParseContext& file, const char* name, bool isInclude) {
  SetCurrentParseContext(&file);
  const SourceHit hit = SearchSource(name);
  GSScriptFile source;
  uint32_t result = 0;
  const uint8_t* text = nullptr;
  uint32_t length = 0;
  Zun::File::ClearLastFailure();
  if (hit.found && source.Load(hit.path, hit.location.IsNull() ? nullptr : hit.location.c_str())) {
    // A scrambled source is unpacked here; a damaged one reads as unreadable.
    text = source.GetText();
    length = source.GetLength();
  }
  if (!text && hit.lastLocation.IsNull()) {
    // A folder with no location word is the user's own. The source is named
    // as its writer named it: an include by the name in its include line
    // (whichever folders it was looked for in), the source compiled by the
    // path it was given; the system says why a source found was not read.
    const char* reason = !hit.found ? "" : *source.Refusal() ? source.Refusal() : Zun::File::LastFailure();
    const char* shown = isInclude ? name : hit.found ? hit.path.c_str() : hit.firstTried.c_str();
    CompilerMessage(file, "Could not read file '%s'%s%s.", shown, *reason ? ": " : "", reason);
    result = 1;
  } else if (!text) {
    CompilerMessage(file, "Could not read file %s : %s.", hit.lastLocation.c_str(), name);
    result = 1;
  } else if (HasUtf8Mark(text, length)) {
    CompilerMessage(file, "'%s' appears to be UTF-8 encoded, please resave as ANSI.", name);
    result = 1;
  } else {
    result = GetCompilerStages().Parse(file, reinterpret_cast<const char*>(text), length);
  }
  file.errorCount += result;
  if (result == 0) {
    const uint32_t prefix = source.PrefixLength();
    file.sourceCrc = ComputeCRC32(text + prefix, length - prefix);
    file.fileNameCrc = ComputeCRC32LowerCase(file.fileName);
  }
  SetCurrentParseContext(nullptr);
  return result ? 1 : 0;
}

uint32_t RunCompilePipeline(GSCompileContext& compile, const char* sourcePath) {
  GSCompilerStages& stages = GetCompilerStages();
  const uint32_t messagesBefore = compile.messages ? compile.messages->count : 0;
  if (CompileMemberwise(compile, sourcePath)) return 0;
  // Step by step, the messages (their order, and which are given at all)
  // are those of a whole-file compile.
  if (compile.messages) DropCompilerMessagesAfter(*compile.messages, messagesBefore);
  compile.Reset();
  compile.libraryName = ScriptLibraryFileName(sourcePath);
  if (!stages.BeginCompile(compile)) {
    AddCompilerMessageFormat(compile.messages, "%s", kInternalError);
    return 1;
  }
  if (const uint32_t result = CompileFile(compile, sourcePath, true)) {
    AddCompilerMessageFormat(compile.messages, ".. while compiling '%s'",
                             EscapeControlCharacters(compile.libraryName.c_str()).c_str());
    return result;
  }
  if (!stages.Generate(compile)) {
    AddCompilerMessageFormat(compile.messages, "%s", "Internal Code Generation Error...");
    return 1;
  }
  return 0;
}

void FinishCompile(GSCompileContext& compile) {
  GetCompilerStages().EndCompile(compile);
  compile.Reset();
}

}  // namespace GSCompiler
