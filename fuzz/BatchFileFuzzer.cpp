// A batch file of fuzzed bytes, read line by line and split as the tool runs
// it: every read takes at least one byte until the end, a line kept fits the
// line buffer, and no line gives more arguments than the command table holds.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commandline/BatchLine.h"
#include "platform/zun/standard/File.h"

namespace {

// One file in a folder of its own, rewritten for each input.
const std::string& FilePath() {
  static const std::string path = [] {
    char folder[] = "/tmp/batch-fuzz-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    const std::string file = std::string(folder) + "/batch.txt";
    static std::string removeAtExit;
    removeAtExit = folder;
    std::atexit([] {
      unlink((removeAtExit + "/batch.txt").c_str());
      rmdir(removeAtExit.c_str());
    });
    return file;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = FilePath();
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) std::abort();
  if (size && std::fwrite(data, 1, size, out) != size) std::abort();
  std::fclose(out);

  Zun::File file;
  if (!file.Open(Zun::File::Path(path.c_str()), Zun::File::kRead | Zun::File::kStream)) std::abort();
  size_t reads = 0;
  for (;;) {
    std::string line;
    bool tooLong = false;
    const BatchRead read = ReadBatchLine(file, line, tooLong);
    if (read != BatchRead::kLine) break;
    if (++reads > size + 1) __builtin_trap();  // a read that took nothing would loop for ever
    if (tooLong ? !line.empty() : line.size() > size) __builtin_trap();
    size_t text = line.size();
    while (text > 0 && (line[text - 1] == '\r' || line[text - 1] == '\n')) --text;
    if (text >= kBatchLineRoom) __builtin_trap();
    const BatchLine split = SplitBatchLine(line);
    if (split.arguments.size() > kMaxBatchArguments) __builtin_trap();
    for (const std::string& argument : split.arguments)
      if (argument.size() > line.size()) __builtin_trap();
    if (file.Eof()) break;
  }
  file.Close();
  return 0;
}
