#pragma once
// Starting another program as a child process, with what it inherits said
// in one place.

#include <string>
#include <sys/types.h>
#include <vector>

namespace OSSupport {

struct SpawnOptions {
  std::string workingFolder;          // empty: this process's
  bool quietStandardStreams = false;  // 0 read from /dev/null, 1 and 2 written to it
  bool newSession = false;            // a session of its own: no terminal, none of its signals
  // The child's signal mask empty and signalsToDefault (every signal when
  // empty) at their default actions; otherwise both as this process has them.
  bool resetSignals = false;
  std::vector<int> signalsToDefault;
  char* const* environment = nullptr;  // null-terminated; null: this process's
};

// Starts program (a path, not searched for) with argv (argv[0] first, then
// a null). 0 with the child's process id in pid, or the system's error
// number when the child cannot be started.
int SpawnProcess(const std::string& program, char* const argv[], const SpawnOptions& options, pid_t& pid);

}  // namespace OSSupport
