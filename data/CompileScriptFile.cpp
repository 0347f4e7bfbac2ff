// Build helper: compiles a GS source with the program's own compiler into
// a folder, so the installation root ships the script libraries built
// exactly as the compile command would build them. The compiler's messages
// go to standard error when the compile fails.

#include <cstdio>

#include "script/compiler/CompilerDriver.h"
#include "script/compiler/CompilerMessageList.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <source.gs> <output folder>\n", argv[0]);
    return 2;
  }
  GSCompiler::CompilerMessageList messages;
  const uint32_t errors = CompileScriptFile(argv[1], argv[2], nullptr, &messages);
  if (errors == 0) return 0;
  while (const char* text = GSCompiler::TakeCompilerMessage(messages)) std::fprintf(stderr, "%s\n", text);
  std::fprintf(stderr, "%s: %u error(s) compiling '%s'\n", argv[0], errors, argv[1]);
  return 1;
}
