#pragma once
// Small path and name tests.

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/String.h"

// "." or "..".
bool IsDotOrDotDotName(const char* name);
// A drive form ("C:\", "C:/"), two leading backslashes, or a leading '/'.
bool IsAbsolutePath(const char* text);
// Whether a name that content gives for one of its own files stays in the
// folder it is read from: not empty, not from a root or a drive (no ':' at
// all, as "C:x" is a drive's folder), and with '/' and '\' alike never
// climbing above where it starts once "." and ".." are taken out
// ("ok/../y.im" stays, "sub/../../x.im" does not).
bool StaysInFolder(const char* name);
// The extension to use: a given, non-empty extension (without a leading
// '.'), else the text after the last '.' of the path's file name. False,
// extension empty, when there is none.
bool ResolveFileExtension(Zun::String& extension, const Zun::FilePath& path);
// The form paths are compared in: normalised, one kind of separator, ASCII
// lower case, no trailing separator. Never hand the result to the OS.
Zun::FilePath NormalisePathForCompare(const Zun::FilePath& path);
// The same form with the letter case kept, for paths that name things on
// this system's file system (which tells case apart): database files,
// executables, the folders a delete may touch.
Zun::FilePath NormalisePathKeepingCase(const Zun::FilePath& path);
