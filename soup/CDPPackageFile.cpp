#include "soup/CDPContents.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/files/FolderOperations.h"
#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/File.h"
#include "soup/BinarySoup.h"
#include "soup/CDPFile.h"
#include "soup/CDPUnpackPlan.h"
#include "soup/SoupBytes.h"
#include "soup/SoupFiles.h"

using namespace CDPUnpack;

namespace {

constexpr uint32_t kHeaderBytes = 16;
constexpr size_t kWindowBytes = size_t{64} << 10;

// Reads the body of a package file front to back through a window, so
// that what is skipped is never read.
class BodyCursor {
 public:
  // The soup's header starts at base in the file.
  BodyCursor(int fd, uint32_t bodySize, uint64_t base = 0)
      : m_fd(fd), m_base(base), m_bodySize(bodySize), m_window(kWindowBytes) {}

  // n bytes at body offset, n no more than the window; null when the file
  // ends first. Valid until the next call.
  const uint8_t* At(uint64_t offset, size_t n) {
    if (offset + n > m_bodySize) return nullptr;
    if (offset < m_start || offset + n > m_start + m_filled) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kWindowBytes, m_bodySize - offset));
      if (!ReadPackageBytes(m_fd, m_base + kHeaderBytes + offset, m_window.data(), want)) return nullptr;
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
  uint64_t m_base;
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

// Hands each record of the run to visit, in order, while it answers true;
// false when a record is broken or visit answered false.
template <typename Visit>
bool EachRecord(BodyCursor& cursor, uint64_t start, uint64_t length, Visit visit) {
  const uint64_t end = start + length;
  RecordHead head;
  for (uint64_t offset = start;; offset = head.next) {
    const HeadResult result = ReadHead(cursor, offset, end, head);
    if (result == HeadResult::kBroken) return false;
    if (result == HeadResult::kEnd) return true;
    if (!visit(head)) return false;
  }
}

// The structure check of a run of records and everything below it.
bool CheckRun(BodyCursor& cursor, uint64_t start, uint64_t length, uint32_t depth) {
  return EachRecord(cursor, start, length, [&](const RecordHead& head) {
    return head.type != kRecordContainer ||
           (depth < kBinarySoupMaxDepth && CheckRun(cursor, head.payload, head.payloadSize, depth + 1));
  });
}

// The data of a member's record: where it starts in the body, how long.
void MemberBytes(const RecordHead& head, uint64_t& start, uint32_t& size) {
  const uint32_t padding = head.type == kRecordAlignedBinary ? BinarySoupAlignedPadding(head.payload) : 0;
  start = head.payload + padding;
  size = head.payloadSize - padding;
}

// ComputeDSID of a files tree as it lies in the package file, its members
// read through the window; false when the records are no longer sound.
bool RunDSID(BodyCursor& cursor, uint64_t start, uint64_t length, uint32_t depth, CDPDataSetID& total) {
  return EachRecord(cursor, start, length, [&](const RecordHead& head) {
    if (head.type == kRecordContainer) {
      CDPDataSetID inside;
      if (depth >= kBinarySoupMaxDepth || !RunDSID(cursor, head.payload, head.payloadSize, depth + 1, inside))
        return false;
      AddDSID(total, inside);
    } else if (head.type == kRecordBinary || head.type == kRecordAlignedBinary) {
      uint64_t at = 0;
      uint32_t size = 0;
      MemberBytes(head, at, size);
      CDPDataSetHasher hasher;
      // Whole windows of whole words, so each part but the last holds whole
      // words.
      for (uint64_t done = 0; done < size;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(kWindowBytes, size - done));
        const uint8_t* bytes = cursor.At(at + done, piece);
        if (!bytes) return false;
        hasher.Add(bytes, piece);
        done += piece;
      }
      AddDSID(total, hasher.Finish(size));
    }
    return true;
  });
}

// Plans a files tree as it lies in the package file, its members' data
// left there; false when the records are no longer sound.
bool AddFileTree(BodyCursor& cursor, UnpackPlan& plan, uint64_t start, uint64_t length, uint32_t depth,
                 const FilePath& folder, const std::string& osFolder, const std::string& memberFolder, Coding coding) {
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
      kind = MemberKind::kFile;
      data.inFile = true;
      MemberBytes(head, data.offset, data.size);
      data.offset += kHeaderBytes;
    }
    plan.AddChild(kind, head.name.c_str(), data, folder, osFolder, memberFolder, coding,
                  [&](const FilePath& sub, const std::string& osSub, const std::string& memberSub) {
                    sound = AddFileTree(cursor, plan, head.payload, head.payloadSize, depth + 1, sub, osSub,
                                        memberSub, coding);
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

namespace {

// A package the system could not read says the system's reason, not that
// its bytes are no package.
PString NotRead() {
  const int error = TakePackageReadError();
  return PString(error ? std::strerror(error) : CDPMessage::kNotValid);
}

// Whether the system's reason for a failed open is the system's own
// trouble (a broken disk, no memory) rather than no readable file there.
bool SystemsTrouble(int error) {
  return error == EIO || error == ENOMEM || error == EMFILE || error == ENFILE;
}

}  // namespace

Zun::PString CDPPackageFile::Open(const Zun::PString& location, const Zun::FilePath& path) {
  Impl& impl = *m_impl;
  impl.file.Close();
  impl.package.Release();
  impl.entries.clear();
  TakePackageReadError();
  if (!IsFileInFolder(location, path)) return PString(CDPMessage::kNotValid);
  errno = 0;
  const bool opened =
      location.IsEmpty() ? impl.file.Open(path, Zun::File::kRead) : impl.file.Open(location, path, Zun::File::kRead);
  if (!opened) return PString(SystemsTrouble(errno) ? std::strerror(errno) : CDPMessage::kNotValid);
  const int fd = impl.file.Handle();
  struct stat st;
  uint8_t header[kHeaderBytes];
  if (::fstat(fd, &st) != 0 || !ReadPackageBytes(fd, 0, header, sizeof header)) return NotRead();
  const uint32_t version = LoadU32LE(header + 4);
  const uint32_t size = LoadU32LE(header + 12);
  // What the soup reader refuses or reads as no soup at all.
  if (LoadU32LE(header) != kBinarySoupMagic || version > 1 || size == 0 || size > kBinarySoupMaxBodyBytes ||
      uint64_t{kHeaderBytes} + size > static_cast<uint64_t>(st.st_size))
    return PString(CDPMessage::kNotValid);
  BodyCursor cursor(fd, size);
  impl.bodySize = size;
  SkeletonBuilder builder(cursor, impl.entries);
  if (!builder.CopyRun(0, size, 0, SkeletonBuilder::Level::kRoot)) return NotRead();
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

Zun::PString CDPPackageFile::Unpack(const Zun::PString& location, const Zun::FilePath& folder,
                                    CDPUnpackReport* report) {
  const Impl& impl = *m_impl;
  if (impl.package.IsNull()) return PString(CDPMessage::kNotValid);
  BodyCursor cursor(impl.file.Handle(), impl.bodySize);
  return UnpackEntries(
      impl.package, location, folder, impl.file.Handle(),
      [&](uint32_t index, const TDBTagHandle& entry, UnpackPlan& plan, const FilePath& assetFolder,
          const std::string& osAsset, Coding coding) {
        const bool present = index < impl.entries.size() && impl.entries[index].present;
        const FilesRun run = present ? impl.entries[index] : FilesRun{};
        // The files are read once more for their dsid before any is written:
        // a damaged package must install nothing.
        if (CDPEntryCarriesDSID(entry)) {
          CDPDataSetID dsid;
          if (present && !RunDSID(cursor, run.start, run.length, run.depth, dsid)) {
            const int error = TakePackageReadError();
            plan.Fail(error ? std::strerror(error) : CDPMessage::kDamaged);
            return;
          }
          if (DSIDToString(dsid) != entry.GetString(PString("dsid"))) {
            plan.Fail(CDPDSIDMismatch(entry.GetKUID(PString("kuid"), kNullKUID)));
            return;
          }
        }
        // The file may have changed since it was opened.
        if (present && !AddFileTree(cursor, plan, run.start, run.length, run.depth, assetFolder, osAsset,
                                    std::string(), coding)) {
          const int error = TakePackageReadError();
          plan.Fail(error ? std::strerror(error) : CDPMessage::kDamaged);
        }
      },
      report);
}

struct CDPEntryFile::Impl {
  Zun::File file;
  uint64_t base = 0;  // where the entry's soup starts in the file
  TDBTagHandle entry;
  FilesRun files;
};

CDPEntryFile::CDPEntryFile() : m_impl(std::make_unique<Impl>()) {}
CDPEntryFile::~CDPEntryFile() = default;

TDBTagHandle& CDPEntryFile::Entry() { return m_impl->entry; }

Zun::PString CDPEntryFile::Open(const Zun::FilePath& path, uint64_t at) {
  Impl& impl = *m_impl;
  impl.file.Close();
  impl.entry.Release();
  impl.files = FilesRun{};
  impl.base = at;
  if (!impl.file.Open(path, Zun::File::kRead)) return PString(CDPMessage::kNotValid);
  const int fd = impl.file.Handle();
  struct stat st;
  uint8_t header[kHeaderBytes];
  if (::fstat(fd, &st) != 0 || !ReadPackageBytes(fd, at, header, sizeof header)) return PString(CDPMessage::kNotValid);
  const uint32_t size = LoadU32LE(header + 12);
  if (LoadU32LE(header) != kBinarySoupMagic || LoadU32LE(header + 4) > 1 || size == 0 ||
      size > kBinarySoupMaxBodyBytes || at + kHeaderBytes + size > static_cast<uint64_t>(st.st_size))
    return PString(CDPMessage::kNotValid);
  BodyCursor cursor(fd, size, at);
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

namespace {

// A package laid out as the whole package written at once: the skeleton
// (the package with every entry's "files" empty), and where each entry's
// kept records go into it.
struct PackageLayout {
  struct Splice {
    size_t from, payload, to;  // the empty "files" record in the skeleton
    const CDPEntryFile* source;
  };
  TBuffer written;
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::vector<Splice> splices;
  // Size fields of the containers around the splices, grown by what the
  // splices inside them add.
  std::unordered_map<size_t, uint64_t> sizes;
  uint64_t total = 0;     // of the body
  size_t assetsEnd = 0;   // where the assets container ends, 0 when none

  PString Lay(const TDBTagHandle& package, const std::vector<CDPEntryFile*>& entries) {
    if (!WriteBinarySoup(written, package)) return PString(CDPMessage::kTooLarge);
    const Zun::DynamicBuffer* bytes = written.GetBuffer();
    data = bytes->Data();
    size = bytes->DataLength();
    if (size < kHeaderBytes) return PString(CDPMessage::kSaveFailed);
    std::vector<size_t> grown;  // the containers around each splice
    total = size - kHeaderBytes;
    for (const WrittenRecord& assets : WrittenRecords(data, kHeaderBytes, size)) {
      if (assets.type != kRecordContainer || assets.name != "assets") continue;
      assetsEnd = assets.next;
      size_t index = 0;
      for (const WrittenRecord& entry : WrittenRecords(data, assets.payload, assets.next)) {
        if (entry.type != kRecordContainer) continue;
        const CDPEntryFile* source = index < entries.size() ? entries[index] : nullptr;
        ++index;
        if (!source || !source->Kept().files.present) continue;
        for (const WrittenRecord& files : WrittenRecords(data, entry.payload, entry.next)) {
          if (files.type != kRecordContainer || files.name != "files") continue;
          splices.push_back({files.offset, files.payload, files.next, source});
          total = total - (files.next - files.payload) + source->Kept().files.length;
          grown.push_back(assets.offset);
          grown.push_back(entry.offset);
          break;
        }
      }
      break;
    }
    if (total > kBinarySoupMaxBodyBytes) return PString(CDPMessage::kTooLarge);
    for (size_t i = 0; i < splices.size(); ++i) {
      const Splice& splice = splices[i];
      for (size_t at : {grown[2 * i], grown[2 * i + 1], splice.from}) {
        uint64_t& field = sizes.try_emplace(at, LoadU32LE(data + at)).first->second;
        field = field - (splice.to - splice.payload) + splice.source->Kept().files.length;
      }
    }
    return PString();
  }

  // Where the skeleton's byte at offset lands in the package.
  uint64_t Placed(size_t offset) const {
    uint64_t at = offset;
    for (const Splice& splice : splices)
      if (splice.to <= offset) at = at - (splice.to - splice.payload) + splice.source->Kept().files.length;
    return at;
  }

  // Goes through the package in order: put(bytes, n) for what the skeleton
  // holds, kept(splice) for an entry's kept records.
  template <typename Put, typename Kept>
  bool Walk(Put&& put, Kept&& kept) const {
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
        StoreU32LE(word, static_cast<uint32_t>(sizes.at(field)));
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
      if (!putSkeleton(at, splice.payload) || !kept(splice)) return false;
      at = splice.to;
    }
    return putSkeleton(at, size);
  }
};

// Where an entry's kept records lie in its file.
uint64_t KeptAt(const CDPEntryFile::Impl& source) { return source.base + kHeaderBytes + source.files.start; }

}  // namespace

Zun::PString SaveCDPFileWithEntries(const TDBTagHandle& package, const Zun::FilePath& path,
                                    const std::vector<CDPEntryFile*>& entries) {
  // The package with every entry's "files" empty, then each of those
  // replaced by the records kept in its entry's file: the bytes are those
  // of the whole package written at once.
  PackageLayout layout;
  const PString laid = layout.Lay(package, entries);
  if (!laid.IsNull()) return laid;
  const bool saved = SaveFileThrough(PString(), path, [&](TStream& out) {
    std::vector<uint8_t> piece(kWindowBytes);
    auto put = [&](const uint8_t* from, size_t n) { return out.WriteBytes(from, static_cast<uint32_t>(n)) == n; };
    return layout.Walk(put, [&](const PackageLayout::Splice& splice) {
      const CDPEntryFile::Impl& source = splice.source->Kept();
      for (uint64_t done = 0; done < source.files.length;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kWindowBytes, source.files.length - done));
        if (!ReadPackageBytes(source.file.Handle(), KeptAt(source) + done, piece.data(), n) || !put(piece.data(), n))
          return false;
        done += n;
      }
      return true;
    });
  });
  if (saved) return PString();
  // The true reason when the file system gave one (a missing folder, a
  // full disk).
  const char* reason = Zun::File::LastFailure();
  return PString(*reason ? reason : CDPMessage::kSaveFailed);
}

uint64_t CDPNextEntryAt(const TDBTagHandle& package, const std::vector<CDPEntryFile*>& entries,
                        const Zun::PString& name) {
  PackageLayout layout;
  if (!layout.Lay(package, entries).IsNull()) return 0;
  // A record's head: its size, the length of its name with the NUL, the
  // name and the NUL, its type.
  const uint64_t head = 4 + 1 + std::strlen(name.c_str()) + 1 + 1;
  // After the entries there are; with none, the assets container comes
  // after every key the package has yet.
  if (layout.assetsEnd) return layout.Placed(layout.assetsEnd) + head;
  return layout.size + 4 + 1 + sizeof "assets" + 1 + head;
}

Zun::PString FinishCDPFileInPlace(const TDBTagHandle& package, Zun::File& file,
                                  const std::vector<CDPEntryFile*>& entries, bool& inPlace) {
  inPlace = false;
  PackageLayout layout;
  const PString laid = layout.Lay(package, entries);
  if (!laid.IsNull()) return laid;
  // Every entry's kept records must lie where the package puts them, and
  // nothing lie past its end, before a byte is written.
  uint64_t at = 0;
  const bool fits = layout.Walk([&](const uint8_t*, size_t n) { return at += n, true; },
                                [&](const PackageLayout::Splice& splice) {
                                  const CDPEntryFile::Impl& source = splice.source->Kept();
                                  if (KeptAt(source) != at) return false;
                                  at += source.files.length;
                                  return true;
                                });
  if (!fits || file.Length() < 0 || static_cast<uint64_t>(file.Length()) > at) return PString();
  inPlace = true;
  at = 0;
  const bool written = layout.Walk(
      [&](const uint8_t* from, size_t n) {
        const bool ok = file.Seek(static_cast<int64_t>(at), SEEK_SET) == static_cast<int64_t>(at) &&
                        file.Write(from, n) == n;
        at += n;
        return ok;
      },
      [&](const PackageLayout::Splice& splice) {
        at += splice.source->Kept().files.length;
        return true;
      });
  if (written && file.Flush()) return PString();
  const char* reason = Zun::File::LastFailure();
  return PString(*reason ? reason : CDPMessage::kSaveFailed);
}
