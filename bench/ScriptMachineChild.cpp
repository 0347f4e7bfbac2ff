// The GS side of the script benchmark's whole-process rows: compiles the
// named program, runs it and prints its value. Linked as the tool's own
// programs are (see bench/CMakeLists.txt), so that its start-up is a
// program of ours and not the benchmark's.
#include <string>

#include "bench/ScriptPrograms.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != ScriptBench::kWholeOption) return 2;
  return ScriptBench::RunWholeProgram(argv[2]);
}
