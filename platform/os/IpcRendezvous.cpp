#include "platform/os/IpcRendezvous.h"

#include <cerrno>
#include <cstdio>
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

}  // namespace

IpcRendezvous::~IpcRendezvous() { Close(); }

std::string IpcRendezvous::ObjectName(const std::string& key) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const unsigned char c : key) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char name[32];
  std::snprintf(name, sizeof name, "/kadipc-%016llx", static_cast<unsigned long long>(hash));
  return name;
}

bool IpcRendezvous::Open(const std::string& key, size_t size) {
  Close();
  if (size == 0) return false;
  const std::string name = ObjectName(key);
  bool created = true;
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = shm_open(name.c_str(), O_RDWR, 0600);
  }
  if (fd < 0) return false;
  // The creator holds the lock before the object has its size, so an opener
  // that comes in between waits below until the block is filled.
  if (FlockRetrying(fd, LOCK_EX) != 0) {
    close(fd);
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  // Growing only: a block written by a peer keeps its bytes, and a creator
  // that died before sizing its object leaves zeros that read as "never
  // initialised".
  if (ok && static_cast<size_t>(st.st_size) < size) ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
  void* map = ok ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (map == MAP_FAILED) {
    FlockRetrying(fd, LOCK_UN);
    close(fd);
    return false;
  }
  m_fd = fd;
  m_data = static_cast<uint8_t*>(map);
  m_size = size;
  m_created = created;
  m_locked = created;
  if (!created) FlockRetrying(fd, LOCK_UN);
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

bool IpcRendezvous::Remove(const std::string& key) { return shm_unlink(ObjectName(key).c_str()) == 0; }

}  // namespace OSSupport
