// Script messages and groups: the records, the senders under the send
// budget, the routing of received messages and group packets, and the
// messages kept for clients that are not attached.
#include <algorithm>

#include "foundation/files/LogMessage.h"
#include "online/OnlineAccessClientEndpoint.h"
#include "soup/BinarySoup.h"
#include "soup/KUIDForms.h"
#include "soup/KUIDStream.h"

namespace {

// Packets read their texts so that one cut short by the end of the body
// reads as empty; other streams (the cache file) read them as they are.
void ReadText(TStream& stream, Zun::String& out) {
  if (auto* packet = dynamic_cast<TMEPacket*>(&stream))
    packet->ReadPacketString(out);
  else
    stream.ReadString(out);
}

void ReadText(TStream& stream, Zun::PString& out) {
  if (auto* packet = dynamic_cast<TMEPacket*>(&stream))
    packet->ReadPacketPString(out);
  else
    stream.ReadPString(out);
}

// A soup that cannot be read leaves the stream's position somewhere inside
// it: the record is damaged, and the error word says so.
void ReadSoup(TStream& stream, TDBTagHandle& out) {
  if (!ReadBinarySoupFromStream(out, stream)) stream.SetError(TStream::kErrorShortRead);
}

// A null or empty text goes out as a lone zero word, so c_str() is not asked of a null string.
void WritePacketPString(TStream& stream, const Zun::PString& text) {
  if (text.IsNull() || text.IsEmpty()) {
    stream.WriteU32(0);
    return;
  }
  stream.WriteTerminatedString(text.c_str(), text.Length());
}

// The binary form leaves out what it cannot hold, and the message would go
// without it; one that could never fit a packet is not written at all.
bool SoupFitsAPacket(const TDBTagHandle& soup, const char* sender) {
  // The shape is tested before the size, since a soup the binary form cannot hold whole has no
  // meaningful length to compare. The size is that of the soup alone: the type byte, KUID and
  // texts still come on top of it.
  if (!BinarySoupHoldsWhole(soup)) {
    LogMessage("OnlineAccessClientEndpoint::%s> not sent: the soup holds a tag name over %u bytes or soups nested over "
               "%u deep, which a message cannot carry",
               sender, kBinarySoupMaxNameBytes, kBinarySoupMaxDepth);
    return false;
  }
  const uint64_t bytes = BinarySoupBodySize(soup);
  if (bytes > TMEPacket::kMaxBodyLength) {
    LogMessage("OnlineAccessClientEndpoint::%s> not sent: the soup alone is %llu bytes, over the %u the server takes",
               sender, static_cast<unsigned long long>(bytes), TMEPacket::kMaxBodyLength);
    return false;
  }
  return true;
}

// The type byte has to come first in the body; the senders append their fields behind it.
std::unique_ptr<TMEPacket> NewPacket(uint8_t type) {
  auto packet = std::make_unique<TMEPacket>();
  packet->WriteU8(type);
  return packet;
}

}  // namespace

// ---- records -------------------------------------------------------------------

OnlineAccessClientEndpoint::Message::~Message() = default;

// The order KUID, name, soup is the format itself. Read takes the fields back in the same order,
// so a change to one method needs the same change in the other.
void OnlineAccessClientEndpoint::Message::Write(TStream& stream) const {
  WriteKUIDToStream(kuid, stream);
  WritePacketString(stream, name);
  WriteBinarySoup(stream, soup);
}

void OnlineAccessClientEndpoint::Message::Read(TStream& stream) {
  kuid = ReadKUIDFromStream(stream);
  ReadText(stream, name);
  ReadSoup(stream, soup);
}

// Copies the shared fields only; version and flag keep their initial values. The cache writer uses
// this to store a plain message in the one record form the cache has.
OnlineAccessClientEndpoint::VersionedMessage::VersionedMessage(const Message& message) {
  name = message.name;
  soup = message.soup;
  kuid = message.kuid;
}

// The plain record comes first and the two extra fields follow, so both kinds of message begin
// alike.
void OnlineAccessClientEndpoint::VersionedMessage::Write(TStream& stream) const {
  Message::Write(stream);
  stream.WriteU32(version);
  stream.WriteU8(flag ? 1 : 0);
}

void OnlineAccessClientEndpoint::VersionedMessage::Read(TStream& stream) {
  Message::Read(stream);
  stream.ReadU32(version, 0);
  uint8_t byte = 0;
  stream.ReadU8(byte, 0);
  // A nonzero byte of whatever value reads as true, though Write puts out just 0 or 1.
  flag = byte != 0;
}

// Here the cookie stands between the sender's name and the soup, and it is a PString, so it takes
// the other write helper; Read picks the matching ReadText overload by type.
void OnlineAccessClientEndpoint::GroupMessage::Write(TStream& stream) const {
  WriteKUIDToStream(kuid, stream);
  WritePacketString(stream, sender);
  WritePacketPString(stream, cookie);
  WriteBinarySoup(stream, soup);
}

void OnlineAccessClientEndpoint::GroupMessage::Read(TStream& stream) {
  kuid = ReadKUIDFromStream(stream);
  ReadText(stream, sender);
  ReadText(stream, cookie);
  ReadSoup(stream, soup);
}

// ---- senders ---------------------------------------------------------------------

int OnlineAccessClientEndpoint::SendCounted(std::unique_ptr<TMEPacket> packet, const char* sender) {
  if (m_state != kOnline) return kNotOnline;
  // The budgets are compared with what was spent before this packet, so the packet that crosses a
  // limit still goes and the next one is refused. With a minute budget of 1000 and 900 spent, a
  // body of 400 is sent and leaves 1300; the following call is turned away.
  if (m_bytesThisHour > m_hourBudget || m_bytesThisMinute > m_minuteBudget) return kRefusedBySendLimits;
  // Taken now because the packet is moved away in the next step.
  const double length = packet->BodyLength();
  // Bytes are charged only after the queue has taken the packet, so a refused one costs nothing.
  if (!QueueOwned(std::move(packet), sender)) return kRefusedBySendLimits;
  m_bytesThisHour += length;
  m_bytesThisMinute += length;
  return kSent;
}

int OnlineAccessClientEndpoint::SendMessage(const KUID& sender, const Zun::String& recipient,
                                            const TDBTagHandle& soup, bool flag) {
  // Tested ahead of the soup, so that an offline caller hears kNotOnline and no soup is measured
  // or logged for nothing. SendCounted tests the state again for its own sake.
  if (m_state != kOnline) return kNotOnline;
  VersionedMessage message;
  message.kuid = sender;
  message.name = recipient;
  message.soup = soup;
  message.flag = flag;
  // A soup that cannot be carried gives the same result as a spent budget; the log line tells the
  // two apart.
  if (!SoupFitsAPacket(soup, "SendMessage")) return kRefusedBySendLimits;
  auto packet = NewPacket(kVersionedMessage);
  message.Write(*packet);
  return SendCounted(std::move(packet), "SendMessage");
}

int OnlineAccessClientEndpoint::SendGroupMessage(const KUID& sender, const Zun::String& cookie,
                                                 const TDBTagHandle& soup) {
  if (m_state != kOnline) return kNotOnline;
  GroupMessage message;
  // The KUID identifies the sender; the record's text field of that name is left as constructed.
  message.kuid = sender;
  message.cookie = Zun::PString(cookie.c_str());
  message.soup = soup;
  if (!SoupFitsAPacket(soup, "SendGroupMessage")) return kRefusedBySendLimits;
  auto packet = NewPacket(kGroupMessagePacket);
  message.Write(*packet);
  return SendCounted(std::move(packet), "SendGroupMessage");
}

void OnlineAccessClientEndpoint::SendLeaveGroup(const Zun::PString& cookie) {
  // An empty cookie names no group. HandleGroupPacket leans on this test when it answers a packet
  // whose cookie could not be read.
  if (cookie.IsNull() || cookie.IsEmpty()) return;
  auto packet = NewPacket(kGroupLeave);
  WritePacketPString(*packet, cookie);
  QueueOwned(std::move(packet), "SendLeaveGroup");
}

// Group control packets go straight to QueueOwned: the hour and minute budgets neither hold them
// back nor count them, unlike the messages that pass through SendCounted.
bool OnlineAccessClientEndpoint::SendGroupUserChange(const Zun::PString& cookie, uint8_t add,
                                                     const Zun::String& user) {
  auto packet = NewPacket(kGroupUserChange);
  WritePacketPString(*packet, cookie);
  packet->WriteU8(add);
  WritePacketString(*packet, user);
  return QueueOwned(std::move(packet), "SendGroupUserChange");
}

bool OnlineAccessClientEndpoint::SendSetModeFlags(const Zun::PString& cookie, uint32_t flags, uint32_t mask) {
  auto packet = NewPacket(kGroupSetModeFlags);
  WritePacketPString(*packet, cookie);
  packet->WriteU32(flags);
  packet->WriteU32(mask);
  return QueueOwned(std::move(packet), "SendSetModeFlags");
}

bool OnlineAccessClientEndpoint::SendSetUserModeFlags(const Zun::PString& cookie, const Zun::String& user,
                                                      uint32_t flags, uint32_t mask) {
  auto packet = NewPacket(kGroupSetUserModeFlags);
  WritePacketPString(*packet, cookie);
  WritePacketString(*packet, user);
  packet->WriteU32(flags);
  packet->WriteU32(mask);
  return QueueOwned(std::move(packet), "SendSetUserModeFlags");
}

bool OnlineAccessClientEndpoint::SendJoinGroup(const Zun::PString& cookie, uint32_t flags, bool* neverSendable) {
  auto packet = NewPacket(kGroupJoin);
  WritePacketPString(*packet, cookie);
  packet->WriteU32(flags);
  return QueueOwned(std::move(packet), "SendJoinGroup", neverSendable);
}

uint32_t OnlineAccessClientEndpoint::SendCreateGroup(uint32_t flags) {
  // Counted up before use, so a counter at 4 gives request 5. The server's answer is matched by
  // this number in HandleGroupPacket, as the group has no cookie until then.
  const uint32_t requestId = ++m_requestCounter;
  auto packet = NewPacket(kGroupCreate);
  packet->WriteU32(requestId);
  packet->WriteU32(flags);
  QueueOwned(std::move(packet), "SendCreateGroup");
  return requestId;
}

// ---- clients and groups -----------------------------------------------------------

void OnlineAccessClientEndpoint::AddClient(OnlineAccessClientBase* client) {
  if (!client) return;
  // Attaching a client twice keeps a single entry, but the stored messages are still looked
  // through on each call.
  if (std::find(m_clients.begin(), m_clients.end(), client) == m_clients.end()) m_clients.push_back(client);
  const KUID kuid = client->GetClientKUID();
  // Taken out before they are handed over: a client may attach or detach
  // others from inside ReceiveMessage.
  std::vector<std::unique_ptr<Message>> replay;
  // Walks from oldest to newest, so the replay keeps the order of arrival. erase returns the next
  // element, which is why the iterator advances by hand only in the other branch.
  for (auto it = m_storedMessages.begin(); it != m_storedMessages.end();) {
    if ((*it)->kuid.user == kuid.user && (*it)->kuid.content == kuid.content) {
      replay.push_back(std::move(*it));
      it = m_storedMessages.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& message : replay) {
    // Logged before the hand-over, since the message belongs to the client afterwards.
    LogMessage("OnlineAccessClientEndpoint::AddClient> replaying stored message for %s",
               KUIDToString(message->kuid).c_str());
    client->ReceiveMessage(std::move(message));
  }
}

void OnlineAccessClientEndpoint::RemoveClient(OnlineAccessClientBase* client) {
  m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), client), m_clients.end());
  // A copy: a group may take itself out of the list when its client goes.
  const std::vector<OnlineGroup*> groups = m_groups;
  // Each group is looked up in the live list again before it is called: an earlier OnClientRemoved
  // may have taken it out, and the pointer in the copy may then be dead.
  for (OnlineGroup* group : groups)
    if (std::find(m_groups.begin(), m_groups.end(), group) != m_groups.end()) group->OnClientRemoved(client);
}

OnlineAccessClientBase* OnlineAccessClientEndpoint::FindClient(const KUID& kuid) const {
  for (OnlineAccessClientBase* client : m_clients)
    if (KUIDEquals(client->GetClientKUID(), kuid)) return client;
  return nullptr;
}

// The list holds plain pointers and frees none of them, so a group has to be taken out with
// RemoveGroup before it is destroyed. Null and repeated groups are ignored.
void OnlineAccessClientEndpoint::AddGroup(OnlineGroup* group) {
  if (group && std::find(m_groups.begin(), m_groups.end(), group) == m_groups.end()) m_groups.push_back(group);
}

void OnlineAccessClientEndpoint::RemoveGroup(OnlineGroup* group) {
  m_groups.erase(std::remove(m_groups.begin(), m_groups.end(), group), m_groups.end());
}

OnlineAccessClientEndpoint::OnlineGroup* OnlineAccessClientEndpoint::FindGroupByCookie(
    const Zun::PString& cookie) const {
  for (OnlineGroup* group : m_groups)
    if (group->HasCookie(cookie)) return group;
  return nullptr;
}

// ---- received messages and group packets -------------------------------------------

void OnlineAccessClientEndpoint::StoreMessage(std::unique_ptr<Message> message) {
  // A peer flooding assets nobody runs would otherwise cost a log line for
  // every message it sends: the drops are counted and told once a frame.
  while (m_storedMessages.size() >= kMaxStoredMessages) {
    // The oldest message stands at the front. Dropping while the list is at the limit leaves one
    // place free, so the push below brings it back to the limit and not past it.
    m_storedMessages.pop_front();
    ++m_droppedStoredMessages;
  }
  m_storedMessages.push_back(std::move(message));
}

void OnlineAccessClientEndpoint::LogDroppedStoredMessages() {
  // Quiet in a frame without drops; otherwise one line gives the total, and the reset at the end
  // starts the next count.
  if (m_droppedStoredMessages == 0) return;
  const bool one = m_droppedStoredMessages == 1;
  LogMessage("OnlineAccessClientEndpoint::HandlePacket> %u stored message%s for assets not running %s dropped, oldest "
             "first: at most %zu are kept",
             m_droppedStoredMessages, one ? "" : "s", one ? "was" : "were", kMaxStoredMessages);
  m_droppedStoredMessages = 0;
}

// The packet's read position must already stand at the KUID, behind the type byte. A message with
// a matching client is handed over at once; the rest wait in m_storedMessages until AddClient
// finds them.
void OnlineAccessClientEndpoint::HandleMessage(TMEPacket& packet, bool versioned) {
  // The kind chosen here decides whether Read expects the version and flag behind the soup.
  std::unique_ptr<Message> message = versioned ? std::make_unique<VersionedMessage>() : std::make_unique<Message>();
  message->Read(packet);
  // In a received message the KUID names the client it is meant for, while SendMessage puts the
  // sender's KUID in the same field.
  if (OnlineAccessClientBase* client = FindClient(message->kuid)) {
    client->ReceiveMessage(std::move(message));
    return;
  }
  LogMessage("OnlineAccessClientEndpoint::HandlePacket> Storing iKorvex message for %s",
             KUIDToString(message->kuid).c_str());
  StoreMessage(std::move(message));
}

void OnlineAccessClientEndpoint::HandleGroupPacket(TMEPacket& packet, uint8_t type) {
  // Handled apart because a group message carries its cookie inside the record, behind the KUID
  // and sender, where the other group packets have it near the front.
  if (type == kGroupMessagePacket) {
    auto message = std::make_unique<GroupMessage>();
    message->Read(packet);
    if (OnlineGroup* group = FindGroupByCookie(message->cookie))
      group->OnMessage(std::move(message));
    else
      SendLeaveGroup(message->cookie);
    return;
  }

  uint32_t requestId = 0;
  // In the answer to a create the request number precedes the cookie, so it has to be read first.
  if (type == kGroupCreate) packet.ReadU32(requestId, 0);
  Zun::PString cookie;
  packet.ReadPacketPString(cookie);

  OnlineGroup* group = nullptr;
  // A group still being created has no cookie to be found by. It is recognised by the request
  // number from SendCreateGroup, and OnConnected then gives it the cookie just read.
  if (type == kGroupCreate) {
    for (OnlineGroup* candidate : m_groups) {
      if (candidate->IsWaitingForRequest(requestId)) {
        group = candidate;
        break;
      }
    }
  } else {
    group = FindGroupByCookie(cookie);
  }

  // A leave for an unknown group gets no answer, since there is nothing left to leave.
  if (!group) {
    // Nobody holds the group here: tell the server to stop sending it.
    if (type != kGroupLeave) SendLeaveGroup(cookie);
    return;
  }
  // The packet is passed on with its read position just behind the cookie, so the group reads what
  // remains of the body.
  switch (type) {
    case kGroupCreate:
    case kGroupJoined:
      group->OnConnected(cookie, packet);
      break;
    case kGroupUserChange:
      group->OnUserChange(packet);
      break;
    case kGroupLeave:
      group->OnDisconnected();
      break;
    // Other types are ignored for a group that is held here.
    default:
      break;
  }
}
