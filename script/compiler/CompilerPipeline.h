#pragma once
// The order of one compile: read and parse the main source, compile each file
// it includes (once per compile, depth first), check it, then generate code.
// The steps themselves are the installed GSCompilerStages.
//
// Sources are searched through the program-wide include-folder list
// (CompileFileList.h): each entry's folder joined with the name, first the
// ".gs" name, then its ".gse" twin; the first hit wins. An absolute name is
// taken as it is, and so is a relative one when the list is empty (from the
// working folder). A name given as ".gse" is looked for as ".gs" first.

#include <cstdint>

namespace GSCompiler {

class GSCompileContext;
class GSParseContext;

// Resets the compile context, begins the compile and runs every step up to
// and including code generation. Returns the error count (0: the library
// image can be written).
uint32_t RunCompilePipeline(GSCompileContext& compile, const char* sourcePath);

// Ends the compile: the stages free their state, the context forgets its files.
void FinishCompile(GSCompileContext& compile);

// Loads one source through the include folders into the file's context and
// parses it; its errors are added to the file's count. Returns 0 or 1. A
// source that cannot be read is named by name when it is an include, else
// by the path it was looked for at first.
uint32_t ReadAndParseSource(GSParseContext& file, const char* name, bool isInclude = false);

}  // namespace GSCompiler
