/*
 * Gives scripts messaging, local data and offline mail for one asset, on top of a single endpoint
 * that all objects share. Incoming messages are queued by ReceiveMessage, announced to the script
 * by the next Step and fetched by CollectMessage. Connect and Disconnect enter and leave the
 * endpoint's client list, and the connection closes when the last client has left. Live objects
 * are kept in a global list so that GetOnlineAccess can hand out an existing one. The mailboxes
 * are global too and are loaded when the natives are registered.
 */
#include "script/api/GSOOnlineAccess.h"

#include <algorithm>
#include <string>

#include "assetdb/KADInstallationPaths.h"
#include "assetdb/KADRequests.h"
#include "foundation/files/LogMessage.h"
#include "platform/zun/standard/File.h"
#include "script/api/GSOSoup.h"
#include "script/api/KorvexNativeRegistry.h"
#include "script/api/ScriptObjectSupport.h"
#include "script/runtime/GSNativeFunction.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSStack.h"
#include "script/runtime/GSString.h"
#include "soup/KUIDForms.h"
#include "soup/SoupFiles.h"

namespace {

using Endpoint = OnlineAccessClientEndpoint;

// Null means the endpoint's own instance is used; see ScriptOnlineEndpoint.
Endpoint* g_endpoint = nullptr;

TDBTagHandle DaemonGetLocalData(const KUID& owner, const Zun::PString& key) { return KADGetAssetLocalData(owner, key); }
void DaemonSetLocalData(const KUID& owner, const Zun::PString& key, const TDBTagHandle& soup) {
  KADSetAssetLocalData(owner, key, soup);
}
Zun::String DaemonUsername() { return KADGetOnlineServiceRecord(); }

// Where local data and the user name come from. Replaced only as a whole, and
// SetOnlineLocalDataRequests returns the previous set so that a caller can put it back.
OnlineLocalDataRequests g_requests = DefaultOnlineLocalDataRequests();

// Newest first: a look-up finds the latest object of an owner.
std::vector<GSOOnlineAccess*>& LiveObjects() {
  // Bare pointers without ownership: the constructor enters an object and the destructor takes it
  // out.
  static std::vector<GSOOnlineAccess*> objects;
  return objects;
}

// One pair for the whole process, shared by the objects of every asset and context.
struct Mailboxes {
  TDBTagHandle inbox;
  TDBTagHandle outbox;
};
Mailboxes& Mail() {
  static Mailboxes mail;
  return mail;
}

constexpr const char* kStoredMessagesFile = "oa_messages.dat";

Zun::FilePath StoredMessagesPath() {
  Zun::FilePath path = GetCacheFolderPath();
  path.AddPath(kStoredMessagesFile);
  return path;
}

TDBTagHandle LoadMailbox(const char* name) {
  Zun::FilePath path = GetCacheFolderPath();
  path.AddPath(name);
  TDBTagHandle soup;
  // A mailbox holds a soup in the binary form under its own extension. A
  // missing or damaged one is an empty one: start-up goes on.
  if (!Zun::File::Exists(path) || !LoadSoupFile(soup, Zun::PString(), path, "chump") || soup.IsNull()) {
    // A failed load may have left something in the handle, so it is reset before the empty
    // container is made. Callers therefore get a container and not a null soup.
    soup = TDBTagHandle();
    soup.EnsureContainer();
  }
  return soup;
}

// Null when the argument is not a soup object. A locked soup passes, so use this only for soups
// that are read; WritableSoupParam is the one for soups that are written.
GSOSoup* SoupParam(GSRuntime::GSStack& stack, int n) {
  GSOSoup* soup = nullptr;
  return GSRuntime::GetNativeParamObject(stack, n, soup, false) ? soup : nullptr;
}

}  // namespace

// Null covers both a bad argument and a locked soup, and the caller simply returns. The two names
// only build the report, such as "OnlineAccess.GetLocalData> soup is locked".
GSOSoup* WritableSoupParam(GSRuntime::GSStack& stack, int n, const char* className, const char* method) {
  GSOSoup* soup = SoupParam(stack, n);
  if (soup && soup->IsLockedSoup()) {
    ReportNativeError(stack, (std::string(className) + "." + method + "> soup is locked").c_str());
    return nullptr;
  }
  return soup;
}

OnlineAccessMessageListInterface::~OnlineAccessMessageListInterface() = default;

Endpoint& ScriptOnlineEndpoint() { return g_endpoint ? *g_endpoint : Endpoint::Instance(); }
void SetScriptOnlineEndpoint(Endpoint* endpoint) { g_endpoint = endpoint; }

OnlineLocalDataRequests DefaultOnlineLocalDataRequests() {
  return {DaemonGetLocalData, DaemonSetLocalData, DaemonUsername};
}
OnlineLocalDataRequests SetOnlineLocalDataRequests(const OnlineLocalDataRequests& requests) {
  const OnlineLocalDataRequests previous = g_requests;
  g_requests = requests;
  return previous;
}

// Replaces both mailboxes in memory with what is on disk, then lets the endpoint read its stored
// messages if there is a file.
void LoadOnlineMailboxes() {
  Mail().inbox = LoadMailbox("offline-inbox.tbox");
  Mail().outbox = LoadMailbox("offline-outbox.tbox");
  const Zun::FilePath path = StoredMessagesPath();
  if (Zun::File::Exists(path)) ScriptOnlineEndpoint().ReadStoredOnlineMessagesFile(path);
}
const TDBTagHandle& OfflineInbox() { return Mail().inbox; }
const TDBTagHandle& OfflineOutbox() { return Mail().outbox; }

bool SaveStoredOnlineMessages() {
  Zun::FilePath folder = GetCacheFolderPath();
  // Without a cache folder there is no place to write; messages then stay in memory only.
  if (folder.IsEmpty()) return false;
  Zun::File::Md(folder);
  // Written beside the old file and moved over it: a failed write keeps the
  // messages stored before.
  return ScriptOnlineEndpoint().WriteStoredOnlineMessagesFile(StoredMessagesPath());
}

// Posts a message without a soup to the object itself. An object without a router, such as one
// that did not bind, stays silent.
void PostOnlineMessageToSelf(GSRuntime::GSGameObject& object, const char* major, const char* minor) {
  GSRuntime::GSRouter* router = object.GetRouter();
  if (!router) return;
  GSRuntime::GSMessageRef message(object.CreateMessage(object.Id(), major, minor, TDBTagHandle(), 0));
  if (message) router->PostMessage(*message.get());
}

void CollectOnlineMessage(GSRuntime::GSStack& stack, OnlineAccessMessageListInterface& list, const char* className) {
  // Checked before TakeMessage, which removes the message from the queue: a locked soup must not
  // cost the script a message.
  GSOSoup* soup = WritableSoupParam(stack, 2, className, "CollectMessage");
  if (!soup) return;
  Zun::String sender;
  TDBTagHandle taken;
  const int result = list.TakeMessage(sender, taken);
  // Any other result leaves both script arguments as they were.
  if (result == 0) {
    // The sender goes into the script's own string argument.
    if (GSRuntime::GSString* target = GSRuntime::StringOf(stack.Param(1).Ref())) target->text = sender.c_str();
    soup->ReplaceContent(taken);
  }
  stack.PushInt(result);
}

// Resets the caller's counter, so each drop is reported once. With 3 dropped the line starts
// "OnlineAccess> 3 messages for", with 1 it is "1 message" and "was".
void LogDroppedMessages(uint32_t& dropped, const char* className, const std::string& whose) {
  if (dropped == 0) return;
  const bool one = dropped == 1;
  LogMessage("%s> %u message%s %s %s dropped, oldest first: at most %zu wait to be collected", className, dropped,
             one ? "" : "s", whose.c_str(), one ? "was" : "were", GSOOnlineAccess::kMaxWaitingMessages);
  dropped = 0;
}

GSOOnlineAccess* GetOnlineAccess(GSRuntime::GSContext* context, const KUID& owner) {
  for (GSOOnlineAccess* object : LiveObjects()) {
    GSRuntime::GSScriptInstance* instance = object->ScriptInstance();
    // The version is not compared, so KUIDs that differ only there share one object, which keeps
    // the owner it was first made with. An object with no references left, or one in its
    // destructor, is still in the list but must not be handed out again.
    if (object->ScriptContext() == context && instance && instance->refs > 0 && object->Owner().user == owner.user &&
        object->Owner().content == owner.content && !object->Going()) {
      ++instance->refs;
      return object;
    }
  }
  return KeepIfBound(new GSOOnlineAccess(context, owner));
}

// ---- OnlineAccess ------------------------------------------------------------

GSOOnlineAccess::GSOOnlineAccess(GSRuntime::GSContext* context, const KUID& owner) : m_owner(owner) {
  // Only a bound object joins the router, through which its own status and arrival messages are
  // posted.
  if (BindToNativeScriptClass(*this, NativeScriptClass::kOnlineAccess, context) && context)
    context->CreateRouter().AddNode(*this);
  // Asked once; a change to the asset during the object's life is not noticed.
  m_ownerModified = GetScriptAssetQueries().locallyModified(owner);
  LiveObjects().insert(LiveObjects().begin(), this);
  Activate();
}

GSOOnlineAccess::~GSOOnlineAccess() {
  // Set first: the object stays in the live list until the end, and GetOnlineAccess must pass over
  // it while the groups let go.
  m_going = true;
  m_connectWanted = false;
  // Groups let go of their owner here, before anything of it is freed.
  LeaveEndpoint();
  m_messages.clear();
  LogDropped();
  auto& live = LiveObjects();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

// Used by Disconnect and the destructor. With two clients the first to leave brings the count to 1
// and the connection stays; the second brings it to 0 and closes it. The stored messages are
// written in both cases.
void GSOOnlineAccess::LeaveEndpoint() {
  Endpoint& endpoint = ScriptOnlineEndpoint();
  endpoint.RemoveClient(this);
  if (endpoint.ClientCount() == 0) endpoint.Disconnect();
  SaveStoredOnlineMessages();
}

void GSOOnlineAccess::ReceiveMessage(std::unique_ptr<Endpoint::Message> message) {
  if (!message) return;
  std::unique_ptr<Endpoint::VersionedMessage> versioned;
  if (auto* taken = dynamic_cast<Endpoint::VersionedMessage*>(message.get())) {
    // Ownership moves from one pointer to the other: without this release both would delete the
    // same message.
    message.release();
    versioned.reset(taken);
  } else if (m_ownerModified) {
    // A plain message is wrapped for a modified owner; an unmodified owner drops it in the branch
    // below.
    versioned = std::make_unique<Endpoint::VersionedMessage>(*message);
  } else {
    return;
  }
  // A modified asset only hears from senders that are modified too.
  if (m_ownerModified && !versioned->flag) return;
  KeepWaitingMessage(m_messages, std::move(versioned), m_droppedMessages);
  // Only a flag: the script is told in the next Step, and several arrivals before it give one
  // notice. A script should therefore collect until nothing is waiting.
  m_messageArrived = true;
}

// Messages already queued can be taken after the connection has closed. Only an empty queue looks
// at the endpoint: kNothingWaiting when online, 1 when not.
int GSOOnlineAccess::TakeMessage(Zun::String& sender, TDBTagHandle& soup) {
  if (m_messages.empty()) return ScriptOnlineEndpoint().GetState() == Endpoint::kOnline ? kNothingWaiting : 1;
  std::unique_ptr<Endpoint::VersionedMessage> message = std::move(m_messages.front());
  m_messages.pop_front();
  sender = message->name;
  soup = message->soup;
  return 0;
}

void GSOOnlineAccess::LogDropped() {
  if (m_droppedMessages != 0)
    LogDroppedMessages(m_droppedMessages, "OnlineAccess", std::string("for ") + KUIDToString(m_owner).c_str());
}

// Counts one send against the limit, or returns false and leaves the counter alone. A counter
// exactly at kSendBurst still passes.
bool GSOOnlineAccess::SpendSend() {
  if (m_sendCounter > kSendBurst) return false;
  m_sendCounter += 1.0f;
  return true;
}

void GSOOnlineAccess::Step(float timeStep) {
  GSGameObject::Step(timeStep);
  // Each unit of timeStep wears off one send, so a counter of 2.0 after a step of 0.5 is 1.5. It
  // stops at 0, so idle time earns no extra sends.
  m_sendCounter = std::max(0.0f, m_sendCounter - timeStep / 60.0f * 60.0f);
  Endpoint& endpoint = ScriptOnlineEndpoint();
  endpoint.Update();
  LogDropped();
  // An object that did not ask to connect reports kClosed even while another one keeps the shared
  // endpoint online.
  const int32_t status = m_connectWanted ? endpoint.GetState() : Endpoint::kClosed;
  if (status != m_status) {
    m_status = status;
    PostOnlineMessageToSelf(*this, "OnlineAccess", "StatusChange");
    // Messages still waiting are announced again after a status change.
    if (!m_messages.empty()) m_messageArrived = true;
  }
  if (m_messageArrived) {
    m_messageArrived = false;
    PostOnlineMessageToSelf(*this, "OnlineAccess", "ReceiveMessage");
  }
  Activate();
}

void GSOOnlineAccess::Connect(GSRuntime::GSStack& /*stack*/) {
  m_connectWanted = true;
  Endpoint& endpoint = ScriptOnlineEndpoint();
  // A login done or under way is left alone, so a second object only joins as a client.
  if (endpoint.GetState() != Endpoint::kOnline && endpoint.GetState() != Endpoint::kLoginUnderWay)
    endpoint.Connect(false);
  endpoint.AddClient(this);
}

// The status seen by the last Step, so right after Connect it is still the old one.
void GSOOnlineAccess::GetStatus(GSRuntime::GSStack& stack) { stack.PushInt(m_status); }

void GSOOnlineAccess::Disconnect(GSRuntime::GSStack& /*stack*/) {
  // The script hears of this through the StatusChange that the next Step posts.
  m_connectWanted = false;
  LeaveEndpoint();
}

void GSOOnlineAccess::GetUsername(GSRuntime::GSStack& stack) {
  PushScriptString(ScriptContext(), stack, g_requests.username().c_str());
}

void GSOOnlineAccess::GetLocalData(GSRuntime::GSStack& stack) {
  std::string key;
  if (!GSRuntime::GetNativeParamString(stack, 1, key, true)) return;
  GSOSoup* target = WritableSoupParam(stack, 2, "OnlineAccess", "GetLocalData");
  if (!target) return;
  // An empty key or a failed request gives an empty soup.
  target->ReplaceContent(key.empty() ? TDBTagHandle() : g_requests.get(m_owner, Zun::PString(key.c_str()).ToLower()));
}

// Keys are put in lower case here and in GetLocalData, so "Score" and "score" name the same entry.
// An empty key stores nothing.
void GSOOnlineAccess::SetLocalData(GSRuntime::GSStack& stack) {
  std::string key;
  if (!GSRuntime::GetNativeParamString(stack, 1, key, true)) return;
  GSOSoup* source = SoupParam(stack, 2);
  if (!source || key.empty()) return;
  g_requests.set(m_owner, Zun::PString(key.c_str()).ToLower(), source->Soup());
}

void GSOOnlineAccess::GetProfileData(GSRuntime::GSStack& /*stack*/) {}
void GSOOnlineAccess::SetProfileData(GSRuntime::GSStack& /*stack*/) {}

void GSOOnlineAccess::PostMessage(GSRuntime::GSStack& stack) {
  if (m_sendCounter > kSendBurst) {
    stack.PushInt(Endpoint::kRefusedBySendLimits);
    return;
  }
  std::string user;
  if (!GSRuntime::GetNativeParamString(stack, 1, user, false)) return;
  GSOSoup* soup = SoupParam(stack, 2);
  if (!soup) return;
  // Counted only once both arguments are good, but before the result is known: a bad call costs
  // nothing, a failed send does.
  m_sendCounter += 1.0f;
  stack.PushInt(ScriptOnlineEndpoint().SendMessage(m_owner, Zun::String(user.c_str()), soup->Soup(), m_ownerModified));
}

void GSOOnlineAccess::CollectMessage(GSRuntime::GSStack& stack) { CollectOnlineMessage(stack, *this, "OnlineAccess"); }

// Differs from OpenGroup only in passing an empty cookie.
void GSOOnlineAccess::CreateGroup(GSRuntime::GSStack& stack) {
  const uint32_t flags = stack.Param(1).U32();
  PushScriptObject(stack, KeepIfBound(new GSOOnlineGroup(ScriptContext(), this, Zun::PString(), flags)));
}

void GSOOnlineAccess::OpenGroup(GSRuntime::GSStack& stack) {
  Zun::PString cookie;
  if (!GSRuntime::GetNativeParamPString(stack, 1, cookie, false)) return;
  const uint32_t flags = stack.Param(2).U32();
  PushScriptObject(stack, KeepIfBound(new GSOOnlineGroup(ScriptContext(), this, cookie, flags)));
}

void GSOOnlineAccess::PostOfflineMessage(GSRuntime::GSStack& stack) {
  GSOSoup* soup = SoupParam(stack, 1);
  if (!soup) return;
  TDBTagHandle& outbox = Mail().outbox;
  if (outbox.IsNull()) outbox.EnsureContainer();
  // The outbox gets a copy, so the script can go on changing its soup without altering the queued
  // message.
  TDBTagHandle copy;
  copy.CopySoupFrom(soup->Soup());
  copy.EnsureContainer();
  outbox.SetContainer(outbox.MakeFreeIndexKey(), copy);
  stack.PushInt(0);
}

void GSOOnlineAccess::CollectOfflineMessage(GSRuntime::GSStack& stack) {
  GSOSoup* soup = WritableSoupParam(stack, 1, "OnlineAccess", "CollectOfflineMessage");
  if (!soup) return;
  TDBTagHandle& inbox = Mail().inbox;
  if (inbox.IsNull() || inbox.CountTags() == 0) {
    stack.PushInt(kNothingWaiting);
    return;
  }
  const TDBTagHandle first = inbox.GetContainerAt(0);
  // Copied out before the tag is removed from the inbox, and after the lock check, so a refused
  // call leaves the message there.
  soup->ReplaceContent(first);
  inbox.RemoveTag(inbox.GetTagName(0));
  stack.PushInt(0);
}

void GSOOnlineAccess::CanAccessMultiplayer(GSRuntime::GSStack& stack) {
  stack.PushInt(ScriptOnlineEndpoint().CanAccessMultiplayer() ? 1 : 0);
}

void AddOnlineAccessNatives() {
  using Node = GSRuntime::GSCPPNativeFunction<GSOOnlineAccess>;
  const char* kClass = "OnlineAccess";
  BindApiNative<Node>(kClass, "$void@OnlineAccess::Connect()", &GSOOnlineAccess::Connect);
  BindApiNative<Node>(kClass, "$int@OnlineAccess::GetStatus()", &GSOOnlineAccess::GetStatus);
  BindApiNative<Node>(kClass, "$void@OnlineAccess::Disconnect()", &GSOOnlineAccess::Disconnect);
  BindApiNative<Node>(kClass, "$string@OnlineAccess::GetUsername()", &GSOOnlineAccess::GetUsername);
  BindApiNative<Node>(kClass, "$int@OnlineAccess::GetLocalData(string,Soup)", &GSOOnlineAccess::GetLocalData);
  BindApiNative<Node>(kClass, "$int@OnlineAccess::SetLocalData(string,Soup)", &GSOOnlineAccess::SetLocalData);
  BindApiNative<Node>(kClass, "$int@OnlineAccess::GetProfileData(string,Soup)", &GSOOnlineAccess::GetProfileData);
  BindApiNative<Node>(kClass, "$int@OnlineAccess::SetProfileData(string,Soup)", &GSOOnlineAccess::SetProfileData);
  BindApiNative<Node>(kClass, "$int@OnlineAccess::PostMessage(string,Soup)", &GSOOnlineAccess::PostMessage);
  BindApiNative<Node>(kClass, "$int@OnlineAccess::CollectMessage(string,Soup)", &GSOOnlineAccess::CollectMessage);
  BindApiNative<Node>(kClass, "$OnlineGroup@OnlineAccess::CreateGroup(int)", &GSOOnlineAccess::CreateGroup);
  BindApiNative<Node>(kClass, "$OnlineGroup@OnlineAccess::OpenGroup(string,int)", &GSOOnlineAccess::OpenGroup);
  BindApiNative<Node>(kClass, "$int@OnlineAccess::PostOfflineMessage(Soup)", &GSOOnlineAccess::PostOfflineMessage);
  BindApiNative<Node>(kClass, "$int@OnlineAccess::CollectOfflineMessage(Soup)",
                      &GSOOnlineAccess::CollectOfflineMessage);
  BindApiNative<Node>(kClass, "$bool@OnlineAccess::CanAccessMultiplayer()", &GSOOnlineAccess::CanAccessMultiplayer);
  // Registration also fills the mailboxes. A second call would read them from disk again and
  // replace what is in memory.
  LoadOnlineMailboxes();
}
