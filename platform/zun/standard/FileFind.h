#pragma once
// A folder listing (Zun::File::Find). The names come sorted in byte order,
// so results never depend on the order the file system keeps; "." and ".."
// are never listed.

#include <cstddef>
#include <cstdint>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

namespace Zun {

class FileFind {
 public:
  FileFind();
  ~FileFind();
  FileFind(const FileFind&) = delete;
  FileFind& operator=(const FileFind&) = delete;

  // pattern: a folder and a name pattern ("textures/*.tga", "*"); the
  // pattern matches ignoring case ('*', '?'; "*.*" matches every name). The
  // folder is resolved like every file path; with a location word it is
  // relative to that location. False when the folder cannot be listed.
  bool Open(const FilePath& pattern, const PString& location = PString());
  // Moves to the next entry (the first one on the first call); false at the end.
  bool Next();
  void Close();

  // The current entry.
  const char* Name() const;
  bool IsDirectory() const;
  // The entry is a symbolic link (IsDirectory and Size tell of its target).
  bool IsLink() const;
  uint64_t Size() const;
  // The folder of the pattern as given (ends in a separator unless empty).
  const FilePath& Folder() const;
  size_t Count() const;

 private:
  struct Impl;
  Impl* m_impl;
};

}  // namespace Zun
