#pragma once
// Creates and commits an asset through the open database, for tests that
// run scripts against the real daemon.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "assetdb/KADRequests.h"
#include "commandline/ResultsLog.h"
#include "foundation/containers/KUID.h"

namespace ApiTest {

// The new asset's KUID, with config.txt (its "kuid" line, then the text)
// and each (name, source path) file copied in; the null KUID on failure.
inline KUID InstallAsset(const std::string& config,
                         const std::vector<std::pair<std::string, std::string>>& files = {}) {
  namespace fs = std::filesystem;
  KUID kuid;
  auto created = KADCreateAsset(kNullKUID, 0, Zun::String("x"), kuid);
  EXPECT_NE(created, nullptr);
  if (!created) return kNullKUID;
  const fs::path folder(created->folder.c_str());
  std::ofstream(folder / "config.txt") << "kuid <kuid:" << kuid.user << ":" << kuid.content << ">\n" << config;
  for (const auto& [name, from] : files) fs::copy_file(from, folder / name, fs::copy_options::overwrite_existing);
  ResultsLog log;
  EXPECT_TRUE(KADCommitAsset(created.get(), 0, &log));
  KADCloseAndDeleteAsset(created);
  return kuid;
}

}  // namespace ApiTest
