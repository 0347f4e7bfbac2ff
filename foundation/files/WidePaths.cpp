/*
 * Carries out file and folder operations on UTF-16 paths by converting them to UTF-8 for the POSIX
 * calls. MakeDirectory also turns backslashes into slashes before handing the path to the
 * recursive MakeFolders; the other functions pass separators on as they are.
 */
#include "foundation/files/WidePaths.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/files/ConsoleOutput.h"
#include "platform/os/LastError.h"
#include "platform/os/Unicode.h"

namespace {

bool MakeFolders(std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    OSSupport::SetLastError(OSSupport::kErrorFileExists);
    return false;
  }
  const size_t slash = path.rfind('/');
  // Parents are made first, so a/b/c recurses to a and creates downwards. A path with no slash, or
  // only a leading one, has no parent to make and ends the recursion.
  if (slash != std::string::npos && slash != 0) {
    std::string parent = path.substr(0, slash);
    if (!MakeFolders(parent)) return false;
  }
  if (mkdir(path.c_str(), 0777) == 0) return true;
  // Saved at once, because the stat below may overwrite errno.
  const int error = errno;
  // Someone else made it meanwhile.
  if (error == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  OSSupport::SetLastError(OSSupport::LastErrorFromErrno(error));
  LogPrintA("MakeDirectory> CreateDirectoryW returned err %d", static_cast<int>(OSSupport::GetLastError()));
  return false;
}

}  // namespace

std::string WideToNarrowPath(std::u16string_view path) { return OSSupport::Utf16ToUtf8(path); }

bool MakeDirectory(std::u16string_view path) {
  if (path.empty()) return false;
  std::string narrow = WideToNarrowPath(path);
  for (char& c : narrow)
    if (c == '\\') c = '/';
  // With a trailing slash left on, the parent of "a/b/" would be "a/b" itself; the lone root "/"
  // is kept.
  if (narrow.size() > 1 && narrow.back() == '/') narrow.pop_back();
  return MakeFolders(narrow);
}

bool WidePathExists(std::u16string_view path) { return access(WideToNarrowPath(path).c_str(), F_OK) == 0; }

bool DeleteFileByWidePath(std::u16string_view path) {
  if (unlink(WideToNarrowPath(path).c_str()) == 0) return true;
  OSSupport::SetLastError(OSSupport::LastErrorFromErrno(errno));
  return false;
}
