#pragma once
// A temporary installation root holding a copy of the built KadDaemon, and
// the daemons a test starts in it (each ended and reaped at the end).

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/zun/testkit/TempFolder.h"

namespace KadTest {

class DaemonInstall {
 public:
  DaemonInstall();
  ~DaemonInstall();

  std::string Root() const { return m_temp.Path(); }
  std::string Database() const { return m_temp.Join("UserData/assets.tdx"); }
  std::string Program() const { return m_temp.Join("bin/KadDaemon"); }
  const ZunTest::ScopedTempFolder& Temp() const { return m_temp; }

  // Starts the daemon as the tool does: hidden, no parameters unless given,
  // in its own folder. 0 on failure.
  pid_t Launch(const std::string& parameters = "");
  // The port the rendezvous publishes for this database (0 until then).
  uint16_t PublishedPort() const;
  // Waits for the port; when none comes, prints StartReport() and gives 0.
  uint16_t WaitForPort(int timeoutMs = 60000) const;
  // The started processes' states, the rendezvous block's words and the
  // daemon's log: why a start published no port.
  std::string StartReport() const;
  // The exit code, or -1 when it did not end in time (or was signalled).
  int WaitExit(pid_t pid, int timeoutMs = 10000);
  void Kill(pid_t pid, int signal);

 private:
  ZunTest::ScopedTempFolder m_temp;
  std::vector<pid_t> m_started;
};

}  // namespace KadTest
