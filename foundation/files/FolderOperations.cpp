#include "foundation/files/FolderOperations.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/files/CoreConstants.h"
#include "foundation/files/LocationResolver.h"
#include "foundation/files/LogMessage.h"
#include "foundation/files/PathUtilities.h"
#include "foundation/files/TFile.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/FileFind.h"
#include "platform/zun/standard/PathResolver.h"
#include "platform/zun/standard/Rand.h"

namespace {

constexpr uint32_t kCopyPiece = 32768;
constexpr int kTemporaryNameTries = 100;
constexpr const char* kTemporaryPrefix = "temp-";
// Deeper than any real content tree; stops a folder linked into itself.
constexpr int kMaxTreeDepth = 128;

std::atomic<uint32_t> g_temporaryCounter{0};

// The full path of (location, path). Without a location the path is taken
// as it is, and must be absolute unless relative paths are allowed.
bool FullPath(const Zun::PString& location, const Zun::FilePath& path, Zun::FilePath& out,
              bool allowRelative = false) {
  if (path.IsEmpty() && location.IsEmpty()) return false;
  if (location.IsEmpty()) {
    if (!allowRelative && !IsAbsolutePath(path.c_str())) return false;
    out = path;
  } else if (!ResolveLocationPath(location, path, out)) {
    return false;
  }
  out.ReplaceForwardSlashes();
  return true;
}

// The normal form of a path relative to a location, when it names something
// strictly inside the location's folder.
bool StaysInsideLocation(const Zun::FilePath& path, Zun::FilePath& normal) {
  normal = path;
  normal.Normalize().DelSlash();
  const char* t = normal.c_str();
  if (t[0] == Zun::FilePath::kSeparator) ++t;  // joined under the folder all the same
  if (*t == '\0') return false;                // the folder itself
  // Normalize folds every ".." it can; one left at the front climbs out.
  return !(t[0] == '.' && t[1] == '.' && (t[2] == '\0' || t[2] == Zun::FilePath::kSeparator));
}

bool TreeHasFile(const Zun::FilePath& folder, int depth) {
  if (depth > kMaxTreeDepth) return false;
  Zun::FilePath pattern(folder);
  pattern.AddSlash().Add("*");
  Zun::FileFind find;
  if (!find.Open(pattern)) return false;
  while (find.Next()) {
    if (IsDotOrDotDotName(find.Name())) continue;
    if (!find.IsDirectory()) return true;
    Zun::FilePath below(folder);
    below.AddPath(find.Name());
    if (TreeHasFile(below, depth + 1)) return true;
  }
  return false;
}

}  // namespace

bool MakeDirectoryInFolder(const Zun::PString& location, const Zun::FilePath& path) {
  Zun::FilePath full;
  return FullPath(location, path, full) && Zun::File::Md(full);
}

bool RenameInFolder(const Zun::PString& locationA, const Zun::FilePath& pathA, const Zun::PString& locationB,
                    const Zun::FilePath& pathB) {
  Zun::FilePath from, to;
  return FullPath(locationA, pathA, from) && FullPath(locationB, pathB, to) && Zun::File::Rename(from, to);
}

bool ExistsInFolder(const Zun::PString& location, const Zun::FilePath& path) {
  Zun::FilePath full;
  return FullPath(location, path, full, true) && Zun::File::Exists(full);
}

bool IsFileInFolder(const Zun::PString& location, const Zun::FilePath& path) {
  Zun::FilePath full;
  if (!FullPath(location, path, full, true)) return false;
  return Zun::ResolvedIs(Zun::ResolvePath(full.c_str()), S_IFREG);
}

bool DeletePathInFolder(const Zun::PString& location, const Zun::FilePath& path) {
  if (path.IsEmpty()) return false;
  Zun::FilePath relative(path);
  if (!location.IsEmpty() && !StaysInsideLocation(path, relative)) {
    LogMessage("DeletePathInFolder> refused '%s': it is not inside the folder of '%s'", path.c_str(),
               location.c_str());
    return false;
  }
  if (location.IsEmpty()) {
    const LocationResolver* resolver = GetLocationResolver();
    if (!IsAbsolutePath(path.c_str()) || !resolver || !resolver->IsDeletablePath(path)) return false;
  }
  Zun::FilePath full;
  if (!FullPath(location, relative, full)) return false;
  return Zun::File::Prune(full) || Zun::File::Unlink(full);
}

bool DirectoryTreeHasFile(const Zun::PString& location, const Zun::FilePath& path) {
  Zun::FilePath full;
  if (!location.IsEmpty()) {
    if (!ResolveLocationPath(location, path, full)) return false;
  } else {
    full = path;
  }
  return TreeHasFile(full, 0);
}

bool CopyFileBetweenFolders(const Zun::PString& locationA, const Zun::FilePath& pathA,
                            const Zun::PString& locationB, const Zun::FilePath& pathB) {
  TFile source, target;
  if (!source.OpenInFolder(locationA, pathA, Zun::File::kRead)) return false;
  Zun::FilePath targetPath;
  if (!ResolveLocationPath(locationB, pathB, targetPath)) return false;
  // Opening the target empties it, so a copy onto itself would lose the file.
  const Zun::ResolvedPath resolvedTarget = Zun::ResolvePath(targetPath.c_str());
  if (resolvedTarget.found && resolvedTarget.osPath == source.GetFile()->OsPath()) {
    LogMessage("CopyFileBetweenFolders> '%s' is the file itself", pathB.c_str());
    return false;
  }
  if (!target.OpenInFolder(locationB, pathB, Zun::File::kCreate | Zun::File::kWrite | Zun::File::kNoShare))
    return false;
  // The engine file's length, not the stream's 32-bit one, so no part of a
  // big file is silently left behind.
  int64_t remaining = source.GetFile()->Length();
  auto piece = std::make_unique<uint8_t[]>(kCopyPiece);
  bool ok = true;
  while (ok && remaining > 0) {
    const uint32_t n = remaining < kCopyPiece ? static_cast<uint32_t>(remaining) : kCopyPiece;
    // A refill may ask the file for more than is left, so the source's
    // error word is no verdict; the count is.
    ok = source.ReadBytes(piece.get(), n) == n && target.WriteBytes(piece.get(), n) == n &&
         target.Error() == TStream::kErrorNone;
    remaining -= n;
  }
  ok = target.GetFile()->Close() && ok;
  target.Close();
  if (!ok) {
    Zun::File::Unlink(targetPath);
    LogMessage("CopyFileBetweenFolders> copying '%s' to '%s' failed", pathA.c_str(), pathB.c_str());
  }
  return ok;
}

namespace {

Zun::FilePath TemporaryName(const Zun::FilePath& folder, uint32_t counter) {
  Zun::Rand& rand = GlobalRand();
  char name[64];
  size_t n = static_cast<size_t>(std::snprintf(name, sizeof name, "%s", kTemporaryPrefix));
  for (int i = 0; i < 8; ++i) {
    const int v = rand.NextInt(0, 35);
    name[n++] = static_cast<char>(v < 10 ? '0' + v : 'a' + (v - 10));
  }
  std::snprintf(name + n, sizeof name - n, "%u.tmp", counter);
  Zun::FilePath candidate(folder);
  candidate.AddPath(name);
  return candidate;
}

}  // namespace

Zun::FilePath TemporaryFilePathIn(const Zun::FilePath& folder) { return TemporaryName(folder, ++g_temporaryCounter); }

bool CreateTemporaryFilePath(const Zun::PString& location, const Zun::FilePath& folder, Zun::FilePath& out) {
  const uint32_t counter = ++g_temporaryCounter;
  MakeDirectoryInFolder(location, folder);
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    const Zun::FilePath candidate = TemporaryName(folder, counter);
    // The name is ours: only that very name can be in the way.
    Zun::FilePath full;
    if (FullPath(location, candidate, full, true) && !Zun::ResolveExactName(full.c_str()).found) {
      out = candidate;
      return true;
    }
  }
  LogMessage("CreateTemporaryFilePath> unable to form valid temp path in 100 tries, at path '%s' with prefix '%s'",
             folder.c_str(), kTemporaryPrefix);
  return false;
}
