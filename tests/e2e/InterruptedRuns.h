#pragma once
// Commands ended midway, as a user ends them (Ctrl-C, a closed terminal, a
// shutdown) or as the system does (kill -9, the out-of-memory killer): the
// tool run with a signal sent once its work is seen under way, never after
// a set time, and assets and packages of noise to give it that work.

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/TDBTagHandle.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/support/Noise.h"

namespace e2e {

// The kuid of the i-th asset WriteAssets lays out.
inline std::string Kuid(int i) { return "<kuid:610:" + std::to_string(i) + ">"; }

// count asset folders under work/<folder>, each with bytes of noise.
inline void WriteAssets(const InstallationRoot& root, const std::string& folder, int count, size_t bytes,
                        const std::string& name = "Crate") {
  for (int i = 1; i <= count; ++i) {
    const std::string asset = "work/" + folder + "/a" + std::to_string(i) + "/";
    ASSERT_TRUE(root.WriteFile(asset + "config.txt", "kuid " + Kuid(i) + "\nusername \"" + name + " " +
                                                         std::to_string(i) + "\"\nkind scenery\n"));
    ASSERT_TRUE(root.WriteFile(asset + "noise.dat", TestNoise::Bytes(bytes, static_cast<uint64_t>(i))));
  }
}

// The names in folder that start with prefix.
inline std::vector<std::string> NamesStartingWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  return names;
}

struct Interrupted {
  ProcessResult result;
  int pid = 0;
  bool seen = false;  // the condition held before the signal
};

// Runs the tool and, once underWay holds for it (checked every few
// milliseconds, for a long while at most), acts on it.
inline Interrupted RunAndAct(const InstallationRoot& root, const std::vector<std::string>& args,
                             const std::function<bool(int)>& underWay, const std::function<void(int)>& act) {
  Interrupted out;
  std::atomic<int> pid{0};
  std::atomic<bool> ended{false};
  ProcessOptions options;
  options.timeoutMs = 600000;
  options.started = [&](int child) { pid = child; };
  std::thread run([&] {
    out.result = root.Run(args, options);
    ended = true;
  });
  for (int waited = 0; waited < 300000 && !out.seen && !ended; waited += 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    out.seen = pid != 0 && underWay(pid);
  }
  if (out.seen) act(pid);
  run.join();
  out.pid = pid;
  return out;
}

// Runs the tool and sends it signalNumber once underWay holds; or sends it
// to process other (the daemon) instead, when given.
inline Interrupted RunAndSignal(const InstallationRoot& root, const std::vector<std::string>& args,
                                const std::function<bool()>& underWay, int signalNumber, unsigned other = 0) {
  return RunAndAct(
      root, args, [&](int) { return underWay(); },
      [&](int pid) { kill(other ? static_cast<int>(other) : pid, signalNumber); });
}

// The process holds a socket: the tool has begun to reach for its daemon.
inline bool HoldsASocket(int pid) {
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::error_code linkError;
    if (std::filesystem::read_symlink(it->path(), linkError).string().rfind("socket:", 0) == 0) return true;
  }
  return false;
}

// The daemon's staging folder holds files: an install is under way.
inline std::function<bool()> StagingHoldsFiles(const InstallationRoot& root) {
  const std::string staging = root.Join("UserData/cache/kad-staging");
  return [staging] {
    std::error_code error;
    return std::filesystem::is_directory(staging, error) && !std::filesystem::is_empty(staging, error);
  };
}

// The status line of kuid once it names the asset (asked for a long while
// at most).
inline std::string StatusOnceNamed(const InstallationRoot& root, const std::string& kuid, const std::string& name) {
  std::string status;
  for (int tries = 0; tries < 6000 && status.find(name) == std::string::npos; ++tries) {
    status = root.Run({"status", kuid}).out;
    if (status.find(name) == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return status;
}

// A package of count assets under work/<folder>, as the download service
// would hand it in.
inline std::string WritePackage(const InstallationRoot& root, const std::string& folder, int count, size_t bytes) {
  WriteAssets(root, folder, count, bytes);
  TDBTagHandle package;
  for (int i = 1; i <= count; ++i) {
    const std::string asset = root.Join("work/" + folder + "/a" + std::to_string(i));
    EXPECT_TRUE(AddAssetFolderToCDP(package, Zun::PString(), Zun::FilePath(asset.c_str()), true).IsNull());
  }
  const std::string path = root.Join("work/" + folder + ".cdp");
  EXPECT_TRUE(SaveCDPFile(package, Zun::FilePath(path.c_str())).IsNull());
  return path;
}

// How many edit copies the installation holds.
inline size_t EditCopies(const InstallationRoot& root) {
  std::error_code error;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(root.Join("UserData/editing"), error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++n;
  return n;
}

// The status line of each asset that is open for edit.
inline std::string OpenForEdit(const InstallationRoot& root, int count) {
  std::string open;
  for (int i = 1; i <= count; ++i) {
    const std::string out = root.Run({"status", Kuid(i)}).out;
    if (out.find(" : E") != std::string::npos) open += out;
  }
  return open;
}

}  // namespace e2e
