// An asset folder made of fuzzed files, packed as createcdp packs it (LZSS at
// level 5, long members left in their files), saved, read back and unpacked
// as an install does: every content file comes back byte for byte under the
// asset's KUID, and nothing else but its configuration. A folder the packer
// refuses says why.
//
// The first byte picks the asset's KUID; then each file is a name byte
// (its base name's length and letters follow), an extension byte, a folder
// byte, a length byte pair, a repeat byte and the content, repeated so that
// some files pass the size at which a member stays in its file.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "platform/zun/standard/File.h"
#include "platform/zun/standard/PString.h"
#include "fuzz/ScratchFolder.h"
#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/KUIDForms.h"
#include "soup/TDBTagHandle.h"

namespace {

namespace fs = std::filesystem;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool Byte(uint8_t& out) {
    if (m_at >= m_size) return false;
    out = m_data[m_at++];
    return true;
  }
  std::string Bytes(size_t n) {
    n = std::min(n, m_size - m_at);
    std::string out(reinterpret_cast<const char*>(m_data + m_at), n);
    m_at += n;
    return out;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out[fs::relative(it->path(), folder).generic_string()] = ReadAll(it->path());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kExtensions[] = {".txt", ".tga", ".im", ".lm", ".texture", ".bmp",
                                            ".psd", ".gs",  ".wav", ".TGA", "",        ".kin"};
  static const char kLetters[] = "abcXYZ019 _-.";
  Reader in(data, size);
  uint8_t first = 0;
  if (!in.Byte(first)) return 0;
  const KUID kuid(523, 1000 + first, 0);
  const fuzz::ScratchFolder scratch("cdp-round");
  const fs::path asset = scratch.Path() / "asset";
  fs::create_directories(asset);
  std::ofstream(asset / "config.txt", std::ios::binary)
      << "kuid " << KUIDToString(kuid).c_str() << "\r\nkind scenery\r\nusername \"Round trip\"\r\n";

  std::map<std::string, std::string> written;
  for (int files = 0; files < 12; ++files) {
    uint8_t nameByte, extension, folder, lengthLow, lengthHigh, repeat;
    if (!in.Byte(nameByte) || !in.Byte(extension) || !in.Byte(folder) || !in.Byte(lengthLow) ||
        !in.Byte(lengthHigh) || !in.Byte(repeat))
      break;
    std::string name;
    for (const char c : in.Bytes(1 + nameByte % 12)) name += kLetters[static_cast<uint8_t>(c) % (sizeof kLetters - 1)];
    name += kExtensions[extension % std::size(kExtensions)];
    if (folder & 1) name = std::string("sub") + static_cast<char>('a' + (folder >> 1) % 3) + "/" + name;
    const std::string piece = in.Bytes((lengthLow | lengthHigh << 8) % 4096);
    std::string content;
    for (int r = 0; r <= repeat % 40; ++r) content += piece;
    const fs::path path = asset / name;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec || fs::exists(path, ec) || fs::is_directory(path, ec)) continue;
    std::ofstream out(path, std::ios::binary);
    out << content;
    out.close();
    if (!out) continue;
    written[name] = content;
  }

  TDBTagHandle entry;
  std::vector<CDPMemberInFile> inFiles;
  const fs::path codeFolder = scratch.Path() / "coded";
  fs::create_directories(codeFolder);
  const Zun::PString refused = MakeCDPEntryFromAssetFolder(entry, Zun::PString(), Zun::FilePath(asset.c_str()), true,
                                                           5, &inFiles, codeFolder.string());
  if (!refused.IsNull()) {
    Check(refused.c_str()[0] != '\0');
    return 0;
  }
  InitCDPFileEntryLZSS(entry);
  const fs::path packagePath = scratch.Path() / "asset.cdp";
  {
    TDBTagHandle package;
    Check(AddAssetToCDP(package, entry).IsNull());
    Check(SaveCDPFile(package, Zun::FilePath(packagePath.c_str())).IsNull());
  }
  TDBTagHandle package;
  Check(OpenCDPFile(package, Zun::PString(), Zun::FilePath(packagePath.c_str())).IsNull());
  Check(GetCDPAssetsTable(package) == 1 && FindCDPAssetEntry(package, kuid) == 0);
  const fs::path installed = scratch.Path() / "installed";
  const Zun::PString unpacked = UnpackCDPPackage(package, Zun::PString(), Zun::FilePath(installed.c_str()));
  Check(unpacked.IsNull());

  // Packed are the content files whose names a package member may carry;
  // the packer leaves the others where they are, as no install would write
  // them.
  std::map<std::string, std::string> expected;
  for (const auto& [name, content] : written) {
    const std::string file = fs::path(name).filename().string();
    if (IsValidCDPFileName(file.c_str()) && IsCDPContentFileName(file.c_str())) expected[name] = content;
  }
  std::map<std::string, std::string> found = FilesBelow(installed / KUIDToCommandString(kuid).c_str());
  Check(found.erase("config.txt") == 1);
  Check(found == expected);
  return 0;
}
