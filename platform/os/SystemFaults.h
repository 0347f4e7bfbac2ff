#pragma once
// The system calls through which the program changes files (open, read,
// write, make a folder, rename, make durable), each of which a test can make
// fail as a full or broken disk would: no test can fill a disk or break one
// on cue, and every failure path must still be run.
//
// A test names the failures in the environment variable KORVEX_FAULT, which
// the daemon inherits from the tool that starts it:
//
//   KORVEX_FAULT="rename:UserData/local:1:ENOSPC;fsync:kad-staging:2+:EIO"
//
// Each rule is call:path-part:N:error. call is open, read, write, mkdir,
// rename, fsync (a file's or a folder's; also fdatasync) or syncfs (a whole
// file system's); path-part is text the path the call is about contains (a
// rename's source or target); N counts this process's calls the rule
// matches, and the Nth fails ("N+": the Nth and every later one); error is
// an errno name (ENOSPC, EIO, EDQUOT, EROFS, EMLINK, ENOMEM, EINTR, EACCES,
// EPERM) or its number. EINTR stands for an interruption, after which the
// call is made again as every call of the seam is: counted, then made.
// Rules are read once, at the first call; none are read when the variable
// is unset, and every call is then the system's own.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace OSSupport {

enum class SystemCall { kOpen, kRead, kWrite, kMakeFolder, kRename, kMakeDurable, kMakeFileSystemDurable };

// The error a test made this call fail with (the call is then not made),
// or 0. path: what the call is about; for one on a descriptor, the file it
// was opened on, which is looked up only when some rule could match.
int InjectedFault(SystemCall call, const std::string& path);
int InjectedFaultOn(SystemCall call, int fd);

// Whether anything may stand in front of the system (rules or an
// observer): code that calls the system by other ways than these (a library's
// own calls) puts itself behind the seam only then.
bool FaultsArmed();

// Tests in one process: called before each call of the seam with what it
// is about (its path where it has one; its descriptor, or -1). A value
// other than 0 is taken as the system's error. Null: only the rules of
// KORVEX_FAULT stand in front of the system.
using FaultObserver = std::function<int(SystemCall call, const std::string& path, int fd)>;
void SetFaultObserver(FaultObserver observer);
// Tests: the rules read again from text (as KORVEX_FAULT gives them), with
// their counts from zero; "" drops them. False when a rule cannot be read
// (the rules that could are kept).
bool SetFaultRules(const std::string& rules);

// The calls, each consulting the seam first. False or -1 with errno set;
// an interrupted call is made again.
int OpenFile(const std::string& path, int flags, mode_t mode = 0);
ssize_t ReadFile(int fd, void* to, size_t bytes);
ssize_t ReadFileAt(int fd, void* to, size_t bytes, int64_t offset);
// Some of the bytes, as write does.
ssize_t WriteFile(int fd, const void* from, size_t bytes);
// All of them, in as few calls as the system takes; false with errno set
// at the first that fails.
bool WriteWhole(int fd, const void* from, size_t bytes);
bool MakeFolder(const std::string& path, mode_t mode = 0777);
// The folder and those above it that are missing; true when it is there.
bool MakeFolders(const std::string& path, mode_t mode = 0777);
bool RenamePath(const std::string& from, const std::string& to);

}  // namespace OSSupport
