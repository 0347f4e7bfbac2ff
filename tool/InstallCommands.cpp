// The commands that bring content in or send it out: packages, folders,
// download-service items, old consist lists, textures.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "assetdb/KADAssetInfo.h"
#include "assetdb/KADRequests.h"
#include "assetdb/KADVelstrade.h"
#include "foundation/containers/ChunkListFamilies.h"
#include "foundation/files/TextUtilities.h"
#include "platform/zun/standard/File.h"
#include "foundation/files/TFile.h"
#include "foundation/files/SignalUndo.h"
#include "platform/zun/standard/PathResolver.h"
#include "soup/BinarySoup.h"
#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/ConfigText.h"
#include "soup/KUIDForms.h"
#include "soup/KUIDParse.h"
#include "soup/KorvexProperty.h"
#include "soup/SoupFiles.h"
#include "soup/TDBTagHandle.h"
#include "tool/Commands.h"
#include "tool/PackagePreparation.h"
#include "commandline/ResultsLog.h"
#include "tasks/TextureConvertTask.h"

namespace {

// The daemon runs in a folder of its own: a path it is given is absolute.
// The path keeps its case, since it goes to the file system.
Zun::String AbsolutePath(const char* text) {
  Zun::FilePath path(text);
  if (path.IsAbsolute()) return Zun::String(path.c_str());
  Zun::FilePath cwd;
  if (!Zun::File::GetCwd(cwd)) return Zun::String(path.c_str());
  cwd.AddPath(path);
  return Zun::String(cwd.c_str());
}

// A package that is not there is not a damaged one: the daemon could only
// say that it cannot read it.
bool PackageFileExists(CommandArgs& args, const Zun::String& path) {
  if (Zun::File::Exists(Zun::FilePath(path.c_str()))) return true;
  Zun::String text;
  text.Format("The file '%s' does not exist.", EscapeControlCharacters(path.c_str()).c_str());
  CommandFails(args, text.c_str());
  return false;
}

}  // namespace

// A request the daemon has received it carries out whole, whether or not
// the command is still there for its answer.
int CommandInstallCDP(CommandArgs& args) {
  const Zun::String path = AbsolutePath(args.Raw(2));
  if (!PackageFileExists(args, path)) return -1;
  bool ok = false;
  const SignalUndo::ScopedLastWords words(std::string("Interrupted: the daemon will finish installing '") +
                                          path.c_str() + "'.");
  return KADInstallCDP(path, &args.log, 2, ok) > 0 ? 0 : -1;
}

// Succeeds when the daemon reported at least one asset installed and
// answered for every folder; a folder it refused has its reasons in the log
// already. A daemon gone in the middle of the walk left the rest of it
// undone, whatever came before.
int CommandInstallFromPath(CommandArgs& args) {
  const Zun::String path = AbsolutePath(args.Raw(2));
  if (!Zun::File::Exists(Zun::FilePath(path.c_str()))) {
    Zun::String text;
    text.Format("The folder '%s' does not exist.", path.c_str());
    return CommandFails(args, text.c_str());
  }
  // The walk says, folder by folder, what an interruption leaves.
  const SignalUndo::ScopedLastWords words("Interrupted: nothing was installed.");
  bool installed = false;
  bool unanswered = false;
  const uint32_t errorsBefore = args.log.GetErrorCount();
  const uint32_t folders = InstallFromPath(Zun::FilePath(path.c_str()), args.log, 0, &installed, nullptr, &unanswered);
  if (unanswered) return -1;
  if (installed) return 0;
  if (folders == 0) {
    Zun::String text;
    text.Format("No asset folder was found in '%s'.", EscapeControlCharacters(path.c_str()).c_str());
    return CommandFails(args, text.c_str());
  }
  if (args.log.GetErrorCount() == errorsBefore) return CommandFails(args, "No asset was installed.");
  return -1;
}

// Fails (-1) when nothing was installed: the asset was installed already,
// the service does not offer it, or no package could be fetched or
// installed.
int CommandInstallFromVrq(CommandArgs& args) {
  const SignalUndo::ScopedLastWords words("Interrupted: nothing was installed.");
  return InstallFromVelstrade(args.kuid, &args.log, "Interrupted: nothing more was installed.") ? 0 : -1;
}

namespace {

Zun::PString Numbered(const char* form, int i) {
  char name[32];
  std::snprintf(name, sizeof name, form, i);
  return Zun::PString(name);
}

PropertyHandle AssetSubject(const KUID& kuid) {
  return PropertyHandle::Wrap(new KorvexPropertyAssetID(Zun::PString("AssetID"), kuid));
}

void PostWarning(CommandArgs& args, const KUID& subject, const std::string& text) {
  PostResultMessage(&args.log, kResultWarning, subject.IsNull() ? PropertyHandle() : AssetSubject(subject),
                    Zun::String(text.c_str()));
}

// What a train's list holds, read before anything is made: its cars in
// order (car-0, car-1, … up to the first number missing, with their num-
// and dir-), and the warnings of the entries beyond those, which are not
// read.
struct TrainList {
  // A car's number in the list, and its KUID; null when it is no asset ID.
  std::vector<std::pair<int, KUID>> cars;
  std::vector<std::string> unread;
  bool HasCar() const {
    return std::any_of(cars.begin(), cars.end(), [](const auto& car) { return !car.second.IsNull(); });
  }
};

// The number n of a name "<form without %d>n" written as Numbered writes
// it; -1 for any other name.
int EntryNumber(const Zun::PString& name, const char* form) {
  const char* text = name.c_str();
  const size_t prefix = std::strlen(form) - 2;  // the form ends in "%d"
  if (std::strncmp(text, form, prefix) != 0 || text[prefix] < '0' || text[prefix] > '9') return -1;
  char* end = nullptr;
  const long n = std::strtol(text + prefix, &end, 10);
  if (*end != '\0' || n > INT_MAX || !(Numbered(form, static_cast<int>(n)) == name)) return -1;
  return static_cast<int>(n);
}

TrainList ReadTrainList(const TDBTagHandle& list, const std::string& trainTag) {
  TrainList read;
  int count = 0;
  while (list.HasTag(Numbered("car-%d", count))) ++count;
  const uint32_t children = list.CountTags();
  for (uint32_t i = 0; i < children; ++i) {
    Zun::PString name;
    TDBTagHandle child;
    if (!list->GetChildAt(static_cast<int32_t>(i), name, child)) break;
    int number = -1;
    for (const char* form : {"car-%d", "num-%d", "dir-%d"})
      if ((number = EntryNumber(name, form)) >= 0) break;
    if (number >= 0 && number < count) continue;
    const std::string why = number >= 0 ? "the list has no 'car-" + std::to_string(count) + "', where its cars end."
                                        : std::string("a list names its cars 'car-0', 'car-1' and so on.");
    read.unread.push_back("The entry '" + EscapeControlCharacters(name.c_str()) + "' in the list of the train '" +
                          trainTag + "' was not read: " + why);
  }
  for (int j = 0; j < count; ++j) {
    const KUID car = list.GetKUID(Numbered("car-%d", j), KUID());
    read.cars.emplace_back(j, car.IsNull() || !IsNameableKUID(car) ? KUID() : car);
  }
  return read;
}

std::string NoAssetID(int index) {
  return "The car 'car-" + std::to_string(index) + "' is not an asset ID; it was left out.";
}

// The cars of a train's list as consist entries. A car that is no asset ID
// is left out with a warning (a consist holding a KUID no command can name
// is of no use to anyone), and the later cars close the gap, since readers
// of a consist stop at the first number missing; a car that is not
// installed stays, as it may be installed later, but is named.
TDBTagHandle ConsistCars(CommandArgs& args, const KUID& consist, const TDBTagHandle& list, const TrainList& read,
                         std::vector<KUID>& unique) {
  TDBTagHandle cars;
  cars.EnsureContainer();
  int kept = 0;
  for (const auto& [index, car] : read.cars) {
    if (car.IsNull()) {
      PostWarning(args, consist, NoAssetID(index));
      continue;
    }
    TDBTagHandle entry;
    entry.EnsureContainer();
    entry.SetKUID(Zun::PString("car-kuid"), car);
    entry.SetInt(Zun::PString("car-num"), list.GetInt(Numbered("num-%d", index), 0));
    entry.SetBool(Zun::PString("car-dir"), list.GetBool(Numbered("dir-%d", index), false));
    cars.SetContainer(Numbered("car-%d", kept++), entry);
    if (std::find(unique.begin(), unique.end(), car) != unique.end()) continue;
    unique.push_back(car);
    KADAssetInfo info;
    KADGetAssetInfo(car, info, kKADAssetInfoAll);
    if (!info.GetFlag(kKADAssetInstalled))
      PostWarning(args, consist, std::string("The car ") + KUIDToString(car).c_str() + " is not installed.");
  }
  return cars;
}

// One consist asset from one train, unless a local consist carries its
// name already, or the list gives no car to make one of (said in a
// warning); false, with a message, when the daemon would not create or
// take it. The daemon checks the name and creates in one step, so runs of
// one list at once make each consist once.
bool ImportConsist(CommandArgs& args, const TDBTagHandle& train, const std::string& trainTag) {
  const Zun::PString trainName = train.GetString(Zun::PString("name"));
  const TDBTagHandle list = train.GetContainer(Zun::PString("list"));
  const TrainList read = ReadTrainList(list, trainTag);
  if (!read.HasCar()) {
    for (const std::string& warning : read.unread) PostWarning(args, KUID(), warning);
    for (const auto& [index, car] : read.cars) PostWarning(args, KUID(), NoAssetID(index));
    PostWarning(args, KUID(), "The train '" + trainTag + "' has no car in its list; no consist was made of it.");
    return true;
  }
  KUID issued;
  const uint32_t errorsBefore = args.log.GetErrorCount();
  std::unique_ptr<KADOpenAssetHandle> handle =
      KADCreateAsset(KUID(), kKADCreateConsist, Zun::String(trainName.c_str()), issued, &args.log);
  if (!handle && !issued.IsNull()) return true;
  if (!handle) {
    // The daemon said why, when the system refused it.
    if (args.log.GetErrorCount() == errorsBefore) CommandFails(args, "Unable to create a consist asset.");
    return false;
  }
  for (const std::string& warning : read.unread) PostWarning(args, issued, warning);
  Zun::PString name;
  Zun::FilePath configPath;
  KADGetOpenAssetPath(*handle, name, configPath);
  configPath.AddPath("config.txt");
  TDBTagHandle soup;
  LoadSoupFile(soup, Zun::PString(), configPath, "txt");
  soup.EnsureContainer();
  soup.SetString(Zun::PString("kind"), Zun::PString("consist"));
  soup.SetString(Zun::PString("username"), trainName);
  soup.SetFloat(Zun::PString("korvex-build"), 3.1f);
  std::vector<KUID> unique;
  TDBTagHandle consistList = ConsistCars(args, issued, list, read, unique);
  TDBTagHandle kuidTable;
  kuidTable.EnsureContainer();
  for (size_t k = 0; k < unique.size(); ++k) kuidTable.SetKUID(Numbered("%d", static_cast<int>(k)), unique[k]);
  soup.SetContainer(Zun::PString("consist-list"), consistList);
  soup.SetContainer(Zun::PString("kuid-table"), kuidTable);
  const bool ok = SaveSoupFile(soup, Zun::PString(), configPath, "txt") && KADCommitAsset(handle.get(), 0, &args.log);
  KADCloseAndDeleteAsset(handle);
  if (!ok) {
    CommandFails(args, "Unable to save the consist asset.");
    return false;
  }
  PostResultMessage(&args.log, kResultSuccess, AssetSubject(issued),
                    Zun::String(EscapeControlCharacters(trainName.c_str()).c_str()));
  return true;
}

// Why the file is no consist list: UTF-16 text, which the soup reader takes
// for bytes it cannot place, or no first train at all.
int NoConsistList(CommandArgs& args, const char* path) {
  unsigned char head[2] = {0, 0};
  TFile file;
  const bool utf16 = file.Open(Zun::FilePath(path), Zun::File::kRead) && file.ReadBytes(head, 2) == 2 &&
                     ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF));
  const std::string shown = EscapeControlCharacters(path).c_str();
  if (utf16) {
    return CommandFails(args, ("The file '" + shown +
                               "' is UTF-16 text; a consist list is read as UTF-8 or Windows-1252 text only.").c_str());
  }
  return CommandFails(args, ("The file '" + shown + "' is not a consist list: it holds no 'train-0'.").c_str());
}

// "Invalid input path." with the list's path and why it gave no soup: the
// system's reason, or what its text holds.
std::string UnreadableList(const char* path) {
  std::string text = "Invalid input path '" + EscapeControlCharacters(path) + "'";
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error) return text + ": " + std::strerror(error.value()) + ".";
  if (!std::filesystem::is_regular_file(status)) return text + ": it is not a regular file.";
  TDBTagHandle soup;
  TFile file;
  if (!file.Open(Zun::FilePath(path), Zun::File::kRead)) {
    const char* reason = Zun::File::LastFailure();
    return text + (*reason ? std::string(": ") + reason : std::string()) + ".";
  }
  if (!ReadConfigText(soup, file, false))
    return text + ": its containers are nested deeper than " + std::to_string(kConfigTextMaxDepth) + " levels.";
  return text + ": it holds no entry.";
}

}  // namespace

// A train that cannot be made into a consist is named and fails the
// command; the others are made all the same.
int CommandImportConsists(CommandArgs& args) {
  CallerWorkingFolder folder;
  if (!args.HasA1()) return CommandFails(args, "Missing input path parameter.");
  TDBTagHandle trains;
  if (!LoadSoupFile(trains, Zun::PString(), Zun::FilePath(args.Raw(2)), "txt") || trains.IsNull())
    return CommandFails(args, UnreadableList(args.Raw(2)).c_str());
  if (!trains.HasTag(Numbered("train-%d", 0))) return NoConsistList(args, args.Raw(2));
  int result = 0;
  for (int i = 0; trains.HasTag(Numbered("train-%d", i)); ++i) {
    const std::string trainTag = "train-" + std::to_string(i);
    const TDBTagHandle train = trains.GetContainer(Numbered("train-%d", i));
    if (!train.HasTag(Zun::PString("name"))) {
      result = CommandFails(args, ("The train '" + trainTag + "' has no name; no consist was made of it.").c_str());
      continue;
    }
    // A train without cars loses nothing by not becoming a consist, but
    // the user learns why it did not.
    if (!train.HasTag(Zun::PString("list"))) {
      PostWarning(args, KUID(), "The train '" + trainTag + "' has no list of cars; no consist was made of it.");
      continue;
    }
    if (!ImportConsist(args, train, trainTag)) return -1;
  }
  return result;
}

int CommandCompressTexture(CommandArgs& args) {
  // A drive path ("C:\...") or a path from the root is taken as it is; any
  // other is below the working folder.
  const char* a1 = args.Raw(2);
  const size_t length = std::strlen(a1);
  Zun::FilePath folder;
  if ((length > 3 && a1[1] == ':' && a1[2] == '\\') || a1[0] == '/') {
    folder = a1;
  } else {
    Zun::File::GetCwd(folder);
    folder.AddPath(a1);
  }
  folder.ReplaceBackSlashes().Normalize();
  return ConvertAssetTextures(Zun::PString(), folder, args.log) == kTextureConvertDone ? 0 : -1;
}

namespace {

// Where the reply of an archive request is written as it arrives: the
// package's temporary, from where the entry goes. Remembers a write that
// fell short (a full disk), which the request itself would only report as
// a reply that did not come.
class ReplySpool : public TFile {
 public:
  explicit ReplySpool(Zun::File* file) : TFile(file, false) {}
  uint32_t RawWrite(const void* data, uint32_t n) override {
    const uint32_t written = TFile::RawWrite(data, n);
    if (written != n) m_short = true;
    return written;
  }
  bool Short() const { return m_short; }

 private:
  bool m_short = false;
};

// The package's temporary, beside it: each asset's entry is written into
// it as it arrives, where the entry goes in the package, so that its files'
// data is written once and the command's memory does not grow with the
// assets' size. Removed when the command ends without the package, also by
// a signal it can catch; it carries the process id in its name, so the next
// run that writes the package removes one a kill -9 left.
struct PackageTemporary {
  Zun::FilePath path;
  std::string osPath;
  uint64_t undo = 0;
  Zun::File file;
  std::vector<std::unique_ptr<CDPEntryFile>> entries;
  bool settled = false;  // the temporary took the package's name, or is gone

  // Empty path when the package's target takes no save.
  bool Open(const Zun::FilePath& output) {
    path = Zun::File::SaveName(output);
    if (path.IsEmpty()) return false;
    osPath = Zun::ResolveExactName(path.c_str()).osPath.c_str();
    undo = SignalUndo::Make([&](SignalUndo::Change& change) {
      change.current = osPath;
      return true;
    });
    return file.Open(path, Zun::File::kCreate | Zun::File::kWrite);
  }
  // Synced, then given the package's name.
  bool Place(const Zun::FilePath& output) {
    const bool synced = file.Sync();
    file.Close();
    settled = true;
    return SignalUndo::Settle(undo, [&] {
      if (synced && Zun::File::Replace(path, output)) return true;
      std::remove(osPath.c_str());
      return false;
    });
  }
  ~PackageTemporary() {
    entries.clear();
    file.Close();
    if (!settled && !osPath.empty()) SignalUndo::Settle(undo, [&] { return std::remove(osPath.c_str()) == 0; });
  }
};

int PackageNotWritten(CommandArgs& args, const Zun::FilePath& output, const char* reason) {
  Zun::String text;
  text.Format("Unable to write the package '%s': %s.", EscapeControlCharacters(output.c_str()).c_str(), reason);
  return CommandFails(args, text.c_str());
}

// The reason the system gave for a temporary that could not be written.
int SpoolNotWritten(CommandArgs& args, const Zun::FilePath& output) {
  const char* reason = Zun::File::LastFailure();
  return PackageNotWritten(args, output, *reason ? reason : CDPMessage::kSaveFailed);
}

}  // namespace

int CommandCreateCDP(CommandArgs& args) {
  const Zun::FilePath output(AbsolutePath(args.Raw(2)).c_str());
  if (!output.IsExt("cdp")) return CommandFails(args, "The output filename must have a .cdp extension.");
  // A package without an asset is one no install takes.
  if (args.argc < 4) return CommandFails(args, "No asset to put in the package.");
  // Temporaries of this package that a killed run left.
  Zun::File::RemoveEndedSavesOf(output);
  TDBTagHandle package;
  InitCDPFileEntryLZSS(package);
  PackageTemporary temporary;
  std::vector<CDPEntryFile*> entries;
  for (int i = 3; i < args.argc; ++i) {
    args.kuid = ParseKUID(args.Raw(i), false);
    if (args.kuid.IsNull()) return CommandFails(args, "Invalid AssetID.");
    KADAssetInfo info;
    KADGetAssetInfo(args.kuid, info, kKADAssetInfoAll);
    if (args.DaemonSilent()) return -1;
    // An installed asset whose files are gone is the daemon's to explain,
    // as it packs it.
    if (!info.GetFlag(kKADAssetInstalled)) return CommandFails(args, "Asset is not local.", true);
    // A package without a file its configuration names is no package of
    // the asset; nothing is written.
    if (!ConfigNamesOnlyItsOwnFiles(args.kuid, args.log)) return -1;
    Zun::File::ClearLastFailure();
    // Beside the package's target, which must be one a save may replace.
    if (i == 3 && !temporary.Open(output)) return SpoolNotWritten(args, output);
    // The reply is a soup file: its records go where the entry's go in the
    // package, its header just before them, where the package's own bytes
    // are written over it at the end. An entry that lands elsewhere (under
    // another name than asked for) is moved as the package is written.
    const uint64_t next = CDPNextEntryAt(package, entries, Zun::PString(KUIDToString(args.kuid).c_str()));
    // Never over an entry before it: past the end of what is there then.
    const uint64_t header = std::min<uint64_t>(next, kBinarySoupHeaderBytes);
    const int64_t at = std::max<int64_t>(temporary.file.Length(), static_cast<int64_t>(next - header));
    if (temporary.file.Seek(at, SEEK_SET) != at) return SpoolNotWritten(args, output);
    ReplySpool spool(&temporary.file);
    const uint32_t errorsBefore = args.log.GetErrorCount();
    KADGetAssetArchiveInto(args.kuid, &args.log, 3, spool);
    // Flushed, not synced: the package is synced before it takes its name;
    // a disk too full for it says so here.
    const bool kept = !spool.Short() && spool.Error() == TStream::kErrorNone && temporary.file.Flush();
    spool.Close();
    if (!kept) return SpoolNotWritten(args, output);
    // The daemon said why it could not pack the asset (a file too large).
    if (args.DaemonSilent() || args.log.GetErrorCount() != errorsBefore) return -1;
    temporary.entries.push_back(std::make_unique<CDPEntryFile>());
    CDPEntryFile& entry = *temporary.entries.back();
    // A reply that holds no readable soup leaves the empty entry.
    if (!entry.Open(temporary.path, static_cast<uint64_t>(at)).IsNull()) {
      entry.Entry().EnsureContainer();
      entry.Entry().SetString(Zun::PString("compression"), Zun::PString("LZSS"));
    }
    // A package silently missing an asset that was asked for is worse than
    // no package: the reason is the command's error and nothing is written.
    const Zun::PString refused = AddAssetToCDP(package, entry.Entry());
    if (!refused.IsNull()) return CommandFails(args, refused.c_str(), true);
    entries.push_back(&entry);
    WarnFilesLeftOutOfPackage(args.kuid, args.log);
  }
  bool inPlace = false;
  Zun::PString failed = FinishCDPFileInPlace(package, temporary.file, entries, inPlace);
  if (failed.IsNull() && inPlace && !temporary.Place(output)) {
    const char* reason = Zun::File::LastFailure();
    failed = Zun::PString(*reason ? reason : CDPMessage::kSaveFailed);
  }
  if (failed.IsNull() && !inPlace) failed = SaveCDPFileWithEntries(package, output, entries);
  if (!failed.IsNull()) return PackageNotWritten(args, output, failed.c_str());
  return 0;
}

int CommandVrqParse(CommandArgs& args) {
  const Zun::String path = AbsolutePath(args.Raw(2));
  if (!PackageFileExists(args, path)) return -1;
  // The parse says, step by step, what an interruption leaves.
  const SignalUndo::ScopedLastWords words("Interrupted: no asset of the package was installed.");
  return ParsePackageForVelstrade(Zun::FilePath(path.c_str()), args.log) ? 0 : -1;
}
