#pragma once
// The engine's path value (Zun::File::Path). Inside the program paths use
// '/'; '\' from content is accepted everywhere and turned into '/' by
// Normalize and the slash operations. The text keeps its case: ToLower is
// for comparisons only and a lower-cased path must never be handed to the OS.

#include <cstddef>

#include "platform/zun/standard/String.h"

namespace Zun {

class FilePath {
 public:
  static constexpr char kSeparator = '/';  // the system's separator

  FilePath() = default;
  FilePath(const char* text) : m_text(text) {}  // NOLINT: text converts implicitly
  FilePath(const String& text) : m_text(text) {}  // NOLINT

  FilePath& operator=(const char* text) {
    m_text = text;
    return *this;
  }

  const char* c_str() const { return m_text.c_str(); }
  const String& Text() const { return m_text; }
  size_t Length() const { return m_text.Length(); }
  bool IsEmpty() const { return m_text.IsEmpty(); }
  void Clear() { m_text.Clear(); }

  // '\' to '/', one separator between components, "." components dropped,
  // "name/.." pairs folded. A leading separator and a trailing one are kept;
  // ".." that cannot fold stays (a root's ".." goes).
  FilePath& Normalize();
  // Every separator of either kind becomes the system's ('/').
  FilePath& ReplaceForwardSlashes();
  // Every '\' becomes '/'.
  FilePath& ReplaceBackSlashes();
  // ASCII lower case, for comparisons.
  FilePath& ToLower();
  // Drops trailing separators; a lone root separator stays.
  FilePath& DelSlash();
  // Makes sure a non-empty path ends in one separator.
  FilePath& AddSlash();
  // Drops the last component (the file name) and keeps the separator before
  // it: "a/b/c.txt" -> "a/b/"; "a/b/" stays.
  FilePath& DelName();
  // One folder up, treating the last component as a folder:
  // "a/b/" and "a/b" -> "a/"; "a" -> "".
  FilePath& PrevDir();
  // Joins with exactly one separator between this path and part.
  FilePath& AddPath(const char* part);
  FilePath& AddPath(const FilePath& part) { return AddPath(part.c_str()); }
  // Appends text as it is.
  FilePath& Add(const char* text);

  // Text after the last '.' of the file name; "" when there is none.
  const char* GetExt() const;
  // Compares the extension ignoring case; ext may start with '.'.
  bool IsExt(const char* ext) const;
  // Replaces the extension; null or "" removes it with its '.'.
  FilePath& SetExt(const char* ext);
  // The last component ("" when the path ends in a separator).
  const char* GetFileName() const;
  // Removes the first component and its separator (leading separators are
  // skipped), storing it in first when given; false, path unchanged, when
  // there is no separator after it.
  bool ExtractFirstPath(FilePath* first = nullptr);
  // Makes the path relative to folder when it lies inside it (compared
  // ignoring case and separator kind, on whole components); false, path
  // unchanged, otherwise. The folder itself gives "".
  bool MakeRelativeTo(const FilePath& folder);
  // A leading separator, or a drive form ("C:\", "C:/").
  bool IsAbsolute() const;

  friend bool operator==(const FilePath& a, const FilePath& b) { return a.m_text == b.m_text; }
  friend bool operator!=(const FilePath& a, const FilePath& b) { return !(a == b); }

 private:
  size_t NameStart() const;

  String m_text;
};

// Whether a name joined to a folder with AddPath (which keeps a leading
// separator from reaching the root) stays inside that folder: with '/' and
// '\' alike, once "." and empty parts are taken out, no ".." climbs above
// where the name starts ("ok/../y.tga" stays, "sub/../../x.tga" does not).
// A null or empty name stays.
bool JoinedNameStaysInFolder(const char* name);

}  // namespace Zun
