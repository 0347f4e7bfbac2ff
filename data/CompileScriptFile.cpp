// Build helper: compiles a GS source with the program's own compiler into
// a folder, so the installation root ships the core script library built
// exactly as the compile command would build it.

#include <cstdio>
#include <string>

#include "script/compiler/CompilerDriver.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <source.gs> <output folder>\n", argv[0]);
    return 2;
  }
  std::string silent = "-s";
  std::string output = std::string("-p") + argv[2];
  std::string input = argv[1];
  char program[] = "compile";
  char* arguments[] = {program, silent.data(), output.data(), input.data(), nullptr};
  const int errors = GSCompilerMain(4, arguments);
  if (errors != 0) std::fprintf(stderr, "%s: %d error(s) compiling '%s'\n", argv[0], errors, argv[1]);
  return errors == 0 ? 0 : 1;
}
