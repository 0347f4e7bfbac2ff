// Arbitrary bytes as a GS source compiled to the end: a source that parses
// and checks cleanly must generate code, be written as a library image and
// read back by the disassembler. A write that fails after a clean generation
// (a stack model that does not return to 0, a reference index without its
// symbol) is a fault of the generator. A source compiled a member at a time
// either gives up or gives the library and messages of the whole-tree
// compile.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/containers/GrowableBuffer.h"
#include "script/compiler/CompilerMessageList.h"
#include "script/compiler/GSChecker.h"
#include "script/compiler/GSCodeGenerator.h"
#include "script/compiler/GSCompileContext.h"
#include "script/compiler/GSCompilerStages.h"
#include "script/compiler/GSLibraryDisassembler.h"
#include "script/compiler/GSLibraryWriter.h"
#include "script/compiler/GSParseContext.h"
#include "script/compiler/GSParser.h"
#include "script/compiler/GSSymbol.h"

using namespace GSCompiler;

namespace {

bool EnterAsDependency(GSCompileContext& compile, const GSParseContext& file) {
  GSDependentSymbol* dependent = compile.symbols->NewDependent(file.fileName);
  if (!dependent || !compile.symbols->Insert(dependent, nullptr, false)) return false;
  dependent->ownIndex = 0;
  compile.dependencyCount = 1;
  return true;
}

// No file is read: a source with includes is left to the whole-tree compile.
class NoIncludes final : public GSCompilerStages::IncludeStep {
 public:
  NoIncludes(GSCompileContext& compile, GSParseContext& file) : m_compile(compile), m_file(file) {}
  bool CompileIncludes(const std::vector<const char*>& names) override {
    return names.empty() && EnterAsDependency(m_compile, m_file);
  }

 private:
  GSCompileContext& m_compile;
  GSParseContext& m_file;
};

std::vector<std::string> Drain(CompilerMessageList& messages) {
  std::vector<std::string> texts;
  while (const char* text = TakeCompilerMessage(messages)) texts.emplace_back(text);
  return texts;
}

struct MemberwiseResult {
  bool compiled = false;
  bool written = false;
  std::vector<std::string> messages;
  std::vector<uint8_t> image;
};

MemberwiseResult CompileMemberwise(const uint8_t* data, size_t size) {
  MemberwiseResult result;
  CompilerMessageList messages;
  GSCompileContext compile(&messages);
  compile.symbols = std::make_unique<GSSymbolTable>();
  GSParseContext& file = compile.NewFile();
  file.fileName = "fuzz.gs";
  NoIncludes includes(compile, file);
  result.compiled = GetBuiltInCompilerStages().CompileMemberwise(compile, file, reinterpret_cast<const char*>(data),
                                                                  static_cast<uint32_t>(size), includes);
  GrowableBuffer image;
  if (!InitGrowableBuffer(image, 1024)) std::abort();
  result.written = result.compiled && WriteLibraryImage(compile, "fuzz.gs", image);
  if (result.written) result.image.assign(image.data, image.data + image.length);
  result.messages = Drain(messages);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const MemberwiseResult memberwise = CompileMemberwise(data, size);
  // A member-wise compile that succeeds is one the whole-tree compile below
  // must carry to the same end.
  const auto failed = [&]() {
    if (memberwise.compiled) std::abort();
    return 0;
  };
  CompilerMessageList messages;
  GSCompileContext compile(&messages);
  compile.symbols = std::make_unique<GSSymbolTable>();
  GSParseContext& file = compile.NewFile();
  file.fileName = "fuzz.gs";
  if (ParseScriptText(file, reinterpret_cast<const char*>(data), static_cast<uint32_t>(size)) != 0) return failed();
  if (!EnterAsDependency(compile, file)) std::abort();
  if (!CheckScriptFile(*compile.symbols, file, false)) return failed();
  if (!GenerateCode(compile)) return failed();
  GrowableBuffer image;
  if (!InitGrowableBuffer(image, 1024)) std::abort();
  const bool written = WriteLibraryImage(compile, "fuzz.gs", image);
  if (memberwise.compiled) {
    std::vector<std::string> texts = Drain(messages);
    if (texts != memberwise.messages || written != memberwise.written ||
        (written && std::vector<uint8_t>(image.data, image.data + image.length) != memberwise.image))
      std::abort();
    for (const std::string& text : texts) AddCompilerMessage(messages, text.c_str());
  }
  if (!written) {
    // A function table that cannot be built is reported by the layout.
    bool reported = false;
    while (const char* text = TakeCompilerMessage(messages))
      reported |= std::string(text).rfind("Wrong return type", 0) == 0;
    if (!reported) std::abort();
    return 0;
  }
  std::string text;
  if (!DisassembleLibrary(image.data, image.length, text)) std::abort();
  compile.code.reset();
  compile.symbols.reset();
  return 0;
}
