#include "assetdb/KADRendezvous.h"

#include <cstring>
#include <memory>

#include "foundation/files/LogMessage.h"
#include "platform/os/IpcRendezvous.h"
#include "platform/os/Process.h"
#include "platform/zun/standard/File.h"

namespace {

using namespace KADIPCBlock;

constexpr const char kMutexText[] = "09731AC6-B611-4e2a-B181-578073F64F24";
constexpr const char kDatabaseFileName[] = "assets.tdx";
constexpr const char kBlockFileName[] = "KadDaemon.rendezvous";

struct RendezvousState {
  uint32_t ownId = 0;
  std::unique_ptr<OSSupport::IpcRendezvous> ipc;  // null: not attached
  std::string blockPath;
  std::string refusal;
  uint8_t* block = nullptr;
  bool master = false;
  // How deep this process is in KADLockIPC: the file lock is taken by the
  // outermost call and given back by the last unlock, so a step that needs
  // the lock runs inside a longer hold without a system call of its own.
  int lockDepth = 0;
  // During a look-up of the daemon's port (attach, read, detach at once):
  // the last process whose life was looked at, and the answer. The attach
  // looks at the daemon as master in both of its idle passes and as owner
  // for its port, and one look answers all three. A process that stays
  // attached looks each time: what it saw alive may have ended since.
  bool lookingUp = false;
  uint32_t lookedAt = 0xFFFFFFFFu;
  bool lookedAlive = false;
};

RendezvousState& State() {
  static RendezvousState state;
  return state;
}

uint32_t Get32(uint32_t offset) {
  const uint8_t* p = State().block + offset;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void Put32(uint32_t offset, uint32_t value) {
  uint8_t* p = State().block + offset;
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

KADAliveCheck g_aliveCheck = nullptr;

bool Alive(uint32_t id) {
  if (id == kNone) return false;
  RendezvousState& s = State();
  if (s.lookingUp && id == s.lookedAt) return s.lookedAlive;
  // Another user's process that got the id of a dead one of ours is none
  // of ours: its port, if it listens there, is not our daemon's.
  const bool alive = g_aliveCheck ? g_aliveCheck(id) : OSSupport::IsOwnProcessAlive(id);
  if (s.lookingUp) {
    s.lookedAt = id;
    s.lookedAlive = alive;
  }
  return alive;
}

// Clears the id word at offset, which holds id (a dead process); called
// under the lock, in the hold in which the word was read.
void ClearDeadId(uint32_t offset, uint32_t id, const char* role) {
  LogMessage("IPCIdle> clearing dead database %s (%s processID was %d)\n", role, role, static_cast<int>(id));
  Put32(offset, kNone);
}

}  // namespace

bool KADRendezvousName(const Zun::FilePath& databasePath, std::string& mutexName) {
  // The folder keeps its case: two folders whose names differ only in case
  // are two installations on this file system, each with its own daemon.
  // Only the file name is matched ignoring case.
  const std::string text = databasePath.c_str();
  Zun::FilePath lower(databasePath);
  lower.ToLower();
  const size_t nameLength = sizeof kDatabaseFileName - 1;
  const size_t at = std::string(lower.c_str()).find(kDatabaseFileName);
  if (at == std::string::npos || text.size() < nameLength + 1 || at != text.size() - nameLength) return false;
  Zun::FilePath name(kMutexText);
  name.AddPath(text.substr(0, text.size() - nameLength - 1).c_str());
  name.ReplaceBackSlashes();
  mutexName = name.c_str();
  return true;
}

std::string KADRendezvousFilePath(const Zun::FilePath& databasePath) {
  std::string mutexName;
  if (!KADRendezvousName(databasePath, mutexName)) return std::string();
  const std::string path = databasePath.c_str();
  return path.substr(0, path.size() - sizeof kDatabaseFileName) + "/" + kBlockFileName;
}

std::string KADRendezvousRefusal() { return State().refusal; }

namespace {

// Attaches as KADAttachDatabase does, and returns still holding the lock
// (once), so a caller that goes on at once (the look-up of the port) needs
// no second hold.
bool AttachHoldingLock(const Zun::FilePath& databasePath) {
  RendezvousState& s = State();
  s.refusal.clear();
  const std::string blockPath = KADRendezvousFilePath(databasePath);
  if (blockPath.empty()) return false;
  const std::string path = databasePath.c_str();
  const Zun::FilePath folder(path.substr(0, path.size() - sizeof kDatabaseFileName).c_str());
  if (folder.IsEmpty()) return false;
  s.ownId = OSSupport::GetProcessId();
  // One object carries both the lock and the block.
  auto ipc = std::make_unique<OSSupport::IpcRendezvous>();
  s.blockPath = blockPath;
  std::string problem;
  if (!ipc->Open(s.blockPath, kSize, &problem)) {
    // The folder must exist; a missing one is no refusal, only no block
    // yet (the daemon, once started, makes it). It is looked at only when
    // the block's file could not be had: a file opened in the folder shows
    // the folder is there.
    if (!problem.empty() && Zun::File::Exists(folder)) {
      s.refusal = "The rendezvous file '" + blockPath + "' is refused: " + problem + ".";
      LogMessage("KADAttachDatabase> %s", s.refusal.c_str());
    }
    return false;
  }
  s.block = ipc->Data();
  const bool created = ipc->Created();
  s.ipc = std::move(ipc);
  if (created) {
    // Open left the creator holding the lock.
    s.lockDepth = 1;
    KADInitIPCBlock();
  } else {
    // Taken under the lock, unlike the unguarded original: two attaching
    // processes would otherwise lose a counter step or both initialise.
    KADLockIPC();
    if (Get32(kRefusal) != 0) {
      KADDetachDatabase();
      return false;
    }
    const uint32_t level = Get32(kLevel);
    if (level == 0 && Get32(kMaster) == 0) {
      KADInitIPCBlock();
    } else if (level != 0) {
      s.block[kCounter] = static_cast<uint8_t>(s.block[kCounter] + 1);
    } else {
      s.block[kCounter] = 255;
    }
  }
  // Both passes inside the attach's own hold: what they change is seen by
  // others as one step with it.
  KADDatabaseIdle();
  KADDatabaseIdle();
  return true;
}

}  // namespace

bool KADAttachDatabase(const Zun::FilePath& databasePath) {
  if (State().ipc) return true;
  if (!AttachHoldingLock(databasePath)) return false;
  KADUnlockIPC();
  return true;
}

void KADInitIPCBlock() {
  RendezvousState& s = State();
  if (!s.block) return;
  Put32(kMaster, s.ownId);
  Put32(kOwner, kNone);
  Put32(kRequester, kNone);
  Put32(kReserved, 0);
  Put32(kLevel, 3);
  s.block[kCounter] = 1;
  Put32(kRefusal, 0);
  s.block[kReserved2] = 0;
  Put32(kPort, 0);
  s.master = true;
}

void KADTakeOverIPCMaster() {
  RendezvousState& s = State();
  if (!s.ipc) return;
  KADLockIPC();
  const uint32_t master = Get32(kMaster);
  if (master == kNone || !Alive(master)) {
    Put32(kMaster, s.ownId);
    s.master = true;
  }
  KADUnlockIPC();
}

// One hold for the whole pass: each word is read, and a dead process's id
// cleared, with no other process between the two.
void KADDatabaseIdle() {
  RendezvousState& s = State();
  if (!s.ipc) return;
  KADLockIPC();
  if (!s.master) {
    KADTakeOverIPCMaster();
  } else {
    const uint32_t owner = Get32(kOwner);
    const uint32_t requester = Get32(kRequester);
    if (owner != kNone && owner != s.ownId && !Alive(owner)) ClearDeadId(kOwner, owner, "owner");
    if (requester != kNone && requester != s.ownId && !Alive(requester))
      ClearDeadId(kRequester, requester, "requester");
    if (requester == s.ownId && owner == s.ownId) Put32(kRequester, kNone);
  }
  KADUnlockIPC();
}

void KADDetachDatabase() {
  RendezvousState& s = State();
  if (!s.ipc) return;
  KADLockIPC();
  if (Get32(kOwner) == s.ownId) Put32(kOwner, kNone);
  if (s.master) {
    Put32(kMaster, kNone);
    if (Get32(kLevel) >= 1) s.block[kCounter] = static_cast<uint8_t>(s.block[kCounter] - 1);
  }
  // Closing gives the lock back, however deep the hold it is called in.
  s.ipc.reset();
  s.lockDepth = 0;
  s.block = nullptr;
  s.master = false;
}

void KADRemoveSharedBlock() {
  RendezvousState& s = State();
  if (!s.ipc) return;
  // Under the lock, so an attach that found the old block waits and then
  // reads it as it was left (no owner); the next attach makes a new one.
  KADLockIPC();
  OSSupport::IpcRendezvous::Remove(s.blockPath);
  KADUnlockIPC();
}

bool KADIsDatabaseAttached() { return State().ipc != nullptr; }

void KADLockIPC() {
  RendezvousState& s = State();
  if (!s.ipc) return;
  if (s.lockDepth == 0 && !s.ipc->Lock()) return;
  ++s.lockDepth;
}

void KADUnlockIPC() {
  RendezvousState& s = State();
  if (!s.ipc || s.lockDepth == 0) return;
  if (--s.lockDepth == 0) s.ipc->Unlock();
}

// Attach, read and detach in one hold of the lock: to every other process
// the look-up is one step, and it costs one lock and unlock.
uint32_t KADLookUpDaemonPort(const Zun::FilePath& databasePath) {
  RendezvousState& s = State();
  s.lookingUp = true;
  s.lookedAt = kNone;
  uint32_t port = 0;
  if (s.ipc || AttachHoldingLock(databasePath)) {
    port = KADGetDaemonPort();
    KADDetachDatabase();
  }
  s.lookingUp = false;
  return port;
}

uint32_t KADGetDaemonPort() {
  RendezvousState& s = State();
  if (!s.ipc) return 0;
  KADLockIPC();
  const uint32_t owner = Get32(kOwner);
  const uint32_t port = Get32(kPort);
  KADUnlockIPC();
  // A daemon that died leaves its port behind, and the block outlives it:
  // only a live owner's port is worth a connection.
  if (owner == kNone || owner == s.ownId || !Alive(owner)) return 0;
  return port;
}

bool KADPublishDaemonPort(uint32_t port, bool takeFromLiveOwner) {
  RendezvousState& s = State();
  if (!s.ipc) return false;
  KADLockIPC();
  const uint32_t owner = Get32(kOwner);
  const bool free = takeFromLiveOwner || owner == kNone || owner == s.ownId || !Alive(owner);
  if (free) {
    if (owner != kNone && owner != s.ownId)
      LogMessage("IPCIdle> taking over the database from owner processID %d\n", static_cast<int>(owner));
    Put32(kOwner, s.ownId);
    Put32(kPort, port);
  }
  KADUnlockIPC();
  return free;
}

void KADReadDaemonOwner(uint32_t& owner, uint32_t& port) {
  owner = kNone;
  port = 0;
  if (!State().ipc) return;
  KADLockIPC();
  owner = Get32(kOwner);
  port = Get32(kPort);
  KADUnlockIPC();
}

void KADWithdrawDaemonPort() {
  RendezvousState& s = State();
  if (!s.ipc) return;
  KADLockIPC();
  if (Get32(kOwner) == s.ownId) {
    Put32(kOwner, kNone);
    Put32(kPort, 0);
  }
  KADUnlockIPC();
}

std::string KADReadIPCBlockBytes() {
  RendezvousState& s = State();
  if (!s.ipc) return std::string();
  KADLockIPC();
  std::string bytes(reinterpret_cast<const char*>(s.block), kSize);
  KADUnlockIPC();
  return bytes;
}

KADAliveCheck KADSetAliveCheckForTesting(KADAliveCheck check) {
  const KADAliveCheck previous = g_aliveCheck;
  g_aliveCheck = check;
  return previous;
}
