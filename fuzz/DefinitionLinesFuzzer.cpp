// Reads fuzzed bytes as a line file of the validation definition folder and
// checks what the lines must look like: one record per line, keys without
// line feeds, a value only where the line had a blank before its end.

#include <cstdint>
#include <cstring>
#include <string_view>

#include "validation/DefinitionFiles.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  DAVLib::DefinitionLineList lines;
  DAVLib::ParseDefinitionText(text, lines);

  size_t expected = 0;
  for (char c : text) expected += c == '\n' ? 1 : 0;
  if (!text.empty() && text.back() != '\n') ++expected;
  Check(lines.size() == expected);

  for (const DAVLib::DefinitionLine& line : lines) {
    Check(std::strchr(line.key.c_str(), '\n') == nullptr);
    Check(std::strchr(line.value.c_str(), '\n') == nullptr);
    // A key with a value never holds a blank.
    if (!line.value.IsNull()) Check(std::strchr(line.key.c_str(), ' ') == nullptr);
  }
  return 0;
}
