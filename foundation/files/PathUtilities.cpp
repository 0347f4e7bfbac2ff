/*
 * Classifies names and paths from their characters and builds the comparison forms, where the
 * case-folding form is the case-keeping one put through ToLower().
 */
#include "foundation/files/PathUtilities.h"

#include <cstring>

bool IsDotOrDotDotName(const char* name) {
  return name && name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool IsAbsolutePath(const char* text) {
  if (!text || !text[0]) return false;
  if (text[0] == '/') return true;
  if (text[0] == '\\' && text[1] == '\\') return true;
  // For a one-character text, text[1] is the terminator, so the && stops before text[2] is read.
  return text[1] == ':' && (text[2] == '\\' || text[2] == '/');
}

bool StaysInFolder(const char* name) {
  if (!name || !*name || name[0] == '/' || name[0] == '\\' || std::strchr(name, ':')) return false;
  return Zun::JoinedNameStaysInFolder(name);
}

bool ResolveFileExtension(Zun::String& extension, const Zun::FilePath& path) {
  if (!extension.IsEmpty()) {
    // At most one dot is taken off: ".im" gives "im", "..im" gives ".im".
    if (extension[0] == '.') extension.Erase(0, 1);
    return true;
  }
  // A dot in a folder name is no extension.
  const char* text = path.c_str();
  for (size_t i = path.Length(); i > 0; --i) {
    const char c = text[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') {
      // i is one past the dot: in "a/b.im" the dot has index 3, i is 4 and "im" is kept.
      extension.Assign(text + i);
      return true;
    }
  }
  extension.Clear();
  return false;
}

Zun::FilePath NormalisePathForCompare(const Zun::FilePath& path) {
  Zun::FilePath out(NormalisePathKeepingCase(path));
  out.ToLower();
  return out;
}

Zun::FilePath NormalisePathKeepingCase(const Zun::FilePath& path) {
  Zun::FilePath out(path);
  if (out.IsEmpty()) return out;
  out.Normalize().ReplaceForwardSlashes().DelSlash();
  return out;
}
