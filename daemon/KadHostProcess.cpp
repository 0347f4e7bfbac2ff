/*
 * Starts, watches and ends a single child process, the command host. Start records the child's pid
 * in m_pid, and Running polls it without blocking and reaps it once it has ended. WaitGone repeats
 * that poll up to a time limit, and End and Kill send signals and use it to collect the child.
 * Because m_pid is reset as soon as the child is reaped, no signal goes to a number the system may
 * have given to another process.
 */
#include "daemon/KadHostProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "assetdb/KADConnection.h"
#include "foundation/files/LogMessage.h"
#include "platform/os/SpawnProcess.h"

extern char** environ;

namespace Kad {

KadHostProcess::KadHostProcess(std::string program) : m_program(std::move(program)) {}

KadHostProcess::~KadHostProcess() { End(0); }

// Call this only when Running() is false, as EnsureHost does: m_pid is overwritten, and an earlier
// child would no longer be watched or reaped.
bool KadHostProcess::Start() {
  if (access(m_program.c_str(), X_OK) != 0) {
    if (!m_toldMissing)
      LogMessage("KadDaemon> no command host can be started: %s cannot be run (%s); assets are not validated",
                 m_program.c_str(), std::strerror(errno));
    m_toldMissing = true;
    return false;
  }
  const size_t slash = m_program.find_last_of('/');
  // For "/opt/kad/tool" the folder is "/opt/kad/" and arg0 below is "tool"; a bare "tool" gives
  // "." and "tool". Keeping the slash makes "/tool" yield "/" rather than an empty folder.
  const std::string folder = slash == std::string::npos ? std::string(".") : m_program.substr(0, slash + 1);
  OSSupport::SpawnOptions spawn;
  // The host talks to the daemon over its socket only; its own output would
  // land in whatever the daemon was started with.
  spawn.quietStandardStreams = true;
  spawn.workingFolder = folder;
  // The daemon ignores SIGPIPE and catches SIGTERM; the host starts with
  // the defaults.
  spawn.resetSignals = true;
  spawn.signalsToDefault = {SIGPIPE, SIGTERM, SIGINT};
  std::string arg0 = m_program.substr(slash == std::string::npos ? 0 : slash + 1);
  std::string arg1 = "kadcommandhost";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  // The host learns whose it is, so that it serves this daemon alone.
  const std::string marker = std::string(kKADHostOfDaemonVariable) + "=";
  std::string own = marker + std::to_string(getpid());
  std::vector<char*> environment;
  // An inherited entry of the same name is left out, so the host finds one value, this daemon's
  // pid. The "=" in the marker keeps longer names that merely begin alike. The array holds
  // pointers only, so own must outlive the spawn.
  for (char** entry = environ; entry && *entry; ++entry)
    if (std::strncmp(*entry, marker.c_str(), marker.size()) != 0) environment.push_back(*entry);
  environment.push_back(own.data());
  environment.push_back(nullptr);
  spawn.environment = environment.data();
  pid_t pid = -1;
  const int error = OSSupport::SpawnProcess(m_program, argv, spawn, pid);
  if (error != 0) {
    LogMessage("KadDaemon> the command host %s cannot be started: %s", m_program.c_str(), std::strerror(error));
    return false;
  }
  m_pid = pid;
  LogMessage("KadDaemon> started the command host (process %d)", static_cast<int>(pid));
  return true;
}

bool KadHostProcess::Running() {
  if (m_pid <= 0) return false;
  int status = 0;
  const pid_t done = waitpid(m_pid, &status, WNOHANG);
  // Zero means the child has not ended yet. An error from waitpid falls through to the reset
  // below, as there is no child left to wait for.
  if (done == 0) return true;
  if (done == m_pid) {
    if (WIFSIGNALED(status))
      LogMessage("KadDaemon> the command host (process %d) ended by signal %d", static_cast<int>(m_pid),
                 WTERMSIG(status));
    else
      LogMessage("KadDaemon> the command host (process %d) ended with %d", static_cast<int>(m_pid),
                 WEXITSTATUS(status));
  }
  m_pid = -1;
  return false;
}

bool KadHostProcess::WaitGone(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Looked at before the deadline, so WaitGone(0) still checks, and reaps, once.
    if (!Running()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// With a grace of 3000 ms the waits add up to about ten seconds at worst: 3 for leaving by itself,
// 2 after SIGTERM and 5 after SIGKILL.
void KadHostProcess::End(int graceMs) {
  if (m_pid <= 0 || WaitGone(graceMs)) return;
  kill(m_pid, SIGTERM);
  if (WaitGone(2000)) return;
  LogMessage("KadDaemon> the command host (process %d) does not stop; killing it", static_cast<int>(m_pid));
  kill(m_pid, SIGKILL);
  WaitGone(5000);
}

void KadHostProcess::Kill() {
  if (!Running()) return;
  LogMessage("KadDaemon> ending the command host (process %d)", static_cast<int>(m_pid));
  // SIGTERM would stay pending in a stopped process, while SIGKILL ends it all the same.
  kill(m_pid, SIGKILL);
  WaitGone(5000);
}

}  // namespace Kad
