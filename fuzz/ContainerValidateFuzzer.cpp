// Reads fuzzed bytes as definition text and an asset configuration (split
// at the first zero byte), validates the configuration against those
// definitions and exports it. Whatever the two hold (circular "inherit",
// missing kinds, odd builds), the checks must end, report a failure they
// return, and leave no container or tag behind; every file name the search
// finds leaving the asset's folder does leave it.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/files/PathUtilities.h"
#include "soup/ConfigText.h"
#include "soup/TDBTagHandle.h"
#include "validation/ConfigFileNames.h"
#include "validation/Container.h"
#include "validation/DataManager.h"
#include "validation/ErrorHandler.h"
#include "validation/Tag.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// A data manager over a scratch definition folder holding one seed kind,
// so that its definitions root exists and can be refilled per input.
TDBTagHandle& DefinitionsRoot() {
  static TDBTagHandle root = [] {
    char folder[] = "/tmp/korvex-container-fuzz-XXXXXX";
    Check(mkdtemp(folder) != nullptr);
    const std::string kind = std::string(folder) + "/kind.txt";
    FILE* file = std::fopen(kind.c_str(), "wb");
    Check(file != nullptr);
    std::fputs("seed\n{\n  top-level 1\n}\n", file);
    std::fclose(file);
    DAVLib::ErrorHandler::Create();
    DAVLib::DataManager::Create((std::string(folder) + "/").c_str());
    Check(DAVLib::DataManager::Instance()->LoadDefinitions());
    std::remove(kind.c_str());
    rmdir(folder);
    return DAVLib::DataManager::Instance()->GetDefinitions();
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDBTagHandle& root = DefinitionsRoot();
  const std::string_view input = size ? std::string_view(reinterpret_cast<const char*>(data), size) : "";
  const size_t split = input.find('\0');
  const std::string_view definitionText = input.substr(0, split);
  const std::string_view configText = split == std::string_view::npos ? std::string_view("") : input.substr(split + 1);

  TDBTagHandle definitions;
  ReadConfigText(definitions, definitionText.data(), definitionText.size(), false);
  DeepCopySoup(root.Get(), definitions);
  TDBTagHandle config;
  ReadConfigText(config, configText.data(), configText.size(), false);

  // Every file name found leaving the asset's folder does leave it.
  for (const DAVLib::ConfigFileName& name : DAVLib::FindFileNamesLeavingAsset(config, root)) {
    const char* path = name.value.c_str();
    if (name.tag == Zun::PString("script") && *path == '/') ++path;
    Check(!StaysInFolder(path));
  }

  DAVLib::ErrorHandler::Instance()->ClearMessages();
  {
    DAVLib::Container container;
    const bool valid = container.Validate(config);
    if (!valid) Check(!DAVLib::ErrorHandler::Instance()->GetMessages().empty());
    TDBTagHandle out;
    out.EnsureContainer();
    container.Export(out);
  }
  Check(DAVLib::Container::LiveCount() == 0);
  Check(DAVLib::Tag::LiveCount() == 0);
  return 0;
}
