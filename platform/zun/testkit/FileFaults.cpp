/*
 * Installs itself as the File fault hook and answers the Allow calls from path rules added by the
 * Fail methods. Open, rename, remove and folder rules keep refusing while the object lives,
 * whereas a write rule carries a byte budget that matching writes use up. One mutex guards the
 * rules and the refusal count.
 */
#include "platform/zun/testkit/FileFaults.h"

#include "platform/zun/standard/File.h"

namespace ZunTest {

ScopedFileFaults::ScopedFileFaults() : m_previous(Zun::File::SetFaultHook(this)) {}

// Nested objects must be destroyed in reverse order, or a hook that is already gone would be put
// back.
ScopedFileFaults::~ScopedFileFaults() { Zun::File::SetFaultHook(m_previous); }

void ScopedFileFaults::FailOpen(const std::string& pathPart) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_open.push_back(pathPart);
}

void ScopedFileFaults::FailWritesAfter(const std::string& pathPart, size_t bytesAllowed) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_write.push_back({pathPart, bytesAllowed});
}

void ScopedFileFaults::FailRename(const std::string& pathPart) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_rename.push_back(pathPart);
}

void ScopedFileFaults::FailRemove(const std::string& pathPart) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_remove.push_back(pathPart);
}

void ScopedFileFaults::FailMakeFolder(const std::string& pathPart) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_makeFolder.push_back(pathPart);
}

size_t ScopedFileFaults::Refusals() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_refusals;
}

// Callers already hold m_lock; std::mutex is not recursive, so it must not be taken again here. An
// empty part matches every path, and one call counts at most one refusal however many rules match.
bool ScopedFileFaults::Matches(const std::vector<std::string>& parts, const char* path) {
  const std::string text(path ? path : "");
  for (const std::string& part : parts) {
    if (text.find(part) != std::string::npos) {
      ++m_refusals;
      return true;
    }
  }
  return false;
}

bool ScopedFileFaults::AllowOpen(const char* osPath, uint32_t) {
  std::lock_guard<std::mutex> guard(m_lock);
  return !Matches(m_open, osPath);
}

size_t ScopedFileFaults::AllowWrite(const char* osPath, size_t bytes) {
  std::lock_guard<std::mutex> guard(m_lock);
  const std::string text(osPath ? osPath : "");
  // The first matching rule decides alone: later rules for the same path are not consulted, even
  // once its budget is spent.
  for (WriteRule& rule : m_write) {
    if (text.find(rule.part) == std::string::npos) continue;
    // With 10 bytes left, two writes of 6 are allowed 6 and then 4; the second counts as a
    // refusal, and further writes get 0.
    const size_t allowed = bytes < rule.remaining ? bytes : rule.remaining;
    rule.remaining -= allowed;
    if (allowed < bytes) ++m_refusals;
    return allowed;
  }
  return bytes;
}

bool ScopedFileFaults::AllowRename(const char* fromOsPath, const char* toOsPath) {
  std::lock_guard<std::mutex> guard(m_lock);
  // The && stops at the first match, so a rename whose two paths both match counts as one refusal.
  return !Matches(m_rename, fromOsPath) && !Matches(m_rename, toOsPath);
}

bool ScopedFileFaults::AllowRemove(const char* osPath) {
  std::lock_guard<std::mutex> guard(m_lock);
  return !Matches(m_remove, osPath);
}

bool ScopedFileFaults::AllowMakeFolder(const char* path) {
  std::lock_guard<std::mutex> guard(m_lock);
  return !Matches(m_makeFolder, path);
}

}  // namespace ZunTest
