#pragma once
// Where a program path meets the OS. Content names files in any case and
// with '\'; the disk may hold them in another case. A path is resolved one
// folder level at a time: the exact name first, else a case-insensitive
// match in that folder (the first in byte order when several match). The
// text is never lower-cased on its way to the OS.

#include <cstdint>

#include "platform/zun/standard/String.h"

namespace Zun {

struct ResolvedPath {
  String osPath;     // the path to hand to the OS
  bool found = false;  // every component exists on disk
  // The last entry's type and mode as lstat saw it, when the look that found
  // it was one (a path that exists as written); 0 when it was not.
  unsigned mode = 0;
};

// Whether r names an existing entry of the type (S_IFREG, S_IFDIR…), a link
// followed as stat follows it; 0: of any type.
bool ResolvedIs(const ResolvedPath& r, unsigned type = 0);

// makeFolders: components that do not exist are created as folders, with
// the name as given. Missing components (and everything after the first
// missing one) keep the case they were given in.
ResolvedPath ResolvePath(const char* path, bool makeFolders = false);

// The folders of path as ResolvePath finds them, its last name exactly as
// given: where two names that differ only in case are two files, the one
// named is the one meant. found: that very entry exists.
ResolvedPath ResolveExactName(const char* path);

// Whether an entry (a link itself, not what it points at) is at osPath,
// which names it exactly as the OS does: no name is looked for in another
// case and no folder of the path is resolved.
bool EntryExistsAsWritten(const char* osPath);

// How many folders the look for a name in another case has listed in this
// process: a listing costs several system calls, so tests count them.
uint64_t FolderListingsMade();

// Case-insensitive wildcard match: '*' any run, '?' one character; "*.*"
// matches every name, dotted or not.
bool MatchWildcard(const char* pattern, const char* name);

}  // namespace Zun
