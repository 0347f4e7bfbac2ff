/*
 * Answers the validator's asset queries from real folders under the root and from public members.
 * A test fills assets and sets compileResult first, runs the code under test, then reads compiled.
 */
#pragma once
// The asset database as the validator driver sees it, for tests: archives
// are folders under one root, assets are found by KUID in a table, and
// compiles are recorded.

#include <cstdint>
#include <utility>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/containers/KUID.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "validation/Validator.h"

class ResultsLog;

class FakeAssetAccess : public DAVLib::ValidatorAssetAccess {
 public:
  explicit FakeAssetAccess(std::string root) : m_root(std::move(root)) {}

  bool GetAssetContentFolderPath(const Zun::PString& archive, Zun::FilePath& folder) override {
    // On entry folder is relative to the archive; it becomes the full path only if that directory
    // exists, so a failed call leaves it unchanged.
    const std::string full = m_root + "/" + archive.c_str() + "/" + folder.c_str();
    if (!std::filesystem::is_directory(full)) return false;
    folder = Zun::FilePath(full.c_str());
    return true;
  }
  Zun::FilePath GetDataFolderPath(const Zun::PString& archive) override {
    return Zun::FilePath((m_root + "/" + archive.c_str()).c_str());
  }
  bool CompileAsset(ResultsLog*, const Zun::PString& archive, const Zun::FilePath& folder) override {
    // Recorded as "archive:folder" in call order, even when compileResult makes the call fail.
    compiled.emplace_back(std::string(archive.c_str()) + ":" + folder.c_str());
    return compileResult;
  }
  bool LocateAsset(const KUID& kuid, ResultsLog*, Zun::PString& archive, Zun::FilePath& folder) override {
    // User 5 with content 1234 has the key 501234, so tests must fill assets by this formula.
    // Widening before the multiplication keeps it in 64 bits.
    const auto it = assets.find(static_cast<int64_t>(kuid.user) * 100000 + kuid.content);
    if (it == assets.end()) return false;
    archive = Zun::PString("local");
    folder = Zun::FilePath(it->second.c_str());
    return true;
  }

  std::map<int64_t, std::string> assets;
  std::vector<std::string> compiled;
  bool compileResult = true;

 private:
  std::string m_root;
};
