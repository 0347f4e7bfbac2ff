#include "tool/AssetArchiveFile.h"

#include <atomic>
#include <cstdio>

#include "assetdb/KADPackageInstall.h"
#include "assetdb/KADRequests.h"
#include "commandline/ResultsLog.h"
#include "foundation/files/TFile.h"
#include "foundation/files/TextUtilities.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"
#include "soup/BinarySoup.h"
#include "soup/InterfaceTextDB.h"
#include "soup/KUIDStream.h"

namespace {

// Open modes of the engine file: create and write; read sequentially.
constexpr uint32_t kOpenCreateWrite = Zun::File::kCreate | Zun::File::kWrite;  // 257
constexpr uint32_t kOpenRead = Zun::File::kReadSequential;                     // 32
// The request 48 option of the host's save.
constexpr uint32_t kHostArchiveOption = 0;

std::atomic<ArchiveAssetInstaller> g_installer{nullptr};

const Zun::PString& KUIDKey() {
  static const Zun::PString* key = new Zun::PString("kuid");
  return *key;
}

void PostUnreadable(ResultsLog& log) {
  PostResultMessage(&log, kResultError, PropertyHandle(), GetLocalisedText(Zun::PString("$kad_archive_unreadable")));
}

void PostFileError(ResultsLog& log, const char* format, const Zun::FilePath& path) {
  Zun::String text;
  text.Format(format, EscapeControlCharacters(path.c_str()).c_str());
  PostResultMessage(&log, kResultError, PropertyHandle(), text);
}

}  // namespace

ArchiveAssetInstaller SetArchiveAssetInstaller(ArchiveAssetInstaller installer) { return g_installer.exchange(installer); }

KUID InstallArchiveEntryWithPrompts(const TDBTagHandle& entry, uint32_t flags, ResultsLog& log) {
  // The host has nobody to ask: an installed asset is replaced, one open for
  // edit is refused.
  bool withoutFaults = false;
  return InstallAssetWithPrompts(entry, log, flags, withoutFaults, nullptr);
}

bool SaveAssetArchiveToDisk(const KUIDList& list, TFile& file, ResultsLog& log) {
  bool result = true;
  for (KUIDListIterator it = list.Begin(); !it.AtEnd(); list.Next(it)) {
    const KUID kuid = *it.item;
    const TDBTagHandle soup = KADGetAssetArchive(kuid, &log, kHostArchiveOption);
    if (soup.GetKUID(KUIDKey(), kNullKUID).IsNull()) {
      result = false;
      continue;
    }
    // The archive's positions are 32-bit words that the reader takes as
    // signed: an archive that would pass 2 GiB could never be read back,
    // and past 4 GiB the patched sizes would land in the wrong places.
    constexpr uint64_t kRecordOverhead = 64;
    if (file.Tell() + kRecordOverhead + BinarySoupBodySize(soup) > kBinarySoupMaxBodyBytes) {
      PostResultMessage(&log, kResultError, PropertyHandle(),
                        Zun::String("An asset archive can hold at most 2 GB."));
      file.SetError(TStream::kErrorIO);
      return false;
    }
    WriteKUIDToStream(kuid, file);
    const uint32_t position = file.Tell();
    file.DropReadAhead();
    file.WriteU32(TStream::kOpenBlockMarker);
    if (!WriteBinarySoup(file, soup)) {
      file.SetError(TStream::kErrorIO);
      return false;
    }
    file.WriteU32At(position, file.Tell());
  }
  WriteKUIDToStream(kNullKUID, file);
  return result;
}

uint32_t WriteAssetArchiveFile(uint32_t key, const Zun::FilePath& path, const KUIDList& list, ResultsLog& log) {
  // Written beside its final name, so that the replacement stays in one
  // folder and a failed save leaves the old file (or none) in place.
  const Zun::FilePath temporary = Zun::File::SaveName(path);
  TFile file;
  if (!file.Open(temporary, kOpenCreateWrite)) {
    PostFileError(log, "Unable to create the asset archive file '%s'.", path);
    return 0;
  }
  file.WriteU32(kAssetArchiveMagic);
  file.WriteU32(kAssetArchiveVersion);
  file.WriteF32(kAssetArchiveBuild);
  const uint32_t length = file.BeginSizedBlock();
  file.WriteU32(key);
  const bool all = SaveAssetArchiveToDisk(list, file, log);
  file.WriteU32At(length, file.Tell());
  const bool written = file.Error() == TStream::kErrorNone;
  Zun::File* engineFile = file.GetFile();
  const bool closed = engineFile && engineFile->Close();
  file.Close();
  if (!written || !closed || !Zun::File::Replace(temporary, path)) {
    Zun::File::Unlink(temporary);
    PostFileError(log, "Unable to write the asset archive file '%s'.", path);
    return 0;
  }
  return all ? 1 : 0;
}

bool InstallAssetArchive(uint32_t key, KUIDList& list, const Zun::FilePath& path, ResultsLog& log) {
  // The read-ahead marks the stream's error word as soon as it meets the end
  // of the file, so completeness is judged by each read's own answer and by
  // positions against the length.
  TFile file;
  file.Open(path, kOpenRead);
  const uint32_t fileLength = file.IsOpen() ? file.Length() : 0;
  uint32_t magic = 0, version = 0;
  bool whole = file.ReadU32(magic);
  whole = file.ReadU32(version) && whole;
  bool build34 = false;
  if (version == kAssetArchiveVersion) {
    float build = 0.0f;
    whole = file.ReadF32(build) && whole;
    // Whether the build truncates to 3.40; compared as a float, since an
    // outside value need not fit an int.
    const float scaled = build * 100.0f + 0.1f;
    build34 = scaled >= 340.0f && scaled < 341.0f;
  } else if (version != 0) {
    // Named values are filled in as text.
    TDBTagHandle parameters;
    parameters.EnsureContainer();
    char number[16];
    std::snprintf(number, sizeof number, "%u", version);
    parameters.SetString(Zun::PString("version"), Zun::PString(number));
    PostResultMessage(&log, kResultError, PropertyHandle(), GetLocalisedText(Zun::PString("$kad_archive_version")),
                      parameters);
    return false;
  }
  uint32_t length = 0, archiveKey = 0;
  whole = file.ReadU32(length) && whole;
  whole = file.ReadU32(archiveKey) && whole;
  if (!whole || magic != kAssetArchiveMagic || length != fileLength || archiveKey != key) {
    PostUnreadable(log);
    return false;
  }
  ArchiveAssetInstaller install = g_installer.load();
  if (!install) install = &InstallArchiveEntryWithPrompts;
  const uint32_t flags = build34 ? kArchiveInstallFlagsBuild34 : kArchiveInstallFlags;
  for (;;) {
    // A KUID and the end offset, or the terminator.
    if (fileLength - file.Tell() < 8) {
      PostUnreadable(log);
      return false;
    }
    const KUID kuid = ReadKUIDFromStream(file);
    if (kuid.IsNull()) break;
    uint32_t end = 0;
    // Each entry must end after its own start and inside the file: a
    // damaged offset could otherwise send the reader back for ever.
    if (!file.ReadU32(end) || end <= file.Tell() || end > fileLength) {
      PostUnreadable(log);
      return false;
    }
    const KUIDListIterator found = KUIDListFind(list, kuid);
    if (!found.AtEnd()) {
      TDBTagHandle soup;
      if (ReadBinarySoupFromStream(soup, file) && !soup.IsNull() && soup.GetKUID(KUIDKey(), kNullKUID) == kuid) {
        if (!install(soup, flags, log).IsNull()) KUIDListEraseSwapLast(list, found);
      }
    }
    file.MoveTo(end);
  }
  return true;
}
