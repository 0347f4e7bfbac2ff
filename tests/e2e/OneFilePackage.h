#pragma once
// A package of one scenery asset whose files are one member, saved where a
// test wants it: the smallest package that shows what an install does with
// a member's stored bytes.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/containers/KUID.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "soup/ACSRawDataCore.h"
#include "soup/CDPFile.h"
#include "soup/TDBContainerTag.h"
#include "soup/TDBTagHandle.h"

namespace e2e {

// stored: the member's bytes as the package holds them; compression: the
// entry's own ("" for none). False when the package cannot be written.
inline bool SaveOneFilePackage(const std::string& path, const KUID& kuid, const char* username, const char* file,
                               const std::vector<uint8_t>& stored, const char* compression = "") {
  TDBTagHandle member, files, entry, package;
  CreateInMemoryTag(member, kSoupTypeBinary,
                    ACSRawDataCore::NewRawDataFromBytes(stored.data(), static_cast<uint32_t>(stored.size())));
  files.EnsureContainer();
  files->AddChild(Zun::PString(file), member);
  entry.SetKUID(Zun::PString("kuid"), kuid);
  entry.SetString(Zun::PString("kind"), Zun::PString("scenery"));
  entry.SetString(Zun::PString("username"), Zun::PString(username));
  entry.SetContainer(Zun::PString("files"), files);
  if (*compression) entry.SetString(Zun::PString("compression"), Zun::PString(compression));
  if (!AddAssetToCDP(package, entry).IsNull()) return false;
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  return SaveCDPFile(package, Zun::FilePath(path.c_str())).IsNull();
}

}  // namespace e2e
