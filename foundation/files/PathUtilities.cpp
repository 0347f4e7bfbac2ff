#include "foundation/files/PathUtilities.h"

#include <cstring>

bool IsDotOrDotDotName(const char* name) {
  return name && name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool IsAbsolutePath(const char* text) {
  if (!text || !text[0]) return false;
  if (text[0] == '/') return true;
  if (text[0] == '\\' && text[1] == '\\') return true;
  return text[1] == ':' && (text[2] == '\\' || text[2] == '/');
}

bool StaysInFolder(const char* name) {
  if (!name || !*name || name[0] == '/' || name[0] == '\\' || std::strchr(name, ':')) return false;
  // How deep below the folder the name stands after each of its parts.
  size_t depth = 0;
  const char* part = name;
  for (const char* at = name;; ++at) {
    if (*at != '/' && *at != '\\' && *at != '\0') continue;
    const size_t length = static_cast<size_t>(at - part);
    if (length == 2 && part[0] == '.' && part[1] == '.') {
      if (depth == 0) return false;
      --depth;
    } else if (length != 0 && !(length == 1 && part[0] == '.')) {
      ++depth;
    }
    if (*at == '\0') return true;
    part = at + 1;
  }
}

bool ResolveFileExtension(Zun::String& extension, const Zun::FilePath& path) {
  if (!extension.IsEmpty()) {
    if (extension[0] == '.') extension.Erase(0, 1);
    return true;
  }
  // A dot in a folder name is no extension.
  const char* text = path.c_str();
  for (size_t i = path.Length(); i > 0; --i) {
    const char c = text[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') {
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
