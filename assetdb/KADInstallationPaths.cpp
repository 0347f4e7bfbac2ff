#include "assetdb/KADInstallationPaths.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "commandline/ProcessLaunchers.h"
#include "foundation/files/FolderOperations.h"
#include "foundation/files/LocationResolver.h"
#include "foundation/files/LogMessage.h"
#include "foundation/files/PathUtilities.h"
#include "foundation/files/TextUtilities.h"
#include "platform/os/PrivateFiles.h"
#include "platform/os/Process.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/Mutex.h"
#include "platform/zun/standard/PathResolver.h"
#include "soup/ArchiveCache.h"
#include "soup/KUIDForms.h"

namespace {

using Zun::FilePath;

const char* const kUserDataWords[] = {"local", "original", "backups", "editing", "cache", "settings"};

// The content archives, in the order they are opened and released.
const char* const kContentArchiveWords[] = {"data", "local", "original", "backups", "editing", "cache", "settings"};
constexpr size_t kContentArchives = sizeof kContentArchiveWords / sizeof kContentArchiveWords[0];

struct Roots {
  FilePath installation;
  FilePath userData;
  KorvexResourceDatabase* archives[kContentArchives] = {};
};

// Content archives are opened by whichever thread first needs one.
std::mutex& ArchivesLock() {
  static std::mutex lock;
  return lock;
}

Roots& GetRoots() {
  static Roots roots;
  return roots;
}

void DefaultFatal(const char* message) { FatalError("%s", message); }

InstallationFatalHandler g_fatal = DefaultFatal;

// The roots' form: one kind of separator, no trailing one, case kept.
FilePath Normalised(const FilePath& path) { return NormalisePathKeepingCase(path); }

FilePath Join(const FilePath& root, const char* part) {
  if (root.IsEmpty()) return FilePath();
  FilePath p(root);
  p.AddPath(part);
  return p;
}

// A folder no other user may enter, whatever the umask; one that is there
// is left as it is (the daemon takes others' access away at its start).
void MakePrivateFolder(const FilePath& folder) {
  std::string error;
  if (!folder.IsEmpty()) OSSupport::MakePrivateFolder(folder.c_str(), error);
}

// Routes the lower libraries' location words to the folders owned here;
// being an installation resolver, it also tells them the installation root
// (the archive cache opens content sets below it).
class InstallationResolver : public InstallationLocationResolver {
 public:
  using InstallationLocationResolver::InstallationLocationResolver;
  FilePath GetDataFolderPath(const Zun::PString& word) const override { return ::GetDataFolderPath(word); }
  bool IsDeletablePath(const FilePath& path) const override { return ::IsDeletablePath(path); }
};

std::unique_ptr<InstallationResolver> g_resolver;

void InstallResolver(std::unique_ptr<InstallationResolver> resolver) {
  // The new one is in place before the old one goes.
  SetLocationResolver(resolver.get());
  g_resolver = std::move(resolver);
}

}  // namespace

InstallationFatalHandler SetInstallationFatalHandler(InstallationFatalHandler handler) {
  InstallationFatalHandler previous = g_fatal;
  g_fatal = handler ? handler : DefaultFatal;
  return previous;
}

void ResetInstallationPaths() {
  GetRoots() = Roots();
  if (g_resolver && GetLocationResolver() == g_resolver.get()) InstallResolver(nullptr);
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
  // The database, the settings and the transfers are the user's alone.
  MakePrivateFolder(roots.userData);
  Zun::File::ClearLastFailure();
  if (!WriteAccessTest()) {
    const char* reason = Zun::File::LastFailure();
    const std::string text = std::string("Unable to acquire write access to UserData folder '") +
                             roots.userData.c_str() + "'" + (*reason ? ": " : "") + reason + ".";
    ResetInstallationPaths();
    g_fatal(text.c_str());
    return false;
  }
  InstallResolver(std::make_unique<InstallationResolver>(roots.installation));
  MoveLegacyDataFolders();
  return true;
}

bool WriteAccessTest() {
  const FilePath& userData = GetRoots().userData;
  if (userData.IsEmpty()) return false;
  // UserData is made by its name as written: a name of our own making inside
  // it goes to the OS as it is, and the file is made only where none is (a
  // name already taken, left by a test a kill cut short, gets another try).
  // A root not made yet gets its folders before the second try.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt == 1) Zun::File::Md(userData);
    const FilePath temp = TemporaryFilePathIn(userData);
    Zun::File file;
    if (!file.OpenOsPath(temp.c_str(), Zun::File::kCreate | Zun::File::kWrite | Zun::File::kExclusive)) continue;
    file.Close();
    return Zun::File::UnlinkOsPath(temp.c_str());
  }
  return false;
}

bool RenameIntoUserData(const char* name) {
  if (!name || !*name || GetRoots().installation.IsEmpty()) return false;
  const FilePath from = Join(GetRoots().installation, name);
  const FilePath to = Join(GetRoots().userData, name);
  // Rename takes its source by its exact name, and most roots hold none of
  // these: looking for the source first (the root's path is the OS's own)
  // spares the look for the target.
  if (!Zun::EntryExistsAsWritten(from.c_str())) return false;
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
  Roots& roots = GetRoots();
  if (roots.installation.IsEmpty()) return;
  MakePrivateFolder(Join(roots.userData, "cache"));
  const FilePath trash = Join(roots.userData, "trash");
  const FilePath backups = Join(roots.userData, "backups");
  // Rename takes "trash" by its exact name in UserData, the OS's own path.
  if (Zun::EntryExistsAsWritten(trash.c_str()) && !Zun::File::Exists(backups)) Zun::File::Rename(trash, backups);
  Zun::File::Md(backups);
  for (const char* sub : {"bookmarks", "sessions", "water"}) Zun::File::Md(Join(Join(roots.userData, "cache"), sub));
  for (const char* sub : {"local", "original", "editing"}) Zun::File::Md(Join(roots.userData, sub));
  MakePrivateFolder(Join(roots.userData, "settings"));
  // The content archives are opened when a file is first looked for in
  // one: most commands look in none, and opening all seven cost every start
  // a look for an archive file and a listing of its folder each.
  Zun::File::SetLocationMounter(&MountContentArchive);
  FilePath scripts = GetScriptsFolderPath();
  Zun::File::Subst("scripts", scripts);
  FilePath libraries = GetLibrariesFolderPath();
  Zun::File::Md(libraries);
  Zun::File::Subst("libraries", libraries);
}

bool MountContentArchive(const char* word) {
  if (!word) return false;
  for (size_t i = 0; i < kContentArchives; ++i) {
    if (strcasecmp(word, kContentArchiveWords[i]) != 0) continue;
    Roots& roots = GetRoots();
    const std::lock_guard<std::mutex> hold(ArchivesLock());
    if (roots.archives[i]) return true;
    if (roots.installation.IsEmpty()) return false;
    // "data" is the installation's own content set; the others are the
    // user-data folders of those names.
    const FilePath folder =
        i == 0 ? Join(roots.installation, "Data") : Join(roots.userData, kContentArchiveWords[i]);
    roots.archives[i] = ArchiveCache::Open(Zun::PString(kContentArchiveWords[i]), folder.c_str());
    return roots.archives[i] != nullptr;
  }
  return false;
}

void ReleaseContentArchives() {
  Zun::File::SetLocationMounter(nullptr);
  const std::lock_guard<std::mutex> hold(ArchivesLock());
  for (KorvexResourceDatabase*& archive : GetRoots().archives) {
    ArchiveCache::Release(archive);
    archive = nullptr;
  }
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

std::string MissingAssetFolderReason(const std::string& folder) {
  return "its folder '" + EscapeControlCharacters(folder) + "' is missing; run repairdatabase";
}

bool IsPathInsideFolder(const FilePath& folder, const FilePath& path, FilePath& relative) {
  if (folder.IsEmpty() || path.IsEmpty()) {
    relative.Clear();
    return false;
  }
  // In exact case: "userdata" beside "UserData" is another folder here, and
  // the delete guard must not reach it.
  const FilePath folderKey = Normalised(folder);
  const FilePath pathKey = Normalised(path);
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
  const char* rest = pathKey.c_str() + n;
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

ContentPlace PlaceOfFolderInContent(const FilePath& folder) {
  FilePath path(folder);
  Zun::PString location;
  if (SplitLocationPath(path, location)) return ContentPlace::kInside;
  FilePath rest;
  for (const FilePath& top : {GetRoots().userData, GetBuiltinFolderPath(), GetDataFolderPath(Zun::PString("base")),
                              GetDataFolderPath(Zun::PString("data"))})
    if (IsPathInsideFolder(folder, top, rest)) return ContentPlace::kAbove;
  return ContentPlace::kApart;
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
