/*
 * Builds and reads little-endian messages and carries them over a blocking TCP socket to the local
 * machine. Outgoing data is assembled in byte vectors, by the free functions or by Writer's
 * chained calls, and goes out through Client::Send. Incoming data passes through Receive, which
 * ReadFrame uses to split the stream into frames whose payload a Reader can decode. Open must
 * succeed before requests make sense, and reads must consume whole frames, since only the length
 * in each header marks where the next begins.
 */
#include "tests/daemon/KadTestClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace KadTest {

namespace {

// Lowest byte first whatever the host's byte order: 0x4B414443 goes out as 43 44 41 4B.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Each byte is widened to unsigned before shifting; as a plain int, a top byte of 0x80 or more
// would shift into the sign bit.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (const int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Five words and then the path without a terminator, so a 10-character path gives 30 bytes.
std::vector<uint8_t> HandshakeBytes(const std::string& databasePath, uint32_t magic) {
  std::vector<uint8_t> out;
  Put32(out, magic);
  Put32(out, 340);
  Put32(out, 45607);
  Put32(out, 1);
  Put32(out, static_cast<uint32_t>(databasePath.size()));
  out.insert(out.end(), databasePath.begin(), databasePath.end());
  return out;
}

// The 12-byte header has the same shape ReadFrame expects on the way back: two words, then the
// payload length.
std::vector<uint8_t> RequestBytes(uint32_t op, uint32_t txid, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out;
  Put32(out, op);
  Put32(out, txid);
  Put32(out, static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Writer& Writer::U8(uint8_t v) {
  m_bytes.push_back(v);
  return *this;
}
Writer& Writer::U32(uint32_t v) {
  Put32(m_bytes, v);
  return *this;
}
Writer& Writer::U64(uint64_t v) {
  Put32(m_bytes, static_cast<uint32_t>(v));
  Put32(m_bytes, static_cast<uint32_t>(v >> 32));
  return *this;
}
Writer& Writer::Kuid(int32_t user, int32_t content, int32_t version) {
  Put32(m_bytes, static_cast<uint32_t>(content));
  // The mask keeps a negative user out of the version bits. For NullKuid, 127 << 25 is 0xFE000000
  // and user -1 becomes 0x1FFFFFF, together 0xFFFFFFFF.
  Put32(m_bytes, static_cast<uint32_t>(version) << 25 | (static_cast<uint32_t>(user) & 0x1FFFFFFu));
  return *this;
}
Writer& Writer::Str(const std::string& text) {
  Put32(m_bytes, static_cast<uint32_t>(text.size()));
  m_bytes.insert(m_bytes.end(), text.begin(), text.end());
  return *this;
}
Writer& Writer::PStr(const std::string& text) {
  Put32(m_bytes, static_cast<uint32_t>(text.size() + 1));
  m_bytes.insert(m_bytes.end(), text.begin(), text.end());
  m_bytes.push_back(0);
  return *this;
}
Writer& Writer::Raw(const std::vector<uint8_t>& bytes) {
  m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
  return *this;
}

bool Reader::Take(size_t n) {
  // m_at never passes the size, so the subtraction cannot wrap, while m_at + n might for a huge n.
  // Failure is sticky: once one read falls short, smaller ones that would fit fail too.
  if (!m_ok || m_bytes.size() - m_at < n) {
    m_ok = false;
    return false;
  }
  return true;
}
uint8_t Reader::U8() { return Take(1) ? m_bytes[m_at++] : 0; }
uint32_t Reader::U32() {
  if (!Take(4)) return 0;
  const uint32_t v = Get32(m_bytes.data() + m_at);
  m_at += 4;
  return v;
}
uint64_t Reader::U64() {
  // Read in its own statement because the operands of | have no fixed order, and the low half
  // comes first.
  const uint64_t low = U32();
  return low | static_cast<uint64_t>(U32()) << 32;
}
float Reader::F32() {
  const uint32_t bits = U32();
  float v;
  static_assert(sizeof v == sizeof bits);
  __builtin_memcpy(&v, &bits, sizeof v);
  return v;
}
WireKuid Reader::Kuid() {
  const uint32_t content = U32();
  const uint32_t packed = U32();
  WireKuid k;
  // A short read returns the default -1, -1, 127 rather than zeros.
  if (!m_ok) return k;
  k.content = static_cast<int32_t>(content);
  k.version = static_cast<int32_t>(packed >> 25);
  // Shifting up drops the version, and the signed shift down extends bit 24: 0xFFFFFFFF becomes
  // 0xFFFFFF80, then -1.
  k.user = static_cast<int32_t>(packed << 7) >> 7;
  return k;
}
std::string Reader::Str() {
  const uint32_t n = U32();
  if (!Take(n)) return std::string();
  std::string text(reinterpret_cast<const char*>(m_bytes.data() + m_at), n);
  m_at += n;
  // m_at has already moved past all n bytes, so cutting the text at a zero byte does not disturb
  // the next field. With no zero, find gives npos and the whole text stays.
  return text.substr(0, text.find('\0'));
}
std::vector<WireKuid> Reader::KuidList() {
  std::vector<WireKuid> out;
  const uint32_t n = U32();
  // Nothing is reserved from n, so an oversized count just stops when the bytes run out, keeping
  // the entries read so far with Ok() false.
  for (uint32_t i = 0; i < n; ++i) {
    const WireKuid k = Kuid();
    if (!m_ok) break;
    out.push_back(k);
  }
  return out;
}

Client::~Client() { Close(); }

bool Client::Connect(uint16_t port) {
  Close();
  m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Close();
    return false;
  }
  const int one = 1;
  setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

bool Client::Open(uint16_t port, const std::string& databasePath) {
  if (!Connect(port) || !Send(HandshakeBytes(databasePath))) return false;
  const auto answer = Receive(12);
  // Only the first of the three words is checked. On a mismatch the socket stays open, so
  // ClosedByPeer can still be used on it.
  return answer && Get32(answer->data()) == 0x4B414444u;
}

void Client::Close() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

bool Client::Send(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the process.
    const ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool Client::SendRequest(uint32_t op, uint32_t txid, const std::vector<uint8_t>& payload) {
  return Send(RequestBytes(op, txid, payload));
}

std::optional<std::vector<uint8_t>> Client::Receive(size_t n, int timeoutMs) {
  std::vector<uint8_t> out(n);
  size_t done = 0;
  // One deadline covers all the pieces, so slowly trickling bytes cannot extend the wait. Bytes
  // taken before a timeout are dropped, leaving the stream in mid-message.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (done < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t got = recv(m_fd, out.data() + done, n - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    done += static_cast<size_t>(got);
  }
  return out;
}

std::optional<Frame> Client::ReadFrame(int timeoutMs) {
  const auto header = Receive(12, timeoutMs);
  if (!header) return std::nullopt;
  Frame f;
  f.tag = Get32(header->data());
  f.word = Get32(header->data() + 4);
  const uint32_t length = Get32(header->data() + 8);
  // Checked before Receive allocates the buffer; exactly 64 MiB still passes. The refused body
  // stays unread, so the connection cannot be used for further frames.
  if (length > (64u << 20)) return std::nullopt;
  if (length) {
    // The body gets a fresh timeout, so one frame can take up to twice timeoutMs.
    const auto body = Receive(length, timeoutMs);
    if (!body) return std::nullopt;
    f.payload = *body;
  }
  return f;
}

std::optional<Frame> Client::Call(uint32_t op, uint32_t txid, const std::vector<uint8_t>& payload,
                                  std::vector<Frame>* notes, int timeoutMs) {
  if (!SendRequest(op, txid, payload)) return std::nullopt;
  for (;;) {
    auto frame = ReadFrame(timeoutMs);
    if (!frame) return std::nullopt;
    if (frame->tag == 0x7265706Cu && frame->word == txid) return frame;
    // Whatever is not the matching reply lands here, including a reply with another txid. The
    // timeout restarts for each frame, so a steady flow of notes can keep the call waiting beyond
    // timeoutMs.
    if (notes) notes->push_back(*frame);
  }
}

bool Client::ClosedByPeer(int timeoutMs) {
  pollfd p{m_fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  uint8_t byte;
  // A close with bytes it had not read yet resets the connection.
  const ssize_t n = recv(m_fd, &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

size_t Client::Unsent() const {
  int queued = 0;
  // SIOCOUTQ counts what is still in this socket's send queue; bytes the peer's system has
  // acknowledged are no longer in it. A closed socket or failed query also gives 0.
  if (m_fd < 0 || ioctl(m_fd, SIOCOUTQ, &queued) != 0) return 0;
  return static_cast<size_t>(queued);
}

void Client::Shutdown() {
  // The descriptor stays open, so its number cannot be reused while another thread is still inside
  // Send; call Close after that thread is done.
  if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
}

}  // namespace KadTest
