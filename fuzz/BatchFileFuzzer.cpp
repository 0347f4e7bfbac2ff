// A batch file of fuzzed bytes, read line by line and split as the tool runs
// it: every read takes at least one byte until the end, a line kept fits the
// line buffer, and no line gives more arguments than the command table holds.
// The bytes are read from memory as the tool reads its file: the reader is
// the tool's own, only the source differs.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "commandline/BatchLine.h"

namespace {

// The fuzzed bytes, read as a file opened for reading reads.
class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  // As fgets: up to and including a line feed, at most limit - 1 bytes, NUL
  // bytes taken as any other; the count stops at the first NUL.
  size_t ReadLine(char* buffer, size_t limit) {
    buffer[0] = '\0';
    if (limit <= 1 || m_at >= m_size) return 0;
    size_t n = 0;
    while (n < limit - 1 && m_at < m_size) {
      const char c = static_cast<char>(m_data[m_at++]);
      buffer[n++] = c;
      if (c == '\n') break;
    }
    buffer[n] = '\0';
    return std::strlen(buffer);
  }
  int64_t Tell() const { return static_cast<int64_t>(m_at); }
  bool Eof() const { return m_at >= m_size; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFile file(data, size);
  size_t reads = 0;
  for (;;) {
    std::string line;
    bool tooLong = false;
    const BatchRead read = ReadBatchLineFrom(file, line, tooLong);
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
  return 0;
}
