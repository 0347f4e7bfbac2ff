/*
 * Carries datagrams between two in-memory ends and applies seeded faults on the way. Each end
 * forwards its calls to the shared pipe with its side number. A send is recorded first, may then
 * be dropped or doubled, and lands in the other side's inbox, from which that side's receive takes
 * the front. Nothing is delivered to a side that is closed.
 */
#include "LossyPipe.h"

#include <algorithm>
#include <cstring>

class LossyPipe::End final : public IDatagramTransport {
 public:
  End(LossyPipe& pipe, int side) : m_pipe(pipe), m_side(side) {}
  bool Open() override { return m_pipe.m_open[m_side] = true; }
  void Close() override { m_pipe.m_open[m_side] = false; }
  bool IsOpen() const override { return m_pipe.m_open[m_side]; }
  int32_t SendTo(const sockaddr_in& to, const uint8_t* data, uint32_t length) override {
    return m_pipe.Send(m_side, to, data, length);
  }
  int32_t ReceiveFrom(uint8_t* buffer, uint32_t room, sockaddr_in& from) override {
    return m_pipe.Receive(m_side, buffer, room, from);
  }

 private:
  LossyPipe& m_pipe;
  int m_side;
};

LossyPipe::LossyPipe(uint64_t seed) : m_rand(seed) {}

std::unique_ptr<IDatagramTransport> LossyPipe::MakeEnd(int side) { return std::make_unique<End>(*this, side); }

sockaddr_in LossyPipe::AddressOf(int side) { return MakeIPv4Address(0x7F000001u, static_cast<uint16_t>(40001 + side)); }

// The draw lies in [0, 1), so a rate of 1 always hits; a rate of 0 draws no number and leaves the
// random sequence where it was.
bool LossyPipe::Chance(double p) { return p > 0.0 && static_cast<double>(m_rand.Next32()) / 4294967296.0 < p; }

int32_t LossyPipe::Send(int side, const sockaddr_in& to, const uint8_t* data, uint32_t length) {
  if (!m_open[side]) return -1;
  if (m_failSends[side] > 0) {
    --m_failSends[side];
    return -1;
  }
  m_sent[side].emplace_back(data, data + length);
  const int other = 1 - side;
  // A datagram to another address or to a closed side vanishes, yet the sender is told it went, as
  // with UDP.
  if (!SameIPv4Address(to, AddressOf(other)) || !m_open[other]) return static_cast<int32_t>(length);
  if (Chance(m_faults.drop)) {
    ++m_tally.dropped;
    return static_cast<int32_t>(length);
  }
  const int copies = Chance(m_faults.duplicate) ? 2 : 1;
  if (copies == 2) ++m_tally.duplicated;
  for (int i = 0; i < copies; ++i) {
    Datagram datagram{AddressOf(side), std::vector<uint8_t>(data, data + length)};
    std::deque<Datagram>& inbox = m_inbox[other];
    if (!inbox.empty() && Chance(m_faults.reorder)) {
      // Picks a place 1 to 8 from the back, but no further than the inbox reaches: with 3 waiting,
      // a 3 puts the datagram in front of them all.
      const size_t back = 1 + m_rand.Next32() % std::min<size_t>(inbox.size(), 8);
      inbox.insert(inbox.end() - static_cast<std::ptrdiff_t>(back), std::move(datagram));
      ++m_tally.reordered;
    } else {
      inbox.push_back(std::move(datagram));
    }
  }
  return static_cast<int32_t>(length);
}

int32_t LossyPipe::Receive(int side, uint8_t* buffer, uint32_t room, sockaddr_in& from) {
  std::deque<Datagram>& inbox = m_inbox[side];
  if (!m_open[side] || inbox.empty()) return -1;
  Datagram datagram = std::move(inbox.front());
  inbox.pop_front();
  from = datagram.from;
  // What does not fit in the buffer is lost, since the datagram has already left the inbox.
  const uint32_t n = std::min<uint32_t>(room, static_cast<uint32_t>(datagram.bytes.size()));
  if (n) std::memcpy(buffer, datagram.bytes.data(), n);
  return static_cast<int32_t>(n);
}
