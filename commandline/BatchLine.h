#pragma once

// The lines of a batch file, read one at a time and each turned into
// command arguments the way the tool has always split them: blanks
// separate, double quotes group, text right after a closing quote is
// dropped, and an argument still open at the end of the line is dropped.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace Zun {
class File;
}

// A batch line is read into this many bytes, its terminating NUL included.
constexpr size_t kBatchLineRoom = 512;

// A line gives at most this many arguments: the command table has 512
// slots, the first of which holds the program's own name.
constexpr size_t kMaxBatchArguments = 511;

struct BatchLine {
  std::vector<std::string> arguments;  // without the program's own name; at most kMaxBatchArguments
  bool skip = false;                   // the last argument begins with CR, LF or a blank
};

// `line` is the text as read from the file (at most one buffer, line end kept).
BatchLine SplitBatchLine(const std::string& line);

enum class BatchRead { kLine, kEnd, kFailed };

// Reads one whole line of the batch file (line end kept). tooLong is set
// when its text, without the line end, does not fit the line buffer; the
// rest of such a line is read and dropped, so it is never run in pieces,
// and it is not kept either: a file with no line end costs no more than a
// line that fits. kEnd: nothing was left to read; kFailed: nothing could
// be read before the end of the file (a read error), so the caller stops
// rather than loop.
BatchRead ReadBatchLine(Zun::File& file, std::string& line, bool& tooLong);

// The same from any source that reads as Zun::File does: ReadLine (up to and
// including a line feed, NUL-terminated, the count up to the first NUL),
// Tell (-1 for a source without a position) and Eof.
template <class Source>
BatchRead ReadBatchLineFrom(Source& file, std::string& line, bool& tooLong) {
  line.clear();
  char buffer[kBatchLineRoom];
  size_t total = 0;
  size_t lineEnds = 0;  // CR and LF bytes at the end of what was read so far
  for (;;) {
    // A NUL byte in the line ends the count ReadLine gives but not its
    // read: the position says how much was taken, so what followed the NUL
    // is not read again as the start of the next line. A pipe has no
    // position; its count is all there is.
    const int64_t before = file.Tell();
    const size_t counted = file.ReadLine(buffer, sizeof buffer);
    const int64_t after = file.Tell();
    const size_t n =
        before >= 0 && after >= before ? std::min(static_cast<size_t>(after - before), sizeof buffer - 1) : counted;
    if (n == 0) {
      if (total > 0) break;
      // A stream without a position (a pipe) knows its end only by reaching it.
      return after < 0 || file.Eof() ? BatchRead::kEnd : BatchRead::kFailed;
    }
    total += n;
    size_t ends = 0;
    while (ends < n && (buffer[n - 1 - ends] == '\r' || buffer[n - 1 - ends] == '\n')) ++ends;
    lineEnds = ends == n ? lineEnds + n : ends;
    if (total - lineEnds < kBatchLineRoom) line.append(buffer, n);
    if (buffer[n - 1] == '\n' || file.Eof()) break;
  }
  tooLong = total - lineEnds >= kBatchLineRoom;
  if (tooLong) line.clear();
  return BatchRead::kLine;
}
