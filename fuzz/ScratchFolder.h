#pragma once
// Scratch space of the harnesses under the system's temporary folder.

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz {

// A fresh folder for one input, removed with everything in it when the
// input is done.
class ScratchFolder {
 public:
  // prefix names the harness in the folder's name.
  explicit ScratchFolder(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) __builtin_trap();
    m_path = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// The path of a file named name in a folder of the process's own (made on
// the first call, removed with the file when the process ends): for
// harnesses that write each input's output to one file.
inline const std::string& ProcessFile(const char* prefix, const char* name) {
  static std::string folder;
  static std::string path;
  if (path.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) __builtin_trap();
    folder = pattern;
    path = folder + "/" + name;
    std::atexit([] {
      unlink(path.c_str());
      rmdir(folder.c_str());
    });
  }
  return path;
}

}  // namespace fuzz
