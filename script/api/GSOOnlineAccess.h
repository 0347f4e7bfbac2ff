#pragma once
// The script classes "OnlineAccess" and "OnlineGroup": an asset's scripts on
// the tool's one online endpoint. An OnlineAccess object is a client of the
// endpoint for its owner asset: it keeps the user messages that arrive for
// the asset until the script collects them, spends a send budget of one
// message a second (a burst of 61), keeps per-asset data on the daemon and
// an offline mailbox. Its groups speak through the same endpoint and post
// their membership changes to themselves.
//
// The endpoint, the daemon's answers and the asset question are seams that
// tests replace; all of it runs on the main thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "foundation/containers/KUID.h"
#include "online/OnlineAccessClientEndpoint.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"
#include "script/runtime/GSGameObject.h"
#include "soup/TDBTagHandle.h"

namespace GSRuntime {
class GSContext;
class GSStack;
}  // namespace GSRuntime
class GSOSoup;

// What the scripts' message lists share: the oldest message handed over
// and taken out.
class OnlineAccessMessageListInterface {
 public:
  virtual ~OnlineAccessMessageListInterface();
  // 0 with sender and soup filled; 1 when offline (or ownerless) and empty,
  // 6 when nothing waits.
  virtual int TakeMessage(Zun::String& sender, TDBTagHandle& soup) = 0;
  virtual bool HasMessages() const = 0;
};

class GSOOnlineAccess final : public GSRuntime::GSGameObject,
                              public OnlineAccessClientBase,
                              public OnlineAccessMessageListInterface {
 public:
  static constexpr float kSendBurst = 60.0f;
  static constexpr int kNothingWaiting = 6;
  // Messages kept for a script (or a group) that does not collect them; the
  // oldest go first, as with the endpoint's stored messages.
  static constexpr size_t kMaxWaitingMessages = OnlineAccessClientEndpoint::kMaxStoredMessages;

  // Bound to "OnlineAccess" in the context and joined to its router; the
  // caller holds the first reference (KeepIfBound).
  GSOOnlineAccess(GSRuntime::GSContext* context, const KUID& owner);
  ~GSOOnlineAccess() override;

  // OnlineAccessClientBase
  void ReceiveMessage(std::unique_ptr<OnlineAccessClientEndpoint::Message> message) override;
  KUID GetClientKUID() const override { return m_owner; }
  // OnlineAccessMessageListInterface
  int TakeMessage(Zun::String& sender, TDBTagHandle& soup) override;
  bool HasMessages() const override { return !m_messages.empty(); }

  void Step(float timeStep) override;

  const KUID& Owner() const { return m_owner; }
  int32_t Status() const { return m_status; }
  float SendCounter() const { return m_sendCounter; }
  bool OwnerModified() const { return m_ownerModified; }
  // True while the destructor runs: a group must not drop its reference to
  // an owner already going.
  bool Going() const { return m_going; }
  // Spends one message of the budget; false (nothing spent) when it is gone.
  bool SpendSend();

  void Connect(GSRuntime::GSStack& stack);
  void GetStatus(GSRuntime::GSStack& stack);
  void Disconnect(GSRuntime::GSStack& stack);
  void GetUsername(GSRuntime::GSStack& stack);
  void GetLocalData(GSRuntime::GSStack& stack);
  void SetLocalData(GSRuntime::GSStack& stack);
  void GetProfileData(GSRuntime::GSStack& stack);
  void SetProfileData(GSRuntime::GSStack& stack);
  void PostMessage(GSRuntime::GSStack& stack);
  void CollectMessage(GSRuntime::GSStack& stack);
  void CreateGroup(GSRuntime::GSStack& stack);
  void OpenGroup(GSRuntime::GSStack& stack);
  void PostOfflineMessage(GSRuntime::GSStack& stack);
  void CollectOfflineMessage(GSRuntime::GSStack& stack);
  void CanAccessMultiplayer(GSRuntime::GSStack& stack);

 private:
  void LeaveEndpoint();
  void LogDropped();

  KUID m_owner;
  int32_t m_status = 0;
  bool m_ownerModified = false;
  bool m_connectWanted = false;
  bool m_messageArrived = false;
  bool m_going = false;
  float m_sendCounter = 0.0f;
  std::deque<std::unique_ptr<OnlineAccessClientEndpoint::VersionedMessage>> m_messages;
  uint32_t m_droppedMessages = 0;
};

class GSOOnlineGroup final : public GSRuntime::GSGameObject,
                             public OnlineAccessClientEndpoint::OnlineGroup,
                             public OnlineAccessMessageListInterface {
 public:
  enum Status : int32_t { kIdle = 0, kConnecting = 1, kConnected = 2, kClosed = 3 };
  static constexpr uint8_t kRemovedUser = 0xFF;
  // The byte of a user change the group sends.
  static constexpr uint8_t kAddUserByte = 0xFF;
  static constexpr uint8_t kRemoveUserByte = 0;

  struct User {
    Zun::PString name;
    int32_t status = 0;
    uint32_t modeFlags = 0;
  };

  // Bound to "OnlineGroup", joined to the endpoint's groups and the router,
  // then connecting at once (creating with an empty cookie, else joining).
  GSOOnlineGroup(GSRuntime::GSContext* context, GSOOnlineAccess* owner, const Zun::PString& cookie,
                 uint32_t modeFlags);
  ~GSOOnlineGroup() override;

  // OnlineAccessClientEndpoint::OnlineGroup
  bool IsWaitingForRequest(uint32_t requestId) override;
  void OnConnected(const Zun::PString& cookie, TMEPacket& packet) override;
  void OnUserChange(TMEPacket& packet) override;
  void OnDisconnected() override;
  void OnClientRemoved(OnlineAccessClientBase* client) override;
  bool HasCookie(const Zun::PString& cookie) override { return cookie == m_cookie; }
  void OnMessage(std::unique_ptr<OnlineAccessClientEndpoint::GroupMessage> message) override;
  // OnlineAccessMessageListInterface
  int TakeMessage(Zun::String& sender, TDBTagHandle& soup) override;
  bool HasMessages() const override { return !m_messages.empty(); }

  void Step(float timeStep) override;

  int32_t GroupStatus() const { return m_status; }
  GSOOnlineAccess* Owner() const { return m_owner; }
  const std::vector<User>& Users() const { return m_users; }
  // Reads a user list from the packet body; replace starts from an empty
  // list. A record cut short ends the read: the fields it yields are not a
  // user.
  void ReadUserList(TMEPacket& packet, bool replace);

  void Connect(GSRuntime::GSStack& stack);
  void GetStatus(GSRuntime::GSStack& stack);
  void Disconnect(GSRuntime::GSStack& stack);
  void GetOnlineGroupCookie(GSRuntime::GSStack& stack);
  void AddUser(GSRuntime::GSStack& stack);
  void RemoveUser(GSRuntime::GSStack& stack);
  void CountUsers(GSRuntime::GSStack& stack);
  void GetIndexedUser(GSRuntime::GSStack& stack);
  void FindUser(GSRuntime::GSStack& stack);
  void GetUserStatus(GSRuntime::GSStack& stack);
  void PostMessage(GSRuntime::GSStack& stack);
  void CollectMessage(GSRuntime::GSStack& stack);
  void SetModeFlags(GSRuntime::GSStack& stack);
  void SetUserModeFlags(GSRuntime::GSStack& stack);
  void GetUserModeFlags(GSRuntime::GSStack& stack);

 private:
  void StartConnect();
  void LogDropped();
  // Index of the user, or -1.
  int32_t IndexOf(const Zun::PString& name) const;
  void SetStatus(int32_t status);

  int32_t m_status = kIdle;
  GSOOnlineAccess* m_owner = nullptr;
  Zun::PString m_cookie;
  std::vector<User> m_users;
  std::deque<std::unique_ptr<OnlineAccessClientEndpoint::GroupMessage>> m_messages;
  uint32_t m_droppedMessages = 0;
  bool m_messageArrived = false;
  bool m_inEndpoint = false;
  uint32_t m_modeFlags = 0;
  uint32_t m_requestId = 0;
};

// Appends a message to a script's waiting list; past kMaxWaitingMessages
// the oldest goes, counted in dropped until the next frame logs the count
// (LogDroppedMessages), so a flood neither grows the list nor the log
// without end.
template <typename Message>
void KeepWaitingMessage(std::deque<std::unique_ptr<Message>>& list, std::unique_ptr<Message> message,
                        uint32_t& dropped) {
  while (list.size() >= GSOOnlineAccess::kMaxWaitingMessages) {
    list.pop_front();
    ++dropped;
  }
  list.push_back(std::move(message));
}
// "<className>> N messages <whose> were dropped, ..." when any were, and
// the count starts again.
void LogDroppedMessages(uint32_t& dropped, const char* className, const std::string& whose);

// Posts (major, minor) from the object to itself through its router.
void PostOnlineMessageToSelf(GSRuntime::GSGameObject& object, const char* major, const char* minor);
// "CollectMessage(string,Soup)" of either class: the oldest message into
// the arguments and the list's code pushed; a locked soup argument is the
// script's error, and the message stays.
void CollectOnlineMessage(GSRuntime::GSStack& stack, OnlineAccessMessageListInterface& list, const char* className);
// The Soup parameter n that a native fills; null, with "<class>.<method>>
// soup is locked" reported, when it is locked.
GSOSoup* WritableSoupParam(GSRuntime::GSStack& stack, int n, const char* className, const char* method);

// The endpoint the classes speak through: the program's one unless a test
// put its own in (null puts the program's back).
OnlineAccessClientEndpoint& ScriptOnlineEndpoint();
void SetScriptOnlineEndpoint(OnlineAccessClientEndpoint* endpoint);

// What the classes ask of the asset-database daemon; tests put their own in.
struct OnlineLocalDataRequests {
  // Request 121: the stored soup (a none handle when there is none).
  TDBTagHandle (*get)(const KUID& owner, const Zun::PString& key);
  // Request 122, posted without a reply.
  void (*set)(const KUID& owner, const Zun::PString& key, const TDBTagHandle& soup);
  // The online service record's user name.
  Zun::String (*username)();
};
OnlineLocalDataRequests SetOnlineLocalDataRequests(const OnlineLocalDataRequests& requests);
OnlineLocalDataRequests DefaultOnlineLocalDataRequests();

// The object of the context for the owner's user and content words whose
// instance is still referenced (one more reference taken), else a new one;
// null when none can be bound.
GSOOnlineAccess* GetOnlineAccess(GSRuntime::GSContext* context, const KUID& owner);

// The mailboxes and the stored messages of the cache folder, read at
// start-up; the stored messages are written back when a client lets go.
void LoadOnlineMailboxes();
const TDBTagHandle& OfflineInbox();
const TDBTagHandle& OfflineOutbox();
bool SaveStoredOnlineMessages();

void AddOnlineAccessNatives();
void AddOnlineGroupNatives();
