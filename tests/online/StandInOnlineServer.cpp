/*
 * Runs a small online server over a real UDP socket on its own thread, so that a client can log
 * in, exchange messages and use groups against it. Each pass of the thread takes one lock,
 * receives datagrams, runs the commands queued by the test, updates the sessions and drops the
 * closed ones. A datagram from an unknown sender creates a session, and the session passes its
 * packets to one handler that switches on the leading type byte. The test's controls and
 * observations take the same lock. Mail, groups and login records are kept by the server rather
 * than by the session, so they survive a disconnect.
 */
#include "StandInOnlineServer.h"

#include <algorithm>
#include <chrono>

#include "online/DatagramSocket.h"
#include "online/TMEEndpoint.h"
#include "platform/zun/standard/Rand.h"
#include "platform/zun/standard/String.h"
#include "soup/KUIDStream.h"

namespace {

// Protocol packet types, as the client numbers them.
enum : uint8_t {
  kChallenge = 1,
  kAnswer = 2,
  kAccepted = 3,
  kAcceptedWithBudgets = 4,
  kPlainMessage = 10,
  kVersionedMessage = 11,
  kJoined = 21,
  // Travels both ways: a client asks to leave with it, and the server sends it to confirm that or
  // to answer a join with an unknown cookie.
  kLeave = 22,
  kUserChange = 23,
  kGroupMessage = 24,
  kSetModeFlags = 25,
  kSetUserModeFlags = 26,
  kJoin = 28,
  kCreate = 29,
  kHello = 31,
};
constexpr uint8_t kStatusLeft = 255;
constexpr uint32_t kOversizeBody = 70000;

std::string ReadText(TMEPacket& packet) {
  Zun::String text;
  packet.ReadPacketString(text);
  // Copying by length rather than up to the first zero byte keeps binary text, such as a session
  // id, whole.
  return std::string(text.c_str(), text.Length());
}

void WriteText(TStream& stream, const std::string& text) { WritePacketString(stream, Zun::String(text.c_str())); }

// The rest of the body from the read position: a soup the server passes on
// unread.
std::vector<uint8_t> ReadRest(TMEPacket& packet) {
  // The min keeps the unsigned subtraction from wrapping: a read position at or past the end
  // yields an empty vector.
  std::vector<uint8_t> rest(packet.BodyLength() - std::min(packet.Tell(), packet.BodyLength()));
  if (!rest.empty()) packet.ReadBytes(rest.data(), static_cast<uint32_t>(rest.size()));
  return rest;
}

std::unique_ptr<TMEPacket> NewPacket(uint8_t type) {
  auto packet = std::make_unique<TMEPacket>();
  // The type has to be the first byte of the body, since the receiver reads it before anything
  // else.
  packet->WriteU8(type);
  return packet;
}

}  // namespace

// Datagram faults over real UDP. Used only on the server's thread, under the
// server's lock.
class StandInOnlineServer::FaultyTransport final : public IDatagramTransport {
 public:
  explicit FaultyTransport(const Faults& faults) : m_faults(faults) {}
  Tally tally;
  bool Open() override { return m_udp.Open(); }
  void Close() override { m_udp.Close(); }
  bool IsOpen() const override { return m_udp.IsOpen(); }
  uint16_t LocalPort() const { return m_udp.LocalPort(); }

  int32_t SendTo(const sockaddr_in& to, const uint8_t* data, uint32_t length) override {
    // A dropped datagram still reports its full length, so the sender sees success and the loss
    // shows up just as it would on a real network.
    if (m_faults.silent || Chance(m_faults.drop)) {
      ++tally.dropped;
      return static_cast<int32_t>(length);
    }
    // One datagram can be held at a time. If A is held and B is then sent, the wire carries B
    // followed by A. While A is held, B cannot be held too.
    if (m_held.empty() && Chance(m_faults.reorder)) {
      ++tally.reordered;
      m_held.assign(data, data + length);
      m_heldTo = to;
      return static_cast<int32_t>(length);
    }
    const int32_t sent = m_udp.SendTo(to, data, length);
    if (Chance(m_faults.duplicate)) {
      ++tally.duplicated;
      m_udp.SendTo(to, data, length);
    }
    Flush();
    return sent;
  }

  int32_t ReceiveFrom(uint8_t* buffer, uint32_t room, sockaddr_in& from) override {
    // A dropped datagram is consumed and the next one is read at once. Returning early instead
    // would look like an empty socket and leave later datagrams waiting.
    for (;;) {
      const int32_t got = m_udp.ReceiveFrom(buffer, room, from);
      if (got < 0) return got;
      if (m_faults.silent || Chance(m_faults.drop)) {
        ++tally.dropped;
        continue;
      }
      return got;
    }
  }

  // A held-back datagram goes out behind whatever was sent after it.
  void Flush() {
    if (m_held.empty()) return;
    m_udp.SendTo(m_heldTo, m_held.data(), static_cast<uint32_t>(m_held.size()));
    m_held.clear();
  }

 private:
  // Works in millionths: a chance of 0.25 becomes a threshold of 250000. A chance of zero returns
  // before drawing, so disabled faults do not advance the random sequence.
  bool Chance(double p) { return p > 0.0 && m_rand.NextInt(1000000) < static_cast<int>(p * 1000000.0); }

  // A reference to the server's own settings, so a change made through SetFaults applies from the
  // next datagram on.
  const Faults& m_faults;
  UdpDatagramTransport m_udp;
  // The fixed seed gives the same sequence of draws in each run.
  Zun::Rand m_rand{7};
  std::vector<uint8_t> m_held;
  sockaddr_in m_heldTo{};
};

// One client's end of the link.
class StandInOnlineServer::Session final : public TMEEndpoint {
 public:
  explicit Session(StandInOnlineServer& server) : m_server(server) {}
  // Closing here, while the object is still a Session, lets virtual calls made by CloseLink reach
  // the overrides in this class; from the base destructor they no longer would.
  ~Session() override { CloseLink(); }

  DatagramPeer peer;
  std::string profile;
  bool online = false;
  bool closed = false;

  bool Send(std::unique_ptr<TMEPacket> packet) { return QueuePacket(packet); }

 protected:
  void HandlePacket(TMEPacket& packet) override { m_server.Handle(*this, packet); }
  // Sets a flag and leaves the erasing to Reap. The link may close while Run is looping over the
  // sessions, and erasing one there would break that loop.
  void OnLinkClosed() override { closed = true; }

 private:
  StandInOnlineServer& m_server;
};

struct StandInOnlineServer::Net {
  std::vector<std::unique_ptr<Session>> sessions;
  FaultyTransport* transport = nullptr;
  DatagramSocket socket;

  // The order of the fields matters: transport is declared before socket, so it copies the raw
  // pointer before the socket takes ownership. With the order swapped, faulty would already be
  // empty when get() is called.
  explicit Net(std::unique_ptr<FaultyTransport> faulty) : transport(faulty.get()), socket(std::move(faulty)) {}
  ~Net() {
    // Members are destroyed in reverse order, the socket before the sessions, so the links are
    // closed here while the socket still exists.
    for (auto& session : sessions) session->CloseLink();
    socket.Close();
  }
};

StandInOnlineServer::StandInOnlineServer(std::function<double()> clock, Settings settings)
    : m_clock(std::move(clock)), m_settings(std::move(settings)) {}

StandInOnlineServer::~StandInOnlineServer() { Stop(); }

bool StandInOnlineServer::Start() {
  m_net = std::make_unique<Net>(std::make_unique<FaultyTransport>(m_faults));
  // On failure m_running stays false, so a later Stop skips the join and just releases m_net.
  if (!m_net->socket.Open()) return false;
  m_port = m_net->transport->LocalPort();
  m_net->socket.SetUnmatchedSenderHandler(
      [](void* context, const sockaddr_in& sender) -> DatagramPeer* {
        // The handler captures nothing and gets the server through the context pointer, which is
        // the this passed at the end of the call.
        auto& server = *static_cast<StandInOnlineServer*>(context);
        auto session = std::make_unique<Session>(server);
        session->SetClock(server.m_clock);
        session->SetTransmitMode(TMEEndpoint::kModeFragments);
        session->peer.address = sender;
        server.m_net->socket.AddPeer(&session->peer);
        session->AttachSocket(&session->peer);
        session->closed = false;  // the attach closed the link that never was
        server.m_net->sessions.push_back(std::move(session));
        // The peer lives inside a heap-allocated session, so its address stays valid when the
        // vector grows.
        return &server.m_net->sessions.back()->peer;
      },
      this);
  // Must be set before the thread starts, or Run could find it false and return at once.
  m_running = true;
  m_thread = std::thread([this] { Run(); });
  return true;
}

void StandInOnlineServer::Stop() {
  // The exchange lets Stop run more than once, as when the destructor follows an explicit call,
  // but join just once. The join comes before the lock because the thread needs m_lock to finish
  // its pass; holding it here would deadlock.
  if (m_running.exchange(false)) m_thread.join();
  std::lock_guard<std::mutex> hold(m_lock);
  m_net.reset();
}

void StandInOnlineServer::Run() {
  while (m_running) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_net->socket.ReceiveBatch();
      // Commands run on this thread with m_lock held, so they may touch sessions directly but must
      // not call the public methods that lock it again. They must not queue further commands
      // either, as that would change the vector during the loop.
      for (auto& command : m_commands) command();
      m_commands.clear();
      for (auto& session : m_net->sessions) session->Update();
      // Releases a datagram that was held for reordering when nothing was sent after it, so it
      // waits no longer than the end of this pass.
      m_net->transport->Flush();
      Reap();
    }
    // Sleeps outside the lock, which gives the test's thread a chance to take it.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void StandInOnlineServer::Reap() {
  auto& sessions = m_net->sessions;
  for (auto it = sessions.begin(); it != sessions.end();) {
    if ((*it)->closed) {
      // The peer is a member of the session, so the socket has to forget it before the erase
      // destroys it.
      m_net->socket.RemovePeer(&(*it)->peer);
      it = sessions.erase(it);
    } else {
      ++it;
    }
  }
}

// Finds a session by name once its login was accepted and while its link is open. If two sessions
// share a profile, the one that connected first is returned. The caller must hold m_lock.
StandInOnlineServer::Session* StandInOnlineServer::Online(const std::string& profile) {
  for (auto& session : m_net->sessions)
    if (session->online && !session->closed && session->profile == profile) return session.get();
  return nullptr;
}

// ---- controls and observations -----------------------------------------------

void StandInOnlineServer::SetFaults(const Faults& faults) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_faults = faults;
}

void StandInOnlineServer::CloseSession(const std::string& profile) {
  std::lock_guard<std::mutex> hold(m_lock);
  // The profile is copied and looked up when the command runs, so a user who has gone offline by
  // then makes it do nothing.
  m_commands.push_back([this, profile] {
    if (Session* session = Online(profile)) session->CloseLink();
  });
}

void StandInOnlineServer::SendOversizeBody(const std::string& profile) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_commands.push_back([this, profile] {
    Session* session = Online(profile);
    if (!session) return;
    auto packet = NewPacket(kVersionedMessage);
    const std::vector<uint8_t> filler(kOversizeBody, 0x5A);
    // Together with the type byte the body comes to 70001 bytes.
    packet->WriteBytes(filler.data(), kOversizeBody);
    session->Send(std::move(packet));
  });
}

StandInOnlineServer::Tally StandInOnlineServer::Faulted() const {
  std::lock_guard<std::mutex> hold(m_lock);
  // There is no transport before Start or after Stop, and the tally is then all zeros.
  return m_net ? m_net->transport->tally : Tally{};
}

std::vector<StandInOnlineServer::Login> StandInOnlineServer::Logins() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_logins;
}

std::vector<uint8_t> StandInOnlineServer::TypesFrom(const std::string& profile) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto it = m_typesFrom.find(profile);
  return it == m_typesFrom.end() ? std::vector<uint8_t>() : it->second;
}

size_t StandInOnlineServer::SessionCount() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_net ? m_net->sessions.size() : 0;
}

size_t StandInOnlineServer::MailboxSize(const std::string& profile) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto it = m_mailboxes.find(profile);
  return it == m_mailboxes.end() ? 0 : it->second.size();
}

std::map<std::string, uint8_t> StandInOnlineServer::GroupMembers(const std::string& cookie) const {
  std::lock_guard<std::mutex> hold(m_lock);
  std::map<std::string, uint8_t> members;
  const auto it = m_groups.find(cookie);
  if (it != m_groups.end())
    for (const auto& [name, member] : it->second.members) members[name] = member.status;
  return members;
}

uint32_t StandInOnlineServer::GroupFlags(const std::string& cookie) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto it = m_groups.find(cookie);
  // An unknown cookie gives 0, the same as a group with no flags set.
  return it == m_groups.end() ? 0 : it->second.flags;
}

// ---- the protocol ----------------------------------------------------------------

void StandInOnlineServer::Broadcast(const std::string& cookie,
                                    const std::vector<std::pair<std::string, Member>>& changes) {
  const auto it = m_groups.find(cookie);
  if (it == m_groups.end()) return;
  // The receivers are the members at the time of the call, so callers choose whether a user hears
  // of a change by editing the list before or after it. Members who are offline are skipped.
  for (const auto& [name, member] : it->second.members) {
    Session* to = Online(name);
    if (!to) continue;
    auto packet = NewPacket(kUserChange);
    WriteText(*packet, cookie);
    // The count goes low byte first: 300 changes are written as 44 and then 1.
    packet->WriteU8(static_cast<uint8_t>(changes.size() & 0xFF));
    packet->WriteU8(static_cast<uint8_t>(changes.size() >> 8));
    for (const auto& [changed, state] : changes) {
      WriteText(*packet, changed);
      packet->WriteU8(state.status);
      packet->WriteU32(state.flags);
    }
    to->Send(std::move(packet));
  }
}

// Runs on the server's thread inside Run's pass, with m_lock already held, so it must not lock
// again. Replies are queued on the sessions through Send.
void StandInOnlineServer::Handle(Session& session, TMEPacket& packet) {
  const uint8_t type = packet.ReadByte();
  // Recorded before the switch, so types that the server ignores are logged too.
  m_typesFrom[session.profile].push_back(type);

  // A full user list: u16 count, then {name, status, flags}.
  auto writeMembers = [](TMEPacket& out, const Group& group) {
    out.WriteU8(static_cast<uint8_t>(group.members.size() & 0xFF));
    out.WriteU8(static_cast<uint8_t>(group.members.size() >> 8));
    for (const auto& [name, member] : group.members) {
      WriteText(out, name);
      out.WriteU8(member.status);
      out.WriteU32(member.flags);
    }
  };

  switch (type) {
    case kHello: {
      Login login;
      login.profile = ReadText(packet);
      login.application = ReadText(packet);
      // These three values are read just to move past them; the session id and trailer follow them
      // in the body.
      float f = 0;
      uint32_t u = 0;
      uint8_t b = 0;
      packet.ReadF32(f, 0);
      packet.ReadU32(u, 0);
      packet.ReadU8(b, 0);
      const std::string id = ReadText(packet);
      login.sessionId.assign(id.begin(), id.end());
      packet.ReadU8(login.trailer, 0);
      m_typesFrom[login.profile] = m_typesFrom[session.profile];
      session.profile = login.profile;
      session.SetSessionId(id);
      m_logins.push_back(login);
      auto reply = NewPacket(kChallenge);
      // The reply holds two texts, an error and a challenge, and an error leaves the challenge
      // empty.
      WriteText(*reply, m_settings.challengeError);
      WriteText(*reply, m_settings.challengeError.empty() ? m_settings.challenge : std::string());
      // Sent before the challenge text is set. After an error, or with a challenge shorter than 8
      // characters, the session gets no challenge text at all.
      session.Send(std::move(reply));
      // Both sides start scrambling at the packet after the challenge.
      if (m_settings.challengeError.empty() && m_settings.challenge.size() >= 8)
        session.SetChallengeText(m_settings.challenge);
      break;
    }
    case kAnswer: {
      const std::string credential = ReadText(packet);
      // Login records pile up across reconnects, so the search runs from the newest and fills in
      // the latest one for this profile.
      for (auto it = m_logins.rbegin(); it != m_logins.rend(); ++it) {
        if (it->profile == session.profile) {
          it->credential = credential;
          break;
        }
      }
      // A configured error takes precedence, so a login can be refused even with the right
      // credential.
      std::string error = m_settings.loginError;
      if (error.empty() && credential != m_settings.credential) error = "unknown credential";
      auto reply = NewPacket(m_settings.replyWithBudgets ? kAcceptedWithBudgets : kAccepted);
      WriteText(*reply, error);
      // Both reply types begin with the error text, and a refusal ends there; the remaining fields
      // depend on which type was chosen.
      if (error.empty()) {
        if (m_settings.replyWithBudgets) {
          reply->WriteBool(m_settings.multiplayer);
          reply->WriteU32(m_settings.minuteBudget);
          reply->WriteU32(0);
          reply->WriteU32(m_settings.hourBudget);
        } else {
          reply->WriteU32(1);
          reply->WriteF32(0.0f);
        }
      }
      session.Send(std::move(reply));
      // A refused session keeps its link but stays offline, so Online does not find it.
      if (!error.empty()) break;
      session.online = true;
      // Mail that waited for this user goes out as plain messages.
      for (const Mail& mail : m_mailboxes[session.profile]) {
        auto out = NewPacket(kPlainMessage);
        WriteKUIDToStream(mail.kuid, *out);
        WriteText(*out, mail.from);
        out->WriteBytes(mail.soupBytes.data(), static_cast<uint32_t>(mail.soupBytes.size()));
        session.Send(std::move(out));
      }
      // Erased once queued, so the next login does not deliver the same mail again. This also
      // removes the empty entry that operator[] creates when no mail was waiting.
      m_mailboxes.erase(session.profile);
      break;
    }
    case kVersionedMessage: {
      if (!session.online) break;
      const KUID kuid = ReadKUIDFromStream(packet);
      const std::string recipient = ReadText(packet);
      std::vector<uint8_t> rest = ReadRest(packet);  // soup, version, flag
      // A message to the echo peer goes back to its own sender, so one client can test the round
      // trip alone.
      Session* to = recipient == m_settings.echoPeer ? &session : Online(recipient);
      // Version and flag are the last 5 bytes of the rest: 105 bytes leave 100 of soup, and fewer
      // than 5 leave none.
      if (!to) {
        // Away: kept for the next login, without version and flag.
        Mail mail{kuid, session.profile, std::vector<uint8_t>(rest.begin(), rest.end() - std::min<size_t>(5, rest.size()))};
        m_mailboxes[recipient].push_back(std::move(mail));
        break;
      }
      auto out = NewPacket(kVersionedMessage);
      WriteKUIDToStream(kuid, *out);
      WriteText(*out, recipient == m_settings.echoPeer ? m_settings.echoPeer : session.profile);  // who it comes from
      out->WriteBytes(rest.data(), static_cast<uint32_t>(rest.size()));
      to->Send(std::move(out));
      break;
    }
    case kCreate: {
      uint32_t request = 0, flags = 0;
      packet.ReadU32(request, 0);
      packet.ReadU32(flags, 0);
      const std::string cookie = "group-" + std::to_string(++m_nextGroup);
      Group& group = m_groups[cookie];
      group.flags = flags;
      // The creator joins its own group at once with status 1, so the list in the reply already
      // contains it.
      group.members.push_back({session.profile, Member{1, flags}});
      auto reply = NewPacket(kCreate);
      // Echoing the request id lets the client tell which of its groups this new cookie belongs
      // to.
      reply->WriteU32(request);
      WriteText(*reply, cookie);
      writeMembers(*reply, group);
      session.Send(std::move(reply));
      break;
    }
    case kJoin: {
      const std::string cookie = ReadText(packet);
      uint32_t flags = 0;
      packet.ReadU32(flags, 0);
      const auto it = m_groups.find(cookie);
      if (it == m_groups.end()) {
        auto reply = NewPacket(kLeave);
        WriteText(*reply, cookie);
        session.Send(std::move(reply));
        break;
      }
      Group& group = it->second;
      auto& members = group.members;
      const auto known = std::find_if(members.begin(), members.end(),
                                      [&](const auto& entry) { return entry.first == session.profile; });
      // An existing entry is overwritten rather than added twice. This is how an invited user,
      // status 2, becomes a joined one with status 1.
      if (known == members.end())
        members.push_back({session.profile, Member{1, flags}});
      else
        known->second = Member{1, flags};
      auto reply = NewPacket(kJoined);
      WriteText(*reply, cookie);
      writeMembers(*reply, group);
      session.Send(std::move(reply));
      std::vector<std::pair<std::string, Member>> change{{session.profile, Member{1, flags}}};
      // The joiner already got the full list above, so the others alone receive this one-user
      // change. Broadcast would send it to the joiner as well.
      for (const auto& [name, member] : members) {
        if (name == session.profile) continue;
        if (Session* to = Online(name)) {
          auto note = NewPacket(kUserChange);
          WriteText(*note, cookie);
          note->WriteU8(1);
          note->WriteU8(0);
          WriteText(*note, session.profile);
          note->WriteU8(1);
          note->WriteU32(flags);
          to->Send(std::move(note));
        }
      }
      break;
    }
    case kUserChange: {
      const std::string cookie = ReadText(packet);
      uint8_t add = 0;
      packet.ReadU8(add, 0);
      const std::string user = ReadText(packet);
      const auto it = m_groups.find(cookie);
      if (it == m_groups.end()) break;
      auto& members = it->second.members;
      const auto known =
          std::find_if(members.begin(), members.end(), [&](const auto& entry) { return entry.first == user; });
      Member state{add ? uint8_t{2} : kStatusLeft, 0};  // 2: invited
      // An invited user is added before the broadcast, so the invitation reaches that user too if
      // online.
      if (add && known == members.end()) members.push_back({user, state});
      Broadcast(cookie, {{user, state}});
      // Removed after the broadcast, so the removed user is told as well. The iterator is still
      // valid because the push_back above happens only when adding.
      if (!add && known != members.end()) members.erase(known);
      break;
    }
    case kSetModeFlags: {
      const std::string cookie = ReadText(packet);
      uint32_t flags = 0, mask = 0;
      packet.ReadU32(flags, 0);
      packet.ReadU32(mask, 0);
      const auto it = m_groups.find(cookie);
      // Bits in the mask take their value from flags and the rest keep theirs: old 5, flags 2 and
      // mask 3 give (5 & ~3) | 2 = 6. No notice goes out, unlike a change to a user's flags.
      if (it != m_groups.end()) it->second.flags = (it->second.flags & ~mask) | (flags & mask);
      break;
    }
    case kSetUserModeFlags: {
      const std::string cookie = ReadText(packet);
      const std::string user = ReadText(packet);
      uint32_t flags = 0, mask = 0;
      packet.ReadU32(flags, 0);
      packet.ReadU32(mask, 0);
      const auto it = m_groups.find(cookie);
      if (it == m_groups.end()) break;
      for (auto& [name, member] : it->second.members) {
        if (name != user) continue;
        member.flags = (member.flags & ~mask) | (flags & mask);
        // Sent after the merge, so members receive the resulting flags rather than the flags and
        // mask of the request.
        Broadcast(cookie, {{name, member}});
        break;
      }
      break;
    }
    case kGroupMessage: {
      const KUID kuid = ReadKUIDFromStream(packet);
      ReadText(packet);  // the sender's own name is not trusted
      const std::string cookie = ReadText(packet);
      const std::vector<uint8_t> soup = ReadRest(packet);
      const auto it = m_groups.find(cookie);
      if (it == m_groups.end()) break;
      // The sender is not skipped, so a member who is online gets a copy of its own message.
      for (const auto& [name, member] : it->second.members) {
        Session* to = Online(name);
        if (!to || member.status == kStatusLeft) continue;
        auto out = NewPacket(kGroupMessage);
        WriteKUIDToStream(kuid, *out);
        WriteText(*out, session.profile);
        WriteText(*out, cookie);
        out->WriteBytes(soup.data(), static_cast<uint32_t>(soup.size()));
        to->Send(std::move(out));
      }
      break;
    }
    case kLeave: {
      const std::string cookie = ReadText(packet);
      const auto it = m_groups.find(cookie);
      if (it == m_groups.end()) break;
      auto& members = it->second.members;
      // The leaver is removed before the broadcast and so learns of it from the reply, while the
      // remaining members get the status change. The group itself stays, even with no members, and
      // can be joined again by its cookie.
      members.erase(std::remove_if(members.begin(), members.end(),
                                   [&](const auto& entry) { return entry.first == session.profile; }),
                    members.end());
      auto reply = NewPacket(kLeave);
      WriteText(*reply, cookie);
      session.Send(std::move(reply));
      Broadcast(cookie, {{session.profile, Member{kStatusLeft, 0}}});
      break;
    }
    default:
      break;
  }
}
