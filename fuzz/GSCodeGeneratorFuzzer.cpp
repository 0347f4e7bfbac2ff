// Arbitrary bytes as a GS source compiled to the end: a source that parses
// and checks cleanly must generate code, be written as a library image and
// read back by the disassembler. A write that fails after a clean generation
// (a stack model that does not return to 0, a reference index without its
// symbol) is a fault of the generator.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/containers/GrowableBuffer.h"
#include "script/compiler/CompilerMessageList.h"
#include "script/compiler/GSChecker.h"
#include "script/compiler/GSCodeGenerator.h"
#include "script/compiler/GSCompileContext.h"
#include "script/compiler/GSLibraryDisassembler.h"
#include "script/compiler/GSLibraryWriter.h"
#include "script/compiler/GSParseContext.h"
#include "script/compiler/GSParser.h"
#include "script/compiler/GSSymbol.h"

using namespace GSCompiler;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CompilerMessageList messages;
  GSCompileContext compile(&messages);
  compile.symbols = std::make_unique<GSSymbolTable>();
  GSParseContext& file = compile.NewFile();
  file.fileName = "fuzz.gs";
  if (ParseScriptText(file, reinterpret_cast<const char*>(data), static_cast<uint32_t>(size)) != 0) return 0;
  GSDependentSymbol* dependent = compile.symbols->NewDependent(file.fileName);
  if (!dependent || !compile.symbols->Insert(dependent, nullptr, false)) std::abort();
  dependent->ownIndex = 0;
  compile.dependencyCount = 1;
  if (!CheckScriptFile(*compile.symbols, file, false)) return 0;
  if (!GenerateCode(compile)) return 0;
  GrowableBuffer image;
  if (!InitGrowableBuffer(image, 1024)) std::abort();
  if (!WriteLibraryImage(compile, "fuzz.gs", image)) {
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
