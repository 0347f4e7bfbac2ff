#pragma once
// The state of one compile: a main source and everything it includes.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/zun/standard/String.h"

namespace GSCompiler {

struct CompilerMessageList;
class GSParseContext;
class GSSymbolTable;
struct GSGeneratedCode;
class GSNameTable;

class GSCompileContext {
 public:
  // messages may be null (texts dropped, errors still counted).
  explicit GSCompileContext(CompilerMessageList* messages);
  ~GSCompileContext();
  GSCompileContext(const GSCompileContext&) = delete;
  GSCompileContext& operator=(const GSCompileContext&) = delete;

  // A fresh parse context sharing this compile's message list; it lives, with
  // its tree, until the compile context is reset or destroyed.
  GSParseContext& NewFile();
  // Forgets every file and counter.
  void Reset();

  CompilerMessageList* messages = nullptr;
  // The library file name of the main source (ScriptFileNames.h); the name
  // written into the compiled library.
  Zun::String libraryName;
  // Each compiled file gets the next dependency index, from 0, in the order
  // in which the files' compilation starts.
  uint32_t dependencyCount = 0;
  // Every file read in this compile, main file first.
  std::vector<std::unique_ptr<GSParseContext>> files;
  // The identifiers of this compile, shared by its files and its symbols;
  // a fresh table for every compile.
  std::shared_ptr<GSNameTable> names;
  // The names the compile declares or imports; made by the first step of a
  // compile and kept until the compile context goes.
  std::unique_ptr<GSSymbolTable> symbols;
  // The code generated from the main file, for the library writer.
  std::unique_ptr<GSGeneratedCode> code;
};

}  // namespace GSCompiler
