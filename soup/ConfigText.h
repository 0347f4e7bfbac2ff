#pragma once
// The line-oriented text form of soups (config.txt and the other text soups):
// a tag name, blanks and a value per line, nested containers in braces.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/zun/standard/PString.h"

class TStream;
class TDBTagHandle;
namespace Zun {
class AnsiString;
}

// Containers nested deeper than this refuse the whole text, with a log line,
// so a hostile file cannot exhaust the stack and no soup is ever cut short.
inline constexpr int kConfigTextMaxDepth = 256;

// Reads the entries from the stream's position to its end, a NUL byte or a
// "}" that closes nothing, into a new root container. out is left null when
// the text holds no entry or the stream is not open. bom tells that the text
// is already known to be UTF-8; otherwise a leading EF BB BF says so, and
// without it each string value is UTF-8 when it is valid UTF-8, else taken
// as Windows-1252 and converted to UTF-8.
// The stream is left just after the text that was read. False, with out
// null, when the text was refused (nested too deep).
bool ReadConfigText(TDBTagHandle& out, TStream& stream, bool bom);
// The same over bytes in memory; returns the number of bytes read, and sets
// refused when given.
size_t ReadConfigText(TDBTagHandle& out, const char* text, size_t size, bool bom, bool* refused = nullptr);

// While one lives, the reads of config text on its thread note in it, by
// name, every tag they leave out because its KUID names a user no KUID can
// hold, so that the caller can tell the creator what was lost.
class ConfigTextOmissions {
 public:
  ConfigTextOmissions();
  ~ConfigTextOmissions();
  ConfigTextOmissions(const ConfigTextOmissions&) = delete;
  ConfigTextOmissions& operator=(const ConfigTextOmissions&) = delete;

  const std::vector<std::string>& Names() const { return m_names; }
  // The one made last on this thread, or null.
  static ConfigTextOmissions* Current();
  void Add(const char* name) { m_names.emplace_back(name); }

 private:
  ConfigTextOmissions* m_outer;
  std::vector<std::string> m_names;
};

// Writes the byte-order mark, a line end and the root's children; a null
// handle writes nothing at all.
void WriteConfigText(TStream& stream, const TDBTagHandle& soup);

// The name as the writer prints it: at most 1,024 bytes, every byte below 33
// as a signed byte (controls, space and 0x80-0xFF) made "_", A-Z lower-cased.
// Consumes the caller's reference.
Zun::PString NormaliseTagName(Zun::PString name);

// Replaces every "$(name)" in text, ignoring case, by replacement; a
// replacement that itself holds the pattern is not expanded again.
void ReplaceStringMacro(Zun::AnsiString& text, const char* name, const char* replacement);
