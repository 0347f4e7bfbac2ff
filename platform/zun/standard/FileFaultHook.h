#pragma once
// The seam through which tests make file operations fail. Each call gets the
// path as it goes to the OS; the defaults allow everything.

#include <cstddef>
#include <cstdint>

namespace Zun {

class FileFaultHook {
 public:
  virtual ~FileFaultHook() = default;
  // False makes the open fail before it reaches the OS.
  virtual bool AllowOpen(const char* /*osPath*/, uint32_t /*flags*/) { return true; }
  // How many of bytes the write may put down; fewer gives a short write.
  virtual size_t AllowWrite(const char* /*osPath*/, size_t bytes) { return bytes; }
  virtual bool AllowRename(const char* /*fromOsPath*/, const char* /*toOsPath*/) { return true; }
  // Unlink and Prune.
  virtual bool AllowRemove(const char* /*osPath*/) { return true; }
  virtual bool AllowMakeFolder(const char* /*path*/) { return true; }
};

}  // namespace Zun
