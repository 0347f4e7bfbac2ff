/*
 * Plays the daemon's side of the connection for tests, over real loopback sockets. A background
 * thread accepts connections one at a time, reads each handshake and answers it as the current
 * setting says; only a connection given the good answer is queued for NextConnection. From then on
 * the test drives that socket itself with the frame and read helpers. The queue, the list of
 * sockets and the last handshake are shared between the two threads under one lock, while the
 * settings and counters are atomics.
 */
#include "tests/assetdb/FakeDaemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "soup/SoupBytes.h"

namespace KadFake {

// The 12-byte header is the tag, one word and the body's length, followed by the body. Replies put
// the transaction id in that word, notes their kind.
std::vector<uint8_t> Frame(uint32_t tag, uint32_t word, const std::vector<uint8_t>& body) {
  return Cat({Word(tag), Word(word), Word(static_cast<uint32_t>(body.size())), body});
}

std::vector<uint8_t> Reply(uint32_t txid, const std::vector<uint8_t>& body) { return Frame(0x7265706Cu, txid, body); }

std::vector<uint8_t> Note(uint32_t kind, const std::vector<uint8_t>& body) { return Frame(0x6E6F7465u, kind, body); }

std::optional<std::vector<uint8_t>> ReadExactly(int fd, size_t n, int timeoutMs) {
  std::vector<uint8_t> out(n);
  size_t got = 0;
  // The deadline is fixed once, so a peer that sends a byte now and then cannot stretch the wait.
  // An n of 0 returns an empty vector without touching the socket.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got < n) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    // A timeout and an interrupted poll both go back to the top, where the remaining time is
    // worked out again.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t r = recv(fd, out.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    // Zero means the peer has closed its side. Bytes read so far are dropped, so a caller gets the
    // full count or nothing.
    if (r <= 0) return std::nullopt;
    got += static_cast<size_t>(r);
  }
  return out;
}

std::optional<Request> ReadRequest(int fd, int timeoutMs) {
  // Header and body each get the full timeout, so a call may take up to twice timeoutMs.
  const auto header = ReadExactly(fd, 12, timeoutMs);
  if (!header) return std::nullopt;
  Request r;
  r.op = LoadU32LE(header->data());
  r.txid = LoadU32LE(header->data() + 4);
  const uint32_t length = LoadU32LE(header->data() + 8);
  // Checked before the body's buffer is allocated, which limits it to 1 MiB. The header has been
  // consumed by then, so the stream is no longer at the start of a frame.
  if (length > (1u << 20)) return std::nullopt;
  if (length) {
    auto body = ReadExactly(fd, length, timeoutMs);
    if (!body) return std::nullopt;
    r.payload = std::move(*body);
  }
  return r;
}

bool Write(int fd, const std::vector<uint8_t>& bytes) { return SendExactly(fd, bytes.data(), bytes.size()); }

bool WaitForClose(int fd, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    uint8_t byte;
    // Incoming bytes are read and thrown away until the end shows. An error such as a reset counts
    // as closed too.
    const ssize_t r = recv(fd, &byte, 1, 0);
    if (r <= 0) return true;
  }
}

// Started in the body, once every member the thread uses has been built.
FakeDaemon::FakeDaemon() { m_thread = std::thread([this] { AcceptLoop(); }); }

FakeDaemon::~FakeDaemon() {
  // Must be set before the connection below, or the loop could wake, see no stop and block in
  // accept again.
  m_stopping = true;
  // Wakes the blocked accept.
  const int poke = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(Port());
  connect(poke, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // After the join no other thread is left, so the sockets can be closed without the lock.
  m_thread.join();
  close(poke);
  m_listener.Close();
  // Includes sockets already handed to the test, which must therefore not close them itself: the
  // number might by then belong to another file.
  for (const int fd : m_all) close(fd);
}

void FakeDaemon::AcceptLoop() {
  for (;;) {
    const int fd = m_listener.Accept();
    if (m_stopping) {
      if (fd >= 0) close(fd);
      return;
    }
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // Recorded before the handshake is read, so a connection that fails it stays open and is
      // still closed at the end.
      m_all.push_back(fd);
    }
    const auto header = ReadExactly(fd, 20, 2000);
    if (!header) continue;
    // The last word of the 20-byte header gives the length of the path that follows.
    const uint32_t pathLength = LoadU32LE(header->data() + 16);
    const auto path = ReadExactly(fd, pathLength, 2000);
    if (!path) continue;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_lastHandshake = *header;
      m_lastHandshake.insert(m_lastHandshake.end(), path->begin(), path->end());
    }
    // Counted after the bytes are stored, so a test that sees the count rise can already read that
    // handshake.
    ++m_seen;
    // In the cases below "continue" moves on to the next accept; only kGood breaks out and reaches
    // the queue.
    switch (m_answer.load()) {
      case Answer::kGood:
        Write(fd, Cat({Word(0x4B414444u), Word(340), Word(45607)}));
        break;
      case Answer::kWrongMagic:
        Write(fd, Cat({Word(0x4B414458u), Word(340), Word(45607)}));
        continue;
      case Answer::kShort:
        Write(fd, Word(0x4B414444u));
        // Ends the connection for the peer but keeps the descriptor, which the destructor closes
        // later.
        shutdown(fd, SHUT_RDWR);
        continue;
      case Answer::kSilent:
        continue;
      case Answer::kHalf:
        Write(fd, Word(0x4B414444u));
        continue;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_ready.push_back(fd);
    m_changed.notify_all();
  }
}

int FakeDaemon::NextConnection(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  // Connections queued before the call are returned at once, oldest first.
  if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_ready.empty(); })) return -1;
  const int fd = m_ready.front();
  m_ready.pop_front();
  return fd;
}

std::vector<uint8_t> FakeDaemon::LastHandshake() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_lastHandshake;
}

}  // namespace KadFake
