#pragma once

// One line of a batch file turned into command arguments, the way the tool
// has always split them: blanks separate, double quotes group, text right
// after a closing quote is dropped, and an argument still open at the end of
// the line is dropped.

#include <string>
#include <vector>

// A line gives at most this many arguments: the command table has 512
// slots, the first of which holds the program's own name.
constexpr size_t kMaxBatchArguments = 511;

struct BatchLine {
  std::vector<std::string> arguments;  // without the program's own name; at most kMaxBatchArguments
  bool skip = false;                   // the last argument begins with CR, LF or a blank
};

// `line` is the text as read from the file (at most one buffer, line end kept).
BatchLine SplitBatchLine(const std::string& line);
