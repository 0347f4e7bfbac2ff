#include "script/compiler/GSCompileContext.h"

#include "script/compiler/GSCodeGenerator.h"
#include "script/compiler/GSParseContext.h"
#include "script/compiler/GSSymbol.h"

namespace GSCompiler {

GSCompileContext::GSCompileContext(CompilerMessageList* list) : messages(list) {}

GSCompileContext::~GSCompileContext() = default;

GSParseContext& GSCompileContext::NewFile() {
  files.push_back(std::make_unique<GSParseContext>(messages));
  return *files.back();
}

void GSCompileContext::Reset() {
  code.reset();
  files.clear();
  libraryName.Clear();
  dependencyCount = 0;
}

}  // namespace GSCompiler
