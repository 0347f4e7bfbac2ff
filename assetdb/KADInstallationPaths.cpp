#include "assetdb/KADInstallationPaths.h"

#include <cstring>
#include <string>

#include "foundation/FolderOperations.h"
#include "foundation/LocationResolver.h"
#include "foundation/LogMessage.h"
#include "foundation/PathUtilities.h"
#include "platform/os/Process.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/Mutex.h"
#include "soup/KUIDForms.h"
#include "tool/ProcessLaunchers.h"

namespace {

using Zun::FilePath;

const char* const kUserDataWords[] = {"local", "original", "backups", "editing", "cache", "settings"};

struct Roots {
  FilePath installation;
  FilePath userData;
};

Roots& GetRoots() {
  static Roots roots;
  return roots;
}

void DefaultFatal(const char* message) { FatalError("%s", message); }

InstallationFatalHandler g_fatal = DefaultFatal;

// The roots' form: one kind of separator, no trailing one, case kept.
FilePath Normalised(const FilePath& path) {
  FilePath p(path);
  p.Normalize().ReplaceForwardSlashes().DelSlash();
  return p;
}

FilePath Join(const FilePath& root, const char* part) {
  if (root.IsEmpty()) return FilePath();
  FilePath p(root);
  p.AddPath(part);
  return p;
}

// Routes the lower library's location words to the folders owned here.
class InstallationResolver : public LocationResolver {
 public:
  FilePath GetDataFolderPath(const Zun::PString& word) const override { return ::GetDataFolderPath(word); }
  bool IsDeletablePath(const FilePath& path) const override { return ::IsDeletablePath(path); }
};

InstallationResolver g_resolver;

}  // namespace

InstallationFatalHandler SetInstallationFatalHandler(InstallationFatalHandler handler) {
  InstallationFatalHandler previous = g_fatal;
  g_fatal = handler ? handler : DefaultFatal;
  return previous;
}

void ResetInstallationPaths() {
  GetRoots() = Roots();
  if (GetLocationResolver() == &g_resolver) SetLocationResolver(nullptr);
}

bool InitialiseInstallationPaths(const FilePath& installationFolder) {
  const FilePath folder = installationFolder.IsEmpty() ? FilePath() : Normalised(installationFolder);
  if (folder.IsEmpty()) {
    g_fatal("Unable to determine application installation path.");
    return false;
  }
  Roots& roots = GetRoots();
  roots.installation = folder;
  roots.userData = Join(folder, "UserData");
  Zun::File::Md(roots.userData);
  if (!WriteAccessTest()) {
    ResetInstallationPaths();
    g_fatal("Unable to acquire write access to UserData folder.");
    return false;
  }
  SetLocationResolver(&g_resolver);
  MoveLegacyDataFolders();
  return true;
}

bool WriteAccessTest() {
  const FilePath& userData = GetRoots().userData;
  if (userData.IsEmpty()) return false;
  FilePath temp;
  if (!CreateTemporaryFilePath(Zun::PString(), userData, temp)) return false;
  Zun::File file;
  if (!file.Open(temp, Zun::File::kCreate | Zun::File::kWrite)) return false;
  file.Close();
  return Zun::File::Unlink(temp);
}

bool RenameIntoUserData(const char* name) {
  if (!name || !*name || GetRoots().installation.IsEmpty()) return false;
  const FilePath from = Join(GetRoots().installation, name);
  const FilePath to = Join(GetRoots().userData, name);
  // Never over an item that is already in place: the old copy stays where
  // it is rather than replace newer data.
  if (Zun::File::Exists(to)) return false;
  return Zun::File::Rename(from, to);
}

bool MoveLegacyDataFolders() {
  static const char* const kLegacy[] = {"original", "local", "editing", "cache", "trash", "settings", "screenshots",
                                        "assets.tdx"};
  for (const char* name : kLegacy) RenameIntoUserData(name);
  return true;
}

void CreateUserDataFolders() {
  const Roots& roots = GetRoots();
  if (roots.installation.IsEmpty()) return;
  Zun::File::Md(Join(roots.userData, "cache"));
  const FilePath trash = Join(roots.userData, "trash");
  const FilePath backups = Join(roots.userData, "backups");
  if (Zun::File::Exists(trash) && !Zun::File::Exists(backups)) Zun::File::Rename(trash, backups);
  Zun::File::Md(backups);
  for (const char* sub : {"bookmarks", "sessions", "water"}) Zun::File::Md(Join(Join(roots.userData, "cache"), sub));
  for (const char* sub : {"local", "original", "editing", "settings"}) Zun::File::Md(Join(roots.userData, sub));
  FilePath scripts = GetScriptsFolderPath();
  Zun::File::Subst("scripts", scripts);
  FilePath libraries = GetLibrariesFolderPath();
  Zun::File::Md(libraries);
  Zun::File::Subst("libraries", libraries);
}

void ReleaseContentArchives() {
  Zun::File::Unsubst("scripts");
  Zun::File::Unsubst("libraries");
}

bool GetExecutablePath(FilePath& out) {
  std::string path;
  if (!OSSupport::GetExecutablePath(path)) return false;
  out = path.c_str();
  return true;
}

FilePath GetInstallationPath() { return GetRoots().installation; }
FilePath GetUserDataPath() { return GetRoots().userData; }

FilePath GetDataFolderPath(const Zun::PString& word) {
  const Roots& roots = GetRoots();
  if (roots.installation.IsEmpty() || word.IsEmpty()) return FilePath();
  for (const char* w : kUserDataWords)
    if (std::strcmp(word.c_str(), w) == 0) return Join(roots.userData, w);
  return Join(roots.installation, word.c_str());
}

FilePath GetBuiltinFolderPath() { return Join(GetRoots().installation, "builtin"); }
FilePath GetPluginsFolderPath() { return Join(GetRoots().installation, "bin/plugins"); }
FilePath GetDaemonExecutablePath() { return Join(GetRoots().installation, "bin/KadDaemon"); }
FilePath GetDatabaseFilePath() { return GetDatabaseFilePathIn(GetRoots().installation); }

FilePath GetDatabaseFilePathIn(const FilePath& installationFolder) {
  return Join(Join(installationFolder, "UserData"), "assets.tdx");
}
FilePath GetCacheFolderPath() { return Join(GetRoots().userData, "cache"); }

FilePath GetLibrariesFolderPath() {
  FilePath p = Join(GetRoots().installation, "libraries");
  if (!p.IsEmpty()) p.AddSlash();
  return p;
}

FilePath GetScriptsFolderPath() {
  FilePath p = Join(GetRoots().installation, "scripts");
  if (!p.IsEmpty()) p.AddSlash();
  return p;
}

FilePath GetLibrariesCachePath() { return Join(GetCacheFolderPath(), "libraries"); }

FilePath GetLibraryCacheFolderPath(const KUID& kuid) {
  FilePath cache = GetLibrariesCachePath();
  if (cache.IsEmpty()) return cache;
  MakeDirectoryInFolder(Zun::PString(), cache);
  cache.AddPath(KUIDToCommandString(kuid).c_str());
  return cache;
}

bool IsPathInsideFolder(const FilePath& folder, const FilePath& path, FilePath& relative) {
  if (folder.IsEmpty() || path.IsEmpty()) {
    relative.Clear();
    return false;
  }
  const FilePath folderKey = NormalisePathForCompare(folder);
  const FilePath pathKey = NormalisePathForCompare(path);
  const size_t n = folderKey.Length();
  if (pathKey.Length() < n || std::strncmp(pathKey.c_str(), folderKey.c_str(), n) != 0) return false;
  if (pathKey.Length() == n) {
    relative.Clear();
    return true;
  }
  // A name that merely starts like the folder ("local2" beside "local").
  if (n > 0 && folderKey.c_str()[n - 1] != '/' && pathKey.c_str()[n] != '/') {
    relative.Clear();
    return false;
  }
  // The key and the normalised path differ only in letter case, so the
  // remainder is cut from the path in its own case.
  const FilePath real = Normalised(path);
  if (real.Length() != pathKey.Length()) {
    relative.Clear();
    return false;
  }
  const char* rest = real.c_str() + n;
  while (*rest == '/') ++rest;
  relative = rest;
  return true;
}

bool SplitLocationPath(FilePath& path, Zun::PString& location) {
  const Roots& roots = GetRoots();
  if (roots.installation.IsEmpty()) {
    location = Zun::PString();
    path.Clear();
    return false;
  }
  if (!location.IsEmpty()) return true;
  FilePath rest;
  FilePath first;
  const auto split = [&](const char* prefix) {
    FilePath tail(rest);
    if (tail.ExtractFirstPath(&first)) {
      path = tail;
    } else {
      first = tail;
      path.Clear();
    }
    std::string word = std::string(prefix) + first.c_str();
    FilePath lower(word.c_str());
    lower.DelSlash().ToLower();
    location = Zun::PString(lower.c_str());
  };
  if (IsPathInsideFolder(roots.userData, path, rest) && !rest.IsEmpty()) {
    split("");
    return true;
  }
  if (IsPathInsideFolder(GetBuiltinFolderPath(), path, rest) && !rest.IsEmpty()) {
    split("builtin/");
    return true;
  }
  for (const char* word : {"base", "data"}) {
    if (IsPathInsideFolder(GetDataFolderPath(Zun::PString(word)), path, rest) && !rest.IsEmpty()) {
      location = Zun::PString(word);
      path = rest;
      return true;
    }
  }
  location = Zun::PString();
  path.Clear();
  return false;
}

bool IsDeletablePath(const FilePath& path) {
  const Roots& roots = GetRoots();
  if (roots.installation.IsEmpty()) return false;
  FilePath relative;
  return IsPathInsideFolder(roots.userData, path, relative) || IsPathInsideFolder(GetLibrariesCachePath(), path, relative) ||
         IsPathInsideFolder(GetLibrariesFolderPath(), path, relative);
}

uint32_t LaunchDaemonHidden() {
  const FilePath program = GetDaemonExecutablePath();
  if (program.IsEmpty()) return 0;
  FilePath folder(program);
  folder.DelName();
  return LaunchProcess(program.c_str(), "", folder.c_str(), kLaunchHidden);
}

const LocationWords& GetLocationWords() {
  static const LocationWords words{Zun::PString("base"), Zun::PString("data"), Zun::PString("editing")};
  return words;
}

Zun::Mutex& GetValidationLock() {
  static Zun::Mutex lock(false);
  return lock;
}
