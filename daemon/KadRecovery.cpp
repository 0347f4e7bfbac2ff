#include "daemon/KadRecovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <utility>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "assetdb/KADInstallationPaths.h"
#include "daemon/KadDatabase.h"
#include "daemon/KadOperations.h"
#include "daemon/KadTransfers.h"
#include "foundation/files/LogMessage.h"
#include "platform/os/DurableFiles.h"
#include "platform/os/FileCopy.h"
#include "platform/os/PrivateFiles.h"
#include "platform/os/SystemFaults.h"

namespace Kad {

namespace fs = std::filesystem;

std::string StagingFolderPath() {
  const std::string cache = GetCacheFolderPath().c_str();
  return cache.empty() ? cache : (fs::path(cache) / "kad-staging").string();
}

std::string BackupPathFor(const std::string& name) {
  const fs::path backups = GetDataFolderPath(Zun::PString("backups")).c_str();
  const std::string stem = name + "." + std::to_string(static_cast<long long>(std::time(nullptr)));
  fs::path candidate = backups / stem;
  std::error_code ec;
  for (int n = 1; fs::exists(candidate, ec) && n < 10000; ++n) candidate = backups / (stem + "." + std::to_string(n));
  return candidate.string();
}

namespace {

std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

// A descriptor closed when it goes.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Read and written in pieces: the fallback where the system cannot copy
// between the two files itself.
std::error_code CopyByReadAndWrite(int in, int out) {
  std::vector<char> piece(size_t{1} << 20);
  for (;;) {
    const ssize_t got = OSSupport::ReadFile(in, piece.data(), piece.size());
    if (got < 0) return LastError();
    if (got == 0) return {};
    if (!OSSupport::WriteWhole(out, piece.data(), static_cast<size_t>(got))) return LastError();
  }
}

}  // namespace

namespace {

// The open file in, whose fstat is st, to a new file to (never one already
// there), with st's mode or mode itself.
std::error_code CopyOpenFile(int in, const struct stat& st, const std::string& to, int mode) {
  Descriptor out;
  out.fd = OSSupport::OpenFile(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                               static_cast<mode_t>(mode < 0 ? st.st_mode & 07777 : mode));
  if (out.fd < 0) return LastError();
  if (mode >= 0 && ::fchmod(out.fd, static_cast<mode_t>(mode)) != 0) return LastError();
  // The system copies inside itself where it can; each call's result is
  // its own, so a disk that fills up says so.
  bool inside = true;
  while (inside) {
    const ssize_t n = OSSupport::CopyInsideSystem(in, nullptr, out.fd, size_t{1} << 30);
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EINTR) continue;
    // Not every file system (nor every pair of them) copies inside the
    // system; nothing was written by the call that said so.
    if (!OSSupport::CannotCopyInsideSystem(errno)) return LastError();
    inside = false;
  }
  if (!inside)
    if (const std::error_code ec = CopyByReadAndWrite(in, out.fd)) return ec;
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) return LastError();
  return {};
}

}  // namespace

std::error_code CopyPlainFile(const std::string& from, const std::string& to, int mode) {
  Descriptor in;
  in.fd = OSSupport::OpenFile(from, O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) return LastError();
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return LastError();
  return CopyOpenFile(in.fd, st, to, mode);
}

namespace {

// The entry name of the folder open as folder, which a look just now saw
// as a folder or a plain file, copied to target. Each is opened by its
// folder's descriptor, never by a path: the folder may be another user's,
// who may swap an entry for a link or a fifo between the look and the
// open, and what is opened is what is judged (O_NOFOLLOW, O_NONBLOCK, then
// fstat). Something else found there is left out as the look would have.
std::error_code CopyTreeAt(int folder, const std::string& from, const std::string& to,
                           std::vector<EntryLeftOut>* leftOut, const std::string& prefix);

// Leaves the entry out when told where (true), naming why; false when
// the copy has nowhere to name it.
bool LeaveOut(std::vector<EntryLeftOut>* leftOut, const std::string& below, const char* why) {
  if (!leftOut) return false;
  leftOut->push_back({below, why});
  return true;
}

bool LeaveOut(std::vector<EntryLeftOut>* leftOut, const std::string& below, bool link) {
  return LeaveOut(leftOut, below, link ? "it is a link" : "it is not a plain file");
}

// A second name (hard link) that another user made in a folder of his for
// a file he does not own, the installing user's own private file above
// all: copying it would hand its bytes to whoever made the name. A folder
// of one's own, or a file its folder's owner owns, is taken as it is.
bool IsForeignSecondName(const struct stat& file, uid_t folderOwner) {
  return folderOwner != ::geteuid() && file.st_nlink > 1 && file.st_uid != folderOwner;
}

// source: the entry's path, for the fault seam and for nothing else.
std::error_code CopyEntry(int folder, uid_t folderOwner, const char* name, const std::string& source,
                          const std::string& target, std::vector<EntryLeftOut>* leftOut, const std::string& below) {
  struct stat look {};
  if (::fstatat(folder, name, &look, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
  if (S_ISLNK(look.st_mode)) {
    if (LeaveOut(leftOut, below, true)) return {};
    std::error_code ec;
    std::vector<char> text(static_cast<size_t>(look.st_size > 0 ? look.st_size : 4096) + 1);
    const ssize_t n = ::readlinkat(folder, name, text.data(), text.size());
    if (n < 0) return LastError();
    if (static_cast<size_t>(n) >= text.size()) return std::make_error_code(std::errc::io_error);
    fs::create_symlink(std::string(text.data(), static_cast<size_t>(n)), target, ec);
    return ec;
  }
  if (!S_ISDIR(look.st_mode) && !S_ISREG(look.st_mode)) {
    if (LeaveOut(leftOut, below, false)) return {};
    return std::make_error_code(std::errc::not_supported);
  }
  const bool isFolder = S_ISDIR(look.st_mode);
  if (const int injected = OSSupport::InjectedFault(OSSupport::SystemCall::kOpen, source))
    return std::error_code(injected, std::generic_category());
  Descriptor in;
  in.fd = ::openat(folder, name,
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (isFolder ? O_DIRECTORY : 0));
  if (in.fd < 0) {
    // Swapped since the look: a link (ELOOP, or ENOTDIR where a folder
    // was), or something else where a folder was; a fifo would open at
    // once, and be judged below.
    const std::error_code failed = LastError();
    if (failed != std::errc::too_many_symbolic_link_levels && failed != std::errc::not_a_directory) return failed;
    const bool link = ::fstatat(folder, name, &look, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(look.st_mode);
    if (LeaveOut(leftOut, below, link)) return {};
    return failed;
  }
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return LastError();
  if (isFolder && S_ISDIR(st.st_mode)) return CopyTreeAt(in.fd, source, target, leftOut, below + "/");
  if (!isFolder && S_ISREG(st.st_mode)) {
    if (!IsForeignSecondName(st, folderOwner)) return CopyOpenFile(in.fd, st, target, -1);
    if (LeaveOut(leftOut, below, "it is another name of a file its folder's owner does not own")) return {};
    return std::make_error_code(std::errc::permission_denied);
  }
  if (LeaveOut(leftOut, below, false)) return {};
  return std::make_error_code(std::errc::not_supported);
}

std::error_code CopyTreeAt(int folder, const std::string& from, const std::string& to,
                           std::vector<EntryLeftOut>* leftOut, const std::string& prefix) {
  struct stat st {};
  if (::fstat(folder, &st) != 0) return LastError();
  std::error_code ec;
  if (!fs::is_directory(to, ec)) {
    ec.clear();
    if (!OSSupport::MakeFolder(to, st.st_mode & 07777)) return LastError();
  }
  // The listing reads through a descriptor of its own, closed with it.
  const int listed = ::dup(folder);
  if (listed < 0) return LastError();
  DIR* dir = ::fdopendir(listed);
  if (!dir) {
    const std::error_code failed = LastError();
    ::close(listed);
    return failed;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  const int listError = errno;
  ::closedir(dir);
  if (listError != 0) return std::error_code(listError, std::generic_category());
  for (const std::string& name : names) {
    ec = CopyEntry(folder, st.st_uid, name.c_str(), (fs::path(from) / name).string(), (fs::path(to) / name).string(),
                   leftOut, prefix + name);
    if (ec) break;
  }
  return ec;
}

}  // namespace

std::error_code CopyFolderTree(const std::string& from, const std::string& to, std::vector<EntryLeftOut>* leftOut) {
  // The folder named is followed when it is a link; nothing below it is.
  Descriptor folder;
  folder.fd = OSSupport::OpenFile(from, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (folder.fd < 0) return LastError();
  std::error_code ec = CopyTreeAt(folder.fd, from, to, leftOut, std::string());
  // Named in one order whatever order the folder lists them in.
  if (leftOut)
    std::sort(leftOut->begin(), leftOut->end(),
              [](const EntryLeftOut& a, const EntryLeftOut& b) { return a.path < b.path; });
  return ec;
}

namespace {

std::string Reason(int error) { return std::error_code(error, std::generic_category()).message(); }

// What a tree holds: its plain files and its folders (root first); links
// are neither, their entries are their folder's.
struct TreeEntries {
  std::vector<std::string> files;
  std::vector<std::string> folders;
};

std::error_code ListTree(const std::string& root, TreeEntries& out) {
  std::error_code ec;
  out.folders.push_back(root);
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(status))
      out.folders.push_back(it->path().string());
    else if (fs::is_regular_file(status))
      out.files.push_back(it->path().string());
  }
  return ec;
}

// "" or the system's reason.
std::string MakeFileAtDurable(const std::string& path) {
  const int fd = OSSupport::OpenFile(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Reason(errno);
  const bool made = OSSupport::MakeFileDurable(fd);
  const int error = errno;
  ::close(fd);
  return made ? std::string() : Reason(error);
}

std::string MakeEntriesDurable(const TreeEntries& entries) {
  for (const std::string& file : entries.files)
    if (std::string reason = MakeFileAtDurable(file); !reason.empty()) return reason;
  for (const std::string& folder : entries.folders)
    if (!OSSupport::MakeFolderDurable(folder)) return Reason(errno);
  return std::string();
}

// Beyond this many files and folders one call for the whole file system
// costs less than one for each (each waits for the disk on its own).
constexpr size_t kEntriesMadeDurableOneByOne = 48;

}  // namespace

std::string MakeTreeDurable(const std::string& root) {
  TreeEntries entries;
  if (const std::error_code ec = ListTree(root, entries)) return ec.message();
  return MakeEntriesDurable(entries);
}

StagedWrites::StagedWrites() {
  const std::string staging = StagingFolderPath();
  std::error_code ec;
  if (!staging.empty()) m_stagingMade = fs::create_directories(staging, ec);
  m_watching = !staging.empty() && m_fileSystem.Open(staging);
}

std::string StagedWrites::MakeDurable(const std::vector<std::string>& folders) {
  const fs::path staging = fs::path(StagingFolderPath()).lexically_normal();
  TreeEntries entries;
  std::set<std::string> named;
  for (const std::string& folder : folders) {
    if (const std::error_code ec = ListTree(folder, entries)) return ec.message();
    // The folders between the staged one and the staging area hold the
    // entries that lead to it; the staging area's own entry is in its
    // parent, and new only when the staging area was made just now.
    for (fs::path up = fs::path(folder).lexically_normal().parent_path(); !up.empty(); up = up.parent_path()) {
      if (up == staging.parent_path() && !m_stagingMade) break;
      named.insert(up.string());
      if (up == staging.parent_path() || up == up.parent_path()) break;
    }
  }
  entries.folders.insert(entries.folders.end(), named.begin(), named.end());
  if (entries.files.size() + entries.folders.size() <= kEntriesMadeDurableOneByOne) {
    const std::string reason = MakeEntriesDurable(entries);
    // A file its maker left unreadable cannot be opened to be made durable
    // by itself; the whole file system can.
    if (reason != Reason(EACCES)) return reason;
  }
  if (!m_watching && !m_fileSystem.Open(staging.string())) return Reason(errno);
  m_watching = true;
  return m_fileSystem.MakeDurable() ? std::string() : Reason(errno);
}

namespace {

fs::path WithSuffix(const fs::path& path, const char* suffix) {
  fs::path out(path);
  out += suffix;
  return out;
}

enum class Moved { kMade, kAlreadyDone, kFailed };

// Whether recorded moves wait (see MovesLeftOver): the table's state,
// known without reading it.
std::atomic<bool> g_movesLeft{false};

// Moves src to dst: made, already done before, or failed with the
// system's reason in reason (src then stays where it was). Within one file
// system that is one rename. Across two (a user-data folder that is a link
// to another disk) the folder is copied beside dst under a temporary name,
// src is renamed aside, the copy renamed into place, and src's old folder
// removed last; a later call after a kill at any of those steps finishes
// the move from where it stopped, so it never ends with both or neither.
Moved MoveFolder(const fs::path& src, const fs::path& dst, std::string& reason) {
  const fs::path copy = WithSuffix(dst, ".moving");
  const fs::path aside = WithSuffix(src, ".moved");
  const auto failed = [&](const fs::path& from, const fs::path& to, const std::string& why) {
    reason = why;
    LogMessage("KadDaemon> could not move %s to %s: %s", from.c_str(), to.c_str(), why.c_str());
    return Moved::kFailed;
  };
  std::error_code ec;
  if (fs::exists(aside, ec)) {
    // The copy was whole before src went aside.
    if (!fs::exists(dst, ec) && fs::exists(copy, ec) && !OSSupport::RenamePath(copy.string(), dst.string()))
      return failed(copy, dst, Reason(errno));
    if (fs::exists(dst, ec)) fs::remove_all(aside, ec);
    return Moved::kMade;
  }
  if (!fs::exists(src, ec) || fs::exists(dst, ec)) return Moved::kAlreadyDone;
  // A copy a kill cut short is made again.
  fs::remove_all(copy, ec);
  if (!OSSupport::MakeFolders(dst.parent_path().string())) return failed(src, dst, Reason(errno));
  if (OSSupport::RenamePath(src.string(), dst.string())) return Moved::kMade;
  if (errno != EXDEV) return failed(src, dst, Reason(errno));
  std::string why;
  if (const std::error_code copied = CopyFolderTree(src.string(), copy.string())) why = copied.message();
  // The copy stands for the folder once the original goes aside.
  if (why.empty()) why = MakeTreeDurable(copy.string());
  if (why.empty() && !OSSupport::RenamePath(src.string(), aside.string())) why = Reason(errno);
  if (!why.empty()) {
    fs::remove_all(copy, ec);
    return failed(src, dst, why);
  }
  if (!OSSupport::RenamePath(copy.string(), dst.string())) {
    why = Reason(errno);
    // The original back in its place: the move was not made.
    if (OSSupport::RenamePath(aside.string(), src.string())) fs::remove_all(copy, ec);
    return failed(copy, dst, why);
  }
  // The copy's name in place on the disk before the original goes; until
  // then the next call finishes the move.
  if (!OSSupport::MakeFolderDurable(dst.parent_path().string())) return failed(copy, dst, Reason(errno));
  fs::remove_all(aside, ec);
  return Moved::kMade;
}

}  // namespace

std::string FolderRefusingMoves(const std::vector<FolderMove>& moves, std::string* reason) {
  static std::atomic<uint32_t> probes{0};
  std::set<fs::path> folders;
  for (const FolderMove& move : moves) {
    folders.insert(fs::path(move.src).parent_path());
    folders.insert(fs::path(move.dst).parent_path());
  }
  for (const fs::path& folder : folders) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A rename in or out of a folder needs what making an entry there needs.
    const fs::path probe =
        folder / (".kad-probe-" + std::to_string(getpid()) + "-" + std::to_string(++probes));
    if (!fs::create_directory(probe, ec) || ec) {
      if (reason) *reason = ec ? ec.message() : std::make_error_code(std::errc::file_exists).message();
      return folder.string();
    }
    fs::remove(probe, ec);
  }
  return std::string();
}

MovesResult CarryOutMoves(KadDatabase& database, const std::function<void()>& afterMove) {
  MovesResult result;
  std::vector<int64_t> done;
  // The folders whose entries the moves changed: a move is done only once
  // both names of it are on the disk.
  std::set<std::string> changed;
  for (const auto& [seq, move] : database.PendingMoves()) {
    std::string reason;
    const Moved moved = MoveFolder(move.first, move.second, reason);
    if (moved == Moved::kFailed) {
      // Those after it may need it made first.
      result.reason = reason;
      result.failed = {move.first, move.second};
      break;
    }
    if (moved == Moved::kMade) {
      ++result.moved;
      changed.insert(fs::path(move.first).parent_path().string());
      changed.insert(fs::path(move.second).parent_path().string());
      if (afterMove) afterMove();
    }
    done.push_back(seq);
  }
  // Moves being made now are no moves left over: only those this call
  // leaves recorded make the next requests wait to finish them, never the
  // requests that merely run beside it.
  for (const std::string& folder : changed) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec) || OSSupport::MakeFolderDurable(folder)) continue;
    const std::string reason = Reason(errno);
    LogMessage("KadDaemon> could not make the moves in %s durable: %s", folder.c_str(), reason.c_str());
    if (result.reason.empty()) result.reason = reason;
    g_movesLeft = true;
    return result;
  }
  database.DeletePendingMoves(done);
  g_movesLeft = !result.failed.src.empty();
  return result;
}

int CarryOutPlannedMoves(KadDatabase& database, const std::function<void()>& afterMove, std::string* failure) {
  const MovesResult result = CarryOutMoves(database, afterMove);
  if (failure) *failure = result.reason;
  return result.moved;
}

ChangeOutcome FinishMoves(KadDatabase& database, const std::vector<FolderMove>& moves, const RowsBefore& before,
                          const std::string& stateBefore, const std::string& stateAfter,
                          const std::function<void()>& afterMove) {
  ChangeOutcome outcome;
  const MovesResult result = CarryOutMoves(database, afterMove);
  if (result.reason.empty()) return outcome;
  if (result.notDurable()) {
    outcome.failure = "The asset is " + stateAfter + ", but not known to be on the disk: " + result.reason + ".";
    return outcome;
  }
  switch (TakeBackMoves(database, moves, before)) {
    case TakenBack::kDone:
      outcome.stays = false;
      outcome.failure = MoveFailureText(result) + "; " + stateBefore + ".";
      break;
    case TakenBack::kUndoLeft:
      outcome.stays = false;
      outcome.failure = MoveFailureText(result) + "; the asset goes back as it was at the daemon's next request.";
      break;
    case TakenBack::kRowsKept:
      outcome.failure = MoveFailureText(result) + "; the daemon makes the move at its next request.";
      break;
  }
  return outcome;
}

bool MovesLeftOver() { return g_movesLeft.load(); }

RowsBefore RowsAsTheyStand(KadDatabase& database, const std::vector<KUID>& kuids) {
  RowsBefore before;
  for (const KUID& kuid : kuids) {
    std::optional<AssetRow> row = database.FindAsset(kuid);
    if (!row) {
      before.absent.push_back(kuid);
      continue;
    }
    AssetWrite held;
    held.row = std::move(*row);
    held.refs = database.References(kuid, 0);
    for (const AssetRef& ref : database.References(kuid, 1)) held.refs.push_back(ref);
    before.held.push_back(std::move(held));
  }
  return before;
}

TakenBack TakeBackMoves(KadDatabase& database, const std::vector<FolderMove>& moves, const RowsBefore& before) {
  // The moves made go back, the last first.
  std::vector<FolderMove> undo;
  for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
    std::error_code ec;
    if (!fs::exists(move->src, ec) && fs::exists(move->dst, ec)) undo.push_back({move->dst, move->src});
  }
  if (!database.PutBack(before.held, before.absent, moves, undo)) {
    LogMessage("KadDaemon> could not take back a change whose folders could not be moved: %s",
               KadDatabase::LastFailure().c_str());
    g_movesLeft = true;
    return TakenBack::kRowsKept;
  }
  return CarryOutMoves(database).failed.src.empty() ? TakenBack::kDone : TakenBack::kUndoLeft;
}

std::string MoveFailureText(const MovesResult& result) {
  const fs::path staging = fs::path(StagingFolderPath()).lexically_normal();
  const fs::path src = fs::path(result.failed.src).lexically_normal();
  const fs::path below = src.lexically_relative(staging);
  const bool staged = !staging.empty() && !below.empty() && *below.begin() != "..";
  const std::string what = staged ? std::string("The asset's files")
                                  : "The folder '" + EscapeControlCharacters(result.failed.src) + "'";
  return what + " could not be moved to '" + EscapeControlCharacters(result.failed.dst) + "': " + result.reason;
}

namespace {

// Everything in folder (which is made when missing, the user's alone when
// private) deleted; how much.
int EmptyFolder(const std::string& folder, bool privateFolder = false) {
  int removed = 0;
  std::error_code ec;
  if (folder.empty()) return removed;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code rmError;
    fs::remove_all(it->path(), rmError);
    ++removed;
  }
  if (!privateFolder) {
    fs::create_directories(folder, ec);
  } else {
    std::string error;
    fs::create_directories(fs::path(folder).parent_path(), ec);
    OSSupport::MakePrivateFolder(folder, error);
  }
  return removed;
}

}  // namespace

int ClearStagingFolders(KadDatabase& database) {
  const std::string staging = StagingFolderPath();
  std::set<fs::path> kept;
  for (const auto& [seq, move] : database.PendingMoves())
    for (const std::string& end : {move.first, move.second}) {
      const fs::path path = fs::path(end).lexically_normal();
      // What a recorded move takes from the staging area (or puts back).
      for (fs::path up = path; !up.empty() && up != up.parent_path(); up = up.parent_path())
        if (up.parent_path() == fs::path(staging).lexically_normal()) kept.insert(up);
    }
  if (kept.empty()) return EmptyFolder(staging);
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    if (kept.count(it->path().lexically_normal())) continue;
    std::error_code rmError;
    fs::remove_all(it->path(), rmError);
    ++removed;
  }
  return removed;
}

namespace {

// The names of the folders in a folder (links to folders included): one
// piece of text holds them all and a table of open slots finds each, so a
// folder of a few hundred thousand costs a few allocations and a look-up
// one or two reads of memory.
class FolderNames {
 public:
  explicit FolderNames(const std::string& folder) {
    std::vector<std::pair<size_t, size_t>> at;
    if (DIR* dir = folder.empty() ? nullptr : opendir(folder.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        std::error_code ec;
        const bool directory = entry->d_type == DT_DIR ||
                               ((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) &&
                                fs::is_directory(fs::path(folder) / entry->d_name, ec));
        if (!directory) continue;
        at.emplace_back(m_text.size(), name.size());
        m_text.append(name);
      }
      closedir(dir);
    }
    size_t slots = 16;
    while (slots < 2 * at.size()) slots *= 2;
    m_slots.assign(slots, std::string_view());
    m_names.reserve(at.size());
    for (const auto& [offset, size] : at) {
      const std::string_view name(m_text.data() + offset, size);
      m_names.push_back(name);
      m_slots[Free(name)] = name;
    }
  }
  const std::vector<std::string_view>& Names() const { return m_names; }
  bool Holds(std::string_view name) const {
    return !name.empty() && !m_slots.empty() && m_slots[Free(name)] == name;
  }

 private:
  // The slot of name, or the empty one where it would go (names are never
  // empty).
  size_t Free(std::string_view name) const {
    const size_t mask = m_slots.size() - 1;
    size_t at = std::hash<std::string_view>()(name) & mask;
    while (!m_slots[at].empty() && m_slots[at] != name) at = (at + 1) & mask;
    return at;
  }

  std::string m_text;
  std::vector<std::string_view> m_names;
  std::vector<std::string_view> m_slots;
};

}  // namespace

std::vector<KUID> MarkAssetsWithoutFolder(KadDatabase& database) {
  std::vector<KUID> marked;
  // Each location's folder is listed once and compared with the folder
  // names of its installed rows, which an index hands over in order: no row
  // is read whole, and a folder is looked at on its own only when its name
  // is a path.
  for (const std::string& location : database.InstalledLocations()) {
    const std::string base = AssetFolderPath(location, "");
    const FolderNames present(base);
    std::vector<std::string> missing;
    database.VisitInstalledFolders(location, [&](std::string_view folder) {
      if (present.Holds(folder)) return;
      const bool name = !folder.empty() && folder != "." && folder != ".." && folder.find('/') == std::string::npos;
      std::error_code ec;
      if (!name && fs::is_directory(AssetFolderPath(location, std::string(folder)), ec)) return;
      if (missing.empty() || missing.back() != folder) missing.emplace_back(folder);
    });
    for (const std::string& folder : missing) {
      for (const KUID& kuid : database.InstalledInFolder(location, folder)) {
        LogMessage("KadDaemon> folder of %s (%s/%s) is missing; marked not installed", folder.c_str(),
                   location.c_str(), folder.c_str());
        database.SetInstalled(kuid, false);
        marked.push_back(kuid);
      }
    }
  }
  return marked;
}

std::vector<std::string> SetAsideStrayEditCopies(KadDatabase& database) {
  std::vector<std::string> moved;
  const std::string editing = GetDataFolderPath(Zun::PString("editing")).c_str();
  if (editing.empty()) return moved;
  const std::vector<std::string> open = database.OpenEditFolders();
  const std::set<std::string> openEditFolders(open.begin(), open.end());
  const FolderNames listed(editing);
  std::vector<std::string> names(listed.Names().begin(), listed.Names().end());
  // Set aside in one order whatever order the folder lists them in.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (openEditFolders.count(name)) continue;
    const fs::path stray = fs::path(editing) / name;
    const std::string target = BackupPathFor(name);
    std::error_code moveError;
    fs::rename(stray, target, moveError);
    LogMessage("KadDaemon> edit copy %s has no open asset; moved to %s", stray.c_str(), target.c_str());
    moved.push_back(name);
  }
  return moved;
}

namespace {

// When each folder that holds assets (those of the installed rows'
// locations, and the edit copies') last took an entry in or out, to the
// system's tick: a folder the user removed or renamed in one changes it.
std::string AssetFolderTimes(KadDatabase& database) {
  std::vector<std::string> locations = database.InstalledLocations();
  locations.push_back("editing");
  std::string out;
  for (const std::string& location : locations) {
    std::error_code ec;
    const auto changed = fs::last_write_time(AssetFolderPath(location, ""), ec);
    out += location + "\t" + (ec ? std::string("-") : std::to_string(changed.time_since_epoch().count())) + "\n";
  }
  return out;
}

}  // namespace

bool RecordCleanClose(KadDatabase& database, int64_t run) {
  return database.RecordCleanClose(run, AssetFolderTimes(database));
}

RecoveryReport RecoverAtStart(KadDatabase& database) {
  RecoveryReport report;
  // A run that closed cleanly left nothing half done: its moves were made,
  // its staging emptied, its rows and folders agree. Only the journal is
  // looked at, in case a move failed, and the asset folders' times, in case
  // the user took a folder away meanwhile.
  const std::optional<std::string> closed = database.CleanClose();
  const bool clean = closed && *closed == AssetFolderTimes(database);
  // 1. Moves that were planned in a committed transaction.
  report.movesReplayed = CarryOutPlannedMoves(database);
  // 2. Files being built when the daemon stopped: never referred to by a row.
  report.stagingRemoved = ClearStagingFolders(database);
  if (!clean || report.movesReplayed > 0 || !database.PendingMoves().empty()) {
    // 3. Rows against the folders on disk.
    report.rowsMissingFolder = static_cast<int>(MarkAssetsWithoutFolder(database).size());
    // 4. Edit copies that no row has open are set aside, not deleted.
    report.strayEditCopies = static_cast<int>(SetAsideStrayEditCopies(database).size());
  }
  // 5. Copies of fetched files: a transfer ends with its connection, and
  // none outlives the daemon.
  report.transferCopiesRemoved = EmptyFolder(TransferFolderPath(), true);
  return report;
}

}  // namespace Kad
