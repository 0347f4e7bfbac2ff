#pragma once
// A client of the real daemon that hands commands to the daemon's command
// host through the daemon's test relay (operation 9001), as the daemon's own
// callers would, and reads the answers.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/KadTestClient.h"

namespace e2e {

constexpr uint32_t kOpRelayToHost = 9001;
constexpr uint32_t kOpCloseDaemon = 270;
constexpr uint32_t kNoteMessages = 3;

struct Relay {
  bool answered = false;
  std::vector<uint8_t> answer;
};

class HostClient {
 public:
  bool Open(uint16_t port, const std::string& database) { return m_client.Open(port, database); }

  // The daemon relays command to its host; not answered when it has none.
  Relay Send(const std::vector<uint8_t>& command) {
    std::vector<KadTest::Frame> notes;
    const auto reply = m_client.Call(kOpRelayToHost, ++m_txid, command, &notes, 60000);
    Relay relay;
    if (!reply) return relay;
    relay.answered = true;
    for (const KadTest::Frame& note : notes)
      if (note.word == kNoteMessages) relay.answered = false;
    relay.answer = reply->payload;
    return relay;
  }

  // Waits until a host has registered (an unknown command is answered).
  bool WaitForHost() {
    for (int i = 0; i < 600; ++i) {
      if (Send(KadTest::Writer().U32(4).Bytes()).answered) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  bool CloseDaemon() { return m_client.Call(kOpCloseDaemon, ++m_txid, {}).has_value(); }

 private:
  KadTest::Client m_client;
  uint32_t m_txid = 0;
};

// Reads the results log at the front of an answer; its texts.
inline std::vector<std::string> ReadLog(KadTest::Reader& r) {
  std::vector<std::string> texts;
  r.U32();
  const uint32_t n = r.U32();
  for (uint32_t i = 0; i < n && r.Ok(); ++i) {
    r.U32();
    texts.push_back(r.Str());
    if (r.U32() != 0) {
      r.Str();
      r.Str();
    }
  }
  return texts;
}

}  // namespace e2e
