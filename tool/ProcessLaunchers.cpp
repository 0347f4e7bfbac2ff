/*
 * Starts programs as child processes and ends running ones by the path of their executable.
 * Launching builds an argument list and spawns without waiting, handing back the process id, or 0
 * on failure. Ending takes one pass over /proc to collect matching ids, then gives each process
 * time to exit by itself before SIGKILL.
 */
#include "tool/ProcessLaunchers.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "foundation/LogMessage.h"
#include "foundation/PathUtilities.h"
#include "platform/os/Process.h"
#include "tool/BatchLine.h"

extern char** environ;

uint32_t LaunchProcess(const std::string& program, const std::string& parameters, const std::string& workingFolder,
                       uint32_t showFlags) {
  if (program.empty()) return 0;
  std::vector<std::string> args{program};
  if (!parameters.empty()) {
    const BatchLine line = SplitBatchLine(parameters);
    args.insert(args.end(), line.arguments.begin(), line.arguments.end());
  }
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change from here until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return 0;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return 0;
  }
  bool ok = true;
  // The folder change happens in the child before the program is executed, so a relative program
  // path is resolved from workingFolder.
  if (!workingFolder.empty()) ok = posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str()) == 0;
  if (ok && (showFlags & kLaunchHidden)) {
    for (int fd = 0; fd < 3 && ok; ++fd)
      ok = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0) == 0;
    // The child must not die with this process's terminal or session.
    ok = ok && posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    // Blocked and ignored signals would otherwise pass through exec to the child.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ok = ok && posix_spawnattr_setsigmask(&attr, &none) == 0 && posix_spawnattr_setsigdefault(&attr, &all) == 0;
  }
  pid_t pid = 0;
  if (ok && posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ) != 0) pid = 0;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return ok ? static_cast<uint32_t>(pid) : 0;
}

namespace {

std::string ExecutableOf(const char* pid) {
  std::string link = std::string("/proc/") + pid + "/exe";
  char buffer[4096];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  // The link cannot be read for a process that is gone, a zombie or one we lack permission for;
  // all give "".
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

void KillProcessesByExecutable(const std::string& executablePath, uint32_t waitMilliseconds) {
  const Zun::FilePath target = NormalisePathForCompare(Zun::FilePath(executablePath.c_str()));
  const uint32_t self = OSSupport::GetProcessId();
  std::vector<uint32_t> matches;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* entry = readdir(proc)) {
      char* end = nullptr;
      const unsigned long id = std::strtoul(entry->d_name, &end, 10);
      // Only names that are wholly a number are processes: "412" passes, "self" and "4x" do not.
      if (end == entry->d_name || *end != '\0' || id == 0 || id > 0x7FFFFFFFul || id == self) continue;
      const std::string exe = ExecutableOf(entry->d_name);
      if (exe.empty()) continue;
      if (NormalisePathForCompare(Zun::FilePath(exe.c_str())) == target) matches.push_back(static_cast<uint32_t>(id));
    }
    closedir(proc);
  }
  if (waitMilliseconds == 0) return;
  for (const uint32_t id : matches) {
    // Each match gets the full wait anew: 10000 allows up to 50 polls of 200 ms per process.
    int32_t wait = static_cast<int32_t>(waitMilliseconds);
    // A zombie still holds its id but has no readable executable, so the second test ends the wait
    // for it.
    while (wait > 0 && OSSupport::IsProcessAlive(id) && !ExecutableOf(std::to_string(id).c_str()).empty()) {
      usleep(200 * 1000);
      wait -= 200;
    }
    if (OSSupport::IsProcessAlive(id) && !ExecutableOf(std::to_string(id).c_str()).empty()) {
      LogMessage("Terminating process with ID %d", static_cast<int>(id));
      kill(static_cast<pid_t>(id), SIGKILL);
    }
  }
}
