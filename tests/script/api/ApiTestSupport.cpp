/*
 * Prepares the script runtime for a test, compiles GS sources into a folder and reads names from
 * the shipped libraries and headers. The machine, hooks and location words are process-wide, so
 * FreshRuntime has to run before the start-up a test wants to observe. CompileInto prints the
 * compiler's messages to stderr and gives back only the error count. The two name lookups answer
 * with an empty list when they find nothing.
 */
#include "ApiTestSupport.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/zun/standard/File.h"
#include "platform/zun/standard/FileFind.h"
#include "script/api/KorvexScriptSystem.h"
#include "script/compiler/CompileFileList.h"
#include "script/compiler/CompilerDriver.h"
#include "script/compiler/CompilerMessageList.h"
#include "script/runtime/GSInterpreter.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSObject.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSStrMath.h"

namespace ApiTest {

std::string ShippedLibrariesFolder() { return std::string(KORVEX_TEST_ROOT_DIR) + "/libraries"; }

std::vector<std::string> ShippedLibraryNames() {
  std::vector<std::string> names;
  Zun::FileFind find;
  if (!find.Open(Zun::FilePath((ShippedLibrariesFolder() + "/*.gsl").c_str()))) return names;
  while (find.Next()) names.push_back(find.Name());
  return names;
}

void FreshRuntime(const std::string& librariesFolder) {
  // What an earlier test left in the machine goes first, before the hooks and natives are set
  // again.
  GSRuntime::GetGSMachine().Shutdown();
  ResetScriptSystem();
  GSRuntime::g_initialiserRunner = GSRuntime::RunInitialiserInInterpreter;
  GSRuntime::g_referenceResolvers = GSRuntime::GSReferenceResolvers();
  GSRuntime::ScriptExecutionEnabled = 1;
  GSRuntime::AddRuntimeNatives();
  Zun::File::Subst("libraries", Zun::FilePath(librariesFolder.c_str()), true);
}

uint32_t CompileInto(const std::string& source, const std::string& folder, const std::string& includeFolder) {
  Utils::DoubleLinkList includes;
  if (!includeFolder.empty())
    AppendCompileFileEntry(includes, MakeCompileFileEntry(Zun::FilePath(includeFolder.c_str()), Zun::PString()));
  GSCompiler::CompilerMessageList messages;
  const uint32_t errors = CompileScriptFile(source.c_str(), folder.c_str(), &includes, &messages);
  ClearCompileFileList(includes);
  while (const char* text = GSCompiler::TakeCompilerMessage(messages)) std::fprintf(stderr, "%s\n", text);
  return errors;
}

std::vector<std::string> HeaderParameterNames(const std::string& header, const std::string& method, size_t count) {
  std::ifstream file(std::string(KORVEX_TEST_SOURCE_DIR) + "/data/scripts/" + header);
  std::string line;
  while (std::getline(file, line)) {
    const size_t at = line.find(" " + method + "(");
    if (at == std::string::npos) continue;
    // The match starts at the blank before the name, so 2 skips that blank and the bracket: a
    // match at 4 for a three-letter name puts the first parameter at 9.
    const size_t open = at + method.size() + 2, close = line.find(')', open);
    // A declaration that does not close on its own line is passed over.
    if (close == std::string::npos) continue;
    std::vector<std::string> names;
    std::stringstream parameters(line.substr(open, close - open));
    for (std::string parameter; std::getline(parameters, parameter, ',');)
      names.push_back(parameter.substr(parameter.find_last_of(' ') + 1));
    // An overload with another number of parameters lets the search go on. A list of just "void"
    // counts as one name, an empty one as none.
    if (names.size() == count) return names;
  }
  return {};
}

}  // namespace ApiTest
