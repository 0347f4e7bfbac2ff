#pragma once
// Process and thread facts, and the process end that skips exit-time
// destructors.

#include <cstdint>
#include <string>

namespace OSSupport {

// Flushes stdout and stderr, then ends the process at once with the low
// 8 bits of code (so -1 ends as 255 and -100 as 156). No destructors run.
[[noreturn]] void EndProcess(int code);

uint32_t GetProcessId();
uint32_t GetCurrentThreadId();

// True while a process with that id exists (also when it belongs to another
// user) and has not ended. Id 0 is never alive.
bool IsProcessAlive(uint32_t processId);
// True while a process with that id runs as this process's own user (its
// effective user): another user's process that merely got an id this user's
// process once had is none of this user's.
bool IsOwnProcessAlive(uint32_t processId);

// The running program's own file path, read once and kept; false when it
// cannot be read.
bool GetExecutablePath(std::string& out);

}  // namespace OSSupport
