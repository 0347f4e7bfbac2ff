/*
 * Turns configuration text into a ConfigData tree and writes such a tree back as text. Parsing
 * goes line by line: each line is cut into tokens, its first word names a new item under the
 * innermost open one, further words become values, and a final brace opens the item for children.
 * Reading from a path only loads the bytes and hands them to the text parser. The parser's root
 * and version are set once the whole text has been accepted, while failures go through one
 * function that drops the root and records the line and message.
 */
#include "platform/zun/standard/ConfigParser.h"

#include <vector>

#include "platform/zun/standard/File.h"
#include "platform/zun/standard/TextFormat.h"

namespace Zun {
namespace {

// Lines are split at '\n' alone, so counting '\r' as blank lets files with CRLF line ends parse
// the same.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
// These end a bare word even without a space before them: a#b gives the word a and then a comment.
bool IsDelimiter(char c) { return IsBlank(c) || c == '"' || c == '#' || c == '{' || c == '}'; }
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

bool IsName(const String& word) {
  if (word.IsEmpty() || !IsNameStart(word[0])) return false;
  for (size_t i = 1; i < word.Length(); ++i)
    if (!IsNameChar(word[i])) return false;
  return true;
}

// One token of a line: a word (bare or quoted) or a brace.
struct Token {
  enum Kind { kWord, kOpen, kClose } kind;
  String text;
  bool quoted;
};

// Cuts one line into tokens; false with a message on a syntax error.
bool Tokenise(const char* p, const char* end, std::vector<Token>& out, const char*& error) {
  out.clear();
  while (p < end) {
    const char c = *p;
    if (IsBlank(c)) {
      ++p;
    } else if (c == '#') {
      break;
    } else if (c == '{' || c == '}') {
      out.push_back({c == '{' ? Token::kOpen : Token::kClose, String(), false});
      ++p;
    } else if (c == '"') {
      String text;
      ++p;
      // The closing quote has to be on the same line, since end is the end of the line and not of
      // the text.
      for (;;) {
        if (p == end) {
          error = "text without its closing quote";
          return false;
        }
        if (*p == '"') break;
        // A backslash escapes only a quote or another backslash; before anything else it is kept,
        // so "C:\dir" keeps its backslash.
        if (*p == '\\' && p + 1 < end && (p[1] == '"' || p[1] == '\\')) ++p;
        text.Append(*p++);
      }
      ++p;
      out.push_back({Token::kWord, std::move(text), true});
    } else {
      // The character at start is no delimiter, as the branches above took those, so the word has
      // at least one character and the outer loop moves on.
      const char* start = p;
      while (p < end && !IsDelimiter(*p)) ++p;
      out.push_back({Token::kWord, String(start, static_cast<size_t>(p - start)), false});
    }
  }
  return true;
}

bool NeedsQuotes(const String& value) {
  // Written bare, an empty value would leave no token and be lost on reading.
  if (value.IsEmpty()) return true;
  for (size_t i = 0; i < value.Length(); ++i) {
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, do not compare as below the space
    // and force quotes.
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c <= ' ' || IsDelimiter(static_cast<char>(c)) || c == '\\' || c == 0x7F) return true;
  }
  return false;
}

// Writes the layout Parse expects: the opening brace last on the item's line, the closing one on a
// line of its own. An item without children gets no braces.
void WriteItem(const ConfigData& item, uint32_t depth, String& out) {
  for (uint32_t i = 0; i < depth; ++i) out += "  ";
  out += item.Name();
  for (uint32_t v = 0; v < item.NumValues(); ++v) {
    const String& value = item.Value(v);
    out += ' ';
    if (!NeedsQuotes(value)) {
      out += value;
      continue;
    }
    out += '"';
    for (size_t i = 0; i < value.Length(); ++i) {
      if (value[i] == '"' || value[i] == '\\') out += '\\';
      out += value[i];
    }
    out += '"';
  }
  if (item.NumChildren() == 0) {
    out += '\n';
    return;
  }
  out += " {\n";
  for (uint32_t c = 0; c < item.NumChildren(); ++c) WriteItem(item.Child(c), depth + 1, out);
  for (uint32_t i = 0; i < depth; ++i) out += "  ";
  out += "}\n";
}

}  // namespace

ConfigParser::~ConfigParser() = default;

int ConfigParser::Fail(int result, uint32_t line, const char* text) {
  m_root.reset();
  m_errorLine = line;
  m_errorText = text;
  return result;
}

int ConfigParser::Parse(const FilePath& path) {
  File file;
  if (!file.Open(path, File::kRead)) return Fail(kNoData, 0, "the file cannot be opened");
  const int64_t length = file.Length();
  if (length < 0) return Fail(kNoData, 0, "the file cannot be read");
  // Checked before the buffer is allocated, and after the negative case, which the cast would turn
  // into a huge size.
  if (static_cast<uint64_t>(length) > kMaxTextBytes) return Fail(kFailed, 0, "the file is too large");
  std::vector<char> text(static_cast<size_t>(length));
  if (!text.empty() && file.Read(text.data(), text.size()) != text.size())
    return Fail(kNoData, 0, "the file cannot be read");
  // An empty file arrives here with length 0 and ends as kNoData, because it holds no item.
  return Parse(text.data(), text.size());
}

int ConfigParser::Parse(const char* text, size_t length) {
  // The earlier result is cleared first, so it cannot be taken for the outcome of this parse.
  m_root.reset();
  m_version = 0.0f;
  m_errorLine = 0;
  m_errorText.Clear();
  if (!text) length = 0;
  if (length > kMaxTextBytes) return Fail(kFailed, 0, "the text is too large");

  auto root = std::make_unique<ConfigData>();
  // The root stays at the bottom, so a size of 1 means top level. The pointers hold while siblings
  // are added because each item is allocated on its own.
  std::vector<ConfigData*> open{root.get()};  // the items whose children are being read
  std::vector<Token> tokens;
  const char* p = text;
  const char* end = text + length;
  // Skips a UTF-8 byte order mark, which would otherwise be read as the start of the first name.
  if (length >= 3 && static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
      static_cast<unsigned char>(p[2]) == 0xBF)
    p += 3;
  bool anyItem = false;
  for (uint32_t line = 1; p < end; ++line) {
    const char* lineEnd = p;
    while (lineEnd < end && *lineEnd != '\n') ++lineEnd;
    const char* error = nullptr;
    if (!Tokenise(p, lineEnd, tokens, error)) return Fail(kBadFormat, line, error);
    // Moved on before the empty-line test, or a blank line would be read again without end. The
    // last line may lack its newline.
    p = lineEnd < end ? lineEnd + 1 : end;
    if (tokens.empty()) continue;

    if (tokens[0].kind == Token::kClose) {
      if (tokens.size() != 1) return Fail(kBadFormat, line, "text after a closing brace");
      if (open.size() == 1) return Fail(kBadFormat, line, "a closing brace without its opening one");
      open.pop_back();
      continue;
    }
    // A quoted word is refused as a name even when its characters would do.
    if (tokens[0].kind != Token::kWord || tokens[0].quoted || !IsName(tokens[0].text))
      return Fail(kBadFormat, line, "a line that does not begin with an item name");
    ConfigData& item = open.back()->New(tokens[0].text.c_str());
    anyItem = true;
    for (size_t t = 1; t < tokens.size(); ++t) {
      if (tokens[t].kind == Token::kWord) {
        // The line mesh "a b" 3 { gives the item mesh the values a b and 3, then opens it for
        // children.
        item << tokens[t].text;
      } else if (tokens[t].kind == Token::kOpen && t + 1 == tokens.size()) {
        // The size includes the root, so up to kMaxDepth items can be open at once. This also
        // bounds the recursion of WriteItem over a parsed tree.
        if (open.size() > kMaxDepth) return Fail(kBadFormat, line, "items nested too deeply");
        open.push_back(&item);
      } else {
        return Fail(kBadFormat, line, "a brace in the middle of an item");
      }
    }
  }
  if (open.size() != 1) return Fail(kBadFormat, 0, "an item's children are not closed");
  if (!anyItem) return Fail(kNoData, 0, "the text holds no item");

  float version = 1.0f;
  const ConfigData& versionItem = (*root)("version");
  // Without a version item the text counts as version 1. The range test is written as a negation
  // so that a NaN, which from_chars accepts, is refused too; 1.5 passes and 2 does not.
  if (!versionItem.IsNull() && (!versionItem.Get(0, version) || !(version >= 1.0f && version < 2.0f)))
    return Fail(kBadVersion, 0, "a version this parser does not read");
  m_version = version;
  m_root = std::move(root);
  return kOk;
}

void ConfigParser::Write(const ConfigData& root, String& out) {
  out.Clear();
  // Only the root's children are written; its own name and values are left out.
  for (uint32_t c = 0; c < root.NumChildren(); ++c) WriteItem(root.Child(c), 0, out);
}

}  // namespace Zun
