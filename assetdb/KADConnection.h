#pragma once
// The tool's one connection to the database daemon: finding and starting the
// daemon, the handshake, request frames and their replies, posted requests,
// the receiver thread and the notes the daemon sends on its own.
//
// Wire (little-endian u32 words; tags are u32 constants, so their bytes
// appear reversed):
//   handshake out: 'KADC' 340 45607 option pathLength path-bytes
//   handshake in:  'KADD' then 8 bytes (kept, not otherwise used), or
//                  'KADF' then 8 bytes when the daemon serves as many
//                  clients as it can; it then closes the connection
//   request:       op txid length payload        (txid 0: posted, no reply)
//   from daemon:   'repl' txid length payload  |  'note' kind length payload
//   goodbye:       a lone word 1 before an orderly close
//
// Locks: the client lock may be taken only while no other lock of the
// connection is held; the transaction and note locks are leaf locks.

#include <cstdint>
#include <string>

#include "assetdb/KADOperationTable.h"
#include "foundation/containers/KUID.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"

class TStream;
class ResultsLog;

namespace KADWire {
constexpr uint32_t kClientMagic = 0x4B414443u;  // bytes 43 44 41 4B
constexpr uint32_t kDaemonMagic = 0x4B414444u;  // bytes 44 44 41 4B
constexpr uint32_t kDaemonFullMagic = 0x4B414446u;  // bytes 46 44 41 4B
constexpr uint32_t kHandshakeWord1 = 340;
constexpr uint32_t kHandshakeWord2 = 45607;
constexpr uint32_t kReplyTag = 0x7265706Cu;  // 'repl', bytes 6C 70 65 72
constexpr uint32_t kNoteTag = 0x6E6F7465u;   // 'note', bytes 65 74 6F 6E
constexpr uint32_t kGoodbye = 1;
}  // namespace KADWire

enum KADNoteKind : uint32_t {
  kKADNoteValue = 0,          // u32 value -> the open options' handler
  kKADNoteHostCommand = 1,    // a command for the command host; answered by op 141
  kKADNoteCallbackQuery = 2,  // u32 txid, string, KUID; answered by op 150
  kKADNoteMessages = 3,       // u32 txid, message list -> the request's results log
  kKADNoteTransfer = 4,       // u64 transfer id, transfer state -> the transfer registry
};

// The largest answer (request 141) the daemon takes from its command host:
// a validation's findings, however many, are cut to fit it.
inline constexpr uint32_t kKADMostHostAnswerBytes = 128u << 20;

// Answer codes of a callback query besides the callback's own.
enum : uint32_t {
  kKADCallbackNoCallback = 2,
  kKADCallbackUnknownTransaction = 4,
};

using KADNoteValueHandler = void (*)(uint32_t value);
// Reads a host command from payload and writes the answer.
using KADHostCommandHandler = void (*)(TStream& payload, TStream& answer);
// Receives a transfer's id and its state record (positioned after the id).
using KADTransferNoteHandler = void (*)(uint64_t transferId, TStream& state);

struct KADOpenDatabaseOptions {
  KADNoteValueHandler noteHandler = nullptr;
  // Only the fourth is read: start the daemon on demand when a request
  // finds it gone.
  uint8_t flags[4] = {1, 1, 1, 1};
  // Sent to the daemon in the handshake.
  uint8_t handshakeOption = 1;

  bool StartDaemonOnDemand() const { return flags[3] != 0; }
};

// The target of the daemon's callback queries about a pending request.
class KADRequestCallback {
 public:
  virtual ~KADRequestCallback() = default;
  // The answer code sent back to the daemon.
  virtual uint32_t Query(const Zun::PString& text, Zun::String& output, const KUID& kuid, uint32_t flags) = 0;
};

// Opens the database: up to 11 connection attempts, the daemon started
// before the second, 1000 ms apart. True at once when already open.
// Opening makes the spec cache; closing deletes it (KADSpecCache.h).
bool KADOpenDatabase(const KADOpenDatabaseOptions& options);
void KADCloseDatabase();
// Asks the daemon to exit (op 270) and returns once it has hung up.
void KADCloseDaemon();
bool KADIsDatabaseOpen();
// Whether the link to the daemon stands; on a link nobody reads, what has
// come on it is read first (without waiting), so its end shows.
bool KADIsConnected();
// From now on a thread of its own reads the daemon's link, for what the
// daemon sends unasked (host commands, transfer states): until then a
// requester reads it while it waits for its reply.
void KADKeepReading();
// The last connection attempt was refused because the daemon serves as many
// clients as it can (no further attempt is made then).
bool KADDaemonWasFull();
// The last connection attempt got no handshake answer within 10 s (no
// further attempt is made then).
bool KADDaemonDidNotAnswer();
// Why the last connection attempt was refused before a byte was sent: the
// rendezvous is not the user's own (KADRendezvousRefusal), or the port it
// names is another user's. One line; empty when it was not refused. No
// further attempt is made then.
std::string KADDaemonRefusal();

// Sends op with the request's bytes from its position to its end and waits
// for the reply, whose payload is appended to reply. log, when given,
// receives the daemon's messages for this request; keepLog leaves it
// registered after the reply. False when the request could not be sent or
// the connection was lost meanwhile.
bool KADSendRequest(uint32_t opcode, TStream& request, TStream& reply, KADRequestCallback* callback = nullptr,
                    ResultsLog* log = nullptr, uint8_t keepLog = 0);
// The same with a limit on the wait for the reply (logged when it ends the
// wait); for liveness checks that must not hang on a silent daemon.
bool KADSendRequestTimed(uint32_t opcode, TStream& request, TStream& reply, uint32_t timeoutMs);
// Sends op without a transaction; nothing is awaited.
bool KADPostRequest(uint32_t opcode, TStream& request);

// A request sent without waiting for its reply, so that several of one
// thread are on their way at once and the daemon may carry them out
// together. log, when given, receives the daemon's messages for it as they
// come. The daemon answers a connection's requests in the order they came,
// so the thread takes the replies in the order it sent the requests.
// after, when given, is one of them still on its way: this one goes out on
// the same link or not at all (never to a daemon started anew).
struct KADRequestInFlight;
KADRequestInFlight* KADBeginRequest(uint32_t opcode, TStream& request, ResultsLog* log = nullptr,
                                    const KADRequestInFlight* after = nullptr);
// Waits for the reply, appends its payload to reply and ends the request
// (inFlight is gone then); false as KADSendRequest.
bool KADFinishRequest(KADRequestInFlight* inFlight, TStream& reply);

// How many requests of the calling thread got no reply at all (not sent,
// or the link lost while waiting). A caller compares the figure before and
// after its requests to tell a daemon that said no from one that said
// nothing; KADAnswerWatch does that.
uint32_t KADUnansweredRequestCount();
// Counts a request of the calling thread as unanswered: one the daemon is
// known not to have carried out (a posted write it never received).
void KADCountUnansweredRequest();

class KADAnswerWatch {
 public:
  KADAnswerWatch() : m_before(KADUnansweredRequestCount()) {}
  // A request of this thread went unanswered since the watch was made.
  bool Missed() const { return KADUnansweredRequestCount() != m_before; }

 private:
  uint32_t m_before;
};

bool KADConnect();
// dropped: the connection is given up after a failure (no goodbye word).
void KADDisconnect(bool dropped);

void KADSetHostCommandHandler(KADHostCommandHandler handler);
void KADSetTransferNoteHandler(KADTransferNoteHandler handler);
// Test seams.
void KADSetNextTransactionId(uint32_t id);
uint32_t KADGetNextTransactionId();
uint32_t KADCountPendingTransactions();
// Replace the rendezvous look-up of the daemon's port and the start of the
// daemon program (null: the real ones), for a scripted daemon in-process.
void KADSetDaemonPortFinder(uint32_t (*finder)());
void KADSetDaemonLauncher(uint32_t (*launcher)());
// How long a connection waits for the daemon's handshake answer (10 s
// unless set); returns the wait it replaces.
int KADSetHandshakeWait(int milliseconds);

// Set by the daemon in the environment of the command host it starts: the
// daemon's process id, in decimal.
inline constexpr char kKADHostOfDaemonVariable[] = "KORVEX_HOST_OF_DAEMON";
