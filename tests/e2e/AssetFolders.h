#pragma once
// Asset folders and packages that tests lay out in an installation root:
// the fixture assets copied where a test wants them, a package of asset
// folders, and the configuration of a plain scenery asset.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/TDBTagHandle.h"
#include "tests/e2e/InstallationRoot.h"

namespace e2e {

inline const std::filesystem::path kFixtureAssets =
    std::filesystem::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/cdp/assets";

// A package of the asset folders, saved at path.
inline void MakePackage(const std::vector<std::string>& folders, const std::string& path) {
  TDBTagHandle package;
  for (const std::string& folder : folders)
    ASSERT_TRUE(AddAssetFolderToCDP(package, Zun::PString(), Zun::FilePath(folder.c_str()), true).IsNull()) << folder;
  ASSERT_TRUE(SaveCDPFile(package, Zun::FilePath(path.c_str())).IsNull()) << path;
}

// The fixture asset folder name copied into the root's folder to; its
// path.
inline std::string CopyFixture(const InstallationRoot& root, const char* name, const std::string& to) {
  namespace fs = std::filesystem;
  const std::string folder = root.Join(to);
  fs::create_directories(folder);
  fs::copy(kFixtureAssets / name, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  return folder;
}

// The configuration of a scenery asset of that kuid and name.
inline std::string Scenery(const std::string& kuid, const std::string& name) {
  return "kuid " + kuid + "\nusername \"" + name + "\"\nkind scenery\n";
}

}  // namespace e2e
