#pragma once
// Content brought in from outside: an asset folder (operation 39) or a
// package file (operation 40), and an asset sent out as a package entry
// (operation 48). New files are built in the staging area and moved into
// place with their rows in one transaction, so a package or folder that
// cannot be read leaves the database and every folder as they were.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "daemon/KadProtocol.h"
#include "soup/CDPContents.h"
#include "soup/TDBTagHandle.h"

namespace Kad {

struct DaemonContext;

struct InstallResult {
  // For the request's results log: failures, and one line per asset
  // installed.
  std::vector<Message> messages;
  std::vector<KUID> installed;
  bool ok = false;
  // It failed for a reason of the system (a full or read-only disk, the
  // database refusing the change), not of the content.
  bool systemFailure = false;
};

// folder: an asset folder holding "config.txt" (or "config.chump").
InstallResult InstallAssetFolder(DaemonContext& c, const std::string& folder);
// Several, each installed or refused on its own as InstallAssetFolder
// would, in their order; the files of those installed are made durable
// together and their rows committed in one transaction (a KUID met again
// starts another), so a death at any moment leaves each whole or absent.
std::vector<InstallResult> InstallAssetFolders(DaemonContext& c, const std::vector<std::string>& folders);
// path: a package file; every asset in it or none. fromService: the package
// came from the download service, so its assets are offered there.
InstallResult InstallPackageFile(DaemonContext& c, const std::string& path, bool fromService = false);

// The assets of an asset folder, or of a package file (package), that the
// database holds installed: those an install of it would replace.
std::vector<KUID> HeldAssetsIn(DaemonContext& c, const std::string& path, bool package);

// The asset as a package entry (its configuration, "files" and
// "compression"); null when the daemon does not hold it or has no files
// for it. failure, when given, receives why a folder the daemon holds could
// not be packed (a file too large for a package, or its folder gone). With
// inFiles, members stored as they are stay in their files (see
// MakeCDPEntryFromAssetFolder). Once stop (when given) is set, the packing
// ends where it is, with a null entry.
TDBTagHandle MakeAssetArchive(DaemonContext& c, const KUID& kuid, std::string* failure = nullptr,
                              std::vector<CDPMemberInFile>* inFiles = nullptr,
                              const std::atomic<bool>* stop = nullptr);

// A submission for upload validation (this daemon has no upload service):
// accepted when (location, relative path) names an asset folder, or a file
// of one, inside that location's folder whose configuration names a valid
// KUID; otherwise refused with the reason. folder, when given, receives the
// full path of an accepted asset's folder, kuid its KUID.
InstallResult CheckUploadSubmission(const std::string& location, const std::string& relative,
                                    std::string* folder = nullptr, KUID* kuid = nullptr);

}  // namespace Kad
