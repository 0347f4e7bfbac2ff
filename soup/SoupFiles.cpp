#include "soup/SoupFiles.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "foundation/files/FolderOperations.h"
#include "foundation/files/LocationResolver.h"
#include "foundation/files/LogMessage.h"
#include "foundation/files/PathUtilities.h"
#include "foundation/files/TBuffer.h"
#include "foundation/files/TFile.h"
#include "foundation/files/SignalUndo.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/PathResolver.h"
#include "platform/zun/standard/String.h"
#include "soup/BinarySoup.h"
#include "soup/ConfigText.h"
#include "soup/TDBTagHandle.h"

namespace {

enum class SoupForm { kUnknown, kText, kBinary };

SoupForm FormOf(const Zun::FilePath& path, const char* explicitExtension) {
  Zun::String extension(explicitExtension ? explicitExtension : "");
  if (!ResolveFileExtension(extension, path)) return SoupForm::kUnknown;
  if (extension.CompareNoCase("txt") == 0) return SoupForm::kText;
  if (extension.CompareNoCase("chump") == 0 || extension.CompareNoCase("cdp") == 0 ||
      extension.CompareNoCase("cdp2") == 0)
    return SoupForm::kBinary;
  return SoupForm::kUnknown;
}

bool HasLocation(const Zun::PString& location) { return !location.IsEmpty(); }

bool OpenSoupFile(TFile& file, const Zun::PString& location, const Zun::FilePath& path, uint32_t flags) {
  return HasLocation(location) ? file.OpenInFolder(location, path, flags) : file.Open(path, flags);
}

// Removes a file (never a folder) by its exact name; a missing one is no
// error.
void RemoveFile(const Zun::PString& location, const Zun::FilePath& path) {
  Zun::FilePath resolved;
  if (ResolveLocationPath(location, path, resolved)) Zun::File::Unlink(resolved);
}

bool ReplaceFile(const Zun::PString& location, const Zun::FilePath& from, const Zun::FilePath& to) {
  Zun::FilePath source, target;
  return ResolveLocationPath(location, from, source) && ResolveLocationPath(location, to, target) &&
         Zun::File::Replace(source, target);
}

// Everything written has reached the disk.
bool FlushToDisk(TFile& file) {
  Zun::File* engineFile = file.GetFile();
  return file.Error() == TStream::kErrorNone && engineFile && engineFile->Sync();
}

// A save's temporary, by a name no file of the folder has yet.
bool SaveTemporary(const Zun::PString& location, const Zun::FilePath& path, Zun::FilePath& out) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    out = Zun::File::SaveName(path);
    if (!ExistsInFolder(location, out)) return true;
  }
  return false;
}

bool LoadedWithContent(TDBTagHandle& out, const Zun::PString& location, const Zun::FilePath& path) {
  return LoadSoupFile(out, location, path, "txt") && !out.IsNull();
}

// The text form, NUL-terminated, in a buffer that starts with room for 512 bytes.
void SoupText(const TDBTagHandle& soup, TBuffer& text) {
  WriteConfigText(text, soup);
  text.WriteU32(0);
}

}  // namespace

Zun::FilePath SoupFileCompanion(const Zun::FilePath& path) {
  Zun::FilePath companion(path);
  if (Zun::String(companion.GetExt()).CompareNoCase("tmp") == 0)
    companion.Add(".tmp");
  else
    companion.SetExt("tmp");
  return companion;
}

bool LoadSoupFile(TDBTagHandle& out, const Zun::PString& location, const Zun::FilePath& path,
                  const char* extension) {
  TFile file;
  // The open refuses a folder, a fifo or a device as it finds the file.
  if (!OpenSoupFile(file, location, path, Zun::File::kRead)) return false;
  switch (FormOf(path, extension)) {
    case SoupForm::kText:
      out.Release();
      if (!ReadConfigText(out, file, false)) {
        LogMessage("LoadSoupFile> '%s' is not a valid configuration", path.c_str());
        file.Close();
        return false;
      }
      break;
    case SoupForm::kBinary:
      ReadBinarySoupFromStream(out, file);
      break;
    case SoupForm::kUnknown:
      file.Close();
      return false;
  }
  file.Close();
  return true;
}

bool LoadAssetFolderConfig(TDBTagHandle& out, const Zun::PString& location, const Zun::FilePath& folder) {
  for (const char* name : {"config.chump", "config.txt"}) {
    Zun::FilePath path(folder);
    path.AddPath(name);
    TDBTagHandle soup;
    if (LoadSoupFile(soup, location, path) && !soup.IsNull()) {
      out = soup;
      return true;
    }
  }
  return false;
}

bool SaveFileThrough(const Zun::PString& location, const Zun::FilePath& path,
                     const std::function<bool(TStream& stream)>& write) {
  Zun::File::ClearLastFailure();
  // Saves of this file that a killed process left (its name carries its
  // process id) go before this one is written.
  Zun::FilePath target;
  if (ResolveLocationPath(location, path, target)) Zun::File::RemoveEndedSavesOf(target);
  // Not the fixed companion: that name may be a file of its own ("x.tmp"
  // beside "x.cdp"), and "x.txt" and "x.chump" would share it.
  Zun::FilePath companion;
  if (!SaveTemporary(location, path, companion)) return false;
  // A signal that ends the process removes the temporary (a large package
  // is a long write).
  Zun::FilePath resolved;
  const uint64_t undo = !ResolveLocationPath(location, companion, resolved)
                            ? 0
                            : SignalUndo::Make([&](SignalUndo::Change& change) {
                                change.current = Zun::ResolveExactName(resolved.c_str()).osPath.c_str();
                                return true;
                              });
  bool written = false;
  {
    TFile file;
    if (!OpenSoupFile(file, location, companion, Zun::File::kCreate | Zun::File::kWrite)) {
      SignalUndo::Settle(undo, [] { return true; });
      return false;
    }
    written = write(file) && FlushToDisk(file);
    file.Close();
  }
  return SignalUndo::Settle(undo, [&] {
    if (written && ReplaceFile(location, companion, path)) return true;
    LogMessage("SaveSoupFile> could not write '%s'; the file is left as it was", path.c_str());
    RemoveFile(location, companion);
    return false;
  });
}

bool SaveSoupFile(const TDBTagHandle& soup, const Zun::PString& location, const Zun::FilePath& path,
                  const char* extension) {
  Zun::File::ClearLastFailure();
  const SoupForm form = FormOf(path, extension);
  if (form == SoupForm::kUnknown) return false;
  return SaveFileThrough(location, path, [&](TStream& file) {
    if (form == SoupForm::kText) {
      WriteConfigText(file, soup);
      return true;
    }
    return WriteBinarySoup(file, soup);
  });
}

bool SaveSoupFileIfChanged(const TDBTagHandle& soup, const Zun::PString& location, const Zun::FilePath& path,
                           const char* extension) {
  Zun::File::ClearLastFailure();
  const SoupForm form = FormOf(path, extension);
  if (form == SoupForm::kUnknown) return false;
  TBuffer bytes;
  if (form == SoupForm::kText)
    WriteConfigText(bytes, soup);
  else if (!WriteBinarySoup(bytes, soup))
    return false;
  const Zun::DynamicBuffer& written = *bytes.GetBuffer();
  const uint32_t size = static_cast<uint32_t>(written.DataLength());
  bool same = false;
  {
    TFile file;
    // Only a file of the very size is read, so a large one costs nothing.
    if (OpenSoupFile(file, location, path, Zun::File::kRead) && file.Length() == size) {
      std::vector<uint8_t> now(size);
      same = file.ReadBytes(now.data(), size) == size && std::memcmp(now.data(), written.Data(), size) == 0;
    }
  }
  if (!same)
    return SaveFileThrough(location, path,
                           [&](TStream& stream) { return stream.WriteBytes(written.Data(), size) == size; });
  // What a save would have cleared up beside the file goes all the same.
  Zun::FilePath target;
  if (ResolveLocationPath(location, path, target)) Zun::File::RemoveEndedSavesOf(target);
  return true;
}

bool LoadSoupFileWithRecovery(const Zun::PString& location, const Zun::FilePath& path, TDBTagHandle& out) {
  out.Release();
  const Zun::FilePath companion = SoupFileCompanion(path);
  if (LoadedWithContent(out, location, path)) {
    RemoveFile(location, companion);
    return true;
  }
  out.Release();
  if (ExistsInFolder(location, companion)) {
    if (LoadedWithContent(out, location, companion)) {
      // The companion is a save that never got moved into place.
      if (!ReplaceFile(location, companion, path))
        LogMessage("LoadSoupFileWithRecovery> could not move '%s' over '%s'", companion.c_str(), path.c_str());
      return true;
    }
    out.Release();
  }
  return false;
}

void LogSoupText(const TDBTagHandle& soup) {
  TBuffer text(new Zun::DynamicBuffer(0, 512), true);
  SoupText(soup, text);
  LogMessage("%s", reinterpret_cast<const char*>(text.GetBuffer()->Data()));
}

void PrintSoupText(const TDBTagHandle& soup) {
  TBuffer text(new Zun::DynamicBuffer(0, 512), true);
  SoupText(soup, text);
  std::fputs(reinterpret_cast<const char*>(text.GetBuffer()->Data()), stdout);
  std::fflush(stdout);
}
