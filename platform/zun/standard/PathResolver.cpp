#include "platform/zun/standard/PathResolver.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/zun/standard/TextFormat.h"

namespace Zun {
namespace {

bool EntryExists(const char* path, unsigned* mode = nullptr) {
  struct stat st;
  if (lstat(path, &st) != 0) return false;
  if (mode) *mode = st.st_mode;
  return true;
}

std::atomic<uint64_t> g_listings{0};

// The case-insensitive twin of name in folder, first in byte order.
bool FindNoCase(const char* folder, const char* name, String& match) {
  DIR* dir = opendir(*folder ? folder : ".");
  if (!dir) return false;
  g_listings.fetch_add(1, std::memory_order_relaxed);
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
  const size_t n = path ? std::strlen(path) : 0;
  if (n == 0) return result;

  // The path as the walk below writes it: '\\' as '/', runs of '/' as one;
  // the end of each name in it.
  std::string text;
  text.reserve(n);
  std::vector<size_t> ends;
  for (size_t i = 0; i < n; ++i) {
    const char c = path[i] == '\\' ? '/' : path[i];
    if (c == '/' && !text.empty() && text.back() == '/') continue;
    if (c == '/' && !text.empty()) ends.push_back(text.size());
    text.push_back(c);
  }
  if (text.back() != '/') ends.push_back(text.size());
  const bool trailingSlash = text.size() > 1 && text.back() == '/';
  const String joined(text.data(), text.size());

  // The deepest folder on the way that exists as written: every folder
  // above it exists too, so the walk would keep their names as they stand.
  // A path that exists whole costs one look, a missing file in a folder
  // that exists two, instead of one per level.
  size_t known = ends.size();
  while (known > 0 && !EntryExists(text.substr(0, ends[known - 1]).c_str(),
                                   known == ends.size() && !trailingSlash ? &result.mode : nullptr))
    --known;
  if (known == ends.size()) {
    result.osPath = joined;
    result.found = true;
    return result;
  }

  String& cur = result.osPath;
  if (known > 0)
    cur = joined.Mid(0, ends[known - 1]);
  else if (joined[0] == '/')
    cur.Append('/');
  bool ok = true;
  String match;
  for (size_t k = known; k < ends.size(); ++k) {
    const size_t start = k == 0 ? (joined[0] == '/' ? 1 : 0) : ends[k - 1] + 1;
    const String comp = joined.Mid(start, ends[k] - start);
    const size_t parentLength = cur.Length();
    if (parentLength > 0 && cur[parentLength - 1] != '/') cur.Append('/');
    const size_t folderLength = cur.Length();
    cur += comp;
    if (!ok) continue;
    // The first name below the folder found was just looked for as written.
    if (k != known && EntryExists(cur.c_str())) continue;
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
  if (trailingSlash && cur.Length() > 0 && cur[cur.Length() - 1] != '/') cur.Append('/');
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
    result.mode = 0;
    if (!result.found) return result;
  }
  result.found = EntryExists(result.osPath.c_str(), &result.mode);
  return result;
}

bool EntryExistsAsWritten(const char* osPath) { return osPath && *osPath && EntryExists(osPath); }

uint64_t FolderListingsMade() { return g_listings.load(std::memory_order_relaxed); }

bool ResolvedIs(const ResolvedPath& r, unsigned type) {
  if (!r.found) return false;
  unsigned mode = r.mode;
  if (mode == 0 || S_ISLNK(mode)) {
    struct stat st;
    if (stat(r.osPath.c_str(), &st) != 0) return false;
    mode = st.st_mode;
  }
  return type == 0 || (mode & S_IFMT) == type;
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
