// Feeds arbitrary bytes to the scrambled-source reader as a ".gse" file: a
// load must either fail or give a text that saves and loads back unchanged,
// and a failed unpack must leave the holder empty.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "script/compiler/GSScriptFile.h"

namespace {

std::string FuzzPath(const char* extension) {
  return "/tmp/gs-script-fuzz-" + std::to_string(getpid()) + extension;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string input = FuzzPath(".gse");
  static const std::string again = FuzzPath("-again.gse");
  static const struct Cleanup {
    ~Cleanup() {
      std::remove(input.c_str());
      std::remove(again.c_str());
    }
  } cleanup;
  if (FILE* f = std::fopen(input.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }

  GSScriptFile file;
  if (!file.Load(Zun::FilePath(input.c_str()))) return 0;
  const uint8_t* text = file.GetText();
  if (!text) {
    if (file.BufferLength() != 0 || file.IsScrambled()) std::abort();
    return 0;
  }
  const std::string plain(reinterpret_cast<const char*>(text), file.GetLength());
  if (!file.SaveAs(Zun::FilePath(again.c_str()))) return 0;
  GSScriptFile back;
  if (!back.Load(Zun::FilePath(again.c_str()))) std::abort();
  const uint8_t* backText = back.GetText();
  if (!backText || back.GetLength() != plain.size() || std::memcmp(backText, plain.data(), plain.size()) != 0)
    std::abort();
  return 0;
}
