#pragma once
// A scripted daemon inside the test process: it listens on 127.0.0.1,
// answers each connection's handshake as told, and hands the connection to
// the test, which reads request frames and writes reply and note frames
// byte by byte.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tests/foundation/LoopbackListener.h"
#include "tests/support/Bytes.h"

namespace KadFake {

// kShort sends the magic and hangs up; kSilent says nothing and kHalf only
// the magic, each keeping the connection open.
enum class Answer { kGood, kWrongMagic, kShort, kSilent, kHalf };

struct Request {
  uint32_t op = 0;
  uint32_t txid = 0;
  std::vector<uint8_t> payload;
};

using TestBytes::Cat;
using TestBytes::Word;
std::vector<uint8_t> Frame(uint32_t tag, uint32_t word, const std::vector<uint8_t>& body);
std::vector<uint8_t> Reply(uint32_t txid, const std::vector<uint8_t>& body);
std::vector<uint8_t> Note(uint32_t kind, const std::vector<uint8_t>& body);

// Exactly n bytes within timeoutMs, else nothing.
std::optional<std::vector<uint8_t>> ReadExactly(int fd, size_t n, int timeoutMs = 5000);
std::optional<Request> ReadRequest(int fd, int timeoutMs = 5000);
bool Write(int fd, const std::vector<uint8_t>& bytes);
// True when the peer closes fd (or resets it) within timeoutMs.
bool WaitForClose(int fd, int timeoutMs = 5000);

class FakeDaemon {
 public:
  FakeDaemon();
  ~FakeDaemon();
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  uint16_t Port() const { return m_listener.Port(); }
  void SetAnswer(Answer answer) { m_answer = answer; }
  // The next connection whose handshake was answered "KADD"; -1 when none
  // comes within timeoutMs. The fake closes it at the end.
  int NextConnection(int timeoutMs = 5000);
  // The bytes of the last handshake read (header and path).
  std::vector<uint8_t> LastHandshake();
  int HandshakesSeen() const { return m_seen.load(); }

 private:
  void AcceptLoop();

  LoopbackListener m_listener;
  std::atomic<Answer> m_answer{Answer::kGood};
  std::atomic<bool> m_stopping{false};
  std::atomic<int> m_seen{0};
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<int> m_ready;
  std::vector<int> m_all;
  std::vector<uint8_t> m_lastHandshake;
  std::thread m_thread;
};

}  // namespace KadFake
