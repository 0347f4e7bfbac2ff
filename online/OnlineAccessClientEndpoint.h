#pragma once
// The program's one session with the online-access server: login with the
// daemon's profile and credential and the server's challenge, the state
// scripts read, the send budgets, the server's packets, script messages and
// groups, and the messages kept for scripts that are not attached yet.
//
// Everything runs on the main thread, once a frame through Update; only the
// host-name lookup waits on the resolver thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "foundation/containers/KUID.h"
#include "online/DatagramSocket.h"
#include "online/TMEEndpoint.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/Rand.h"
#include "platform/zun/standard/String.h"
#include "soup/TDBTagHandle.h"

class KADTransfer;
class OnlineAccessClientBase;
class OnlineDaemonRequests;
class TStream;

class OnlineAccessClientEndpoint : public TMEEndpoint {
 public:
  static constexpr uint16_t kDefaultServerPort = 5251;
  static constexpr double kDefaultMinuteBudget = 300000.0;
  static constexpr double kDefaultHourBudget = 10800000.0;
  static constexpr double kReconnectDelay = 10.0;
  static constexpr double kCountdownFloor = -10.0;
  // Messages kept for clients not attached; the oldest go first, so a server
  // flooding messages for assets nobody runs cannot grow memory and the
  // cache file without end.
  static constexpr size_t kMaxStoredMessages = 1000;

  enum State : int32_t {
    kNoProfile = 0,
    kClosed = 1,
    kChallengeRefused = 2,
    kRefused = 3,
    kLinkLost = 5,
    kLoginUnderWay = 6,
    kOnline = 7,
  };

  // Packet types (first body byte).
  enum PacketType : uint8_t {
    kLoginChallenge = 1,
    kLoginAnswer = 2,
    kLoginAccepted = 3,
    kLoginAcceptedWithBudgets = 4,
    kPlainMessage = 10,
    kVersionedMessage = 11,
    kGroupJoined = 21,
    kGroupLeave = 22,
    kGroupUserChange = 23,
    kGroupMessagePacket = 24,
    kGroupSetModeFlags = 25,
    kGroupSetUserModeFlags = 26,
    kGroupJoin = 28,
    kGroupCreate = 29,
    kLoginHello = 31,
  };

  // Results of the message senders.
  enum SendResult : int { kSent = 0, kNotOnline = 1, kRefusedBySendLimits = 4 };

  // A user message: {KUID, name, soup} on the wire.
  class Message {
   public:
    Message() = default;
    virtual ~Message();
    virtual void Write(TStream& stream) const;
    virtual void Read(TStream& stream);

    Zun::String name;
    TDBTagHandle soup;
    KUID kuid;
  };

  // A message with a version and a flag, both carried unchanged.
  class VersionedMessage : public Message {
   public:
    VersionedMessage() = default;
    // Name, soup (shared) and KUID of message; version 0, flag false.
    explicit VersionedMessage(const Message& message);
    void Write(TStream& stream) const override;
    void Read(TStream& stream) override;

    uint32_t version = 0;
    bool flag = false;
  };

  // A group message: {KUID, sender, cookie, soup} on the wire.
  struct GroupMessage {
    Zun::PString cookie;
    Zun::String sender;
    TDBTagHandle soup;
    KUID kuid;

    void Write(TStream& stream) const;
    void Read(TStream& stream);
  };

  // A script group. Groups add and remove themselves; the endpoint never
  // destroys them.
  class OnlineGroup {
   public:
    virtual ~OnlineGroup();
    // True when this group sent the creation request with that id and has no
    // cookie yet.
    virtual bool IsWaitingForRequest(uint32_t requestId) = 0;
    // The group has this cookie now; the full user list follows in packet.
    virtual void OnConnected(const Zun::PString& cookie, TMEPacket& packet) = 0;
    // A user list of changes follows in packet.
    virtual void OnUserChange(TMEPacket& packet) = 0;
    virtual void OnDisconnected() = 0;
    virtual void OnClientRemoved(OnlineAccessClientBase* client) = 0;
    virtual bool HasCookie(const Zun::PString& cookie) = 0;
    virtual void OnMessage(std::unique_ptr<GroupMessage> message) = 0;
  };

  // Requests go to daemon (the daemon connection unless one is given); the
  // server is host:port (the online service's unless set).
  explicit OnlineAccessClientEndpoint(OnlineDaemonRequests* daemon = nullptr);
  ~OnlineAccessClientEndpoint() override;

  // The program-wide endpoint, made on first use. Its server comes from
  // KORVEX_ONLINE_HOST and KORVEX_ONLINE_PORT when they are set.
  static OnlineAccessClientEndpoint& Instance();

  void SetServer(const Zun::String& host, uint16_t port);
  const Zun::String& ServerHost() const { return m_serverHost; }
  uint16_t ServerPort() const { return m_serverPort; }

  // ---- session (login) -------------------------------------------------------
  // True when a login packet was queued.
  bool Connect(bool force);
  void Disconnect();
  void Update() override;
  // Made on first use: 8 characters, each 1..255.
  const Zun::String& GetSessionId();
  // Fewer than 8 characters: the challenge becomes empty (scrambling off)
  // and false.
  bool SetLoginChallenge(const Zun::String& text);
  void OpenSocket();
  // Points the peer at host:port and joins it to this endpoint's socket.
  void StartBackgroundJob(const Zun::String& host, uint16_t port);

  int32_t GetState() const { return m_state; }
  bool CanAccessMultiplayer() const { return m_multiplayer; }
  double MinuteBudget() const { return m_minuteBudget; }
  double HourBudget() const { return m_hourBudget; }
  double BytesThisMinute() const { return m_bytesThisMinute; }
  double BytesThisHour() const { return m_bytesThisHour; }
  double ReconnectCountdown() const { return m_reconnectCountdown; }
  bool HasLoginTransfer() const { return m_loginTransfer != nullptr; }
  DatagramSocket& Socket() { return m_socket; }

  // ---- messages and groups ---------------------------------------------------
  int SendMessage(const KUID& sender, const Zun::String& recipient, const TDBTagHandle& soup, bool flag);
  int SendGroupMessage(const KUID& sender, const Zun::String& cookie, const TDBTagHandle& soup);
  void SendLeaveGroup(const Zun::PString& cookie);
  bool SendGroupUserChange(const Zun::PString& cookie, uint8_t add, const Zun::String& user);
  bool SendSetModeFlags(const Zun::PString& cookie, uint32_t flags, uint32_t mask);
  bool SendSetUserModeFlags(const Zun::PString& cookie, const Zun::String& user, uint32_t flags, uint32_t mask);
  // False when the join was not queued; neverSendable (when given) then
  // tells a join no link could carry (a cookie too long for its field) from
  // one refused for now.
  bool SendJoinGroup(const Zun::PString& cookie, uint32_t flags, bool* neverSendable = nullptr);
  // The new request id, also when the queue refused the packet.
  uint32_t SendCreateGroup(uint32_t flags);

  void AddClient(OnlineAccessClientBase* client);
  void RemoveClient(OnlineAccessClientBase* client);
  OnlineAccessClientBase* FindClient(const KUID& kuid) const;
  size_t ClientCount() const { return m_clients.size(); }
  void AddGroup(OnlineGroup* group);
  void RemoveGroup(OnlineGroup* group);

  // ---- the message cache -----------------------------------------------------
  // u32 1, u32 count, then the stored messages as VersionedMessages.
  void WriteStoredOnlineMessages(TStream& stream) const;
  // A file of another version leaves the stored list alone; otherwise it
  // replaces it. Reading stops at the first damaged record, keeping what
  // came before it. False when the file is not a readable cache.
  bool ReadStoredOnlineMessages(TStream& stream);
  // The same on a file: written beside it under a temporary name and moved
  // over it, so a failed write leaves the old cache whole.
  bool WriteStoredOnlineMessagesFile(const Zun::FilePath& path) const;
  bool ReadStoredOnlineMessagesFile(const Zun::FilePath& path);
  size_t StoredMessageCount() const { return m_storedMessages.size(); }
  const Message& StoredMessage(size_t i) const { return *m_storedMessages[i]; }

 protected:
  void HandlePacket(TMEPacket& packet) override;
  void OnLinkClosed() override { OnLinkLost(); }
  void OnLinkLost();

 private:
  // A state that ends the login or the session it was in also ends every
  // group: each is told (OnDisconnected) and the endpoint forgets it.
  void SetState(int32_t state);
  void HandleLoginChallenge(TMEPacket& packet);
  void HandleLoginAccepted(TMEPacket& packet, bool withBudgets);
  void HandleMessage(TMEPacket& packet, bool versioned);
  void HandleGroupPacket(TMEPacket& packet, uint8_t type);
  OnlineGroup* FindGroupByCookie(const Zun::PString& cookie) const;
  // Queues a script message under the send budget; sender names the
  // caller in the log.
  int SendCounted(std::unique_ptr<TMEPacket> packet, const char* sender);
  // Queues a packet the server takes whole. A body over the server's receive
  // limit would be dropped there unacknowledged and resent until the link
  // closed, taking every later packet with it; a text cut by its field's
  // limit would arrive empty. Either is refused with a log line, as a full
  // queue is.
  // neverSendable (when given) is set when the packet itself was refused.
  bool QueueOwned(std::unique_ptr<TMEPacket> packet, const char* sender, bool* neverSendable = nullptr);
  void StoreMessage(std::unique_ptr<Message> message);
  // One line a frame for the stored messages the cap dropped since the last.
  void LogDroppedStoredMessages();
  void EndLoginTransfer();
  void DrainBudgets(float dt);

  OnlineDaemonRequests* const m_daemon;
  Zun::String m_serverHost;
  uint16_t m_serverPort = kDefaultServerPort;

  std::vector<OnlineGroup*> m_groups;
  double m_minuteBudget = kDefaultMinuteBudget;
  double m_hourBudget = kDefaultHourBudget;
  double m_reconnectCountdown = 0.0;
  int32_t m_state = kClosed;
  bool m_multiplayer = false;
  DatagramPeer m_peer;
  DatagramSocket m_socket;
  double m_lastUpdateTime = 0.0;
  double m_bytesThisHour = 0.0;
  double m_bytesThisMinute = 0.0;
  KADTransfer* m_loginTransfer = nullptr;
  // The login transfer finished well while the countdown still ran: the
  // retry waits for the countdown instead of being forgotten.
  bool m_loginTransferSucceeded = false;
  uint32_t m_requestCounter = 0;
  std::deque<std::unique_ptr<Message>> m_storedMessages;
  uint32_t m_droppedStoredMessages = 0;
  std::vector<OnlineAccessClientBase*> m_clients;
  Zun::String m_sessionId;
  Zun::Rand m_rand;
};

// An attached script client; its KUID routes received messages to it.
class OnlineAccessClientBase {
 public:
  virtual ~OnlineAccessClientBase();
  virtual void ReceiveMessage(std::unique_ptr<OnlineAccessClientEndpoint::Message> message) = 0;
  virtual KUID GetClientKUID() const = 0;
};
