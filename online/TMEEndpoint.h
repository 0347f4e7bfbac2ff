#pragma once
// The reliable-datagram endpoint: an ordered, acknowledged stream of
// TMEPackets between this program and one peer over a datagram socket.
//
// Outgoing packets are numbered 1..255 (0 marks unsequenced control packets),
// resent on a growing timetable until acknowledged, and cut into fragments
// in transmit mode 1. Received packets reach HandlePacket strictly in
// sequence order, early ones waiting in a held list. Once a challenge is set
// bodies travel scrambled. Everything runs on the thread that drives Update
// and the socket; there are no locks.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "online/TMEPacket.h"

struct DatagramPeer;

class TMEEndpoint {
 public:
  // Limits of the three packet lists.
  static constexpr size_t kMaxHeld = 128;
  static constexpr size_t kMaxPending = 60;
  static constexpr size_t kMaxQueued = 1000;
  // Sends of one packet before the link is given up.
  static constexpr uint8_t kMaxSends = 5;
  static constexpr double kAckDelay = 1.0;
  static constexpr double kKeepAliveInterval = 30.0;
  static constexpr double kSilenceLimit = 300.0;
  // Bytes of partly received fragments one peer may leave waiting: room for
  // a full window of largest bodies, far below what a bogus peer could
  // otherwise pile up (127 indices of 100,000-byte datagrams per sequence).
  static constexpr size_t kMaxPendingFragmentBytes = kMaxPending * (TMEPacket::kMaxBodyLength + 1469) + 65536;

  enum TransmitMode : int32_t { kModeWhole = 0, kModeFragments = 1 };

  // Seconds; the program clock unless another is installed.
  using Clock = std::function<double()>;

  TMEEndpoint();
  virtual ~TMEEndpoint();
  TMEEndpoint(const TMEEndpoint&) = delete;
  TMEEndpoint& operator=(const TMEEndpoint&) = delete;

  // Clock-driven work, once a frame: at most one resend, else the queue
  // drain, then a standalone or keep-alive acknowledgement, or the silence
  // limit.
  virtual void Update();

  // Takes the packet (true) unless there is no link or the queue is full;
  // on false it stays with the caller. Scrambles the body when scrambling is on.
  bool QueuePacket(std::unique_ptr<TMEPacket>& packet);
  // Starts a fresh link with peer (after closing the old one); the peer's
  // datagrams come to this endpoint from now on.
  void AttachSocket(DatagramPeer* peer);
  // Sends what is queued and the close notice when linked, then drops every
  // packet and partial packet and calls OnLinkClosed.
  void CloseLink();

  void SetTransmitMode(int32_t mode) { m_transmitMode = mode; }
  int32_t TransmitMode() const { return m_transmitMode; }
  void SetClock(Clock clock);
  double Now() const { return m_clock(); }

  // Scrambling key parts. Setting the challenge restarts both scrambler
  // positions; an empty challenge turns scrambling off.
  void SetSessionId(const std::string& sessionId) { m_sessionId = sessionId; }
  const std::string& SessionId() const { return m_sessionId; }
  void SetChallengeText(const std::string& challenge);
  const std::string& ChallengeText() const { return m_challenge; }
  bool IsScrambling() const { return !m_challenge.empty(); }

  // The receiver installed in the attached peer.
  static void OnDatagram(void* context, const uint8_t* data, uint32_t length);
  void ReceiveDatagram(const uint8_t* data, uint32_t length);

  // The body transform: key byte (p / 13) mod L rotated right by (p / 7)
  // mod 8, plus p, XORed in; p then grows by the scrambled byte. Returns the
  // position after the bytes.
  static uint32_t ScrambleBytes(uint8_t* data, size_t length, const std::string& key, uint32_t position);
  static uint32_t UnscrambleBytes(uint8_t* data, size_t length, const std::string& key, uint32_t position);

  // State, for the client and for tests.
  DatagramPeer* Peer() const { return m_peer; }
  uint8_t NextSendSequence() const { return m_nextSendSequence; }
  uint8_t ExpectedSequence() const { return m_expectedSequence; }
  uint8_t LastReceived() const { return m_lastReceived; }
  uint8_t LastAckSent() const { return m_lastAckSent; }
  double LastSendTime() const { return m_lastSendTime; }
  double LastReceiveTime() const { return m_lastReceiveTime; }
  size_t HeldCount() const { return m_held.size(); }
  size_t PendingCount() const { return m_pending.size(); }
  size_t QueuedCount() const { return m_queued.size(); }
  size_t AssemblyCount() const { return m_assemblies.size(); }
  size_t PendingFragmentBytes() const { return m_fragmentBytes; }
  uint32_t SendPosition() const { return m_sendPosition; }
  uint32_t ReceivePosition() const { return m_receivePosition; }
  // Sequences of the pending packets, in send order.
  std::vector<uint8_t> PendingSequences() const;

 protected:
  // Each in-order packet, unscrambled; the endpoint destroys it afterwards.
  // The handler may queue packets, and may even close the link.
  virtual void HandlePacket(TMEPacket& packet) = 0;
  virtual void OnLinkClosed() {}
  // An acknowledged packet that carried a delivery token.
  virtual void OnPacketDelivered(uint32_t token) { (void)token; }

  void SendQueuedPackets();
  bool TransmitPacket(TMEPacket& packet);
  bool SendAck();
  bool SendClose();
  void ProcessAck(uint8_t ack);

 private:
  // A packet being rebuilt from fragments. A block may be present and
  // empty: a zero-length fragment counts as received.
  struct FragmentAssembly {
    uint8_t expectedCount = 0;  // 0 until the last fragment came
    std::vector<std::unique_ptr<std::vector<uint8_t>>> blocks;
    size_t bytes = 0;
  };

  bool SendWhole(TMEPacket& packet);
  bool SendFragments(TMEPacket& packet);
  bool SendDatagram(const uint8_t* data, uint32_t length);
  void ReceiveWhole(const uint8_t* data, uint32_t length);
  void ReceiveFragment(const uint8_t* data, uint32_t length);
  std::unique_ptr<TMEPacket> AddFragment(uint8_t sequence, uint8_t fragmentByte, const uint8_t* payload,
                                         uint32_t length);
  void AcceptPacket(std::unique_ptr<TMEPacket> packet);
  void NoteOldSequence(uint8_t sequence);
  void DropAssembly(uint8_t sequence);
  bool MakeFragmentRoom(uint8_t sequence, size_t growth);
  void DropAllPackets();
  std::string ScrambleKey() const;

  uint8_t m_nextSendSequence = 1;
  uint8_t m_expectedSequence = 1;
  uint8_t m_lastReceived = 0;
  uint8_t m_lastAckSent = 0;
  double m_lastSendTime = 0.0;
  double m_lastReceiveTime = 0.0;
  std::map<uint8_t, std::unique_ptr<TMEPacket>> m_held;
  std::deque<std::unique_ptr<TMEPacket>> m_pending;
  std::deque<std::unique_ptr<TMEPacket>> m_queued;
  DatagramPeer* m_peer = nullptr;
  int32_t m_transmitMode = kModeWhole;
  std::map<uint8_t, FragmentAssembly> m_assemblies;
  size_t m_fragmentBytes = 0;
  std::string m_sessionId;
  std::string m_challenge;
  uint32_t m_sendPosition = 0;
  uint32_t m_receivePosition = 0;
  // Moves on with every CloseLink, so a delivery loop notices that its
  // handler closed the link under it.
  uint32_t m_linkGeneration = 0;
  Clock m_clock;
};
