/*
 * Starts programs of the installation and ends running ones found by their executable path.
 * Starting splits the parameters with the batch line rules and hands an argument array to
 * SpawnProcess, with no shell between. Ending scans /proc for matches first, then deals with each
 * in turn: wait, ask, kill. LaunchSimulator joins this to the display settings, whose options
 * become the parameters.
 */
#include "commandline/ProcessLaunchers.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "commandline/BatchLine.h"
#include "commandline/DisplaySettings.h"
#include "foundation/files/LogMessage.h"
#include "foundation/files/PathUtilities.h"
#include "platform/os/Process.h"
#include "platform/os/SpawnProcess.h"

uint32_t LaunchProcess(const std::string& program, const std::string& parameters, const std::string& workingFolder,
                       uint32_t showFlags) {
  if (program.empty()) return 0;
  std::vector<std::string> args{program};
  if (!parameters.empty()) {
    const BatchLine line = SplitBatchLine(parameters);
    args.insert(args.end(), line.arguments.begin(), line.arguments.end());
  }
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change from here until the spawn
  // is done.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  OSSupport::SpawnOptions spawn;
  spawn.workingFolder = workingFolder;
  if (showFlags & kLaunchHidden) {
    spawn.quietStandardStreams = true;
    // The child must not die with this process's terminal or session.
    spawn.newSession = true;
    spawn.resetSignals = true;
  }
  pid_t pid = 0;
  return OSSupport::SpawnProcess(program, argv.data(), spawn, pid) == 0 ? static_cast<uint32_t>(pid) : 0;
}

namespace {

std::string ExecutableOf(const char* pid) {
  std::string link = std::string("/proc/") + pid + "/exe";
  char buffer[4096];
  // readlink adds no terminating NUL, hence the explicit length. A link that cannot be read gives
  // an empty string, which matches no target.
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

// A process that has ended but was not yet reaped still has its id, though no readable exe link,
// so both are tested.
bool Running(uint32_t id) { return OSSupport::IsProcessAlive(id) && !ExecutableOf(std::to_string(id).c_str()).empty(); }

// Still the process that matched: its id may have been reused meanwhile.
bool StillMatches(uint32_t id, const Zun::FilePath& target) {
  const std::string exe = ExecutableOf(std::to_string(id).c_str());
  return !exe.empty() && NormalisePathKeepingCase(Zun::FilePath(exe.c_str())) == target;
}

constexpr int64_t kPollMilliseconds = 200;
constexpr int kTermGraceSteps = 20;  // 50 ms each

}  // namespace

void KillProcessesByExecutable(const std::string& executablePath, uint32_t waitMilliseconds) {
  // Exact case: the program of another installation whose folder differs
  // only in case is another program.
  const Zun::FilePath target = NormalisePathKeepingCase(Zun::FilePath(executablePath.c_str()));
  const uint32_t self = OSSupport::GetProcessId();
  std::vector<uint32_t> matches;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* entry = readdir(proc)) {
      char* end = nullptr;
      const unsigned long id = std::strtoul(entry->d_name, &end, 10);
      // Only wholly numeric names are processes. Id 0 is refused because kill would take it as the
      // whole process group, and the upper bound keeps the id positive as a pid_t.
      if (end == entry->d_name || *end != '\0' || id == 0 || id > 0x7FFFFFFFul || id == self) continue;
      if (StillMatches(static_cast<uint32_t>(id), target)) matches.push_back(static_cast<uint32_t>(id));
    }
    closedir(proc);
  }
  if (waitMilliseconds == 0) return;
  // A wait of 500 sleeps 200, 200 and 100 ms. Matches are handled one after another, so the waits
  // can add up.
  for (const uint32_t id : matches) {
    // Signed and wide, so the countdown ends for every wait, multiple of
    // the step or not.
    for (int64_t wait = waitMilliseconds; wait > 0 && Running(id); wait -= kPollMilliseconds)
      usleep(static_cast<useconds_t>(std::min(wait, kPollMilliseconds) * 1000));
    if (!Running(id) || !StillMatches(id, target)) continue;
    LogMessage("Terminating process with ID %d", static_cast<int>(id));
    kill(static_cast<pid_t>(id), SIGTERM);
    for (int step = 0; step < kTermGraceSteps && Running(id); ++step) usleep(50 * 1000);
    // Matched once more, since the id may have passed to another program during the grace second
    // (20 steps of 50 ms).
    if (Running(id) && StillMatches(id, target)) kill(static_cast<pid_t>(id), SIGKILL);
  }
}

bool RegisterUrlProtocol(const std::string&) { return false; }

void SetIdlePriority() {
  errno = 0;
  if (setpriority(PRIO_PROCESS, 0, 19) != 0) LogMessage("Could not lower the process priority: %s", std::strerror(errno));
}

bool LaunchLedgerwick(const std::string& installationFolder) {
  return LaunchProcess(installationFolder + "/bin/Ledgerwick", "", installationFolder, 0) != 0;
}

void LaunchSimulator(const std::string& installationFolder) {
  DisplaySettings settings;
  InitDisplaySettings(settings);
  // The result can be ignored: a failed read leaves the defaults set just before.
  ReadDisplaySettings(Zun::FilePath(installationFolder.c_str()), settings);
  LaunchProcess(installationFolder + "/bin/korvex", BuildSimulatorOptions(settings), installationFolder, 0);
}
