#pragma once
// An in-memory datagram link between two sockets, with seeded loss,
// duplication and reordering, for driving endpoints without a network.
// Single-threaded: both ends are used from the test's thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "online/DatagramTransport.h"
#include "platform/zun/standard/Rand.h"

class LossyPipe {
 public:
  struct Faults {
    double drop = 0.0;       // chance a datagram is lost
    double duplicate = 0.0;  // chance it arrives twice
    double reorder = 0.0;    // chance it jumps ahead of some already waiting
  };

  explicit LossyPipe(uint64_t seed = 1);

  // The two ends, 0 and 1, each with its own address; a socket owns the
  // transport, the pipe must outlive it.
  std::unique_ptr<IDatagramTransport> MakeEnd(int side);
  static sockaddr_in AddressOf(int side);

  void SetFaults(const Faults& faults) { m_faults = faults; }
  // Every datagram handed to the pipe by side, whether it got through or not.
  const std::vector<std::vector<uint8_t>>& Sent(int side) const { return m_sent[side]; }
  void ClearSent() {
    m_sent[0].clear();
    m_sent[1].clear();
  }
  size_t Waiting(int side) const { return m_inbox[side].size(); }
  // What the faults did so far.
  struct Tally {
    size_t dropped = 0, duplicated = 0, reordered = 0;
  };
  const Tally& Faulted() const { return m_tally; }
  // The next send from side fails (as a full socket would).
  void FailSends(int side, int count) { m_failSends[side] = count; }

 private:
  class End;
  struct Datagram {
    sockaddr_in from;
    std::vector<uint8_t> bytes;
  };

  int32_t Send(int side, const sockaddr_in& to, const uint8_t* data, uint32_t length);
  int32_t Receive(int side, uint8_t* buffer, uint32_t room, sockaddr_in& from);
  bool Chance(double p);

  Zun::Rand m_rand;
  Faults m_faults;
  Tally m_tally;
  std::deque<Datagram> m_inbox[2];
  std::vector<std::vector<uint8_t>> m_sent[2];
  int m_failSends[2] = {0, 0};
  bool m_open[2] = {false, false};
};
