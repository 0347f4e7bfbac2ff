#pragma once

// The lines of a batch file, read one at a time and each turned into
// command arguments the way the tool has always split them: blanks
// separate, double quotes group, text right after a closing quote is
// dropped, and an argument still open at the end of the line is dropped.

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
