#pragma once
// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes.

#include <string>
#include <vector>

namespace ZunTest {

class ScopedTempFolder {
 public:
  ScopedTempFolder();
  ~ScopedTempFolder();
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

  // Absolute, without a trailing separator.
  const std::string& Path() const { return m_path; }
  // Path() + "/" + relative.
  std::string Join(const std::string& relative) const;
  // Writes a file (making its folders) with exactly these bytes; false on failure.
  bool WriteFile(const std::string& relative, const std::string& bytes) const;
  // The file's bytes, or "" when it cannot be read.
  std::string ReadFile(const std::string& relative) const;
  // The names in the folder (relative "" for this one), sorted.
  std::vector<std::string> Names(const std::string& relative = "") const;

 private:
  std::string m_path;
};

}  // namespace ZunTest
