#pragma once
// What the parts of unpacking share: the plan of one unpack, which both
// the unpacking of a loaded package and that of a package file drive, and
// the bounds an entry's files keep. Private to soup/.

#include <dirent.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/files/LocationResolver.h"
#include "foundation/files/TBuffer.h"
#include "foundation/files/TextUtilities.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/PathResolver.h"
#include "platform/zun/standard/Thread.h"
#include "soup/BinarySoup.h"
#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/CDPMemberRules.h"
#include "soup/ConfigText.h"
#include "soup/KUIDForms.h"
#include "soup/TDBTagHandle.h"

// One member never decodes to more than this: a few bytes of a hostile
// package must not claim the machine's memory.
constexpr size_t kMaxMemberBytes = size_t{1} << 30;

constexpr const char* kConfigFileName = "config.txt";

namespace CDPUnpack {

using Zun::FilePath;
using Zun::PString;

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
  static std::string Folded(const char* name) { return CDPMemberRules::Folded(name); }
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

enum class Coding { kPlain, kLZSS, kFilePath, kUnknown };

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
  uint32_t entry = kCDPEntryNotFound;  // the package entry it belongs to
  const char* message = nullptr;
  int error = 0;        // the system's reason for message, when it has one
  std::string member;   // its path in the asset, named when its file cannot be made
  bool named = false;   // the failure is the making of that file
};

// Reading room of one thread, kept from member to member. It grows without
// being cleared: every byte is read into before it is used.
struct Scratch {
  uint8_t* Room(size_t bytes) {
    if (bytes > size) {
      room.reset(new (std::nothrow) uint8_t[bytes]);
      size = room ? bytes : 0;
    }
    return room.get();
  }
  std::unique_ptr<uint8_t[]> room;
  size_t size = 0;
};

// The plan's steps, defined in CDPUnpackPlan.cpp.
FilePath Joined(const FilePath& folder, const PString& name);
// The member path as a message shows it: shortened in the middle when long.
std::string ShownMember(const std::string& member);
std::string ChildOsPath(const std::string& osFolder, const std::string& name);
bool MakeExactFolder(const std::string& osPath, bool& made);
FilePath TemporarySibling(const FilePath& target);
Coding CodingOf(const PString& compression);
bool ReadPackageBytes(int fd, uint64_t offset, uint8_t* to, size_t size);
// The system's reason (an errno value) of this thread's last package read
// that the system failed, taken: 0 when none did since.
int TakePackageReadError();
const char* WritePlain(WriteJob& job, int packageFd, Scratch& scratch);
const char* WriteLZSS(WriteJob& job, int packageFd, Scratch& scratch);
const char* CopyNamedFile(const WriteJob& job, const PString& location, int packageFd, Scratch& scratch);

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

  // The members planned next are those of the package's entry index: each
  // entry keeps the member rules on its own.
  void BeginEntry(uint32_t index) {
    m_entry = index;
    m_rules = CDPMemberRules();
  }

  // A folder that is known to be new and empty: no names need reading.
  void NoteNewFolder(const std::string& osFolder) { m_names[osFolder] = std::make_unique<FolderNames>(); }

  // Makes the folder name inside osFolder; osChild receives its path.
  // error receives the system's reason when it refused the folder.
  bool MakeFolder(const std::string& osFolder, const char* name, std::string& osChild, int* error = nullptr) {
    FolderNames& names = NamesOf(osFolder);
    const std::string placed = names.Place(name);
    osChild = ChildOsPath(osFolder, placed);
    if (names.IsFile(placed)) return false;
    bool made = false;
    errno = 0;
    if (!MakeExactFolder(osChild, made)) {
      if (error) *error = errno;
      return false;
    }
    if (made) NoteNewFolder(osChild);
    return true;
  }

  void Fail(const char* message) {
    WriteJob job;
    job.message = message;
    Push(std::move(job));
  }
  void Fail(std::string message) {
    m_messages.push_back(std::move(message));
    Fail(m_messages.back().c_str());
  }

  // Plans one child of a files tree whose folder is (location, folder),
  // osFolder on disk, memberFolder in the asset ("" at its top, else ending
  // in "/"); addChildren(folder, osFolder, memberFolder) plans a
  // sub-folder's children. With osFolder empty the children are only
  // checked, and nothing of them is written.
  template <typename AddChildren>
  void AddChild(MemberKind kind, const char* name, const MemberData& data, const FilePath& folder,
                const std::string& osFolder, const std::string& memberFolder, Coding coding,
                AddChildren&& addChildren) {
    // Such a name would climb out of the asset ("../x", "/x", "a/../../x")
    // or is none a file of an asset may have: left out, the asset would be
    // installed without the member and nobody told.
    if (!IsValidCDPFileName(name)) {
      Fail(CDPMessage::kMemberNamed + EscapeControlCharacters(memberFolder + (name ? name : "")) +
           "' cannot be written in its asset under that name.");
      return;
    }
    const std::string member = memberFolder + name;
    switch (kind) {
      case MemberKind::kFolder: {
        // A valid name holds no separator and never starts with '.', so the
        // joined path cannot climb out of the folder. Where a member file of
        // that name goes no folder can: its members are checked only, so
        // that the refusal names one of them.
        std::string osChild;
        int error = 0;
        if (osFolder.empty() || m_rules.IsFile(member) || MakeFolder(osFolder, name, osChild, &error))
          addChildren(Joined(folder, PString(name)), osChild, member + "/");
        else
          FailToMake(member, error);
        break;
      }
      case MemberKind::kFile:
        switch (m_rules.File(member, coding == Coding::kFilePath)) {
          case CDPMemberRules::Verdict::kWrite:
            if (!osFolder.empty()) AddFile(folder, osFolder, name, member, data, coding);
            break;
          case CDPMemberRules::Verdict::kLeaveOut:
            m_leftOut.emplace_back(m_entry, m_rules.Text());
            break;
          case CDPMemberRules::Verdict::kRefuse:
            Fail(m_rules.Text());
            break;
        }
        break;
      case MemberKind::kOther:
        Fail(CDPMessage::kUnknownDataType);
        break;
    }
  }

  // The children of a loaded files tree.
  void AddSoupTree(const TDBTagHandle& files, const FilePath& folder, const std::string& osFolder,
                   const std::string& memberFolder, Coding coding) {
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
      AddChild(kind, name.c_str(), data, folder, osFolder, memberFolder, coding,
               [&](const FilePath& sub, const std::string& osSub, const std::string& memberSub) {
                 AddSoupTree(child, sub, osSub, memberSub, coding);
               });
    }
  }

  void AddFile(const FilePath& folder, const std::string& osFolder, const char* name, const std::string& member,
               const MemberData& data, Coding coding) {
    WriteJob job;
    if (!MakeJob(job, data, coding)) return;
    job.member = member;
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

  // The warnings of the members left out, by entry.
  std::vector<std::pair<uint32_t, std::string>>& LeftOut() { return m_leftOut; }
  // The entry of the failure Run gave.
  uint32_t FailedEntry() const { return m_failedEntry; }

  // Writes what is still planned; the first failure in planned order (with
  // the system's reason, where it gave one), null when all went well.
  PString Run() {
    Flush();
    if (!m_failure) return PString();
    std::string text = m_failure;
    if (!m_failedMember.empty())
      text += ": the package member '" + ShownMember(m_failedMember) + "' could not be made";
    if (m_error) text += ": " + std::generic_category().message(m_error);
    if (!m_failedMember.empty() || m_error) text += ".";
    return PString(text.c_str());
  }

 private:
  // A member whose folder or file the system would not make: the member is
  // named, as its path may be what the system refused.
  void FailToMake(const std::string& member, int error) {
    WriteJob job;
    job.message = CDPMessage::kWriteFailed;
    job.error = error;
    job.member = member;
    job.named = true;
    Push(std::move(job));
  }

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
    job.entry = m_entry;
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
      m_failedEntry = job.entry;
      if (job.message && job.named) m_failedMember = EscapeControlCharacters(job.member);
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
  std::string m_failedMember;
  // The texts of failures that name a member; a deque keeps their places.
  std::deque<std::string> m_messages;
  uint32_t m_entry = kCDPEntryNotFound;
  uint32_t m_failedEntry = kCDPEntryNotFound;
  CDPMemberRules m_rules;
  std::vector<std::pair<uint32_t, std::string>> m_leftOut;
  std::unordered_map<std::string, std::unique_ptr<FolderNames>> m_names;
};

// Unpacks every entry of the package into a temporary sibling of (location,
// folder) and moves it into place whole. addFiles(index, entry, plan,
// folder, osFolder, coding) plans an entry's files. report, when given,
// receives what the plan says besides its failure.
// A folder of the unpacking the system would not make or rename, named
// with the system's reason.
inline std::string FolderNotWritten(const char* what, const std::string& path, int error) {
  return std::string(CDPMessage::kWriteFailed) + ": the folder '" + path + "' could not be " + what +
         (error ? ": " + std::string(std::strerror(error)) : std::string());
}

template <typename AddFiles>
Zun::PString UnpackEntries(const TDBTagHandle& package, const Zun::PString& location, const Zun::FilePath& folder,
                           int packageFd, AddFiles addFiles, CDPUnpackReport* report = nullptr) {
  FilePath target;
  if (!ResolveLocationPath(location, folder, target) || target.IsEmpty()) return PString(CDPMessage::kWriteFailed);
  target.DelSlash();
  if (Zun::File::Exists(target)) return PString(CDPMessage::kTargetExists);
  const FilePath temporary = TemporarySibling(target);
  // Folders made above the target go again on failure, like the rest.
  FilePath made(temporary);
  for (FilePath up(made); !up.PrevDir().DelSlash().IsEmpty() && !Zun::File::Exists(up);) made = up;
  errno = 0;
  if (!Zun::File::Md(temporary)) return PString(FolderNotWritten("made", temporary.c_str(), errno).c_str());

  const std::string osTemporary = Zun::ResolvePath(temporary.c_str()).osPath.c_str();
  UnpackPlan plan(PString(), packageFd);
  plan.NoteNewFolder(osTemporary);
  const PString kuidKey("kuid");
  const uint32_t count = GetCDPAssetsTable(package);
  for (uint32_t i = 0; i < count; ++i) {
    const TDBTagHandle entry = GetCDPAssetEntry(package, i);
    plan.BeginEntry(i);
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
    if (int error = 0; !plan.MakeFolder(osTemporary, name.c_str(), osAsset, &error)) {
      plan.Fail(FolderNotWritten("made", osAsset, error));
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
  if (report) {
    report->leftOut = std::move(plan.LeftOut());
    report->failedEntry = plan.FailedEntry();
  }
  errno = 0;
  if (failure.IsNull() && !Zun::File::Rename(temporary, target))
    failure = PString(FolderNotWritten("renamed", temporary.c_str(), errno).c_str());
  if (!failure.IsNull()) Zun::File::Prune(made);
  return failure;
}

}  // namespace CDPUnpack
