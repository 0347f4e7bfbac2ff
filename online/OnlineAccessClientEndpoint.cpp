#include "online/OnlineAccessClientEndpoint.h"

#include <cstdlib>
#include <random>

#include "foundation/files/LogMessage.h"
#include "foundation/threads/MainThread.h"
#include "foundation/transports/Network.h"
#include "foundation/compression/URLParts.h"
#include "online/DatagramTransport.h"
#include "online/OnlineDaemonRequests.h"

namespace {

// No online service answers this program; the real host is set through
// KORVEX_ONLINE_HOST (or SetServer).
constexpr const char* kOnlineServiceHost = "online.korvex.invalid";
constexpr size_t kSessionIdLength = 8;
constexpr size_t kMinChallengeLength = 8;
constexpr uint32_t kLoginTransferOption = 2;
constexpr uint8_t kLoginHelloTrailer = 4;

uint64_t RandomSeed() {
  std::random_device device;
  return (static_cast<uint64_t>(device()) << 32) ^ device();
}

}  // namespace

OnlineAccessClientBase::~OnlineAccessClientBase() = default;
OnlineAccessClientEndpoint::OnlineGroup::~OnlineGroup() = default;

OnlineAccessClientEndpoint::OnlineAccessClientEndpoint(OnlineDaemonRequests* daemon)
    : m_daemon(daemon ? daemon : &DaemonOnlineRequests()), m_serverHost(kOnlineServiceHost), m_rand(RandomSeed()) {
  // The host lookup needs the resolver, which runs while references are held.
  AddNetworkReference();
}

OnlineAccessClientEndpoint::~OnlineAccessClientEndpoint() {
  // Groups outliving their endpoint are not told of its end.
  m_groups.clear();
  Disconnect();
  m_storedMessages.clear();
  m_clients.clear();
  m_socket.Close();
  if (m_peer.socket) m_peer.socket->RemovePeer(&m_peer);
  ReleaseNetworkReference();
}

OnlineAccessClientEndpoint& OnlineAccessClientEndpoint::Instance() {
  // Never destroyed: the program ends without exit-time destructors, and the
  // network state the destructor releases may be gone by then.
  static OnlineAccessClientEndpoint* endpoint = [] {
    auto* made = new OnlineAccessClientEndpoint;
    const char* host = std::getenv("KORVEX_ONLINE_HOST");
    const char* port = std::getenv("KORVEX_ONLINE_PORT");
    long number = port ? std::strtol(port, nullptr, 10) : 0;
    made->SetServer(host && *host ? Zun::String(host) : made->ServerHost(),
                    number > 0 && number <= 65535 ? static_cast<uint16_t>(number) : kDefaultServerPort);
    return made;
  }();
  return *endpoint;
}

void OnlineAccessClientEndpoint::SetServer(const Zun::String& host, uint16_t port) {
  m_serverHost = host;
  m_serverPort = port;
}

// ---- session id, challenge, socket ---------------------------------------------

const Zun::String& OnlineAccessClientEndpoint::GetSessionId() {
  if (m_sessionId.IsEmpty()) {
    char id[kSessionIdLength];
    for (char& c : id) c = static_cast<char>(m_rand.NextInt(255) + 1);
    m_sessionId.Assign(id, kSessionIdLength);
    SetSessionId(std::string(id, kSessionIdLength));
  }
  return m_sessionId;
}

bool OnlineAccessClientEndpoint::SetLoginChallenge(const Zun::String& text) {
  GetSessionId();  // the scrambling key starts with it
  if (text.Length() < kMinChallengeLength) {
    SetChallengeText(std::string());
    return false;
  }
  SetChallengeText(std::string(text.c_str(), text.Length()));
  return true;
}

void OnlineAccessClientEndpoint::OpenSocket() { m_socket.Open(); }

void OnlineAccessClientEndpoint::StartBackgroundJob(const Zun::String& host, uint16_t port) {
  if (m_peer.socket) m_peer.socket->RemovePeer(&m_peer);
  // A name that does not resolve leaves no address to send to (port 0: every
  // send fails, rather than reaching whatever listens on this machine); the
  // login then dies by the resend limit, so at least say why.
  if (!ResolveHostName(host.c_str(), port, &m_peer.address)) {
    LogMessage("OnlineAccessClientEndpoint::StartBackgroundJob> could not resolve the online service host '%s'",
               host.c_str());
    m_peer.address = MakeIPv4Address(0, 0);
  }
  m_socket.AddPeer(&m_peer);
}

// ---- connect and disconnect ------------------------------------------------------

bool OnlineAccessClientEndpoint::Connect(bool force) {
  if (!force && (m_state == kOnline || m_state == kLoginUnderWay)) return false;
  if (m_daemon->GetOnlineServiceRecord().IsEmpty()) {
    LogMessage("OnlineAccessClientEndpoint::Connect> empty profile name");
    SetState(kNoProfile);
    return false;
  }
  Disconnect();
  m_state = kLoginUnderWay;
  if (m_loginTransfer) return false;

  const Zun::String credential = m_daemon->GetOnlineCredential();
  if (credential.IsEmpty()) {
    // The daemon obtains a credential; Update logs in again when it is done.
    URLParts url;
    ParseURL("vxlogin://", url);
    m_loginTransfer = m_daemon->BeginTransfer(url, kLoginTransferOption);
    return false;
  }

  OpenSocket();
  SetTransmitMode(kModeFragments);
  StartBackgroundJob(m_serverHost, m_serverPort);
  AttachSocket(&m_peer);
  m_state = kLoginUnderWay;  // the attach closed the old link, which may have said "lost"
  SetLoginChallenge(Zun::String());

  auto hello = std::make_unique<TMEPacket>();
  hello->WriteU8(kLoginHello);
  WritePacketString(*hello, m_daemon->GetOnlineServiceRecord());
  WritePacketString(*hello, GetMainThreadName());
  hello->WriteF32(GetApplicationInfoFloat());
  hello->WriteU32(GetApplicationInfoNumber());
  hello->WriteU8(GetApplicationInfoFlag() ? 1 : 0);
  WritePacketString(*hello, GetSessionId());
  hello->WriteU8(kLoginHelloTrailer);
  return QueueOwned(std::move(hello), "Connect");
}

void OnlineAccessClientEndpoint::EndLoginTransfer() {
  m_loginTransferSucceeded = false;
  if (!m_loginTransfer) return;
  m_daemon->EndTransfer(m_loginTransfer);
  m_loginTransfer = nullptr;
}

void OnlineAccessClientEndpoint::Disconnect() {
  EndLoginTransfer();
  CloseLink();
  if (m_peer.socket) m_peer.socket->RemovePeer(&m_peer);
  SetState(kClosed);
}

void OnlineAccessClientEndpoint::SetState(int32_t state) {
  const bool hadSession = m_state == kLoginUnderWay || m_state == kOnline;
  m_state = state;
  if (!hadSession || state == kLoginUnderWay || state == kOnline || m_groups.empty()) return;
  // The server's groups live in the session: without it no group of ours
  // can connect, post or hear again. Each is told once and forgotten (a
  // group removes itself as it is told).
  std::vector<OnlineGroup*> groups;
  groups.swap(m_groups);
  for (OnlineGroup* group : groups) group->OnDisconnected();
}

void OnlineAccessClientEndpoint::OnLinkLost() {
  if (m_state == kLoginUnderWay || m_state == kOnline) SetState(kLinkLost);
}

bool OnlineAccessClientEndpoint::QueueOwned(std::unique_ptr<TMEPacket> packet, const char* sender,
                                            bool* neverSendable) {
  if (neverSendable) *neverSendable = true;
  if (packet->Error() != TStream::kErrorNone) {
    LogMessage("OnlineAccessClientEndpoint::%s> not sent: a text is longer than its field takes", sender);
    return false;
  }
  if (packet->BodyLength() > TMEPacket::kMaxBodyLength) {
    LogMessage("OnlineAccessClientEndpoint::%s> not sent: the packet is %u bytes, over the %u the server takes", sender,
               packet->BodyLength(), TMEPacket::kMaxBodyLength);
    return false;
  }
  if (neverSendable) *neverSendable = false;
  return QueuePacket(packet);
}

// ---- the frame step ----------------------------------------------------------------

void OnlineAccessClientEndpoint::DrainBudgets(float dt) {
  m_bytesThisHour -= (dt / 3600.0f) * m_hourBudget;
  if (m_bytesThisHour < 0.0) m_bytesThisHour = 0.0;
  m_bytesThisMinute -= (dt / 60.0f) * m_minuteBudget;
  if (m_bytesThisMinute < 0.0) m_bytesThisMinute = 0.0;
}

void OnlineAccessClientEndpoint::Update() {
  const double now = Now();
  // Single precision, as the frame clock's float copy gives it.
  const float dt = static_cast<float>(now) - static_cast<float>(m_lastUpdateTime);
  m_lastUpdateTime = now;
  DrainBudgets(dt);
  m_reconnectCountdown -= dt;
  if (m_reconnectCountdown < kCountdownFloor) m_reconnectCountdown = kCountdownFloor;

  m_socket.ReceiveBatch();
  TMEEndpoint::Update();
  LogDroppedStoredMessages();

  if (m_loginTransfer && m_daemon->IsTransferComplete(m_loginTransfer)) {
    const uint32_t result = m_daemon->GetTransferState(m_loginTransfer);
    m_daemon->EndTransfer(m_loginTransfer);
    m_loginTransfer = nullptr;
    if (result != 0) {
      if (m_state == kLoginUnderWay) {
        Disconnect();
        if (result == 3) SetState(kRefused);
      }
      return;
    }
    // A transfer that finishes inside the countdown is remembered, not
    // dropped: dropping it left the state "under way" with nothing under way.
    m_loginTransferSucceeded = true;
  }
  if (m_loginTransferSucceeded && m_reconnectCountdown <= 0.0) {
    m_loginTransferSucceeded = false;
    if (m_state == kLoginUnderWay && !Connect(true)) m_reconnectCountdown = kReconnectDelay;
  }
}

// ---- the server's packets ------------------------------------------------------------

void OnlineAccessClientEndpoint::HandlePacket(TMEPacket& packet) {
  const uint8_t type = packet.ReadByte();
  switch (type) {
    case kLoginChallenge:
      HandleLoginChallenge(packet);
      break;
    case kLoginAccepted:
      HandleLoginAccepted(packet, false);
      break;
    case kLoginAcceptedWithBudgets:
      HandleLoginAccepted(packet, true);
      break;
    case kPlainMessage:
    case kVersionedMessage:
      HandleMessage(packet, type == kVersionedMessage);
      break;
    case kGroupJoined:
    case kGroupLeave:
    case kGroupUserChange:
    case kGroupMessagePacket:
    case kGroupCreate:
      HandleGroupPacket(packet, type);
      break;
    default:
      break;
  }
}

void OnlineAccessClientEndpoint::HandleLoginChallenge(TMEPacket& packet) {
  Zun::String error, challenge;
  packet.ReadPacketString(error);
  packet.ReadPacketString(challenge);
  if (!error.IsEmpty()) {
    SetState(kRefused);
    return;
  }
  if (!SetLoginChallenge(challenge)) {
    SetState(kChallengeRefused);
    return;
  }
  // Queued after the challenge took effect, so its body travels scrambled.
  auto answer = std::make_unique<TMEPacket>();
  answer->WriteU8(kLoginAnswer);
  WritePacketString(*answer, m_daemon->GetOnlineCredential());
  QueueOwned(std::move(answer), "HandlePacket");
}

void OnlineAccessClientEndpoint::HandleLoginAccepted(TMEPacket& packet, bool withBudgets) {
  Zun::String error;
  packet.ReadPacketString(error);
  if (!error.IsEmpty()) {
    SetState(kRefused);
    m_daemon->NotifyOnlineLoginRefused();
    return;
  }
  if (withBudgets) {
    bool multiplayer = false;
    uint32_t minute = 0, unused = 0, hour = 0;
    packet.ReadBool(multiplayer, false);
    packet.ReadU32(minute, 0);
    packet.ReadU32(unused, 0);
    packet.ReadU32(hour, 0);
    m_multiplayer = multiplayer;
    m_minuteBudget = minute;
    m_hourBudget = hour;
  } else {
    uint32_t number = 0;
    float value = 0.0f;
    packet.ReadU32(number, 0);
    packet.ReadF32(value, 0.0f);
  }
  m_state = kOnline;
}
