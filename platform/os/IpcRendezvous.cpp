#include "platform/os/IpcRendezvous.h"

#include "platform/os/PrivateFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OSSupport {

namespace {

int FlockRetrying(int fd, int operation) {
  int rc;
  do {
    rc = flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Zeros from the file's end up to size, written rather than made by
// growing the file: a page of a mapping that the disk has no room for
// would kill the process that first touches it.
bool FillTo(int fd, off_t from, size_t size) {
  static const uint8_t zeros[64] = {};
  for (off_t at = from; at < static_cast<off_t>(size);) {
    const size_t n = std::min(sizeof zeros, size - static_cast<size_t>(at));
    const ssize_t written = pwrite(fd, zeros, n, at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    at += written;
  }
  return true;
}

void (*g_pauseBeforeLock)(void*) = nullptr;
void* g_pauseContext = nullptr;

}  // namespace

void IpcRendezvous::SetPauseBeforeLockForTesting(void (*pause)(void* context), void* context) {
  g_pauseBeforeLock = pause;
  g_pauseContext = context;
}

IpcRendezvous::~IpcRendezvous() { Close(); }

bool IpcRendezvous::Open(const std::string& path, size_t size, std::string* problem) {
  Close();
  if (problem) problem->clear();
  if (size == 0) return false;
  bool madeTheFile = false;
  std::string why;
  off_t seen = 0;
  const int fd = OpenOwnFile(path, madeTheFile, why, &seen);
  if (fd < 0) {
    if (problem) *problem = why;
    return false;
  }
  // Whoever made the file, the block is new to the first opener that holds
  // the lock and finds it short of its size: that one fills it and keeps
  // the lock for its caller to write the block. The maker of the file is
  // not always that one, as another opener may lock it between the making
  // and the maker's own lock, fill it and write into it already. The file
  // only ever grows, so one already whole when it was examined has had its
  // creator: its opener needs no lock here, as its caller reads and writes
  // the block under the lock anyway.
  bool created = false;
  bool ok = true;
  if (static_cast<size_t>(seen) < size) {
    if (void (*pause)(void*) = g_pauseBeforeLock) {
      g_pauseBeforeLock = nullptr;
      pause(g_pauseContext);
    }
    if (FlockRetrying(fd, LOCK_EX) != 0) {
      close(fd);
      return false;
    }
    struct stat st {};
    ok = fstat(fd, &st) == 0;
    created = ok && static_cast<size_t>(st.st_size) < size;
    // Growing only: a block written by a peer keeps its bytes, and a
    // creator that died while filling its block left zeros, which this
    // opener fills up and writes as new.
    if (created) ok = FillTo(fd, st.st_size, size);
    if (!created) FlockRetrying(fd, LOCK_UN);
  }
  void* map = ok ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (map == MAP_FAILED) {
    if (problem) *problem = std::string("it cannot be used: ") + std::strerror(errno);
    if (created) FlockRetrying(fd, LOCK_UN);
    close(fd);
    return false;
  }
  m_fd = fd;
  m_data = static_cast<uint8_t*>(map);
  m_size = size;
  m_created = created;
  m_locked = created;
  return true;
}

void IpcRendezvous::Close() {
  if (m_data) munmap(m_data, m_size);
  if (m_fd >= 0) {
    if (m_locked) FlockRetrying(m_fd, LOCK_UN);
    close(m_fd);
  }
  m_fd = -1;
  m_data = nullptr;
  m_size = 0;
  m_created = false;
  m_locked = false;
}

bool IpcRendezvous::Lock() {
  if (m_fd < 0) return false;
  if (FlockRetrying(m_fd, LOCK_EX) != 0) return false;
  m_locked = true;
  return true;
}

void IpcRendezvous::Unlock() {
  if (m_fd < 0 || !m_locked) return;
  m_locked = false;
  FlockRetrying(m_fd, LOCK_UN);
}

bool IpcRendezvous::Remove(const std::string& path) { return unlink(path.c_str()) == 0; }

}  // namespace OSSupport
