/*
 * Creates and clears the state of one compile, handing each new file the same message list and
 * name table.
 */
#include "script/compiler/GSCompileContext.h"

#include "script/compiler/GSCodeGenerator.h"
#include "script/compiler/GSNameTable.h"
#include "script/compiler/GSParseContext.h"
#include "script/compiler/GSSymbol.h"

namespace GSCompiler {

GSCompileContext::GSCompileContext(CompilerMessageList* list)
    : messages(list), names(std::make_shared<GSNameTable>()) {}

// Defined here, where the types the header only forward-declares are complete, as unique_ptr needs
// to delete them.
GSCompileContext::~GSCompileContext() = default;

GSParseContext& GSCompileContext::NewFile() {
  files.push_back(std::make_unique<GSParseContext>(messages));
  files.back()->names = names;
  // Stays valid as files grows, since the vector moves only pointers.
  return *files.back();
}

// The symbols table and messages pointer are left as they are.
void GSCompileContext::Reset() {
  code.reset();
  files.clear();
  libraryName.Clear();
  dependencyCount = 0;
  // Symbols still holding the last compile's names keep that table alive.
  names = std::make_shared<GSNameTable>();
}

}  // namespace GSCompiler
