/*
 * Reads a definition file whole into memory, cuts it at line feeds and splits each line at its
 * first space into key and value. ReadDefinitionFile fills a local list and swaps it in at the
 * end, so a failure part-way never reaches the caller's list.
 */
#include "validation/DefinitionFiles.h"

#include <string>

#include "platform/zun/standard/File.h"

namespace DAVLib {

namespace {

std::string_view DropLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

Zun::PString Intern(std::string_view text) { return Zun::PString(std::string(text).c_str()); }

}  // namespace

DefinitionLine ParseDefinitionLine(std::string_view line) {
  DefinitionLine result;
  // The search leaves out the last character: "a b c" gives key "a" and value "b c", while "a "
  // stays whole as a key that includes the space.
  const size_t blank = line.empty() ? std::string_view::npos : line.substr(0, line.size() - 1).find(' ');
  if (blank == std::string_view::npos) {
    result.key = Intern(DropLineEnd(line));
    return result;
  }
  result.key = Intern(line.substr(0, blank));
  result.value = Intern(DropLineEnd(line.substr(blank + 1)));
  return result;
}

void ParseDefinitionText(std::string_view text, DefinitionLineList& out) {
  // "a 1\n\nb" gives three entries, the middle one with an empty key.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      out.push_back(ParseDefinitionLine(text));
      return;
    }
    out.push_back(ParseDefinitionLine(text.substr(0, end)));
    text.remove_prefix(end + 1);
  }
}

bool ReadDefinitionFile(const Zun::FilePath& path, DefinitionLineList& out) {
  Zun::File file;
  if (!file.Open(path, Zun::File::kRead)) return false;
  const int64_t length = file.Length();
  if (length < 0) return false;
  std::string text(static_cast<size_t>(length), '\0');
  if (file.Read(text.data(), text.size()) != text.size()) return false;
  DefinitionLineList lines;
  ParseDefinitionText(text, lines);
  out.swap(lines);
  return true;
}

}  // namespace DAVLib
