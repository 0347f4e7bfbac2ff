#pragma once
// The engine's file (Zun::File) and its folder operations.
//
// Opening resolves the path as PathResolver.h describes: exact name first,
// then a case-insensitive match per folder level. A new file gets its name
// exactly as given. Open flags:
//   kRead 0x010, kReadSequential 0x020  open an existing file for reading
//   kWrite 0x100                        open an existing file for writing (no truncation)
//   kCreate 0x001                       create the file, or empty an existing one; implies writing
//   kNoShare 0x200                      accepted; no effect on this system
//   kStream 0x400                       a read may open a fifo or a device (standard input named
//                                       as a file); else only a regular file is read
// So 16 and 32 read, 0x101 (257) and 0x301 (769) create and write, 0x110
// reads and writes an existing file. Flags without any of these read.
//
// Read and Write come in two forms: (p, bytes) moves bytes and returns the
// bytes moved; (p, size, count) moves whole items and returns the items
// moved (a partial item at the end of a read is left unread).

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/zun/standard/FileFaultHook.h"
#include "platform/zun/standard/FileFind.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

namespace Zun {

class File {
 public:
  using Path = FilePath;
  using Find = FileFind;

  enum : uint32_t {
    kCreate = 0x001,
    kRead = 0x010,
    kReadSequential = 0x020,
    kWrite = 0x100,
    kNoShare = 0x200,
    kStream = 0x400,
    // With kCreate: fails ("File exists") rather than empty a file already there.
    kExclusive = 0x800,
  };

  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Closes any open file first. share is kept and otherwise ignored.
  bool Open(const Path& path, uint32_t flags, uint32_t share = 0);
  // path relative to a location word (see Subst); a null or empty location
  // takes path as it is; an unknown location fails.
  bool Open(const PString& location, const Path& path, uint32_t flags, uint32_t share = 0);
  // osPath goes to the OS as it is, with no case-insensitive search: for a
  // caller that already knows the folder's names.
  bool OpenOsPath(const char* osPath, uint32_t flags, uint32_t share = 0);
  // False when buffered data could not be written out.
  bool Close();
  bool IsOpen() const { return m_stream != nullptr; }
  // The OS descriptor, -1 when closed.
  int Handle() const;
  uint32_t Flags() const { return m_flags; }
  // The path as given to Open, and as it went to the OS.
  const Path& GetPath() const { return m_path; }
  const char* OsPath() const { return m_osPath.c_str(); }

  size_t Read(void* dest, size_t bytes);
  size_t Read(void* dest, size_t size, size_t count);
  size_t Write(const void* src, size_t bytes);
  size_t Write(const void* src, size_t size, size_t count);
  // One value as its four little-endian bytes; true when all four went out.
  bool Write(uint32_t value);
  bool Write(float value);
  // Writes text and a line feed; false on a short write.
  bool WriteLine(const char* text);
  // Reads up to and including the next line feed, at most limit - 1 bytes,
  // and NUL-terminates. The line end stays in the buffer ("\r\n" as it is in
  // the file); a longer line comes in pieces. Returns the bytes stored; 0 at
  // the end of the file.
  size_t ReadLine(char* buffer, size_t limit);
  bool Flush();
  // The OS's reason (an errno value) for the first write, flush or close of
  // this file that failed since it was opened; 0 when none did or the OS
  // gave none. Kept after Close.
  int WriteError() const { return m_writeError; }
  // Flush, then have the OS put the data on the disk.
  bool Sync();

  // Why the calling thread's last open, write, flush, sync, close, replace
  // or save name that failed did so, in words ("No space left on device",
  // "it is not a regular file"); "" when nothing failed since the last
  // ClearLastFailure. For messages that name the true reason.
  static const char* LastFailure();
  static void ClearLastFailure();

  // whence: 0 start, 1 current, 2 end. Returns the new position, -1 on failure.
  int64_t Seek(int64_t offset, int whence);
  int64_t Tell() const;
  int64_t Length();
  // True when the position is at or past the end of the file (or no file is open).
  bool Eof();

  // Folder operations; each takes program paths and resolves them.
  static bool Exists(const Path& path);
  static bool Exists(const PString& location, const Path& path);
  // Makes the folder and every missing folder above it; an existing folder is fine.
  static bool Md(const Path& path);
  // Rename and Unlink find the folders of a path in any case, but take its
  // last name exactly as given: two names that differ in case are two files
  // here, and neither may stand in for the other. Rename fails when the
  // source is missing or the target exists (a change of case is a rename
  // to a name that does not exist).
  static bool Rename(const Path& from, const Path& to);
  // Moves the file from in the place of to in one step, replacing a file
  // already there (never a folder), so to is always either its old self or
  // the whole new file. Both should lie in the same folder. Like Open, it
  // finds to in another case when no file has the exact name: content saves
  // a file it names in any case. When to is a symbolic link, the link stays
  // and the file at the end of it is replaced; anything there but a regular
  // file (a device, a fifo) is refused, and so is a link SaveName refuses.
  static bool Replace(const Path& from, const Path& to);
  // Replace for a file whose name is its own (one derived from another
  // file's), taking both names exactly as Rename does.
  static bool ReplaceExact(const Path& from, const Path& to);
  // The same for two paths the OS names as they are (already resolved).
  static bool ReplaceOsPath(const char* from, const char* to);
  // Removes a folder with everything in it (by its exact name, as Unlink: a
  // folder whose name differs in case is another folder); fails for a file.
  static bool Prune(const Path& path);
  // Removes a file (by its exact name, as Rename); fails for a folder.
  static bool Unlink(const Path& path);
  // The same for a path the OS names as it is.
  static bool UnlinkOsPath(const char* osPath);
  // Where a save of path is written before it replaces path: beside it, as
  // "~<name>.<pid>-<n>.save", a new name for every call in this process. No
  // content name starts with "~", so a save never writes over a user's file
  // (a fixed companion such as "<name>.tmp" may be one); a name something
  // already has is passed by for the next. Opened with kCreate, a save name
  // of this process is always made new (never through a link), mode 0600,
  // and Replace gives it a new file's mode (0666 less the umask) as it
  // takes its file's place. For a symbolic link the name lies beside the
  // link's target. Empty (the reason in LastFailure) when the target is no
  // regular file: a save never takes the place of a device, a fifo or a
  // folder; nor does it follow another user's link that lies in a folder
  // every user may write to (one with the sticky bit, as /tmp), unless the
  // folder is that user's.
  static Path SaveName(const Path& path);
  // The same for a path the OS names as it is (already resolved): no look
  // for its names in another case.
  static Path SaveNameOfOsPath(const char* osPath);
  // A name SaveName gives whose process no longer runs: a save that process
  // never finished and nobody will. With target, only a save of a file of
  // that name (the last name of the path SaveName was given).
  static bool IsSaveOfEndedProcess(const char* fileName, const char* target = nullptr);
  // Removes from folder every such save (of target, when given); returns
  // how many went.
  static uint32_t RemoveSavesOfEndedProcesses(const Path& folder, const char* target = nullptr);
  // The same for the saves of path, wherever SaveName puts them.
  static uint32_t RemoveEndedSavesOf(const Path& path);
  // The same for a path the OS names as it is (already resolved).
  static uint32_t RemoveEndedSavesOfOsPath(const char* osPath);
  static bool GetCwd(Path& out);

  // Location words: names that stand for a folder in Open, Exists and
  // Find::Open. Subst fails when the word is taken, unless force.
  static bool Subst(const char* word, const Path& folder, bool force = false);
  static bool Unsubst(const char* word);
  static bool GetSubst(const char* word, Path& folder);
  // location's folder joined with path; path itself for a null or empty
  // location; false for an unknown word.
  static bool ResolveLocation(const PString& location, const Path& path, Path& out);
  // Words made when first used: a word ResolveLocation does not know is
  // offered to the mounter (when one is set), which may Subst it, and
  // looked up once more. Returns the mounter it replaces.
  using LocationMounter = bool (*)(const char* word);
  static LocationMounter SetLocationMounter(LocationMounter mounter);

  // Installs the fault hook (null removes it); returns the previous one.
  static FileFaultHook* SetFaultHook(FileFaultHook* hook);
  static FileFaultHook* GetFaultHook();

 private:
  enum class LastOp { kNone, kRead, kWrite };
  bool OpenResolved(const Path& path, const String& osPath, uint32_t flags, uint32_t share);
  // mode: osPath's lstat mode when just seen, else 0.
  static Path SaveNameOf(const Path& path, const String& osPath, unsigned mode = 0);
  static uint32_t RemoveEndedSavesOf(const Path& path, const String& osPath, unsigned mode);
  void PrepareRead();
  void PrepareWrite();

  void* m_stream = nullptr;  // FILE*
  std::unique_ptr<char[]> m_buffer;  // the stream's, freed after it closes
  Path m_path;
  String m_osPath;
  uint32_t m_flags = 0;
  uint32_t m_share = 0;
  LastOp m_lastOp = LastOp::kNone;
  int m_writeError = 0;
};

}  // namespace Zun
