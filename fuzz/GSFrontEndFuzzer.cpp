// Feeds arbitrary bytes to the script front end as a source text: the scanner
// and parser must end with a tree or exactly one reported error, and the
// classes of a tree must go through the symbol table (insertion, base
// resolution, signature names, lookups) without fault.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "script/compiler/CompilerMessageList.h"
#include "script/compiler/GSParseContext.h"
#include "script/compiler/GSParser.h"
#include "script/compiler/GSSymbol.h"
#include "script/compiler/GSSyntaxNode.h"

namespace {

using namespace GSCompiler;

void RegisterClasses(GSSymbolTable& table, GSParseContext& file) {
  std::vector<GSClassSymbol*> classes;
  for (const GSNode* node = file.tree; node; node = node->next) {
    if (node->kind != kDeclClass || !node->child[0]) continue;
    GSClassSymbol* cls = table.NewClass(node->child[0]->text);
    if (!cls) std::abort();
    cls->modifiers = node->flags;
    if (!table.Insert(cls, nullptr, false)) {
      table.Destroy(cls);
      continue;
    }
    for (const GSNode* base = node->child[1]; base; base = base->next)
      cls->pendingBases.push_back(GSPendingBase{base->text, base->line});
    for (const GSNode* member = node->child[2]; member; member = member->next) {
      const std::string name = FunctionSignatureName(member, nullptr, false);
      if (name.empty()) continue;
      GSFunctionSymbol* function = table.NewFunction(name.c_str());
      const std::string signature = FunctionSignatureName(member, cls->name, true);
      function->signature = table.CopyName(signature.c_str());
      if (!table.Insert(function, cls, true)) table.Destroy(function);
    }
    classes.push_back(cls);
  }
  for (GSClassSymbol* cls : classes) {
    table.ResolveBases(cls, file);
    table.Lookup(cls->name, cls, kLookupEnclosing);
  }
  std::string dump;
  table.Dump(dump);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  CompilerMessageList messages;
  GSParseContext file(&messages);
  file.fileName = "fuzz.gs";
  const uint32_t result = ParseScriptText(file, reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
  if (result > 1) std::abort();
  if (result == 1) {
    // A failed parse reports once and leaves no tree.
    if (file.errorCount != 1 || file.tree) std::abort();
  } else {
    if (file.errorCount != 0 || !file.tree) std::abort();
    GSSymbolTable table;
    RegisterClasses(table, file);
  }
  while (TakeCompilerMessage(messages)) {
  }
  return 0;
}
