/*
 * Edits path text in memory and answers questions about it without asking the file system. The
 * name and extension operations hang on where the last component starts, with '/' and '\' both
 * counting as separators. The editing methods return the path itself so that calls can be chained;
 * ExtractFirstPath and MakeRelativeTo return a bool instead and leave the path's text alone on
 * false. JoinedNameStaysInFolder stands apart and judges a bare name by its parts.
 */
#include "platform/zun/standard/FilePath.h"

#include <cstring>
#include <vector>

#include "platform/zun/standard/TextFormat.h"

namespace Zun {
namespace {

bool IsSep(char c) { return c == '/' || c == '\\'; }

}  // namespace

// Index just past the last separator: 4 for "a/b/c.txt", 0 without a separator, and the full
// length when the text ends in one, which makes the file name empty.
size_t FilePath::NameStart() const {
  const char* t = m_text.c_str();
  for (size_t i = m_text.Length(); i > 0; --i)
    if (IsSep(t[i - 1])) return i;
  return 0;
}

// Splits the text into parts, folds ".." against a stack and joins what is left: "a\.\b//../c"
// becomes "a/c". The parts point into the old text, so m_text is replaced last.
FilePath& FilePath::Normalize() {
  const char* t = m_text.c_str();
  const size_t n = m_text.Length();
  if (n == 0) return *this;
  const bool absolute = IsSep(t[0]);
  const bool trailing = IsSep(t[n - 1]);

  // Components as (start, length) pairs into t.
  struct Part {
    size_t start, length;
  };
  std::vector<Part> stack;
  for (size_t i = 0; i < n;) {
    while (i < n && IsSep(t[i])) ++i;
    const size_t start = i;
    while (i < n && !IsSep(t[i])) ++i;
    const size_t length = i - start;
    if (length == 0 || (length == 1 && t[start] == '.')) continue;
    if (length == 2 && t[start] == '.' && t[start + 1] == '.') {
      // A ".." that was kept cannot be folded by the next one, so "../../x" keeps both.
      if (!stack.empty() && !(stack.back().length == 2 && t[stack.back().start] == '.' &&
                              t[stack.back().start + 1] == '.')) {
        stack.pop_back();
        continue;
      }
      if (absolute) continue;  // nothing above the root
    }
    stack.push_back({start, length});
  }
  String out;
  if (absolute) out.Append(kSeparator);
  for (size_t k = 0; k < stack.size(); ++k) {
    if (k) out.Append(kSeparator);
    out.Append(t + stack[k].start, stack[k].length);
  }
  // An empty stack gets no trailing separator: "a/../" would otherwise turn into the root, and "/"
  // into "//".
  if (trailing && !stack.empty()) out.Append(kSeparator);
  m_text = static_cast<String&&>(out);
  return *this;
}

FilePath& FilePath::ReplaceForwardSlashes() { return ReplaceBackSlashes(); }

FilePath& FilePath::ReplaceBackSlashes() {
  char* d = m_text.Data();
  for (size_t i = 0; i < m_text.Length(); ++i)
    if (d[i] == '\\') d[i] = kSeparator;
  return *this;
}

FilePath& FilePath::ToLower() {
  m_text.ToLower();
  return *this;
}

FilePath& FilePath::DelSlash() {
  size_t n = m_text.Length();
  const char* t = m_text.c_str();
  while (n > 1 && IsSep(t[n - 1])) --n;
  m_text.Truncate(n);
  return *this;
}

FilePath& FilePath::AddSlash() {
  const size_t n = m_text.Length();
  if (n > 0 && !IsSep(m_text[n - 1])) m_text.Append(kSeparator);
  return *this;
}

FilePath& FilePath::DelName() {
  m_text.Truncate(NameStart());
  return *this;
}

FilePath& FilePath::PrevDir() {
  const size_t n = m_text.Length();
  if (n == 1 && IsSep(m_text[0])) return *this;  // the root has no parent
  DelSlash();
  if (m_text.Length() == 1 && IsSep(m_text[0])) return *this;
  return DelName();
}

FilePath& FilePath::AddPath(const char* part) {
  if (!part || !*part) return *this;
  const size_t n = m_text.Length();
  // An empty path takes part unchanged, so a leading separator in part makes the result absolute.
  if (n == 0) {
    m_text = part;
    return *this;
  }
  const bool endsSep = IsSep(m_text[n - 1]);
  while (endsSep && IsSep(*part)) ++part;
  // For "a" and "/b" the separator in part does the joining; for "a/" and "/b" the loop above has
  // already dropped it.
  if (!endsSep && !IsSep(*part)) m_text.Append(kSeparator);
  m_text.Append(part);
  return *this;
}

FilePath& FilePath::Add(const char* text) {
  m_text.Append(text);
  return *this;
}

const char* FilePath::GetExt() const {
  const char* name = m_text.c_str() + NameStart();
  const char* dot = std::strrchr(name, '.');
  return dot ? dot + 1 : "";
}

bool FilePath::IsExt(const char* ext) const {
  if (!ext) ext = "";
  if (*ext == '.') ++ext;
  const char* name = m_text.c_str() + NameStart();
  if (!std::strrchr(name, '.')) return *ext == '\0';
  return CompareNoCase(GetExt(), ext) == 0;
}

FilePath& FilePath::SetExt(const char* ext) {
  const size_t nameStart = NameStart();
  const char* name = m_text.c_str() + nameStart;
  // The search starts at the name, so "v1.2/map" is not cut at the folder's dot; "a.tar.gz" loses
  // just ".gz".
  const char* dot = std::strrchr(name, '.');
  if (dot) m_text.Truncate(static_cast<size_t>(dot - m_text.c_str()));
  if (ext && *ext == '.') ++ext;
  if (ext && *ext) {
    m_text.Append('.');
    m_text.Append(ext);
  }
  return *this;
}

const char* FilePath::GetFileName() const { return m_text.c_str() + NameStart(); }

// "/a//b" gives "a" and leaves "b"; "a/" gives "a" and leaves an empty path; "a" alone fails.
// first is filled before Erase changes the text that t points into.
bool FilePath::ExtractFirstPath(FilePath* first) {
  const char* t = m_text.c_str();
  size_t start = 0;
  while (IsSep(t[start])) ++start;
  size_t end = start;
  while (t[end] && !IsSep(t[end])) ++end;
  if (!t[end]) return false;
  if (first) first->m_text.Assign(t + start, end - start);
  size_t rest = end;
  while (IsSep(t[rest])) ++rest;
  m_text.Erase(0, rest);
  return true;
}

// Compares character by character, so doubled separators matter: "a//b/c" is not found inside
// "a/b" unless it is normalized first.
bool FilePath::MakeRelativeTo(const FilePath& folder) {
  const char* f = folder.c_str();
  size_t fn = folder.Length();
  while (fn > 0 && IsSep(f[fn - 1])) --fn;
  const char* t = m_text.c_str();
  const size_t tn = m_text.Length();
  if (fn > tn) return false;
  for (size_t i = 0; i < fn; ++i) {
    const char a = t[i], b = f[i];
    if (IsSep(a) && IsSep(b)) continue;
    if (LowerAscii(a) != LowerAscii(b)) return false;
  }
  // For the folder "data/tex", "data/textures/a" has 't' at index 8 and is refused, while
  // "Data\tex\a" has a separator there and becomes "a".
  if (fn < tn && fn > 0 && !IsSep(t[fn])) return false;  // only a name prefix
  size_t rest = fn;
  while (rest < tn && IsSep(t[rest])) ++rest;
  m_text.Erase(0, rest);
  return true;
}

bool FilePath::IsAbsolute() const {
  const char* t = m_text.c_str();
  if (IsSep(t[0])) return true;
  // The tests stop at the NUL, so a short text is not read past its end. "C:x" does not count as
  // absolute.
  return t[0] && t[1] == ':' && IsSep(t[2]);
}

bool JoinedNameStaysInFolder(const char* name) {
  if (!name) return true;
  // How deep below the folder the name stands after each of its parts.
  size_t depth = 0;
  const char* part = name;
  for (const char* at = name;; ++at) {
    // The closing NUL ends a part just as a separator does, so a final ".." is still judged.
    if (*at != '/' && *at != '\\' && *at != '\0') continue;
    const size_t length = static_cast<size_t>(at - part);
    if (length == 2 && part[0] == '.' && part[1] == '.') {
      // Judged at each part, not by the final depth: "sub/../../x.tga" goes to 1, back to 0, and
      // fails at the second ".." although "x.tga" would go down again.
      if (depth == 0) return false;
      --depth;
    } else if (length != 0 && !(length == 1 && part[0] == '.')) {
      ++depth;
    }
    if (*at == '\0') return true;
    part = at + 1;
  }
}

}  // namespace Zun
