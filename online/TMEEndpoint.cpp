/*
 * Delivers packets reliably and in order over a datagram peer. QueuePacket scrambles a body and
 * queues it; SendQueuedPackets numbers it and keeps it pending until the other end acknowledges
 * it, while repeated calls to Update handle resends, owed acknowledgements, keep-alives and the
 * silence limit. Incoming datagrams enter through OnDatagram, are rebuilt from fragments where
 * needed, and reach HandlePacket strictly by sequence, with early ones held back. Callbacks may
 * close the link in the middle of this, so the receiving code compares m_linkGeneration before and
 * after them.
 */
#include "online/TMEEndpoint.h"

#include <algorithm>
#include <vector>

#include "foundation/threads/MainThread.h"
#include "online/DatagramSocket.h"

namespace {

// Resend delays by send count; entry 0 serves a packet never sent.
constexpr double kResendDelays[] = {2.0, 2.0, 4.0, 16.0, 32.0, 64.0};

// Sequences run from 1 to 255 and back to 1: 254, 255, 1. Zero is kept out because it marks
// acknowledgements and close notices.
uint8_t NextSequence(uint8_t sequence) { return sequence == 255 ? 1 : static_cast<uint8_t>(sequence + 1); }

// a - b on the 8-bit circle: negative when a lies behind b.
int8_t SequenceDistance(uint8_t a, uint8_t b) { return static_cast<int8_t>(static_cast<uint8_t>(a - b)); }

// Bits pushed out on the right come back on the left: 0x81 turned by 1 gives 0xC0.
uint8_t RotateRight(uint8_t value, uint32_t bits) {
  bits &= 7;
  return bits == 0 ? value : static_cast<uint8_t>((value >> bits) | (value << (8 - bits)));
}

// The key byte changes every 13 positions, the rotation every 7, and the low byte of the position
// is added. At position 20 that is the key's second byte (if it has one) turned by 2, plus 20. The
// key must not be empty, as its size is a divisor; both callers test that.
uint8_t MaskAt(const std::string& key, uint32_t position) {
  const auto k = static_cast<uint8_t>(key[(position / 13) % key.size()]);
  return static_cast<uint8_t>((position % 256) + RotateRight(k, (position / 7) % 8));
}

}  // namespace

TMEEndpoint::TMEEndpoint() : m_clock([] { return GetApplicationTimeF64(); }) {}

TMEEndpoint::~TMEEndpoint() {
  // A subclass is gone by now: the base's own OnLinkClosed runs here.
  CloseLink();
}

void TMEEndpoint::SetClock(Clock clock) {
  // An empty function brings back the application clock, so m_clock can be called without a test.
  m_clock = clock ? std::move(clock) : Clock([] { return GetApplicationTimeF64(); });
}

// A new key starts both directions at position 0, so the other end must change over at the same
// point of the stream. Packets already queued were scrambled under the former key and stay that
// way.
void TMEEndpoint::SetChallengeText(const std::string& challenge) {
  m_challenge = challenge;
  m_sendPosition = 0;
  m_receivePosition = 0;
}

std::string TMEEndpoint::ScrambleKey() const { return m_sessionId + m_challenge; }

uint32_t TMEEndpoint::ScrambleBytes(uint8_t* data, size_t length, const std::string& key, uint32_t position) {
  if (key.empty()) return position;
  for (size_t i = 0; i < length; ++i) {
    // The position advances by the scrambled byte, not by one, so each mask depends on everything
    // sent before. With the one-byte key 0x41 at position 0, the byte 0x10 becomes 0x51 and the
    // next position is 81.
    data[i] = static_cast<uint8_t>(data[i] ^ MaskAt(key, position));
    position += data[i];
  }
  return position;
}

uint32_t TMEEndpoint::UnscrambleBytes(uint8_t* data, size_t length, const std::string& key, uint32_t position) {
  if (key.empty()) return position;
  for (size_t i = 0; i < length; ++i) {
    // Kept before it is overwritten: the position has to move by the scrambled value, as it did
    // for the sender. In the example above 0x51 turns back into 0x10 and the position again
    // becomes 81.
    const uint8_t scrambled = data[i];
    data[i] = static_cast<uint8_t>(scrambled ^ MaskAt(key, position));
    position += scrambled;
  }
  return position;
}

std::vector<uint8_t> TMEEndpoint::PendingSequences() const {
  std::vector<uint8_t> sequences;
  for (const auto& packet : m_pending) sequences.push_back(packet->Sequence());
  return sequences;
}

// ---- link --------------------------------------------------------------------

void TMEEndpoint::AttachSocket(DatagramPeer* peer) {
  // The former link goes first, while m_peer still points to it, so its last packets and close
  // notice reach the right peer. This also runs OnLinkClosed when nothing was attached.
  CloseLink();
  const double now = Now();
  m_lastSendTime = now;
  m_lastReceiveTime = now;
  // Both directions begin at 1. Zero in the two acknowledgement fields means nothing has been
  // received, and ProcessAck at the other end ignores it.
  m_nextSendSequence = 1;
  m_expectedSequence = 1;
  m_lastReceived = 0;
  m_lastAckSent = 0;
  m_peer = peer;
  if (peer) {
    peer->receiver = &TMEEndpoint::OnDatagram;
    peer->receiverContext = this;
  }
}

void TMEEndpoint::CloseLink() {
  // Raised even without a peer, so a receiving method further up the stack notices that its state
  // has been emptied.
  ++m_linkGeneration;
  if (m_peer) {
    // A last attempt, as far as the pending window allows. The lists are emptied below, so nothing
    // sent here is repeated.
    SendQueuedPackets();
    SendClose();
    m_peer->receiver = nullptr;
    m_peer->receiverContext = nullptr;
    m_peer = nullptr;
  }
  DropAllPackets();
  // Called last, so the subclass finds the peer gone and the lists empty.
  OnLinkClosed();
}

void TMEEndpoint::DropAllPackets() {
  m_held.clear();
  m_pending.clear();
  m_queued.clear();
  m_assemblies.clear();
  // This is the sum of the assemblies' bytes and has to be cleared together with them.
  m_fragmentBytes = 0;
}

// ---- sending -----------------------------------------------------------------

bool TMEEndpoint::QueuePacket(std::unique_ptr<TMEPacket>& packet) {
  // On refusal the packet stays with the caller, which is why it comes in by reference.
  if (!packet || !m_peer || m_queued.size() > kMaxQueued) return false;
  // Scrambled once, in queue order, which is also the order of delivery at the other end. A resend
  // repeats the same bytes and does not move the position.
  if (IsScrambling())
    m_sendPosition = ScrambleBytes(packet->BodyData(), packet->BodyLength(), ScrambleKey(), m_sendPosition);
  m_queued.push_back(std::move(packet));
  return true;
}

void TMEEndpoint::SendQueuedPackets() {
  while (m_pending.size() < kMaxPending && !m_queued.empty()) {
    std::unique_ptr<TMEPacket> packet = std::move(m_queued.front());
    m_queued.pop_front();
    packet->SetSequence(m_nextSendSequence);
    m_nextSendSequence = NextSequence(m_nextSendSequence);
    // The number is used up even when sending fails, so the packet joins the pending list either
    // way and Update tries it again later.
    const bool sent = TransmitPacket(*packet);
    m_pending.push_back(std::move(packet));
    if (!sent) break;
  }
}

bool TMEEndpoint::TransmitPacket(TMEPacket& packet) {
  if (!m_peer) return false;
  const double now = Now();
  // Count and time are set before the attempt, so a failed send also waits for its delay and
  // counts towards kMaxSends. The acknowledgement is renewed on each resend.
  packet.SetSendCount(static_cast<uint8_t>(packet.SendCount() + 1));
  packet.SetSendTime(now);
  packet.SetAcknowledgement(m_lastReceived);
  bool sent = false;
  if (packet.Sequence() == 0 || m_transmitMode == kModeWhole)
    sent = SendWhole(packet);
  else if (m_transmitMode == kModeFragments)
    sent = SendFragments(packet);
  if (sent) {
    m_lastSendTime = now;
    // Each packet carries the latest acknowledgement, so a successful send settles the one that
    // was owed.
    m_lastAckSent = m_lastReceived;
  }
  return sent;
}

bool TMEEndpoint::SendDatagram(const uint8_t* data, uint32_t length) {
  return m_peer && m_peer->socket && m_peer->socket->SendTo(*m_peer, data, length);
}

bool TMEEndpoint::SendWhole(TMEPacket& packet) {
  const uint32_t length = packet.BodyLength();
  std::vector<uint8_t> datagram(TMEPacket::kWholeHeaderLength + static_cast<size_t>(length));
  datagram[0] = packet.Sequence();
  datagram[1] = packet.Acknowledgement();
  std::copy_n(packet.BodyData(), length, datagram.begin() + TMEPacket::kWholeHeaderLength);
  return SendDatagram(datagram.data(), static_cast<uint32_t>(datagram.size()));
}

bool TMEEndpoint::SendFragments(TMEPacket& packet) {
  const uint32_t length = packet.BodyLength();
  const uint32_t count = CountFragments(length);
  if (count > TMEPacket::kMaxFragments) return false;
  std::vector<uint8_t> datagram(TMEPacket::kFragmentHeaderLength + TMEPacket::kMaxFragmentPayload);
  datagram[0] = packet.Sequence();
  datagram[1] = packet.Acknowledgement();
  const uint8_t* body = packet.BodyData();
  uint32_t remaining = length;
  for (uint32_t i = 0; i < count; ++i) {
    // Even cut: what is left shared by the fragments still to make.
    const uint32_t size = remaining / (count - i);
    datagram[2] = static_cast<uint8_t>(i | (i + 1 == count ? TMEPacket::kLastFragmentBit : 0));
    std::copy_n(body + (length - remaining), size, datagram.begin() + TMEPacket::kFragmentHeaderLength);
    if (!SendDatagram(datagram.data(), TMEPacket::kFragmentHeaderLength + size)) return false;
    remaining -= size;
  }
  return true;
}

// Sequence 0 with no body is a bare acknowledgement, and with a one-byte body a close notice.
// Neither joins the pending list, so neither is resent.
bool TMEEndpoint::SendAck() {
  TMEPacket ack;
  return TransmitPacket(ack);
}

bool TMEEndpoint::SendClose() {
  TMEPacket notice;
  notice.WriteU8(0);
  return TransmitPacket(notice);
}

// ---- the frame step ----------------------------------------------------------

void TMEEndpoint::Update() {
  if (!m_peer) return;
  const double now = Now();
  for (auto& packet : m_pending) {
    const uint8_t sends = packet->SendCount();
    // Indexed by sends made so far: 2.0 after the first, 4.0 after the second, and 64.0 from the
    // fifth on. At most one overdue packet is dealt with per call.
    const double delay = kResendDelays[std::min<size_t>(sends, std::size(kResendDelays) - 1)];
    if (now - packet->SendTime() > delay) {
      if (sends >= kMaxSends)
        CloseLink();  // empties the pending list: nothing of it is touched after
      else
        TransmitPacket(*packet);
      return;
    }
  }
  SendQueuedPackets();
  // The wait gives an outgoing packet the chance to carry the acknowledgement instead.
  if (m_lastReceived != m_lastAckSent && now - m_lastSendTime > kAckDelay) {
    SendAck();
    return;
  }
  if (now - m_lastSendTime > kKeepAliveInterval) {
    SendAck();
    return;
  }
  if (now - m_lastReceiveTime > kSilenceLimit) CloseLink();
}

// ---- receiving ---------------------------------------------------------------

void TMEEndpoint::OnDatagram(void* context, const uint8_t* data, uint32_t length) {
  // The context is the endpoint that AttachSocket registered; CloseLink clears it again.
  static_cast<TMEEndpoint*>(context)->ReceiveDatagram(data, length);
}

void TMEEndpoint::ReceiveDatagram(const uint8_t* data, uint32_t length) {
  if (length == 0 || !data) return;
  if (m_transmitMode == kModeWhole)
    ReceiveWhole(data, length);
  else if (m_transmitMode == kModeFragments)
    data[0] == 0 ? ReceiveWhole(data, length) : ReceiveFragment(data, length);
}

void TMEEndpoint::ReceiveWhole(const uint8_t* data, uint32_t length) {
  if (length < TMEPacket::kWholeHeaderLength) return;
  const uint32_t bodyLength = length - TMEPacket::kWholeHeaderLength;
  if (bodyLength > TMEPacket::kMaxBodyLength) return;  // would be dropped unread anyway
  auto packet = std::make_unique<TMEPacket>();
  packet->SetSequence(data[0]);
  packet->SetAcknowledgement(data[1]);
  packet->ReplaceBody(data + TMEPacket::kWholeHeaderLength, bodyLength);
  AcceptPacket(std::move(packet));
}

// Zero differs from the last received sequence once there is one, so Update sees an
// acknowledgement owed.
void TMEEndpoint::NoteOldSequence(uint8_t sequence) {
  // The peer is resending what was delivered already: its acknowledgement
  // went missing, so one is owed again.
  if (SequenceDistance(sequence, m_lastAckSent) <= 0) m_lastAckSent = 0;
}

void TMEEndpoint::ReceiveFragment(const uint8_t* data, uint32_t length) {
  if (length < TMEPacket::kFragmentHeaderLength) return;
  const uint8_t sequence = data[0];
  // ProcessAck may run OnPacketDelivered, which can close the link; this datagram then belongs to
  // a link that is gone.
  const uint32_t generation = m_linkGeneration;
  ProcessAck(data[1]);
  if (generation != m_linkGeneration) return;
  if (SequenceDistance(sequence, m_expectedSequence) < 0) {
    NoteOldSequence(sequence);
    return;
  }
  // The packet is complete and waiting its turn; a repeated fragment would only begin a second
  // assembly.
  if (m_held.count(sequence)) return;
  std::unique_ptr<TMEPacket> packet = AddFragment(sequence, data[2], data + TMEPacket::kFragmentHeaderLength,
                                                  length - TMEPacket::kFragmentHeaderLength);
  if (!packet) return;
  packet->SetSequence(sequence);
  AcceptPacket(std::move(packet));
}

void TMEEndpoint::DropAssembly(uint8_t sequence) {
  const auto it = m_assemblies.find(sequence);
  if (it == m_assemblies.end()) return;
  m_fragmentBytes -= it->second.bytes;
  m_assemblies.erase(it);
}

bool TMEEndpoint::MakeFragmentRoom(uint8_t sequence, size_t growth) {
  // Room is taken from the assemblies farthest ahead, never from one nearer
  // than the fragment's own packet, so a peer that floods sequences ahead
  // cannot keep the next in-order packet from being rebuilt.
  const int8_t own = SequenceDistance(sequence, m_expectedSequence);
  // With sequence 10 expected and a fragment of 12, an assembly for 20 may be dropped but one for
  // 11 may not. If that frees too little, the fragment is refused. Zero can stand for "none found"
  // because AddFragment takes no sequence 0.
  while (m_fragmentBytes + growth > kMaxPendingFragmentBytes) {
    uint8_t farthest = 0;
    int best = own;
    for (const auto& [candidate, assembly] : m_assemblies) {
      const int distance = SequenceDistance(candidate, m_expectedSequence);
      if (candidate != sequence && distance > best) {
        best = distance;
        farthest = candidate;
      }
    }
    if (farthest == 0) return false;
    DropAssembly(farthest);
  }
  return true;
}

std::unique_ptr<TMEPacket> TMEEndpoint::AddFragment(uint8_t sequence, uint8_t fragmentByte, const uint8_t* payload,
                                                    uint32_t length) {
  if (sequence == 0) return nullptr;
  // No sender of this protocol makes a larger fragment; one that claims to
  // is not kept.
  if (length > TMEPacket::kMaxFragmentPayload) return nullptr;
  const uint32_t index = fragmentByte & TMEPacket::kFragmentIndexMask;
  size_t held = 0;
  // A repeated fragment replaces the earlier copy, so only the difference counts: with 900 held,
  // 450 bytes in place of 400 make 950 and need room for 50.
  size_t replaced = 0;
  if (const auto it = m_assemblies.find(sequence); it != m_assemblies.end()) {
    held = it->second.bytes;
    const auto& blocks = it->second.blocks;
    if (index < blocks.size() && blocks[index]) replaced = blocks[index]->size();
  }
  // A body past the limit would be dropped once whole: stop collecting it.
  if (held - replaced + length > TMEPacket::kMaxBodyLength) {
    DropAssembly(sequence);
    return nullptr;
  }
  if (length > replaced && !MakeFragmentRoom(sequence, length - replaced)) return nullptr;

  // Created only after the room is found, so a refused fragment leaves no empty entry behind.
  FragmentAssembly& assembly = m_assemblies[sequence];
  // Only the last fragment reveals the count: index 2 with the bit set means 3. Fragments may
  // arrive in whatever order, and a count of 0 means the last is still to come.
  if (fragmentByte & TMEPacket::kLastFragmentBit) assembly.expectedCount = static_cast<uint8_t>(index + 1);
  if (assembly.blocks.size() <= index) assembly.blocks.resize(index + 1);
  assembly.blocks[index] = std::make_unique<std::vector<uint8_t>>(payload, payload + length);
  assembly.bytes = assembly.bytes - replaced + length;
  m_fragmentBytes = m_fragmentBytes - replaced + length;

  const uint32_t count = assembly.expectedCount;
  if (count == 0 || assembly.blocks.size() < count) return nullptr;
  for (uint32_t i = 0; i < count; ++i)
    if (!assembly.blocks[i]) return nullptr;
  auto packet = std::make_unique<TMEPacket>();
  for (uint32_t i = 0; i < count; ++i) {
    const std::vector<uint8_t>& block = *assembly.blocks[i];
    if (!block.empty()) packet->WriteBytes(block.data(), static_cast<uint32_t>(block.size()));
  }
  packet->Rewind();
  DropAssembly(sequence);
  return packet;
}

void TMEEndpoint::AcceptPacket(std::unique_ptr<TMEPacket> packet) {
  if (packet->BodyLength() > TMEPacket::kMaxBodyLength) return;
  const uint32_t generation = m_linkGeneration;
  ProcessAck(packet->Acknowledgement());
  if (generation != m_linkGeneration) return;

  const uint8_t sequence = packet->Sequence();
  if (sequence == 0) {
    if (packet->BodyLength() == 0)
      m_lastReceiveTime = Now();
    else if (packet->BodyLength() == 1)
      CloseLink();
    return;
  }

  const int8_t distance = SequenceDistance(sequence, m_expectedSequence);
  if (distance < 0) {
    NoteOldSequence(sequence);
    return;
  }
  if (distance > 0) {
    // An early packet that finds no place is dropped without being acknowledged, so the other end
    // sends it again.
    if (m_held.count(sequence) || m_held.size() >= kMaxHeld) return;
    m_held.emplace(sequence, std::move(packet));
    return;
  }

  while (packet) {
    if (m_lastReceived == m_lastAckSent) m_lastSendTime = Now();  // the standalone ack waits a full second
    // Set before the handler runs, so a reply sent from inside it already acknowledges this
    // packet.
    m_lastReceived = m_expectedSequence;
    // Done at delivery and not on arrival, because the position depends on all bytes of the
    // packets before.
    if (IsScrambling())
      m_receivePosition = UnscrambleBytes(packet->BodyData(), packet->BodyLength(), ScrambleKey(), m_receivePosition);
    packet->Rewind();
    HandlePacket(*packet);
    packet.reset();
    // The handler may have closed the link (and dropped every held packet).
    if (generation != m_linkGeneration) return;
    m_expectedSequence = NextSequence(m_expectedSequence);
    // This number lay behind the window until now and has just become the farthest one ahead, so
    // what is kept under it is left over from an earlier round. Expecting 11 clears 138; expecting
    // 129 gives 0, which is no sequence, so 1 is cleared.
    uint8_t stale = static_cast<uint8_t>(m_expectedSequence + 127);
    if (stale == 0) stale = 1;
    m_held.erase(stale);
    DropAssembly(stale);
    const auto next = m_held.find(m_expectedSequence);
    if (next != m_held.end()) {
      packet = std::move(next->second);
      m_held.erase(next);
    }
  }
  m_lastReceiveTime = Now();
}

void TMEEndpoint::ProcessAck(uint8_t ack) {
  if (ack == 0) return;
  std::vector<std::unique_ptr<TMEPacket>> released;
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    // One acknowledgement covers everything up to it: 7 releases 5, 6 and 7 and leaves 8 pending.
    if (SequenceDistance((*it)->Sequence(), ack) <= 0) {
      released.push_back(std::move(*it));
      it = m_pending.erase(it);
    } else {
      ++it;
    }
  }
  // Reported only after the walk is over, since OnPacketDelivered may change or empty the pending
  // list.
  for (const auto& packet : released)
    if (packet->DeliveryToken() != 0) OnPacketDelivered(packet->DeliveryToken());
}
