#include "daemon/KadInstall.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "assetdb/AssetConfigKeys.h"
#include "assetdb/KADInstallationPaths.h"
#include "daemon/KadAssetFiles.h"
#include "daemon/KadDatabase.h"
#include "daemon/KadOperations.h"
#include "daemon/KadRecovery.h"
#include "foundation/files/LocationResolver.h"
#include "foundation/files/LogMessage.h"
#include "foundation/files/TextUtilities.h"
#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/KUIDForms.h"
#include "soup/KUIDParse.h"

namespace Kad {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInstalledText = "Installed.";

void Fail(InstallResult& result, const std::string& text, const KUID* asset = nullptr) {
  result.messages.push_back(MakeMessage(kMessageError, text, asset));
  result.ok = false;
}

// A failure of the system, not of the content: the command that asked
// for the install fails with it, whatever else it got done.
void FailOfSystem(InstallResult& result, const std::string& text, const KUID* asset = nullptr) {
  Fail(result, text, asset);
  result.systemFailure = true;
}

// Whether a copy that failed with this reason failed for the system's sake
// (where it was written, or what it could hold), rather than for what it
// copied.
bool SystemReason(const std::string& reason) {
  for (const int code : {ENOSPC, EDQUOT, EROFS, EIO, EMFILE, ENFILE, ENOMEM}) {
    const std::string text = std::strerror(code);
    if (reason.size() >= text.size() && reason.compare(reason.size() - text.size(), text.size(), text) == 0) return true;
  }
  return false;
}

void RemoveStaged(const std::string& staged) {
  std::error_code ec;
  if (!staged.empty()) fs::remove_all(staged, ec);
}

// One asset whose files wait in a staging folder.
struct StagedAsset {
  std::string folder;
  TDBTagHandle config;
  KUID kuid;
};

// Reads the staged asset's configuration; false with a message when it
// names no asset or one that may not be replaced.
bool CheckStagedAsset(DaemonContext& c, StagedAsset& asset, InstallResult& result) {
  ConfigOpenFailure unopened;
  asset.config = LoadConfig(asset.folder, &unopened);
  if (asset.config.IsNull()) {
    // A disk that fails, or a system short of memory, is no configuration
    // missing: the command fails with the system's reason.
    if (SystemReason(unopened.reason))
      FailOfSystem(result, unopened.name + " could not be read: " + unopened.reason + ".");
    else
      Fail(result, WithConfigTrouble("Missing or unreadable config.txt", asset.folder));
    return false;
  }
  asset.kuid = asset.config.GetKUID(GetAssetConfigKeys().kuid, kNullKUID);
  // An asset installed under a KUID no command can name could only be
  // removed with every other local asset.
  if (!IsNameableKUID(asset.kuid)) {
    Fail(result, WithConfigTrouble("Missing or invalid kuid in config", asset.folder));
    return false;
  }
  if (const std::optional<AssetRow> row = c.database->FindAsset(asset.kuid)) {
    if (IsBuiltin(*row)) {
      Fail(result, "Built-in assets cannot be replaced.", &asset.kuid);
      return false;
    }
    if (row->openForEdit) {
      Fail(result, "The asset is open for edit; commit or revert it first.", &asset.kuid);
      return false;
    }
  }
  return true;
}

// Rows and moves for the staged assets, written in one transaction and
// then carried out. An asset held already keeps its folder name; its old
// files, or a folder of that name the database does not know, go to the
// backups.
bool CommitStagedAssets(DaemonContext& c, const std::vector<StagedAsset>& assets, bool fromService,
                        StagedWrites& staged, InstallResult& result, bool& stagedMoved) {
  stagedMoved = false;
  std::vector<AssetWrite> writes;
  std::vector<FolderMove> moves;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const StagedAsset& asset : assets) {
    AssetWrite w;
    const std::optional<AssetRow> old = c.database->FindAsset(asset.kuid);
    if (old) {
      w.row = *old;
    } else {
      w.row.kuid = asset.kuid;
      w.row.folder = KUIDToCommandString(asset.kuid).c_str();
      w.row.location = "local";
    }
    // Whatever holds the folder's name goes to the backups first: the old
    // files of the asset, or a folder nobody told the database about (one
    // copied there by hand), which would otherwise stay in the new asset's
    // place.
    if (IsDirectory(CommittedFolder(w.row))) moves.push_back({CommittedFolder(w.row), BackupPathFor(w.row.folder)});
    DeriveFromConfig(w.row, w.refs, asset.config);
    w.row.installed = true;
    w.row.openForEdit = false;
    w.row.faulty = false;
    w.row.locallyModified = false;
    w.row.onService = fromService;
    w.row.installedAt = now;
    w.row.modifiedAt = now;
    moves.push_back({asset.folder, CommittedFolder(w.row)});
    writes.push_back(std::move(w));
  }
  std::string reason;
  if (const std::string refused = FolderRefusingMoves(moves, &reason); !refused.empty()) {
    FailOfSystem(result, FolderRefusedText(refused, reason));
    return false;
  }
  // The files on the disk before the rows that say they are installed: a
  // power cut after the commit finds them where the planned moves take them
  // from.
  std::vector<std::string> folders;
  for (const StagedAsset& asset : assets) folders.push_back(asset.folder);
  if (const std::string reason = staged.MakeDurable(folders); !reason.empty()) {
    FailOfSystem(result, "The asset's files could not be written to the disk: " + reason + ".");
    return false;
  }
  KillPoint(c, "install:durable");
  std::vector<KUID> kuids;
  for (const AssetWrite& w : writes) kuids.push_back(w.row.kuid);
  const RowsBefore before = RowsAsTheyStand(*c.database, kuids);
  if (!c.database->PutAssets(writes, moves)) {
    FailOfSystem(result, "The asset database could not be updated: " + KadDatabase::LastFailure() + ".");
    return false;
  }
  KillPoint(c, "install:planned");
  // Nothing is said installed before its folder's new name is on the disk;
  // a folder that cannot be moved there takes the install back.
  const ChangeOutcome done = FinishMoves(*c.database, moves, before,
                                         writes.size() == 1 ? "the asset was not installed"
                                                            : "none of the package's assets was installed",
                                         "installed");
  if (!done.failure.empty()) {
    stagedMoved = done.stays;
    // Installed, or left to be: each asset's line says so.
    if (done.stays)
      for (const AssetWrite& w : writes) result.messages.push_back(MakeMessage(kMessageError, done.failure, &w.row.kuid));
    else
      Fail(result, done.failure);
    result.ok = false;
    result.systemFailure = true;
    return false;
  }
  for (const AssetWrite& w : writes) {
    result.installed.push_back(w.row.kuid);
    result.messages.push_back(MakeMessage(kMessageSuccess, kInstalledText, &w.row.kuid));
  }
  result.ok = true;
  return true;
}

// Copies the folder into the staging area and reads what it is; false with
// the reason in result when it is no asset that may be installed, or
// cannot be copied.
bool StageFolderCopy(DaemonContext& c, const std::string& folder, StagedAsset& asset, InstallResult& result) {
  if (!IsDirectory(folder)) {
    Fail(result, "The folder '" + EscapeControlCharacters(folder) + "' does not exist.");
    return false;
  }
  // Read before copying, so a folder that is no asset costs no copy.
  asset.folder = folder;
  if (!CheckStagedAsset(c, asset, result)) return false;
  std::string reason;
  // A link would lead a later reader of the asset's files anywhere on the
  // disk, and a fifo or a device is no file of an asset: none is installed.
  std::vector<EntryLeftOut> leftOut;
  const std::string staged = StageCopyOf(folder, &reason, &leftOut);
  if (staged.empty()) {
    Fail(result, "The folder '" + EscapeControlCharacters(folder) + "' could not be copied: " + reason + ".");
    result.systemFailure = SystemReason(reason);
    return false;
  }
  asset.folder = staged;
  // The copy is what gets installed: read it again, in case the folder
  // changed in between.
  if (!CheckStagedAsset(c, asset, result)) {
    RemoveStaged(staged);
    return false;
  }
  for (const EntryLeftOut& entry : leftOut)
    result.messages.push_back(MakeMessage(
        kMessageWarning, EscapeControlCharacters(entry.path) + " is not installed: " + entry.why + ".", &asset.kuid));
  return true;
}

// A walk hands over hundreds of folders: each line of one that failed
// says which it was.
void NameTheFolder(InstallResult& result, const std::string& folder) {
  const std::string shown = EscapeControlCharacters(folder);
  if (!result.ok)
    for (Message& message : result.messages)
      if (message.type == kMessageError && message.text.find(shown) == std::string::npos)
        message.text = "In '" + shown + "': " + message.text;
}

}  // namespace

std::vector<InstallResult> InstallAssetFolders(DaemonContext& c, const std::vector<std::string>& folders) {
  std::vector<InstallResult> results(folders.size());
  const std::unique_lock<std::mutex> lock = LockAssets(c);
  StagedWrites writes;
  // Staged and not yet committed, with the index of the folder each came from.
  std::vector<StagedAsset> staged;
  std::vector<size_t> from;
  // Those of staged at the indexes given, committed together.
  const auto commitSome = [&](const std::vector<size_t>& some) {
    std::vector<StagedAsset> assets;
    for (const size_t k : some) assets.push_back(staged[k]);
    InstallResult together;
    bool stagedMoved = false;
    const bool ok = CommitStagedAssets(c, assets, false, writes, together, stagedMoved);
    // A move that failed took them all back: each is tried alone, so that
    // only those whose own folder cannot be moved fail, as one after the
    // other would.
    if (!ok && !stagedMoved && some.size() > 1 && together.systemFailure && !MovesLeftOver()) return false;
    for (size_t n = 0; n < some.size(); ++n) {
      InstallResult& result = results[from[some[n]]];
      if (ok) {
        // One installed line for each, in order.
        result.installed.push_back(together.installed[n]);
        result.messages.push_back(together.messages[n]);
        result.ok = true;
        continue;
      }
      // Installed, or to be, each with its own line; else the reason.
      if (stagedMoved && together.messages.size() == some.size())
        result.messages.push_back(together.messages[n]);
      else
        result.messages.insert(result.messages.end(), together.messages.begin(), together.messages.end());
      result.systemFailure = together.systemFailure;
      result.ok = false;
      if (!stagedMoved) RemoveStaged(staged[some[n]].folder);
    }
    return true;
  };
  const auto commit = [&] {
    if (staged.empty()) return;
    std::vector<size_t> all(staged.size());
    for (size_t k = 0; k < all.size(); ++k) all[k] = k;
    if (!commitSome(all))
      for (const size_t k : all) commitSome({k});
    staged.clear();
    from.clear();
  };
  for (size_t i = 0; i < folders.size(); ++i) {
    StagedAsset asset;
    if (!StageFolderCopy(c, folders[i], asset, results[i])) continue;
    // The same asset twice: the first is installed before the second
    // replaces it, as one after the other.
    if (std::any_of(staged.begin(), staged.end(), [&](const StagedAsset& s) { return s.kuid == asset.kuid; }))
      commit();
    staged.push_back(std::move(asset));
    from.push_back(i);
  }
  commit();
  for (size_t i = 0; i < folders.size(); ++i) NameTheFolder(results[i], folders[i]);
  return results;
}

InstallResult InstallAssetFolder(DaemonContext& c, const std::string& folder) {
  return std::move(InstallAssetFolders(c, {folder}).front());
}

InstallResult InstallPackageFile(DaemonContext& c, const std::string& path, bool fromService) {
  InstallResult result;
  // A batch installs many packages: a refusal of what one holds names it.
  const std::string shown = EscapeControlCharacters(path);
  // Members are read from the file as they are written: a large package
  // is never held in memory whole.
  CDPPackageFile file;
  const Zun::PString opened = file.Open(Zun::PString(), Zun::FilePath(path.c_str()));
  if (!opened.IsNull()) {
    Fail(result, CDPPackageRefusal(shown, opened.c_str()));
    return result;
  }
  const TDBTagHandle& package = file.Package();
  const std::unique_lock<std::mutex> lock = LockAssets(c);
  StagedWrites writes;
  std::string reason;
  const std::string staged = NewStagingFolder(&reason);
  if (staged.empty()) {
    FailOfSystem(result, "The package '" + shown + "' could not be unpacked: " + reason + ".");
    return result;
  }
  const std::string unpacked = (fs::path(staged) / "package").string();
  CDPUnpackReport report;
  const Zun::PString message = file.Unpack(Zun::PString(), Zun::FilePath(unpacked.c_str()), &report);
  const auto entryKUID = [&](uint32_t index) {
    const TDBTagHandle entry = GetCDPAssetEntry(package, index);
    return entry.IsNone() ? kNullKUID : entry.GetKUID(GetAssetConfigKeys().kuid, kNullKUID);
  };
  if (!message.IsNull()) {
    const KUID failed = entryKUID(report.failedEntry);
    // A failure to write is the system's, not the package's.
    const bool systems =
        std::strncmp(message.c_str(), CDPMessage::kWriteFailed, std::strlen(CDPMessage::kWriteFailed)) == 0;
    // Which package, and which asset of it, the disk refused.
    if (systems) {
      std::string text = "In '" + shown + "': " + message.c_str();
      if (text.back() != '.') text += '.';
      FailOfSystem(result, text, failed.IsNull() ? nullptr : &failed);
    } else {
      Fail(result, CDPPackageRefusal(shown, message.c_str()), failed.IsNull() ? nullptr : &failed);
    }
    RemoveStaged(staged);
    return result;
  }
  std::vector<StagedAsset> assets;
  const uint32_t count = GetCDPAssetsTable(package);
  for (uint32_t i = 0; i < count; ++i) {
    const KUID kuid = GetCDPAssetEntry(package, i).GetKUID(GetAssetConfigKeys().kuid, kNullKUID);
    StagedAsset asset;
    asset.folder = (fs::path(unpacked) / KUIDToCommandString(kuid).c_str()).string();
    const size_t before = result.messages.size();
    if (!CheckStagedAsset(c, asset, result)) {
      // A configuration the package brought names the package, as one a
      // folder brought names the folder; the asset's own state is its own.
      for (size_t m = before; m < result.messages.size(); ++m)
        if (!result.messages[m].hasAsset) result.messages[m].text = "In '" + shown + "': " + result.messages[m].text;
      break;
    }
    if (!(asset.kuid == kuid)) {
      Fail(result, CDPPackageRefusal(shown, CDPMessage::kDamaged), &kuid);
      break;
    }
    assets.push_back(std::move(asset));
  }
  if (assets.size() == count && count > 0) {
    // What the package held that the install leaves out, before the assets
    // it went into are said to be installed.
    for (const auto& [index, text] : report.leftOut) {
      const KUID kuid = entryKUID(index);
      result.messages.push_back(MakeMessage(kMessageWarning, text, &kuid));
    }
    bool stagedMoved = false;
    CommitStagedAssets(c, assets, fromService, writes, result, stagedMoved);
    // What recorded moves still take from the staging folder stays there.
    if (stagedMoved && MovesLeftOver()) return result;
  } else if (count == 0) {
    Fail(result, "The package '" + shown + "' holds no assets.");
  }
  RemoveStaged(staged);
  return result;
}

std::vector<KUID> HeldAssetsIn(DaemonContext& c, const std::string& path, bool package) {
  std::vector<KUID> named;
  if (package) {
    // The entries' keys, without their files' data.
    CDPPackageFile file;
    if (!file.Open(Zun::PString(), Zun::FilePath(path.c_str())).IsNull()) return {};
    const TDBTagHandle& cdp = file.Package();
    const uint32_t count = GetCDPAssetsTable(cdp);
    for (uint32_t i = 0; i < count; ++i) named.push_back(GetCDPAssetEntry(cdp, i).GetKUID(GetAssetConfigKeys().kuid, kNullKUID));
  } else if (IsDirectory(path)) {
    const TDBTagHandle config = LoadConfig(path);
    if (!config.IsNull()) named.push_back(config.GetKUID(GetAssetConfigKeys().kuid, kNullKUID));
  }
  std::vector<KUID> held;
  for (const KUID& kuid : named) {
    if (kuid.IsNull()) continue;
    const std::optional<AssetRow> row = c.database->FindAsset(kuid);
    if (row && row->installed) held.push_back(kuid);
  }
  return held;
}

namespace {

// The asset as a pack finds it: its row, and the folder it reads by the
// folder's identity, which an install that replaces the asset changes
// however quickly it follows the last.
struct AssetState {
  std::optional<AssetRow> row;
  dev_t device = 0;
  ino_t inode = 0;
};

// Taken under the asset lock, which an install holds across its moves, so
// a folder is never seen half replaced here.
AssetState StateOf(DaemonContext& c, const KUID& kuid) {
  const std::unique_lock<std::mutex> lock = LockAssets(c);
  AssetState state;
  state.row = c.database->FindAsset(kuid);
  struct stat st;
  if (state.row && ::stat(CurrentFolder(*state.row).c_str(), &st) == 0) {
    state.device = st.st_dev;
    state.inode = st.st_ino;
  }
  return state;
}

bool SameAsset(const AssetState& before, const AssetState& after) {
  return before.row && after.row && before.row->folder == after.row->folder &&
         before.row->installedAt == after.row->installedAt && before.row->modifiedAt == after.row->modifiedAt &&
         before.row->installed == after.row->installed && before.row->openForEdit == after.row->openForEdit &&
         before.device == after.device && before.inode == after.inode;
}

TDBTagHandle PackAssetOnce(const std::optional<AssetRow>& row, std::string* failure,
                           std::vector<CDPMemberInFile>* inFiles, const std::atomic<bool>* stop) {
  TDBTagHandle entry;
  if (!row || (!row->installed && !row->openForEdit)) return entry;
  const std::string folder = CurrentFolder(*row);
  // Files gone behind the daemon's back are not "no archive".
  if (!IsDirectory(folder) || (row->installed && !FolderPresent(*row))) {
    const std::string gone = IsDirectory(folder) ? CommittedFolder(*row) : folder;
    if (failure) *failure = "The asset could not be packed: " + MissingAssetFolderReason(gone) + ".";
    return entry;
  }
  // Large coded members wait for the client in the staging folder, as large
  // replies do.
  std::string codeFolder;
  if (inFiles) {
    codeFolder = StagingFolderPath();
    std::error_code ec;
    if (!codeFolder.empty()) fs::create_directories(codeFolder, ec);
  }
  const Zun::PString message = MakeCDPEntryFromAssetFolder(entry, Zun::PString(), Zun::FilePath(folder.c_str()),
                                                           true, 5, inFiles, codeFolder, stop);
  if (!message.IsNull() && std::strcmp(message.c_str(), CDPMessage::kStopped) == 0) {
    LogMessage("KadDaemon> archive of %s left unmade: %s", folder.c_str(), message.c_str());
    return TDBTagHandle();
  }
  if (!message.IsNull()) {
    LogMessage("KadDaemon> archive of %s failed: %s", folder.c_str(), message.c_str());
    if (failure) *failure = message.c_str();
    return TDBTagHandle();
  }
  // The entry travels alone, so it names its own compression.
  InitCDPFileEntryLZSS(entry);
  return entry;
}

}  // namespace

TDBTagHandle MakeAssetArchive(DaemonContext& c, const KUID& kuid, std::string* failure,
                              std::vector<CDPMemberInFile>* inFiles, const std::atomic<bool>* stop) {
  // Packing reads the folder without holding installs back; one that
  // replaced the asset meanwhile gets a second read of the new folder.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const AssetState before = StateOf(c, kuid);
    std::string reason;
    if (inFiles) inFiles->clear();
    TDBTagHandle entry = PackAssetOnce(before.row, &reason, inFiles, stop);
    // A folder missing while the lock is held is missing, not moving.
    if (!before.row || before.inode == 0 || (stop && stop->load()) || SameAsset(before, StateOf(c, kuid))) {
      if (failure) *failure = reason;
      return entry;
    }
    LogMessage("KadDaemon> %s changed while it was packed", KUIDToString(kuid).c_str());
  }
  if (inFiles) inFiles->clear();
  if (failure) *failure = "The asset changed while it was packed; run createcdp again.";
  return TDBTagHandle();
}

InstallResult CheckUploadSubmission(const std::string& location, const std::string& relative, std::string* folder,
                                    KUID* kuid) {
  InstallResult result;
  const std::string base = location.empty() || relative.empty() ? std::string() : AssetFolderPath(location, "");
  if (base.empty()) {
    Fail(result, "The submitted path names no known location.");
    return result;
  }
  std::string rest = relative;
  for (char& ch : rest)
    if (ch == '\\') ch = '/';
  const fs::path root = fs::path(base).lexically_normal();
  fs::path path = (fs::path(base) / rest).lexically_normal();
  // Nothing outside the location's folder, nor the folder itself.
  const fs::path inside = path.lexically_relative(root);
  if (inside.empty() || *inside.begin() == ".." || inside == ".") {
    Fail(result, "The submitted path lies outside its location.");
    return result;
  }
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) path = path.parent_path();
  if (!fs::is_directory(path, ec)) {
    Fail(result, "The submitted asset is not there.");
    return result;
  }
  const TDBTagHandle config = LoadConfig(path.string());
  if (config.IsNull() || config.GetKUID(GetAssetConfigKeys().kuid, kNullKUID).IsNull()) {
    Fail(result, "The submitted asset has no configuration with a valid kuid.");
    return result;
  }
  if (folder) *folder = path.string();
  if (kuid) *kuid = config.GetKUID(GetAssetConfigKeys().kuid, kNullKUID);
  result.ok = true;
  return result;
}

}  // namespace Kad
