#include "tests/e2e/InstallationRoot.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include "assetdb/KADRendezvous.h"
#include "commandline/ProcessLaunchers.h"
#include "platform/os/IpcRendezvous.h"
#include "platform/os/Process.h"
#include "tests/support/RunningPrograms.h"

namespace fs = std::filesystem;

namespace {

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The live processes whose program is one of the root's, each with its
// words (to tell which run of a program it is).
std::vector<std::pair<pid_t, std::string>> ProcessesOfRoot(const std::string& root) {
  std::vector<std::pair<pid_t, std::string>> found;
  const std::string bin = root + "/bin/";
  for (const RunningProgram& running : RunningPrograms()) {
    if (running.program.compare(0, bin.size(), bin) != 0) continue;
    std::ifstream words("/proc/" + std::to_string(running.pid) + "/cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(words)), std::istreambuf_iterator<char>());
    std::replace(line.begin(), line.end(), '\0', ' ');
    found.emplace_back(running.pid, line.empty() ? running.program : line);
  }
  return found;
}

}  // namespace

InstallationRoot::InstallationRoot(bool withDaemon, const std::string& tool, const std::string& rootFolder)
    : m_root(rootFolder.empty() ? m_temp.Path() : rootFolder) {
  const std::string built = std::string(KORVEX_TEST_ROOT_DIR);
  fs::create_directories(Join("bin"));
  fs::copy_file(tool.empty() ? built + "/bin/KorvexUtil" : tool, Join("bin/KorvexUtil"));
  if (withDaemon) fs::copy_file(built + "/bin/KadDaemon", Join("bin/KadDaemon"));
  // The tool loads the native interface its script libraries call plug-ins
  // through, and opens the texture library's module when it first compresses.
  for (const char* library : {"libkorvexnativeinterface.so", "libkorvex_texturelibrary.so"})
    fs::copy_file(built + "/bin/" + library, Join(std::string("bin/") + library));
  // The authored files of the root: interface texts, the core script
  // library's source and its compiled library.
  for (const char* folder : {"data", "scripts", "libraries"})
    if (fs::exists(built + "/" + folder))
      fs::copy(built + "/" + folder, Join(folder), fs::copy_options::recursive);
  // The definitions the validator reads, without the creator's details a
  // run in the built root may have left there.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(built + "/bin/DAVData", error)) {
    if (entry.path().filename() == "personalDetails.txt") continue;
    fs::create_directories(Join("bin/DAVData"));
    fs::copy_file(entry.path(), Join("bin/DAVData/" + entry.path().filename().string()));
  }
}

InstallationRoot::~InstallationRoot() {
  EndDaemon();
  OSSupport::IpcRendezvous::Remove(KADRendezvousFilePath(Zun::FilePath(DatabasePath().c_str())));
  // A test ends every process it started: one still running would outlive
  // the root it was started from, on every run of the tests. A command host
  // whose daemon died ends when it reads the end of its connection, which
  // may come just after the test.
  std::vector<std::pair<pid_t, std::string>> left = ProcessesOfRoot(m_root);
  for (int waited = 0; !left.empty() && waited < 30000; waited += 20) {
    Sleep(20);
    left = ProcessesOfRoot(m_root);
  }
  for (const auto& [pid, program] : left) {
    ADD_FAILURE() << program << " (process " << pid << ") outlived its test";
    kill(pid, SIGKILL);
  }
}

bool InstallationRoot::WriteFile(const std::string& relative, const std::string& bytes) const {
  const fs::path path = Join(relative);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

std::string InstallationRoot::ReadFile(const std::string& relative) const {
  std::ifstream in(Join(relative), std::ios::binary);
  if (!in) return std::string();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ProcessResult InstallationRoot::Run(const std::vector<std::string>& args, const ProcessOptions& options,
                                   const std::string& program) const {
  return RunProcess(Join("bin/" + program), args, options);
}

unsigned InstallationRoot::DaemonProcess() const {
  if (!KADAttachDatabase(Zun::FilePath(Join("UserData/assets.tdx").c_str()))) return 0;
  uint32_t owner = 0, port = 0;
  KADReadDaemonOwner(owner, port);
  KADDetachDatabase();
  return port != 0 && owner != KADIPCBlock::kNone && OSSupport::IsProcessAlive(owner) ? owner : 0;
}

uint16_t InstallationRoot::DaemonPort() const {
  if (DaemonProcess() == 0 || !KADAttachDatabase(Zun::FilePath(DatabasePath().c_str()))) return 0;
  uint32_t owner = 0, port = 0;
  KADReadDaemonOwner(owner, port);
  KADDetachDatabase();
  return static_cast<uint16_t>(port);
}

unsigned InstallationRoot::StartDaemon(const std::string& parameters) {
  fs::create_directories(Join("UserData"));
  if (LaunchProcess(Join("bin/KadDaemon"), parameters, Join("bin"), kLaunchHidden) == 0) return 0;
  for (int waited = 0; waited < 10000; waited += 20) {
    if (const unsigned pid = DaemonProcess()) return pid;
    Sleep(20);
  }
  return 0;
}

void InstallationRoot::EndDaemon() const {
  const unsigned pid = DaemonProcess();
  if (pid == 0) return;
  // A daemon this test started itself is its child and must be reaped; one
  // the tool started belongs to the tool's parent by now.
  auto gone = [pid] {
    int status;
    waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    return !OSSupport::IsProcessAlive(pid);
  };
  kill(static_cast<pid_t>(pid), SIGTERM);
  for (int waited = 0; waited < 5000 && !gone(); waited += 20) Sleep(20);
  if (!gone()) {
    kill(static_cast<pid_t>(pid), SIGKILL);
    for (int waited = 0; waited < 5000 && !gone(); waited += 20) Sleep(20);
  }
}
