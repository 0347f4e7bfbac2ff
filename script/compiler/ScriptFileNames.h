#pragma once
// How a script file's name becomes the name, and the high word of the id, of
// the library compiled from it.
//
// A library id is 64 bits: the low word is the CRC-32 of the source text (the
// text as loaded, without any prefix the source holder put in front of it),
// the high word the CRC-32 of the library file name. The library file name is
// derived from whatever path reaches the compiler:
//   1. everything up to the last '\', '/' or ':' goes, so an id never depends
//      on the folder a source was compiled from;
//   2. the rest is lower-cased (ASCII only; content names files in any case);
//   3. a ".gse" extension becomes ".gs", so a scrambled source and its plain
//      twin give the same name. No other name is shortened.
// "Scripts\MyLib.GSE" and "mylib.gs" therefore both give "mylib.gs". The same
// name is the dependency name inside a compile, the library name written into
// the compiled library, and the name the script cache hashes.

#include <cstddef>
#include <cstdint>

#include "platform/zun/standard/String.h"

// The text after the last '\', '/' or ':' of path (all of it when there is
// none). The argument itself is not changed.
Zun::String StripDirectoryFromPath(const Zun::String& path);

// The library file name of a script path (steps 1 to 3 above).
Zun::String ScriptLibraryFileName(const char* path);

// True when the path's file name ends in ".gse", in any case.
bool HasScrambledScriptExtension(const char* path);

// The 64-bit id of a library: low word the CRC-32 of the source text, high
// word the CRC-32 of the library file name.
struct GSLibraryId {
  uint32_t sourceCrc = 0;
  uint32_t nameCrc = 0;
};

// The id of the library compiled from these text bytes under this path (any
// path form: it goes through ScriptLibraryFileName first).
GSLibraryId MakeScriptLibraryId(const void* text, size_t length, const char* path);
