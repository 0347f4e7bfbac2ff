#pragma once
// Makes chosen file operations fail while it lives. A rule names a part of
// the OS path; an operation on a path that contains it fails (writes: after
// the given number of bytes to that path have gone through).

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/zun/standard/FileFaultHook.h"

namespace ZunTest {

class ScopedFileFaults : public Zun::FileFaultHook {
 public:
  ScopedFileFaults();
  ~ScopedFileFaults() override;
  ScopedFileFaults(const ScopedFileFaults&) = delete;
  ScopedFileFaults& operator=(const ScopedFileFaults&) = delete;

  void FailOpen(const std::string& pathPart);
  // Writes to matching paths succeed for bytesAllowed bytes in all, then come up short.
  void FailWritesAfter(const std::string& pathPart, size_t bytesAllowed);
  void FailRename(const std::string& pathPart);  // matched against either path
  void FailRemove(const std::string& pathPart);
  void FailMakeFolder(const std::string& pathPart);
  // Operations refused so far.
  size_t Refusals() const;

  bool AllowOpen(const char* osPath, uint32_t flags) override;
  size_t AllowWrite(const char* osPath, size_t bytes) override;
  bool AllowRename(const char* fromOsPath, const char* toOsPath) override;
  bool AllowRemove(const char* osPath) override;
  bool AllowMakeFolder(const char* path) override;

 private:
  struct WriteRule {
    std::string part;
    size_t remaining;
  };
  bool Matches(const std::vector<std::string>& parts, const char* path);

  mutable std::mutex m_lock;
  std::vector<std::string> m_open, m_rename, m_remove, m_makeFolder;
  std::vector<WriteRule> m_write;
  size_t m_refusals = 0;
  Zun::FileFaultHook* m_previous;
};

}  // namespace ZunTest
