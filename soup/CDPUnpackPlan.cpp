#include "soup/CDPUnpackPlan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "foundation/compression/LZSSBlock.h"
#include "foundation/files/FolderOperations.h"
#include "foundation/files/LocationResolver.h"
#include "foundation/files/TBuffer.h"
#include "platform/os/FileCopy.h"
#include "platform/os/SystemFaults.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/PathResolver.h"
#include "soup/SoupBytes.h"

namespace CDPUnpack {

namespace {

void Keep(PString& message, const char* text) {
  if (message.IsNull()) message = PString(text);
}

constexpr uint32_t kCreateFlags = Zun::File::kCreate | Zun::File::kWrite;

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
    m_fd = OSSupport::OpenFile(osPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return m_fd >= 0 || Failed(errno);
  }
  bool Write(const uint8_t* data, size_t size) {
    size_t allowed = size;
    if (Zun::FileFaultHook* hook = Zun::File::GetFaultHook()) allowed = std::min(size, hook->AllowWrite(m_osPath, size));
    while (allowed > 0) {
      const ssize_t n = OSSupport::WriteFile(m_fd, data, allowed);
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

// A "filepath" member is two stream strings, each of at most 65,535 bytes
// (a longer one is written empty); what follows them is never read.
constexpr size_t kMostCopyRecordBytes = 2 * (4 + 65535);

// The first size bytes of a member's stored data: in place, or read from
// the package (null when the package no longer holds them, or there is no
// memory for them).
const uint8_t* StoredBytes(const MemberData& data, size_t size, int packageFd, Scratch& scratch) {
  if (!data.inFile) return data.bytes;
  uint8_t* room = scratch.Room(size);
  return room && ReadPackageBytes(packageFd, data.offset, room, size) ? room : nullptr;
}

// A member's stored bytes as they lie in the package, read in order.
class PackageSource final : public LZSSSource {
 public:
  PackageSource(int fd, uint64_t offset) : m_fd(fd), m_offset(offset) {}
  bool Get(uint8_t* to, size_t size) override {
    if (!ReadPackageBytes(m_fd, m_offset, to, size)) return false;
    m_offset += size;
    return true;
  }

 private:
  int m_fd;
  uint64_t m_offset;
};

// Plain bytes of the package go file to file inside the system where it
// can, without passing through this process at all.
const char* CopyPackageBytes(int packageFd, uint64_t offset, uint32_t size, TargetFile& target, Scratch& scratch) {
  uint64_t left = size;
  if (!Zun::File::GetFaultHook()) {
    int64_t from = static_cast<int64_t>(offset);
    while (left > 0) {
      const ssize_t n = OSSupport::CopyInsideSystem(packageFd, &from, target.Handle(), left);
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
    uint8_t* room = scratch.Room(piece);
    if (!room || !ReadPackageBytes(packageFd, offset, room, piece)) return CDPMessage::kDamaged;
    if (!target.Write(room, piece)) return CDPMessage::kWriteFailed;
    offset += piece;
    left -= piece;
  }
  return nullptr;
}

}  // namespace

FilePath Joined(const FilePath& folder, const PString& name) {
  FilePath path(folder);
  path.AddPath(name.c_str());
  return path;
}

std::string ShownMember(const std::string& member) {
  // A path of thousands of bytes is told by its two ends.
  constexpr size_t kMost = 200, kHead = 80, kTail = 100;
  if (member.size() <= kMost) return member;
  size_t head = kHead, tail = member.size() - kTail;
  // Cut between characters, not inside one of UTF-8.
  while (head > 0 && (static_cast<unsigned char>(member[head]) & 0xC0) == 0x80) --head;
  while (tail < member.size() && (static_cast<unsigned char>(member[tail]) & 0xC0) == 0x80) ++tail;
  return member.substr(0, head) + "..." + member.substr(tail);
}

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
  if (OSSupport::MakeFolder(osPath, 0777)) {
    made = true;
    return true;
  }
  struct stat st;
  return errno == EEXIST && stat(osPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A sibling of the target, unique to this process and call.
FilePath TemporarySibling(const FilePath& target) {
  FilePath temporary(target);
  temporary.DelSlash();
  std::string suffix = ".unpack-" + std::to_string(getpid()) + "-" + std::to_string(++g_unpackCounter);
  temporary.Add(suffix.c_str());
  return temporary;
}

Coding CodingOf(const PString& compression) {
  if (compression.IsEmpty()) return Coding::kPlain;
  if (std::strcmp(compression.c_str(), kCDPCompressionLZSS) == 0) return Coding::kLZSS;
  if (std::strcmp(compression.c_str(), kCDPCompressionFilePath) == 0) return Coding::kFilePath;
  return Coding::kUnknown;
}

// Reads size bytes of the package at offset in full; false when the file
// holds fewer.
namespace {
thread_local int t_readError = 0;
}  // namespace

int TakePackageReadError() {
  const int error = t_readError;
  t_readError = 0;
  return error;
}

bool ReadPackageBytes(int fd, uint64_t offset, uint8_t* to, size_t size) {
  while (size > 0) {
    const ssize_t n = OSSupport::ReadFileAt(fd, to, size, static_cast<int64_t>(offset));
    // A read the system failed is no fault of the package's bytes.
    if (n < 0) t_readError = errno;
    if (n <= 0) return false;
    to += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The write failures below leave their reason in job.error.
const char* WritePlain(WriteJob& job, int packageFd, Scratch& scratch) {
  TargetFile file;
  if (!file.Create(job.osPath.c_str())) {
    job.error = file.Error();
    job.named = true;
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
    job.named = true;
    return CDPMessage::kWriteFailed;
  }
  // The packer states the member's size in the word in front; a block that
  // gives less was cut short, which a stored block cannot tell by itself,
  // and one that gives more is not the member stated: decoding stops just
  // past the stated size, so a few bytes never claim more of the disk.
  const uint8_t* word = StoredBytes(job.data, 4, packageFd, scratch);
  if (!word) return CDPMessage::kDamaged;
  const uint32_t stated = LoadU32LE(word);
  if (stated > kMaxMemberBytes) return CDPMessage::kDecompressFailed;
  TargetSink sink(file);
  size_t produced = 0;
  LZSSStatus status;
  if (job.data.inFile) {
    // Decoded as it is read: a member of any size costs the reading and
    // decoding room of a part.
    PackageSource source(packageFd, job.data.offset + 4);
    status = LZSSDecompressStream(source, job.data.size - 4, sink, stated, produced);
  } else {
    status = LZSSDecompressToSink(std::span<const uint8_t>(word + 4, job.data.size - 4), sink, stated, produced);
  }
  const bool closed = file.Close();
  if (sink.Failed() || !closed) {
    job.error = file.Error();
    return CDPMessage::kWriteFailed;
  }
  if (status == LZSSStatus::kSourceFailed) return CDPMessage::kDamaged;
  if (status != LZSSStatus::kOk || produced != stated) return CDPMessage::kDecompressFailed;
  return nullptr;
}

// "filepath" members name a file to copy; the copy goes through the
// location words, so it runs on the calling thread.
const char* CopyNamedFile(const WriteJob& job, const PString& location, int packageFd, Scratch& scratch) {
  const size_t size = std::min<size_t>(job.data.size, kMostCopyRecordBytes);
  const uint8_t* bytes = StoredBytes(job.data, size, packageFd, scratch);
  if (!bytes && size != 0) return CDPMessage::kDamaged;
  TBuffer record;
  record.WriteBytes(bytes, static_cast<uint32_t>(size));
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

}  // namespace CDPUnpack

using namespace CDPUnpack;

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
  plan.AddSoupTree(files, folder, resolved.osPath.c_str(), std::string(), CodingOf(compression));
  message = plan.Run();
}

Zun::PString CheckCDPFilesTable(const TDBTagHandle& files, const Zun::PString& compression,
                                std::vector<std::string>* leftOut) {
  // A plan without a folder writes nothing: it only judges the members.
  UnpackPlan plan(PString(), -1);
  plan.AddSoupTree(files, FilePath(), std::string(), std::string(), CodingOf(compression));
  if (leftOut)
    for (auto& [entry, text] : plan.LeftOut()) leftOut->push_back(std::move(text));
  return plan.Run();
}

Zun::PString CheckCDPEntry(const TDBTagHandle& entry, const Zun::PString& compression,
                           std::vector<std::string>* leftOut) {
  if (CDPEntryCarriesDSID(entry) && !CDPEntryMatchesDSID(entry))
    return PString(CDPDSIDMismatch(entry.GetKUID(PString("kuid"), kNullKUID)).c_str());
  const PString refused = CheckCDPFilesTable(GetCDPFilesTable(entry), compression, leftOut);
  // Other failures (a member of no kind of file) are the unpacking's to
  // report, as it meets them.
  return IsCDPMemberRefusal(refused.c_str()) ? refused : PString();
}

bool IsCDPMemberRefusal(const char* text) {
  constexpr size_t kLength = std::char_traits<char>::length(CDPMessage::kMemberNamed) - 2;  // up to "member"
  return text && std::strncmp(text, CDPMessage::kMemberNamed, kLength) == 0;
}

std::string CDPPackageRefusal(const std::string& package, const char* text) {
  if (IsCDPMemberRefusal(text)) return "In '" + package + "': " + text;
  return "The package '" + package + "' cannot be read: " + text;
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

Zun::PString UnpackCDPPackage(const TDBTagHandle& package, const Zun::PString& location,
                              const Zun::FilePath& folder) {
  return UnpackEntries(package, location, folder, -1,
                       [](uint32_t, const TDBTagHandle& entry, UnpackPlan& plan, const FilePath& assetFolder,
                          const std::string& osAsset, Coding coding) {
                         if (CDPEntryCarriesDSID(entry) && !CDPEntryMatchesDSID(entry)) {
                           plan.Fail(CDPDSIDMismatch(entry.GetKUID(PString("kuid"), kNullKUID)));
                           return;
                         }
                         plan.AddSoupTree(GetCDPFilesTable(entry), assetFolder, osAsset, std::string(), coding);
                       });
}
