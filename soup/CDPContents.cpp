#include "soup/CDPContents.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/files/FolderOperations.h"
#include "foundation/compression/LZSSBlock.h"
#include "foundation/compression/LZSSCompress.h"
#include "foundation/files/LocationResolver.h"
#include "foundation/files/TBuffer.h"
#include "foundation/files/TextUtilities.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/PathResolver.h"
#include "platform/zun/standard/Thread.h"
#include "soup/BinarySoup.h"
#include "soup/CDPFile.h"
#include "soup/ConfigText.h"
#include "soup/KUIDForms.h"
#include "soup/SoupBytes.h"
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

// The names of one folder, read once. A member whose name differs only in
// case from one already there lands on that file, as it would where
// packages are made, and no create has to search the folder again.
class FolderNames {
 public:
  // A folder just made: it holds nothing yet.
  FolderNames() = default;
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
  // Whether name, or a name that differs only in case, is there.
  bool Contains(const char* name) const { return m_exact.count(name) != 0 || m_folded.count(Folded(name)) != 0; }
  // Names given to files cannot become folders.
  void MarkFile(const std::string& placed) { m_files.insert(placed); }
  bool IsFile(const std::string& placed) const { return m_files.count(placed) != 0; }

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
  std::unordered_set<std::string> m_files;
};

std::string ChildOsPath(const std::string& osFolder, const std::string& name) {
  if (osFolder.empty() || osFolder.back() == '/') return osFolder + name;
  return osFolder + "/" + name;
}

// The folder's names are known, so no case-insensitive search is made; the
// engine's fault hook still has its say, as for every other folder.
// made tells whether it is new.
bool MakeExactFolder(const std::string& osPath, bool& made) {
  made = false;
  Zun::FileFaultHook* hook = Zun::File::GetFaultHook();
  if (hook && !hook->AllowMakeFolder(osPath.c_str())) return false;
  if (mkdir(osPath.c_str(), 0777) == 0) {
    made = true;
    return true;
  }
  struct stat st;
  return errno == EEXIST && stat(osPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A relative path that stays below where it starts: not empty, no root, no
// drive, no ".." component.
bool StaysBelow(const char* text) {
  if (text[0] == '\0' || text[0] == '/' || text[0] == '\\' || std::strchr(text, ':') != nullptr) return false;
  const char* start = text;
  for (const char* p = text;; ++p) {
    if (*p == '/' || *p == '\\' || *p == '\0') {
      if (p - start == 2 && start[0] == '.' && start[1] == '.') return false;
      if (*p == '\0') return true;
      start = p + 1;
    }
  }
}

// The OS path of (location, path) with every link on the way followed;
// empty when there is none.
std::filesystem::path RealPathOf(const PString& location, const FilePath& path) {
  FilePath full;
  if (!ResolveLocationPath(location, path, full)) return {};
  std::error_code error;
  std::filesystem::path real = std::filesystem::canonical(Zun::ResolvePath(full.c_str()).osPath.c_str(), error);
  return error ? std::filesystem::path() : real;
}

// "filepath" members name a file to copy. Only a file below a location word
// qualifies, and the word comes from the package too: a word that climbs
// ("..") would name any file of the machine, and so would a link inside the
// location's folder that leads out of it.
bool IsSafeCopySource(const PString& location, const Zun::String& path) {
  if (!StaysBelow(location.c_str()) || !StaysBelow(path.c_str())) return false;
  const std::filesystem::path folder = RealPathOf(location, FilePath());
  const std::filesystem::path file = RealPathOf(location, FilePath(path));
  if (folder.empty() || file.empty()) return false;
  const std::filesystem::path inside = file.lexically_relative(folder);
  return !inside.empty() && *inside.begin() != ".." && inside != ".";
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

void AppendBinary(TDBTagHandle& container, const PString& name, RawDataRef data) {
  TDBTagHandle tag;
  CreateInMemoryTag(tag, kSoupTypeBinary, std::move(data));
  container.EnsureContainer();
  container->AddChild(name, tag);
}

void AppendBinary(TDBTagHandle& container, const PString& name, const uint8_t* data, size_t size) {
  AppendBinary(container, name, ACSRawDataCore::NewRawDataFromBytes(data, static_cast<uint32_t>(size)));
}

// Room a folder's members are coded in, kept from file to file: it grows to
// the largest coded member and is written only as far as the code goes.
struct CodingRoom {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  uint8_t* Take(size_t wanted) {
    if (size < wanted) {
      bytes.reset();
      bytes.reset(new uint8_t[wanted]);  // not cleared: only what the coder writes is read
      size = wanted;
    }
    return bytes.get();
  }
};

// Data that is already compressed (images, sounds, archives) does not shrink,
// and the coder would find that out only at the end of a large member, having
// spent as long on it as on data that does. Slices spread over the member
// tell at a small part of the cost: when not one of them shrinks, the member
// is stored in the block's plain form, which is also what the coder leaves
// when its code does not fit. One slice that shrinks codes the whole member.
constexpr size_t kProbeSliceBytes = size_t{64} << 10;
constexpr size_t kProbeSlices = 8;
// Below this much a member is coded whole: a probe would save little.
constexpr size_t kProbeFromBytes = size_t{1} << 20;

bool WorthCoding(Zun::Compress* codec, Zun::File& file, size_t size, int level, CodingRoom& room) {
  if (size < kProbeFromBytes) return true;
  uint8_t* slice = room.Take(2 * kProbeSliceBytes + 16);
  uint8_t* code = slice + kProbeSliceBytes;
  bool worth = false;
  for (size_t i = 0; i < kProbeSlices && !worth; ++i) {
    const size_t at = (size - kProbeSliceBytes) / (kProbeSlices - 1) * i;
    // A file that cannot be read here is left to the whole read to report.
    if (file.Seek(static_cast<int64_t>(at), 0) < 0 || file.Read(slice, kProbeSliceBytes) != kProbeSliceBytes)
      worth = true;
    const size_t coded = worth ? 0 : codec->CompressBlock(code, kProbeSliceBytes + 16, slice, kProbeSliceBytes, level);
    if (coded != 0 && coded < kProbeSliceBytes) worth = true;
  }
  file.Seek(0, 0);
  return worth;
}

// Reads size bytes of the file to to + front, hashing the bytes from to on
// (front of them already there) a part at a time while they are in the cache.
bool ReadHashing(Zun::File& file, uint8_t* to, size_t front, size_t size, CDPDataSetHasher& hasher) {
  constexpr size_t kPartBytes = size_t{256} << 10;
  size_t hashed = 0;
  for (size_t done = 0; done < size;) {
    const size_t n = std::min(kPartBytes, size - done);
    if (file.Read(to + front + done, n) != n) return false;
    done += n;
    const size_t whole = (front + done) & ~size_t{3};
    hasher.Add(to + hashed, whole - hashed);
    hashed = whole;
  }
  return true;
}

// Keeps a member's mapping for as long as its tag lives.
class MappedMember final : public ReferenceCountMP {
 public:
  MappedMember(void* base, size_t length) : m_base(base), m_length(length) {}
  ~MappedMember() override { munmap(m_base, m_length); }

 private:
  void* m_base;
  size_t m_length;
};

// Adds the member of a file stored as it is (head, then the file's size
// bytes) to files under name without reading it into memory: it is hashed
// a part at a time, and its tag views the head in a page of its own right
// before a read-only mapping of the file. False when the file cannot be
// read or mapped.
bool LeaveInFile(TDBTagHandle& files, const PString& name, const std::filesystem::path& path, size_t size,
                 const uint8_t* head, size_t headSize, CDPDataSetID& dsid, std::vector<CDPMemberInFile>& inFiles) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  auto file = std::shared_ptr<const int>(new int(fd), [](const int* held) {
    close(*held);
    delete held;
  });
  constexpr size_t kPartBytes = size_t{256} << 10;
  std::unique_ptr<uint8_t[]> part(new uint8_t[kPartBytes + 8]);
  std::memcpy(part.get(), head, headSize);
  size_t fill = headSize;
  CDPDataSetHasher hasher;
  for (size_t done = 0; done < size;) {
    const ssize_t n = pread(fd, part.get() + fill, std::min(kPartBytes, size - done), static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
    fill += static_cast<size_t>(n);
    // Whole words only: the rest leads the next part.
    const size_t whole = fill & ~size_t{3};
    hasher.Add(part.get(), whole);
    std::memmove(part.get(), part.get() + whole, fill - whole);
    fill -= whole;
  }
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (headSize > page) return false;
  const size_t length = page + size;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return false;
  auto* bytes = static_cast<uint8_t*>(base);
  if (mmap(bytes + page, size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
    munmap(base, length);
    return false;
  }
  uint8_t* data = bytes + page - headSize;
  std::memcpy(data, head, headSize);
  const uint32_t total = static_cast<uint32_t>(size + headSize);
  AppendBinary(files, name,
               ACSRawDataCore::NewView(data, total,
                                       CountedRef<ReferenceCountMP>::Adopt(new MappedMember(base, length))));
  dsid = hasher.Finish(total);
  inFiles.push_back(CDPMemberInFile{data, total, static_cast<uint32_t>(headSize), std::move(file)});
  return true;
}

// Adds the file at path to files under name: its bytes as they are without a
// codec, else its size (u32) and one LZSS block of them; dsid receives the
// member's pair. "" on success, else why not, naming the file by its path
// below the asset folder.
std::string StoreFile(TDBTagHandle& files, const PString& name, const std::filesystem::path& path,
                      const std::string& relative, Zun::Compress* codec, int level, CodingRoom& room,
                      CDPDataSetID& dsid, std::vector<CDPMemberInFile>* inFiles) {
  const std::string unreadable = std::string(CDPMessage::kAssetFolderUnreadable) + ": '" + relative + "' cannot be read";
  Zun::File file;
  const int64_t length = file.Open(FilePath(path.c_str()), Zun::File::kRead) ? file.Length() : -1;
  if (length >= 0 && static_cast<uint64_t>(length) >= kMaxMemberBytes)
    return "The file '" + relative + "' is too large for a package: " + CDPMessage::kMemberLimit + ".";
  if (length < 0) return unreadable;
  const size_t size = static_cast<size_t>(length);
  dsid = CDPDataSetID();
  // The file is read once, straight into the member a plain block makes of
  // it: its size, the plain block's header byte (method 0), the bytes.
  const size_t front = codec ? 5 : 0;
  if (size + front == 0) {
    AppendBinary(files, name, nullptr, 0);
    return std::string();
  }
  const bool coding = codec && WorthCoding(codec, file, size, level, room);
  // Each member left in its file holds a descriptor until the entry is
  // sent: past a bound they are read in as before. One that cannot be left
  // so (the system would not map it) is read in too.
  if (!coding && inFiles && size + front >= kBinarySoupLentPayloadBytes && inFiles->size() < kMostMembersInFiles) {
    uint8_t head[5] = {};
    StoreU32LE(head, static_cast<uint32_t>(size));
    if (LeaveInFile(files, name, path, size, head, front, dsid, *inFiles)) return std::string();
  }
  CDPDataSetHasher hasher;
  RawDataRef read = ACSRawDataCore::NewRawDataFilled(static_cast<uint32_t>(size + front), [&](uint8_t* to) {
    if (codec) {
      StoreU32LE(to, static_cast<uint32_t>(size));
      to[4] = 0;
    }
    return coding ? file.Read(to + front, size) == size : ReadHashing(file, to, front, size, hasher);
  });
  if (read.IsNone()) return unreadable;
  RawDataRef member = read;
  if (coding) {
    uint8_t* code = room.Take(size + 16);
    StoreU32LE(code, static_cast<uint32_t>(size));
    const size_t written = codec->CompressBlock(code + 4, size + 12, read->Data() + front, size, level);
    if (written == 0) return "The file '" + relative + "' could not be compressed";
    member = ACSRawDataCore::NewRawDataFromBytes(code, static_cast<uint32_t>(written + 4));
    dsid = ComputeDSIDOfBytes(member->Data(), member->Size());
  } else {
    dsid = hasher.Finish(static_cast<uint32_t>(size + front));
  }
  read.Release();
  AppendBinary(files, name, std::move(member));
  return std::string();
}

// The folder's content files, sorted by name, sub-folders as containers;
// prefix is the folder's path below the asset folder. "" on success, else
// what failed.
std::string AddFolderTree(TDBTagHandle& files, const std::filesystem::path& folder, const std::string& prefix,
                          Zun::Compress* codec, int level, CodingRoom& room, CDPDataSetID& dsid,
                          std::vector<CDPMemberInFile>* inFiles) {
  const bool top = prefix.empty();
  std::error_code error;
  std::vector<std::filesystem::directory_entry> entries;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.push_back(*it);
  if (error) return CDPMessage::kAssetFolderUnreadable;
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!IsValidCDPFileName(name.c_str())) continue;
    // Links are not followed: a link loop would never end, and a package
    // carries what lies in the folder itself.
    if (entry.is_symlink(error)) continue;
    if (entry.is_directory(error)) {
      TDBTagHandle sub;
      sub.EnsureContainer();
      CDPDataSetID inside;
      if (std::string failed = AddFolderTree(sub, entry.path(), prefix + name + "/", codec, level, room, inside,
                                             inFiles);
          !failed.empty())
        return failed;
      AddDSID(dsid, inside);
      files.EnsureContainer();
      files->AddChild(PString(name.c_str()), sub);
      continue;
    }
    if (!entry.is_regular_file(error) || !IsCDPContentFileName(name.c_str())) continue;
    if (top && strcasecmp(name.c_str(), kConfigFileName) == 0) continue;
    CDPDataSetID member;
    if (std::string failed =
            StoreFile(files, PString(name.c_str()), entry.path(), prefix + name, codec, level, room, member, inFiles);
        !failed.empty())
      return failed;
    AddDSID(dsid, member);
  }
  return std::string();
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

enum class Coding { kPlain, kLZSS, kFilePath, kUnknown };

Coding CodingOf(const PString& compression) {
  if (compression.IsEmpty()) return Coding::kPlain;
  if (std::strcmp(compression.c_str(), kCDPCompressionLZSS) == 0) return Coding::kLZSS;
  if (std::strcmp(compression.c_str(), kCDPCompressionFilePath) == 0) return Coding::kFilePath;
  return Coding::kUnknown;
}

// Copies from a package, plain writes and decode output go to the disk in
// pieces of this size at most.
constexpr size_t kCopyPieceBytes = size_t{1} << 20;

// A member's file, written with plain system calls: one write per piece,
// no stream buffer between. The engine's fault hook has its say, as for
// every other file.
class TargetFile {
 public:
  TargetFile() = default;
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;
  ~TargetFile() { Close(); }

  bool Create(const char* osPath) {
    m_osPath = osPath;
    Zun::FileFaultHook* hook = Zun::File::GetFaultHook();
    if (hook && !hook->AllowOpen(osPath, kCreateFlags)) return Failed(EACCES);
    m_fd = ::open(osPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return m_fd >= 0 || Failed(errno);
  }
  bool Write(const uint8_t* data, size_t size) {
    size_t allowed = size;
    if (Zun::FileFaultHook* hook = Zun::File::GetFaultHook()) allowed = std::min(size, hook->AllowWrite(m_osPath, size));
    while (allowed > 0) {
      const ssize_t n = ::write(m_fd, data, allowed);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Failed(n < 0 ? errno : ENOSPC);
      data += n;
      allowed -= static_cast<size_t>(n);
      size -= static_cast<size_t>(n);
    }
    // A write the fault hook cut short stands for a disk that filled up.
    return size == 0 || Failed(ENOSPC);
  }
  bool Close() {
    if (m_fd < 0) return true;
    const bool closed = ::close(m_fd) == 0 || Failed(errno);
    m_fd = -1;
    return closed;
  }
  int Handle() const { return m_fd; }
  // The system's reason for the first call that failed; 0 when none did.
  int Error() const { return m_error; }
  bool Failed(int error) {
    if (!m_error) m_error = error ? error : EIO;
    return false;
  }

 private:
  int m_error = 0;
  int m_fd = -1;
  const char* m_osPath = "";
};

// Decoded bytes go straight on to the file.
class TargetSink final : public LZSSSink {
 public:
  explicit TargetSink(TargetFile& file) : m_file(file) {}
  bool Put(const uint8_t* data, size_t size) override {
    m_failed = m_failed || !m_file.Write(data, size);
    return !m_failed;
  }
  bool Failed() const { return m_failed; }

 private:
  TargetFile& m_file;
  bool m_failed = false;
};

// Where a member's stored bytes are: in memory, or at an offset of the
// package file.
struct MemberData {
  const uint8_t* bytes = nullptr;
  uint64_t offset = 0;
  uint32_t size = 0;
  bool inFile = false;
};

// What a child of a files tree is.
enum class MemberKind { kFile, kFolder, kOther };

// One file to write, or a failure found while planning, in the order an
// unpack one file after the other would meet them.
struct WriteJob {
  enum Kind : uint8_t { kFail, kPlain, kLZSS, kCopy, kText };
  Kind kind = kFail;
  bool serial = false;  // runs after the others, in order, on the calling thread
  std::string osPath;
  FilePath path;        // (location, path) of the file, for copies
  MemberData data;
  std::string text;     // kText: the bytes
  const char* message = nullptr;
  int error = 0;        // the system's reason for message, when it has one
};

// Reading and decoding room of one thread, kept from member to member.
struct Scratch {
  std::vector<uint8_t> input;
};

// Reads size bytes of the package at offset in full; false when the file
// holds fewer.
bool ReadPackageBytes(int fd, uint64_t offset, uint8_t* to, size_t size) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, to, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    to += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The stored bytes of a member: in place, or read from the package (null
// when the package no longer holds them, or there is no memory for them).
const uint8_t* StoredBytes(const MemberData& data, int packageFd, Scratch& scratch) {
  if (!data.inFile) return data.bytes;
  try {
    scratch.input.resize(data.size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return ReadPackageBytes(packageFd, data.offset, scratch.input.data(), data.size) ? scratch.input.data() : nullptr;
}

// Plain bytes of the package go file to file inside the system where it
// can, without passing through this process at all.
const char* CopyPackageBytes(int packageFd, uint64_t offset, uint32_t size, TargetFile& target, Scratch& scratch) {
  uint64_t left = size;
  if (!Zun::File::GetFaultHook()) {
    loff_t from = static_cast<loff_t>(offset);
    while (left > 0) {
      const ssize_t n = ::copy_file_range(packageFd, &from, target.Handle(), nullptr, left, 0);
      if (n > 0) {
        left -= static_cast<uint64_t>(n);
        continue;
      }
      if (n == 0) return CDPMessage::kDamaged;  // the package is shorter than when it was read
      if (errno == EINTR) continue;
      // Not every file system copies inside the system (nor across file
      // systems); reading and writing tells a real write failure apart.
      break;
    }
    offset = static_cast<uint64_t>(from);
  }
  while (left > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kCopyPieceBytes));
    scratch.input.resize(piece);
    if (!ReadPackageBytes(packageFd, offset, scratch.input.data(), piece)) return CDPMessage::kDamaged;
    if (!target.Write(scratch.input.data(), piece)) return CDPMessage::kWriteFailed;
    offset += piece;
    left -= piece;
  }
  return nullptr;
}

// The write failures below leave their reason in job.error.
const char* WritePlain(WriteJob& job, int packageFd, Scratch& scratch) {
  TargetFile file;
  if (!file.Create(job.osPath.c_str())) {
    job.error = file.Error();
    return CDPMessage::kWriteFailed;
  }
  const char* failure = nullptr;
  if (job.kind == WriteJob::kText) {
    if (!file.Write(reinterpret_cast<const uint8_t*>(job.text.data()), job.text.size()))
      failure = CDPMessage::kWriteFailed;
  } else if (job.data.inFile) {
    failure = CopyPackageBytes(packageFd, job.data.offset, job.data.size, file, scratch);
  } else if (job.data.size != 0 && !file.Write(job.data.bytes, job.data.size)) {
    failure = CDPMessage::kWriteFailed;
  }
  if (!file.Close() && !failure) failure = CDPMessage::kWriteFailed;
  if (failure == CDPMessage::kWriteFailed) job.error = file.Error();
  return failure;
}

const char* WriteLZSS(WriteJob& job, int packageFd, Scratch& scratch) {
  if (job.data.size < 4) return CDPMessage::kDecompressFailed;
  TargetFile file;
  if (!file.Create(job.osPath.c_str())) {
    job.error = file.Error();
    return CDPMessage::kWriteFailed;
  }
  const uint8_t* bytes = StoredBytes(job.data, packageFd, scratch);
  if (!bytes) return CDPMessage::kDamaged;
  // The packer states the member's size in the word in front; a block that
  // gives less was cut short, which a stored block cannot tell by itself.
  const uint32_t stated = LoadU32LE(bytes);
  TargetSink sink(file);
  size_t produced = 0;
  const LZSSStatus status =
      LZSSDecompressToSink(std::span<const uint8_t>(bytes + 4, job.data.size - 4), sink, kMaxMemberBytes, produced);
  const bool closed = file.Close();
  if (sink.Failed() || !closed) {
    job.error = file.Error();
    return CDPMessage::kWriteFailed;
  }
  if (status != LZSSStatus::kOk || produced < stated) return CDPMessage::kDecompressFailed;
  return nullptr;
}

// "filepath" members name a file to copy; the copy goes through the
// location words, so it runs on the calling thread.
const char* CopyNamedFile(const WriteJob& job, const PString& location, int packageFd, Scratch& scratch) {
  const uint8_t* bytes = StoredBytes(job.data, packageFd, scratch);
  if (!bytes && job.data.size != 0) return CDPMessage::kDamaged;
  TBuffer record;
  record.WriteBytes(bytes, job.data.size);
  record.Rewind();
  PString sourceLocation;
  Zun::String sourcePath;
  record.ReadPString(sourceLocation);
  record.ReadString(sourcePath);
  if (record.Error() != TStream::kErrorNone) return CDPMessage::kCopyReadFailed;
  if (!IsSafeCopySource(sourceLocation, sourcePath) ||
      !CopyFileBetweenFolders(sourceLocation, FilePath(sourcePath), location, job.path))
    return CDPMessage::kCopyFailed;
  return nullptr;
}

// Unpacking a package is many independent files; above this much work (in
// bytes, or in files however small) a few threads share them.
constexpr uint64_t kParallelBytes = uint64_t{4} << 20;
constexpr size_t kParallelFiles = 16;
constexpr size_t kParallelManyFiles = 256;
constexpr unsigned kMostThreads = 4;
// A plan runs once it holds this many files or bytes.
constexpr size_t kBatchFiles = 4096;
constexpr uint64_t kBatchBytes = uint64_t{256} << 20;

// The folders and files of one unpack, planned front to back on the calling
// thread (names placed, folders made, messages in their order), then
// written. Files go to the disk in any order, except that a file named
// twice is written in the planned order.
class UnpackPlan {
 public:
  UnpackPlan(const PString& location, int packageFd) : m_location(location), m_packageFd(packageFd) {}

  // A folder that is known to be new and empty: no names need reading.
  void NoteNewFolder(const std::string& osFolder) { m_names[osFolder] = std::make_unique<FolderNames>(); }

  // Makes the folder name inside osFolder; osChild receives its path.
  bool MakeFolder(const std::string& osFolder, const char* name, std::string& osChild) {
    FolderNames& names = NamesOf(osFolder);
    const std::string placed = names.Place(name);
    osChild = ChildOsPath(osFolder, placed);
    if (names.IsFile(placed)) return false;
    bool made = false;
    if (!MakeExactFolder(osChild, made)) return false;
    if (made) NoteNewFolder(osChild);
    return true;
  }

  void Fail(const char* message) {
    WriteJob job;
    job.message = message;
    Push(std::move(job));
  }

  // Plans one child of a files tree whose folder is (location, folder),
  // osFolder on disk; addChildren(folder, osFolder) plans a sub-folder's
  // children.
  template <typename AddChildren>
  void AddChild(MemberKind kind, const char* name, const MemberData& data, const FilePath& folder,
                const std::string& osFolder, Coding coding, AddChildren&& addChildren) {
    // Such a name would climb out of the asset ("../x", "/x", "a/../../x")
    // or is none a file of an asset may have: left out, the asset would be
    // installed without the member and nobody told.
    if (!IsValidCDPFileName(name)) {
      m_messages.push_back(CDPMessage::kMemberNamed + EscapeControlCharacters(name ? name : "") +
                           "' cannot be written in its asset under that name.");
      Fail(m_messages.back().c_str());
      return;
    }
    switch (kind) {
      case MemberKind::kFolder: {
        // A valid name holds no separator and never starts with '.', so the
        // joined path cannot climb out of the folder.
        std::string osChild;
        if (MakeFolder(osFolder, name, osChild))
          addChildren(Joined(folder, PString(name)), osChild);
        else
          Fail(CDPMessage::kWriteFailed);
        break;
      }
      case MemberKind::kFile:
        if (IsCDPContentFileName(name)) AddFile(folder, osFolder, name, data, coding);
        break;
      case MemberKind::kOther:
        Fail(CDPMessage::kUnknownDataType);
        break;
    }
  }

  // The children of a loaded files tree.
  void AddSoupTree(const TDBTagHandle& files, const FilePath& folder, const std::string& osFolder, Coding coding) {
    const uint32_t count = files.CountTags();
    for (uint32_t i = 0; i < count; ++i) {
      PString name;
      TDBTagHandle child;
      if (!files->GetChildAt(static_cast<int32_t>(i), name, child)) break;
      const int32_t type = child->GetType();
      MemberData data;
      MemberKind kind = MemberKind::kOther;
      if (type == kSoupTypeContainer) {
        kind = MemberKind::kFolder;
      } else if (type == kSoupTypeBinary) {
        // The tag outlives the unpacking, so its bytes can be pointed at.
        kind = MemberKind::kFile;
        data.bytes = child->DataPointer();
        data.size = child->DataSize();
      }
      AddChild(kind, name.c_str(), data, folder, osFolder, coding,
               [&](const FilePath& sub, const std::string& osSub) { AddSoupTree(child, sub, osSub, coding); });
    }
  }

  void AddFile(const FilePath& folder, const std::string& osFolder, const char* name, const MemberData& data,
               Coding coding) {
    WriteJob job;
    if (!MakeJob(job, data, coding)) return;
    if (job.kind == WriteJob::kCopy) job.path = Joined(folder, PString(name));
    Place(job, osFolder, name);
  }

  void AddText(const std::string& osFolder, const char* name, std::string text) {
    WriteJob job;
    job.kind = WriteJob::kText;
    job.text = std::move(text);
    Place(job, osFolder, name);
  }

  // A file at an OS path of its own, not placed among its folder's names.
  void AddFileAt(const std::string& osPath, const FilePath& path, const MemberData& data, Coding coding) {
    WriteJob job;
    if (!MakeJob(job, data, coding)) return;
    job.path = path;
    job.osPath = osPath;
    Push(std::move(job));
  }

  bool HasFolder(const std::string& osFolder, const char* name) { return NamesOf(osFolder).Contains(name); }

  // Writes what is still planned; the first failure in planned order (with
  // the system's reason, where it gave one), null when all went well.
  PString Run() {
    Flush();
    if (!m_failure) return PString();
    if (!m_error) return PString(m_failure);
    return PString((std::string(m_failure) + ": " + std::generic_category().message(m_error) + ".").c_str());
  }

 private:
  // False when the coding is unknown: that is a failure of its own.
  bool MakeJob(WriteJob& job, const MemberData& data, Coding coding) {
    job.data = data;
    switch (coding) {
      case Coding::kPlain: job.kind = WriteJob::kPlain; return true;
      case Coding::kLZSS: job.kind = WriteJob::kLZSS; return true;
      case Coding::kFilePath: job.kind = WriteJob::kCopy; return true;
      case Coding::kUnknown: break;
    }
    Fail(CDPMessage::kUnknownCompressionFormat);
    return false;
  }

  FolderNames& NamesOf(const std::string& osFolder) {
    std::unique_ptr<FolderNames>& names = m_names[osFolder];
    if (!names) names = std::make_unique<FolderNames>(osFolder);
    return *names;
  }

  void Place(WriteJob& job, const std::string& osFolder, const char* name) {
    FolderNames& names = NamesOf(osFolder);
    const std::string placed = names.Place(name);
    // A file named again is written again after the first, as one file
    // after the other would be.
    job.serial = names.IsFile(placed);
    names.MarkFile(placed);
    job.osPath = ChildOsPath(osFolder, placed);
    Push(std::move(job));
  }

  // Planned files are written in batches, so a package of very many small
  // members never holds a plan of all of them.
  void Push(WriteJob job) {
    m_pendingBytes += job.kind == WriteJob::kText ? job.text.size() : job.data.size;
    m_jobs.push_back(std::move(job));
    if (m_jobs.size() >= kBatchFiles || m_pendingBytes >= kBatchBytes) Flush();
  }

  void Flush() {
    std::vector<WriteJob*> shared;
    uint64_t bytes = 0;
    for (WriteJob& job : m_jobs) {
      if (job.kind == WriteJob::kFail || job.serial || job.kind == WriteJob::kCopy) continue;
      shared.push_back(&job);
      bytes += job.kind == WriteJob::kText ? job.text.size() : job.data.size;
    }
    RunShared(shared, bytes);
    Scratch scratch;
    for (WriteJob& job : m_jobs)
      if (job.kind != WriteJob::kFail && (job.serial || job.kind == WriteJob::kCopy)) RunJob(job, scratch);
    for (const WriteJob& job : m_jobs) {
      if (m_failure) break;
      m_failure = job.message;
      m_error = job.error;
    }
    m_jobs.clear();
    m_pendingBytes = 0;
  }

  void RunJob(WriteJob& job, Scratch& scratch) {
    switch (job.kind) {
      case WriteJob::kPlain:
      case WriteJob::kText: job.message = WritePlain(job, m_packageFd, scratch); break;
      case WriteJob::kLZSS: job.message = WriteLZSS(job, m_packageFd, scratch); break;
      case WriteJob::kCopy: job.message = CopyNamedFile(job, m_location, m_packageFd, scratch); break;
      case WriteJob::kFail: break;
    }
  }

  struct Shared {
    UnpackPlan* plan;
    const std::vector<WriteJob*>* jobs;
    std::atomic<size_t> next{0};
  };

  static void Drain(Shared& shared) {
    Scratch scratch;
    for (size_t i = shared.next++; i < shared.jobs->size(); i = shared.next++)
      shared.plan->RunJob(*(*shared.jobs)[i], scratch);
  }
  static uint32_t DrainEntry(void* argument) {
    Drain(*static_cast<Shared*>(argument));
    return 0;
  }

  void RunShared(const std::vector<WriteJob*>& jobs, uint64_t bytes) {
    Shared shared;
    shared.plan = this;
    shared.jobs = &jobs;
    // A test's fault hook counts bytes in the order they come: it sees one
    // file after the other.
    unsigned helpers = 0;
    const bool enough = jobs.size() >= kParallelFiles && (bytes >= kParallelBytes || jobs.size() >= kParallelManyFiles);
    if (!Zun::File::GetFaultHook() && enough)
      helpers = std::min(kMostThreads, std::max(1u, std::thread::hardware_concurrency())) - 1;
    std::vector<std::unique_ptr<Zun::Thread>> threads;
    for (unsigned t = 0; t < helpers; ++t) {
      auto thread = std::make_unique<Zun::Thread>(&UnpackPlan::DrainEntry, &shared);
      if (!thread->Start()) break;
      threads.push_back(std::move(thread));
    }
    Drain(shared);
    for (auto& thread : threads) thread->Join();
  }

  PString m_location;
  int m_packageFd;
  std::deque<WriteJob> m_jobs;
  uint64_t m_pendingBytes = 0;
  const char* m_failure = nullptr;
  int m_error = 0;
  // The texts of failures that name a member; a deque keeps their places.
  std::deque<std::string> m_messages;
  std::unordered_map<std::string, std::unique_ptr<FolderNames>> m_names;
};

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
  UnpackPlan plan(location, -1);
  plan.AddSoupTree(files, folder, resolved.osPath.c_str(), CodingOf(compression));
  message = plan.Run();
}

void WriteCDPFileEntry(Zun::PString& message, const RawDataRef& data, const Zun::PString& location,
                       const Zun::FilePath& path, const Zun::PString& compression) {
  message.Reset();
  MemberData member;
  member.bytes = data.IsNone() ? nullptr : data->Data();
  member.size = data.IsNone() ? 0 : data->Size();
  FilePath full;
  const std::string osPath =
      ResolveLocationPath(location, path, full) ? Zun::ResolvePath(full.c_str()).osPath.c_str() : "";
  UnpackPlan plan(location, -1);
  plan.AddFileAt(osPath, path, member, CodingOf(compression));
  message = plan.Run();
}

namespace {

// Unpacks every entry of the package into a temporary sibling of (location,
// folder) and moves it into place whole. addFiles(index, entry, plan,
// folder, osFolder, coding) plans an entry's files.
template <typename AddFiles>
Zun::PString UnpackEntries(const TDBTagHandle& package, const Zun::PString& location, const Zun::FilePath& folder,
                           int packageFd, AddFiles addFiles) {
  FilePath target;
  if (!ResolveLocationPath(location, folder, target) || target.IsEmpty()) return PString(CDPMessage::kWriteFailed);
  target.DelSlash();
  if (Zun::File::Exists(target)) return PString(CDPMessage::kTargetExists);
  const FilePath temporary = TemporarySibling(target);
  // Folders made above the target go again on failure, like the rest.
  FilePath made(temporary);
  for (FilePath up(made); !up.PrevDir().DelSlash().IsEmpty() && !Zun::File::Exists(up);) made = up;
  if (!Zun::File::Md(temporary)) return PString(CDPMessage::kWriteFailed);

  const std::string osTemporary = Zun::ResolvePath(temporary.c_str()).osPath.c_str();
  UnpackPlan plan(PString(), packageFd);
  plan.NoteNewFolder(osTemporary);
  const PString kuidKey("kuid");
  const uint32_t count = GetCDPAssetsTable(package);
  for (uint32_t i = 0; i < count; ++i) {
    const TDBTagHandle entry = GetCDPAssetEntry(package, i);
    const KUID kuid = entry.IsNone() ? kNullKUID : entry.GetKUID(kuidKey, kNullKUID);
    if (kuid.IsNull()) {
      plan.Fail(CDPMessage::kDamaged);
      break;
    }
    const Zun::String name = KUIDToCommandString(kuid);
    std::string osAsset;
    // Two entries of one KUID would share a folder.
    if (plan.HasFolder(osTemporary, name.c_str())) {
      plan.Fail(CDPMessage::kDamaged);
      break;
    }
    if (!plan.MakeFolder(osTemporary, name.c_str(), osAsset)) {
      plan.Fail(CDPMessage::kWriteFailed);
      break;
    }
    FilePath assetFolder(temporary);
    assetFolder.AddPath(name.c_str());
    addFiles(i, entry, plan, assetFolder, osAsset, CodingOf(GetCDPEntryCompression(package, entry)));
    bool changed = false;
    TDBTagHandle config;
    StripCDPEntryToAssetConfig(entry, changed, config);
    // The whole folder is the temporary here, so the configuration needs no
    // companion file of its own.
    TBuffer text;
    WriteConfigText(text, config);
    const Zun::DynamicBuffer* bytes = text.GetBuffer();
    plan.AddText(osAsset, kConfigFileName,
                 std::string(reinterpret_cast<const char*>(bytes->Data()), bytes->DataLength()));
  }
  PString failure = plan.Run();
  if (failure.IsNull() && !Zun::File::Rename(temporary, target)) failure = PString(CDPMessage::kWriteFailed);
  if (!failure.IsNull()) Zun::File::Prune(made);
  return failure;
}

}  // namespace

Zun::PString UnpackCDPPackage(const TDBTagHandle& package, const Zun::PString& location,
                              const Zun::FilePath& folder) {
  return UnpackEntries(package, location, folder, -1,
                       [](uint32_t, const TDBTagHandle& entry, UnpackPlan& plan, const FilePath& assetFolder,
                          const std::string& osAsset, Coding coding) {
                         plan.AddSoupTree(GetCDPFilesTable(entry), assetFolder, osAsset, coding);
                       });
}

// ---- reading a package from its file ------------------------------------------

namespace {

constexpr uint32_t kHeaderBytes = 16;
constexpr size_t kWindowBytes = size_t{64} << 10;

// Reads the body of a package file front to back through a window, so
// that what is skipped is never read.
class BodyCursor {
 public:
  BodyCursor(int fd, uint32_t bodySize) : m_fd(fd), m_bodySize(bodySize), m_window(kWindowBytes) {}

  // n bytes at body offset, n no more than the window; null when the file
  // ends first. Valid until the next call.
  const uint8_t* At(uint64_t offset, size_t n) {
    if (offset + n > m_bodySize) return nullptr;
    if (offset < m_start || offset + n > m_start + m_filled) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kWindowBytes, m_bodySize - offset));
      if (!ReadPackageBytes(m_fd, kHeaderBytes + offset, m_window.data(), want)) return nullptr;
      m_start = offset;
      m_filled = want;
    }
    return m_window.data() + (offset - m_start);
  }
  // Appends the bytes [from, to) of the body to out.
  bool CopyTo(uint64_t from, uint64_t to, std::vector<uint8_t>& out) {
    while (from < to) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(to - from, kWindowBytes));
      const uint8_t* bytes = At(from, piece);
      if (!bytes) return false;
      out.insert(out.end(), bytes, bytes + piece);
      from += piece;
    }
    return true;
  }

 private:
  int m_fd;
  uint64_t m_bodySize;
  std::vector<uint8_t> m_window;
  uint64_t m_start = 0;
  size_t m_filled = 0;
};

// The head of one record, checked as the soup reader checks it: the size
// leaves room for the length byte, the name and the type byte and stays
// within the run; an aligned payload holds its padding.
struct RecordHead {
  uint64_t offset, next, payload;
  uint32_t payloadSize;
  uint8_t type;
  std::string name;  // up to the first NUL of the name field
};

enum class HeadResult { kRecord, kEnd, kBroken };

HeadResult ReadHead(BodyCursor& cursor, uint64_t offset, uint64_t end, RecordHead& out) {
  if (offset > end || end - offset < 6) return HeadResult::kEnd;
  const uint8_t* head = cursor.At(offset, 5);
  if (!head) return HeadResult::kBroken;
  const uint32_t size = LoadU32LE(head);
  const uint32_t nameBytes = head[4];
  if (!BinarySoupRecordFits(size, nameBytes, end - offset)) return HeadResult::kBroken;
  const uint8_t* rest = cursor.At(offset + 5, nameBytes + 1);
  if (!rest) return HeadResult::kBroken;
  const void* nul = nameBytes ? std::memchr(rest, 0, nameBytes) : nullptr;
  out.name.assign(reinterpret_cast<const char*>(rest),
                  nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - rest) : nameBytes);
  out.type = rest[nameBytes];
  out.offset = offset;
  out.payload = offset + 6 + nameBytes;
  out.payloadSize = size - nameBytes - 2;
  out.next = offset + 4 + uint64_t{size};
  if (out.type == kRecordAlignedBinary && BinarySoupAlignedPadding(out.payload) > out.payloadSize) return HeadResult::kBroken;
  return HeadResult::kRecord;
}

// Where an entry's files tree lies in the body.
struct FilesRun {
  bool present = false;
  uint64_t start = 0, length = 0;
  uint32_t depth = 0;
};

// The structure check of a run of records and everything below it.
bool CheckRun(BodyCursor& cursor, uint64_t start, uint64_t length, uint32_t depth) {
  const uint64_t end = start + length;
  RecordHead head;
  for (uint64_t offset = start;; offset = head.next) {
    const HeadResult result = ReadHead(cursor, offset, end, head);
    if (result == HeadResult::kBroken) return false;
    if (result == HeadResult::kEnd) return true;
    if (head.type != kRecordContainer) continue;
    if (depth >= kBinarySoupMaxDepth || !CheckRun(cursor, head.payload, head.payloadSize, depth + 1)) return false;
  }
}

// Plans a files tree as it lies in the package file, its members' data
// left there; false when the records are no longer sound.
bool AddFileTree(BodyCursor& cursor, UnpackPlan& plan, uint64_t start, uint64_t length, uint32_t depth,
                 const FilePath& folder, const std::string& osFolder, Coding coding) {
  const uint64_t end = start + length;
  RecordHead head;
  bool sound = true;
  for (uint64_t offset = start; sound; offset = head.next) {
    const HeadResult result = ReadHead(cursor, offset, end, head);
    if (result == HeadResult::kBroken) return false;
    if (result == HeadResult::kEnd) break;
    MemberKind kind = MemberKind::kOther;
    MemberData data;
    if (head.type == kRecordContainer) {
      if (depth >= kBinarySoupMaxDepth) return false;
      kind = MemberKind::kFolder;
    } else if (head.type == kRecordBinary || head.type == kRecordAlignedBinary) {
      const uint32_t padding = head.type == kRecordAlignedBinary ? BinarySoupAlignedPadding(head.payload) : 0;
      kind = MemberKind::kFile;
      data.inFile = true;
      data.offset = kHeaderBytes + head.payload + padding;
      data.size = head.payloadSize - padding;
    }
    plan.AddChild(kind, head.name.c_str(), data, folder, osFolder, coding,
                  [&](const FilePath& sub, const std::string& osSub) {
                    sound = AddFileTree(cursor, plan, head.payload, head.payloadSize, depth + 1, sub, osSub, coding);
                  });
  }
  return sound;
}

// Builds the package without the data of its entries' files: a copy of
// the body in which the files tree of each entry (the first child named
// "files", as a look-up by name finds it) is an empty container of the same
// length modulo 16, so every later payload keeps its alignment. The trees
// themselves become node lists pointing into the file.
class SkeletonBuilder {
 public:
  SkeletonBuilder(BodyCursor& cursor, std::vector<FilesRun>& entries) : m_cursor(cursor), m_entries(entries) {}

  enum class Level { kRoot, kAssets, kEntry };

  // Copies the run [start, start + length) at depth; false when the
  // structure is broken anywhere in it.
  bool CopyRun(uint64_t start, uint64_t length, uint32_t depth, Level level, size_t entry = 0) {
    const uint64_t end = start + length;
    uint64_t offset = start;
    bool namedSeen = false;
    size_t index = 0;
    RecordHead head;
    for (;; ++index) {
      const HeadResult result = ReadHead(m_cursor, offset, end, head);
      if (result == HeadResult::kBroken) return false;
      if (result == HeadResult::kEnd) break;
      if (head.type == kRecordContainer && depth >= kBinarySoupMaxDepth) return false;
      bool special = false;
      if (head.type == kRecordContainer) {
        if (level == Level::kRoot && !namedSeen && head.name == "assets") {
          if (!CopyContainer(head, depth, Level::kAssets, 0)) return false;
          special = true;
        } else if (level == Level::kAssets) {
          if (m_entries.size() <= index) m_entries.resize(index + 1);
          if (!CopyContainer(head, depth, Level::kEntry, index)) return false;
          special = true;
        } else if (level == Level::kEntry && !namedSeen && head.name == "files") {
          if (!StandIn(head, depth, entry)) return false;
          special = true;
        }
      }
      if ((level == Level::kRoot && head.name == "assets") || (level == Level::kEntry && head.name == "files"))
        namedSeen = true;
      if (!special) {
        // Checked here as well: the copy is read again as a soup, but a
        // failure found now saves that.
        if (head.type == kRecordContainer && !CheckRun(m_cursor, head.payload, head.payloadSize, depth + 1)) return false;
        if (!m_cursor.CopyTo(offset, head.next, m_body)) return false;
      }
      offset = head.next;
    }
    // Trailing bytes every reader ignores.
    return m_cursor.CopyTo(offset, end, m_body);
  }

  std::vector<uint8_t>& Body() { return m_body; }

 private:
  // A container's head as it is, its children copied by level, its size
  // fixed afterwards.
  bool CopyContainer(const RecordHead& head, uint32_t depth, Level level, size_t entry) {
    const size_t at = m_body.size();
    if (!m_cursor.CopyTo(head.offset, head.payload, m_body)) return false;
    if (!CopyRun(head.payload, head.payloadSize, depth + 1, level, entry)) return false;
    StoreU32LE(m_body.data() + at, static_cast<uint32_t>(m_body.size() - at - 4));
    return true;
  }

  // The files tree is checked and its place noted; in its place goes an
  // empty container named "files" whose name field is padded so that the
  // body shrinks by a multiple of 16.
  bool StandIn(const RecordHead& head, uint32_t depth, size_t entry) {
    if (!CheckRun(m_cursor, head.payload, head.payloadSize, depth + 1)) return false;
    m_entries[entry] = FilesRun{true, head.payload, head.payloadSize, depth + 1};
    const uint64_t length = head.next - head.offset;
    const uint32_t padding = length < 12 ? 0 : static_cast<uint32_t>((length - 12) % 16);
    if (length < 12 + padding) return m_cursor.CopyTo(head.offset, head.next, m_body);
    const uint32_t nameBytes = 6 + padding;
    uint8_t record[12 + 16] = {};
    StoreU32LE(record, nameBytes + 2);
    record[4] = static_cast<uint8_t>(nameBytes);
    std::memcpy(record + 5, "files", 5);
    record[5 + nameBytes] = kRecordContainer;
    m_body.insert(m_body.end(), record, record + 12 + padding);
    return true;
  }

  BodyCursor& m_cursor;
  std::vector<FilesRun>& m_entries;
  std::vector<uint8_t> m_body;
};

}  // namespace

struct CDPPackageFile::Impl {
  Zun::File file;
  uint32_t bodySize = 0;
  TDBTagHandle package;
  std::vector<FilesRun> entries;  // by the entry's index among the children of "assets"
};

CDPPackageFile::CDPPackageFile() : m_impl(std::make_unique<Impl>()) {}
CDPPackageFile::~CDPPackageFile() = default;

const TDBTagHandle& CDPPackageFile::Package() const { return m_impl->package; }

Zun::PString CDPPackageFile::Open(const Zun::PString& location, const Zun::FilePath& path) {
  Impl& impl = *m_impl;
  impl.file.Close();
  impl.package.Release();
  impl.entries.clear();
  if (!IsFileInFolder(location, path)) return PString(CDPMessage::kNotValid);
  const bool opened =
      location.IsEmpty() ? impl.file.Open(path, Zun::File::kRead) : impl.file.Open(location, path, Zun::File::kRead);
  if (!opened) return PString(CDPMessage::kNotValid);
  const int fd = impl.file.Handle();
  struct stat st;
  uint8_t header[kHeaderBytes];
  if (::fstat(fd, &st) != 0 || !ReadPackageBytes(fd, 0, header, sizeof header)) return PString(CDPMessage::kNotValid);
  const uint32_t version = LoadU32LE(header + 4);
  const uint32_t size = LoadU32LE(header + 12);
  // What the soup reader refuses or reads as no soup at all.
  if (LoadU32LE(header) != kBinarySoupMagic || version > 1 || size == 0 || size > kBinarySoupMaxBodyBytes ||
      uint64_t{kHeaderBytes} + size > static_cast<uint64_t>(st.st_size))
    return PString(CDPMessage::kNotValid);
  BodyCursor cursor(fd, size);
  impl.bodySize = size;
  SkeletonBuilder builder(cursor, impl.entries);
  if (!builder.CopyRun(0, size, 0, SkeletonBuilder::Level::kRoot)) return PString(CDPMessage::kNotValid);
  TBuffer skeleton;
  skeleton.WriteBytes(header, 12);
  skeleton.WriteU32(static_cast<uint32_t>(builder.Body().size()));
  skeleton.WriteBytes(builder.Body().data(), static_cast<uint32_t>(builder.Body().size()));
  skeleton.Rewind();
  TDBTagHandle package;
  ReadBinarySoupFromStream(package, skeleton);
  PString message = CheckCDPPackage(package);
  if (message.IsNull()) impl.package = std::move(package);
  return message;
}

Zun::PString CDPPackageFile::Unpack(const Zun::PString& location, const Zun::FilePath& folder) {
  const Impl& impl = *m_impl;
  if (impl.package.IsNull()) return PString(CDPMessage::kNotValid);
  BodyCursor cursor(impl.file.Handle(), impl.bodySize);
  return UnpackEntries(impl.package, location, folder, impl.file.Handle(),
                       [&](uint32_t index, const TDBTagHandle&, UnpackPlan& plan, const FilePath& assetFolder,
                           const std::string& osAsset, Coding coding) {
                         if (index >= impl.entries.size() || !impl.entries[index].present) return;
                         const FilesRun& run = impl.entries[index];
                         // The file may have changed since it was opened.
                         if (!AddFileTree(cursor, plan, run.start, run.length, run.depth, assetFolder, osAsset, coding))
                           plan.Fail(CDPMessage::kDamaged);
                       });
}

struct CDPEntryFile::Impl {
  Zun::File file;
  TDBTagHandle entry;
  FilesRun files;
};

CDPEntryFile::CDPEntryFile() : m_impl(std::make_unique<Impl>()) {}
CDPEntryFile::~CDPEntryFile() = default;

TDBTagHandle& CDPEntryFile::Entry() { return m_impl->entry; }

Zun::PString CDPEntryFile::Open(const Zun::FilePath& path) {
  Impl& impl = *m_impl;
  impl.file.Close();
  impl.entry.Release();
  impl.files = FilesRun{};
  if (!impl.file.Open(path, Zun::File::kRead)) return PString(CDPMessage::kNotValid);
  const int fd = impl.file.Handle();
  struct stat st;
  uint8_t header[kHeaderBytes];
  if (::fstat(fd, &st) != 0 || !ReadPackageBytes(fd, 0, header, sizeof header)) return PString(CDPMessage::kNotValid);
  const uint32_t size = LoadU32LE(header + 12);
  if (LoadU32LE(header) != kBinarySoupMagic || LoadU32LE(header + 4) > 1 || size == 0 ||
      size > kBinarySoupMaxBodyBytes || uint64_t{kHeaderBytes} + size > static_cast<uint64_t>(st.st_size))
    return PString(CDPMessage::kNotValid);
  BodyCursor cursor(fd, size);
  std::vector<FilesRun> runs(1);
  SkeletonBuilder builder(cursor, runs);
  // The root is the entry itself.
  if (!builder.CopyRun(0, size, 0, SkeletonBuilder::Level::kEntry, 0)) return PString(CDPMessage::kNotValid);
  TBuffer skeleton;
  skeleton.WriteBytes(header, 12);
  skeleton.WriteU32(static_cast<uint32_t>(builder.Body().size()));
  skeleton.WriteBytes(builder.Body().data(), static_cast<uint32_t>(builder.Body().size()));
  skeleton.Rewind();
  ReadBinarySoupFromStream(impl.entry, skeleton);
  if (impl.entry.IsNull()) return PString(CDPMessage::kNotValid);
  impl.files = runs[0];
  return PString();
}

namespace {

// The written records of a run in memory we wrote ourselves: (offset of
// the record, its size field, its name, its type, where its payload starts).
struct WrittenRecord {
  size_t offset = 0, payload = 0, next = 0;
  std::string name;
  uint8_t type = 0;
};

std::vector<WrittenRecord> WrittenRecords(const uint8_t* body, size_t start, size_t end) {
  std::vector<WrittenRecord> records;
  for (size_t offset = start; offset + 6 <= end;) {
    WrittenRecord r;
    r.offset = offset;
    r.next = offset + 4 + LoadU32LE(body + offset);
    const uint8_t nameBytes = body[offset + 4];
    r.name.assign(reinterpret_cast<const char*>(body + offset + 5), nameBytes ? nameBytes - 1 : 0);
    r.type = body[offset + 5 + nameBytes];
    r.payload = offset + 6 + nameBytes;
    records.push_back(r);
    offset = r.next;
  }
  return records;
}

}  // namespace

Zun::PString SaveCDPFileWithEntries(const TDBTagHandle& package, const Zun::FilePath& path,
                                    const std::vector<CDPEntryFile*>& entries) {
  // The package with every entry's "files" empty, then each of those
  // replaced by the records kept in its entry's file: the bytes are those
  // of the whole package written at once.
  TBuffer written;
  if (!WriteBinarySoup(written, package)) return PString(CDPMessage::kTooLarge);
  const Zun::DynamicBuffer* bytes = written.GetBuffer();
  const uint8_t* data = bytes->Data();
  const size_t size = bytes->DataLength();
  if (size < kHeaderBytes) return PString(CDPMessage::kSaveFailed);
  struct Splice {
    size_t from, payload, to;  // the empty "files" record in the skeleton
    const CDPEntryFile* source;
  };
  std::vector<Splice> splices;
  std::vector<size_t> grown;  // size fields of the containers around each splice
  uint64_t total = size - kHeaderBytes;
  for (const WrittenRecord& assets : WrittenRecords(data, kHeaderBytes, size)) {
    if (assets.type != kRecordContainer || assets.name != "assets") continue;
    size_t index = 0;
    for (const WrittenRecord& entry : WrittenRecords(data, assets.payload, assets.next)) {
      if (entry.type != kRecordContainer) continue;
      const CDPEntryFile* source = index < entries.size() ? entries[index] : nullptr;
      ++index;
      if (!source || !source->m_impl->files.present) continue;
      for (const WrittenRecord& files : WrittenRecords(data, entry.payload, entry.next)) {
        if (files.type != kRecordContainer || files.name != "files") continue;
        splices.push_back({files.offset, files.payload, files.next, source});
        total = total - (files.next - files.payload) + source->m_impl->files.length;
        grown.push_back(assets.offset);
        grown.push_back(entry.offset);
        break;
      }
    }
    break;
  }
  if (total > kBinarySoupMaxBodyBytes) return PString(CDPMessage::kTooLarge);
  // The size fields, grown by what the splices inside them add.
  std::unordered_map<size_t, uint64_t> sizes;
  for (size_t i = 0; i < splices.size(); ++i) {
    const Splice& splice = splices[i];
    for (size_t at : {grown[2 * i], grown[2 * i + 1], splice.from}) {
      uint64_t& field = sizes.try_emplace(at, LoadU32LE(data + at)).first->second;
      field = field - (splice.to - splice.payload) + splice.source->m_impl->files.length;
    }
  }
  const bool saved = SaveFileThrough(PString(), path, [&](TStream& out) {
    std::vector<uint8_t> piece;
    auto put = [&](const uint8_t* from, size_t n) { return out.WriteBytes(from, static_cast<uint32_t>(n)) == n; };
    // Writes the skeleton's bytes [from, to) with the grown size fields.
    auto putSkeleton = [&](size_t from, size_t to) {
      for (size_t at = from; at < to;) {
        size_t stop = to;
        size_t field = to;
        for (const auto& [offset, value] : sizes)
          if (offset >= at && offset < stop) stop = field = offset;
        if (!put(data + at, stop - at)) return false;
        at = stop;
        if (field == to) break;
        uint8_t word[4];
        StoreU32LE(word, static_cast<uint32_t>(sizes[field]));
        if (!put(word, 4)) return false;
        at += 4;
      }
      return true;
    };
    uint8_t header[kHeaderBytes];
    std::memcpy(header, data, kHeaderBytes);
    StoreU32LE(header + 12, static_cast<uint32_t>(total));
    if (!put(header, kHeaderBytes)) return false;
    size_t at = kHeaderBytes;
    for (const Splice& splice : splices) {
      // The empty record's head (size, name, type) then the kept children.
      if (!putSkeleton(at, splice.payload)) return false;
      const CDPEntryFile::Impl& source = *splice.source->m_impl;
      const FilesRun& run = source.files;
      piece.resize(kWindowBytes);
      for (uint64_t done = 0; done < run.length;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kWindowBytes, run.length - done));
        if (!ReadPackageBytes(source.file.Handle(), kHeaderBytes + run.start + done, piece.data(), n) ||
            !put(piece.data(), n))
          return false;
        done += n;
      }
      at = splice.to;
    }
    return putSkeleton(at, size);
  });
  if (saved) return PString();
  // The true reason when the file system gave one (a missing folder, a
  // full disk).
  const char* reason = Zun::File::LastFailure();
  return PString(*reason ? reason : CDPMessage::kSaveFailed);
}

Zun::PString MakeCDPEntryFromAssetFolder(TDBTagHandle& entry, const Zun::PString& location,
                                         const Zun::FilePath& folder, bool lzss, int level,
                                         std::vector<CDPMemberInFile>* inFiles) {
  entry.Release();
  FilePath full;
  if (!ResolveLocationPath(location, folder, full)) return PString(CDPMessage::kAssetFolderUnreadable);
  TDBTagHandle config;
  if (!LoadAssetFolderConfig(config, PString(), full)) return PString(CDPMessage::kAssetFolderUnreadable);
  Zun::ScopedLZSS codec;
  if (lzss && !codec.get()) return PString(CDPMessage::kUnknownCompressionType);
  TDBTagHandle files;
  files.EnsureContainer();
  CodingRoom room;
  CDPDataSetID dsid;
  const std::string failed = AddFolderTree(files, std::filesystem::path(full.c_str()), std::string(),
                                           lzss ? codec.get() : nullptr, level, room, dsid, inFiles);
  if (!failed.empty()) {
    if (inFiles) inFiles->clear();
    return PString(failed.c_str());
  }
  entry.CopySoupFrom(config);
  entry.SetContainer(PString("files"), files);
  SetCDPEntryDSID(entry, dsid);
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
