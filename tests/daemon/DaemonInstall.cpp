#include "tests/daemon/DaemonInstall.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "assetdb/KADRendezvous.h"
#include "commandline/ProcessLaunchers.h"
#include "platform/os/IpcRendezvous.h"

namespace KadTest {

namespace fs = std::filesystem;

DaemonInstall::DaemonInstall() {
  fs::create_directories(m_temp.Join("bin"));
  fs::copy_file(std::string(KORVEX_TEST_ROOT_DIR) + "/bin/KadDaemon", Program());
}

DaemonInstall::~DaemonInstall() {
  for (const pid_t pid : m_started) {
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
  }
  KADDetachDatabase();
  OSSupport::IpcRendezvous::Remove(KADRendezvousFilePath(Zun::FilePath(Database().c_str())));
}

pid_t DaemonInstall::Launch(const std::string& parameters) {
  const pid_t pid =
      static_cast<pid_t>(LaunchProcess(Program(), parameters, m_temp.Join("bin"), kLaunchHidden));
  if (pid > 0) m_started.push_back(pid);
  return pid;
}

uint16_t DaemonInstall::PublishedPort() const {
  if (!KADAttachDatabase(Zun::FilePath(Database().c_str()))) return 0;
  const uint32_t port = KADGetDaemonPort();
  KADDetachDatabase();
  return static_cast<uint16_t>(port);
}

uint16_t DaemonInstall::WaitForPort(int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (const uint16_t port = PublishedPort()) return port;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

int DaemonInstall::WaitExit(pid_t pid, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      m_started.erase(std::remove(m_started.begin(), m_started.end(), pid), m_started.end());
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void DaemonInstall::Kill(pid_t pid, int signal) { kill(pid, signal); }

}  // namespace KadTest
