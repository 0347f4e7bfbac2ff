#pragma once
// The daemon's side of one client's connection: its handshake, its
// requests read and queued in order, carried out one at a time by a
// worker, and its replies written as the client takes them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/KadFrameRoom.h"
#include "daemon/KadOperations.h"
#include "daemon/KadProtocol.h"

namespace Kad {

class KadServer;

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

}  // namespace Kad
