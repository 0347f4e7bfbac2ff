#include "platform/os/DurableFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace OSSupport {

namespace {

std::atomic<uint64_t> g_files{0};
std::atomic<uint64_t> g_folders{0};
std::atomic<uint64_t> g_fileSystems{0};

std::mutex g_observerLock;
DurableObserver g_observer;

// The observer's verdict on a call: 0 lets the system answer.
int Observed(DurableKind kind, int fd) {
  DurableObserver observer;
  {
    const std::lock_guard<std::mutex> lock(g_observerLock);
    observer = g_observer;
  }
  return observer ? observer(kind, fd) : 0;
}

int OpenFolder(const std::string& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

bool Closed(int fd, bool ok) {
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
    errno = EBADF;
    return false;
  }
  if (const int injected = Observed(DurableKind::kFileSystem, m_fd)) {
    errno = injected;
    return false;
  }
  return ::syncfs(m_fd) == 0;
}

void StartWriteBack(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

DurableCallCounts CountDurableCalls() {
  DurableCallCounts counts;
  counts.files = g_files.load();
  counts.folders = g_folders.load();
  counts.fileSystems = g_fileSystems.load();
  return counts;
}

void SetDurableObserver(DurableObserver observer) {
  const std::lock_guard<std::mutex> lock(g_observerLock);
  g_observer = std::move(observer);
}

}  // namespace OSSupport
