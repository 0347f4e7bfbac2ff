#pragma once
// One request in, one answer out: the daemon's operations, independent of
// sockets so that tests and the fuzz harness drive them directly.
//
// Every request with a transaction id other than 0 gets exactly one reply:
// an unknown operation gets an empty reply after a warning note, a payload
// that cannot be read gets an empty reply after an error note. Posted
// requests (id 0) never get a reply.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "assetdb/KADOperationTable.h"
#include "daemon/KadDatabase.h"
#include "daemon/KadEditOwners.h"
#include "daemon/KadProtocol.h"
#include "daemon/KadTransfers.h"
#include "soup/TDBTagHandle.h"

namespace Kad {

// What one connection has open: handles made by operations 30 and 35,
// forgotten by 31 or when the connection ends. An asset open for edit stays
// so in the database; only the handle goes.
struct OpenAsset {
  KUID kuid;
  bool forEdit = false;
};
struct Session {
  std::map<uint64_t, OpenAsset> handles;
  // Begun by operation 230, ended by 231 or when the connection ends.
  std::map<uint64_t, Transfer> transfers;
  // Some edit was opened for this connection's command (EditOwners).
  std::atomic<bool> ownsEdits{false};
  // A command of this connection failed and some edit it opened could not
  // be taken back yet: its edits go back when the connection ends, goodbye
  // or not.
  std::atomic<bool> handsBackEdits{false};
  // What the connection's current command got done, told when it ends
  // (operation 55): posted writes carried out and those stored, failures of
  // the system the daemon met, and the first posted write that failed,
  // which has no reply of its own to say so. One request of a connection is
  // carried out at a time, so no lock.
  struct CommandAccount {
    uint32_t postedWrites = 0;
    uint32_t stored = 0;
    uint32_t systemFailures = 0;
    bool failed = false;
    Message firstFailure;
  } account;
  // Tells connections apart for as long as the daemon runs (never 0): a
  // repair keeps its messages for the one that started it.
  uint64_t serial = NewSessionSerial();
  // Expires with the connection: what it was doing is no longer under way.
  std::shared_ptr<const int> alive = std::make_shared<const int>(0);
  // The client has gone: a request that only reads is no longer carried
  // out, and one under way may stop where it is (ReadOnlyOperation).
  std::atomic<bool> clientGone{false};
  // The connection took a turn to build a package entry for its request 48
  // before it carried it out (TakeArchiveTurn); the request gives it back.
  bool archiveTurnHeld = false;
  // Asks the client a callback query (note kind 2) for its request txid and
  // waits for the answer code (op 150); false when none came in time or the
  // connection went. Unset where there is no connection to ask.
  std::function<bool(uint32_t txid, const std::string& text, const KUID& kuid, uint32_t& code)> ask;

  static uint64_t NewSessionSerial() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1);
  }
};

class KadRepair;
std::shared_ptr<KadRepair> NewKadRepair();

// How a command handed to the command host ended.
enum class HostRelay {
  kAnswered,
  kNoHost,       // none registered and none could be started
  kAskerIsHost,  // the asker is the host itself, busy waiting for the daemon's answer
  kNotStarted,   // one was started but did not register in time
  kNoAnswer,     // no answer in time
  kLost,         // the host went before it answered
  kUnreadable,   // the answer cannot be read
};

struct DaemonContext {
  KadDatabase* database = nullptr;
  // The database path clients name in their handshake.
  std::string databasePath;
  // Held across every asset mutation (its files and its rows), so two
  // connections never move the same folders at once.
  std::mutex assetMutation;
  // Handles are unique in the whole daemon and never 0 or all-ones, the
  // values a client reads as "no handle".
  std::atomic<uint64_t> nextHandle{1};
  // Transfer ids, unique in the whole daemon; never all-ones.
  std::atomic<uint64_t> nextTransfer{1};
  // The download service's pages and files, served by transfers of its
  // URLs ("" when there is none).
  std::string serviceRoot;
  // Tests only: the daemon kills itself (SIGKILL) on reaching this step of
  // a mutation, to prove a kill at any point leaves the old or the new asset.
  // "STEP#N" waits for the Nth time the step is reached.
  std::string killAtStep;
  std::atomic<long> killAtReached{0};
  // For callers that have no connection (tests, the fuzz harness).
  Session defaultSession;
  // Serve the test-only operations (9000 and up), for the client's tests.
  bool testOps = false;
  // Hands a command to the command host and waits up to timeoutMs for its
  // answer, which readable (when set) must accept. A host that does not
  // answer in time or answers what readable refuses is dropped, so the next
  // need starts a fresh one. Set by the server for as long as it runs;
  // unset there is no host.
  std::function<HostRelay(const std::vector<uint8_t>& command, std::vector<uint8_t>& answer, int timeoutMs,
                          const Session* asker, const std::function<bool(const std::vector<uint8_t>&)>& readable)>
      relayToHost;
  // The consists being made from old lists (create with kKADCreateConsist)
  // until committed: each train's name, the KUID issued for it, and the
  // connection making it. Under assetMutation.
  std::map<std::string, std::pair<KUID, std::weak_ptr<const int>>> consistsBeingMade;
  // Installs with a callback ask it before they replace an installed asset.
  bool askBeforeReplace = false;
  // Package entries (request 48) built at once: one holds a file it packs
  // and its code in memory while it is built.
  std::mutex archiveLock;
  std::condition_variable archiveFreed;
  int archivesBuilding = 0;
  // Requests that wait for a turn to build, as queued work: each is handed
  // the turn of an entry that is finished (its call true when it took it,
  // false when its connection has gone).
  std::deque<std::function<bool()>> archiveTurnWaiters;
  // Marks the calling thread as waiting, like a wait for a client's answer,
  // for as long as the token it returns lives. Set by the server, whose
  // workers do not count against their bound while they wait; unset there
  // is nothing to mark.
  std::function<std::shared_ptr<void>()> beginWait;
  // Who opened the edits commands opened for their own work.
  EditOwners editOwners;
  // The database repair (KadRepair.h); last, so it ends before the rest.
  std::shared_ptr<KadRepair> repair = NewKadRepair();
};

struct Response {
  // Notes sent before the reply, in order: {kind, payload}.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> notes;
  bool hasReply = false;
  std::vector<uint8_t> reply;
  // The reply's payload goes on with these after reply's own bytes.
  std::vector<OutPiece> replyRest;
  // The daemon ends once this reply is written.
  bool stopDaemon = false;
  // Fault injection of the test operations, carried out by the connection:
  // end it after this response; hold the next response back this long; send
  // a frame with a tag the client does not know after this response.
  bool closeAfter = false;
  uint32_t delayNextMs = 0;
  bool badFrameAfter = false;

  // Every frame of the response in order, ready for one send, as pieces
  // whose bytes follow each other; the reply's payload is moved into them.
  std::vector<OutPiece> TakeFrames(uint32_t txid);
  // The reply's payload in one run (reply, then replyRest).
  std::vector<uint8_t> ReplyBytes() const;
};

// The operations by the names of their rows (assetdb/KADOperationTable.h),
// each carried out by its handler in KadDispatch.cpp.
enum Operation : uint32_t {
#define KAD_DAEMON_OPERATION(number, name, exchange, access, scope) kOp##name = kKADOp##name,
  KAD_OPERATIONS(KAD_DAEMON_OPERATION)
#undef KAD_DAEMON_OPERATION
};

// The command host's commands the daemon sends of its own.
constexpr uint32_t kHostCommandValidate = 0;
// How long the daemon waits for the command host's answer, unless the
// setting "KadDaemon"/"host-answer-seconds" says otherwise.
constexpr int kHostAnswerMs = 60000;
// How long the daemon waits for a command host it started to register,
// unless the setting "KadDaemon"/"host-start-seconds" says otherwise.
constexpr int kHostStartMs = 30000;
// How long an install waits for the answer to its callback query, and the
// query it asks before it replaces an installed asset (answer 0: keep it).
constexpr int kCallbackAnswerMs = 60000;
constexpr const char* kQueryReplaceExisting = "replace-existing";

enum TestFault : uint32_t { kFaultClose = 1, kFaultDelayNext = 2, kFaultBadTag = 3 };

constexpr uint32_t kFileInfoThumbnail = 240;
// Operation 40's option bit of a package the download service delivered.
constexpr uint32_t kInstallFromService = 4;

// The wait the setting section "KadDaemon", key names: a whole number of
// seconds from 1 to an hour, else fallbackMs.
int HostWaitMs(DaemonContext& context, const char* key, int fallbackMs);

// The asset lock (assetMutation). A request that finds it taken waits as
// for a client's answer (beginWait), so writes queued behind one another
// never hold the workers a read-only request needs.
std::unique_lock<std::mutex> LockAssets(DaemonContext& context);

// Package entries built at once; the others wait (as for a client's answer).
constexpr int kArchivesAtOnce = 2;
// A turn to build one, when one is free and nobody waits for one; else
// waiter is queued, and called when a turn is handed to it.
bool TakeArchiveTurn(DaemonContext& context, std::function<bool()> waiter);
// A turn given back: handed to the first waiter that takes it.
void GiveArchiveTurn(DaemonContext& context);

// Whether the operation only reads (its row says so), so that carrying it
// out for a client that has gone changes nothing and answers nobody.
bool ReadOnlyOperation(uint32_t op);

// session: the requesting connection's open handles (the context's default
// session when null).
void HandleOperation(DaemonContext& context, uint32_t op, uint32_t txid, const uint8_t* payload, size_t length,
                     Response& out, Session* session = nullptr);

// A request as a connection queued it.
struct QueuedCall {
  uint32_t op = 0;
  uint32_t txid = 0;
  const uint8_t* payload = nullptr;
  size_t length = 0;
};
// Folder installs (operation 39) a connection queued one after the other,
// carried out in their order with the answers HandleOperation would give,
// but together: their files made durable at once and their rows committed
// in one transaction, so the disk is waited for once, not once for each.
// out receives one response per call.
constexpr size_t kFolderInstallsAtOnce = 128;
void HandleFolderInstalls(DaemonContext& context, const std::vector<QueuedCall>& calls, std::vector<Response>& out,
                          Session* session = nullptr);

// The absolute folder of an asset row's committed files.
std::string AssetFolderPath(const std::string& location, const std::string& folder);

// An asset folder's configuration ("config.chump" when it reads, else
// "config.txt"); the null handle when there is none.
TDBTagHandle LoadAssetConfig(const std::string& folder);
// The row's fields and references as a configuration gives them.
void DeriveAssetRow(AssetRow& row, std::vector<AssetRef>& refs, const TDBTagHandle& config);

}  // namespace Kad
