// Feeds arbitrary bytes to the package reader as a package file would reach
// it: the binary soup is read, checked as an opened package, every entry is
// turned into its configuration with its dependency, obsolete and data-set
// lists, and small packages are unpacked. Besides crashes it checks that
// unpacking writes nothing outside its target and leaves nothing behind on
// failure, and that reading the package from a file with its members left
// there agrees with the loaded soup.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/containers/ChunkListFamilies.h"
#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/PString.h"
#include "soup/BinarySoup.h"
#include "fuzz/ScratchFolder.h"
#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/TDBTagHandle.h"

namespace {

namespace fs = std::filesystem;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

uint64_t StoredBytes(const TDBTagHandle& container, int depth) {
  uint64_t total = 0;
  const uint32_t n = container.CountTags();
  for (uint32_t i = 0; i < n && depth < 64; ++i) {
    Zun::PString name;
    TDBTagHandle child;
    if (!container->GetChildAt(static_cast<int32_t>(i), name, child)) break;
    total += child->DataSize() + StoredBytes(child, depth + 1);
  }
  return total;
}

}  // namespace

// The reader that leaves members in the file opens what the soup reader
// opens, with the same message, and unpacks the same tree.
void CompareWithPackageFile(const uint8_t* data, size_t size, const Zun::PString* unpacked, const fs::path& soupOut) {
  const fuzz::ScratchFolder scratch("cdp-fuzz");
  const fs::path file = scratch.Path() / "p.cdp";
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    Check(f != nullptr);
    Check(size == 0 || std::fwrite(data, 1, size, f) == size);
    Check(std::fclose(f) == 0);
  }
  TDBTagHandle loaded;
  const Zun::PString viaSoup = OpenCDPFile(loaded, Zun::PString(), Zun::FilePath(file.c_str()));
  CDPPackageFile package;
  const Zun::PString viaFile = package.Open(Zun::PString(), Zun::FilePath(file.c_str()));
  Check(std::strcmp(viaSoup.c_str(), viaFile.c_str()) == 0);
  if (!unpacked || !viaFile.IsNull()) return;
  const fs::path out = scratch.Path() / "out";
  const Zun::PString message = package.Unpack(Zun::PString(), Zun::FilePath(out.c_str()));
  Check(std::strcmp(message.c_str(), unpacked->c_str()) == 0);
  if (!message.IsNull()) {
    Check(!fs::exists(out));
    return;
  }
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    const fs::path twin = soupOut / fs::relative(entry.path(), out);
    Check(fs::exists(twin));
    if (entry.is_regular_file()) Check(fs::file_size(twin) == entry.file_size());
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TBuffer input;
  input.WriteBytes(data, static_cast<uint32_t>(size));
  input.Rewind();
  TDBTagHandle package;
  ReadBinarySoupFromStreamUnchecked(input, package);
  if (!CheckCDPPackage(package).IsNull()) {
    CompareWithPackageFile(data, size, nullptr, fs::path());
    return 0;
  }

  const uint32_t count = GetCDPAssetsTable(package);
  bool refused = false;
  for (uint32_t i = 0; i < count; ++i) {
    const TDBTagHandle entry = GetCDPAssetEntry(package, i);
    if (entry.IsNone()) continue;
    std::vector<std::string> leftOut;
    const Zun::PString refusal = CheckCDPEntry(entry, GetCDPEntryCompression(package, entry), &leftOut);
    refused = refused || !refusal.IsNull();
    const KUID kuid = entry.GetKUID(Zun::PString("kuid"), kNullKUID);
    Check(FindCDPAssetEntry(package, kuid) <= i || kuid.IsNull());
    KUIDList dependencies, obsoletes;
    CollectCDPDependencies(entry, kuid, dependencies);
    CollectCDPObsoletes(entry, kuid, obsoletes);
    Check(KUIDListFind(dependencies, kuid).AtEnd());
    bool changed = false;
    TDBTagHandle config;
    StripCDPEntryToAssetConfig(entry, changed, config);
    Check(!config.HasTag(Zun::PString("files")));
    CDPEntryMatchesDSID(entry);
  }

  if (StoredBytes(package, 0) > (1u << 16)) {
    CompareWithPackageFile(data, size, nullptr, fs::path());
    return 0;
  }
  const fuzz::ScratchFolder scratch("cdp-fuzz");
  const fs::path out = scratch.Path() / "out";
  const Zun::PString message = UnpackCDPPackage(package, Zun::PString(), Zun::FilePath(out.c_str()));
  // Only the target may be left, and only when unpacking went well.
  size_t entries = 0;
  for (const auto& left : fs::directory_iterator(scratch.Path())) {
    ++entries;
    Check(left.path() == out && message.IsNull());
  }
  Check(entries == (message.IsNull() ? 1u : 0u));
  // What the judging of the members refuses, no unpacking writes.
  Check(!refused || !message.IsNull());
  CompareWithPackageFile(data, size, &message, out);
  return 0;
}
