// Feeds arbitrary bytes to the asset archive reader as an archive file on
// disk. The command's key is taken from where the archive keeps its own, so
// inputs get past the header. Besides crashes and hangs it checks that the
// request list only ever shrinks, and only by what was installed.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "commandline/ResultsLog.h"
#include "foundation/containers/ChunkListFamilies.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "soup/TDBTagHandle.h"
#include "tool/AssetArchiveFile.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

uint32_t g_installs = 0;

KUID CountInstall(const TDBTagHandle& entry, uint32_t flags, ResultsLog&) {
  Check(flags == kArchiveInstallFlags || flags == kArchiveInstallFlagsBuild34);
  const KUID kuid = entry.GetKUID(Zun::PString("kuid"), kNullKUID);
  Check(!kuid.IsNull());
  ++g_installs;
  return kuid;
}

const std::string& ArchivePath() {
  static const std::string* path = [] {
    auto* p = new std::string((std::filesystem::temp_directory_path() /
                               ("asset-archive-fuzz-" + std::to_string(getpid()) + ".crak"))
                                  .string());
    return p;
  }();
  return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = (SetArchiveAssetInstaller(&CountInstall), true);
  (void)installed;
  FILE* f = std::fopen(ArchivePath().c_str(), "wb");
  Check(f != nullptr);
  if (size) Check(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);

  uint32_t key = 0;
  if (size >= 20) key = data[16] | data[17] << 8 | data[18] << 16 | static_cast<uint32_t>(data[19]) << 24;
  KUIDList list;
  for (int32_t content : {10, 20, 30}) KUIDListAppend(list, KUID{1, content, 0});
  KUIDListAppend(list, KUID{2, 20, 0});
  g_installs = 0;
  ResultsLog log;
  InstallAssetArchive(key, list, Zun::FilePath(ArchivePath().c_str()), log);
  Check(KUIDListCount(list) + g_installs == 4);
  std::remove(ArchivePath().c_str());
  return 0;
}
