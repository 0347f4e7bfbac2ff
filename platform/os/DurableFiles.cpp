/*
 * Forces written data to disk at three widths: one file, one folder, or a whole file system
 * through the descriptor FileSystemWrites keeps open. Each call raises its counter first, so
 * failed calls count too, then asks the fault seam and flushes only if that answers 0. An injected
 * error comes back through errno, just as a real one does.
 */
#include "platform/os/DurableFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/os/SystemFaults.h"

namespace OSSupport {

namespace {

std::atomic<uint64_t> g_files{0};
std::atomic<uint64_t> g_folders{0};
std::atomic<uint64_t> g_fileSystems{0};

// The seam's verdict on a call: 0 lets the system answer.
int Observed(DurableKind kind, int fd) {
  // Files and folders share one call code, so SetDurableObserver has to tell them apart again from
  // the descriptor.
  return InjectedFaultOn(kind == DurableKind::kFileSystem ? SystemCall::kMakeFileSystemDurable : SystemCall::kMakeDurable,
                         fd);
}

int OpenFolder(const std::string& path) { return OpenFile(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

bool Closed(int fd, bool ok) {
  // close may overwrite errno, and the caller needs the error of the failed flush.
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

}  // namespace

bool MakeFileDurable(int fd) {
  ++g_files;
  if (const int injected = Observed(DurableKind::kFile, fd)) {
    errno = injected;
    return false;
  }
  return ::fsync(fd) == 0;
}

bool MakeFolderDurable(const std::string& path) {
  ++g_folders;
  const int fd = OpenFolder(path);
  if (fd < 0) return false;
  if (const int injected = Observed(DurableKind::kFolder, fd)) {
    errno = injected;
    return Closed(fd, false);
  }
  return Closed(fd, ::fsync(fd) == 0);
}

FileSystemWrites::~FileSystemWrites() {
  if (m_fd >= 0) ::close(m_fd);
}

bool FileSystemWrites::Open(const std::string& folder) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = OpenFolder(folder);
  return m_fd >= 0;
}

bool FileSystemWrites::MakeDurable() {
  ++g_fileSystems;
  if (m_fd < 0) {
    // No system call has run at this point, so errno is set by hand; Open must have succeeded
    // first.
    errno = EBADF;
    return false;
  }
  if (const int injected = Observed(DurableKind::kFileSystem, m_fd)) {
    errno = injected;
    return false;
  }
  return ::syncfs(m_fd) == 0;
}

// Only starts writing out the file's dirty pages, from offset 0 to the end (length 0 means that),
// without waiting for them or writing metadata. MakeFileDurable is still needed before the data
// can be counted on.
void StartWriteBack(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

DurableCallCounts CountDurableCalls() {
  DurableCallCounts counts;
  counts.files = g_files.load();
  counts.folders = g_folders.load();
  counts.fileSystems = g_fileSystems.load();
  return counts;
}

void SetDurableObserver(DurableObserver observer) {
  if (!observer) return SetFaultObserver(nullptr);
  SetFaultObserver([observer = std::move(observer)](SystemCall call, const std::string&, int fd) {
    // Only this file's calls, which name what they make durable by its
    // descriptor.
    if (fd < 0) return 0;
    // A folder is opened to be made durable, so its descriptor tells the
    // observer which folder, as a file's does.
    if (call == SystemCall::kMakeDurable) {
      struct stat st {};
      // A descriptor that fstat fails on is reported as a file.
      const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
      return observer(folder ? DurableKind::kFolder : DurableKind::kFile, fd);
    }
    if (call == SystemCall::kMakeFileSystemDurable) return observer(DurableKind::kFileSystem, fd);
    return 0;
  });
}

}  // namespace OSSupport
