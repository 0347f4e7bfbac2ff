#include "soup/CDPContents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/files/FolderOperations.h"
#include "foundation/compression/LZSSBlock.h"
#include "foundation/compression/LZSSCompress.h"
#include "foundation/files/LocationResolver.h"
#include "foundation/files/TBuffer.h"
#include "foundation/files/TextUtilities.h"
#include "platform/os/MappedFile.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/File.h"
#include "soup/BinarySoup.h"
#include "soup/CDPFile.h"
#include "soup/CDPMemberRules.h"
#include "soup/CDPUnpackPlan.h"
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

bool IsNameCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("-&,+'._$ ()~", c) != nullptr && c != '\0';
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

// Room the probe of a folder's members codes its slices in, kept from file
// to file.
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
  MappedMember(const void* base, size_t length) : m_base(base), m_length(length) {}
  ~MappedMember() override { OSSupport::UnmapFileView(m_base, m_length); }
  const uint8_t* Bytes() const { return static_cast<const uint8_t*>(m_base); }

 private:
  const void* m_base;
  size_t m_length;
};

// Adds the member of a file stored as it is (head, then the file's size
// bytes) to files under name without reading it into memory: it is hashed
// a part at a time, and its tag views the head in a page of its own right
// before a read-only mapping of the file. False when the file cannot be
// read or mapped.
bool LeaveInFile(TDBTagHandle& files, const PString& name, const std::filesystem::path& path, size_t size,
                 const uint8_t* head, size_t headSize, CDPDataSetID& dsid, std::vector<CDPMemberInFile>& inFiles) {
  if (!TakeHeldMemberFile()) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    GiveHeldFile();
    return false;
  }
  const std::shared_ptr<const int> file = HeldFile(fd);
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
  const size_t page = OSSupport::PageSize();
  if (headSize > page) return false;
  size_t length = 0;
  void* base = OSSupport::MapFileBehindPage(fd, size, length);
  if (!base) return false;
  auto* bytes = static_cast<uint8_t*>(base);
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

// Keeps bytes coded into memory for as long as their tag lives.
class HeldBytes final : public ReferenceCountMP {
 public:
  std::vector<uint8_t> bytes;
};

// The file an entry made to be sent keeps its coded members in, one after
// the other: the large ones, and all of them once the entry holds
// kMostHeldCodeBytes in memory. It is made without a name, so nothing is
// left of it whatever ends the process, and its room is given back once its
// last holder lets go. One read-only window maps the whole of it, however
// long it grows, so a member's tag views its bytes there without a mapping
// of its own; none of them takes memory until it is read.
constexpr size_t kMostHeldCodeBytes = size_t{1} << 20;

class CodeFile {
 public:
  explicit CodeFile(std::string folder) : m_folder(std::move(folder)) {}
  bool Usable() const { return !m_folder.empty() && !m_failed; }
  // Where the next member starts; false when the file cannot be made.
  bool Begin(uint64_t& at) {
    if (!m_file && !Make()) return false;
    at = m_end;
    return true;
  }
  bool Write(uint64_t at, const uint8_t* bytes, size_t size) {
    for (size_t done = 0; done < size;) {
      const ssize_t n = pwrite(*m_file, bytes + done, size - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A full disk holds the rest of the entry in memory, as without
        // a folder.
        m_failed = true;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // The member from at up to end is kept.
  void Keep(uint64_t end) { m_end = end; }
  const std::shared_ptr<const int>& File() const { return m_file; }
  const CountedRef<MappedMember>& Window() const { return m_window; }

 private:
  bool Make() {
    // Past the shared bound the entry's coded members stay in memory, as
    // where the file cannot be written.
    if (!TakeHeldFile()) {
      m_failed = true;
      return false;
    }
    int fd = open(m_folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      // A file system without unnamed files: a name, gone at once.
      std::string name = (std::filesystem::path(m_folder) / "code-XXXXXX").string();
      fd = mkostemp(name.data(), O_CLOEXEC);
      if (fd >= 0) unlink(name.c_str());
    }
    if (fd < 0) {
      GiveHeldFile();
      m_failed = true;
      return false;
    }
    m_file = HeldFile(fd);
    // Past the file's end the window is never read: only bytes written.
    const void* base = OSSupport::MapFileWindow(fd, kBinarySoupMaxBodyBytes);
    if (!base) {
      m_file.reset();
      m_failed = true;
      return false;
    }
    m_window = CountedRef<MappedMember>::Adopt(new MappedMember(base, kBinarySoupMaxBodyBytes));
    return true;
  }

  std::string m_folder;
  std::shared_ptr<const int> m_file;
  CountedRef<MappedMember> m_window;
  uint64_t m_end = 0;
  bool m_failed = false;
};

// What every member of one entry shares while the entry is made.
struct Packing {
  Zun::Compress* codec = nullptr;  // null: members are stored as they are
  int level = 0;
  CodingRoom room;
  // Members kept in files (for an entry made to be sent), and how many
  // descriptors they hold.
  std::vector<CDPMemberInFile>* inFiles = nullptr;
  size_t filesHeld = 0;
  CodeFile codeFile{std::string()};
  // Bytes of coded members held in memory.
  size_t heldBytes = 0;
  const std::atomic<bool>* stop = nullptr;
  bool Stopped() const { return stop && stop->load(std::memory_order_relaxed); }
  // Whether some folder holds two names equal but for case: only then can
  // the entry hold members an install refuses.
  bool caseTwins = false;
};

bool HoldsCaseTwins(const std::vector<std::filesystem::directory_entry>& entries) {
  std::vector<std::string> folded;
  folded.reserve(entries.size());
  for (const auto& entry : entries) folded.push_back(CDPMemberRules::Folded(entry.path().filename().string()));
  std::sort(folded.begin(), folded.end());
  return std::adjacent_find(folded.begin(), folded.end()) != folded.end();
}

// An entry that is no longer wanted stops its file here too, a part in.
class FileSource final : public LZSSSource {
 public:
  FileSource(Zun::File& file, const Packing& packing) : m_file(file), m_packing(packing) {}
  bool Get(uint8_t* to, size_t size) override { return !m_packing.Stopped() && m_file.Read(to, size) == size; }

 private:
  Zun::File& m_file;
  const Packing& m_packing;
};

// Takes a coded member (its size, then the block) as it is made and works
// out its pair on the way. Its bytes are kept in memory, or in the entry's
// code file when it has one: from kBinarySoupLentPayloadBytes on, or from
// the start once the entry holds kMostHeldCodeBytes in memory.
class CodedMember final : public LZSSSink {
 public:
  CodedMember(CodeFile* file, bool fromStart) : m_file(file && file->Usable() ? file : nullptr) {
    m_held = CountedRef<HeldBytes>::Adopt(new HeldBytes);
    if (m_file && fromStart) {
      if (m_file->Begin(m_at))
        m_inFile = true;
      else
        m_file = nullptr;
    }
  }

  bool Put(const uint8_t* data, size_t size) override {
    Hash(data, size);
    if (m_inFile) {
      if (!m_file->Write(m_at + m_size, data, size)) return false;
      m_size += size;
      return true;
    }
    std::vector<uint8_t>& bytes = m_held->bytes;
    bytes.insert(bytes.end(), data, data + size);
    m_size += size;
    if (m_file && m_size >= kBinarySoupLentPayloadBytes) {
      if (!m_file->Begin(m_at)) {
        m_file = nullptr;
        return true;
      }
      if (!m_file->Write(m_at, bytes.data(), bytes.size())) return false;
      m_inFile = true;
      bytes = std::vector<uint8_t>();
    }
    return true;
  }

  size_t Size() const { return m_size; }
  bool InFile() const { return m_inFile; }
  CDPDataSetID Pair() const {
    CDPDataSetHasher last = m_hasher;
    last.Add(m_carry, m_carried);
    return last.Finish(static_cast<uint32_t>(m_size));
  }
  // Adds the member to files under name: a view of the code file, or the
  // bytes held.
  void AddTo(TDBTagHandle& files, const PString& name, std::vector<CDPMemberInFile>* inFiles) {
    const uint32_t total = static_cast<uint32_t>(m_size);
    if (!m_inFile) {
      m_held->bytes.shrink_to_fit();
      const uint8_t* data = m_held->bytes.data();
      AppendBinary(files, name,
                   ACSRawDataCore::NewView(data, total, CountedRef<ReferenceCountMP>::Share(m_held.Get())));
      return;
    }
    m_file->Keep(m_at + m_size);
    const uint8_t* data = m_file->Window()->Bytes() + m_at;
    AppendBinary(files, name,
                 ACSRawDataCore::NewView(data, total, CountedRef<ReferenceCountMP>::Share(m_file->Window().Get())));
    inFiles->push_back(CDPMemberInFile{data, total, 0, m_file->File(), m_at});
  }

 private:
  // Whole words only: the rest leads the next bytes.
  void Hash(const uint8_t* data, size_t size) {
    while (m_carried > 0 && m_carried < 4 && size > 0) {
      m_carry[m_carried++] = *data++;
      --size;
    }
    if (m_carried == 4) {
      m_hasher.Add(m_carry, 4);
      m_carried = 0;
    }
    const size_t whole = size & ~size_t{3};
    m_hasher.Add(data, whole);
    for (size_t i = whole; i < size; ++i) m_carry[m_carried++] = data[i];
  }

  CodeFile* m_file;
  CountedRef<HeldBytes> m_held;
  bool m_inFile = false;
  uint64_t m_at = 0;
  size_t m_size = 0;
  CDPDataSetHasher m_hasher;
  uint8_t m_carry[4] = {};
  size_t m_carried = 0;
};

enum class Coded { kYes, kStored, kUnreadable, kFailed };

// Codes the file a part at a time into a member of its size (u32) and the
// block, which is never held whole unless there is no code file to hold it;
// kStored when the block is the stored form, which the caller makes.
Coded CodeFileMember(TDBTagHandle& files, const PString& name, Zun::File& file, size_t size, Packing& packing,
                     CDPDataSetID& dsid) {
  for (CodeFile* codeFile : {&packing.codeFile, static_cast<CodeFile*>(nullptr)}) {
    if (codeFile && !codeFile->Usable()) continue;
    if (file.Seek(0, 0) < 0) return Coded::kUnreadable;
    CodedMember member(packing.inFiles ? codeFile : nullptr, packing.heldBytes >= kMostHeldCodeBytes);
    uint8_t head[4];
    StoreU32LE(head, static_cast<uint32_t>(size));
    member.Put(head, sizeof head);
    FileSource source(file, packing);
    size_t written = 0;
    // The block may be at most 12 bytes longer than the file, else it is
    // stored: what the members of every package have been.
    switch (LZSSCompressStream(source, size, packing.level, size + 12, member, written)) {
      case LZSSStreamStatus::kCoded:
        dsid = member.Pair();
        if (!member.InFile()) packing.heldBytes += member.Size();
        member.AddTo(files, name, packing.inFiles);
        return Coded::kYes;
      case LZSSStreamStatus::kStored:
        return Coded::kStored;
      case LZSSStreamStatus::kSourceFailed:
        return Coded::kUnreadable;
      case LZSSStreamStatus::kSinkFailed:
        break;  // the code file could not be written: once more in memory
    }
  }
  return Coded::kFailed;
}

// Adds the file at path to files under name: its bytes as they are without a
// codec, else its size (u32) and one LZSS block of them; dsid receives the
// member's pair. "" on success, else why not, naming the file by its path
// below the asset folder.
std::string StoreFile(TDBTagHandle& files, const PString& name, const std::filesystem::path& path,
                      const std::string& relative, Packing& packing, CDPDataSetID& dsid) {
  std::string unreadable = std::string(CDPMessage::kAssetFolderUnreadable) + ": '" + relative + "' cannot be read";
  Zun::File file;
  errno = 0;
  const int64_t length = file.Open(FilePath(path.c_str()), Zun::File::kRead) ? file.Length() : -1;
  // The system's reason, where it gave one ("Too many open files").
  if (length < 0 && errno != 0) unreadable += std::string(": ") + std::strerror(errno);
  if (length >= 0 && static_cast<uint64_t>(length) >= kMaxMemberBytes)
    return "The file '" + relative + "' is too large for a package: " + CDPMessage::kMemberLimit + ".";
  if (length < 0) return unreadable;
  const size_t size = static_cast<size_t>(length);
  dsid = CDPDataSetID();
  Zun::Compress* codec = packing.codec;
  const size_t front = codec ? 5 : 0;
  if (size + front == 0) {
    AppendBinary(files, name, nullptr, 0);
    return std::string();
  }
  if (codec && WorthCoding(codec, file, size, packing.level, packing.room)) {
    switch (CodeFileMember(files, name, file, size, packing, dsid)) {
      case Coded::kYes:
        return std::string();
      case Coded::kUnreadable:
        return packing.Stopped() ? CDPMessage::kStopped : unreadable;
      case Coded::kFailed:
        return "The file '" + relative + "' could not be compressed";
      case Coded::kStored:
        if (file.Seek(0, 0) < 0) return unreadable;
        break;
    }
  }
  // Stored as it is: its size, the plain block's header byte (method 0),
  // the bytes. Each member left in its file holds a descriptor until the
  // entry is sent: past a bound they are read in as before. One that cannot
  // be left so (the system would not map it) is read in too.
  std::vector<CDPMemberInFile>* inFiles = packing.inFiles;
  if (inFiles && size + front >= kBinarySoupLentPayloadBytes && packing.filesHeld < kMostMembersInFiles) {
    uint8_t head[5] = {};
    StoreU32LE(head, static_cast<uint32_t>(size));
    if (LeaveInFile(files, name, path, size, head, front, dsid, *inFiles)) {
      ++packing.filesHeld;
      return std::string();
    }
  }
  // Past the entry's bound in memory, a small member goes to the code file
  // as a coded one would.
  if (inFiles && packing.heldBytes >= kMostHeldCodeBytes && packing.codeFile.Usable()) {
    CodedMember member(&packing.codeFile, true);
    if (member.InFile()) {
      uint8_t head[5] = {};
      StoreU32LE(head, static_cast<uint32_t>(size));
      bool whole = member.Put(head, front);
      uint8_t part[16384];
      for (size_t done = 0; whole && done < size;) {
        const size_t n = std::min(sizeof part, size - done);
        if (file.Read(part, n) != n) return unreadable;
        whole = member.Put(part, n);
        done += n;
      }
      if (whole) {
        dsid = member.Pair();
        member.AddTo(files, name, inFiles);
        return std::string();
      }
      if (file.Seek(0, 0) < 0) return unreadable;
    }
  }
  // The file is read once, straight into the member.
  packing.heldBytes += size + front;
  CDPDataSetHasher hasher;
  RawDataRef read = ACSRawDataCore::NewRawDataFilled(static_cast<uint32_t>(size + front), [&](uint8_t* to) {
    if (codec) {
      StoreU32LE(to, static_cast<uint32_t>(size));
      to[4] = 0;
    }
    return ReadHashing(file, to, front, size, hasher);
  });
  if (read.IsNone()) return unreadable;
  dsid = hasher.Finish(static_cast<uint32_t>(size + front));
  AppendBinary(files, name, std::move(read));
  return std::string();
}

// The folder's content files, sorted by name, sub-folders as containers;
// prefix is the folder's path below the asset folder. "" on success, else
// what failed.
std::string AddFolderTree(TDBTagHandle& files, const std::filesystem::path& folder, const std::string& prefix,
                          Packing& packing, CDPDataSetID& dsid) {
  const bool top = prefix.empty();
  std::error_code error;
  std::vector<std::filesystem::directory_entry> entries;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.push_back(*it);
  if (error) return CDPMessage::kAssetFolderUnreadable;
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  if (!packing.caseTwins) packing.caseTwins = HoldsCaseTwins(entries);
  for (const auto& entry : entries) {
    if (packing.Stopped()) return CDPMessage::kStopped;
    const std::string name = entry.path().filename().string();
    if (!IsValidCDPFileName(name.c_str())) continue;
    // Links are not followed: a link loop would never end, and a package
    // carries what lies in the folder itself.
    if (entry.is_symlink(error)) continue;
    if (entry.is_directory(error)) {
      TDBTagHandle sub;
      sub.EnsureContainer();
      CDPDataSetID inside;
      if (std::string failed = AddFolderTree(sub, entry.path(), prefix + name + "/", packing, inside);
          !failed.empty())
        return failed;
      AddDSID(dsid, inside);
      files.EnsureContainer();
      files->AddChild(PString(name.c_str()), sub);
      continue;
    }
    if (!entry.is_regular_file(error) || !IsCDPContentFileName(name.c_str())) continue;
    if (top && IsCDPConfigFileName(name.c_str())) continue;
    CDPDataSetID member;
    if (std::string failed = StoreFile(files, PString(name.c_str()), entry.path(), prefix + name, packing, member);
        !failed.empty())
      return failed;
    AddDSID(dsid, member);
  }
  return std::string();
}

std::atomic<size_t> g_heldFiles{0};
std::atomic<size_t> g_heldFileLimit{SIZE_MAX};

}  // namespace

namespace {

bool TakeHeldFileBelow(size_t bound) {
  size_t held = g_heldFiles.load();
  do {
    if (held >= bound) return false;
  } while (!g_heldFiles.compare_exchange_weak(held, held + 1));
  return true;
}

}  // namespace

bool TakeHeldFile() { return TakeHeldFileBelow(g_heldFileLimit.load()); }

bool TakeHeldMemberFile() { return TakeHeldFileBelow(g_heldFileLimit.load() / 2); }

void GiveHeldFile() { g_heldFiles.fetch_sub(1); }

void SetHeldFileLimit(size_t limit) { g_heldFileLimit.store(limit); }

std::shared_ptr<const int> HeldFile(int fd) {
  if (fd < 0) return nullptr;
  return std::shared_ptr<const int>(new int(fd), [](const int* held) {
    close(*held);
    delete held;
    GiveHeldFile();
  });
}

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

bool IsCDPConfigFileName(const char* name) {
  return name && (strcasecmp(name, "config.txt") == 0 || strcasecmp(name, "config.chump") == 0);
}

Zun::PString MakeCDPEntryFromAssetFolder(TDBTagHandle& entry, const Zun::PString& location,
                                         const Zun::FilePath& folder, bool lzss, int level,
                                         std::vector<CDPMemberInFile>* inFiles, const std::string& codeFolder,
                                         const std::atomic<bool>* stop) {
  entry.Release();
  FilePath full;
  if (!ResolveLocationPath(location, folder, full)) return PString(CDPMessage::kAssetFolderUnreadable);
  TDBTagHandle config;
  if (!LoadAssetFolderConfig(config, PString(), full)) return PString(CDPMessage::kAssetFolderUnreadable);
  Zun::ScopedLZSS codec;
  if (lzss && !codec.get()) return PString(CDPMessage::kUnknownCompressionType);
  TDBTagHandle files;
  files.EnsureContainer();
  Packing packing;
  packing.codec = lzss ? codec.get() : nullptr;
  packing.level = level;
  packing.inFiles = inFiles;
  packing.stop = stop;
  if (inFiles) packing.codeFile = CodeFile(codeFolder);
  CDPDataSetID dsid;
  const std::string failed =
      AddFolderTree(files, std::filesystem::path(full.c_str()), std::string(), packing, dsid);
  if (!failed.empty()) {
    if (inFiles) inFiles->clear();
    return PString(failed.c_str());
  }
  // A package no install would take is not made: members the install's
  // rules refuse (two names one file on a system that folds case) are named
  // now, by the packer, as the install would name them. Only names equal but
  // for case in one folder can make such members, so only then is the whole
  // tree checked, which costs a table of every member's path.
  if (packing.caseTwins) {
    const PString refused = CheckCDPFilesTable(files, PString(lzss ? kCDPCompressionLZSS : ""));
    if (IsCDPMemberRefusal(refused.c_str())) {
      if (inFiles) inFiles->clear();
      return refused;
    }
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
