#pragma once
// The engine's configuration text parser (Zun::ConfigParser), used for text
// mesh descriptions and level-of-detail descriptions. The syntax, in short
// (platform/zun/doc/config-text.md has it in full):
//
//   # a comment runs to the end of the line
//   version 1.0
//   offset 2.5
//   mesh 10 {
//     name "body lod0.im"
//   }
//
// One item per line: a name, then any number of values, then optionally
// "{" opening its children, closed by a line holding "}". A value is a bare
// word or a double-quoted text in which only \" and \\ are escapes.
//
// The root's "version" item gives the version (1.0 when absent); a version
// that is not a number from 1.0 up to (not including) 2.0 is refused.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/zun/standard/ConfigData.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/String.h"

namespace Zun {

class ConfigParser {
 public:
  enum Result : int {
    kOk = 0,
    kFailed = 1,     // the file is too large to take in
    kNoData = 2,     // the file cannot be read, or the text holds no item
    kBadFormat = 3,  // a syntax error (ErrorLine tells where)
    kBadVersion = 4,
  };

  static constexpr uint32_t kMaxDepth = 32;
  static constexpr size_t kMaxTextBytes = size_t{64} << 20;

  ConfigParser() = default;
  ~ConfigParser();
  ConfigParser(const ConfigParser&) = delete;
  ConfigParser& operator=(const ConfigParser&) = delete;

  // Parses text; on success the tree is available through GetRoot.
  int Parse(const char* text, size_t length);
  int Parse(const FilePath& path);

  // The parsed tree, or null when the last parse failed.
  const ConfigData* GetRoot() const { return m_root.get(); }
  float GetVersion() const { return m_version; }
  // 1-based line of the syntax error, 0 when there was none.
  uint32_t ErrorLine() const { return m_errorLine; }
  const char* ErrorText() const { return m_errorText.c_str(); }

  // The canonical text of a tree: two blanks of indent per level, values
  // quoted only when they must be, braces only around children, "\n" line
  // ends. Parsing the canonical text gives the same tree.
  static void Write(const ConfigData& root, String& out);

 private:
  int Fail(int result, uint32_t line, const char* text);

  std::unique_ptr<ConfigData> m_root;
  float m_version = 0.0f;
  uint32_t m_errorLine = 0;
  String m_errorText;
};

}  // namespace Zun
