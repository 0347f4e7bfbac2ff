// Feeds arbitrary bytes to the script front end as a source text: the scanner
// and parser must end with a tree or exactly one reported error, and the
// classes of a tree must go through the symbol table (insertion, base
// resolution, signature names, lookups) without fault. The same tree is then
// checked, once as an include and once as the main file, and every class
// gets its function table: a failed check must have counted its errors, and
// every scope must be closed again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "script/compiler/CompilerMessageList.h"
#include "script/compiler/GSChecker.h"
#include "script/compiler/GSClassLayout.h"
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

void CheckTree(const uint8_t* data, size_t size) {
  CompilerMessageList messages;
  GSSymbolTable table;
  // The text is parsed twice: checking rewrites the tree it walks.
  for (const bool isInclude : {true, false}) {
    GSParseContext file(&messages);
    file.fileName = isInclude ? "lib.gs" : "main.gs";
    if (ParseScriptText(file, reinterpret_cast<const char*>(data), static_cast<uint32_t>(size)) != 0) return;
    GSDependentSymbol* dependent = table.NewDependent(file.fileName);
    if (!dependent || !table.Insert(dependent, nullptr, false)) std::abort();
    if (!CheckScriptFile(table, file, isInclude) && file.errorCount == 0) std::abort();
    if (table.Level() != 0) std::abort();
    // The include's classes stay for the main file, which may redeclare them.
    if (isInclude) continue;
    Utils::HashIterator it;
    for (it.Begin(table.Table()); !it.AtEnd(); IHashTableIteratorNext(it)) {
      const GSSymbol* symbol = static_cast<const GSSymbol*>(it.Node());
      if (symbol->kind != kSymbolClass) continue;
      const auto* cls = static_cast<const GSClassSymbol*>(symbol);
      if (!cls->pendingBases.empty()) continue;
      std::vector<GSFunctionSymbolExt> functions;
      if (BuildFunctionTable(*cls, *cls, functions, &messages) &&
          functions.size() != static_cast<size_t>(cls->functionBase + cls->ownFunctionCount))
        std::abort();
    }
  }
  while (TakeCompilerMessage(messages)) {
  }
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
    CheckTree(data, size);
  }
  while (TakeCompilerMessage(messages)) {
  }
  return 0;
}
