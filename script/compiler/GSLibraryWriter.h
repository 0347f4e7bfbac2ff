#pragma once
// The compiled library image (.gsl): a 24-byte header and the library name,
// then the dependency, string, class-reference, function-reference and class
// sections. Every number is little-endian with its exact width; nothing in
// the image depends on a pointer width or on the order of a hash table.
//
// The name in the header is the library file name of the main source
// (ScriptFileNames.h: bare, lower-cased, ".gse" read as ".gs"), the same text
// whose CRC-32 is the high word of the library id and under which other
// libraries and the script cache name this one, so the three always agree.

#include <cstdint>

struct GrowableBuffer;
class TStream;

namespace GSCompiler {

class GSCompileContext;

constexpr uint32_t kLibraryMagic = 0xF762575Du;
constexpr uint32_t kLibraryVersionBits = 0x3F828F5Cu;  // 1.02f
constexpr uint32_t kLineTableMarker = 0x6462676Cu;      // "lgbd"

enum GSLibraryTag : uint32_t {
  kTagDependencies = 2,
  kTagStrings = 3,
  kTagClassReferences = 4,
  kTagFunctionReferences = 5,
  kTagClasses = 6,
  kTagClass = 7,
  kTagFunctions = 8,
  kTagFunction = 9,
  kTagMembers = 10,
  kTagFunctionTable = 11,
  kTagLayout = 12,
};

// Writes the image of a generated compile into out (a buffer set up with
// InitGrowableBuffer), from its start; out's length and position end at the
// image's end. False (out's bytes undefined)
// when a function's stack model does not return to 0, a reference index has
// no symbol, or a table does not fit its field; reports through the compile's
// message list.
bool WriteLibraryImage(GSCompileContext& compile, const char* libraryName, GrowableBuffer& out);
// The same image written to out as it is made, never held whole. False, with
// nothing written, for the failures above; out's error word tells whether the
// bytes went down.
bool WriteLibraryImage(GSCompileContext& compile, const char* libraryName, TStream& out);

}  // namespace GSCompiler
