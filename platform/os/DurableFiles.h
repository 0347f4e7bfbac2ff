#pragma once
// What was written reaching the disk itself, so that a power cut after a
// change was reported done cannot take it back: a file's bytes, a folder's
// entries (the names of what was made, renamed or removed in it), or all
// that was written on one file system at once.
//
// Every call counts itself, and a test can stand in front of the system's
// answer through the fault seam (SystemFaults.h): a disk that fails to
// write back gives EIO only here, which no test can make happen for real.

#include <cstdint>
#include <functional>
#include <string>

namespace OSSupport {

// The file's bytes and its own metadata. False with errno set.
bool MakeFileDurable(int fd);
// The entries of the folder at path. False with errno set.
bool MakeFolderDurable(const std::string& path);
// Everything written on the file system that holds a folder, made durable
// by one call for any number of files and folders (which also waits for
// what other programs wrote there). Made before the writes it covers, so
// that a write-back of theirs that failed in between is told too.
class FileSystemWrites {
 public:
  FileSystemWrites() = default;
  ~FileSystemWrites();
  FileSystemWrites(const FileSystemWrites&) = delete;
  FileSystemWrites& operator=(const FileSystemWrites&) = delete;
  // False with errno set when the folder cannot be opened.
  bool Open(const std::string& folder);
  // False with errno set.
  bool MakeDurable();

 private:
  int m_fd = -1;
};

// Starts writing the file's bytes back without waiting for them, so that a
// later MakeFileDurable or FileSystemWrites::MakeDurable waits less. Only a
// hint: nothing fails.
void StartWriteBack(int fd);

enum class DurableKind { kFile, kFolder, kFileSystem };

// How many calls of each kind this process made.
struct DurableCallCounts {
  uint64_t files = 0;
  uint64_t folders = 0;
  uint64_t fileSystems = 0;
};
DurableCallCounts CountDurableCalls();

// Tests only: called before each call with what it makes durable (an open
// descriptor of the file or folder, valid during the call) and its kind. A
// value other than 0 is taken as the system's error for that call, which
// is then not made. Null: the system answers alone. It takes the fault
// seam's observer (SetFaultObserver), seeing only these calls.
using DurableObserver = std::function<int(DurableKind kind, int fd)>;
void SetDurableObserver(DurableObserver observer);

}  // namespace OSSupport
