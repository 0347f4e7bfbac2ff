#pragma once
// Soup files chosen by extension: "txt" is the config text form, "chump",
// "cdp" and "cdp2" the binary form; any other extension is refused. A file
// is named by a location word ("local", "cache", ...; null or empty: none)
// and a path.
//
// Saving never writes over the file in place: the soup goes to a temporary
// beside the file, named for this process and this save ("~" + the file's
// name + ".<pid>-<n>.save"), which is flushed to disk and then moved over
// the file in one step. A save cut short leaves the old file whole. The
// fixed companion (the same path with the extension "tmp") is never
// written; only LoadSoupFileWithRecovery still settles one that an earlier
// writer left.

#include <functional>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

class TDBTagHandle;
class TStream;

// True when the file opened and its extension is known (an explicit
// extension, with or without its '.', wins over the path's). Content that
// does not parse still gives true: out then holds what the reader left, a
// none handle for binary content without a root; callers test out.IsNull().
// A text the reader refuses whole (nested too deep) gives false and a none
// handle. On an open failure out is left as it was.
bool LoadSoupFile(TDBTagHandle& out, const Zun::PString& location, const Zun::FilePath& path,
                  const char* extension = nullptr);

// An asset folder's configuration: "config.chump" when it loads with
// content, else "config.txt" (the compiled form is the asset's own, and is
// what the database and the validator read first). False when neither
// does; out is then left as it was.
bool LoadAssetFolderConfig(TDBTagHandle& out, const Zun::PString& location, const Zun::FilePath& folder);

// Writes the file (location, path) through a temporary beside it that
// write fills: false, with the file as it was and no temporary left, when
// write fails or the temporary cannot be flushed or moved over the file.
bool SaveFileThrough(const Zun::PString& location, const Zun::FilePath& path,
                     const std::function<bool(TStream& stream)>& write);

// False, with nothing touched on disk, for an unknown extension; false when
// the companion cannot be written in full or cannot be moved over the file,
// and then the file is as it was and no companion is left.
bool SaveSoupFile(const TDBTagHandle& soup, const Zun::PString& location, const Zun::FilePath& path,
                  const char* extension = nullptr);

// SaveSoupFile, unless the file already holds the very bytes the save would
// write: it is then left as it is (its time and its inode too), and only the
// saves of it that ended processes left are removed, as a save removes them.
bool SaveSoupFileIfChanged(const TDBTagHandle& soup, const Zun::PString& location, const Zun::FilePath& path,
                           const char* extension = nullptr);

// Loads a text soup that a save may have left half done. Success needs a
// soup with content:
// - the file loads: the companion, if any, is stale and goes;
// - else the companion loads: it is moved over the file (only now does a
//   file that failed to load go);
// - else false, and neither file is deleted, so nothing a user could still
//   rescue is lost.
bool LoadSoupFileWithRecovery(const Zun::PString& location, const Zun::FilePath& path, TDBTagHandle& out);

// The companion of a path: its extension replaced by "tmp" (a path whose
// extension is already "tmp" gets ".tmp" added).
Zun::FilePath SoupFileCompanion(const Zun::FilePath& path);

// The soup's text form through the log, and on standard output.
void LogSoupText(const TDBTagHandle& soup);
void PrintSoupText(const TDBTagHandle& soup);
