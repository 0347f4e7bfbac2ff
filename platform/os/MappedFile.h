#pragma once
// Files read through the system's page cache instead of copied into the
// program's memory: a view costs no read and no room of its own, and pages
// the program never touches are never read.

#include <cstddef>
#include <cstdint>

namespace OSSupport {

size_t PageSize();

// A read-only view of size bytes of the open file fd from offset, which is a
// multiple of PageSize(). Null when the file cannot be mapped.
const void* MapFileView(int fd, uint64_t offset, size_t size);

// A read-only view of the first size bytes of the open file fd, which may
// reach past its end: bytes written to the file later, there too, show in
// it. Null when the file cannot be mapped.
const void* MapFileWindow(int fd, size_t size);

// A page of writable memory of its own followed right after by a read-only
// view of the first size bytes of the open file fd: bytes written to the end
// of the page run straight on into the file's. The page's start, with the
// whole length for UnmapFileView in length; null when it cannot be had.
void* MapFileBehindPage(int fd, size_t size, size_t& length);

// Ends a view (or a page and its view) of length bytes from base.
void UnmapFileView(const void* base, size_t length);

}  // namespace OSSupport
