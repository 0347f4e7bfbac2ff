#pragma once
// The command host the daemon starts for itself: the tool of its own
// installation root, run as "KorvexUtil kadcommandhost". The daemon keeps
// the one process it started, starts it again once it has ended, and ends it
// when the daemon ends. Not thread-safe: the server calls it under its own
// lock.

#include <string>
#include <sys/types.h>

namespace Kad {

class KadHostProcess {
 public:
  // program: the tool's path; its folder becomes the working folder.
  explicit KadHostProcess(std::string program);
  ~KadHostProcess();
  KadHostProcess(const KadHostProcess&) = delete;
  KadHostProcess& operator=(const KadHostProcess&) = delete;

  // Starts the program; false (and logged, once for a missing program) when
  // it cannot be started.
  bool Start();
  // Whether the process last started still runs; one that ended is reaped.
  bool Running();
  // Ends the process last started: it has graceMs to leave by itself (it
  // does once the daemon's connection to it is gone), then it is asked to
  // stop, then killed; it is always reaped.
  void End(int graceMs);
  // Kills the process last started at once (a stopped one too) and reaps
  // it: for a host that no longer answers.
  void Kill();
  pid_t Process() const { return m_pid; }

 private:
  bool WaitGone(int ms);

  std::string m_program;
  pid_t m_pid = -1;
  bool m_toldMissing = false;
};

}  // namespace Kad
