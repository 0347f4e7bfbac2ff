#pragma once
// A raw client of the daemon's wire for tests: handshake, request frames,
// and the 'repl' and 'note' frames that come back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace KadTest {

struct Frame {
  uint32_t tag = 0;
  uint32_t word = 0;  // txid of a reply, kind of a note
  std::vector<uint8_t> payload;
};

std::vector<uint8_t> Bytes(std::initializer_list<int> values);
std::vector<uint8_t> HandshakeBytes(const std::string& databasePath, uint32_t magic = 0x4B414443u);
std::vector<uint8_t> RequestBytes(uint32_t op, uint32_t txid, const std::vector<uint8_t>& payload);

class Client {
 public:
  Client() = default;
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connect(uint16_t port);
  // Connects and shakes hands; false unless the daemon answers "KADD".
  bool Open(uint16_t port, const std::string& databasePath);
  void Close();

  bool Send(const std::vector<uint8_t>& bytes);
  bool SendRequest(uint32_t op, uint32_t txid, const std::vector<uint8_t>& payload);
  // Exactly n bytes, or nothing within the time.
  std::optional<std::vector<uint8_t>> Receive(size_t n, int timeoutMs = 5000);
  std::optional<Frame> ReadFrame(int timeoutMs = 5000);
  // Sends a request and reads frames up to its reply; notes before it land
  // in notes. Null when the connection ends or times out first.
  std::optional<Frame> Call(uint32_t op, uint32_t txid, const std::vector<uint8_t>& payload,
                            std::vector<Frame>* notes = nullptr, int timeoutMs = 5000);
  // True when the daemon closes the connection within the time (no byte
  // arrives before the end).
  bool ClosedByPeer(int timeoutMs = 5000);

 private:
  int m_fd = -1;
};

}  // namespace KadTest
