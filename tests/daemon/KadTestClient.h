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

// Payload bytes written field by field, as the client's streams write them.
class Writer {
 public:
  Writer& U8(uint8_t v);
  Writer& U32(uint32_t v);
  Writer& U64(uint64_t v);
  // u32 content, u32 version << 25 | user (25 bits).
  Writer& Kuid(int32_t user, int32_t content, int32_t version = 0);
  Writer& NullKuid() { return Kuid(-1, -1, 127); }
  // u32 byte count + bytes.
  Writer& Str(const std::string& text);
  // u32 count + 1, bytes, a zero byte.
  Writer& PStr(const std::string& text);
  Writer& Raw(const std::vector<uint8_t>& bytes);
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
};

struct WireKuid {
  int32_t user = -1;
  int32_t content = -1;
  int32_t version = 127;
  bool operator==(const WireKuid&) const = default;
};

// Reply fields read in order; a read past the end gives zeros and makes
// Ok() false.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
  uint8_t U8();
  bool Bool() { return U8() != 0; }
  uint32_t U32();
  uint64_t U64();
  float F32();
  WireKuid Kuid();
  // Either string form: the text runs to its first zero byte.
  std::string Str();
  std::vector<WireKuid> KuidList();
  bool Ok() const { return m_ok; }
  bool AtEnd() const { return m_at == m_bytes.size(); }

 private:
  bool Take(size_t n);
  std::vector<uint8_t> m_bytes;
  size_t m_at = 0;
  bool m_ok = true;
};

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
  // arrives before the end, or it is reset).
  bool ClosedByPeer(int timeoutMs = 5000);
  // Bytes sent that the daemon has not read yet (they wait in the
  // system's buffers).
  size_t Unsent() const;
  // Ends the connection both ways; a Send blocked on another thread returns.
  void Shutdown();

 private:
  int m_fd = -1;
};

}  // namespace KadTest
