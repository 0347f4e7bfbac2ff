#include "platform/zun/standard/PathResolver.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "platform/zun/standard/TextFormat.h"

namespace Zun {
namespace {

bool EntryExists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

// The case-insensitive twin of name in folder, first in byte order.
bool FindNoCase(const char* folder, const char* name, String& match) {
  DIR* dir = opendir(*folder ? folder : ".");
  if (!dir) return false;
  bool found = false;
  while (const dirent* e = readdir(dir)) {
    if (CompareNoCase(e->d_name, name) != 0) continue;
    if (!found || std::strcmp(e->d_name, match.c_str()) < 0) match = e->d_name;
    found = true;
  }
  closedir(dir);
  return found;
}

}  // namespace

ResolvedPath ResolvePath(const char* path, bool makeFolders) {
  ResolvedPath result;
  String in(path);
  char* d = in.Data();
  for (size_t i = 0; i < in.Length(); ++i)
    if (d[i] == '\\') d[i] = '/';
  const size_t n = in.Length();
  if (n == 0) return result;
  const char* t = in.c_str();

  String& cur = result.osPath;
  size_t i = 0;
  if (t[0] == '/') {
    cur.Append('/');
    while (i < n && t[i] == '/') ++i;
  }
  bool ok = true;
  String match;
  while (i < n) {
    const size_t start = i;
    while (i < n && t[i] != '/') ++i;
    const size_t length = i - start;
    while (i < n && t[i] == '/') ++i;
    if (length == 0) continue;
    const String comp(t + start, length);
    const size_t parentLength = cur.Length();
    if (parentLength > 0 && cur[parentLength - 1] != '/') cur.Append('/');
    const size_t folderLength = cur.Length();
    cur += comp;
    if (!ok) continue;
    if (EntryExists(cur.c_str())) continue;
    const bool special = comp == "." || comp == "..";
    if (!special) {
      const String folder = cur.Mid(0, folderLength);
      if (FindNoCase(folder.c_str(), comp.c_str(), match)) {
        cur.Truncate(folderLength);
        cur += match;
        continue;
      }
    }
    if (makeFolders && (mkdir(cur.c_str(), 0777) == 0 || errno == EEXIST)) continue;
    ok = false;
  }
  if (t[n - 1] == '/' && cur.Length() > 0 && cur[cur.Length() - 1] != '/') cur.Append('/');
  result.found = ok;
  return result;
}

ResolvedPath ResolveExactName(const char* path) {
  String in(path);
  char* d = in.Data();
  for (size_t i = 0; i < in.Length(); ++i)
    if (d[i] == '\\') d[i] = '/';
  size_t end = in.Length();
  while (end > 1 && in[end - 1] == '/') --end;
  in.Truncate(end);
  const int slash = in.ReverseFind('/');
  ResolvedPath result;
  if (slash < 0) {
    result.osPath = in;
  } else {
    const String folder = in.Mid(0, static_cast<size_t>(slash) + 1);
    result = ResolvePath(folder.c_str());
    if (result.osPath.IsEmpty() || result.osPath[result.osPath.Length() - 1] != '/') result.osPath.Append('/');
    result.osPath += in.c_str() + slash + 1;
    if (!result.found) return result;
  }
  result.found = EntryExists(result.osPath.c_str());
  return result;
}

bool MatchWildcard(const char* pattern, const char* name) {
  if (std::strcmp(pattern, "*.*") == 0) pattern = "*";
  const char* starP = nullptr;  // position after the last '*'
  const char* starN = nullptr;  // name position that '*' has reached
  while (*name) {
    if (*pattern == '*') {
      starP = ++pattern;
      starN = name;
    } else if (*pattern == '?' || (*pattern && LowerAscii(*pattern) == LowerAscii(*name))) {
      ++pattern;
      ++name;
    } else if (starP) {
      pattern = starP;
      name = ++starN;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

}  // namespace Zun
