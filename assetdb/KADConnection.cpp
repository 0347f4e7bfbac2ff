#include "assetdb/KADConnection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "assetdb/KADInstallationPaths.h"
#include "assetdb/KADRendezvous.h"
#include "assetdb/KADSpecCache.h"
#include "foundation/transports/DaemonSocket.h"
#include "foundation/files/LogMessage.h"
#include "foundation/files/TBuffer.h"
#include "foundation/transports/TCPTransport.h"
#include "foundation/threads/TCXCallback.h"
#include "foundation/threads/ThreadTaskQueue.h"
#include "platform/os/PeerUser.h"
#include "platform/zun/standard/CriticalSection.h"
#include "platform/zun/standard/SingleLock.h"
#include "platform/zun/standard/Thread.h"
#include "platform/zun/standard/Time.h"
#include "platform/zun/standard/WEvent.h"
#include "soup/SoupBytes.h"
#include "commandline/ResultsLog.h"

namespace {

constexpr uint32_t kAttempts = 11;
constexpr uint32_t kAttemptPauseMs = 1000;
// A daemon just started is looked for this often, for as long as the
// attempts after the first would take: it serves as soon as it publishes
// its port, which may be in a few milliseconds or, with a large database to
// heal, in seconds.
constexpr uint32_t kStartPollMs = 10;
constexpr uint32_t kStartWaitMs = (kAttempts - 1) * kAttemptPauseMs;
constexpr uint32_t kCloseDaemonPollMs = 100;
// How long a connection waits for the daemon's handshake answer: a daemon
// that accepted but never answers (held still, or out of descriptors) must
// not keep the tool waiting for ever.
constexpr int kHandshakeAnswerMs = 10000;
std::atomic<int> g_handshakeAnswerMs{kHandshakeAnswerMs};
// Reply and note bodies are read in pieces of this size, so a length word
// costs memory only as its bytes really arrive. A reply body of at most this
// size is read by the receiver itself and handed over whole.
constexpr uint32_t kBodyPiece = 65536;
// The receiver reads the socket a piece of up to this size at a time: a
// small reply and the notes before it mostly arrive in one.
constexpr uint32_t kInboxRoom = 16384;
// Posted note tasks: main thread only, never waited for.
constexpr uint32_t kNoteTaskFlags = kThreadTaskMainThread | kThreadTaskNoWait;

struct KADClientTransaction {
  uint32_t id = 0;
  Zun::WEvent event{true, false};
  KADRequestCallback* callback = nullptr;
  uint8_t keepLog = 0;
  uint8_t registered = 0;
  uint8_t failed = 0;
  // The link its frame went out on (0 before it is sent), under the
  // transaction lock: only that link's end fails it.
  uint32_t link = 0;
  ResultsLog* log = nullptr;
  // Callback queries running on this transaction; it is not given up while
  // one runs, since the callback object lives in the requester's frame.
  uint32_t callbacksRunning = 0;
  // The reply, under the transaction lock until the event is set: a small
  // body comes read (inHand); a large one waits on the socket for the
  // requester, bodyLength bytes of it.
  bool answered = false;
  bool inHand = false;
  uint32_t bodyLength = 0;
  std::vector<uint8_t> body;
  // Woken to read the link on, its reader having got its own reply.
  bool poked = false;
};

struct KADNote {
  uint32_t kind = 0;
  TBuffer payload;
};

struct ReceiverStart {
  Zun::Thread* thread = nullptr;
  uint32_t link = 0;
};

struct Connection {
  Zun::CriticalSection clientLock;
  TCPTransport* transport = nullptr;  // under the client lock
  Zun::Thread* receiver = nullptr;    // under the client lock
  ReceiverStart* receiverStart = nullptr;
  std::atomic<bool> databaseOpen{false};
  std::atomic<bool> connected{false};
  // The last connection attempt met a daemon serving as many clients as it
  // can: trying again at once cannot help.
  std::atomic<bool> refusedFull{false};
  // The last connection attempt got no handshake answer in time.
  std::atomic<bool> noAnswer{false};
  // The last connection attempt reached a port another user listens on;
  // what to tell the user is in refusal, under the refusal lock.
  std::atomic<bool> refusedForeign{false};
  Zun::CriticalSection refusalLock;
  std::string refusal;
  Zun::WEvent receiveGate{true, false};
  Zun::WEvent databaseOpened{true, false};
  // Bytes read off the socket and not yet taken, in front of the rest of
  // the daemon's stream. Used by the receiver, and by a requester reading a
  // large reply body while the receive gate is reset.
  // Not cleared: only what a receive wrote is ever read, and clearing it
  // cost every command four pages of memory it never used.
  std::unique_ptr<uint8_t[]> inbox = std::make_unique_for_overwrite<uint8_t[]>(kInboxRoom);
  size_t inboxAt = 0;
  size_t inboxEnd = 0;

  Zun::CriticalSection handshakeLock;
  uint32_t handshakeValue[2] = {0, 0};

  Zun::CriticalSection optionsLock;
  KADOpenDatabaseOptions options;

  Zun::CriticalSection transactionLock;
  std::map<uint32_t, KADClientTransaction*> pending;
  // Who reads the link, under the transaction lock: the receiver thread
  // while it runs, else a requester waiting for its reply (reader), one at
  // a time. The thread is started only once something waits for what the
  // daemon sends unasked (host commands, transfer states, value notes, a
  // timed wait): a command that only asks and waits needs none, and
  // starting one cost a small command more than its own work.
  bool threadReads = false;
  bool readerActive = false;
  std::atomic<bool> receiverWanted{false};
  // Set while no requester reads: a disconnect waits for it before the
  // transport goes.
  Zun::WEvent readerIdle{true, true};
  uint32_t nextId = 1;
  // Links are numbered as they are made (under the client lock); the one
  // whose receiver still runs, 0 for none, is under the transaction lock.
  uint32_t lastLink = 0;
  uint32_t liveLink = 0;

  Zun::CriticalSection noteLock;
  std::deque<KADNote*> notes;
  // Host commands run one at a time: the daemon pairs answers with commands
  // in the order it sent them, while a command that waits for its own tasks
  // (a texture conversion waiting for its jobs) services the main thread's
  // tasks, among them the next note's. A host command found meanwhile stays
  // queued, and its task is posted again when the running one has answered.
  bool hostCommandRunning = false;
  uint32_t deferredNoteTasks = 0;

  std::atomic<KADHostCommandHandler> hostHandler{nullptr};
  std::atomic<KADTransferNoteHandler> transferHandler{nullptr};

  Zun::CriticalSection callbackThreadLock;
  std::vector<Zun::Thread*> callbackThreads;

  std::atomic<uint32_t (*)()> portFinder{nullptr};
  std::atomic<uint32_t (*)()> launcher{nullptr};
};

Connection& C() {
  // Never destroyed: threads of the connection may outlive static destruction.
  static Connection* connection = new Connection;
  return *connection;
}

KADOpenDatabaseOptions CurrentOptions() {
  Connection& c = C();
  Zun::SingleLock lock(&c.optionsLock, true);
  return c.options;
}

void SetOptions(const KADOpenDatabaseOptions& options) {
  Connection& c = C();
  Zun::SingleLock lock(&c.optionsLock, true);
  c.options = options;
}

uint32_t FindDaemonPort() {
  if (uint32_t (*finder)() = C().portFinder.load()) return finder();
  const Zun::FilePath database = GetDatabaseFilePath();
  if (database.IsEmpty()) return 0;
  return KADLookUpDaemonPort(database);
}

void StartDaemon() {
  if (uint32_t (*launch)() = C().launcher.load()) {
    launch();
    return;
  }
  if (LaunchDaemonHidden() == 0) LogMessage("KADConnect> could not start %s", GetDaemonExecutablePath().c_str());
}

void SetRefusal(const std::string& refusal) {
  Connection& c = C();
  Zun::SingleLock lock(&c.refusalLock, true);
  c.refusal = refusal;
  c.refusedForeign = !refusal.empty();
}

// Whether the program listening where fd reached is this user's own: the
// kernel is asked before a byte goes out (the handshake names the
// database, and requests carry passwords). One of another user is refused
// for good; one that cannot be told (it has closed meanwhile) only fails
// this attempt.
bool ListenerIsOwn(int fd, uint32_t port) {
  uint32_t user = 0;
  std::string error;
  if (!OSSupport::ListenerUserOfLoopbackConnection(fd, user, error)) {
    LogMessage("KADConnect> nothing sent to port %u: who listens there cannot be told (%s)", port, error.c_str());
    return false;
  }
  const uint32_t own = static_cast<uint32_t>(geteuid());
  if (user == own) return true;
  const std::string refusal = "The program listening on port " + std::to_string(port) + " belongs to user " +
                              std::to_string(user) + ", not to user " + std::to_string(own) +
                              "; nothing was sent to it.";
  SetRefusal(refusal);
  LogMessage("KADConnect> %s", refusal.c_str());
  return false;
}

// Connects to a daemon just started, as soon as it serves; false when none
// did within the wait, or one refused the connection.
bool ConnectToStartedDaemon() {
  Connection& c = C();
  const uint32_t start = Zun::Time::Ms();
  while (Zun::Time::Ms() - start < kStartWaitMs) {
    Zun::Time::Delay(kStartPollMs);
    if (KADConnect()) return true;
    if (c.refusedFull || c.noAnswer || c.refusedForeign || !KADRendezvousRefusal().empty()) return false;
  }
  return false;
}

bool SendWord(uint32_t value) {
  uint8_t bytes[4];
  StoreU32LE(bytes, value);
  return DaemonSendAll(bytes, 4);
}

// Takes the next n bytes of the daemon's stream (into nowhere when out is
// null): the inbox's first, then as much as one receive brings, so a frame
// and those behind it cost one system call rather than one per field.
bool ReceiveExact(void* out, uint32_t n) {
  Connection& c = C();
  auto* to = static_cast<uint8_t*>(out);
  while (n > 0) {
    if (c.inboxAt == c.inboxEnd) {
      // A large piece goes to its reader directly, without a copy.
      if (to && n >= kInboxRoom) return DaemonReceiveAll(to, n);
      const long got = DaemonReceiveSome(c.inbox.get(), kInboxRoom);
      if (got <= 0) return false;
      c.inboxAt = 0;
      c.inboxEnd = static_cast<size_t>(got);
    }
    const size_t take = std::min<size_t>(n, c.inboxEnd - c.inboxAt);
    if (to) {
      std::memcpy(to, c.inbox.get() + c.inboxAt, take);
      to += take;
    }
    c.inboxAt += take;
    n -= static_cast<uint32_t>(take);
  }
  return true;
}

bool ReceiveWord(uint32_t& value) {
  uint8_t bytes[4];
  if (!ReceiveExact(bytes, 4)) return false;
  value = LoadU32LE(bytes);
  return true;
}

// Reads length bytes, a piece at a time, into out (or nowhere when out is null).
bool ReceiveBody(uint32_t length, TStream* out, bool& written) {
  written = true;
  std::vector<uint8_t> piece(std::min(length, kBodyPiece));
  while (length > 0) {
    const uint32_t n = std::min(length, kBodyPiece);
    if (!ReceiveExact(piece.data(), n)) return false;
    if (out && out->WriteBytes(piece.data(), n) != n) written = false;
    length -= n;
  }
  return true;
}

// Fails the transactions sent on a link that has ended. One registered
// meanwhile but not yet sent is left alone: it goes out on the next link.
void EndLink(uint32_t link) {
  Connection& c = C();
  Zun::SingleLock lock(&c.transactionLock, true);
  if (c.liveLink == link) c.liveLink = 0;
  for (auto& [id, tx] : c.pending) {
    // One answered in full no longer needs the link; the end of the link
    // may follow its reply at once.
    if (tx->link != link || tx->inHand) continue;
    tx->failed = 1;
    tx->event.Set();
  }
}

// Ties tx (when there is one) to the current link before its frame is sent;
// false when that link's receiver has ended meanwhile. Any failure left from
// a link it was tied to before no longer holds.
bool BindToLiveLink(KADClientTransaction* tx) {
  Connection& c = C();
  Zun::SingleLock lock(&c.transactionLock, true);
  if (c.liveLink == 0 || c.liveLink != c.lastLink) return false;
  if (tx) {
    tx->link = c.liveLink;
    tx->failed = 0;
    tx->answered = false;
    tx->inHand = false;
    tx->poked = false;
    tx->event.Reset();
  }
  return true;
}

// Hands the reply of id to its requester: its body when inHand (already
// read), else the length of the body that waits on the socket. False when
// nobody waits for it.
bool ReceiveReply(uint32_t id, uint32_t length, bool inHand, std::vector<uint8_t>& body) {
  Connection& c = C();
  Zun::SingleLock lock(&c.transactionLock, true);
  const auto it = c.pending.find(id);
  if (it == c.pending.end()) {
    LogMessage("KADClientTransaction::ReceiveReply> received reply for unknown clientTransactionID=%d",
               static_cast<int>(id));
    return false;
  }
  KADClientTransaction& tx = *it->second;
  tx.answered = true;
  tx.inHand = inHand;
  tx.bodyLength = length;
  tx.body = std::move(body);
  tx.failed = 0;
  tx.event.Set();
  return true;
}

// ---- notes --------------------------------------------------------------------

struct CallbackJob {
  uint32_t id = 0;
  Zun::PString text;
  KUID kuid;
  Zun::Thread* thread = nullptr;
};

void PostCallbackAnswer(uint32_t id, uint32_t code) {
  TBuffer answer;
  answer.WriteU32(id);
  answer.WriteU32(code);
  answer.Rewind();
  KADPostRequest(kKADOpCallbackAnswer, answer);
}

uint32_t CallbackJobMain(void* argument) {
  auto* job = static_cast<CallbackJob*>(argument);
  Connection& c = C();
  KADRequestCallback* callback = nullptr;
  uint32_t code = kKADCallbackUnknownTransaction;
  KADClientTransaction* tx = nullptr;
  {
    Zun::SingleLock lock(&c.transactionLock, true);
    const auto it = c.pending.find(job->id);
    if (it != c.pending.end()) {
      tx = it->second;
      callback = tx->callback;
      if (callback) {
        ++tx->callbacksRunning;
      } else {
        code = kKADCallbackNoCallback;
      }
    }
  }
  if (callback) {
    // Not under the transaction lock: a callback may wait for the user, and
    // replies to other requests must still be delivered meanwhile.
    Zun::String output;
    code = callback->Query(job->text, output, job->kuid, 0);
    Zun::SingleLock lock(&c.transactionLock, true);
    --tx->callbacksRunning;
  }
  PostCallbackAnswer(job->id, code);
  return 0;
}

// Joins and frees callback threads that have ended (all of them with all).
void ReapCallbackThreads(bool all) {
  Connection& c = C();
  std::vector<Zun::Thread*> ended;
  {
    Zun::SingleLock lock(&c.callbackThreadLock, true);
    auto keep = std::partition(c.callbackThreads.begin(), c.callbackThreads.end(),
                               [all](Zun::Thread* t) { return !(all || t->HasEnded()); });
    ended.assign(keep, c.callbackThreads.end());
    c.callbackThreads.erase(keep, c.callbackThreads.end());
  }
  for (Zun::Thread* t : ended) {
    t->Join();
    delete t;
  }
}

// The job record lives as long as its thread: both are freed by the reaper.
struct CallbackThread : Zun::Thread {
  explicit CallbackThread(CallbackJob* job) : Zun::Thread(&CallbackJobMain, job), job(job) {}
  ~CallbackThread() override {
    Join();
    delete job;
  }
  CallbackJob* job;
};

void StartCallbackQuery(TStream& payload) {
  auto* job = new CallbackJob;
  payload.ReadU32(job->id);
  payload.ReadPString(job->text);
  payload.ReadKUID(job->kuid);
  ReapCallbackThreads(false);
  auto* thread = new CallbackThread(job);
  {
    Connection& c = C();
    Zun::SingleLock lock(&c.callbackThreadLock, true);
    c.callbackThreads.push_back(thread);
  }
  if (!thread->Start()) PostCallbackAnswer(job->id, kKADCallbackUnknownTransaction);
}

int32_t RunQueuedNote(uintptr_t);

void HandleNote(KADNote& note) {
  switch (note.kind) {
    case kKADNoteValue: {
      uint32_t value = 0;
      note.payload.ReadU32(value);
      if (KADNoteValueHandler handler = CurrentOptions().noteHandler) handler(value);
      break;
    }
    case kKADNoteHostCommand:
      if (KADHostCommandHandler handler = C().hostHandler.load()) {
        Connection& c = C();
        {
          Zun::SingleLock lock(&c.noteLock, true);
          c.hostCommandRunning = true;
        }
        TBuffer answer;
        handler(note.payload, answer);
        answer.Rewind();
        KADPostRequest(kKADOpHostAnswer, answer);
        uint32_t deferred;
        {
          Zun::SingleLock lock(&c.noteLock, true);
          c.hostCommandRunning = false;
          deferred = c.deferredNoteTasks;
          c.deferredNoteTasks = 0;
        }
        for (uint32_t i = 0; i < deferred; ++i)
          PostThreadTask(ThreadTaskQueue::Singleton(), new TCXCallbackCIntPtr(&RunQueuedNote), kNoteTaskFlags, 0);
      }
      break;
    case kKADNoteCallbackQuery:
      StartCallbackQuery(note.payload);
      break;
    default:
      break;
  }
}

int32_t RunQueuedNote(uintptr_t) {
  Connection& c = C();
  KADNote* note = nullptr;
  {
    Zun::SingleLock lock(&c.noteLock, true);
    auto next = c.notes.begin();
    // While a host command runs, other notes still pass the host commands
    // waiting behind it (the running one may wait for them).
    if (c.hostCommandRunning)
      while (next != c.notes.end() && (*next)->kind == kKADNoteHostCommand) ++next;
    if (next == c.notes.end()) {
      if (c.hostCommandRunning) ++c.deferredNoteTasks;
      return 0;
    }
    note = *next;
    c.notes.erase(next);
  }
  HandleNote(*note);
  delete note;
  return 0;
}

void FreeQueuedNotes() {
  Connection& c = C();
  Zun::SingleLock lock(&c.noteLock, true);
  for (KADNote* note : c.notes) delete note;
  c.notes.clear();
}

// On the receiver thread.
bool KADReadNote() {
  auto* note = new KADNote;
  uint32_t length = 0;
  bool written = true;
  if (!ReceiveWord(note->kind) || !ReceiveWord(length) || !ReceiveBody(length, &note->payload, written) ||
      !written) {
    // The receiver never takes the client lock (a disconnect may be joining
    // it): leaving its loop closes the transport, and the next request
    // finds the connection gone and reconnects.
    delete note;
    return false;
  }
  note->payload.Rewind();
  Connection& c = C();
  if (note->kind == kKADNoteMessages) {
    uint32_t id = 0;
    note->payload.ReadU32(id);
    ReadResultsLogForRequest(id, note->payload);
    delete note;
    return true;
  }
  if (note->kind == kKADNoteTransfer) {
    uint64_t id = 0;
    note->payload.ReadInt64(id);
    if (KADTransferNoteHandler handler = c.transferHandler.load()) handler(id, note->payload);
    delete note;
    return true;
  }
  {
    Zun::SingleLock lock(&c.noteLock, true);
    c.notes.push_back(note);
  }
  PostThreadTask(ThreadTaskQueue::Singleton(), new TCXCallbackCIntPtr(&RunQueuedNote), kNoteTaskFlags, 0);
  return true;
}

// ---- receiver -------------------------------------------------------------------

// Reads and hands on one frame of the link; false when the link has ended
// (it could not be read, or held a frame of no known kind). mine is the
// reading requester's own transaction (null for the receiver thread): a
// large reply body of its own is left on the socket for it to read, with
// no gate to pass.
bool ReadFrame(KADClientTransaction* mine) {
  Connection& c = C();
  uint32_t tag = 0;
  if (!ReceiveWord(tag)) return false;
  if (tag == KADWire::kNoteTag) return KADReadNote();
  if (tag != KADWire::kReplyTag) {
    LogMessage("KADReceiverThread> unexpected frame tag 0x%08X; dropping the connection", tag);
    return false;
  }
  uint32_t id = 0;
  uint32_t length = 0;
  if (!ReceiveWord(id) || !ReceiveWord(length)) return false;
  std::vector<uint8_t> body;
  if (length <= kBodyPiece) {
    // Read here and handed over whole: the requester need not take the
    // socket, and reading goes on at once. A reply nobody waits for is
    // dropped with it.
    body.resize(length);
    if (!ReceiveExact(body.data(), length)) return false;
    ReceiveReply(id, length, true, body);
    return true;
  }
  // A large body is read by its requester, piece by piece into its reply
  // stream, while reading waits for the gate.
  if (mine && mine->id == id) {
    if (ReceiveReply(id, length, false, body)) return true;
    bool written = true;
    return ReceiveBody(length, nullptr, written);
  }
  c.receiveGate.Reset();
  if (!ReceiveReply(id, length, false, body)) {
    bool written = true;
    if (!ReceiveBody(length, nullptr, written)) return false;
    c.receiveGate.Set();
  }
  return true;
}

// What the end of a link leaves: no connection, every transaction that
// went out on it failed.
void EndOfLink(uint32_t link, bool closeTransport) {
  Connection& c = C();
  if (closeTransport) {
    if (NetTransport* transport = GetDaemonTransport()) transport->Close();
  }
  c.connected = false;
  c.receiveGate.Set();
  EndLink(link);
}

uint32_t KADReceiverThread(void* argument) {
  Zun::Thread* self = static_cast<ReceiverStart*>(argument)->thread;
  const uint32_t link = static_cast<ReceiverStart*>(argument)->link;
  Connection& c = C();
  bool stopped = false;
  for (;;) {
    c.receiveGate.Wait();
    if (self->IsDone()) {
      stopped = true;
      break;
    }
    if (!GetDaemonTransport() || !ReadFrame(nullptr)) break;
    if (self->IsDone()) {
      stopped = true;
      break;
    }
  }
  EndOfLink(link, !stopped);
  Zun::SingleLock lock(&c.transactionLock, true);
  c.threadReads = false;
  return 0;
}

// Starts the receiver thread on the live link when reading is wanted and
// nobody reads it. Under the client lock.
void StartReceiverLocked() {
  Connection& c = C();
  if (!c.receiverWanted || !c.transport || !c.connected || c.receiver) return;
  {
    Zun::SingleLock hold(&c.transactionLock, true);
    if (c.readerActive || c.threadReads || c.liveLink == 0 || c.liveLink != c.lastLink) return;
    c.threadReads = true;
  }
  c.receiverStart = new ReceiverStart;
  c.receiverStart->link = c.lastLink;
  c.receiver = new Zun::Thread(&KADReceiverThread, c.receiverStart);
  c.receiverStart->thread = c.receiver;
  if (!c.receiver->Start()) {
    // Nothing reads the link then but its requesters.
    delete c.receiver;
    c.receiver = nullptr;
    delete c.receiverStart;
    c.receiverStart = nullptr;
    Zun::SingleLock hold(&c.transactionLock, true);
    c.threadReads = false;
  }
}

void StartReceiverIfWanted() {
  Connection& c = C();
  if (!c.receiverWanted) return;
  Zun::SingleLock lock(&c.clientLock, true);
  StartReceiverLocked();
}

// Makes the calling thread the link's reader when nobody reads it; false
// when someone does (or the link of tx is gone).
bool TakeReading(uint32_t& link, const KADClientTransaction* tx) {
  Connection& c = C();
  Zun::SingleLock hold(&c.transactionLock, true);
  if (c.threadReads || c.readerActive || !c.connected || c.liveLink == 0 || c.liveLink != c.lastLink) return false;
  if (tx && tx->link != c.liveLink) return false;
  c.readerActive = true;
  c.readerIdle.Reset();
  link = c.liveLink;
  return true;
}

// Gives reading up: to the receiver thread when one is wanted, else to the
// requesters still waiting on the link, woken so that one of them reads on.
void LeaveReading(uint32_t link) {
  Connection& c = C();
  {
    Zun::SingleLock hold(&c.transactionLock, true);
    c.readerActive = false;
    c.readerIdle.Set();
    if (!c.receiverWanted) {
      for (auto& [id, tx] : c.pending) {
        if (tx->link != link || tx->answered || tx->failed) continue;
        tx->poked = true;
        tx->event.Set();
      }
      return;
    }
  }
  StartReceiverIfWanted();
}

// Reads the link until tx has its reply (or the link ends); false when
// another reads it.
bool ReadUntilAnswered(KADClientTransaction& tx) {
  Connection& c = C();
  uint32_t link = 0;
  if (!TakeReading(link, &tx)) return false;
  bool ended = false;
  while (!tx.event.IsSet()) {
    // A large body handed to another requester is off the socket first.
    c.receiveGate.Wait();
    if (tx.event.IsSet()) break;
    if (!GetDaemonTransport() || !ReadFrame(&tx)) {
      ended = true;
      break;
    }
  }
  if (ended) EndOfLink(link, true);
  LeaveReading(link);
  return true;
}

// Reads, without waiting, what has come on a link nobody reads: its end
// above all, which a link's state would otherwise not show until the next
// request.
void ReadWhatCame() {
  Connection& c = C();
  uint32_t link = 0;
  if (!TakeReading(link, nullptr)) return;
  bool ended = false;
  for (;;) {
    c.receiveGate.Wait();
    NetTransport* transport = GetDaemonTransport();
    if (!transport || !transport->HasSocket()) {
      ended = true;
      break;
    }
    if (c.inboxAt == c.inboxEnd) {
      pollfd readable{static_cast<int>(transport->Socket()), POLLIN, 0};
      if (poll(&readable, 1, 0) <= 0) break;
    }
    if (!ReadFrame(nullptr)) {
      ended = true;
      break;
    }
  }
  if (ended) EndOfLink(link, true);
  LeaveReading(link);
}

// ---- sending --------------------------------------------------------------------

// Sends the frame of op under the client lock, reconnecting within the
// attempt loop. The payload is copied out of the request before anything
// is sent, so a request that cannot deliver its bytes sends nothing.
// Only an operation of the table goes out, and only as its row says: one
// the daemon answers with a transaction, a posted one without.
bool SendsAsItsRowSays(uint32_t opcode, bool posted) {
  const KADOperation* row = KADFindOperation(opcode);
  if (row && (row->exchange == kKADPosted) == posted) return true;
  LogMessage("KADConnection> operation %u is not sent: %s", opcode,
             !row ? "no operation has that number" : posted ? "it is answered, not posted" : "it is posted, not answered");
  return false;
}

bool SendFrame(uint32_t opcode, KADClientTransaction* tx, TStream& request, uint32_t onlyLink = 0) {
  if (!SendsAsItsRowSays(opcode, tx == nullptr)) return false;
  Connection& c = C();
  Zun::SingleLock lock(&c.clientLock, true);
  if (!c.databaseOpen) return false;
  // One of several on their way goes out on the link of the others or not
  // at all: a daemon started anew knows nothing of them.
  if (onlyLink != 0) {
    Zun::SingleLock hold(&c.transactionLock, true);
    if (!c.connected || c.liveLink != onlyLink || c.liveLink != c.lastLink) return false;
  }

  const uint32_t length = request.Length() - std::min(request.Length(), request.Tell());
  constexpr uint32_t kHeader = 12;
  if (length > UINT32_MAX - kHeader) return false;
  std::vector<uint8_t> frame(kHeader + length);
  StoreU32LE(&frame[8], length);
  if (length && request.ReadBytes(frame.data() + kHeader, length) != length) return false;

  const bool onDemand = CurrentOptions().StartDaemonOnDemand();
  bool droppedLink = false;
  for (uint32_t attempt = 0;;) {
    if (attempt >= kAttempts || (onlyLink != 0 && attempt > 0)) return false;
    if (attempt == 1) {
      if (onDemand) {
        StartDaemon();
        if (!ConnectToStartedDaemon()) return false;
      } else if (!droppedLink) {
        return false;
      }
      // Without start on demand, a link that only turned out dead when
      // written to gets one fresh connection: the daemon may well be there.
    } else if (attempt > 1) {
      if (!onDemand) return false;
      Zun::Time::Delay(kAttemptPauseMs);
    }
    ++attempt;
    if (!KADConnect() || !GetDaemonTransport()) {
      if (c.refusedFull || c.noAnswer || c.refusedForeign || !KADRendezvousRefusal().empty()) return false;
      continue;
    }
    // The whole frame in one send: one segment for the daemon to wake for.
    // A frame that did not go out whole never reached the daemon as a
    // request, so it is sent again on a fresh link.
    StoreU32LE(&frame[0], opcode);
    StoreU32LE(&frame[4], tx ? tx->id : 0);
    if (!BindToLiveLink(tx) || !DaemonSendAll(frame.data(), static_cast<uint32_t>(frame.size()))) {
      KADDisconnect(true);
      droppedLink = true;
      continue;
    }
    return true;
  }
}

void Register(KADClientTransaction& tx) {
  Connection& c = C();
  {
    Zun::SingleLock lock(&c.transactionLock, true);
    tx.id = c.nextId++;
    if (c.nextId == 0) c.nextId = 1;
    tx.registered = 1;
    c.pending[tx.id] = &tx;
  }
  if (tx.log) RegisterRequestResultsLog(tx.id, tx.log);
}

// Removes tx from the pending map; true when it was still there.
bool RemovePending(KADClientTransaction& tx) {
  Connection& c = C();
  Zun::SingleLock lock(&c.transactionLock, true);
  const auto it = c.pending.find(tx.id);
  if (it == c.pending.end() || it->second != &tx) return false;
  c.pending.erase(it);
  return true;
}

void Unregister(KADClientTransaction& tx) {
  if (!tx.registered) return;
  if (tx.log && !tx.keepLog) UnregisterRequestResultsLog(tx.id);
  RemovePending(tx);
  Connection& c = C();
  for (;;) {
    {
      Zun::SingleLock lock(&c.transactionLock, true);
      if (tx.callbacksRunning == 0) {
        tx.registered = 0;
        tx.failed = 0;
        return;
      }
    }
    Zun::Time::Delay(5);
  }
}

// answered: the daemon's reply came, even when the reply stream could not
// take all of it (a spool on a full disk): that is no silence of the daemon.
bool AwaitReply(uint32_t opcode, KADClientTransaction& tx, TStream& reply, uint32_t timeoutMs, bool& answered) {
  Connection& c = C();
  for (;;) {
    // Without a time limit the requester reads the link itself when nobody
    // does: no thread to start and no hand-over for a reply.
    if (timeoutMs == Zun::SyncObject::kInfinite) ReadUntilAnswered(tx);
    if (!tx.event.Wait(timeoutMs)) {
      LogMessage("KADSendRequest> no reply to operation %u within %u ms", opcode, timeoutMs);
      // Gone from the map, the receiver can no longer hand this reply over;
      // if it already did, the body waits on the socket and is read below.
      RemovePending(tx);
      if (!tx.event.IsSet()) return false;
    }
    Zun::SingleLock hold(&c.transactionLock, true);
    if (!tx.poked || tx.answered || tx.failed) break;
    tx.poked = false;
    tx.event.Reset();
  }
  tx.event.Reset();
  bool inHand = false;
  uint32_t length = 0;
  std::vector<uint8_t> body;
  {
    Zun::SingleLock lock(&c.transactionLock, true);
    inHand = tx.inHand;
    if (tx.failed && !inHand) return false;
    length = tx.bodyLength;
    body.swap(tx.body);
    tx.inHand = false;
  }
  if (inHand) {
    answered = true;
    return body.empty() || reply.WriteBytes(body.data(), static_cast<uint32_t>(body.size())) == body.size();
  }
  Zun::SingleLock lock(&c.clientLock, true);
  bool written = true;
  if (!ReceiveBody(length, &reply, written)) {
    KADDisconnect(true);
    return false;
  }
  lock.Unlock();
  // The body is off the socket either way: the receiver may read on.
  c.receiveGate.Set();
  answered = true;
  return written;
}

// Per thread: a command's requests are its own thread's.
thread_local uint32_t t_unanswered = 0;

bool SendRequest(uint32_t opcode, TStream& request, TStream& reply, KADRequestCallback* callback, ResultsLog* log,
                 uint8_t keepLog, uint32_t timeoutMs) {
  KADClientTransaction tx;
  tx.callback = callback;
  tx.log = log;
  tx.keepLog = keepLog;
  Register(tx);
  bool answered = false;
  const bool ok = SendFrame(opcode, &tx, request) && AwaitReply(opcode, tx, reply, timeoutMs, answered);
  Unregister(tx);
  if (!answered) ++t_unanswered;
  return ok;
}

}  // namespace

// ---- public -------------------------------------------------------------------------

bool KADConnect() {
  Connection& c = C();
  Zun::SingleLock lock(&c.clientLock, true);
  if (c.transport) {
    if (c.connected) return true;
    // The receiver has ended: what is left of the old link goes first.
    KADDisconnect(true);
  }
  c.refusedFull = false;
  c.noAnswer = false;
  SetRefusal(std::string());
  const uint32_t port = FindDaemonPort();
  if (port == 0 || port > 65535) return false;

  c.transport = new TCPTransport("127.0.0.1", static_cast<uint16_t>(port));
  if (c.transport->Status() != NetTransport::kStatusOK || !c.transport->HasSocket() ||
      !ListenerIsOwn(static_cast<int>(c.transport->Socket()), port)) {
    delete c.transport;
    c.transport = nullptr;
    return false;
  }
  const int one = 1;
  setsockopt(static_cast<int>(c.transport->Socket()), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SetDaemonTransport(c.transport);

  const Zun::FilePath database = GetDatabaseFilePath();
  const uint32_t pathLength = static_cast<uint32_t>(database.Length());
  std::vector<uint8_t> hello(20 + pathLength);
  StoreU32LE(&hello[0], KADWire::kClientMagic);
  StoreU32LE(&hello[4], KADWire::kHandshakeWord1);
  StoreU32LE(&hello[8], KADWire::kHandshakeWord2);
  StoreU32LE(&hello[12], CurrentOptions().handshakeOption);
  StoreU32LE(&hello[16], pathLength);
  std::copy(database.c_str(), database.c_str() + pathLength, hello.begin() + 20);
  uint8_t answer[12] = {};
  // Only the handshake is bounded in time: replies may be as long in coming
  // as their requests take.
  const int waitMs = g_handshakeAnswerMs.load();
  const DaemonExchangeResult exchanged =
      DaemonExchange(hello.data(), static_cast<uint32_t>(hello.size()), answer, sizeof answer, waitMs);
  if (exchanged == DaemonExchangeResult::kTimedOut) {
    c.noAnswer = true;
    LogMessage("KADConnect> the daemon did not answer the handshake within %d s", (waitMs + 999) / 1000);
    KADDisconnect(true);
    return false;
  }
  if (exchanged != DaemonExchangeResult::kDone || LoadU32LE(answer) != KADWire::kDaemonMagic) {
    if (LoadU32LE(answer) == KADWire::kDaemonFullMagic) {
      c.refusedFull = true;
      LogMessage("KADConnect> the daemon is serving as many clients as it can; connection refused");
    }
    KADDisconnect(true);
    return false;
  }
  {
    Zun::SingleLock hold(&c.handshakeLock, true);
    c.handshakeValue[0] = LoadU32LE(answer + 4);
    c.handshakeValue[1] = LoadU32LE(answer + 8);
  }
  if (++c.lastLink == 0) c.lastLink = 1;
  {
    Zun::SingleLock hold(&c.transactionLock, true);
    c.liveLink = c.lastLink;
  }
  c.connected = true;
  c.inboxAt = c.inboxEnd = 0;
  c.receiveGate.Set();
  StartReceiverLocked();
  return true;
}

void KADDisconnect(bool dropped) {
  Connection& c = C();
  Zun::SingleLock lock(&c.clientLock, true);
  if (c.receiver && c.receiver->Id() == Zun::Thread::CurrentId()) return;
  const bool linked = c.transport != nullptr;
  if (c.transport) {
    if (!dropped) SendWord(KADWire::kGoodbye);
    c.transport->Close();
  }
  // A requester reading the link meets its end now; the transport stays
  // until it has left.
  c.receiveGate.Set();
  c.readerIdle.Wait();
  // The requests that went out on the link fail with it: the receiver
  // thread, when there is one, sees to that as it ends; else nobody would,
  // and their requesters would wait for ever.
  if (linked && !c.receiver) EndLink(c.lastLink);
  if (c.receiver) {
    c.receiver->RequestStop();
    c.receiveGate.Set();
    c.receiver->Join();
    delete c.receiver;
    c.receiver = nullptr;
    delete c.receiverStart;
    c.receiverStart = nullptr;
  }
  c.connected = false;
  if (c.transport) {
    SetDaemonTransport(nullptr);
    delete c.transport;
    c.transport = nullptr;
  }
}

bool KADOpenDatabase(const KADOpenDatabaseOptions& options) {
  Connection& c = C();
  Zun::SingleLock lock(&c.clientLock, true);
  if (c.databaseOpen) return true;
  SetOptions(options);
  if (options.noteHandler || c.hostHandler.load()) c.receiverWanted = true;
  // What an earlier open met (a full or a silent daemon) tells nothing of
  // the daemon this one meets: it tries at least once.
  c.refusedFull = false;
  c.noAnswer = false;
  bool connected = false;
  // A rendezvous that is not the user's own is no daemon's to start: its
  // daemon would refuse it as well.
  connected = KADConnect();
  if (!connected && !c.refusedFull && !c.noAnswer && !c.refusedForeign && KADRendezvousRefusal().empty()) {
    StartDaemon();
    connected = ConnectToStartedDaemon();
  }
  if (!connected) {
    LogMessage("KADOpenDatabase> unable to connect to KADDaemon");
    SetOptions(KADOpenDatabaseOptions());
    return false;
  }
  c.databaseOpen = true;
  if (!KADSpecCache::Instance()) new KADSpecCache;
  c.databaseOpened.Set();
  return true;
}

void KADCloseDatabase() {
  Connection& c = C();
  {
    Zun::SingleLock lock(&c.clientLock, true);
    if (!c.databaseOpen) return;
    c.databaseOpen = false;
    KADDisconnect(false);
    // Whatever waited for the daemon's notes says so again on the next open.
    c.receiverWanted = false;
    SetOptions(KADOpenDatabaseOptions());
    c.databaseOpened.Reset();
  }
  FreeQueuedNotes();
  ReapCallbackThreads(true);
  delete KADSpecCache::Instance();
}

void KADCloseDaemon() {
  Connection& c = C();
  {
    Zun::SingleLock lock(&c.optionsLock, true);
    c.options.flags[3] = 0;
  }
  TBuffer request;
  TBuffer reply;
  KADKeepReading();
  KADSendRequest(kKADOpCloseDaemon, request, reply);
  while (c.connected) Zun::Time::Delay(kCloseDaemonPollMs);
}

bool KADIsDatabaseOpen() { return C().databaseOpen; }

bool KADIsConnected() {
  ReadWhatCame();
  return C().connected;
}

void KADKeepReading() {
  Connection& c = C();
  if (c.receiverWanted.exchange(true)) return;
  StartReceiverIfWanted();
}

bool KADDaemonWasFull() { return C().refusedFull; }

bool KADDaemonDidNotAnswer() { return C().noAnswer; }

std::string KADDaemonRefusal() {
  if (std::string refusal = KADRendezvousRefusal(); !refusal.empty()) return refusal;
  Connection& c = C();
  Zun::SingleLock lock(&c.refusalLock, true);
  return c.refusal;
}

bool KADSendRequest(uint32_t opcode, TStream& request, TStream& reply, KADRequestCallback* callback, ResultsLog* log,
                    uint8_t keepLog) {
  return SendRequest(opcode, request, reply, callback, log, keepLog, Zun::SyncObject::kInfinite);
}

bool KADSendRequestTimed(uint32_t opcode, TStream& request, TStream& reply, uint32_t timeoutMs) {
  // A wait that may give up cannot be the one reading the link.
  KADKeepReading();
  return SendRequest(opcode, request, reply, nullptr, nullptr, 0, timeoutMs);
}

bool KADPostRequest(uint32_t opcode, TStream& request) { return SendFrame(opcode, nullptr, request); }

struct KADRequestInFlight {
  uint32_t opcode = 0;
  bool sent = false;
  KADClientTransaction tx;
};

KADRequestInFlight* KADBeginRequest(uint32_t opcode, TStream& request, ResultsLog* log,
                                    const KADRequestInFlight* after) {
  auto* inFlight = new KADRequestInFlight;
  inFlight->opcode = opcode;
  inFlight->tx.log = log;
  Register(inFlight->tx);
  const uint32_t link = !after ? 0 : after->sent ? after->tx.link : ~uint32_t{0};
  inFlight->sent = SendFrame(opcode, &inFlight->tx, request, link);
  return inFlight;
}

bool KADFinishRequest(KADRequestInFlight* inFlight, TStream& reply) {
  bool answered = false;
  const bool ok =
      inFlight->sent && AwaitReply(inFlight->opcode, inFlight->tx, reply, Zun::SyncObject::kInfinite, answered);
  Unregister(inFlight->tx);
  if (!answered) ++t_unanswered;
  delete inFlight;
  return ok;
}

uint32_t KADUnansweredRequestCount() { return t_unanswered; }

void KADCountUnansweredRequest() { ++t_unanswered; }

void KADSetHostCommandHandler(KADHostCommandHandler handler) {
  C().hostHandler = handler;
  // Host commands come whenever the daemon has one.
  if (handler) KADKeepReading();
}

void KADSetTransferNoteHandler(KADTransferNoteHandler handler) { C().transferHandler = handler; }

void KADSetNextTransactionId(uint32_t id) {
  Connection& c = C();
  Zun::SingleLock lock(&c.transactionLock, true);
  c.nextId = id == 0 ? 1 : id;
}

uint32_t KADGetNextTransactionId() {
  Connection& c = C();
  Zun::SingleLock lock(&c.transactionLock, true);
  return c.nextId;
}

uint32_t KADCountPendingTransactions() {
  Connection& c = C();
  Zun::SingleLock lock(&c.transactionLock, true);
  return static_cast<uint32_t>(c.pending.size());
}

void KADSetDaemonPortFinder(uint32_t (*finder)()) { C().portFinder = finder; }

void KADSetDaemonLauncher(uint32_t (*launcher)()) { C().launcher = launcher; }

int KADSetHandshakeWait(int milliseconds) { return g_handshakeAnswerMs.exchange(milliseconds); }
