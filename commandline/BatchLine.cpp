#include "commandline/BatchLine.h"

#include <algorithm>
#include <cstdint>

#include "platform/zun/standard/File.h"

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

BatchLine SplitBatchLine(const std::string& raw) {
  // The line ends at the first CR or LF after its first character; one in
  // the first position stays, so such a line ends up skipped below.
  std::string line = raw.substr(0, raw.find('\0'));
  for (size_t i = 1; i < line.size(); ++i) {
    if (IsLineEnd(line[i])) {
      line.resize(i);
      break;
    }
  }

  std::string text;
  if (line.empty() || line[0] != ' ') text += ' ';
  text += line;
  text += ' ';

  BatchLine result;
  constexpr size_t kNone = std::string::npos;
  size_t start = kNone;
  bool inQuotes = false;
  for (size_t pos = 0; pos < text.size() && result.arguments.size() < kMaxBatchArguments; ++pos) {
    char c = text[pos];
    if (c == '"') {
      if (!inQuotes) {
        start = pos + 1;  // whatever was gathered since the last blank is dropped
        inQuotes = true;
      } else {
        result.arguments.push_back(text.substr(start, pos - start));
        start = kNone;
        inQuotes = false;
      }
    } else if (c == ' ' && !inQuotes) {
      if (start != kNone) result.arguments.push_back(text.substr(start, pos - start));
      // The same blank also opens the next argument.
      start = pos + 1;
    }
  }

  if (!result.arguments.empty()) {
    const std::string& last = result.arguments.back();
    result.skip = !last.empty() && (IsLineEnd(last[0]) || last[0] == ' ');
  }
  return result;
}

BatchRead ReadBatchLine(Zun::File& file, std::string& line, bool& tooLong) {
  return ReadBatchLineFrom(file, line, tooLong);
}

