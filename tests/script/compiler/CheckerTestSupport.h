#pragma once
// Parses and checks GS source texts the way a compile does, one file after
// another in one symbol table.

#include <memory>
#include <string>
#include <vector>

#include "script/compiler/CompilerMessageList.h"
#include "script/compiler/GSParseContext.h"
#include "script/compiler/GSSymbol.h"

struct CheckedFiles {
  GSCompiler::CompilerMessageList messages;
  GSCompiler::GSSymbolTable table;
  std::vector<std::unique_ptr<GSCompiler::GSParseContext>> files;

  // Parses and checks one file named name (an include when isInclude); the
  // file's error count, or -1 when it does not parse.
  int Check(const std::string& name, const std::string& source, bool isInclude = false);
  // The last file checked.
  GSCompiler::GSParseContext& Last() { return *files.back(); }
  // Every message queued so far, taken out.
  std::vector<std::string> Messages();
};
