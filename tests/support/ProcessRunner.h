#pragma once

// Runs a program as a user would from a shell and collects what it printed.

#include <functional>
#include <string>
#include <vector>

struct ProcessResult {
  int exitCode = -1;     // 0..255, or -1 when the process did not exit normally
  int signal = 0;        // the signal that ended it, if any
  bool timedOut = false;
  long peakKilobytes = 0;  // the largest the process's resident memory grew
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string workingDir;            // empty: the test's own
  std::vector<std::string> env;      // extra "NAME=value" entries
  std::string input;                 // written to the child's stdin
  int timeoutMs = 60000;             // killed (whole process group) after this
  bool errorsInOutput = false;       // standard error goes to `out` too, as at a terminal
  // Called with the child's process id once it runs (to signal it while it
  // works); on the caller's thread, before the output is collected.
  std::function<void(int)> started;
};

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// The path of a program in the built installation root (build/root/bin).
std::string RootProgram(const std::string& name);
