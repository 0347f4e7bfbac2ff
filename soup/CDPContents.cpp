#include "soup/CDPContents.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/FolderOperations.h"
#include "foundation/LZSSCompress.h"
#include "foundation/LocationResolver.h"
#include "foundation/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/PathResolver.h"
#include "soup/CDPFile.h"
#include "soup/ConfigText.h"
#include "soup/KUIDForms.h"
#include "soup/SoupFiles.h"
#include "soup/TDBContainerTag.h"

namespace {

using Zun::FilePath;
using Zun::PString;

constexpr const char* kContentExtensions[] = {
    "txt", "bmp",     "tga", "chump", "pm",  "im",  "kin", "wav",  "jpg", "jpeg", "gnd",
    "ref", "tso",     "obs", "trk",   "texture", "bmk", "dat", "gs", "gse",  "html", "htm",
    "evt", "lm",      "mp3", "lst",   "pfx", "tfx", "avi", "wmv",  "lyr", "trc",  "srt"};

// One member never decodes to more than this: a few bytes of a hostile
// package must not claim the machine's memory.
constexpr size_t kMaxMemberBytes = size_t{1} << 30;

constexpr const char* kConfigFileName = "config.txt";

void Keep(PString& message, const char* text) {
  if (message.IsNull()) message = PString(text);
}
void Keep(PString& message, const PString& text) {
  if (message.IsNull()) message = text;
}

bool IsNameCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("-&,+'._$ ()~", c) != nullptr && c != '\0';
}

FilePath Joined(const FilePath& folder, const PString& name) {
  FilePath path(folder);
  path.AddPath(name.c_str());
  return path;
}

constexpr uint32_t kCreateFlags = Zun::File::kCreate | Zun::File::kWrite;

// A member's file: (location, path), or osPath as it is when the caller has
// already placed the name in its folder.
bool CreateTarget(Zun::File& file, const PString& location, const FilePath& path, const char* osPath) {
  return osPath ? file.OpenOsPath(osPath, kCreateFlags) : file.Open(location, path, kCreateFlags);
}

bool WriteWholeFile(const PString& location, const FilePath& path, const uint8_t* data, size_t size,
                    const char* osPath = nullptr) {
  Zun::File file;
  if (!CreateTarget(file, location, path, osPath)) return false;
  const bool written = size == 0 || file.Write(data, size) == size;
  return file.Close() && written;
}

// Decoded bytes go straight on to the file.
class FileSink final : public Zun::Compress::Sink {
 public:
  explicit FileSink(Zun::File& file) : m_file(file) {}
  bool Put(const uint8_t* data, size_t size) override {
    m_failed = m_failed || m_file.Write(data, size) != size;
    return !m_failed;
  }
  bool Failed() const { return m_failed; }

 private:
  Zun::File& m_file;
  bool m_failed = false;
};

// The names of one folder, read once. A member whose name differs only in
// case from one already there lands on that file, as it would where
// packages are made, and no create has to search the folder again.
class FolderNames {
 public:
  explicit FolderNames(const std::string& osFolder) {
    DIR* dir = opendir(osFolder.c_str());
    if (!dir) return;
    while (const dirent* e = readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      Add(e->d_name);
    }
    closedir(dir);
  }
  // The name on disk for name.
  std::string Place(const char* name) {
    if (m_exact.count(name) != 0) return name;
    const auto it = m_folded.find(Folded(name));
    if (it != m_folded.end()) return it->second;
    Add(name);
    return name;
  }

 private:
  static std::string Folded(const char* name) {
    std::string folded(name);
    for (char& c : folded)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
  }
  // Of several twins the first in byte order wins, as when a path is opened.
  void Add(const char* name) {
    m_exact.insert(name);
    auto [it, added] = m_folded.emplace(Folded(name), name);
    if (!added && std::strcmp(name, it->second.c_str()) < 0) it->second = name;
  }
  std::unordered_set<std::string> m_exact;
  std::unordered_map<std::string, std::string> m_folded;
};

std::string ChildOsPath(const std::string& osFolder, const std::string& name) {
  if (osFolder.empty() || osFolder.back() == '/') return osFolder + name;
  return osFolder + "/" + name;
}

// The folder's names are known, so no case-insensitive search is made; the
// engine's fault hook still has its say, as for every other folder.
bool MakeExactFolder(const std::string& osPath) {
  Zun::FileFaultHook* hook = Zun::File::GetFaultHook();
  if (hook && !hook->AllowMakeFolder(osPath.c_str())) return false;
  if (mkdir(osPath.c_str(), 0777) == 0) return true;
  struct stat st;
  return errno == EEXIST && stat(osPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "filepath" members name a file to copy. Only a file below a location word
// qualifies: no absolute path, no drive, no ".." anywhere.
bool IsSafeCopySource(const PString& location, const Zun::String& path) {
  if (location.IsEmpty() || path.IsEmpty()) return false;
  const char* text = path.c_str();
  if (text[0] == '/' || text[0] == '\\' || std::strchr(text, ':') != nullptr) return false;
  const char* start = text;
  for (const char* p = text;; ++p) {
    if (*p == '/' || *p == '\\' || *p == '\0') {
      if (p - start == 2 && start[0] == '.' && start[1] == '.') return false;
      if (*p == '\0') return true;
      start = p + 1;
    }
  }
}

std::atomic<uint32_t> g_unpackCounter{0};

// A sibling of the target, unique to this process and call.
FilePath TemporarySibling(const FilePath& target) {
  FilePath temporary(target);
  temporary.DelSlash();
  std::string suffix = ".unpack-" + std::to_string(getpid()) + "-" + std::to_string(++g_unpackCounter);
  temporary.Add(suffix.c_str());
  return temporary;
}

void AppendBinary(TDBTagHandle& container, const PString& name, const uint8_t* data, size_t size) {
  TDBTagHandle tag;
  CreateInMemoryTag(tag, kSoupTypeBinary, ACSRawDataCore::NewRawDataFromBytes(data, static_cast<uint32_t>(size)));
  container.EnsureContainer();
  container->AddChild(name, tag);
}

bool ReadFileBytes(const std::filesystem::path& path, std::vector<uint8_t>& out) {
  Zun::File file;
  if (!file.Open(FilePath(path.c_str()), Zun::File::kRead)) return false;
  const int64_t length = file.Length();
  if (length < 0 || static_cast<uint64_t>(length) >= kMaxMemberBytes) return false;
  out.resize(static_cast<size_t>(length));
  return file.Read(out.data(), out.size()) == out.size();
}

bool StoreFile(TDBTagHandle& files, const PString& name, const std::vector<uint8_t>& bytes, Zun::Compress* codec,
               int level) {
  if (!codec) {
    AppendBinary(files, name, bytes.data(), bytes.size());
    return true;
  }
  std::vector<uint8_t> stored(bytes.size() + 16);
  const uint32_t size = static_cast<uint32_t>(bytes.size());
  stored[0] = static_cast<uint8_t>(size);
  stored[1] = static_cast<uint8_t>(size >> 8);
  stored[2] = static_cast<uint8_t>(size >> 16);
  stored[3] = static_cast<uint8_t>(size >> 24);
  const size_t written = codec->CompressBlock(stored.data() + 4, stored.size() - 4, bytes.data(), bytes.size(), level);
  if (written == 0) return false;
  AppendBinary(files, name, stored.data(), written + 4);
  return true;
}

// The folder's content files, sorted by name, sub-folders as containers.
bool AddFolderTree(TDBTagHandle& files, const std::filesystem::path& folder, bool top, Zun::Compress* codec,
                   int level) {
  std::error_code error;
  std::vector<std::filesystem::directory_entry> entries;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.push_back(*it);
  if (error) return false;
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  std::vector<uint8_t> bytes;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!IsValidCDPFileName(name.c_str())) continue;
    // Links are not followed: a link loop would never end, and a package
    // carries what lies in the folder itself.
    if (entry.is_symlink(error)) continue;
    if (entry.is_directory(error)) {
      TDBTagHandle sub;
      sub.EnsureContainer();
      if (!AddFolderTree(sub, entry.path(), false, codec, level)) return false;
      files.EnsureContainer();
      files->AddChild(PString(name.c_str()), sub);
      continue;
    }
    if (!entry.is_regular_file(error) || !IsCDPContentFileName(name.c_str())) continue;
    if (top && strcasecmp(name.c_str(), kConfigFileName) == 0) continue;
    if (!ReadFileBytes(entry.path(), bytes) || !StoreFile(files, PString(name.c_str()), bytes, codec, level))
      return false;
  }
  return true;
}

}  // namespace

bool IsValidCDPFileName(const char* name) {
  if (!name || name[0] == '\0' || name[0] == ' ' || name[0] == '.' || name[0] == '~') return false;
  size_t n = 0;
  for (; name[n] != '\0'; ++n)
    if (!IsNameCharacter(name[n])) return false;
  return name[n - 1] != ' ';
}

bool IsCDPContentFileName(const char* name) {
  const char* dot = name ? std::strrchr(name, '.') : nullptr;
  if (!dot) return false;
  return std::any_of(std::begin(kContentExtensions), std::end(kContentExtensions),
                     [&](const char* ext) { return strcasecmp(dot + 1, ext) == 0; });
}

namespace {

void WriteMember(PString& message, const RawDataRef& data, const PString& location, const FilePath& path,
                 const char* osPath, const PString& compression) {
  message.Reset();
  const uint8_t* bytes = data.IsNone() ? nullptr : data->Data();
  const uint32_t size = data.IsNone() ? 0 : data->Size();
  if (compression.IsEmpty()) {
    if (!WriteWholeFile(location, path, bytes, size, osPath)) message = PString(CDPMessage::kWriteFailed);
    return;
  }
  if (std::strcmp(compression.c_str(), kCDPCompressionFilePath) == 0) {
    TBuffer record;
    record.WriteBytes(bytes, size);
    record.Rewind();
    PString sourceLocation;
    Zun::String sourcePath;
    record.ReadPString(sourceLocation);
    record.ReadString(sourcePath);
    if (record.Error() != TStream::kErrorNone) {
      message = PString(CDPMessage::kCopyReadFailed);
      return;
    }
    if (!IsSafeCopySource(sourceLocation, sourcePath) ||
        !CopyFileBetweenFolders(sourceLocation, FilePath(sourcePath), location, path)) {
      message = PString(CDPMessage::kCopyFailed);
    }
    return;
  }
  if (std::strcmp(compression.c_str(), kCDPCompressionLZSS) == 0) {
    if (size < 4) {
      message = PString(CDPMessage::kDecompressFailed);
      return;
    }
    Zun::File file;
    if (!CreateTarget(file, location, path, osPath)) {
      message = PString(CDPMessage::kWriteFailed);
      return;
    }
    Zun::ScopedLZSS codec;
    if (!codec.get()) {
      message = PString(CDPMessage::kUnknownCompressionType);
      return;
    }
    // The packer states the member's size in the word in front; a block
    // that gives less was cut short, which a stored block cannot tell by
    // itself.
    const uint32_t stated =
        uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
    FileSink sink(file);
    size_t produced = 0;
    const bool decoded =
        codec.get()->DecompressData(sink, std::span<const uint8_t>(bytes + 4, size - 4), kMaxMemberBytes, produced);
    const bool closed = file.Close();
    if (sink.Failed() || !closed)
      message = PString(CDPMessage::kWriteFailed);
    else if (!decoded || produced < stated)
      message = PString(CDPMessage::kDecompressFailed);
    return;
  }
  message = PString(CDPMessage::kUnknownCompressionFormat);
}

// Writes the tree into osFolder, which exists and is the OS path of
// (location, folder).
void ExtractInto(PString& message, const TDBTagHandle& files, const PString& location, const FilePath& folder,
                 const std::string& osFolder, const PString& compression) {
  FolderNames names(osFolder);
  const uint32_t count = files.CountTags();
  for (uint32_t i = 0; i < count; ++i) {
    PString name;
    TDBTagHandle child;
    if (!files->GetChildAt(static_cast<int32_t>(i), name, child)) break;
    if (!IsValidCDPFileName(name.c_str())) continue;
    const FilePath path = Joined(folder, name);
    PString inner;
    switch (child->GetType()) {
      case kSoupTypeContainer: {
        // A valid name holds no separator and never starts with '.', so the
        // joined path cannot climb out of the folder.
        const std::string osChild = ChildOsPath(osFolder, names.Place(name.c_str()));
        if (MakeExactFolder(osChild))
          ExtractInto(inner, child, location, path, osChild, compression);
        else
          inner = PString(CDPMessage::kWriteFailed);
        break;
      }
      case kSoupTypeBinary: {
        if (!IsCDPContentFileName(name.c_str())) continue;
        const std::string osFile = ChildOsPath(osFolder, names.Place(name.c_str()));
        // The tag outlives the call, so a view without an owner will do.
        WriteMember(inner, ACSRawDataCore::NewView(child->DataPointer(), child->DataSize(), {}), location, path,
                    osFile.c_str(), compression);
        break;
      }
      default:
        inner = PString(CDPMessage::kUnknownDataType);
        break;
    }
    Keep(message, inner);
  }
}

}  // namespace

void ExtractCDPContents(Zun::PString& message, const TDBTagHandle& files, const Zun::PString& location,
                        const Zun::FilePath& folder, const Zun::PString& compression) {
  message.Reset();
  FilePath full;
  if (!MakeDirectoryInFolder(location, folder) || !ResolveLocationPath(location, folder, full)) {
    Keep(message, CDPMessage::kWriteFailed);
    return;
  }
  const Zun::ResolvedPath resolved = Zun::ResolvePath(full.c_str());
  ExtractInto(message, files, location, folder, resolved.osPath.c_str(), compression);
}

void WriteCDPFileEntry(Zun::PString& message, const RawDataRef& data, const Zun::PString& location,
                       const Zun::FilePath& path, const Zun::PString& compression) {
  WriteMember(message, data, location, path, nullptr, compression);
}

Zun::PString UnpackCDPPackage(const TDBTagHandle& package, const Zun::PString& location,
                              const Zun::FilePath& folder) {
  FilePath target;
  if (!ResolveLocationPath(location, folder, target) || target.IsEmpty()) return PString(CDPMessage::kWriteFailed);
  target.DelSlash();
  if (Zun::File::Exists(target)) return PString(CDPMessage::kTargetExists);
  const FilePath temporary = TemporarySibling(target);
  // Folders made above the target go again on failure, like the rest.
  FilePath made(temporary);
  for (FilePath up(made); !up.PrevDir().DelSlash().IsEmpty() && !Zun::File::Exists(up);) made = up;
  if (!Zun::File::Md(temporary)) return PString(CDPMessage::kWriteFailed);

  PString message;
  const uint32_t count = GetCDPAssetsTable(package);
  for (uint32_t i = 0; i < count && message.IsNull(); ++i) {
    const TDBTagHandle entry = GetCDPAssetEntry(package, i);
    const KUID kuid = entry.IsNone() ? kNullKUID : entry.GetKUID(PString("kuid"), kNullKUID);
    if (kuid.IsNull()) {
      message = PString(CDPMessage::kDamaged);
      break;
    }
    FilePath assetFolder(temporary);
    assetFolder.AddPath(KUIDToCommandString(kuid).c_str());
    if (Zun::File::Exists(assetFolder)) {  // two entries of one KUID
      message = PString(CDPMessage::kDamaged);
      break;
    }
    ExtractCDPContents(message, GetCDPFilesTable(entry), PString(), assetFolder,
                       GetCDPEntryCompression(package, entry));
    if (!message.IsNull()) break;
    bool changed = false;
    TDBTagHandle config;
    StripCDPEntryToAssetConfig(entry, changed, config);
    FilePath configPath(assetFolder);
    configPath.AddPath(kConfigFileName);
    // The whole folder is the temporary here, so the configuration needs no
    // companion file of its own.
    TBuffer text;
    WriteConfigText(text, config);
    const Zun::DynamicBuffer* bytes = text.GetBuffer();
    if (!WriteWholeFile(PString(), configPath, bytes->Data(), bytes->DataLength()))
      message = PString(CDPMessage::kWriteFailed);
  }
  if (message.IsNull() && !Zun::File::Rename(temporary, target)) message = PString(CDPMessage::kWriteFailed);
  if (!message.IsNull()) Zun::File::Prune(made);
  return message;
}

Zun::PString MakeCDPEntryFromAssetFolder(TDBTagHandle& entry, const Zun::PString& location,
                                         const Zun::FilePath& folder, bool lzss, int level) {
  entry.Release();
  FilePath full;
  if (!ResolveLocationPath(location, folder, full)) return PString(CDPMessage::kAssetFolderUnreadable);
  FilePath configPath(full);
  configPath.AddPath(kConfigFileName);
  TDBTagHandle config;
  if (!LoadSoupFile(config, PString(), configPath) || config.IsNull())
    return PString(CDPMessage::kAssetFolderUnreadable);
  Zun::ScopedLZSS codec;
  if (lzss && !codec.get()) return PString(CDPMessage::kUnknownCompressionType);
  TDBTagHandle files;
  files.EnsureContainer();
  if (!AddFolderTree(files, std::filesystem::path(full.c_str()), true, lzss ? codec.get() : nullptr, level))
    return PString(CDPMessage::kAssetFolderUnreadable);
  entry.CopySoupFrom(config);
  entry.SetContainer(PString("files"), files);
  SetCDPEntryDSID(entry);
  return PString();
}

Zun::PString AddAssetFolderToCDP(TDBTagHandle& package, const Zun::PString& location, const Zun::FilePath& folder,
                                 bool lzss, int level) {
  TDBTagHandle entry;
  PString message = MakeCDPEntryFromAssetFolder(entry, location, folder, lzss, level);
  if (!message.IsNull()) return message;
  // The package names the compression once; an entry stored otherwise says
  // so itself.
  const bool packageLZSS = std::strcmp(GetCDPCompression(package).c_str(), kCDPCompressionLZSS) == 0;
  if (GetCDPAssetsTable(package) == 0 && lzss) {
    InitCDPFileEntryLZSS(package);
  } else if (packageLZSS != lzss) {
    if (lzss)
      InitCDPFileEntryLZSS(entry);
    else
      entry.SetString(PString("compression"), PString(""));
  }
  return AddAssetToCDP(package, entry);
}
