#pragma once
// Where processes of one database folder meet: a 36-byte shared block
// guarded by a named lock, in which the daemon publishes its TCP port. The
// client attaches only for the moment of a connection attempt; the daemon
// stays attached while it runs. The state is process-wide (one attachment
// per process), used by the connection routine under its own lock.
//
// The block is the file KadDaemon.rendezvous in the database folder, which
// only the installation's user can write in: no other user can make it
// first, and one that is not the user's own (another user's, a link, one
// others may write) is refused, never read or written.
//
// Block layout (little-endian, fixed; see the offsets below). "None" in an
// id word is 0xFFFFFFFF.

#include <cstdint>
#include <string>

#include "platform/zun/standard/FilePath.h"

namespace KADIPCBlock {
constexpr uint32_t kSize = 36;
constexpr uint32_t kMaster = 0;     // u32 master process id
constexpr uint32_t kOwner = 4;      // u32 owner process id (the daemon)
constexpr uint32_t kRequester = 8;  // u32 requester process id
constexpr uint32_t kReserved = 12;  // u32, 0
constexpr uint32_t kLevel = 16;     // u32 block level, 3 at creation
constexpr uint32_t kCounter = 20;   // u8 attach counter
constexpr uint32_t kRefusal = 24;   // u32, non-zero refuses every attach
constexpr uint32_t kReserved2 = 28; // u8, 0
constexpr uint32_t kPort = 32;      // u32 daemon TCP port
constexpr uint32_t kNone = 0xFFFFFFFFu;
}  // namespace KADIPCBlock

// The name of the lock of a database file: the fixed text with the database
// folder (the path without its last 11 characters, in its own case) added
// as a path element, back slashes made forward. False when the path is not a
// database path ("assets.tdx" must first occur as its last 10 characters).
bool KADRendezvousName(const Zun::FilePath& databasePath, std::string& mutexName);
// The shared block's file: beside the database, in its folder's own case;
// empty when the path is no database path.
std::string KADRendezvousFilePath(const Zun::FilePath& databasePath);
// Why the last attach failed when the block's file was refused or could
// not be opened: "The rendezvous file '<path>' is refused: <what is
// wrong>."; empty after an attach that succeeded or failed otherwise.
std::string KADRendezvousRefusal();

bool KADAttachDatabase(const Zun::FilePath& databasePath);
void KADDetachDatabase();
bool KADIsDatabaseAttached();
void KADDatabaseIdle();
void KADInitIPCBlock();
void KADTakeOverIPCMaster();
void KADLockIPC();
void KADUnlockIPC();

// The port a client connects to: the published port when the block has an
// owner that is another live process of this user, else 0 (no daemon). 0 when not
// attached.
uint32_t KADGetDaemonPort();
// Attaches, reads the daemon's port as KADGetDaemonPort does and detaches
// again; 0 when there is no live daemon or the block cannot be attached.
// Each process whose life it needs is looked at once.
uint32_t KADLookUpDaemonPort(const Zun::FilePath& databasePath);
// Test seam: replaces the look at whether a process lives (null: the
// system's); returns the one it replaces.
using KADAliveCheck = bool (*)(uint32_t processId);
KADAliveCheck KADSetAliveCheckForTesting(KADAliveCheck check);

// Daemon side, while attached: makes this process the owner and publishes
// port. False when another live process owns the block and takeFromLiveOwner
// is not set (it is left alone); the caller sets it once it knows that
// process is no daemon of this database (a reused process id).
bool KADPublishDaemonPort(uint32_t port, bool takeFromLiveOwner = false);
// The owner and port as the block holds them now (0xFFFFFFFF / 0 when not
// attached).
void KADReadDaemonOwner(uint32_t& owner, uint32_t& port);
// Daemon side: clears owner and port when they are still this process's.
void KADWithdrawDaemonPort();
// Daemon side, at its clean end (after withdrawing its port): removes the
// block's file, so no block outlives the daemon. Processes attached keep
// the one they have; the next attach makes a new one. A block left by a
// killed daemon stays and is taken over by the next.
void KADRemoveSharedBlock();

// The block's 36 bytes as they stand (for diagnosis and tests); empty when
// not attached.
std::string KADReadIPCBlockBytes();
