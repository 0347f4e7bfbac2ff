/*
 * Reduces a script path to the bare library name and joins checksums of the source bytes and of
 * that name into a library id. The folder is cut off first, then the name is lower-cased and a
 * scrambled extension shortened, and only the result is hashed. Because the name and the id go
 * through the same steps, a change to any of them also changes the ids computed for the affected
 * names. The functions share no state and can be called in any order.
 */
#include "script/compiler/ScriptFileNames.h"

#include <cstring>

#include "foundation/compression/CRC32.h"
#include "platform/zun/standard/TextFormat.h"

namespace {

// Returns a pointer into the argument, not a copy, so it is good only as long as the path's own
// buffer. The path must not be null; the public functions that take a raw pointer test for that
// first.
const char* NameStart(const char* path) {
  const char* start = path;
  // Each separator moves the start on, so the last one wins, whichever of the three kinds it is:
  // for "a:b/c.gs" the start goes to 2 and then to 4, leaving "c.gs". A path that ends in a
  // separator leaves the empty name.
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') start = p + 1;
  return start;
}

}  // namespace

Zun::String StripDirectoryFromPath(const Zun::String& path) { return Zun::String(NameStart(path.c_str())); }

bool HasScrambledScriptExtension(const char* path) {
  if (!path) return false;
  const char* name = NameStart(path);
  const size_t n = std::strlen(name);
  // The length test must come first: for a shorter name such as ".gs" the subtraction would point
  // before the start of the name. A name that is just ".gse" passes. Testing the name and not the
  // path keeps a folder's extension out of it.
  return n >= 4 && Zun::CompareNoCase(name + n - 4, ".gse") == 0;
}

Zun::String ScriptLibraryFileName(const char* path) {
  // A null path gives the empty name, the same result as a path that ends in a separator.
  if (!path) return Zun::String();
  Zun::String name(NameStart(path));
  name.ToLower();
  // Dropping the last character is enough, since the test has just shown that it is the final e:
  // "mylib.gse" goes from 9 characters to the 8 of "mylib.gs".
  if (HasScrambledScriptExtension(name.c_str())) name.Truncate(name.Length() - 1);
  return name;
}

GSLibraryId MakeScriptLibraryId(const void* text, size_t length, const char* path) {
  GSLibraryId id;
  // Exactly length bytes are hashed as they stand, so a change of line endings alone is a change
  // of input and the text needs no terminating NUL.
  id.sourceCrc = ComputeCRC32(text, length);
  // The temporary name lives until the end of this statement, so its buffer is still valid during
  // the checksum call. A null path is accepted and hashes the empty name.
  id.nameCrc = ComputeCRC32LowerCase(ScriptLibraryFileName(path).c_str());
  return id;
}
