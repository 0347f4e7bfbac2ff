#pragma once
// The database repair: operation 3 starts one of a depth, operation 4 asks
// how far it is, a posted operation 256 starts one of the default depth
// without a client to report to.
//
// One repair runs at a time, on a thread of its own, so the connection that
// started it goes on serving its progress requests. It takes the asset
// mutation lock for each change, so the other connections are served
// meanwhile. What it finds and mends is kept for each connection that asked
// for that run (the starter, and any that asked while it ran) until that
// connection has collected all of it or closed, and sent to it as messages
// of its starting request (note kind 3 with operation 3's transaction id)
// before the reply to each of its progress requests; the client keeps that
// request's log open for them.
//
// Depths (each does what the one below it does):
//   20  base:     the database file's quick check; changes a stopped daemon
//                 left half done are finished; assets whose folder has gone
//                 are marked not installed;
//   50  patcher:  assets whose folder is back are installed again; edit
//                 copies no asset has open go to the backups;
//   100 default:  every installed asset's configuration is read again and
//                 its record brought up to date (faulty when unreadable);
//   150 extended: the full integrity check instead of the quick one; asset
//                 folders in "local" that the database does not list are
//                 added to it.

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/containers/KUID.h"

namespace Kad {

struct DaemonContext;
struct Response;
struct Session;

enum RepairDepth : uint32_t {
  kRepairBase = 20,
  kRepairPatcher = 50,
  kRepairDefault = 100,
  kRepairExtended = 150,
};

// Operation 3: starts a repair unless one runs (then a note says so, and
// the requester waits for the running one and hears every finding of it).
// The reply is empty.
void StartRepair(DaemonContext& c, const Session& session, uint32_t txid, uint32_t depth, Response& out);
// Operation 4: bool running, f32 fraction done, String status; the
// starting connection's messages go first.
void RepairProgress(DaemonContext& c, const Session& session, Response& out);
// Operation 256: a default-depth repair, unless one runs.
void StartBackgroundRepair(DaemonContext& c);
// The connection of session has ended: what the repair kept for it goes.
void ForgetRepairSession(DaemonContext& c, const Session& session);
// Stops a running repair at its next asset and waits for it (shut-down).
void StopRepair(DaemonContext& c);
// What repair marks an asset faulty for when its configuration names
// another asset, without the words that say so ("The asset's configuration
// names <kuid:1:2>, not this asset"); validation reports the same.
std::string ForeignKuidFinding(const KUID& named);

// Tests: called on the repair's thread as each of its stages begins.
void SetRepairStageHook(DaemonContext& c, std::function<void(int stage)> hook);

}  // namespace Kad
