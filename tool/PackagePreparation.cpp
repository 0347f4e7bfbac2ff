#include "tool/PackagePreparation.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "assetdb/AssetConfigKeys.h"
#include "assetdb/KADAssetInfo.h"
#include "assetdb/KADConnection.h"
#include "assetdb/KADPackageInstall.h"
#include "assetdb/KADRequests.h"
#include "assetdb/KADTask.h"
#include "assetdb/KADVelstrade.h"
#include "foundation/files/FolderOperations.h"
#include "foundation/files/TextUtilities.h"
#include "foundation/files/SignalUndo.h"
#include "foundation/files/TFile.h"
#include "platform/zun/standard/File.h"
#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/InterfaceTextDB.h"
#include "soup/KUIDForms.h"
#include "soup/KUIDParse.h"
#include "soup/KorvexProperty.h"
#include "soup/SoupFiles.h"
#include "soup/TDBTagHandle.h"
#include "tool/AssetReports.h"
#include "commandline/ResultsLog.h"
#include "validation/ConfigFileNames.h"

namespace {

// The request 48 option of an asset archive meant for the download service.
constexpr uint32_t kVelstradeArchiveOption = 3;
// The request 29 value that names the asset's picture.
constexpr uint32_t kThumbnailFileInfo = 240;
// A service that keeps offering something new for a dependency would keep
// the dependency pass going for ever.
constexpr int kMaxDependencyPasses = 4;

void PostNote(ResultsLog& log, const char* format, const char* value) {
  Zun::String text;
  text.Format(format, value);
  PostResultMessage(&log, kResultNote, PropertyHandle(), text);
}

// An entry of a package made for several assets may leave its compression
// to the package; it is installed alone, so it must name it itself.
TDBTagHandle EntryForInstall(const TDBTagHandle& package, const TDBTagHandle& entry) {
  const Zun::PString compression = GetCDPEntryCompression(package, entry);
  if (entry.HasTag(Zun::PString("compression")) || compression.IsEmpty()) return entry;
  TDBTagHandle copy;
  copy.CopySoupFrom(entry);
  copy.SetString(Zun::PString("compression"), compression);
  return copy;
}

// An asset this run installed is not committed yet, so it reads as open for
// edit; a later entry of the package with the same KUID replaces it. Any
// other asset open for edit is the user's work: no prompter, so refused.
class ReplaceOwnInstall : public KADInstallPrompter {
 public:
  int32_t Ask(const Zun::String&, const Zun::String&, const Zun::String&, ResultsLog&) override { return 2; }
};

void RevertInstalled(const KUIDList& installed, ResultsLog& log) {
  installed.ForEach([&](const KUID& kuid) {
    std::unique_ptr<KADOpenAssetHandle> handle = KADOpenAsset(kuid, true);
    if (!handle) return;
    KADRevertAsset(*handle, &log);
    // The daemon keeps a handle open until it is told otherwise.
    KADCloseAndDeleteAsset(handle);
  });
}

// One pass over the dependencies of the installed assets; true when the
// service installed anything, which may have brought new dependencies. What
// the package itself brought is not missing, though not committed yet.
bool InstallMissingDependencies(const KUIDList& dependencies, const KUIDList& installed, ResultsLog& log) {
  bool any = false;
  dependencies.ForEach([&](const KUID& dependency) {
    if (!KUIDListFind(installed, dependency).AtEnd()) return;
    if (InstallFromVelstrade(dependency, &log)) any = true;
  });
  return any;
}

// The assets whose commit went through go to committed. One that did not
// stays this command's edit, which the daemon takes back as the command
// fails.
void CommitInstalled(const KUIDList& installed, ResultsLog& log, KUIDList& committed) {
  installed.ForEach([&](const KUID& kuid) {
    std::unique_ptr<KADOpenAssetHandle> handle = KADOpenAsset(kuid, true, &log);
    if (KADCommitAsset(handle.get(), 0, &log)) KUIDListAppend(committed, kuid);
    KADCloseAndDeleteAsset(handle);
  });
}

Zun::FilePath BesidePackage(const Zun::FilePath& package, const KUID& kuid, const char* extension) {
  Zun::FilePath path(package);
  path.PrevDir();
  path.AddPath(KUIDToCommandString(kuid).c_str());
  path.Add(extension);
  return path;
}

// False, with an error, when the package is not written.
bool WriteSingleAssetPackage(const KUID& kuid, const Zun::FilePath& target, ResultsLog& log) {
  const uint32_t errorsBefore = log.GetErrorCount();
  const KADAnswerWatch answers;
  TDBTagHandle entry = KADGetAssetArchive(kuid, &log, kVelstradeArchiveOption);
  // The daemon said why it could not pack the asset; or it said nothing,
  // and the empty entry is no asset of the user's that lacks a KUID.
  if (log.GetErrorCount() != errorsBefore || answers.Missed()) return false;
  SetCDPEntryDSID(entry);
  TDBTagHandle package;
  InitCDPFileEntryLZSS(package);
  // A package named after the asset but without it would pass for the
  // asset's package, so nothing is written when the asset cannot go in.
  Zun::PString failure = AddAssetToCDP(package, entry);
  if (failure.IsNull()) failure = SaveCDPFile(package, target);
  if (!failure.IsNull()) {
    Zun::String text;
    text.Format("Unable to write the package '%s': %s.", EscapeControlCharacters(target.c_str()).c_str(), failure.c_str());
    PostResultMessage(&log, kResultError, PropertyHandle(), text);
    return false;
  }
  return true;
}

// The asset's own ".jpg" picture, else the package's: written whole under
// its name or not at all; false, with an error naming it, when it is not.
bool WriteThumbnail(const KUID& kuid, const TDBTagHandle& sourcePackage, const Zun::FilePath& target,
                    ResultsLog& log) {
  Zun::PString fileName;
  Zun::String path;
  uint32_t size = 0;
  KADGetAssetFileInfo(kuid, kThumbnailFileInfo, fileName, path, size);
  std::function<bool(TStream&)> write;
  const TDBTagHandle thumbnail = GetSoupTagByName(sourcePackage, Zun::PString("thumbnail"));
  if (!path.IsEmpty() && Zun::FilePath(path.c_str()).IsExt("jpg")) {
    write = [&path](TStream& out) {
      TFile in;
      if (!in.Open(Zun::FilePath(path.c_str()), Zun::File::kRead)) return false;
      constexpr uint32_t kPiece = 64 << 10;
      auto piece = std::make_unique<uint8_t[]>(kPiece);
      for (int64_t left = in.GetFile()->Length(); left > 0;) {
        const uint32_t n = left < kPiece ? static_cast<uint32_t>(left) : kPiece;
        if (in.ReadBytes(piece.get(), n) != n || out.WriteBytes(piece.get(), n) != n) return false;
        left -= n;
      }
      return out.Error() == TStream::kErrorNone;
    };
  } else if (!thumbnail.IsNull() && thumbnail->GetType() == kSoupTypeBinary && thumbnail->DataSize() != 0) {
    // The picture is the package's own, not a member of an asset's files:
    // its bytes as they are.
    write = [&thumbnail](TStream& out) {
      return out.WriteBytes(thumbnail->DataPointer(), thumbnail->DataSize()) == thumbnail->DataSize() &&
             out.Error() == TStream::kErrorNone;
    };
  } else {
    return true;
  }
  if (SaveFileThrough(Zun::PString(), target, write)) return true;
  const char* reason = Zun::File::LastFailure();
  Zun::String text;
  text.Format("Unable to write the picture '%s': %s.", EscapeControlCharacters(target.c_str()).c_str(),
              *reason ? reason : "it could not be written");
  PostResultMessage(&log, kResultError, PropertyHandle(), text);
  return false;
}

// False when the asset's package or picture could not be written.
bool PrepareAsset(const KUID& kuid, const Zun::FilePath& packagePath, const TDBTagHandle& package,
                  ResultsLog& log) {
  PrintAssetStatus(kuid, log);
  ValidateAssetForUpload(kuid, log);

  PostNote(log, "Name: %s", EscapeLineBreaks(KADGetAssetName(kuid).c_str()).c_str());
  PostNote(log, "Description: %s", EscapeLineBreaks(KADGetAssetDescription(kuid).c_str()).c_str());
  KADAssetInfo info;
  KADGetAssetInfo(kuid, info, kKADAssetInfoAll);
  Zun::String build;
  build.Format("Korvex-build: %.1f", static_cast<double>(info.build));
  PostResultMessage(&log, kResultNote, PropertyHandle(), build);
  KUIDList dependencies, obsoletes;
  KADGetAssetDependencies(kuid, dependencies);
  KADGetAssetObsoletes(kuid, obsoletes);
  PostNote(log, "Dependencies: %s", JoinKUIDList(dependencies).c_str());
  PostNote(log, "Obsoletes: %s", JoinKUIDList(obsoletes).c_str());

  const KADAnswerWatch answers;
  const bool written = WriteSingleAssetPackage(kuid, BesidePackage(packagePath, kuid, ".cdp"), log);
  if (answers.Missed()) return false;
  WarnFilesLeftOutOfPackage(kuid, log);
  const bool pictured = WriteThumbnail(kuid, package, BesidePackage(packagePath, kuid, ".jpg"), log);

  const AssetConfigKeys& keys = GetAssetConfigKeys();
  const TDBTagHandle config = KADGetAssetConfigSoup(kuid);
  PostNote(log, "kind: %s", config.GetString(keys.kind).c_str());
  PostNote(log, "alias-kuid: %s", KUIDToString(config.GetKUID(keys.alias, kNullKUID)).c_str());
  PostNote(log, "category-region: %s", EscapeLineBreaks(KADGetAssetCategoryRegion(kuid).c_str()).c_str());
  PostNote(log, "category-era: %s", EscapeLineBreaks(KADGetAssetCategoryEra(kuid).c_str()).c_str());
  PostNote(log, "category-class: %s", EscapeLineBreaks(config.GetString(keys.categoryClass).c_str()).c_str());
  return written && pictured;
}

// Why a package leaves a file out, as the interface-text key of its
// warning; null when the package carries it. Mirrors what making a package
// entry from a folder takes.
const char* LeftOutReason(const std::filesystem::directory_entry& entry, bool nameFits) {
  std::error_code error;
  if (!nameFits) return "$kad_package_name_left_out";
  if (entry.is_symlink(error)) return "$kad_package_link_left_out";
  // A fifo, a socket or a device: packing never reads one.
  if (!entry.is_regular_file(error)) return "$kad_package_special_left_out";
  if (!IsCDPContentFileName(entry.path().filename().string().c_str())) return "$kad_package_kind_left_out";
  return nullptr;
}

void WarnLeftOut(const std::filesystem::path& folder, const std::string& prefix, bool namesFit, const KUID& kuid,
                 ResultsLog& log) {
  std::error_code error;
  std::vector<std::filesystem::directory_entry> entries;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.push_back(*it);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    const bool fits = namesFit && IsValidCDPFileName(name.c_str());
    if (!entry.is_symlink(error) && entry.is_directory(error)) {
      WarnLeftOut(entry.path(), prefix + name + "/", fits, kuid, log);
      continue;
    }
    // The configuration travels as the entry itself.
    if (prefix.empty() && IsCDPConfigFileName(name.c_str())) continue;
    const char* reason = LeftOutReason(entry, fits);
    if (!reason) continue;
    TDBTagHandle values;
    values.EnsureContainer();
    values.SetString(Zun::PString("file_name"), Zun::PString((prefix + name).c_str()));
    PostResultMessage(&log, kResultWarning,
                      PropertyHandle::Wrap(new KorvexPropertyAssetID(Zun::PString("AssetID"), kuid)),
                      GetLocalisedText(Zun::PString(reason)), values);
  }
}

}  // namespace

namespace {

// The folder of the asset as it stands (its edit copy while open for edit);
// false when the daemon names none.
bool CurrentAssetFolder(const KUID& kuid, Zun::FilePath& folder) {
  std::unique_ptr<KADOpenAssetHandle> handle = KADOpenAsset(kuid, false);
  if (!handle) return false;
  Zun::PString name;
  const bool known = KADGetOpenAssetPath(*handle, name, folder) && !folder.IsEmpty();
  KADCloseAndDeleteAsset(handle);
  return known;
}

}  // namespace

bool ConfigNamesOnlyItsOwnFiles(const KUID& kuid, ResultsLog& log) {
  Zun::FilePath folder;
  TDBTagHandle config;
  // An asset whose configuration cannot be read is the daemon's to explain
  // as it packs it.
  if (!CurrentAssetFolder(kuid, folder) || !LoadAssetFolderConfig(config, Zun::PString(), folder)) return true;
  const auto refuse = [&](const Zun::PString& text) {
    PostResultMessage(&log, kResultError,
                      PropertyHandle::Wrap(new KorvexPropertyAssetID(Zun::PString("AssetID"), kuid)),
                      Zun::String(text.c_str()));
  };
  const std::vector<DAVLib::ConfigFileName> outside = DAVLib::FindFileNamesLeavingAsset(config);
  for (const DAVLib::ConfigFileName& file : outside) refuse(DAVLib::FileNameLeavesAssetText(file));
  // A texture description's images would be read from where they lead by
  // whoever compiles the package's textures.
  const std::vector<DAVLib::TextureImageName> images = DAVLib::FindTextureImagesLeavingFolder(folder);
  for (const DAVLib::TextureImageName& image : images) refuse(DAVLib::TextureImageLeavesFolderText(image));
  return outside.empty() && images.empty();
}

void WarnFilesLeftOutOfPackage(const KUID& kuid, ResultsLog& log) {
  Zun::FilePath folder;
  if (CurrentAssetFolder(kuid, folder)) WarnLeftOut(std::filesystem::path(folder.c_str()), std::string(), true, kuid, log);
}

Zun::String EscapeLineBreaks(const char* text) {
  std::string out;
  for (const char* p = text; p && *p; ++p) {
    if (*p == '\r' || *p == '\n') {
      // A CR LF or LF CR pair is one line break.
      if ((p[1] == '\r' || p[1] == '\n') && p[1] != *p) ++p;
      out += "\\n";
    } else if (*p == '\\') {
      out += "\\\\";
    } else {
      out += *p;
    }
  }
  return Zun::String(out.c_str());
}

Zun::PString JoinKUIDList(const KUIDList& list) {
  std::string out;
  list.ForEach([&](const KUID& kuid) {
    if (!out.empty()) out += ", ";
    out += KUIDToString(kuid).c_str();
  });
  return Zun::PString(out.c_str());
}

bool ParsePackageForVelstrade(const Zun::FilePath& path, ResultsLog& log) {
  const uint32_t errorsBefore = log.GetErrorCount();
  TDBTagHandle package;
  if (const Zun::PString refused = OpenCDPFile(package, Zun::PString(), path); !refused.IsNull()) {
    TDBTagHandle values;
    values.EnsureContainer();
    values.SetString(Zun::PString("file_path"), Zun::PString(path.c_str()));
    Zun::String text = GetLocalisedText(Zun::PString("$kad_unreadable_cdp"));
    // The system's reason, where it was the system that failed the read.
    if (std::strcmp(refused.c_str(), CDPMessage::kNotValid) != 0 &&
        std::strcmp(refused.c_str(), CDPMessage::kDamaged) != 0 && !text.IsEmpty() &&
        text.c_str()[text.Length() - 1] == '.')
      text = (std::string(text.c_str(), text.Length() - 1) + ": " + refused.c_str() + ".").c_str();
    PostResultMessage(&log, kResultError, PropertyHandle(), text, values);
    return false;
  }

  // A package refused for what it holds installs nothing: every entry is
  // judged before the first is installed, as the daemon's install does.
  const uint32_t count = GetCDPAssetsTable(package);
  for (uint32_t i = 0; i < count; ++i) {
    const TDBTagHandle entry = EntryForInstall(package, GetCDPAssetEntry(package, i));
    const KUID kuid = entry.GetKUID(GetAssetConfigKeys().kuid, kNullKUID);
    const bool nameable = IsNameableKUID(kuid);
    const Zun::PString refused =
        nameable ? CheckCDPEntry(entry, GetCDPCompression(entry)) : Zun::PString(CDPMessage::kNoKUID);
    if (refused.IsNull()) continue;
    const std::string text = CDPPackageRefusal(EscapeControlCharacters(path.c_str()), refused.c_str());
    PostResultMessage(&log, kResultError,
                      nameable ? PropertyHandle::Wrap(new KorvexPropertyAssetID(Zun::PString("AssetID"), kuid))
                               : PropertyHandle(),
                      Zun::String(text.c_str()));
    return false;
  }

  // The dependencies are read from the entries: until an asset is committed
  // the daemon has not read its configuration, so it knows none of them.
  KUIDList installed, dependencies;
  for (uint32_t i = 0; i < count; ++i) {
    const TDBTagHandle entry = EntryForInstall(package, GetCDPAssetEntry(package, i));
    bool withoutFaults = false;
    ReplaceOwnInstall replaceOwn;
    const bool ours = !KUIDListFind(installed, entry.GetKUID(GetAssetConfigKeys().kuid, kNullKUID)).AtEnd();
    const KUID kuid = InstallAssetWithPrompts(entry, log, 0, withoutFaults, ours ? &replaceOwn : nullptr);
    if (kuid.IsNull()) continue;
    if (KUIDListFind(installed, kuid).AtEnd()) KUIDListAppend(installed, kuid);
    CollectCDPDependencies(entry, kuid, dependencies);
  }
  if (log.GetErrorCount() > errorsBefore) {
    RevertInstalled(installed, log);
    PostResultMessage(&log, kResultError, PropertyHandle(), Zun::String("Aborted processing"));
    return false;
  }

  for (int pass = 0; pass < kMaxDependencyPasses && InstallMissingDependencies(dependencies, installed, log); ++pass) {
  }
  // The assets not committed yet are this command's edits, which the daemon
  // takes back once the command has gone without ending.
  SignalUndo::SetLastWords(
      "Interrupted: the assets of the package committed so far stay installed; the daemon takes back the others.");
  KUIDList committed;
  CommitInstalled(installed, log, committed);
  SignalUndo::SetLastWords("Interrupted: every asset of the package was installed.");

  // Once the daemon is gone nothing more can be prepared, and what each
  // later asset would meet is no fault of its own: the command says once
  // that the daemon gave no answer.
  // A package of an asset that was not written fails the command, as any
  // file it did not write would.
  const KADAnswerWatch answers;
  bool everyPackage = true;
  committed.ForEach([&](const KUID& kuid) {
    if (answers.Missed()) return;
    log.PushContext(PropertyHandle::Wrap(new KorvexPropertyAssetID(Zun::PString("AssetID"), kuid)));
    everyPackage = PrepareAsset(kuid, path, package, log) && everyPackage;
    log.PopContext();
  });
  return committed.Count() == installed.Count() && !answers.Missed() && everyPackage;
}

namespace {

// The folder each KUID of one walk was installed from.
using WalkInstalls = std::map<std::tuple<int32_t, int32_t, int32_t>, std::string>;

std::tuple<int32_t, int32_t, int32_t> WalkKey(const KUID& kuid) { return {kuid.user, kuid.content, kuid.version}; }

// How many folders a walk hands the daemon before it waits for the answer
// to the first: the daemon carries out together those it has (up to 128),
// so their files reach the disk together and their rows go in one
// transaction; twice that keeps a full group waiting while one is carried
// out.
constexpr size_t kFoldersOnTheirWay = 2 * 128;

// One walk: what it installed, and the folders handed to the daemon whose
// answers it has not taken yet (with the KUID each one's configuration
// names), oldest first.
struct Walk {
  ResultsLog& log;
  uint32_t option;
  bool* result;
  const KADTask* cancel;
  bool* unanswered;
  WalkInstalls installs;
  KADFolderInstalls sent;
  std::deque<std::pair<std::string, KUID>> onTheirWay;
};

// What an interruption leaves: the folders the daemon has will be
// installed whole; no later one is asked for.
void SayWhatAnInterruptionLeaves(const Walk& walk) {
  const size_t handed = walk.onTheirWay.size();
  if (handed == 1) {
    SignalUndo::SetLastWords("Interrupted: the daemon will finish installing '" + walk.onTheirWay.front().first + "'.");
  } else if (handed > 1) {
    SignalUndo::SetLastWords("Interrupted: the daemon will finish installing the " + std::to_string(handed) +
                             " folders from '" + walk.onTheirWay.front().first + "' to '" +
                             walk.onTheirWay.back().first + "'.");
  } else {
    SignalUndo::SetLastWords(walk.result && *walk.result ? "Interrupted: nothing more was installed."
                                                         : "Interrupted: nothing was installed.");
  }
}

// Takes the answer to the oldest folder on its way. Once the daemon gave
// no answer, nothing more is said of the folders after it.
void TakeOneAnswer(Walk& walk) {
  bool ok = false;
  bool lost = false;
  const KUID installed = walk.sent.TakeAnswer(ok, lost, !*walk.unanswered);
  const std::string folder = walk.onTheirWay.front().first;
  walk.onTheirWay.pop_front();
  if (lost) *walk.unanswered = true;
  if (ok && !installed.IsNull()) {
    // Once any folder of the walk was installed, the walk installed something.
    if (walk.result) *walk.result = true;
    walk.installs.emplace(WalkKey(installed), folder);
  }
  SayWhatAnInterruptionLeaves(walk);
}

void TakeEveryAnswer(Walk& walk) {
  while (!walk.onTheirWay.empty()) TakeOneAnswer(walk);
}

// A second folder of a KUID the walk installed already would replace the
// first without a word, and which one wins would depend on the folders'
// names ("shed - copy"): it is refused, naming both. One whose KUID is
// that of a folder on its way waits for that folder's answer first, and so
// does the refusal, so the walk's lines keep the order of its folders.
bool InstalledEarlierInTheWalk(const Zun::FilePath& folder, const TDBTagHandle& config, const KUID& kuid, Walk& walk) {
  if (config.IsNull() || kuid.IsNull()) return false;
  const bool onItsWay = std::any_of(walk.onTheirWay.begin(), walk.onTheirWay.end(),
                                    [&](const auto& sent) { return WalkKey(sent.second) == WalkKey(kuid); });
  if (onItsWay || walk.installs.count(WalkKey(kuid))) TakeEveryAnswer(walk);
  const auto first = walk.installs.find(WalkKey(kuid));
  if (first == walk.installs.end()) return false;
  Zun::String text;
  text.Format("In '%s': the kuid is also that of '%s', installed by this walk; this folder was not installed.",
              EscapeControlCharacters(folder.c_str()).c_str(), EscapeControlCharacters(first->second).c_str());
  PostResultMessage(&walk.log, kResultError,
                    PropertyHandle::Wrap(new KorvexPropertyAssetID(Zun::PString("AssetID"), kuid)), text);
  return true;
}

uint32_t WalkFolder(const Zun::FilePath& folder, Walk& walk) {
  if (folder.IsEmpty()) return 0;
  for (const char* name : {"config.txt", "config.chump"}) {
    Zun::FilePath config(folder);
    config.AddPath(name);
    if (!Zun::File::Exists(config)) continue;
    // A daemon gone since the last folder was handed over is noticed
    // before another is: the walk ends with the daemon.
    if (!walk.onTheirWay.empty() && !KADIsConnected()) TakeEveryAnswer(walk);
    if (*walk.unanswered) return 1;
    TDBTagHandle soup;
    if (!LoadAssetFolderConfig(soup, Zun::PString(), folder)) soup = TDBTagHandle();
    const KUID kuid = soup.IsNull() ? kNullKUID : soup.GetKUID(GetAssetConfigKeys().kuid, kNullKUID);
    if (InstalledEarlierInTheWalk(folder, soup, kuid, walk)) return 1;
    if (*walk.unanswered) return 1;
    // Once the daemon has the folder it installs it whole, whatever becomes
    // of the command; the rest of the walk is then never asked for.
    walk.onTheirWay.emplace_back(folder.c_str(), kuid);
    SayWhatAnInterruptionLeaves(walk);
    walk.sent.Send(Zun::String(folder.c_str()), &walk.log, walk.option);
    if (walk.onTheirWay.size() >= kFoldersOnTheirWay) TakeOneAnswer(walk);
    return 1;
  }
  // Sorted, so that the daemon sees the folders in the same order on every
  // file system; links are left alone, as one to a folder above would make
  // the walk endless.
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder.c_str(), error), end; !error && it != end; it.increment(error)) {
    std::error_code kindError;
    if (it->is_symlink(kindError) || !it->is_directory(kindError)) continue;
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  uint32_t total = 0;
  for (const std::string& name : names) {
    Zun::FilePath entry(folder);
    entry.AddPath(name.c_str());
    total += WalkFolder(entry, walk);
    if (*walk.unanswered || (walk.cancel && walk.cancel->IsStopRequested())) break;
  }
  return total;
}

}  // namespace

uint32_t InstallFromPath(const Zun::FilePath& folder, ResultsLog& log, uint32_t option, bool* result,
                         const KADTask* cancel, bool* unanswered) {
  bool lost = false;
  if (!unanswered) unanswered = &lost;
  *unanswered = false;
  Walk walk{log, option, result, cancel, unanswered, {}, {}, {}};
  const uint32_t total = WalkFolder(folder, walk);
  TakeEveryAnswer(walk);
  return total;
}
