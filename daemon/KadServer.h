#pragma once
// The daemon's listener and connections. The main thread polls the
// listening socket and a self-pipe; each connection has a reader thread
// (handshake, then frames) and a serial worker that carries out its
// requests in arrival order, so a client's posted writes are applied before
// its later reads. Frames are written whole under the connection's write
// lock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/KadHostProcess.h"
#include "daemon/KadOperations.h"

namespace Kad {

class KadServer;

class KadConnection {
 public:
  KadConnection(KadServer& server, int fd);
  ~KadConnection();
  KadConnection(const KadConnection&) = delete;
  KadConnection& operator=(const KadConnection&) = delete;

  void Start();
  // Stops reading; requests already read are still carried out.
  void StopReading();
  // Ends all traffic at once.
  void Abort();
  bool Finished() const { return m_readerDone.load() && m_workerDone.load(); }
  void Join();

  // What the connection has open (its worker's alone to use).
  const Session* GetSession() const { return &m_session; }
  // One whole frame sequence; false when the peer is gone.
  bool Send(const std::vector<uint8_t>& bytes);

 private:
  using Request = RequestFrame;

  void ReadLoop();
  void WorkLoop();
  // The callback query of the session (Session::ask).
  bool Ask(uint32_t txid, const std::string& text, const KUID& kuid, uint32_t& code);
  void Answered(const std::vector<uint8_t>& payload);
  bool Handshake();
  bool ReadExact(void* dest, size_t n);
  void RelayForTest(const Request& request, Response& out);

  KadServer& m_server;
  int m_fd;
  std::thread m_reader;
  std::thread m_worker;
  std::mutex m_writeLock;
  std::mutex m_queueLock;
  std::condition_variable m_queueChanged;
  std::deque<Request> m_queue;
  size_t m_queuedBytes = 0;
  bool m_noMoreRequests = false;
  std::atomic<bool> m_readerDone{false};
  std::atomic<bool> m_workerDone{false};
  // The one callback query outstanding (its request's txid; 0: none).
  std::mutex m_askLock;
  std::condition_variable m_askChanged;
  uint32_t m_askTxid = 0;
  bool m_askAnswered = false;
  uint32_t m_askCode = 0;
  Session m_session;            // used by the worker thread only
  uint32_t m_delayNextMs = 0;  // the worker's own
};

// Whether a daemon of databasePath answers the handshake on port within
// timeoutMs.
bool ProbeDaemon(uint16_t port, const std::string& databasePath, int timeoutMs);

struct ServerOptions {
  uint16_t listenPort = 0;  // 0: any free port
  // Run returns once no client has been connected for this long (0: never).
  int exitWhenIdleSeconds = 0;
  // Called from the accept loop about every 5 s.
  std::function<void()> onIdle;
};

// A request relayed to the command host, waiting for its answer (op 141).
struct HostWaiter {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  bool answered = false;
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

  DaemonContext& Context() { return m_context; }
  // The client's handshake path must name this database.
  bool AcceptsDatabasePath(const std::string& path) const;

  // The command host: op 140 makes a connection the host (a newer one
  // replaces an older), op 141 answers its oldest outstanding command,
  // and its end fails what is still outstanding.
  void RegisterHost(KadConnection* connection);
  void HostAnswer(KadConnection* connection, std::vector<uint8_t> answer);
  void HostGone(KadConnection* connection);
  // Sends command to the host as a kind-1 note and waits up to timeoutMs
  // for its answer; false with no host, a lost host or no answer in time.
  bool RelayToHost(const std::vector<uint8_t>& command, std::vector<uint8_t>& answer, int timeoutMs);

  // The program the daemon starts as its own command host when it needs
  // one and none is registered (none is started when never set). Set
  // before Run.
  void SetHostProgram(const std::string& program);
  // A registered host: the one there is, or one started now and waited for
  // up to waitMs; false when there is none by then.
  bool EnsureHost(int waitMs);
  // Whether session is the registered host's connection's.
  bool IsHostSession(const Session* session);
  // The process of the host the daemon started, -1 when none runs.
  pid_t StartedHostProcess();

 private:
  void Reap(bool all);
  void EndStartedHost();
  // Whether no connection is left but the host the daemon started itself:
  // that one serves the daemon and keeps no idle daemon alive.
  bool OnlyOwnHostConnected();

  DaemonContext& m_context;
  int m_listenFd = -1;
  int m_wakeRead = -1;
  int m_wakeWrite = -1;
  uint16_t m_port = 0;
  std::function<void()> m_onIdle;
  int m_exitWhenIdleSeconds = 0;
  std::atomic<bool> m_stopping{false};
  std::list<std::unique_ptr<KadConnection>> m_connections;
  std::mutex m_hostLock;
  KadConnection* m_host = nullptr;
  std::deque<std::shared_ptr<HostWaiter>> m_hostOutstanding;
  std::condition_variable m_hostRegistered;  // with m_hostLock
  // With m_hostLock: a host the daemon started has not registered yet; the
  // registered host is the one the daemon started.
  bool m_ownHostStarting = false;
  bool m_hostIsOwn = false;
  // One start of the daemon's own host at a time; guards m_hostProcess.
  std::mutex m_launchLock;
  std::unique_ptr<KadHostProcess> m_hostProcess;
};

}  // namespace Kad
