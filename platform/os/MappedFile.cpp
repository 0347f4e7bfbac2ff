/*
 * Maps files with mmap, turning MAP_FAILED into null, and unmaps them by base and length.
 */
#include "platform/os/MappedFile.h"

#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

namespace OSSupport {

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

const void* MapFileView(int fd, uint64_t offset, size_t size) {
  void* base = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(offset));
  return base == MAP_FAILED ? nullptr : base;
}

const void* MapFileWindow(int fd, size_t size) {
  // MAP_SHARED is what lets later writes to the file show; a private mapping leaves that
  // unspecified.
  void* base = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  return base == MAP_FAILED ? nullptr : base;
}

void* MapFileBehindPage(int fd, size_t size, size_t& length) {
  const size_t page = PageSize();
  length = page + size;
  // Reserves the whole range first, so MAP_FIXED below replaces only this call's own pages; with
  // 4096-byte pages and size 10000, length is 14096.
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  if (mmap(static_cast<char*>(base) + page, size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
    munmap(base, length);
    return nullptr;
  }
  return base;
}

void UnmapFileView(const void* base, size_t length) {
  if (base) munmap(const_cast<void*>(base), length);
}

}  // namespace OSSupport
