#pragma once
// The installation root, its user-data root ("UserData" inside it), the
// folders of location words, and the path questions of the rest of the
// system. Set once at start-up; every question answers with an empty path
// (or false) until the roots are known.
//
// Port note: roots keep their real case and '/' separators, because the
// file system here tells case apart; so do comparisons of paths
// (NormalisePathKeepingCase): "…/USERDATA/Local" is not inside
// "…/UserData/local". The builtin location word is
// "builtin/<set>" with a forward slash.

#include <string>

#include "foundation/containers/KUID.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

namespace Zun {
class Mutex;
}

// Start-up and shut-down, in this order. CreateUserDataFolders makes the
// user-data tree, substitutes the engine path words "scripts" and
// "libraries", and has the content archives ("data" below the installation
// root, "local", "original", "backups", "editing", "cache" and "settings" in
// the user-data folder) opened in the archive cache when a file is first
// looked for in one (MountContentArchive, through the engine's location
// words); ReleaseContentArchives gives back those opened, in that order,
// and removes the substitutions.
bool InitialiseInstallationPaths(const Zun::FilePath& installationFolder);
void CreateUserDataFolders();
void ReleaseContentArchives();
// Opens the content archive of word (any case) and holds it until released;
// true when it is open. False for a word of no content archive.
bool MountContentArchive(const char* word);
// Forgets both roots and uninstalls the location resolver (tests).
void ResetInstallationPaths();

// What a failed initialisation reports. The default ends the process
// through FatalError; tests install one that returns.
using InstallationFatalHandler = void (*)(const char* message);
InstallationFatalHandler SetInstallationFatalHandler(InstallationFatalHandler handler);

// The running program's own file.
bool GetExecutablePath(Zun::FilePath& out);

Zun::FilePath GetInstallationPath();
Zun::FilePath GetUserDataPath();
Zun::FilePath GetDataFolderPath(const Zun::PString& word);
Zun::FilePath GetBuiltinFolderPath();
Zun::FilePath GetPluginsFolderPath();
Zun::FilePath GetDaemonExecutablePath();
Zun::FilePath GetDatabaseFilePath();
// Where GetDatabaseFilePath lies for an installation folder, before the roots
// are set (the program's entry names it from its own path).
Zun::FilePath GetDatabaseFilePathIn(const Zun::FilePath& installationFolder);
Zun::FilePath GetCacheFolderPath();
Zun::FilePath GetLibrariesFolderPath();
Zun::FilePath GetScriptsFolderPath();
Zun::FilePath GetLibrariesCachePath();
// The libraries cache (made on disk) + the KUID's command form.
Zun::FilePath GetLibraryCacheFolderPath(const KUID& kuid);

// Why an asset the database lists cannot be used when its folder is gone
// (moved or deleted behind the daemon's back): the folder, and the command
// that brings the database in line. Follows "The asset could not be …: ".
std::string MissingAssetFolderReason(const std::string& folder);

// Whether path is folder or lies inside it on whole components; relative
// gets the rest of path (in its own case, empty for the folder itself).
bool IsPathInsideFolder(const Zun::FilePath& folder, const Zun::FilePath& path, Zun::FilePath& relative);
// Turns an absolute path into a location word and a path relative to its
// folder. A location already set leaves both alone.
bool SplitLocationPath(Zun::FilePath& path, Zun::PString& location);
// Where a folder stands to the installation's content (the folders that
// SplitLocationPath knows): inside it, above some of it (the installation
// root, the user-data root, "/"), or apart from all of it.
enum class ContentPlace { kApart, kInside, kAbove };
ContentPlace PlaceOfFolderInContent(const Zun::FilePath& folder);
// Whether an absolute path may be deleted: inside the user-data root, the
// libraries cache or the installation's libraries folder.
bool IsDeletablePath(const Zun::FilePath& path);

bool MoveLegacyDataFolders();
bool RenameIntoUserData(const char* name);
bool WriteAccessTest();
// Starts the daemon program hidden, with no parameters, in its own folder.
uint32_t LaunchDaemonHidden();

// Location words compared by identity: the two special content sets ("base"
// and "data") and the sets whose assets the validator checks without
// expecting compiled textures ("editing" and "base").
struct LocationWords {
  Zun::PString base;
  Zun::PString data;
  Zun::PString editing;
};
const LocationWords& GetLocationWords();

// The process-wide validation lock: one recursive engine mutex, made at
// program start and kept for the whole run, which the validation library
// holds around the checks of an asset so that validations never overlap.
Zun::Mutex& GetValidationLock();
