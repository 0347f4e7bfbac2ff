#pragma once
// The daemon's listener and connections. One thread (the caller of Run)
// owns every socket: it accepts, reads handshakes and frames as bytes
// arrive, and writes what a connection could not write at once. Requests
// go to a bounded pool of workers; each connection's requests are carried
// out one at a time in arrival order, so a client's posted writes are
// applied before its later reads. A client that sends slowly, or reads its
// replies slowly or not at all, holds no thread: its bytes wait in its own
// buffers, which are small and bounded. A connection is not read from while
// it has much unread input, many requests waiting, or many bytes of replies
// its client has not taken; large frames share one budget of room. Beyond
// the connection limit a new connection is refused at once (closed, and
// logged).

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/KadHostProcess.h"
#include "platform/os/PeerUser.h"
#include "daemon/KadOperations.h"
#include "daemon/KadServerLimits.h"

namespace Kad {

class KadServer;
class KadClientConnection;

// The room large request frames may hold together, from their header
// until their request is carried out. A frame that cannot get room waits
// (its connection is not read from) until room is given back. whose: whose
// frames they are, for the log.
class KadFrameRoom {
 public:
  KadFrameRoom(KadServer& server, size_t limit, const char* whose)
      : m_server(server), m_limit(limit), m_whose(whose) {}
  // Room for bytes, or false; then waiter is looked at again once room is
  // given back.
  bool Take(size_t bytes, const std::shared_ptr<KadClientConnection>& waiter);
  void Give(size_t bytes);
  size_t Used();

 private:
  KadServer& m_server;
  const size_t m_limit;
  const char* const m_whose;
  std::mutex m_lock;
  size_t m_used = 0;
  bool m_shortageTold = false;
  std::vector<std::weak_ptr<KadClientConnection>> m_waiters;
};

// Room held for one large frame, given back when it goes.
class KadRoomHold {
 public:
  KadRoomHold() = default;
  KadRoomHold(KadFrameRoom* room, size_t bytes) : m_room(room), m_bytes(bytes) {}
  KadRoomHold(KadRoomHold&& other) noexcept : m_room(other.m_room), m_bytes(other.m_bytes) { other.m_room = nullptr; }
  KadRoomHold& operator=(KadRoomHold&& other) noexcept {
    if (this != &other) {
      Release();
      m_room = other.m_room;
      m_bytes = other.m_bytes;
      other.m_room = nullptr;
    }
    return *this;
  }
  ~KadRoomHold() { Release(); }
  bool Held() const { return m_room != nullptr; }
  void Release() {
    if (m_room) m_room->Give(m_bytes);
    m_room = nullptr;
  }

 private:
  KadFrameRoom* m_room = nullptr;
  size_t m_bytes = 0;
};

class KadClientConnection : public std::enable_shared_from_this<KadClientConnection> {
 public:
  KadClientConnection(KadServer& server, int fd);
  ~KadClientConnection();
  KadClientConnection(const KadClientConnection&) = delete;
  KadClientConnection& operator=(const KadClientConnection&) = delete;

  // What the connection has open (the worker serving it alone uses it).
  const Session* GetSession() const { return &m_session; }
  // One whole frame sequence, written now or as the peer reads; false when
  // the peer is gone. Any thread.
  bool Send(const std::vector<uint8_t>& bytes);
  // The same for a sequence in pieces, one after the other: what the peer
  // does not take at once waits in the pieces themselves, never copied.
  bool Send(std::vector<OutPiece> pieces);

 private:
  friend class KadServer;
  friend class KadWorkerPool;
  using Request = RequestFrame;
  // A request read and not yet carried out; a large one holds its room.
  struct Queued {
    Request request;
    KadRoomHold room;
  };

  // ---- the I/O thread's --------------------------------------------------
  // Reads what has arrived and queues whole requests; false once reading
  // has ended (the peer closed, a bad frame, a refused handshake).
  bool OnReadable();
  // Writes what waits; true when nothing waits any more.
  bool OnWritable();
  // No more requests will be read (requests already read are carried out).
  void EndReading(const char* why);
  // Ends all traffic at once.
  void Abort();
  // Closes the connection both ways; its reading ends as for any close.
  void Hangup();
  bool Finished();
  bool WantsToRead();
  bool WantsToWrite();
  bool HandshakeOverdue(std::chrono::steady_clock::time_point now) const;
  // Why a frame begun stopped coming in (its bytes have not moved on for
  // the server's stall time while it waited for them, or a frame in the
  // shared room has not come in whole in that time); null while none did.
  const char* FrameStalled(std::chrono::steady_clock::time_point now);
  bool TakeFrames();
  // Writes what the peer takes now (m_writeLock held); false when the peer
  // is gone.
  bool WriteOut();
  bool TakeHandshake();
  // A whole request: one the connection answers at once is taken here, the
  // others are queued for the worker; false when nothing more is carried
  // out.
  bool Deliver(Request request, KadRoomHold room);
  bool QueueHasRoom();
  // Bytes of replies not yet written.
  size_t Unsent();
  // Hands the connection to the pool when requests wait, none runs, and
  // its client has taken enough of its replies.
  void ResumeIfReady();

  // ---- a worker's --------------------------------------------------------
  // Carries out the oldest request; whether the connection has more to do.
  bool RunOne();
  // RunOne's part for a folder install, with those queued behind it.
  bool RunFolderInstalls(Queued first);
  // The callback query of the session (Session::ask).
  bool Ask(uint32_t txid, const std::string& text, const KUID& kuid, uint32_t& code);
  void Answered(const std::vector<uint8_t>& payload);
  void RelayForTest(const Request& request, Response& out);

  KadServer& m_server;
  const int m_fd;
  // The I/O thread's alone.
  std::vector<uint8_t> m_in;
  size_t m_inStart = 0;
  // A large frame being read: its header, the payload so far, its room
  // (the shared one, or the host's), when it took it and when a byte of it
  // last came. Waiting: no room for it yet.
  bool m_large = false;
  Request m_largeFrame;
  KadRoomHold m_largeRoom;
  bool m_largeShared = false;
  std::chrono::steady_clock::time_point m_largeBegun;
  std::chrono::steady_clock::time_point m_largeProgress;
  std::string m_stalledText;
  // When a byte of a small frame last came, or the daemon began waiting
  // for one.
  std::chrono::steady_clock::time_point m_smallProgress;
  bool m_waitingForRoom = false;
  bool m_handshaken = false;
  // The connection is the registered command host's: its frames may be as
  // large as a validation's findings make them, and take the host's room.
  // Set and cleared under the server's host lock; read by the I/O thread.
  std::atomic<bool> m_isHost{false};
  // The client ended with its goodbye word (its command finished), or went
  // without it (its command did not end).
  bool m_saidGoodbye = false;
  bool m_peerGone = false;
  std::chrono::steady_clock::time_point m_handshakeDeadline;
  bool m_reading = true;
  // Requests read and not yet carried out, and the pool's mark.
  std::mutex m_queueLock;
  std::deque<Queued> m_queue;
  size_t m_queuedBytes = 0;  // of small requests
  bool m_scheduled = false;  // waiting in the pool or being carried out
  bool m_closing = false;    // carry out nothing more
  // Bytes sent but not yet written: the pieces in order, m_outStart of the
  // first already written, m_outBytes left in all of them.
  std::mutex m_writeLock;
  std::deque<OutPiece> m_out;
  size_t m_outStart = 0;
  size_t m_outBytes = 0;
  bool m_broken = false;
  bool m_shutAfterWrite = false;
  std::atomic<bool> m_readDone{false};
  // The one callback query outstanding (its request's txid; 0: none).
  std::mutex m_askLock;
  std::condition_variable m_askChanged;
  uint32_t m_askTxid = 0;
  bool m_askAnswered = false;
  uint32_t m_askCode = 0;
  Session m_session;           // the serving worker's
  uint32_t m_delayNextMs = 0;  // the serving worker's
};

// The workers that carry out requests: started as work comes, at most a
// fixed number, and ended after a while without work (a few stay). A
// worker that waits long for someone else (a client's callback answer, the
// command host) does not count against that number while it waits, so the
// others' requests get a worker meanwhile; at most maxWaiting wait so.
class KadWorkerPool {
 public:
  explicit KadWorkerPool(size_t maxWorkers, size_t maxWaiting = 1024);
  ~KadWorkerPool();
  KadWorkerPool(const KadWorkerPool&) = delete;
  KadWorkerPool& operator=(const KadWorkerPool&) = delete;

  // The connection has requests and no worker yet.
  void Schedule(std::shared_ptr<KadClientConnection> connection);
  // Lets the running requests end and ends every worker.
  void Stop();
  size_t Workers();
  void SetMaxWaiting(size_t maxWaiting);
  // Starts a worker when work waits that none takes (one the system
  // refused before).
  void Grow();

  // Marks the calling worker of this pool as waiting for as long as it
  // lives; nothing on any other thread.
  class Waiting {
   public:
    explicit Waiting(KadWorkerPool& pool);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    KadWorkerPool* m_pool = nullptr;
  };

 private:
  void Work();
  // Workers not waiting; with m_lock.
  size_t Working() const { return m_threads.size() - m_ended.size() - m_waiting; }
  // Another worker when work waits and none is idle to take it; with m_lock.
  void GrowForReady();

  const size_t m_max;
  size_t m_maxWaiting;
  size_t m_waiting = 0;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<std::shared_ptr<KadClientConnection>> m_ready;
  std::list<std::thread> m_threads;
  std::vector<std::thread::id> m_ended;
  size_t m_idle = 0;
  bool m_stopping = false;
  bool m_refusedTold = false;
};

// Whether a daemon of databasePath answers the handshake on port within
// timeoutMs.
bool ProbeDaemon(uint16_t port, const std::string& databasePath, int timeoutMs);

struct ServerOptions {
  uint16_t listenPort = 0;  // 0: any free port
  // Connections served at once; one more is refused (closed) at once.
  size_t maxClients = 1024;
  // Run returns once no client has been connected for this long (0: never).
  int exitWhenIdleSeconds = 0;
  // Called from the accept loop about every 5 s.
  std::function<void()> onIdle;
  // A frame begun and given no byte further for this long ends its
  // connection.
  std::chrono::seconds frameStall = kFrameStall;
  // Called once Run stops taking connections, before the listener closes:
  // a port still published after that could be taken by any process.
  std::function<void()> onStopListening;
};

// A request relayed to the command host, waiting for its answer (op 141).
struct HostWaiter {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  bool answered = false;
  // Why it ended unanswered.
  HostRelay outcome = HostRelay::kLost;
  std::vector<uint8_t> answer;
};

class KadServer {
 public:
  explicit KadServer(DaemonContext& context);
  ~KadServer();
  KadServer(const KadServer&) = delete;
  KadServer& operator=(const KadServer&) = delete;

  // Binds and listens on 127.0.0.1; false with a reason.
  bool Listen(const ServerOptions& options, std::string& error);
  uint16_t Port() const { return m_port; }
  // Serves until RequestStop; then ends every connection (requests already
  // read are finished, for at most 5 s) and returns.
  void Run();
  // Safe from a signal handler and from any thread.
  void RequestStop();
  bool StopRequested() const { return m_stopping.load(); }
  // Makes the accept loop look at its connections now (signal-safe).
  void Wake();
  // Makes the I/O thread look at the connection again: output waits, its
  // queue has room, or it may be done.
  void WantsAttention(const std::shared_ptr<KadClientConnection>& connection);

  DaemonContext& Context() { return m_context; }
  // The client's handshake path must name this database.
  bool AcceptsDatabasePath(const std::string& path) const;

  // The command host: op 140 makes a connection the host, when it comes
  // from the host process this daemon started (from any client of the
  // daemon's user with the test operations, where tests play the host) and
  // no other host is registered; false (and logged) when it is refused.
  // Op 141 answers the host's oldest outstanding command, and its end fails
  // what is still outstanding.
  bool RegisterHost(KadClientConnection* connection);
  // Whether connection comes from the host process this daemon started.
  bool IsStartedHost(KadClientConnection* connection);
  void HostAnswer(KadClientConnection* connection, std::vector<uint8_t> answer);
  void HostGone(KadClientConnection* connection);
  // Sends command to the host as a kind-1 note and waits up to timeoutMs
  // for its answer, which readable (when set) must accept. A host that does
  // not answer in time, or answers what readable refuses, is dropped: its
  // connection is closed, one the daemon started is ended, and what else
  // waited on it fails at once.
  HostRelay RelayToHost(const std::vector<uint8_t>& command, std::vector<uint8_t>& answer, int timeoutMs,
                        const std::function<bool(const std::vector<uint8_t>&)>& readable = nullptr);

  // The program the daemon starts as its own command host when it needs
  // one and none is registered (none is started when never set). Set
  // before Run.
  void SetHostProgram(const std::string& program);
  // A registered host: the one there is, or one started now and waited for
  // up to waitMs; false when there is none by then. started, when given,
  // tells whether a host was started (or running) that did not register.
  bool EnsureHost(int waitMs, bool* started = nullptr);
  // Whether session is the registered host's connection's.
  bool IsHostSession(const Session* session);
  // Tests and figures: connections open, and workers running.
  size_t Connections();
  // The connection limit: the one asked for, or less when the descriptor
  // limit leaves no room for that many. Set by Listen.
  size_t MaxClients() const;
  size_t Workers() { return m_pool.Workers(); }
  // The process of the host the daemon started, -1 when none runs.
  pid_t StartedHostProcess();

 private:
  friend class KadClientConnection;
  void Accept();
  void Watch(KadClientConnection& connection);
  void Reap(bool all);
  void EndStartedHost();
  // Drops the host registered as generation, if it still is, for why.
  void DropHost(uint64_t generation, HostRelay why);
  // Ends the host the daemon started once it was dropped; with m_launchLock.
  void EndDroppedHost();
  // Whether no connection is left but the host the daemon started itself:
  // that one serves the daemon and keeps no idle daemon alive.
  bool OnlyOwnHostConnected();

  DaemonContext& m_context;
  int m_listenFd = -1;
  int m_wakeRead = -1;
  int m_wakeWrite = -1;
  uint16_t m_port = 0;
  std::function<void()> m_onIdle;
  std::function<void()> m_onStopListening;
  // The I/O thread's, open from the start: a daemon out of descriptors
  // still asks who is at the other end of what it accepts.
  OSSupport::SocketDiagnosticsLink m_peerLink;
  int m_exitWhenIdleSeconds = 0;
  size_t m_maxClients = 1024;
  std::chrono::seconds m_frameStall = kFrameStall;
  std::atomic<bool> m_stopping{false};
  int m_epoll = -1;
  // Before the connections: they give their room back as they go.
  KadFrameRoom m_frameRoom;
  KadFrameRoom m_hostFrameRoom{*this, kHostFrameRoom, "the command host's large requests being read"};
  // The I/O thread's: every connection by descriptor, and what epoll is
  // told to watch on each.
  std::map<int, std::shared_ptr<KadClientConnection>> m_connections;
  std::map<int, uint32_t> m_watched;
  std::atomic<size_t> m_connectionCount{0};
  // Of those, the ones still read from: the ones that count against the
  // limit of clients.
  size_t m_readingConnections = 0;
  // Connections a worker wants the I/O thread to look at again.
  std::mutex m_attentionLock;
  std::vector<std::weak_ptr<KadClientConnection>> m_attention;
  // Accepting paused after the descriptors ran out, until this time.
  bool m_acceptPaused = false;
  std::chrono::steady_clock::time_point m_acceptResume;
  std::chrono::milliseconds m_acceptBackoff{0};
  bool m_shortageTold = false;
  std::chrono::steady_clock::time_point m_shortageToldAt;
  std::chrono::steady_clock::time_point m_lastRefusalLog;
  std::vector<uint8_t> m_readBuffer;  // the I/O thread's
  size_t m_refusedSinceLog = 0;
  std::mutex m_hostLock;
  KadClientConnection* m_host = nullptr;
  std::deque<std::shared_ptr<HostWaiter>> m_hostOutstanding;
  std::condition_variable m_hostRegistered;  // with m_hostLock
  // With m_hostLock: a host the daemon started has not registered yet; the
  // registered host is the one the daemon started.
  bool m_ownHostStarting = false;
  bool m_hostIsOwn = false;
  // With m_hostLock: counts registrations, so a host dropped late is the
  // one meant; the daemon's own host was dropped and its process still
  // waits to be ended.
  uint64_t m_hostGeneration = 0;
  bool m_ownHostDropped = false;
  // One start of the daemon's own host at a time; guards m_hostProcess.
  std::mutex m_launchLock;
  std::unique_ptr<KadHostProcess> m_hostProcess;
  // The process of the host last started, read without the launch lock
  // (a registration cannot wait for it: the start waits for the
  // registration); -1 for none.
  std::atomic<pid_t> m_startedHostPid{-1};
  // Last: it ends before the connections it serves.
  KadWorkerPool m_pool;
};

}  // namespace Kad
