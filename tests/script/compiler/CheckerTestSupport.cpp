/*
 * Parses a source, enters its name in the symbol table and checks it, stopping with -1 at a failed
 * step; table and messages carry over from one call to the next.
 */
#include "CheckerTestSupport.h"

#include "FrontEndTestSupport.h"
#include "script/compiler/GSChecker.h"
#include "script/compiler/GSParser.h"

using namespace GSCompiler;

int CheckedFiles::Check(const std::string& name, const std::string& source, bool isInclude) {
  files.push_back(std::make_unique<GSParseContext>(&messages));
  GSParseContext& file = *files.back();
  // The name is copied because the context outlives the caller's string.
  file.fileName = file.arena.CopyString(name.c_str());
  if (ParseScriptText(file, source.data(), static_cast<uint32_t>(source.size())) != 0) return -1;
  GSDependentSymbol* dependent = table.NewDependent(file.fileName);
  if (!dependent || !table.Insert(dependent, nullptr, false)) return -1;
  CheckScriptFile(table, file, isInclude);
  return static_cast<int>(file.errorCount);
}

std::vector<std::string> CheckedFiles::Messages() { return Drain(messages); }
