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

#include "daemon/KadFrameRoom.h"
#include "daemon/KadHostProcess.h"
#include "daemon/KadOperations.h"
#include "daemon/KadServerLimits.h"
#include "daemon/KadWorkerPool.h"
#include "platform/os/PeerUser.h"

namespace Kad {

class KadServer;
class KadClientConnection;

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
