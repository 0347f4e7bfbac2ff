#pragma once
// File operations addressed by a location word plus a relative path
// (LocationResolver.h). A null or empty location means the path itself is
// used, and then it must be absolute unless said otherwise.

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

// Makes the folder and every missing folder above it.
bool MakeDirectoryInFolder(const Zun::PString& location, const Zun::FilePath& path);
// Renames within or across locations; the target must not exist.
bool RenameInFolder(const Zun::PString& locationA, const Zun::FilePath& pathA, const Zun::PString& locationB,
                    const Zun::FilePath& pathB);
// Without a location a relative path is looked up from the working folder.
bool ExistsInFolder(const Zun::PString& location, const Zun::FilePath& path);
// The same, true only for a plain file (links followed): reading a named
// pipe or a device would wait for a writer, or never end.
bool IsFileInFolder(const Zun::PString& location, const Zun::FilePath& path);
// Removes a folder with everything in it, or a file. With a location the
// path must stay inside the location's folder (no ".." climbing out of it,
// and not the folder itself); without one it must be absolute and
// deletable by the installed resolver.
bool DeletePathInFolder(const Zun::PString& location, const Zun::FilePath& path);
// Whether the folder or any folder below it holds a file.
bool DirectoryTreeHasFile(const Zun::PString& location, const Zun::FilePath& path);
// Copies a file in pieces of 32,768 bytes. False when either file does not
// open or any piece comes up short; a target left incomplete is removed.
bool CopyFileBetweenFolders(const Zun::PString& locationA, const Zun::FilePath& pathA,
                            const Zun::PString& locationB, const Zun::FilePath& pathB);
// Makes the folder and finds a free name in it, "temp-" + 8 characters of
// [0-9a-z] + a per-process counter + ".tmp", trying up to 100 names.
bool CreateTemporaryFilePath(const Zun::PString& location, const Zun::FilePath& folder, Zun::FilePath& out);
// A name of that form in folder, with no look at the folder: for a caller
// that makes the file only where none is (File::kExclusive).
Zun::FilePath TemporaryFilePathIn(const Zun::FilePath& folder);
