// The compile command as a user types it: options, their values and the
// include search. The input is NUL-separated: the text of main.gs first,
// then the command's words. Every path stays in a folder of the harness's
// own ('/' in a word becomes '_'), which holds main.gs, lib/common.gs and
// whatever the compile writes (removed after each input).

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "script/compiler/CompilerDriver.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMostWords = 12;

const char kCommon[] = "class Common\n{\n  public int Count(void) { return 0; }\n};\n";

const std::string& Folder() {
  static const std::string folder = [] {
    char name[] = "/tmp/compile-fuzz-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    static std::string removeAtExit;
    removeAtExit = name;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(removeAtExit, ignored);
    });
    // The usage text and the compile's messages are not the harness's output.
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0) std::abort();
    close(null);
    return std::string(name);
  }();
  return folder;
}

void WriteFile(const fs::path& path, const char* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
}

void Discard(void*, const char*, bool) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path folder = Folder();
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) fs::remove_all(entry.path(), ignored);
  fs::create_directory(folder / "lib", ignored);
  WriteFile(folder / "lib/common.gs", kCommon, sizeof kCommon - 1);

  const char* text = reinterpret_cast<const char*>(data);
  const size_t sourceEnd = std::string(text, size).find('\0');
  WriteFile(folder / "main.gs", text, sourceEnd == std::string::npos ? size : sourceEnd);

  std::vector<std::string> words{"compile"};
  for (size_t at = sourceEnd; at != std::string::npos && at < size && words.size() <= kMostWords;) {
    const size_t next = std::string(text + at + 1, size - at - 1).find('\0');
    std::string word(text + at + 1, next == std::string::npos ? size - at - 1 : next);
    for (char& c : word)
      if (c == '/') c = '_';
    // The language document is a fixed text, printed and nothing else.
    if (word.rfind("-d", 0) != 0) words.push_back(word);
    at = next == std::string::npos ? std::string::npos : at + 1 + next;
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Relative paths are the folder's, as the command takes them from its
  // working folder; libFuzzer's own are taken from where it started.
  const fs::path started = fs::current_path();
  fs::current_path(folder);
  GSCompilerMain(static_cast<int>(argv.size() - 1), argv.data(), &Discard, nullptr);
  fs::current_path(started);
  return 0;
}
