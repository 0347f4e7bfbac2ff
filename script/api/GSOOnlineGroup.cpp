/*
 * Runs a script's online group: the endpoint calls in with connection results, user changes and
 * messages, and script natives call out to join, leave, change users and post. The status goes
 * from idle to connecting to connected; a script's Disconnect returns it to idle, while
 * OnDisconnected closes it for good by dropping the owner, without which StartConnect does
 * nothing. Incoming messages wait in a queue, and Step announces them to the script, which then
 * collects them. Changes to the status and to the user list reach the script as messages the group
 * posts to itself. Sends draw on the owner's budget, so an owner and its groups share one limit.
 */
#include <string>

#include "online/TMEPacket.h"
#include "script/api/GSOOnlineAccess.h"
#include "script/api/GSOSoup.h"
#include "script/api/KorvexNativeRegistry.h"
#include "script/api/ScriptObjectSupport.h"
#include "script/runtime/GSNativeFunction.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSStack.h"
#include "script/runtime/GSString.h"

namespace {

using Endpoint = OnlineAccessClientEndpoint;

// Null and empty names count as the same name, so two nameless users match and a nameless one
// never matches a named one. Comparing with == alone would leave the null case to PString.
bool SameName(const Zun::PString& a, const Zun::PString& b) {
  const bool aEmpty = a.IsNull() || a.IsEmpty();
  const bool bEmpty = b.IsNull() || b.IsEmpty();
  return aEmpty || bEmpty ? aEmpty == bEmpty : a == b;
}

// The owner's instance, as the reference the group holds on it.
uint64_t OwnerReference(GSOOnlineAccess* owner) {
  return owner && owner->ScriptInstance() ? GSRuntime::ReferenceTo(owner->GetScriptInstance()) : 0;
}

}  // namespace

GSOOnlineGroup::GSOOnlineGroup(GSRuntime::GSContext* context, GSOOnlineAccess* owner, const Zun::PString& cookie,
                               uint32_t modeFlags)
    : m_owner(owner), m_cookie(cookie), m_modeFlags(modeFlags) {
  // Paired with the release in OnDisconnected. The reference and the endpoint entry are both taken
  // before binding, so the destructor can undo them the same way when binding fails.
  GSRuntime::AddReference(OwnerReference(m_owner));
  ScriptOnlineEndpoint().AddGroup(this);
  m_inEndpoint = true;
  // A group that cannot be bound is deleted at once: it asks the service
  // for nothing.
  if (!BindToNativeScriptClass(*this, NativeScriptClass::kOnlineGroup, context)) return;
  // The router comes before StartConnect because a join that can never be sent ends in
  // OnDisconnected at once, and the StatusChange it posts travels through that router.
  if (context) context->CreateRouter().AddNode(*this);
  StartConnect();
  Activate();
}

GSOOnlineGroup::~GSOOnlineGroup() {
  // The service is told even for a group that never got its cookie.
  ScriptOnlineEndpoint().SendLeaveGroup(m_cookie);
  // Nobody is left to hear of a group that goes.
  m_status = kClosed;
  // No Step follows to log the last count, so it is written here.
  LogDropped();
  // Leaves the endpoint and gives back the owner's reference, unless an earlier disconnect already
  // did: m_inEndpoint and m_owner make a second call harmless.
  OnDisconnected();
  m_messages.clear();
  m_users.clear();
}

void GSOOnlineGroup::StartConnect() {
  // Works from idle only, so a repeated Connect while connecting or connected sends nothing. After
  // a script's Disconnect the cookie is still held, so the next Connect joins the same group
  // instead of creating another.
  if (!m_owner || m_status != kIdle) return;
  m_status = kConnecting;
  Endpoint& endpoint = ScriptOnlineEndpoint();
  if (m_cookie.IsNull() || m_cookie.IsEmpty()) {
    // The create has no cookie to be recognised by, so its request id is kept for
    // IsWaitingForRequest to match with the answer.
    m_requestId = endpoint.SendCreateGroup(m_modeFlags);
    return;
  }
  bool neverSendable = false;
  // A join the wire cannot carry would leave the group connecting for ever:
  // it ends as a join the server refused does.
  if (!endpoint.SendJoinGroup(m_cookie, m_modeFlags, &neverSendable) && neverSendable) OnDisconnected();
}

void GSOOnlineGroup::SetStatus(int32_t status) {
  if (status == m_status) return;
  m_status = status;
  PostOnlineMessageToSelf(*this, "OnlineGroup", "StatusChange");
}

int32_t GSOOnlineGroup::IndexOf(const Zun::PString& name) const {
  for (size_t i = 0; i < m_users.size(); ++i)
    if (SameName(m_users[i].name, name)) return static_cast<int32_t>(i);
  return -1;
}

// ---- the endpoint's side -------------------------------------------------------

bool GSOOnlineGroup::IsWaitingForRequest(uint32_t requestId) {
  // Only a pending create matches. If the script disconnects and connects again before the first
  // answer, m_requestId holds the newer id and a differing older one is turned away.
  return m_status == kConnecting && (m_cookie.IsNull() || m_cookie.IsEmpty()) && m_requestId == requestId;
}

void GSOOnlineGroup::OnConnected(const Zun::PString& cookie, TMEPacket& packet) {
  // The cookie is stored before the status changes, so GetOnlineGroupCookie already has it once
  // the group counts as connected. StatusChange is posted ahead of the messages about users.
  m_cookie = cookie;
  m_requestId = 0;
  SetStatus(kConnected);
  ReadUserList(packet, true);
}

void GSOOnlineGroup::OnUserChange(TMEPacket& packet) { ReadUserList(packet, false); }

void GSOOnlineGroup::ReadUserList(TMEPacket& packet, bool replace) {
  bool changed = false;
  // Clearing the old list posts no UserRemoved for those who were in it; the script hears of it
  // through the single UsersChange at the end.
  if (replace && !m_users.empty()) {
    m_users.clear();
    changed = true;
  }
  uint8_t low = 0, high = 0;
  packet.ReadU8(low, 0);
  packet.ReadU8(high, 0);
  // The count comes low byte first: bytes 0x02 then 0x01 give 0x0102, or 258 records. If either
  // byte is missing the count is 0 and the list stays as it is.
  const uint32_t count = packet.Error() == TStream::kErrorNone ? (uint32_t{high} << 8 | low) : 0;
  for (uint32_t i = 0; i < count; ++i) {
    Zun::PString name;
    uint8_t status = 0;
    uint32_t flags = 0;
    packet.ReadPacketPString(name);
    packet.ReadU8(status, 0);
    packet.ReadU32(flags, 0);
    // A record cut short is no user: what came before it stands.
    if (packet.Error() != TStream::kErrorNone) break;
    const int32_t index = IndexOf(name);
    const char* text = name.IsNull() ? "" : name.c_str();
    // In a received record 0xFF removes the user, although the same value in a change this group
    // sends adds one. Removing an unknown user is ignored and posts nothing.
    if (status == kRemovedUser) {
      if (index < 0) continue;
      m_users.erase(m_users.begin() + index);
      PostOnlineMessageToSelf(*this, "OnlineGroup.UserRemoved", text);
      changed = true;
    } else if (index < 0) {
      m_users.push_back(User{name, status, flags});
      PostOnlineMessageToSelf(*this, "OnlineGroup.UserAdded", text);
      // A user that AddUser already listed with status 0 and flags 0 does not come this way: a
      // record with status 1 posts UserStatus for it, and one with 0 and 0 posts nothing.
      changed = true;
    } else if (m_users[index].status != status || m_users[index].modeFlags != flags) {
      m_users[index].status = status;
      m_users[index].modeFlags = flags;
      PostOnlineMessageToSelf(*this, "OnlineGroup.UserStatus", text);
      changed = true;
    }
  }
  if (changed) PostOnlineMessageToSelf(*this, "OnlineGroup", "UsersChange");
}

void GSOOnlineGroup::OnDisconnected() {
  SetStatus(kClosed);
  if (m_inEndpoint) {
    // Cleared before the call, so the group is taken out of the endpoint once even if
    // OnDisconnected runs again.
    m_inEndpoint = false;
    ScriptOnlineEndpoint().RemoveGroup(this);
  }
  // m_owner is cleared before the reference is released. Should the release end the owner and lead
  // back to OnClientRemoved, the group no longer has an owner to match and does not release twice.
  GSOOnlineAccess* owner = m_owner;
  m_owner = nullptr;
  // An owner in its destructor is already going: its count is not ours to drop.
  if (owner && !owner->Going()) GSRuntime::ReleaseReference(OwnerReference(owner));
}

void GSOOnlineGroup::OnClientRemoved(OnlineAccessClientBase* client) {
  if (m_owner && client == static_cast<OnlineAccessClientBase*>(m_owner)) OnDisconnected();
}

void GSOOnlineGroup::OnMessage(std::unique_ptr<Endpoint::GroupMessage> message) {
  if (!message) return;
  KeepWaitingMessage(m_messages, std::move(message), m_droppedMessages);
  // Only a flag is set here, and Step posts the news. Three messages between two frames give one
  // ReceiveMessage, so a script that wants them all collects until it gets kNothingWaiting.
  m_messageArrived = true;
}

void GSOOnlineGroup::LogDropped() {
  if (m_droppedMessages != 0)
    LogDroppedMessages(m_droppedMessages, "OnlineGroup",
                       std::string("of group ") + (m_cookie.IsNull() ? "" : m_cookie.c_str()));
}

int GSOOnlineGroup::TakeMessage(Zun::String& sender, TDBTagHandle& soup) {
  // The connection is tested before the queue, so 1 is returned even when messages wait; they stay
  // queued.
  if (!m_owner || ScriptOnlineEndpoint().GetState() != Endpoint::kOnline) return 1;
  if (m_messages.empty()) return GSOOnlineAccess::kNothingWaiting;
  std::unique_ptr<Endpoint::GroupMessage> message = std::move(m_messages.front());
  m_messages.pop_front();
  sender = message->sender;
  soup = message->soup;
  return 0;
}

void GSOOnlineGroup::Step(float timeStep) {
  GSGameObject::Step(timeStep);
  LogDropped();
  if (m_messageArrived) {
    m_messageArrived = false;
    PostOnlineMessageToSelf(*this, "OnlineGroup", "ReceiveMessage");
  }
  Activate();
}

// ---- natives -------------------------------------------------------------------

void GSOOnlineGroup::Connect(GSRuntime::GSStack& /*stack*/) { StartConnect(); }

void GSOOnlineGroup::GetStatus(GSRuntime::GSStack& stack) { stack.PushInt(m_status); }

// Keeps the owner, the cookie, the user list and the place in the endpoint, unlike OnDisconnected,
// so that Connect can join again.
void GSOOnlineGroup::Disconnect(GSRuntime::GSStack& /*stack*/) {
  if (!m_owner) return;
  ScriptOnlineEndpoint().SendLeaveGroup(m_cookie);
  SetStatus(kIdle);
}

void GSOOnlineGroup::GetOnlineGroupCookie(GSRuntime::GSStack& stack) {
  PushScriptString(ScriptContext(), stack, m_status == kConnected && !m_cookie.IsNull() ? m_cookie.c_str() : "");
}

void GSOOnlineGroup::AddUser(GSRuntime::GSStack& stack) {
  Zun::PString user;
  if (!GSRuntime::GetNativeParamPString(stack, 1, user, false) || !m_owner || IndexOf(user) >= 0) return;
  m_users.push_back(User{user, 0, 0});
  // On the wire a non-zero byte adds the user and 0 removes it, which is
  // what the server acts on: sending 0 for an add would take the user out.
  ScriptOnlineEndpoint().SendGroupUserChange(m_cookie, kAddUserByte, Zun::String(user.IsNull() ? "" : user.c_str()));
}

void GSOOnlineGroup::RemoveUser(GSRuntime::GSStack& stack) {
  Zun::PString user;
  if (!GSRuntime::GetNativeParamPString(stack, 1, user, false) || !m_owner) return;
  const int32_t index = IndexOf(user);
  if (index < 0) return;
  m_users.erase(m_users.begin() + index);
  ScriptOnlineEndpoint().SendGroupUserChange(m_cookie, kRemoveUserByte, Zun::String(user.IsNull() ? "" : user.c_str()));
}

void GSOOnlineGroup::CountUsers(GSRuntime::GSStack& stack) { stack.PushInt(static_cast<int32_t>(m_users.size())); }

void GSOOnlineGroup::GetIndexedUser(GSRuntime::GSStack& stack) {
  // Read as unsigned, so a negative index becomes a huge one (-1 is 4294967295) and the one
  // comparison covers both ends.
  const uint32_t index = stack.Param(1).U32();
  if (index >= m_users.size()) return;
  const Zun::PString& name = m_users[index].name;
  PushScriptString(ScriptContext(), stack, name.IsNull() ? "" : name.c_str());
}

void GSOOnlineGroup::FindUser(GSRuntime::GSStack& stack) {
  std::string text;
  // An argument that is no string leaves the text empty, which finds a nameless user or gives -1.
  if (const GSRuntime::GSString* name = GSRuntime::StringOf(stack.Param(1).Ref())) text = name->text;
  stack.PushInt(IndexOf(Zun::PString(text.c_str())));
}

void GSOOnlineGroup::GetUserStatus(GSRuntime::GSStack& stack) {
  const uint32_t index = stack.Param(1).U32();
  // An index out of range gives 0, the same as a user whose status is 0.
  stack.PushInt(index < m_users.size() ? m_users[index].status : 0);
}

void GSOOnlineGroup::PostMessage(GSRuntime::GSStack& stack) {
  if (!m_owner) {
    stack.PushInt(Endpoint::kNotOnline);
    return;
  }
  // Until the server has named the group (and after the script left it) a
  // post would reach nobody: the script is told, and nothing is sent.
  if (m_status != kConnected) {
    stack.PushInt(Endpoint::kNotOnline);
    return;
  }
  // Refuses only above 60: counters from 0 to 60 pass, which makes the burst of 61 messages, and
  // 61 is refused.
  if (m_owner->SendCounter() > GSOOnlineAccess::kSendBurst) {
    stack.PushInt(Endpoint::kRefusedBySendLimits);
    return;
  }
  GSOSoup* soup = nullptr;
  if (!GSRuntime::GetNativeParamObject(stack, 1, soup, false)) return;
  const int result = ScriptOnlineEndpoint().SendGroupMessage(m_owner->Owner(),
                                                             Zun::String(m_cookie.IsNull() ? "" : m_cookie.c_str()),
                                                             soup->Soup());
  // Charged whatever the result says, so a send that failed also uses up budget.
  m_owner->SpendSend();
  stack.PushInt(result);
}

void GSOOnlineGroup::CollectMessage(GSRuntime::GSStack& stack) { CollectOnlineMessage(stack, *this, "OnlineGroup"); }

void GSOOnlineGroup::SetModeFlags(GSRuntime::GSStack& stack) {
  if (!m_owner) return;
  ScriptOnlineEndpoint().SendSetModeFlags(m_cookie, stack.Param(1).U32(), stack.Param(2).U32());
}

void GSOOnlineGroup::SetUserModeFlags(GSRuntime::GSStack& stack) {
  Zun::PString user;
  if (!GSRuntime::GetNativeParamPString(stack, 1, user, false) || !m_owner) return;
  // Nothing changes locally: the flags GetUserModeFlags reports stay as they are until
  // ReadUserList gets a record with others.
  ScriptOnlineEndpoint().SendSetUserModeFlags(m_cookie, Zun::String(user.IsNull() ? "" : user.c_str()),
                                              stack.Param(2).U32(), stack.Param(3).U32());
}

void GSOOnlineGroup::GetUserModeFlags(GSRuntime::GSStack& stack) {
  Zun::PString user;
  if (!GSRuntime::GetNativeParamPString(stack, 1, user, false) || !m_owner) return;
  const int32_t index = IndexOf(user);
  if (index >= 0) stack.PushInt(static_cast<int32_t>(m_users[index].modeFlags));
}

// Each signature names the return type, the class and the parameter types. The method bound to it
// has to read its parameters by position, counted from 1, and push a value of the declared type.
void AddOnlineGroupNatives() {
  using Node = GSRuntime::GSCPPNativeFunction<GSOOnlineGroup>;
  const char* kClass = "OnlineGroup";
  BindApiNative<Node>(kClass, "$void@OnlineGroup::Connect()", &GSOOnlineGroup::Connect);
  BindApiNative<Node>(kClass, "$int@OnlineGroup::GetStatus()", &GSOOnlineGroup::GetStatus);
  BindApiNative<Node>(kClass, "$void@OnlineGroup::Disconnect()", &GSOOnlineGroup::Disconnect);
  BindApiNative<Node>(kClass, "$string@OnlineGroup::GetOnlineGroupCookie()", &GSOOnlineGroup::GetOnlineGroupCookie);
  BindApiNative<Node>(kClass, "$void@OnlineGroup::AddUser(string)", &GSOOnlineGroup::AddUser);
  BindApiNative<Node>(kClass, "$void@OnlineGroup::RemoveUser(string)", &GSOOnlineGroup::RemoveUser);
  BindApiNative<Node>(kClass, "$int@OnlineGroup::CountUsers()", &GSOOnlineGroup::CountUsers);
  BindApiNative<Node>(kClass, "$string@OnlineGroup::GetIndexedUser(int)", &GSOOnlineGroup::GetIndexedUser);
  BindApiNative<Node>(kClass, "$int@OnlineGroup::FindUser(string)", &GSOOnlineGroup::FindUser);
  BindApiNative<Node>(kClass, "$int@OnlineGroup::GetUserStatus(int)", &GSOOnlineGroup::GetUserStatus);
  BindApiNative<Node>(kClass, "$int@OnlineGroup::PostMessage(Soup)", &GSOOnlineGroup::PostMessage);
  BindApiNative<Node>(kClass, "$int@OnlineGroup::CollectMessage(string,Soup)", &GSOOnlineGroup::CollectMessage);
  BindApiNative<Node>(kClass, "$void@OnlineGroup::SetModeFlags(int,int)", &GSOOnlineGroup::SetModeFlags);
  BindApiNative<Node>(kClass, "$void@OnlineGroup::SetUserModeFlags(string,int,int)",
                      &GSOOnlineGroup::SetUserModeFlags);
  BindApiNative<Node>(kClass, "$int@OnlineGroup::GetUserModeFlags(string)", &GSOOnlineGroup::GetUserModeFlags);
}
