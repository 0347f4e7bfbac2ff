// A run of the tool over the definition folder as the build ships it: the
// data manager is made over it at start-up, and shut-down writes the
// content creator's details beside the definition files without touching
// them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/e2e/InstallationRoot.h"
#include "tests/validation/ShippedDefinitions.h"

namespace {

std::map<std::string, std::string> FolderBytes(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    files[entry.path().filename().string()] = bytes.str();
  }
  return files;
}

TEST(ShippedDefinitionsRunTest, RunsLeaveTheDefinitionFilesAsShipped) {
  InstallationRoot root;
  const std::string folder = root.Join("bin/DAVData");
  validationsamples::LayShippedDefinitions(folder);
  const std::map<std::string, std::string> shipped = FolderBytes(folder);
  ASSERT_EQ(shipped.count("kind.txt"), 1u);

  for (const char* command : {"version", "echo"}) {
    SCOPED_TRACE(command);
    const ProcessResult r = root.Run({command});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  std::map<std::string, std::string> after = FolderBytes(folder);
  ASSERT_EQ(after.count("personalDetails.txt"), 1u);
  EXPECT_NE(after["personalDetails.txt"], "");
  after.erase("personalDetails.txt");
  EXPECT_EQ(after, shipped);
}

}  // namespace
