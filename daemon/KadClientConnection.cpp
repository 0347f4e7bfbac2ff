// One client's connection: the I/O thread reads its handshake and frames
// and writes its replies; a worker carries out its requests in order.
#include "daemon/KadClientConnection.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "daemon/KadServer.h"
#include "daemon/KadServerLimits.h"
#include "foundation/files/LogMessage.h"

namespace Kad {

KadClientConnection::KadClientConnection(KadServer& server, int fd)
    : m_server(server), m_fd(fd), m_handshakeDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(kHandshakeSeconds)) {
  m_session.ask = [this](uint32_t txid, const std::string& text, const KUID& kuid, uint32_t& code) {
    return Ask(txid, text, kuid, code);
  };
  m_server.Context().editOwners.Began(m_session.serial);
}

KadClientConnection::~KadClientConnection() { close(m_fd); }

bool KadClientConnection::Ask(uint32_t txid, const std::string& text, const KUID& kuid, uint32_t& code) {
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

void KadClientConnection::Answered(const std::vector<uint8_t>& payload) {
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

void KadClientConnection::Abort() {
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

void KadClientConnection::Hangup() { shutdown(m_fd, SHUT_RDWR); }

void KadClientConnection::EndReading(const char* why) {
  if (!m_reading) return;
  m_reading = false;
  // Its slot is free at once: what it still holds goes as its work ends.
  --m_server.m_readingConnections;
  if (why) LogMessage("KadDaemon> %s", why);
  if (m_peerGone) {
    // What it asked only to read is no longer wanted; a package entry
    // waiting for its turn stops waiting.
    m_session.clientGone.store(true);
    DaemonContext& c = m_server.Context();
    { const std::lock_guard<std::mutex> lock(c.archiveLock); }
    c.archiveFreed.notify_all();
  }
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

bool KadClientConnection::Finished() {
  if (m_reading) return false;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_scheduled || (!m_queue.empty() && !m_closing)) return false;
  }
  std::lock_guard<std::mutex> lock(m_writeLock);
  return m_broken || m_outBytes == 0;
}

bool KadClientConnection::QueueHasRoom() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_queue.size() < kMaxQueued && m_queuedBytes < kMaxQueuedBytes;
}

size_t KadClientConnection::Unsent() {
  std::lock_guard<std::mutex> lock(m_writeLock);
  return m_broken ? 0 : m_outBytes;
}

bool KadClientConnection::WantsToRead() {
  if (!m_reading || m_waitingForRoom || Unsent() > kMaxUnsent) return false;
  // A large frame's bytes have their room already.
  if (m_large) return true;
  return m_in.size() - m_inStart < kMaxUnreadInput && QueueHasRoom();
}

bool KadClientConnection::WantsToWrite() {
  std::lock_guard<std::mutex> lock(m_writeLock);
  return !m_broken && m_outBytes > 0;
}

bool KadClientConnection::HandshakeOverdue(std::chrono::steady_clock::time_point now) const {
  return m_reading && !m_handshaken && now >= m_handshakeDeadline;
}

const char* KadClientConnection::FrameStalled(std::chrono::steady_clock::time_point now) {
  if (!m_reading || !m_handshaken) return nullptr;
  if (m_large && m_largeShared) {
    // Bytes that trickle in keep no frame in the shared room for longer:
    // the others' frames wait for that room.
    if (now - m_largeBegun < m_server.m_frameStall) return nullptr;
    m_stalledText = "a large request (" + std::to_string(m_largeFrame.length) + " bytes, " +
                    std::to_string(m_largeFrame.payload.size()) + " of them come) did not come in whole within " +
                    std::to_string(m_server.m_frameStall.count()) + " s; connection dropped";
    return m_stalledText.c_str();
  }
  if (m_large)
    return now - m_largeProgress >= m_server.m_frameStall ? "a large request stopped coming in; connection dropped"
                                                          : nullptr;
  // The clock runs only while the daemon waits for the rest: bytes that
  // wait for room in the queue, or a client that leaves its replies
  // unread, are not the frame stalling.
  if (m_inStart == m_in.size() || !WantsToRead()) {
    m_smallProgress = now;
    return nullptr;
  }
  return now - m_smallProgress >= m_server.m_frameStall ? "a request stopped coming in; connection dropped" : nullptr;
}

bool KadClientConnection::Send(const std::vector<uint8_t>& bytes) {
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

bool KadClientConnection::Send(std::vector<OutPiece> pieces) {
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

bool KadClientConnection::WriteOut() {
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

bool KadClientConnection::OnWritable() {
  {
    std::lock_guard<std::mutex> lock(m_writeLock);
    WriteOut();
    if (m_outBytes == 0 && m_shutAfterWrite) shutdown(m_fd, SHUT_RDWR);
  }
  // The client took its replies: its next request may be carried out.
  ResumeIfReady();
  return !WantsToWrite();
}

void KadClientConnection::ResumeIfReady() {
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_scheduled || m_closing || m_queue.empty() || Unsent() > kMaxUnsent) return;
    m_scheduled = true;
  }
  m_server.m_pool.Schedule(shared_from_this());
}

bool KadClientConnection::TakeHandshake() {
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

bool KadClientConnection::Deliver(Request request, KadRoomHold room) {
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
bool KadClientConnection::TakeFrames() {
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
    const bool host = m_isHost.load();
    const uint32_t maxPayload = host ? kMaxHostPayload : kMaxPayload;
    if (have >= 12 && GetU32(at) != kGoodbye && GetU32(at + 8) > kSmallPayload && GetU32(at + 8) <= maxPayload) {
      // A large frame: its bytes are read once it has room.
      const uint32_t length = GetU32(at + 8);
      KadFrameRoom& room = host ? m_server.m_hostFrameRoom : m_server.m_frameRoom;
      if (!room.Take(size_t{length} + 12, shared_from_this())) {
        m_waitingForRoom = true;
        return true;
      }
      m_waitingForRoom = false;
      m_largeRoom = KadRoomHold(&room, size_t{length} + 12);
      m_largeShared = !host;
      m_largeFrame = Request();
      m_largeFrame.op = GetU32(at);
      m_largeFrame.txid = GetU32(at + 4);
      m_largeFrame.length = length;
      // Room for the whole payload, taken up only as bytes come.
      m_largeFrame.payload.reserve(length);
      m_large = true;
      m_largeBegun = m_largeProgress = std::chrono::steady_clock::now();
      m_inStart += 12;
      continue;
    }
    Request request;
    size_t used = 0;
    const FrameTake took = TakeRequestFrame(at, have, request, used, maxPayload);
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

bool KadClientConnection::OnReadable() {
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
        m_smallProgress = std::chrono::steady_clock::now();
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
    // Less than there was room for: the socket is empty now, and the
    // event queue says when it is not (it reports every readable socket,
    // not only changes), so no read is spent to hear that it would block.
    if (static_cast<size_t>(got) < want) break;
  }
  // An idle client holds no input buffer.
  if (m_inStart == m_in.size()) {
    m_inStart = 0;
    std::vector<uint8_t>().swap(m_in);
  }
  return m_reading;
}

bool KadClientConnection::RunOne() {
  Queued next;
  bool wasFull = false;
  {
    std::unique_lock<std::mutex> lock(m_queueLock);
    // Replies its client has not taken: the next waits until it does (the
    // I/O thread hands the connection back then).
    if (m_queue.empty() || m_closing || Unsent() > kMaxUnsent) {
      // A turn handed over meanwhile is not kept while nothing runs.
      const bool turn = std::exchange(m_session.archiveTurnHeld, false);
      m_scheduled = false;
      lock.unlock();
      if (turn) GiveArchiveTurn(m_server.Context());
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
  if (request.op == kOpInstallFromFolder) return RunFolderInstalls(std::move(next));
  if (request.op == kOpGetAssetArchive && !m_session.archiveTurnHeld && !m_session.clientGone.load()) {
    // A package entry waits for its turn as queued work: the request goes
    // back to the head of the queue, the connection stays scheduled, and
    // the turn, when handed over, schedules it again.
    {
      // Back first: the turn may be handed over before this returns.
      std::lock_guard<std::mutex> lock(m_queueLock);
      if (!next.room.Held()) m_queuedBytes += next.request.payload.size();
      m_queue.push_front(std::move(next));
    }
    const std::weak_ptr<KadClientConnection> self = weak_from_this();
    const bool now = TakeArchiveTurn(m_server.Context(), [self] {
      const std::shared_ptr<KadClientConnection> connection = self.lock();
      if (!connection) return false;
      connection->m_session.archiveTurnHeld = true;
      connection->m_server.m_pool.Schedule(connection);
      return true;
    });
    if (!now) return false;
    m_session.archiveTurnHeld = true;
    std::lock_guard<std::mutex> lock(m_queueLock);
    next = std::move(m_queue.front());
    m_queue.pop_front();
    if (!next.room.Held()) m_queuedBytes -= next.request.payload.size();
  }
  Response response;
  if (m_session.clientGone.load() && ReadOnlyOperation(request.op)) {
    // Nobody would read its answer, and it changes nothing: dropped. A
    // posted write already read is still carried out below.
  } else if (request.op == kOpTestHostRelay && m_server.Context().testOps) {
    RelayForTest(request, response);
  } else {
    HandleOperation(m_server.Context(), request.op, request.txid, request.payload.data(), request.payload.size(),
                    response, &m_session);
  }
  // The entry is built (or its client went): the turn goes to the next.
  if (m_session.archiveTurnHeld) {
    m_session.archiveTurnHeld = false;
    GiveArchiveTurn(m_server.Context());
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

bool KadClientConnection::RunFolderInstalls(Queued first) {
  if (m_delayNextMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(m_delayNextMs));
    m_delayNextMs = 0;
  }
  // The folder installs queued right behind the first go with it.
  std::vector<Queued> taken;
  taken.push_back(std::move(first));
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    while (taken.size() < kFolderInstallsAtOnce && !m_queue.empty() && !m_closing &&
           m_queue.front().request.op == kOpInstallFromFolder) {
      taken.push_back(std::move(m_queue.front()));
      m_queue.pop_front();
      if (!taken.back().room.Held()) m_queuedBytes -= taken.back().request.payload.size();
    }
  }
  if (taken.size() > 1) m_server.WantsAttention(shared_from_this());
  std::vector<QueuedCall> calls;
  for (const Queued& q : taken)
    calls.push_back({q.request.op, q.request.txid, q.request.payload.data(), q.request.payload.size()});
  std::vector<Response> responses;
  HandleFolderInstalls(m_server.Context(), calls, responses, &m_session);
  std::vector<OutPiece> frames;
  for (size_t i = 0; i < responses.size(); ++i)
    for (OutPiece& piece : responses[i].TakeFrames(taken[i].request.txid)) frames.push_back(std::move(piece));
  taken.clear();
  if (!frames.empty()) Send(std::move(frames));
  std::lock_guard<std::mutex> lock(m_queueLock);
  if (m_queue.empty() || m_closing) {
    m_scheduled = false;
    return false;
  }
  return true;
}

void KadClientConnection::RelayForTest(const Request& request, Response& out) {
  out.hasReply = request.txid != 0;
  if (m_server.RelayToHost(request.payload, out.reply, kHostAnswerMs) == HostRelay::kAnswered) return;
  out.reply.clear();
  if (request.txid == 0) return;
  Message m;
  m.type = kMessageError;
  m.text = "KadDaemon: no command host answered";
  out.notes.emplace_back(kNoteMessages, BuildMessagesNotePayload(request.txid, {m}));
}

}  // namespace Kad
