#pragma once
// Timing another process from a benchmark: the processor time the system
// counted for it (user and system), its start-up included.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/RunningPrograms.h"

extern char** environ;

// Runs argv to its end, its standard output into the file `output`; the
// seconds of processor time it took, or a negative value when it could not
// start or did not exit with 0.
inline double ChildProcessorSeconds(const std::vector<std::string>& args, const std::string& output = "/dev/null") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// While it lives, this thread and the processes it starts run on the one
// processor the thread is on. Left free, a short process's start and each
// of its wake-ups may land on another processor whose caches are cold, and
// its processor time then says more about where the scheduler put it than
// about its work; pinned, both sides of a comparison are measured alike.
class PinnedToOneProcessor {
 public:
  PinnedToOneProcessor() {
    m_held = sched_getaffinity(0, sizeof m_before, &m_before) == 0;
    const int processor = sched_getcpu();
    if (!m_held || processor < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    m_held = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~PinnedToOneProcessor() {
    if (m_held) sched_setaffinity(0, sizeof m_before, &m_before);
  }
  PinnedToOneProcessor(const PinnedToOneProcessor&) = delete;
  PinnedToOneProcessor& operator=(const PinnedToOneProcessor&) = delete;

 private:
  cpu_set_t m_before;
  bool m_held = false;
};

// The path of this program, to start it again in another mode.
inline std::string ThisProgram() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return std::string(path, n > 0 ? static_cast<size_t>(n) : 0);
}

// Ends the daemon running from root's bin/, if one does (asked to end, then
// made to after five seconds), so that a benchmark leaves no process behind.
inline void EndDaemonOfRoot(const std::string& root) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::weakly_canonical(root, error) / "bin" / "KadDaemon";
  const pid_t daemon = ProcessRunning(program.string());
  if (daemon == 0) return;
  kill(daemon, SIGTERM);
  for (int waited = 0; waited < 5000 && kill(daemon, 0) == 0; waited += 20) usleep(20000);
  if (kill(daemon, 0) == 0) kill(daemon, SIGKILL);
}
