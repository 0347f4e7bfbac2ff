#pragma once
// The script compiler's entry points: the compile command line, a compile
// into an output folder, and a compile to a named output file.
//
// Every entry point returns the compile's error count: 0 is the only
// success, and no output file is written or replaced unless it is 0. The
// tool's compile command turns that into its own result with
// CompileCommandResult: 0 when the driver returned 0, else -1 (the usage
// text, returned as 1, is a failure; "-d", returned as 0, a success).

#include <cstdint>

#include "foundation/containers/IntrusiveLists.h"

namespace GSCompiler {
struct CompilerMessageList;
}

// The compiler's version: printed in the banner, written into every library.
inline constexpr float kGSCompilerVersion = 1.02f;

// The compile command. Arguments from argv[1] on; each is told apart by its
// first two characters:
//   -s          silent: messages are not echoed to standard output
//   -b<file>    messages are appended to that log file
//   -p<path>    output folder (default: the input's folder)
//   -i<path>    one more include folder, searched after the input's folder
//   -d          prints the language document and returns 0; nothing is compiled
//   -c -t -l -o and any other '-' argument: accepted, no effect
//   other       the input file; the last one wins
// -b, -p and -i take the next argument when nothing is attached to them (and
// it does not begin with '-'), but never a script source (".gs") that exists:
// that line is refused with one message and a result of 1, before anything
// is compiled or written. Without an input the usage text is printed and the
// result is 1. Afterwards every message is written "%s\n" to the log and,
// unless silent, to standard output.
int GSCompilerMain(int argc, char** argv);

// Receives each message instead of standard output (the log file still gets
// them; silent drops them here as well); failed tells whether the compile
// failed.
using CompilerMessageSink = void (*)(void* context, const char* text, bool failed);
int GSCompilerMain(int argc, char** argv, CompilerMessageSink sink, void* context);

// Compiles inputPath into outputFolder (null: the input's folder) as the
// input's base name with ".gsl". The program-wide include-folder list is
// rebuilt: the input's folder, then a copy of includeFolders (may be null).
uint32_t CompileScriptFile(const char* inputPath, const char* outputFolder, const Utils::DoubleLinkList* includeFolders,
                           GSCompiler::CompilerMessageList* messages);

// Compiles sourcePath and writes the library to exactly outputPath (null:
// compile and build the image, write nothing). The include-folder list is
// used as the caller filled it. A null source returns 0 and does nothing.
int32_t CompileScriptToFile(const char* sourcePath, const char* outputPath, GSCompiler::CompilerMessageList* messages);

// The compile command's result for the driver's result.
inline int CompileCommandResult(int driverResult) { return driverResult == 0 ? 0 : -1; }
