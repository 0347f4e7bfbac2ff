/*
 * Copies the built daemon into a temporary root, starts processes there and polls until one
 * publishes a port or exits. Launch records each pid it gets in m_started, WaitExit removes those
 * it reaps, and the destructor kills and reaps the rest. WaitForPort repeats PublishedPort until
 * its deadline, then prints StartReport, which draws on the same pid list and the files under
 * UserData.
 */
#include "tests/daemon/DaemonInstall.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
    // SIGKILL cannot be caught or ignored, so the blocking waitpid below does not depend on the
    // daemon's cooperation.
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
    // Zero doubles as "not yet", so the loop goes on until a nonzero port appears.
    if (const uint16_t port = PublishedPort()) return port;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The temporary root goes with the test: what tells why no port came is
  // shown now.
  std::fprintf(stderr, "%s", StartReport().c_str());
  return 0;
}

std::string DaemonInstall::StartReport() const {
  std::string report = "No port was published in " + Root() + ".\n";
  for (const pid_t pid : m_started) {
    // The state letter (Z: ended, not yet reaped).
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The program name stands in parentheses and may itself contain ')', so the last one is
    // sought. In "123 (KadDaemon) S 1" it is at index 14 and the state at 16. An unreadable file
    // leaves the string empty, giving "gone".
    const size_t name = stat.rfind(')');
    stat = name == std::string::npos ? "gone" : stat.substr(name + 2, 1);
    report += "Process " + std::to_string(pid) + ": state " + stat + "\n";
  }
  const std::string block = m_temp.ReadFile("UserData/KadDaemon.rendezvous");
  if (block.size() >= KADIPCBlock::kSize) {
    const auto word = [&block](uint32_t at) {
      uint32_t v = 0;
      // Builds the word from its highest byte down, so bytes 2C 01 00 00 give 300. The unsigned
      // cast stops bytes from 0x80 up being sign-extended over the others.
      for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(block[at + static_cast<uint32_t>(i)]);
      return std::to_string(static_cast<int32_t>(v));
    };
    report += "Rendezvous: master " + word(KADIPCBlock::kMaster) + ", owner " + word(KADIPCBlock::kOwner) + ", port " +
              word(KADIPCBlock::kPort) + "\n";
  } else {
    report += "Rendezvous: " + std::to_string(block.size()) + " bytes\n";
  }
  return report + "UserData/KadDaemon.log:\n" + m_temp.ReadFile("UserData/KadDaemon.log");
}

int DaemonInstall::WaitExit(pid_t pid, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      // A reaped pid may be reused by the system, so it must leave the list before the destructor
      // signals what remains.
      m_started.erase(std::remove(m_started.begin(), m_started.end(), pid), m_started.end());
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The deadline is checked after waitpid, so even a zero timeout polls once. On timeout the pid
    // stays listed for the destructor.
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void DaemonInstall::Kill(pid_t pid, int signal) { kill(pid, signal); }

}  // namespace KadTest
