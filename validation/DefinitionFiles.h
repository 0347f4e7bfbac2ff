#pragma once
// The line files of the definition folder: every file there is also read as
// lines of "key[ value]", and tag definitions name these lists (by file
// name) as the possible values of a tag.

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

namespace DAVLib {

struct DefinitionLine {
  // The text before the first space of the line (a space in the last
  // position does not count), else the whole line.
  Zun::PString key;
  // The text after that space without the line end; null without a space.
  Zun::PString value;
};

using DefinitionLineList = std::vector<DefinitionLine>;

// One line, without its line feed. Carriage returns and line feeds at the
// end of the value (of the key, when there is no value) are dropped. Lines
// of any length are read whole.
DefinitionLine ParseDefinitionLine(std::string_view line);

// Every line of text, in order, appended to out. Text after the last line
// feed is a line of its own when it is not empty.
void ParseDefinitionText(std::string_view text, DefinitionLineList& out);

// Reads the file's lines into out (replacing what it held); false, out
// untouched, when the file cannot be opened or read.
bool ReadDefinitionFile(const Zun::FilePath& path, DefinitionLineList& out);

}  // namespace DAVLib
