#pragma once
// The programs live processes run, as /proc tells them: for tests and
// benchmarks that must find, or end, a process they did not start
// themselves (a daemon the tool started, the command host it runs).

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

struct RunningProgram {
  pid_t pid = 0;
  std::string program;  // the path of its executable
};

// Every live process whose program /proc tells (not one that has ended and
// waits to be reaped, nor one of a user whose processes are hidden).
inline std::vector<RunningProgram> RunningPrograms() {
  std::vector<RunningProgram> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unread;
    std::string program = std::filesystem::read_symlink(entry.path() / "exe", unread).string();
    if (!unread && !program.empty()) found.push_back({static_cast<pid_t>(std::stol(name)), std::move(program)});
  }
  return found;
}

// A process running the program at path, 0 when none.
inline pid_t ProcessRunning(const std::string& path) {
  for (const RunningProgram& running : RunningPrograms())
    if (running.program == path) return running.pid;
  return 0;
}
