/*
 * Creates a uniquely named folder with mkdtemp and offers file helpers that take paths relative to
 * it.
 */
#include "platform/zun/testkit/TempFolder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ZunTest {

ScopedTempFolder::ScopedTempFolder() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp needs the six trailing X's and replaces
  // them in place, so pattern holds the real name afterwards.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/korvex-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("ScopedTempFolder: mkdtemp failed");
  m_path = pattern;
}

ScopedTempFolder::~ScopedTempFolder() {
  std::error_code ec;
  // The error_code overload reports a failed removal instead of throwing, which in a destructor
  // would end the program.
  std::filesystem::remove_all(m_path, ec);
}

std::string ScopedTempFolder::Join(const std::string& relative) const { return m_path + "/" + relative; }

bool ScopedTempFolder::WriteFile(const std::string& relative, const std::string& bytes) const {
  const std::filesystem::path p(Join(relative));
  std::error_code ec;
  // The error is not checked: if the folders are missing, the open below fails and the result is
  // false.
  std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string ScopedTempFolder::ReadFile(const std::string& relative) const {
  std::ifstream in(Join(relative), std::ios::binary);
  if (!in) return std::string();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> ScopedTempFolder::Names(const std::string& relative) const {
  std::vector<std::string> names;
  std::error_code error;
  // When the folder cannot be opened, the iterator starts at its end and the list stays empty.
  for (const auto& entry : std::filesystem::directory_iterator(relative.empty() ? m_path : Join(relative), error))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace ZunTest
