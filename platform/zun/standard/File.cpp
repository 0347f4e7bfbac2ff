#include "platform/zun/standard/File.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/os/DurableFiles.h"
#include "platform/os/Process.h"
#include "platform/os/SystemFaults.h"
#include "platform/zun/standard/PathResolver.h"
#include "platform/zun/standard/Thread.h"
#include "platform/zun/standard/TextFormat.h"

namespace Zun {
namespace {

std::atomic<FileFaultHook*> g_hook{nullptr};
std::atomic<File::LocationMounter> g_mounter{nullptr};

FileFaultHook* Hook() {
  static FileFaultHook allowAll;
  FileFaultHook* h = g_hook.load(std::memory_order_acquire);
  return h ? h : &allowAll;
}

FILE* Stream(void* p) { return static_cast<FILE*>(p); }

// Why the calling thread's last failed file operation failed: an errno
// value, kNotRegularFile or kForeignLink.
constexpr int kNotRegularFile = -1;
constexpr int kForeignLink = -2;
thread_local int t_failure = 0;

void NoteFailure(int error) { t_failure = error ? error : EIO; }

// Whether fileName is a name SaveName gives ("~" name "." pid "-" n
// ".save"; of a file named target, when given); pid gets its process id.
bool SaveNameProcess(const char* fileName, const char* target, unsigned long& pid) {
  const std::string name(fileName ? fileName : "");
  constexpr std::string_view kEnd = ".save";
  if (name.size() < 1 + kEnd.size() || name[0] != '~' || name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) != 0)
    return false;
  const std::string body = name.substr(1, name.size() - 1 - kEnd.size());
  const size_t dot = body.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string numbers = body.substr(dot + 1);
  const size_t dash = numbers.find('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == numbers.size() || dash > 10) return false;
  for (size_t i = 0; i < numbers.size(); ++i)
    if (i != dash && (numbers[i] < '0' || numbers[i] > '9')) return false;
  if (target && body.compare(0, dot, target) != 0) return false;
  pid = std::strtoul(numbers.c_str(), nullptr, 10);
  return true;
}

// A save this process is making: its temporary is always a file made new,
// never one found there (another user may have put a link at the name in a
// folder anyone may write to).
bool IsOwnSave(const char* osPath) {
  const char* slash = std::strrchr(osPath, '/');
  unsigned long pid = 0;
  return SaveNameProcess(slash ? slash + 1 : osPath, nullptr, pid) && pid == OSSupport::GetProcessId();
}

// Whether the link whose lstat is link, in the folder of path, is one the
// system would refuse to follow for us were it guarding links: another
// user's, in a folder every user may write to whose owner is not that user
// too (anyone may plant a link in /tmp, and a save must not go where it
// leads).
bool IsForeignLinkInSharedFolder(const std::string& path, const struct stat& link) {
  if (link.st_uid == geteuid()) return false;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return false;
  return (st.st_mode & S_ISVTX) && (st.st_mode & S_IWOTH) && st.st_uid != link.st_uid;
}

// Where a chain of symbolic links ends: the path itself when it is no
// link; a link's target may not exist (yet). found and st tell what the end
// is, as its lstat saw it. 0, or why the chain is no way to a file: ELOOP
// for a loop, kForeignLink for a link IsForeignLinkInSharedFolder refuses.
int FinalTarget(const std::string& path, std::string& out, bool& found, struct stat& st) {
  out = path;
  for (int hops = 0; hops < 40; ++hops) {
    found = lstat(out.c_str(), &st) == 0;
    if (!found || !S_ISLNK(st.st_mode)) return 0;
    if (IsForeignLinkInSharedFolder(out, st)) return kForeignLink;
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = readlink(out.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return ELOOP;
    const std::string next(target.data(), static_cast<size_t>(n));
    if (!next.empty() && next[0] == '/') {
      out = next;
    } else {
      const size_t slash = out.rfind('/');
      out = (slash == std::string::npos ? std::string() : out.substr(0, slash + 1)) + next;
    }
  }
  return ELOOP;
}

// A save goes to the end of a link chain, and only ever replaces a regular
// file there (or makes one): a device, a fifo or a folder is no file a save
// may put itself in the place of. False, with the reason noted, otherwise.
// knownMode: the path's own lstat mode, when a look at it just now gave one
// (0 when none did); a path known to be no link needs no look of its own.
bool SaveTargetOf(const std::string& path, std::string& target, unsigned knownMode = 0) {
  bool found = false;
  struct stat st;
  if (knownMode != 0 && !S_ISLNK(knownMode)) {
    target = path;
    found = true;
    st.st_mode = knownMode;
  } else if (const int refused = FinalTarget(path, target, found, st)) {
    NoteFailure(refused);
    return false;
  }
  if (!found || S_ISREG(st.st_mode)) return true;
  NoteFailure(S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile);
  return false;
}

struct SubstEntry {
  String word;
  FilePath folder;
};

struct SubstTable {
  std::mutex lock;
  std::vector<SubstEntry> entries;

  SubstEntry* Find(const char* word) {
    for (SubstEntry& e : entries)
      if (CompareNoCase(e.word.c_str(), word) == 0) return &e;
    return nullptr;
  }
};

SubstTable& Substs() {
  static SubstTable* table = new SubstTable;  // outlives static users at exit
  return *table;
}

bool IsFolder(const char* osPath) {
  struct stat st;
  return stat(osPath, &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveTree(const String& osPath) {
  DIR* dir = opendir(osPath.c_str());
  if (!dir) return false;
  std::vector<String> names;
  while (const dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  closedir(dir);
  bool ok = true;
  for (const String& name : names) {
    String child(osPath);
    if (child.Length() && child[child.Length() - 1] != '/') child.Append('/');
    child += name;
    struct stat st;
    if (lstat(child.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) ok = RemoveTree(child) && ok;
    else ok = unlink(child.c_str()) == 0 && ok;
  }
  return rmdir(osPath.c_str()) == 0 && ok;
}

bool RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the no-replace form: check, then move.
  struct stat st;
  if (lstat(to, &st) == 0) return false;
  return rename(from, to) == 0;
}

// A stream's buffer, of the size the C library would pick from the same
// fstat: given here so that it does not make the fstat again at the first
// read or write.
std::unique_ptr<char[]> GiveBuffer(FILE* f, const struct stat& st) {
  const size_t size = st.st_blksize > 0 && st.st_blksize <= (1 << 20) ? static_cast<size_t>(st.st_blksize) : BUFSIZ;
  auto buffer = std::make_unique_for_overwrite<char[]>(size);
  if (setvbuf(f, buffer.get(), _IOFBF, size) != 0) return nullptr;
  return buffer;
}

// Opens without waiting: a fifo would hold the open (and every read) until
// some writer came, which nobody will. Anything but a regular file is
// refused unless the caller takes streams.
FILE* OpenForReading(const char* osPath, uint32_t flags, std::unique_ptr<char[]>& buffer) {
  const int fd = OSSupport::OpenFile(osPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    NoteFailure(errno);
    return nullptr;
  }
  struct stat st;
  const bool known = fstat(fd, &st) == 0;
  const bool refused = !known || S_ISDIR(st.st_mode) || (!S_ISREG(st.st_mode) && (flags & File::kStream) == 0);
  // O_NONBLOCK means nothing to a regular file; a stream reads blocking.
  bool ready = !refused;
  if (ready && !S_ISREG(st.st_mode)) {
    const int status = fcntl(fd, F_GETFL);
    ready = status >= 0 && fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0;
  }
  FILE* f = ready ? fdopen(fd, "rb") : nullptr;
  if (!f) {
    NoteFailure(!known ? errno : S_ISDIR(st.st_mode) ? EISDIR : refused ? kNotRegularFile : errno);
    ::close(fd);
    return nullptr;
  }
  buffer = GiveBuffer(f, st);
  return f;
}

// A save's temporary: made new, never through a link, the user's alone
// until it takes its file's place (Replace gives it a new file's mode then).
FILE* CreateSave(const char* osPath, bool read) {
  const int flags = (read ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  const int fd = OSSupport::OpenFile(osPath, flags, 0600);
  if (fd < 0) return nullptr;
  // The umask may have taken the owner's own bits away too.
  FILE* f = fchmod(fd, 0600) == 0 ? fdopen(fd, read ? "w+b" : "wb") : nullptr;
  if (!f) {
    const int error = errno;
    ::close(fd);
    ::unlink(osPath);
    errno = error;
  }
  return f;
}

FILE* OpenForWriting(const char* osPath, bool create, bool read, bool exclusive, std::unique_ptr<char[]>& buffer) {
  const char* mode = !create ? "r+b" : exclusive ? (read ? "w+bx" : "wbx") : (read ? "w+b" : "wb");
  FILE* f = create && IsOwnSave(osPath) ? CreateSave(osPath, read) : std::fopen(osPath, mode);
  if (!f) {
    NoteFailure(errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
    NoteFailure(EISDIR);
    std::fclose(f);
    return nullptr;
  }
  buffer = GiveBuffer(f, st);
  return f;
}

}  // namespace

File::~File() { Close(); }

bool File::Open(const Path& path, uint32_t flags, uint32_t share) {
  Close();
  const bool create = (flags & kCreate) != 0;
  if (path.IsEmpty()) return false;

  ResolvedPath resolved = ResolvePath(path.c_str());
  if (!create && !resolved.found) return false;
  return OpenResolved(path, resolved.osPath, flags, share);
}

bool File::OpenOsPath(const char* osPath, uint32_t flags, uint32_t share) {
  Close();
  if (osPath == nullptr || *osPath == '\0') return false;
  return OpenResolved(Path(osPath), String(osPath), flags, share);
}

bool File::OpenResolved(const Path& path, const String& osPath, uint32_t flags, uint32_t share) {
  const bool create = (flags & kCreate) != 0;
  const bool write = create || (flags & kWrite) != 0;
  const bool read = (flags & (kRead | kReadSequential)) != 0 || !write;
  if (!Hook()->AllowOpen(osPath.c_str(), flags)) {
    NoteFailure(EACCES);
    return false;
  }

  std::unique_ptr<char[]> buffer;
  FILE* f = write ? OpenForWriting(osPath.c_str(), create, read, (flags & kExclusive) != 0, buffer)
                  : OpenForReading(osPath.c_str(), flags, buffer);
  if (!f) return false;
  m_buffer = std::move(buffer);
  m_stream = f;
  m_writeError = 0;
  m_path = path;
  m_osPath = osPath;
  m_flags = flags;
  m_share = share;
  m_lastOp = LastOp::kNone;
  return true;
}

bool File::Open(const PString& location, const Path& path, uint32_t flags, uint32_t share) {
  Path full;
  if (!ResolveLocation(location, path, full)) {
    Close();
    return false;
  }
  return Open(full, flags, share);
}

bool File::Close() {
  if (!m_stream) return true;
  errno = 0;
  const bool ok = std::fclose(Stream(m_stream)) == 0;
  if (!ok && m_writeError == 0) m_writeError = errno;
  if (!ok) NoteFailure(errno);
  m_stream = nullptr;
  m_buffer.reset();
  m_lastOp = LastOp::kNone;
  return ok;
}

int File::Handle() const { return m_stream ? fileno(Stream(m_stream)) : -1; }

void File::PrepareRead() {
  if (m_lastOp == LastOp::kWrite) std::fflush(Stream(m_stream));
  m_lastOp = LastOp::kRead;
}

void File::PrepareWrite() {
  if (m_lastOp == LastOp::kRead) fseeko(Stream(m_stream), 0, SEEK_CUR);
  m_lastOp = LastOp::kWrite;
}

size_t File::Read(void* dest, size_t bytes) {
  if (!m_stream || !dest || bytes == 0) return 0;
  // The seam is asked only when a test armed it: its path is a string made
  // for the asking, which an ordinary read need not pay for.
  if (OSSupport::FaultsArmed())
    if (const int injected = OSSupport::InjectedFault(OSSupport::SystemCall::kRead, m_osPath.c_str())) {
      NoteFailure(injected);
      return 0;
    }
  PrepareRead();
  errno = 0;
  const size_t got = std::fread(dest, 1, bytes, Stream(m_stream));
  // A short read is the file's end or the system's failure; only the
  // latter leaves a reason for whoever must tell the two apart.
  if (got < bytes && std::ferror(Stream(m_stream))) NoteFailure(errno);
  return got;
}

size_t File::Read(void* dest, size_t size, size_t count) {
  if (size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
  const size_t got = Read(dest, size * count);
  const size_t partial = got % size;
  if (partial) fseeko(Stream(m_stream), -static_cast<off_t>(partial), SEEK_CUR);
  return got / size;
}

size_t File::Write(const void* src, size_t bytes) {
  if (!m_stream || !src || bytes == 0) return 0;
  const size_t allowed = Hook()->AllowWrite(m_osPath.c_str(), bytes);
  const size_t n = allowed < bytes ? allowed : bytes;
  PrepareWrite();
  errno = 0;
  const size_t written = n ? std::fwrite(src, 1, n, Stream(m_stream)) : 0;
  if (written < n && m_writeError == 0) m_writeError = errno;
  // The fault hook stands in for a disk that fills up.
  if (written < bytes) NoteFailure(written < n ? errno : ENOSPC);
  return written;
}

size_t File::Write(const void* src, size_t size, size_t count) {
  if (size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
  return Write(src, size * count) / size;
}

bool File::Write(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return Write(bytes, sizeof bytes) == sizeof bytes;
}

bool File::Write(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return Write(bits);
}

bool File::WriteLine(const char* text) {
  const size_t n = text ? std::strlen(text) : 0;
  if (n && Write(text, n) != n) return false;
  return Write("\n", 1) == 1;
}

size_t File::ReadLine(char* buffer, size_t limit) {
  if (!buffer || limit == 0) return 0;
  buffer[0] = '\0';
  if (!m_stream || limit == 1) return 0;
  PrepareRead();
  const int n = limit > INT_MAX ? INT_MAX : static_cast<int>(limit);
  if (!std::fgets(buffer, n, Stream(m_stream))) {
    buffer[0] = '\0';
    return 0;
  }
  return std::strlen(buffer);
}

bool File::Flush() {
  if (!m_stream) return false;
  errno = 0;
  if (std::fflush(Stream(m_stream)) == 0) return true;
  if (m_writeError == 0) m_writeError = errno;
  NoteFailure(errno);
  return false;
}

bool File::Sync() {
  if (!Flush()) return false;
  if (OSSupport::MakeFileDurable(fileno(Stream(m_stream)))) return true;
  if (m_writeError == 0) m_writeError = errno;
  NoteFailure(errno);
  return false;
}

const char* File::LastFailure() {
  if (t_failure == kNotRegularFile) return "it is not a regular file";
  if (t_failure == kForeignLink) return "it is another user's link in a folder every user may write to";
  return t_failure ? std::strerror(t_failure) : "";
}

void File::ClearLastFailure() { t_failure = 0; }

int64_t File::Seek(int64_t offset, int whence) {
  if (!m_stream) return -1;
  const int w = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
  if (whence < 0 || whence > 2) return -1;
  if (fseeko(Stream(m_stream), static_cast<off_t>(offset), w) != 0) return -1;
  m_lastOp = LastOp::kNone;
  return ftello(Stream(m_stream));
}

int64_t File::Tell() const { return m_stream ? ftello(Stream(m_stream)) : 0; }

int64_t File::Length() {
  if (!m_stream) return 0;
  if (m_lastOp == LastOp::kWrite) std::fflush(Stream(m_stream));
  struct stat st;
  return fstat(fileno(Stream(m_stream)), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

bool File::Eof() {
  if (!m_stream) return true;
  return Tell() >= Length();
}

bool File::Exists(const Path& path) {
  if (path.IsEmpty()) return false;
  return ResolvedIs(ResolvePath(path.c_str()));
}

bool File::Exists(const PString& location, const Path& path) {
  Path full;
  return ResolveLocation(location, path, full) && Exists(full);
}

bool File::Md(const Path& path) {
  if (path.IsEmpty() || !Hook()->AllowMakeFolder(path.c_str())) return false;
  return ResolvedIs(ResolvePath(path.c_str(), true), S_IFDIR);
}

bool File::Rename(const Path& from, const Path& to) {
  if (from.IsEmpty() || to.IsEmpty()) return false;
  const ResolvedPath source = ResolveExactName(from.c_str());
  if (!source.found) return false;
  const ResolvedPath target = ResolveExactName(to.c_str());
  if (!Hook()->AllowRename(source.osPath.c_str(), target.osPath.c_str())) {
    NoteFailure(EACCES);
    return false;
  }
  if (RenameNoReplace(source.osPath.c_str(), target.osPath.c_str())) return true;
  NoteFailure(errno);
  return false;
}

namespace {

// The mode a file made new gets: every read and write bit the umask
// leaves (read where a thread cannot race a change of it).
mode_t NewFileMode() {
  mode_t mask = 022;
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[128];
    while (std::fgets(line, sizeof line, status))
      if (std::strncmp(line, "Umask:", 6) == 0) mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
    std::fclose(status);
  }
  return 0666 & ~mask;
}

// A save's temporary, the user's alone while it was written, gets the mode
// of a new file as it takes its file's place. Looked at by descriptor: it
// is our own plain file that changes, never what a link leads to.
bool GiveSaveItsMode(const char* source) {
  if (!IsOwnSave(source)) return true;
  const int fd = ::open(source, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    NoteFailure(errno);
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
  if (!ok) NoteFailure(kNotRegularFile);
  if (ok && fchmod(fd, NewFileMode()) != 0) {
    NoteFailure(errno);
    ok = false;
  }
  ::close(fd);
  return ok;
}

bool MoveOver(const char* source, const char* target, FileFaultHook* hook) {
  // A link stays a link: what it points at is replaced.
  std::string replaced;
  if (!SaveTargetOf(target, replaced)) return false;
  if (!hook->AllowRename(source, replaced.c_str())) {
    NoteFailure(EACCES);
    return false;
  }
  if (!GiveSaveItsMode(source)) return false;
  if (std::rename(source, replaced.c_str()) == 0) return true;
  NoteFailure(errno);
  return false;
}

bool ReplaceResolved(const ResolvedPath& source, const ResolvedPath& target, FileFaultHook* hook) {
  if (!source.found || IsFolder(source.osPath.c_str())) {
    NoteFailure(source.found ? EISDIR : ENOENT);
    return false;
  }
  return MoveOver(source.osPath.c_str(), target.osPath.c_str(), hook);
}

// The saves of target in an OS folder that no running process will finish.
uint32_t RemoveEndedSavesIn(const std::string& osFolder, const char* target, FileFaultHook* hook) {
  std::vector<std::string> ended;
  if (DIR* dir = opendir(osFolder.c_str())) {
    while (const dirent* entry = readdir(dir))
      if (File::IsSaveOfEndedProcess(entry->d_name, target)) ended.push_back(entry->d_name);
    closedir(dir);
  }
  uint32_t removed = 0;
  for (const std::string& name : ended) {
    const std::string path = osFolder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && hook->AllowRemove(path.c_str()) &&
        unlink(path.c_str()) == 0)
      ++removed;
  }
  return removed;
}

}  // namespace

bool File::Replace(const Path& from, const Path& to) {
  if (from.IsEmpty() || to.IsEmpty()) return false;
  return ReplaceResolved(ResolvePath(from.c_str()), ResolvePath(to.c_str()), Hook());
}

bool File::ReplaceExact(const Path& from, const Path& to) {
  if (from.IsEmpty() || to.IsEmpty()) return false;
  return ReplaceResolved(ResolveExactName(from.c_str()), ResolveExactName(to.c_str()), Hook());
}

bool File::ReplaceOsPath(const char* from, const char* to) {
  if (!from || !*from || !to || !*to) return false;
  return MoveOver(from, to, Hook());
}

bool File::Prune(const Path& path) {
  if (path.IsEmpty()) return false;
  const ResolvedPath r = ResolveExactName(path.c_str());
  if (!r.found) return false;
  struct stat st;
  if (lstat(r.osPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (!Hook()->AllowRemove(r.osPath.c_str())) return false;
  return RemoveTree(r.osPath);
}

File::Path File::SaveName(const Path& path) {
  const ResolvedPath resolved = ResolvePath(path.c_str());
  return SaveNameOf(path, resolved.osPath, resolved.mode);
}

File::Path File::SaveNameOfOsPath(const char* osPath) { return SaveNameOf(Path(osPath), String(osPath)); }

namespace {

// The file a save of path replaces: path itself, or the end of its link
// chain (whose OS name is final). Empty when no save may replace it. mode
// as SaveTargetOf takes it.
File::Path SavedFileOf(const File::Path& path, const String& osPath, unsigned mode, std::string& final) {
  if (!SaveTargetOf(osPath.c_str(), final, mode)) return File::Path();
  return final != osPath.c_str() ? File::Path(final.c_str()) : path;
}

}  // namespace

File::Path File::SaveNameOf(const Path& path, const String& osPath, unsigned mode) {
  static std::atomic<uint32_t> counter{0};
  // Beside the file the save will replace, so that the rename stays in one
  // folder: for a link, beside its target.
  std::string final;
  const Path target = SavedFileOf(path, osPath, mode, final);
  if (target.IsEmpty()) return Path();
  // A name something already has (another user's link, in a folder anyone
  // may write to) is passed by for the next.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%d-%u.save", static_cast<int>(OSSupport::GetProcessId()), ++counter);
    Path out(target);
    out.DelName();
    out.Add("~");
    out.Add(target.GetFileName());
    out.Add(suffix);
    if (!ResolveExactName(out.c_str()).found) return out;
  }
  NoteFailure(EEXIST);
  return Path();
}

bool File::IsSaveOfEndedProcess(const char* fileName, const char* target) {
  unsigned long pid = 0;
  if (!SaveNameProcess(fileName, target, pid)) return false;
  // Our own saves are under way; any other live process's may be.
  return pid != OSSupport::GetProcessId() && !Thread::IsProcessAlive(static_cast<uint32_t>(pid));
}

uint32_t File::RemoveSavesOfEndedProcesses(const Path& folder, const char* target) {
  const ResolvedPath resolved = ResolvePath(folder.c_str());
  if (!resolved.found) return 0;
  return RemoveEndedSavesIn(resolved.osPath.c_str(), target, Hook());
}

uint32_t File::RemoveEndedSavesOf(const Path& path) {
  const ResolvedPath resolved = ResolvePath(path.c_str());
  return RemoveEndedSavesOf(path, resolved.osPath, resolved.mode);
}

uint32_t File::RemoveEndedSavesOfOsPath(const char* osPath) {
  if (!osPath || !*osPath) return 0;
  return RemoveEndedSavesOf(Path(osPath), String(osPath), 0);
}

uint32_t File::RemoveEndedSavesOf(const Path& path, const String& osPath, unsigned mode) {
  // Where SaveName puts them: beside the file a save replaces, named after
  // that file's name as the saver gave it.
  std::string final;
  const Path saved = SavedFileOf(path, osPath, mode, final);
  if (saved.IsEmpty()) return 0;
  const std::string name(saved.GetFileName());
  const size_t slash = final.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : final.substr(0, slash);
  return name.empty() ? 0 : RemoveEndedSavesIn(folder, name.c_str(), Hook());
}

bool File::Unlink(const Path& path) {
  if (path.IsEmpty()) return false;
  const ResolvedPath r = ResolveExactName(path.c_str());
  return r.found && UnlinkOsPath(r.osPath.c_str());
}

bool File::UnlinkOsPath(const char* osPath) {
  if (!osPath || !*osPath) return false;
  struct stat st;
  if (lstat(osPath, &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (!Hook()->AllowRemove(osPath)) return false;
  return unlink(osPath) == 0;
}

bool File::GetCwd(Path& out) {
  std::vector<char> buffer(4096);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size())) {
      out = buffer.data();
      return true;
    }
    if (errno != ERANGE || buffer.size() >= (1u << 20)) return false;
    buffer.resize(buffer.size() * 2);
  }
}

bool File::Subst(const char* word, const Path& folder, bool force) {
  if (!word || !*word) return false;
  SubstTable& t = Substs();
  std::lock_guard<std::mutex> guard(t.lock);
  if (SubstEntry* e = t.Find(word)) {
    if (!force) return false;
    e->folder = folder;
    return true;
  }
  t.entries.push_back({String(word), folder});
  return true;
}

bool File::Unsubst(const char* word) {
  if (!word) return false;
  SubstTable& t = Substs();
  std::lock_guard<std::mutex> guard(t.lock);
  for (size_t i = 0; i < t.entries.size(); ++i) {
    if (CompareNoCase(t.entries[i].word.c_str(), word) == 0) {
      t.entries.erase(t.entries.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

bool File::GetSubst(const char* word, Path& folder) {
  if (!word) return false;
  SubstTable& t = Substs();
  std::lock_guard<std::mutex> guard(t.lock);
  const SubstEntry* e = t.Find(word);
  if (!e) return false;
  folder = e->folder;
  return true;
}

bool File::ResolveLocation(const PString& location, const Path& path, Path& out) {
  if (location.IsEmpty()) {
    out = path;
    return true;
  }
  Path folder;
  if (!GetSubst(location.c_str(), folder)) {
    const LocationMounter mount = g_mounter.load(std::memory_order_acquire);
    if (!mount || !mount(location.c_str()) || !GetSubst(location.c_str(), folder)) return false;
  }
  out = folder;
  out.AddPath(path);
  return true;
}

File::LocationMounter File::SetLocationMounter(LocationMounter mounter) {
  return g_mounter.exchange(mounter, std::memory_order_acq_rel);
}

FileFaultHook* File::SetFaultHook(FileFaultHook* hook) {
  return g_hook.exchange(hook, std::memory_order_acq_rel);
}

FileFaultHook* File::GetFaultHook() { return g_hook.load(std::memory_order_acquire); }

}  // namespace Zun
