/*
 * Takes a snapshot of a folder and hands it out entry by entry. Open resolves the folder, collects
 * the matching names with their type and size, closes the directory and sorts; from then on the
 * accessors work from that stored copy, so later changes on disk do not show. A fresh listing
 * stands before its first entry, so Next must succeed before Name, IsDirectory, IsLink or Size
 * give anything but empty values.
 */
#include "platform/zun/standard/FileFind.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

#include "platform/zun/standard/File.h"
#include "platform/zun/standard/PathResolver.h"

namespace Zun {

struct FileFind::Impl {
  struct Entry {
    String name;
    bool directory;
    bool link;
    uint64_t size;
  };
  std::vector<Entry> entries;
  // The current entry is next - 1: 0 means none yet, 1 to entries.size() an entry, and
  // entries.size() + 1 the end.
  size_t next = 0;  // index of the entry Next() moves to
  FilePath folder;
};

FileFind::FileFind() : m_impl(new Impl) {}

FileFind::~FileFind() { delete m_impl; }

bool FileFind::Open(const FilePath& pattern, const PString& location) {
  Close();
  FilePath full;
  if (!File::ResolveLocation(location, pattern, full)) return false;
  const String namePattern(full.GetFileName());
  FilePath folder(full);
  folder.DelName();
  // Taken from pattern, not from full, so Folder() does not show the folder a location word stands
  // for.
  m_impl->folder = pattern;
  m_impl->folder.DelName();

  const char* listed = folder.IsEmpty() ? "." : folder.c_str();
  const ResolvedPath resolved = ResolvePath(listed);
  if (!resolved.found) return false;
  DIR* dir = opendir(resolved.osPath.c_str());
  if (!dir) return false;
  String base(resolved.osPath);
  if (base.Length() && base[base.Length() - 1] != '/') base.Append('/');
  while (const dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // A pattern that ends in a separator, such as "textures/", leaves no name pattern, and then no
    // name is filtered out.
    if (!namePattern.IsEmpty() && !MatchWildcard(namePattern.c_str(), e->d_name)) continue;
    const String child = base + e->d_name;
    // The entry itself, then, for a link only, what it leads to.
    struct stat own;
    if (lstat(child.c_str(), &own) != 0) continue;  // vanished
    struct stat st = own;
    if (S_ISLNK(own.st_mode) && stat(child.c_str(), &st) != 0) continue;  // dangling link
    m_impl->entries.push_back({String(e->d_name), S_ISDIR(st.st_mode), S_ISLNK(own.st_mode),
                               S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size)});
  }
  closedir(dir);
  std::sort(m_impl->entries.begin(), m_impl->entries.end(),
            [](const Impl::Entry& a, const Impl::Entry& b) { return std::strcmp(a.name.c_str(), b.name.c_str()) < 0; });
  return true;
}

bool FileFind::Next() {
  if (m_impl->next >= m_impl->entries.size()) {
    // With 3 entries next goes from 3 to 4, so index 3 fails the accessors' range check; left at
    // 3, they would still give the last entry.
    m_impl->next = m_impl->entries.size() + 1;  // past the end: no current entry
    return false;
  }
  ++m_impl->next;
  return true;
}

void FileFind::Close() {
  m_impl->entries.clear();
  m_impl->next = 0;
  m_impl->folder.Clear();
}

const char* FileFind::Name() const {
  const size_t i = m_impl->next - 1;
  return (m_impl->next > 0 && i < m_impl->entries.size()) ? m_impl->entries[i].name.c_str() : "";
}

bool FileFind::IsDirectory() const {
  const size_t i = m_impl->next - 1;
  return m_impl->next > 0 && i < m_impl->entries.size() && m_impl->entries[i].directory;
}

bool FileFind::IsLink() const {
  const size_t i = m_impl->next - 1;
  return m_impl->next > 0 && i < m_impl->entries.size() && m_impl->entries[i].link;
}

uint64_t FileFind::Size() const {
  const size_t i = m_impl->next - 1;
  return (m_impl->next > 0 && i < m_impl->entries.size()) ? m_impl->entries[i].size : 0;
}

const FilePath& FileFind::Folder() const { return m_impl->folder; }

size_t FileFind::Count() const { return m_impl->entries.size(); }

}  // namespace Zun
