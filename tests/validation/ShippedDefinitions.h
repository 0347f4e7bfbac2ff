#pragma once
// The definition data the build ships in bin/DAVData/, laid into a test's
// own folder.

#include <filesystem>
#include <string>

namespace validationsamples {

inline std::string ShippedDefinitionFolder() { return std::string(KORVEX_TEST_SOURCE_DIR) + "/data/DAVData"; }

// Copies the shipped definition files (not the folder's README) into
// folder, as the build lays them into bin/DAVData/.
inline void LayShippedDefinitions(const std::string& folder) {
  std::filesystem::create_directories(folder);
  for (const auto& entry : std::filesystem::directory_iterator(ShippedDefinitionFolder())) {
    if (entry.path().extension() != ".txt") continue;
    std::filesystem::copy_file(entry.path(), std::filesystem::path(folder) / entry.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace validationsamples
