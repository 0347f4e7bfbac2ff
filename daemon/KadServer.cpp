#include "daemon/KadServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "daemon/KadRepair.h"
#include "foundation/files/LogMessage.h"
#include "foundation/files/PathUtilities.h"

namespace Kad {

namespace {

// A connection that sends no handshake is dropped after this long, so an
// idle connect cannot hold a connection slot for ever.
constexpr int kHandshakeSeconds = 10;
// A connection is not read from while this many requests, or this many
// bytes of small requests, wait for its worker, while this many bytes it
// sent wait unread, or while this many bytes of replies wait for its client
// to take them; its next request is not carried out while its replies wait
// so. A client that sends without reading makes the daemon hold no more.
constexpr size_t kMaxQueued = 256;
constexpr size_t kMaxQueuedBytes = 256u << 10;
constexpr size_t kMaxUnreadInput = 64u << 10;
constexpr size_t kMaxUnsent = 256u << 10;
// A request with a larger payload is a large frame: it is read straight
// into its own buffer once it has room, and all of them together hold at
// most kFrameRoom bytes. One that gets no byte further for kLargeFrameStall
// while it holds room ends its connection, so a stalled client cannot keep
// the room from the others for ever.
constexpr uint32_t kSmallPayload = 32u << 10;
constexpr size_t kFrameRoom = 2 * (size_t{kMaxPayload} + 12);
constexpr std::chrono::seconds kLargeFrameStall{30};
// Bytes read per call.
constexpr size_t kReadPiece = 64u << 10;
// Descriptors the daemon keeps for its own work (database, log, file copies,
// the command host, the refusal of one client too many) beyond those open
// when it starts to listen; the rest may be clients.
constexpr size_t kOwnDescriptors = 32;
// Workers: at most this many at once (more only while others wait long,
// for a command host or a callback); this many stay when idle; the others
// end after this long without work.
constexpr size_t kMaxWorkers = 32;
constexpr size_t kKeptWorkers = 2;
constexpr std::chrono::seconds kWorkerIdle{10};
// Accepting rests this long when the descriptors have run out, doubling
// up to the most while they stay out.
constexpr std::chrono::milliseconds kMinAcceptBackoff{50};
constexpr std::chrono::milliseconds kMaxAcceptBackoff{1000};
// A shortage is told again only after this long.
constexpr std::chrono::minutes kShortageRetell{10};

// Descriptors this process has open now.
size_t OpenDescriptors() {
  size_t n = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++n;
  // The listing's own descriptor is counted as well; it closes again.
  return n;
}

// Two folders whose names differ only in case are two installations here.
std::string PathKey(const std::string& path) { return NormalisePathKeepingCase(Zun::FilePath(path.c_str())).c_str(); }

}  // namespace

// ---- connection ------------------------------------------------------------

KadConnection::KadConnection(KadServer& server, int fd)
    : m_server(server), m_fd(fd), m_handshakeDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(kHandshakeSeconds)) {
  m_session.ask = [this](uint32_t txid, const std::string& text, const KUID& kuid, uint32_t& code) {
    return Ask(txid, text, kuid, code);
  };
  m_server.Context().editOwners.Began(m_session.serial);
}

KadConnection::~KadConnection() { close(m_fd); }

bool KadConnection::Ask(uint32_t txid, const std::string& text, const KUID& kuid, uint32_t& code) {
  std::vector<uint8_t> query;
  PutU32(query, txid);
  PutPString(query, text);
  PutKUID(query, kuid);
  std::unique_lock<std::mutex> lock(m_askLock);
  m_askTxid = txid;
  m_askAnswered = false;
  lock.unlock();
  if (!Send(BuildFrame(kNoteTag, kNoteCallbackQuery, query))) return false;
  // The client answers when it likes: others are served meanwhile.
  const KadWorkerPool::Waiting waiting(m_server.m_pool);
  lock.lock();
  const bool answered = m_askChanged.wait_for(lock, std::chrono::milliseconds(kCallbackAnswerMs),
                                              [this] { return m_askAnswered || m_readDone.load(); }) &&
                        m_askAnswered;
  m_askTxid = 0;
  code = m_askCode;
  return answered;
}

void KadConnection::Answered(const std::vector<uint8_t>& payload) {
  if (payload.size() < 8) {
    LogMessage("KadDaemon> callback answer too short dropped");
    return;
  }
  const uint32_t txid = GetU32(payload.data());
  std::lock_guard<std::mutex> lock(m_askLock);
  if (txid == 0 || txid != m_askTxid) {
    LogMessage("KadDaemon> callback answer for no outstanding query dropped");
    return;
  }
  m_askCode = GetU32(payload.data() + 4);
  m_askAnswered = true;
  m_askChanged.notify_all();
}

void KadConnection::Abort() {
  EndReading(nullptr);
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_closing = true;
    m_queue.clear();
    m_queuedBytes = 0;
  }
  std::lock_guard<std::mutex> lock(m_writeLock);
  m_broken = true;
  m_out.clear();
  m_outStart = 0;
  m_outBytes = 0;
  shutdown(m_fd, SHUT_RDWR);
}

void KadConnection::Hangup() { shutdown(m_fd, SHUT_RDWR); }

void KadConnection::EndReading(const char* why) {
  if (!m_reading) return;
  m_reading = false;
  if (why) LogMessage("KadDaemon> %s", why);
  shutdown(m_fd, SHUT_RD);
  // A frame cut short gives its room to the others.
  m_large = false;
  m_largeFrame = Request();
  m_largeRoom.Release();
  m_server.HostGone(this);
  m_server.Context().editOwners.Ended(m_server.Context(), m_session, m_peerGone && !m_saidGoodbye);
  std::lock_guard<std::mutex> lock(m_askLock);
  m_readDone = true;
  m_askChanged.notify_all();
}

bool KadConnection::Finished() {
  if (m_reading) return false;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_scheduled || (!m_queue.empty() && !m_closing)) return false;
  }
  std::lock_guard<std::mutex> lock(m_writeLock);
  return m_broken || m_outBytes == 0;
}

bool KadConnection::QueueHasRoom() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_queue.size() < kMaxQueued && m_queuedBytes < kMaxQueuedBytes;
}

size_t KadConnection::Unsent() {
  std::lock_guard<std::mutex> lock(m_writeLock);
  return m_broken ? 0 : m_outBytes;
}

bool KadConnection::WantsToRead() {
  if (!m_reading || m_waitingForRoom || Unsent() > kMaxUnsent) return false;
  // A large frame's bytes have their room already.
  if (m_large) return true;
  return m_in.size() - m_inStart < kMaxUnreadInput && QueueHasRoom();
}

bool KadConnection::WantsToWrite() {
  std::lock_guard<std::mutex> lock(m_writeLock);
  return !m_broken && m_outBytes > 0;
}

bool KadConnection::HandshakeOverdue(std::chrono::steady_clock::time_point now) const {
  return m_reading && !m_handshaken && now >= m_handshakeDeadline;
}

bool KadConnection::LargeFrameStalled(std::chrono::steady_clock::time_point now) const {
  return m_reading && m_large && now - m_largeProgress >= kLargeFrameStall;
}

bool KadConnection::Send(const std::vector<uint8_t>& bytes) {
  std::vector<OutPiece> pieces;
  pieces.push_back(OutPiece::Own(bytes));
  return Send(std::move(pieces));
}

namespace {

// A run of a file goes out a part at a time through a buffer of the
// writing thread, read as the peer takes it; what the socket does not take
// is read again next time, from the system's cache.
constexpr size_t kFilePart = 128u << 10;

// Writes pieces from index first on (skip bytes of it were written before)
// as far as the socket takes them now; first and skip move on past what
// went. The bytes written, or -1 when the peer is gone (or a file piece
// can no longer be read whole).
template <typename Pieces>
ssize_t WritePieces(int fd, const Pieces& pieces, size_t& first, size_t& skip) {
  constexpr size_t kMostPieces = 16;
  ssize_t total = 0;
  while (first < pieces.size()) {
    iovec parts[kMostPieces];
    size_t count = 0;
    size_t maxCount = kMostPieces;
    if (pieces[first].InFile()) {
      thread_local std::unique_ptr<uint8_t[]> buffer;
      if (!buffer) buffer.reset(new uint8_t[kFilePart]);
      const size_t want = std::min(kFilePart, pieces[first].Size() - skip);
      const ssize_t got = ReadFilePiece(pieces[first], skip, buffer.get(), want);
      if (got < static_cast<ssize_t>(want)) {
        // The reply's length is sent already: it cannot go on.
        LogMessage("KadDaemon> a file of a reply %s while it was sent; the connection is closed",
                   got < 0 ? std::strerror(errno) : "became shorter");
        return -1;
      }
      parts[0].iov_base = buffer.get();
      parts[0].iov_len = want;
      count = 1;
      // The pieces after it may join only behind its last part.
      if (want < pieces[first].Size() - skip) maxCount = 1;
    }
    for (size_t i = first + count; i < pieces.size() && count < maxCount && !pieces[i].InFile(); ++i, ++count) {
      const size_t from = i == first ? skip : 0;
      parts[count].iov_base = const_cast<uint8_t*>(pieces[i].Data()) + from;
      parts[count].iov_len = pieces[i].Size() - from;
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    const ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (sent < 0 || (sent == 0 && pieces[first].Size() > skip)) return -1;
    total += sent;
    for (size_t left = static_cast<size_t>(sent); first < pieces.size();) {
      const size_t rest = pieces[first].Size() - skip;
      if (left < rest) {
        skip += left;
        break;
      }
      left -= rest;
      ++first;
      skip = 0;
    }
  }
  return total;
}

}  // namespace

bool KadConnection::Send(std::vector<OutPiece> pieces) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_writeLock);
    if (m_broken) return false;
    size_t first = 0, skip = 0;
    // Written at once when nothing waits; while earlier bytes wait, the I/O
    // thread writes these after them.
    if (m_outBytes == 0) {
      if (WritePieces(m_fd, pieces, first, skip) < 0) {
        m_broken = true;
        return false;
      }
      // The peer reads slowly: the rest waits, written by the I/O thread
      // as the peer takes it.
      wake = first < pieces.size();
      if (wake) m_outStart = skip;
    }
    for (; first < pieces.size(); ++first, skip = 0) {
      if (pieces[first].Size() == 0) continue;
      m_outBytes += pieces[first].Size() - skip;
      m_out.push_back(std::move(pieces[first]));
    }
  }
  if (wake) m_server.WantsAttention(shared_from_this());
  return true;
}

bool KadConnection::WriteOut() {
  if (m_broken) return false;
  size_t first = 0, skip = m_outStart;
  const ssize_t written = WritePieces(m_fd, m_out, first, skip);
  if (written < 0) {
    m_broken = true;
    m_out.clear();
    m_outStart = 0;
    m_outBytes = 0;
    return false;
  }
  m_out.erase(m_out.begin(), m_out.begin() + static_cast<std::ptrdiff_t>(first));
  m_outStart = skip;
  m_outBytes -= static_cast<size_t>(written);
  return true;
}

bool KadConnection::OnWritable() {
  {
    std::lock_guard<std::mutex> lock(m_writeLock);
    WriteOut();
    if (m_outBytes == 0 && m_shutAfterWrite) shutdown(m_fd, SHUT_RDWR);
  }
  // The client took its replies: its next request may be carried out.
  ResumeIfReady();
  return !WantsToWrite();
}

void KadConnection::ResumeIfReady() {
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_scheduled || m_closing || m_queue.empty() || Unsent() > kMaxUnsent) return;
    m_scheduled = true;
  }
  m_server.m_pool.Schedule(shared_from_this());
}

bool KadConnection::TakeHandshake() {
  const size_t have = m_in.size() - m_inStart;
  if (have < kHandshakeHeaderSize) return true;
  uint8_t header[kHandshakeHeaderSize];
  std::memcpy(header, m_in.data() + m_inStart, sizeof header);
  const HandshakeHeader h = ParseHandshakeHeader(header);
  if (!h.MagicOk() || !h.PathLengthOk()) {
    LogMessage("KadDaemon> bad handshake (magic 0x%08X, path length %u)", h.magic, h.pathLength);
    return false;
  }
  if (have < kHandshakeHeaderSize + h.pathLength) return true;
  if (h.protocol != kProtocolWord || h.build != kBuildWord)
    LogMessage("KadDaemon> client speaks %u/%u, daemon %u/%u; going on", h.protocol, h.build, kProtocolWord, kBuildWord);
  const char* at = reinterpret_cast<const char*>(m_in.data() + m_inStart + kHandshakeHeaderSize);
  std::string path(at, h.pathLength);
  path.resize(std::strlen(path.c_str()));
  m_inStart += kHandshakeHeaderSize + h.pathLength;
  if (!m_server.AcceptsDatabasePath(path)) {
    LogMessage("KadDaemon> client asked for database \"%s\", which this daemon does not hold", path.c_str());
    return false;
  }
  m_handshaken = true;
  return Send(BuildHandshakeAnswer());
}

bool KadConnection::Deliver(Request request, KadRoomHold room) {
  // These take effect at once, whatever the worker is doing; one sent
  // with a transaction id still gets its (empty) reply, in order.
  if (request.op == kOpRegisterHost) {
    m_server.RegisterHost(this);
    if (request.txid == 0) return true;
  }
  if (request.op == kOpCallbackAnswer) {
    Answered(request.payload);
    if (request.txid == 0) return true;
    request.payload.clear();
    room.Release();
  }
  if (request.op == kOpHostAnswer) {
    m_server.HostAnswer(this, std::move(request.payload));
    if (request.txid == 0) return true;
    request.payload.clear();
    room.Release();
  }
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_closing) return false;
    if (!room.Held()) m_queuedBytes += request.payload.size();
    m_queue.push_back(Queued{std::move(request), std::move(room)});
  }
  ResumeIfReady();
  return true;
}

// Whole frames out of the bytes read; false when reading must end.
bool KadConnection::TakeFrames() {
  for (;;) {
    if (!m_handshaken) {
      if (!TakeHandshake()) return false;
      if (!m_handshaken) return true;
      continue;
    }
    const uint8_t* at = m_in.data() + m_inStart;
    const size_t have = m_in.size() - m_inStart;
    if (m_large) {
      std::vector<uint8_t>& payload = m_largeFrame.payload;
      const size_t n = std::min<size_t>(have, m_largeFrame.length - payload.size());
      payload.insert(payload.end(), at, at + n);
      m_inStart += n;
      if (payload.size() < m_largeFrame.length) return true;
      m_large = false;
      if (!Deliver(std::exchange(m_largeFrame, Request()), std::move(m_largeRoom))) return false;
      continue;
    }
    if (!QueueHasRoom()) return true;
    if (have >= 12 && GetU32(at) != kGoodbye && GetU32(at + 8) > kSmallPayload && GetU32(at + 8) <= kMaxPayload) {
      // A large frame: its bytes are read once it has room.
      const uint32_t length = GetU32(at + 8);
      if (!m_server.m_frameRoom.Take(size_t{length} + 12, shared_from_this())) {
        m_waitingForRoom = true;
        return true;
      }
      m_waitingForRoom = false;
      m_largeRoom = KadRoomHold(&m_server.m_frameRoom, size_t{length} + 12);
      m_largeFrame = Request();
      m_largeFrame.op = GetU32(at);
      m_largeFrame.txid = GetU32(at + 4);
      m_largeFrame.length = length;
      // Room for the whole payload, taken up only as bytes come.
      m_largeFrame.payload.reserve(length);
      m_large = true;
      m_largeProgress = std::chrono::steady_clock::now();
      m_inStart += 12;
      continue;
    }
    Request request;
    size_t used = 0;
    const FrameTake took = TakeRequestFrame(at, have, request, used);
    m_inStart += used;
    if (took == FrameTake::kNeedMore) return true;
    if (took == FrameTake::kGoodbye) {
      m_saidGoodbye = true;
      return false;
    }
    if (took == FrameTake::kTooLarge) {
      LogMessage("KadDaemon> frame too large (op %u, len %u)", request.op, request.length);
      return false;
    }
    if (!Deliver(std::move(request), KadRoomHold())) return false;
  }
}

bool KadConnection::OnReadable() {
  // Bytes already here first: they may have waited for room in the queue,
  // for frame room or for the client to take its replies.
  m_waitingForRoom = false;
  if (m_reading && (m_inStart < m_in.size() || !m_handshaken) && !TakeFrames()) EndReading(nullptr);
  // A bounded piece per turn, so one busy client cannot hold the thread.
  for (int turn = 0; turn < 16 && m_reading && WantsToRead(); ++turn) {
    // Read into the I/O thread's buffer and kept only as it arrives, so an
    // idle client holds no buffer and a header that claims much and sends
    // little costs little.
    std::vector<uint8_t>& piece = m_server.m_readBuffer;
    const size_t want = m_large ? std::min(piece.size(), size_t{m_largeFrame.length} - m_largeFrame.payload.size())
                                : std::min(piece.size(), kMaxUnreadInput - (m_in.size() - m_inStart));
    const ssize_t got = recv(m_fd, piece.data(), want, MSG_DONTWAIT);
    if (got > 0) {
      if (m_large) {
        m_largeFrame.payload.insert(m_largeFrame.payload.end(), piece.begin(), piece.begin() + got);
        m_largeProgress = std::chrono::steady_clock::now();
      } else {
        if (m_inStart > 0) {
          m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(m_inStart));
          m_inStart = 0;
        }
        m_in.insert(m_in.end(), piece.begin(), piece.begin() + got);
      }
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) {
      m_peerGone = true;
      EndReading(m_handshaken ? "connection ended" : "connection closed during the handshake");
      break;
    }
    if (!TakeFrames()) {
      EndReading(nullptr);
      break;
    }
  }
  // An idle client holds no input buffer.
  if (m_inStart == m_in.size()) {
    m_inStart = 0;
    std::vector<uint8_t>().swap(m_in);
  }
  return m_reading;
}

bool KadConnection::RunOne() {
  Queued next;
  bool wasFull = false;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    // Replies its client has not taken: the next waits until it does (the
    // I/O thread hands the connection back then).
    if (m_queue.empty() || m_closing || Unsent() > kMaxUnsent) {
      m_scheduled = false;
      return false;
    }
    wasFull = m_queue.size() >= kMaxQueued || m_queuedBytes >= kMaxQueuedBytes;
    next = std::move(m_queue.front());
    m_queue.pop_front();
    if (!next.room.Held()) m_queuedBytes -= next.request.payload.size();
  }
  const Request& request = next.request;
  // Room in the queue again: the I/O thread may read on.
  if (wasFull) m_server.WantsAttention(shared_from_this());
  Response response;
  if (request.op == kOpTestHostRelay && m_server.Context().testOps) {
    RelayForTest(request, response);
  } else {
    HandleOperation(m_server.Context(), request.op, request.txid, request.payload.data(), request.payload.size(),
                    response, &m_session);
  }
  // A large request's room goes back as soon as it is carried out.
  const uint32_t txid = request.txid;
  next = Queued();
  if (m_delayNextMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(m_delayNextMs));
    m_delayNextMs = 0;
  }
  m_delayNextMs = response.delayNextMs;
  std::vector<OutPiece> frames = response.TakeFrames(txid);
  if (response.badFrameAfter) frames.push_back(OutPiece::Own(BuildFrame(0x58585858u, 0, {})));
  if (!frames.empty()) Send(std::move(frames));
  if (response.stopDaemon) {
    LogMessage("KadDaemon> asked to close");
    m_server.RequestStop();
  }
  std::lock_guard<std::mutex> lock(m_queueLock);
  if (response.closeAfter) {
    LogMessage("KadDaemon> closing the connection as asked");
    m_closing = true;
    m_queue.clear();
    m_queuedBytes = 0;
    std::lock_guard<std::mutex> write(m_writeLock);
    m_shutAfterWrite = true;
    if (m_outBytes == 0) shutdown(m_fd, SHUT_RDWR);
  }
  if (m_queue.empty() || m_closing) {
    m_scheduled = false;
    return false;
  }
  return true;
}

void KadConnection::RelayForTest(const Request& request, Response& out) {
  out.hasReply = request.txid != 0;
  if (m_server.RelayToHost(request.payload, out.reply, kHostAnswerMs) == HostRelay::kAnswered) return;
  out.reply.clear();
  if (request.txid == 0) return;
  Message m;
  m.type = kMessageError;
  m.text = "KadDaemon: no command host answered";
  out.notes.emplace_back(kNoteMessages, BuildMessagesNotePayload(request.txid, {m}));
}

// ---- room for large frames ---------------------------------------------------

bool KadFrameRoom::Take(size_t bytes, const std::shared_ptr<KadConnection>& waiter) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_used + bytes <= m_limit) {
    m_used += bytes;
    return true;
  }
  m_waiters.push_back(waiter);
  if (!m_shortageTold) {
    // Once while room is short, not for every frame that waits.
    LogMessage("KadDaemon> a request of %zu bytes waits for room: large requests being read hold %zu of %zu bytes",
               bytes, m_used, m_limit);
    m_shortageTold = true;
  }
  return false;
}

void KadFrameRoom::Give(size_t bytes) {
  std::vector<std::weak_ptr<KadConnection>> waiters;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_used -= std::min(bytes, m_used);
    if (m_used == 0) m_shortageTold = false;
    waiters.swap(m_waiters);
  }
  for (const auto& weak : waiters)
    if (const std::shared_ptr<KadConnection> c = weak.lock()) m_server.WantsAttention(c);
}

size_t KadFrameRoom::Used() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_used;
}

// ---- workers -------------------------------------------------------------------

namespace {
// The pool whose worker the calling thread is (none elsewhere).
thread_local KadWorkerPool* t_workerOf = nullptr;
}  // namespace

KadWorkerPool::KadWorkerPool(size_t maxWorkers, size_t maxWaiting)
    : m_max(std::max<size_t>(maxWorkers, 1)), m_maxWaiting(maxWaiting) {}

void KadWorkerPool::SetMaxWaiting(size_t maxWaiting) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_maxWaiting = maxWaiting;
}

KadWorkerPool::Waiting::Waiting(KadWorkerPool& pool) {
  if (t_workerOf != &pool) return;
  std::lock_guard<std::mutex> lock(pool.m_lock);
  if (pool.m_waiting >= pool.m_maxWaiting) return;
  m_pool = &pool;
  ++pool.m_waiting;
  pool.GrowForReady();
}

KadWorkerPool::Waiting::~Waiting() {
  if (!m_pool) return;
  std::lock_guard<std::mutex> lock(m_pool->m_lock);
  --m_pool->m_waiting;
}

void KadWorkerPool::GrowForReady() {
  // More work than idle workers to take it: another one, up to the bound.
  // A worker woken but not yet running still counts as idle, and takes one.
  if (!m_stopping && m_ready.size() > m_idle && Working() < m_max) m_threads.emplace_back([this] { Work(); });
}

KadWorkerPool::~KadWorkerPool() { Stop(); }

void KadWorkerPool::Schedule(std::shared_ptr<KadConnection> connection) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_stopping) {
    // Nothing more is carried out: the connection is told it has no worker.
    std::lock_guard<std::mutex> queue(connection->m_queueLock);
    connection->m_scheduled = false;
    return;
  }
  m_ready.push_back(std::move(connection));
  const size_t threads = m_threads.size();
  GrowForReady();
  if (m_threads.size() == threads) m_changed.notify_one();
}

size_t KadWorkerPool::Workers() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_threads.size() - m_ended.size();
}

void KadWorkerPool::Work() {
  t_workerOf = this;
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    // Threads that ended on their own are joined by the next one that
    // looks here.
    while (!m_ended.empty()) {
      const std::thread::id id = m_ended.back();
      m_ended.pop_back();
      for (auto it = m_threads.begin(); it != m_threads.end(); ++it) {
        if (it->get_id() == id) {
          std::thread ended = std::move(*it);
          m_threads.erase(it);
          lock.unlock();
          ended.join();
          lock.lock();
          break;
        }
      }
    }
    if (m_ready.empty()) {
      if (m_stopping) return;
      ++m_idle;
      const bool woken = m_changed.wait_for(lock, kWorkerIdle, [this] { return !m_ready.empty() || m_stopping; });
      --m_idle;
      if (!woken && m_threads.size() - m_ended.size() > kKeptWorkers) {
        m_ended.push_back(std::this_thread::get_id());
        return;
      }
      continue;
    }
    std::shared_ptr<KadConnection> connection = std::move(m_ready.front());
    m_ready.pop_front();
    lock.unlock();
    // One request per turn, so a connection with many waiting takes its
    // turn with the others.
    const bool more = connection->RunOne();
    lock.lock();
    if (more) {
      m_ready.push_back(std::move(connection));
    } else {
      lock.unlock();
      // A connection read to its end can go now.
      if (connection->m_readDone.load()) connection->m_server.WantsAttention(connection);
      connection.reset();
      lock.lock();
    }
  }
}

void KadWorkerPool::Stop() {
  std::list<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopping = true;
    m_changed.notify_all();
  }
  for (;;) {
    std::thread t;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_threads.empty()) break;
      t = std::move(m_threads.front());
      m_threads.pop_front();
    }
    if (t.joinable()) t.join();
  }
  std::lock_guard<std::mutex> lock(m_lock);
  for (auto& c : m_ready) {
    std::lock_guard<std::mutex> queue(c->m_queueLock);
    c->m_scheduled = false;
  }
  m_ready.clear();
  m_ended.clear();
}

// ---- probing another daemon ---------------------------------------------------

bool ProbeDaemon(uint16_t port, const std::string& databasePath, int timeoutMs) {
  if (port == 0) return false;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const auto waitFor = [&](short events) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    return poll(&p, 1, static_cast<int>(left.count())) == 1 && (p.revents & events);
  };
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || (errno == EINPROGRESS && waitFor(POLLOUT));
  int soError = 0;
  socklen_t len = sizeof soError;
  ok = ok && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0;
  std::vector<uint8_t> hello;
  PutU32(hello, kClientMagic);
  PutU32(hello, kProtocolWord);
  PutU32(hello, kBuildWord);
  PutU32(hello, 0);
  PutU32(hello, static_cast<uint32_t>(databasePath.size()));
  hello.insert(hello.end(), databasePath.begin(), databasePath.end());
  ok = ok && send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size());
  uint8_t answer[12];
  size_t got = 0;
  while (ok && got < sizeof answer && waitFor(POLLIN)) {
    const ssize_t n = recv(fd, answer + got, sizeof answer - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (ok && got >= 4) {
    // Polite: the closing word, so the other daemon logs no broken frame.
    const uint8_t goodbye[4] = {1, 0, 0, 0};
    [[maybe_unused]] const ssize_t n = send(fd, goodbye, 4, MSG_NOSIGNAL);
  }
  close(fd);
  return ok && got == sizeof answer && GetU32(answer) == kDaemonMagic;
}

// ---- server ------------------------------------------------------------------

void KadServer::RegisterHost(KadConnection* connection) {
  std::lock_guard<std::mutex> lock(m_hostLock);
  if (m_host != connection) {
    ++m_hostGeneration;
    for (auto& w : m_hostOutstanding) {
      std::lock_guard<std::mutex> hold(w->lock);
      w->done = true;
      w->changed.notify_all();
    }
    m_hostOutstanding.clear();
    // The host this daemon started, replaced, is never asked again and
    // never registers again: it is let go, and ended before another is
    // started, rather than waited for as one still starting.
    if (m_host && m_hostIsOwn) {
      m_host->Hangup();
      m_ownHostDropped = true;
    }
  }
  m_host = connection;
  m_hostIsOwn = m_ownHostStarting;
  m_ownHostStarting = false;
  m_hostRegistered.notify_all();
  LogMessage("KadDaemon> command host registered");
}

void KadServer::HostAnswer(KadConnection* connection, std::vector<uint8_t> answer) {
  std::lock_guard<std::mutex> lock(m_hostLock);
  if (m_host != connection || m_hostOutstanding.empty()) {
    LogMessage("KadDaemon> host answer with no command outstanding dropped");
    return;
  }
  const std::shared_ptr<HostWaiter> w = m_hostOutstanding.front();
  m_hostOutstanding.pop_front();
  std::lock_guard<std::mutex> hold(w->lock);
  w->answer = std::move(answer);
  w->answered = true;
  w->done = true;
  w->changed.notify_all();
}

void KadServer::HostGone(KadConnection* connection) {
  std::lock_guard<std::mutex> lock(m_hostLock);
  if (m_host != connection) return;
  m_host = nullptr;
  m_hostIsOwn = false;
  for (auto& w : m_hostOutstanding) {
    std::lock_guard<std::mutex> hold(w->lock);
    w->done = true;
    w->changed.notify_all();
  }
  m_hostOutstanding.clear();
}

HostRelay KadServer::RelayToHost(const std::vector<uint8_t>& command, std::vector<uint8_t>& answer, int timeoutMs,
                                 const std::function<bool(const std::vector<uint8_t>&)>& readable) {
  const auto w = std::make_shared<HostWaiter>();
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(m_hostLock);
    if (!m_host) return HostRelay::kNoHost;
    generation = m_hostGeneration;
    m_hostOutstanding.push_back(w);
    // Under the host lock, so the host connection cannot go meanwhile.
    if (!m_host->Send(BuildFrame(kNoteTag, kNoteHostCommand, command))) {
      m_hostOutstanding.pop_back();
      return HostRelay::kLost;
    }
  }
  std::unique_lock<std::mutex> hold(w->lock);
  bool done = false;
  {
    const KadWorkerPool::Waiting waiting(m_pool);
    done = w->changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return w->done; });
  }
  if (!done) {
    hold.unlock();
    // A host that keeps a command this long is hung (held still, looping or
    // deadlocked): it is not asked again.
    LogMessage("KadDaemon> the command host did not answer within %d ms; it is dropped", timeoutMs);
    DropHost(generation, HostRelay::kNoAnswer);
    return HostRelay::kNoAnswer;
  }
  if (!w->answered) return w->outcome;
  if (readable && !readable(w->answer)) {
    hold.unlock();
    LogMessage("KadDaemon> the command host's answer cannot be read; it is dropped");
    DropHost(generation, HostRelay::kUnreadable);
    return HostRelay::kUnreadable;
  }
  answer = std::move(w->answer);
  return HostRelay::kAnswered;
}

void KadServer::DropHost(uint64_t generation, HostRelay why) {
  {
    std::lock_guard<std::mutex> lock(m_hostLock);
    if (!m_host || generation != m_hostGeneration) return;
    m_host->Hangup();
    m_host = nullptr;
    if (m_hostIsOwn) m_ownHostDropped = true;
    m_hostIsOwn = false;
    for (auto& w : m_hostOutstanding) {
      std::lock_guard<std::mutex> hold(w->lock);
      w->outcome = why;
      w->done = true;
      w->changed.notify_all();
    }
    m_hostOutstanding.clear();
  }
  // Ended now when no start is under way; otherwise the start (or the
  // daemon's end) ends it first.
  std::unique_lock<std::mutex> launch(m_launchLock, std::try_to_lock);
  if (launch.owns_lock()) EndDroppedHost();
}

void KadServer::EndDroppedHost() {
  {
    std::lock_guard<std::mutex> lock(m_hostLock);
    if (!m_ownHostDropped) return;
    m_ownHostDropped = false;
  }
  // A host that stopped answering may be held still, so it is not asked.
  if (m_hostProcess) m_hostProcess->Kill();
}

void KadServer::SetHostProgram(const std::string& program) {
  std::lock_guard<std::mutex> launch(m_launchLock);
  m_hostProcess = program.empty() ? nullptr : std::make_unique<KadHostProcess>(program);
}

bool KadServer::EnsureHost(int waitMs, bool* started) {
  if (started) *started = false;
  // Callers that need a host at the same time wait for the same start.
  std::lock_guard<std::mutex> launch(m_launchLock);
  {
    std::lock_guard<std::mutex> lock(m_hostLock);
    if (m_host) return true;
  }
  EndDroppedHost();
  if (!m_hostProcess || m_stopping.load()) return false;
  // One still starting is waited for rather than joined by a second (one
  // that never registered in its time was ended below).
  if (!m_hostProcess->Running()) {
    // Marked before the start: a quick host may register before Start
    // returns.
    {
      std::lock_guard<std::mutex> lock(m_hostLock);
      m_ownHostStarting = true;
    }
    if (!m_hostProcess->Start()) {
      std::lock_guard<std::mutex> lock(m_hostLock);
      m_ownHostStarting = false;
      return false;
    }
  }
  if (started) *started = true;
  const KadWorkerPool::Waiting waiting(m_pool);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  std::unique_lock<std::mutex> lock(m_hostLock);
  while (!m_host && !m_stopping.load()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      LogMessage("KadDaemon> the command host did not register within %d ms", waitMs);
      break;
    }
    m_hostRegistered.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(100)));
    if (m_host) break;
    lock.unlock();
    const bool running = m_hostProcess->Running();
    lock.lock();
    if (!running && !m_host) {
      LogMessage("KadDaemon> the command host ended before it registered");
      break;
    }
  }
  if (m_host || m_stopping.load()) return m_host != nullptr;
  // Waited for once: a host that has not registered in its time is hung
  // (or serves no one), so it is ended and the next need starts a fresh one.
  m_ownHostStarting = false;
  lock.unlock();
  m_hostProcess->Kill();
  return false;
}

bool KadServer::OnlyOwnHostConnected() {
  std::lock_guard<std::mutex> lock(m_hostLock);
  for (const auto& [fd, connection] : m_connections)
    if (!m_hostIsOwn || connection.get() != m_host) return false;
  return true;
}

bool KadServer::IsHostSession(const Session* session) {
  std::lock_guard<std::mutex> lock(m_hostLock);
  return session && m_host && m_host->GetSession() == session;
}

pid_t KadServer::StartedHostProcess() {
  std::lock_guard<std::mutex> launch(m_launchLock);
  return m_hostProcess && m_hostProcess->Running() ? m_hostProcess->Process() : -1;
}

void KadServer::EndStartedHost() {
  std::lock_guard<std::mutex> launch(m_launchLock);
  EndDroppedHost();
  // Its connection is closed by now, which ends it.
  if (m_hostProcess) m_hostProcess->End(3000);
}

KadServer::KadServer(DaemonContext& context)
    : m_context(context), m_frameRoom(*this, kFrameRoom), m_readBuffer(kReadPiece), m_pool(kMaxWorkers) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    m_wakeRead = fds[0];
    m_wakeWrite = fds[1];
  }
  m_epoll = epoll_create1(EPOLL_CLOEXEC);
  // The daemon's own work needs a host: it starts one when none is there.
  m_context.relayToHost = [this](const std::vector<uint8_t>& command, std::vector<uint8_t>& answer, int timeoutMs,
                                 const Session* asker,
                                 const std::function<bool(const std::vector<uint8_t>&)>& readable) {
    if (IsHostSession(asker)) {
      LogMessage("KadDaemon> the command host's own request is not handed back to it");
      return HostRelay::kAskerIsHost;
    }
    bool started = false;
    if (!EnsureHost(HostWaitMs(m_context, "host-start-seconds", kHostStartMs), &started))
      return started ? HostRelay::kNotStarted : HostRelay::kNoHost;
    return RelayToHost(command, answer, timeoutMs, readable);
  };
  m_context.beginWait = [this] { return std::make_shared<KadWorkerPool::Waiting>(m_pool); };
}

KadServer::~KadServer() {
  for (auto& [fd, c] : m_connections) c->Abort();
  m_pool.Stop();
  m_connections.clear();
  EndStartedHost();
  m_context.relayToHost = nullptr;
  m_context.beginWait = nullptr;
  if (m_listenFd >= 0) close(m_listenFd);
  if (m_wakeRead >= 0) close(m_wakeRead);
  if (m_wakeWrite >= 0) close(m_wakeWrite);
  if (m_epoll >= 0) close(m_epoll);
}

bool KadServer::Listen(const ServerOptions& options, std::string& error) {
  if (m_wakeRead < 0 || m_epoll < 0) {
    error = "cannot make the wake-up pipe or the event queue";
    return false;
  }
  m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_listenFd < 0) {
    error = std::strerror(errno);
    return false;
  }
  const int one = 1;
  setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(options.listenPort);
  if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listenFd, 128) != 0) {
    error = std::strerror(errno);
    return false;
  }
  socklen_t len = sizeof addr;
  getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
  m_port = ntohs(addr.sin_port);
  m_onIdle = options.onIdle;
  m_exitWhenIdleSeconds = options.exitWhenIdleSeconds;
  m_maxClients = std::max<size_t>(options.maxClients, 1);
  // Every client is a descriptor: past the limit the daemon could not even
  // accept a client to tell it so, and the client would wait for ever.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const size_t open = OpenDescriptors();
    const size_t limit = static_cast<size_t>(files.rlim_cur);
    const size_t room = limit > open + kOwnDescriptors ? limit - open - kOwnDescriptors : 1;
    if (room < m_maxClients) {
      LogMessage("KadDaemon> serving at most %zu clients: the descriptor limit is %zu and the daemon holds %zu", room,
                 limit, open);
      m_maxClients = room;
    }
  }
  // Each connection has at most one request carried out at a time, so no
  // more than this many workers can be waiting for a client or the host.
  m_pool.SetMaxWaiting(m_maxClients);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = m_listenFd;
  epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listenFd, &ev);
  ev.data.fd = m_wakeRead;
  epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeRead, &ev);
  return true;
}

void KadServer::RequestStop() {
  m_stopping.store(true);
  Wake();
}

void KadServer::Wake() {
  if (m_wakeWrite >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(m_wakeWrite, &byte, 1);
  }
}

void KadServer::WantsAttention(const std::shared_ptr<KadConnection>& connection) {
  {
    std::lock_guard<std::mutex> lock(m_attentionLock);
    m_attention.push_back(connection);
  }
  Wake();
}

bool KadServer::AcceptsDatabasePath(const std::string& path) const {
  return PathKey(path) == PathKey(m_context.databasePath);
}

size_t KadServer::Connections() { return m_connectionCount.load(); }

size_t KadServer::MaxClients() const { return m_maxClients; }

// What epoll watches on the connection, as its state asks now.
void KadServer::Watch(KadConnection& connection) {
  uint32_t events = 0;
  if (connection.WantsToRead()) events |= EPOLLIN;
  if (connection.WantsToWrite()) events |= EPOLLOUT;
  auto it = m_watched.find(connection.m_fd);
  if (it != m_watched.end() && it->second == events) return;
  if (events == 0) {
    // Watching nothing: a peer that hung up would otherwise be reported
    // again and again.
    if (it != m_watched.end()) {
      epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection.m_fd, nullptr);
      m_watched.erase(it);
    }
    return;
  }
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = connection.m_fd;
  if (it == m_watched.end()) {
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, connection.m_fd, &ev);
    m_watched[connection.m_fd] = events;
  } else {
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, connection.m_fd, &ev);
    it->second = events;
  }
}

void KadServer::Accept() {
  for (int turn = 0; turn < 64; ++turn) {
    const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The listener stays readable while the connection waits: polling
        // it again at once would spin. It rests, longer each time, until a
        // descriptor is free.
        const auto now = std::chrono::steady_clock::now();
        if (!m_acceptPaused)
          m_acceptBackoff = m_acceptBackoff.count() ? std::min(m_acceptBackoff * 2, kMaxAcceptBackoff) : kMinAcceptBackoff;
        // Said once, not for every rest of a shortage that comes and goes.
        if (!m_shortageTold || now - m_shortageToldAt >= kShortageRetell) {
          LogMessage("KadDaemon> cannot accept a connection: %s; waiting for a descriptor to free up",
                     std::strerror(errno));
          m_shortageTold = true;
          m_shortageToldAt = now;
        }
        m_acceptPaused = true;
        m_acceptResume = now + m_acceptBackoff;
        epoll_event ev{};
        ev.data.fd = m_listenFd;
        epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listenFd, &ev);
      }
      return;
    }
    m_acceptBackoff = std::chrono::milliseconds(0);
    if (m_connections.size() >= m_maxClients) {
      // Refused: told why where the client waits for the handshake answer
      // (twelve bytes always fit a fresh socket's buffer), then closed with
      // what the client sent taken first so it sees an orderly end.
      const std::vector<uint8_t> refusal = BuildFullRefusal();
      (void)!send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      shutdown(fd, SHUT_WR);
      char drain[512];
      while (recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
      }
      close(fd);
      ++m_refusedSinceLog;
      const auto now = std::chrono::steady_clock::now();
      if (now - m_lastRefusalLog >= std::chrono::seconds(1)) {
        LogMessage("KadDaemon> connection refused: %zu clients are connected, the most this daemon serves (%zu "
                   "refused)",
                   m_connections.size(), m_refusedSinceLog);
        m_lastRefusalLog = now;
        m_refusedSinceLog = 0;
      }
      continue;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto connection = std::make_shared<KadConnection>(*this, fd);
    m_connections[fd] = connection;
    m_connectionCount = m_connections.size();
    Watch(*connection);
  }
}

void KadServer::Reap(bool all) {
  for (auto it = m_connections.begin(); it != m_connections.end();) {
    KadConnection& c = *it->second;
    if (all) c.Abort();
    if (all || c.Finished()) {
      c.EndReading(nullptr);
      epoll_ctl(m_epoll, EPOLL_CTL_DEL, it->first, nullptr);
      m_watched.erase(it->first);
      // The descriptor closes with the last holder (a worker may still
      // hold the connection for a moment).
      it = m_connections.erase(it);
      m_connectionCount = m_connections.size();
    } else {
      ++it;
    }
  }
}

void KadServer::Run() {
  auto nextIdle = std::chrono::steady_clock::now();
  auto lastClient = std::chrono::steady_clock::now();
  auto nextSweep = std::chrono::steady_clock::now();
  std::vector<epoll_event> events(256);
  const auto serveOnce = [&](int timeoutMs) {
    const int ready = epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), timeoutMs);
    if (ready < 0 && errno != EINTR) {
      LogMessage("KadDaemon> waiting for events failed: %s", std::strerror(errno));
      return false;
    }
    for (int i = 0; i < ready; ++i) {
      const int fd = events[static_cast<size_t>(i)].data.fd;
      const uint32_t what = events[static_cast<size_t>(i)].events;
      if (fd == m_wakeRead) {
        char drain[256];
        while (read(m_wakeRead, drain, sizeof drain) > 0) {
        }
        continue;
      }
      if (fd == m_listenFd) {
        if (!m_stopping.load()) Accept();
        continue;
      }
      const auto it = m_connections.find(fd);
      if (it == m_connections.end()) continue;
      const std::shared_ptr<KadConnection> c = it->second;
      if (what & (EPOLLOUT | EPOLLERR | EPOLLHUP)) c->OnWritable();
      // Written replies may let it read again, so it is looked at either way.
      if (m_stopping.load()) {
        if (what & (EPOLLIN | EPOLLERR | EPOLLHUP)) c->EndReading(nullptr);
      } else {
        c->OnReadable();
      }
      Watch(*c);
    }
    // Connections the workers or writers asked about.
    std::vector<std::weak_ptr<KadConnection>> attention;
    {
      std::lock_guard<std::mutex> lock(m_attentionLock);
      attention.swap(m_attention);
    }
    for (const auto& weak : attention) {
      const std::shared_ptr<KadConnection> c = weak.lock();
      if (!c || m_connections.find(c->m_fd) == m_connections.end() || m_connections[c->m_fd] != c) continue;
      c->OnWritable();
      if (c->m_reading && !m_stopping.load()) c->OnReadable();
      Watch(*c);
    }
    const size_t before = m_connections.size();
    Reap(false);
    // A connection that went freed a descriptor: accepting may go on.
    const auto now = std::chrono::steady_clock::now();
    if (m_acceptPaused && !m_stopping.load() && (m_connections.size() < before || now >= m_acceptResume)) {
      m_acceptPaused = false;
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = m_listenFd;
      epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listenFd, &ev);
    }
    return true;
  };

  while (!m_stopping.load()) {
    const auto now = std::chrono::steady_clock::now();
    if (m_onIdle && now >= nextIdle) {
      m_onIdle();
      nextIdle = now + std::chrono::seconds(5);
    }
    if (now >= nextSweep) {
      // Connections that never finished their handshake.
      for (auto& [fd, c] : m_connections)
        if (c->HandshakeOverdue(now)) {
          c->EndReading("no handshake in time; connection dropped");
        } else if (c->LargeFrameStalled(now)) {
          c->EndReading("a large request stopped coming in; connection dropped");
        }
      nextSweep = now + std::chrono::seconds(1);
    }
    if (!OnlyOwnHostConnected()) {
      lastClient = now;
    } else if (m_exitWhenIdleSeconds > 0 && now - lastClient >= std::chrono::seconds(m_exitWhenIdleSeconds)) {
      LogMessage("KadDaemon> no client for %d s; exiting", m_exitWhenIdleSeconds);
      break;
    }
    int timeout = 1000;
    if (m_acceptPaused)
      timeout = static_cast<int>(std::clamp<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(m_acceptResume - now).count() + 1, 1, 1000));
    if (!serveOnce(timeout)) break;
  }
  // Nothing new comes in; what was read is finished, for a bounded time.
  epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listenFd, nullptr);
  close(m_listenFd);
  m_listenFd = -1;
  for (auto& [fd, c] : m_connections) {
    c->EndReading(nullptr);
    Watch(*c);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!m_connections.empty() && std::chrono::steady_clock::now() < deadline) serveOnce(10);
  Reap(true);
  m_pool.Stop();
  EndStartedHost();
}

}  // namespace Kad
