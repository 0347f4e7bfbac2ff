// Arbitrary bytes as a compiled library image: the disassembler must refuse
// or list it without reading past the bytes given.

#include <cstddef>
#include <cstdint>
#include <string>

#include "script/compiler/GSLibraryDisassembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text;
  GSCompiler::DisassembleLibrary(data, size, text);
  return 0;
}
