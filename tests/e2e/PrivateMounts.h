#pragma once
// Full disks and read-only folders for end-to-end tests. The test process
// moves once into a mount namespace of its own, whose mounts no one else
// sees; the tool and the daemon it starts inherit it, so they meet the
// same small file system or read-only folder the test made.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/e2e/InstallationRoot.h"

namespace e2e {

// True once this process has a mount namespace of its own; false where the
// machine does not let a test make one (no privilege).
inline bool InPrivateMountNamespace() {
  static const bool entered = ::unshare(CLONE_NEWNS) == 0 &&
                              ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return entered;
}

// A tmpfs of the given size over folder, with what the folder held copied
// into it, so the programs find their files and meet a small disk. Fill()
// takes the room that is left. A disk under the root's UserData ends the
// root's daemon before it goes: once unmounted, the daemon's database and
// rendezvous are out of the root's sight, and the daemon would outlive the test.
class FullDisk {
 public:
  FullDisk(const std::string& folder, const std::string& size, const InstallationRoot* daemonRoot = nullptr)
      : m_folder(folder), m_daemonRoot(daemonRoot) {
    namespace fs = std::filesystem;
    if (!InPrivateMountNamespace()) return;
    fs::create_directories(folder);
    const std::string saved = folder + ".before-mount";
    std::error_code error;
    fs::rename(folder, saved, error);
    if (error) return;
    fs::create_directories(folder);
    m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    if (m_mounted) fs::copy(saved, folder, fs::copy_options::recursive, error);
    fs::remove_all(saved, error);
  }
  ~FullDisk() {
    if (m_mounted && m_daemonRoot) m_daemonRoot->EndDaemon();
    if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  bool Mounted() const { return m_mounted; }
  void Fill() const {
    std::ofstream fill(m_folder + "/fill", std::ios::binary);
    const std::string block(4096, 'x');
    while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
    // The last part block, down to the byte.
    fill.clear();
    while (fill.put('x') && fill.flush()) {
    }
  }

 private:
  std::string m_folder;
  const InstallationRoot* m_daemonRoot;
  bool m_mounted = false;
};

// folder made read-only by a read-only bind mount of itself.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::string& folder) : m_folder(folder) {
    if (!InPrivateMountNamespace()) return;
    std::filesystem::create_directories(folder);
    m_mounted = ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (m_mounted && ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      ::umount2(folder.c_str(), MNT_DETACH);
      m_mounted = false;
    }
  }
  ~ReadOnlyFolder() {
    if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  bool Mounted() const { return m_mounted; }

 private:
  std::string m_folder;
  bool m_mounted = false;
};

// UserData on a small disk of its own: 4 MiB holding what UserData held,
// filled up to room bytes. The daemon is closed first, so that its files
// move whole and the next command starts one that sees the disk.
inline std::unique_ptr<FullDisk> FullUserData(const InstallationRoot& root, uintmax_t room) {
  namespace fs = std::filesystem;
  EXPECT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  auto disk = std::make_unique<FullDisk>(root.Join("UserData"), "4m", &root);
  if (!disk->Mounted()) return nullptr;
  disk->Fill();
  const std::string fill = root.Join("UserData/fill");
  fs::resize_file(fill, fs::file_size(fill) - std::min(room, fs::file_size(fill)));
  return disk;
}

}  // namespace e2e
