// The OnlineAccess and OnlineGroup classes as scripts use them: a GS class
// compiled by our compiler logs in, posts and collects messages and makes
// and joins groups through the interpreter, against the stand-in online
// server over UDP loopback. The endpoint's daemon requests are faked and
// every side reads one clock that the test moves.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../../online/OnlineTestDoubles.h"
#include "../../online/StandInOnlineServer.h"
#include "ScriptProgramTest.h"
#include "assetdb/KADInstallationPaths.h"
#include "soup/SoupFiles.h"
#include "foundation/threads/MainThread.h"
#include "platform/zun/testkit/LogCapture.h"
#include "script/api/GSOOnlineAccess.h"
#include "script/runtime/GSRouter.h"
#include "soup/KUIDForms.h"

namespace {

using GSRuntime::Slot;
using Endpoint = OnlineAccessClientEndpoint;

// The script half of the tests. Class T wraps each native in a small public method, which the C++
// side runs by its signature, such as "$int@T::Status(OnlineAccess)". Methods that collect fold
// the outcome into one string, "sender:text" for a message or "code n" for a result other than 0,
// so one comparison checks both. Renaming a method or changing its parameters means changing those
// signatures too.
constexpr const char* kProgram = R"(include "Korvex.gs"
include "OnlineAccess.gs"

class T isclass KorvexGameObject
{
  public void Connect(OnlineAccess oa) { oa.Connect(); }
  public void Disconnect(OnlineAccess oa) { oa.Disconnect(); }
  public int Status(OnlineAccess oa) { return oa.GetStatus(); }
  public bool Multiplayer(OnlineAccess oa) { return oa.CanAccessMultiplayer(); }
  public string Username(OnlineAccess oa) { return oa.GetUsername(); }
  public int Post(OnlineAccess oa, string user, string text)
  {
    Soup s = ConstructorsBase.NewSoup();
    s.SetNamedTag("text", text);
    return oa.PostMessage(user, s);
  }
  public string Collect(OnlineAccess oa)
  {
    string from = "?";
    Soup s = ConstructorsBase.NewSoup();
    int r = oa.CollectMessage(from, s);
    if (r != 0) return "code " + r;
    return from + ":" + s.GetNamedTag("text");
  }
  public string LocalData(OnlineAccess oa, string key)
  {
    Soup s = ConstructorsBase.NewSoup();
    oa.GetLocalData(key, s);
    return s.GetNamedTag("text");
  }
  public void LocalDataIntoLocked(OnlineAccess oa)
  {
    Soup s = ConstructorsBase.NewSoup();
    oa.GetLocalData("k", s.GetLockedReference());
  }
  public void StoreLocalData(OnlineAccess oa, string key, string text)
  {
    Soup s = ConstructorsBase.NewSoup();
    s.SetNamedTag("text", text);
    oa.SetLocalData(key, s);
  }
  public int Mail(OnlineAccess oa, string text)
  {
    Soup s = ConstructorsBase.NewSoup();
    s.SetNamedTag("text", text);
    return oa.PostOfflineMessage(s);
  }
  public string CollectMail(OnlineAccess oa)
  {
    Soup s = ConstructorsBase.NewSoup();
    int r = oa.CollectOfflineMessage(s);
    if (r != 0) return "code " + r;
    return s.GetNamedTag("text");
  }
  // A target soup that is the child "box" of another soup, holding "old"
  // before the native fills it: what the script sees through the target
  // and through its parent.
  Soup Box(Soup parent)
  {
    Soup child = parent.GetNamedSoupAdd("box");
    child.SetNamedTag("old", "gone");
    return child;
  }
  string SeenInBox(Soup parent, Soup child, int r)
  {
    if (r != 0) return "code " + r;
    Soup seen = parent.GetNamedSoup("box");
    return child.GetNamedTag("text") + "/" + seen.GetNamedTag("text") + "/" + seen.GetNamedTag("old") + "/" + seen.CountTags();
  }
  public string CollectIntoBox(OnlineAccess oa)
  {
    string from = "?";
    Soup parent = ConstructorsBase.NewSoup();
    Soup child = Box(parent);
    return SeenInBox(parent, child, oa.CollectMessage(from, child));
  }
  public string GroupCollectIntoBox(OnlineGroup g)
  {
    string from = "?";
    Soup parent = ConstructorsBase.NewSoup();
    Soup child = Box(parent);
    return SeenInBox(parent, child, g.CollectMessage(from, child));
  }
  public string LocalDataIntoBox(OnlineAccess oa, string key)
  {
    Soup parent = ConstructorsBase.NewSoup();
    Soup child = Box(parent);
    oa.GetLocalData(key, child);
    return SeenInBox(parent, child, 0);
  }
  public string CollectMailIntoBox(OnlineAccess oa)
  {
    Soup parent = ConstructorsBase.NewSoup();
    Soup child = Box(parent);
    return SeenInBox(parent, child, oa.CollectOfflineMessage(child));
  }
  // Each fills the locked view of a soup holding "old"; Kept reads that
  // soup afterwards.
  Soup kept;
  Soup LockedView()
  {
    kept = ConstructorsBase.NewSoup();
    kept.SetNamedTag("old", "kept");
    return kept.GetLockedReference();
  }
  public string Kept() { return kept.GetNamedTag("old") + "/" + kept.CountTags(); }
  public void CollectIntoLocked(OnlineAccess oa) { string from = "?"; oa.CollectMessage(from, LockedView()); }
  public void GroupCollectIntoLocked(OnlineGroup g) { string from = "?"; g.CollectMessage(from, LockedView()); }
  public void CollectMailIntoLocked(OnlineAccess oa) { oa.CollectOfflineMessage(LockedView()); }
  public OnlineGroup Create(OnlineAccess oa) { return oa.CreateGroup(3); }
  public OnlineGroup Open(OnlineAccess oa, string cookie) { return oa.OpenGroup(cookie, 0); }
  public int GroupStatus(OnlineGroup g) { return g.GetStatus(); }
  public string Cookie(OnlineGroup g) { return g.GetOnlineGroupCookie(); }
  public int Users(OnlineGroup g) { return g.CountUsers(); }
  public string User(OnlineGroup g, int i) { return g.GetIndexedUser(i); }
  public int Find(OnlineGroup g, string name) { return g.FindUser(name); }
  public int Flags(OnlineGroup g, string name) { return g.GetUserModeFlags(name); }
  public void Add(OnlineGroup g, string name) { g.AddUser(name); }
  public void Remove(OnlineGroup g, string name) { g.RemoveUser(name); }
  public void Leave(OnlineGroup g) { g.Disconnect(); }
  public void GroupModes(OnlineGroup g, int a, int b) { g.SetModeFlags(a, b); }
  public void UserModes(OnlineGroup g, string user, int a, int b) { g.SetUserModeFlags(user, a, b); }
  public int GroupPost(OnlineGroup g, string text)
  {
    Soup s = ConstructorsBase.NewSoup();
    s.SetNamedTag("text", text);
    return g.PostMessage(s);
  }
  public int statusChanges = 0;
  thread void CountStatusChanges(void)
  {
    wait()
    {
      on "OnlineGroup", "StatusChange":
      {
        statusChanges = statusChanges + 1;
        continue;
      }
    }
  }
  public int StatusChanges(void) { return statusChanges; }
  public void Watch(OnlineGroup g) { Sniff(g, "OnlineGroup", "StatusChange", true); CountStatusChanges(); }
  public void AlsoWatch(OnlineGroup g) { Sniff(g, "OnlineGroup", "StatusChange", true); }
  public string GroupCollect(OnlineGroup g)
  {
    string from = "?";
    Soup s = ConstructorsBase.NewSoup();
    int r = g.CollectMessage(from, s);
    if (r != 0) return "code " + r;
    return from + ":" + s.GetNamedTag("text");
  }
};
)";

// Builds the same shape the script's posting methods build, one tag named "text", so messages made
// on either side can be read on the other.
TDBTagHandle TextSoup(const char* text) {
  TDBTagHandle soup;
  soup.EnsureContainer();
  soup.SetString(Zun::PString("text"), Zun::PString(text));
  return soup;
}

// What the daemon would answer, kept for the test to look at.
std::string KuidText(const KUID& kuid) { return KUIDToString(kuid).c_str(); }

// The request hooks take these as plain functions, so the records are static and outlive a test;
// SetUp clears them.
struct FakeLocalData {
  static inline std::vector<std::string> asked;
  static inline std::vector<std::string> stored;
  static TDBTagHandle Get(const KUID& owner, const Zun::PString& key) {
    asked.push_back(KuidText(owner) + " " + key.c_str());
    // Only the key "hello" has data, and the comparison is exact, so a key passed on in mixed case
    // would get the empty handle that stands for no data.
    return std::string(key.c_str()) == "hello" ? TextSoup("stored") : TDBTagHandle();
  }
  static void Set(const KUID& owner, const Zun::PString& key, const TDBTagHandle& soup) {
    stored.push_back(KuidText(owner) + " " + key.c_str() + " " + soup.GetString(Zun::PString("text")).c_str());
  }
  static Zun::String Username() { return Zun::String("alice"); }
};

// A user list body: u16 count, then {name, status, flags}.
struct UserRecord {
  std::string name;
  // 0xFF in a record asks for the user to be removed; other values are kept as the user's status.
  uint8_t status;
  uint32_t flags;
};
// Lays out a list by hand so that tests can also cut it short. One record {"ann", 1, 0} takes 4
// bytes of length, 4 of text with its zero, 1 of status and 4 of flags, so with the 2 count bytes
// the body is 15 bytes long.
std::vector<uint8_t> UserListBody(const std::vector<UserRecord>& records) {
  std::vector<uint8_t> body = {static_cast<uint8_t>(records.size()), static_cast<uint8_t>(records.size() >> 8)};
  auto u32 = [&](uint32_t v) {
    // Low byte first, in the same order as the count above.
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  for (const UserRecord& r : records) {
    // The length includes the closing zero, so "ann" is sent as 4.
    u32(static_cast<uint32_t>(r.name.size() + 1));
    body.insert(body.end(), r.name.begin(), r.name.end());
    body.push_back(0);
    body.push_back(r.status);
    u32(r.flags);
  }
  return body;
}

class OnlineClassesTest : public ApiTest::ScriptProgramTest {
 protected:
  OnlineClassesTest() : ApiTest::ScriptProgramTest(kProgram) {}

  // The endpoint, its clock and the request hooks are in place before the base class sets up the
  // script program, so nothing that starts there can reach the real ones.
  void SetUp() override {
    RegisterMainThread("KorvexUtil");
    endpoint.SetClock(clock.Function());
    SetScriptOnlineEndpoint(&endpoint);
    m_previousRequests = SetOnlineLocalDataRequests({FakeLocalData::Get, FakeLocalData::Set, FakeLocalData::Username});
    FakeLocalData::asked.clear();
    FakeLocalData::stored.clear();
    ApiTest::ScriptProgramTest::SetUp();
  }
  // The script side goes first, while the endpoint its objects are clients of is still installed.
  // Bob's endpoint goes before the server it talks to. Not every test starts a server, hence the
  // check.
  void TearDown() override {
    ApiTest::ScriptProgramTest::TearDown();
    SetOnlineLocalDataRequests(m_previousRequests);
    SetScriptOnlineEndpoint(nullptr);
    bob.reset();
    if (server) server->Stop();
  }

  // Asking again for the same asset gives the same object, not a new one. A null result is
  // reported here but still returned, so callers check it before use.
  GSOOnlineAccess* Access(const KUID& owner) {
    GSOOnlineAccess* access = GetOnlineAccess(m_context.get(), owner);
    EXPECT_NE(access, nullptr);
    return access;
  }
  static Slot Ref(GSRuntime::GSObject* object) { return Slot::Ref(ApiTest::ReferenceOf(object)); }
  // Goes from a script reference back to the C++ object that owns it. The result is null when the
  // owner is of another class, so callers assert on it before using it.
  GSOOnlineGroup* GroupOf(Slot reference) {
    return dynamic_cast<GSOOnlineGroup*>(GSRuntime::g_referenceResolvers.owner(reference.Ref()));
  }
  // Fetched anew at each use; the tests count on getting the same router back, since added nodes
  // and posted messages must still be there at the next call.
  GSRuntime::GSRouter& Router() { return m_context->CreateRouter(); }

  void StartServer() {
    server = std::make_unique<StandInOnlineServer>(clock.Function(), StandInOnlineServer::Settings{});
    // The server has to run before its port can be handed to the endpoint.
    ASSERT_TRUE(server->Start());
    endpoint.SetServer(Zun::String("127.0.0.1"), server->Port());
  }
  // Alice's access online against a fresh server.
  void Connect(Slot& access) {
    // An ASSERT can only leave a void function, so the access is returned through the parameter,
    // and callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
    StartServer();
    GSOOnlineAccess* oa = Access(KUID(5, 100, 0));
    ASSERT_NE(oa, nullptr);
    access = Ref(oa);
    RunInt("$void@T::Connect(OnlineAccess)", {Keep(access)});
    // The script's Connect only asks for the connection. The status becomes online some frames
    // later, after the login has gone back and forth.
    ASSERT_TRUE(RunUntil([&] { return RunInt("$int@T::Status(OnlineAccess)", {Keep(access)}) == Endpoint::kOnline; }));
  }
  // The same, and a group it made that
  // the server has named.
  void ConnectAndOpenGroup(Slot& access, Slot& made) {
    ASSERT_NO_FATAL_FAILURE(Connect(access));
    made = RunRef("$OnlineGroup@T::Create(OnlineAccess)", {Keep(access)});
    ASSERT_TRUE(RunUntil([&] { return RunInt("$int@T::GroupStatus(OnlineGroup)", {Keep(made)}) == 2; }));
  }
  // A root whose cache folder holds an offline inbox of soups with these
  // texts, keyed "0", "1", ...
  void WriteOfflineInbox(const std::vector<const char*>& texts, std::string& cache) {
    // The installation paths are process-wide, so a test that uses this helper ends with
    // ResetInstallationPaths.
    ASSERT_TRUE(InitialiseInstallationPaths(Zun::FilePath(m_temp.Join("root").c_str())));
    cache = m_temp.Join("root/UserData/cache/");
    std::filesystem::create_directories(cache);
    TDBTagHandle inbox;
    inbox.EnsureContainer();
    for (const char* text : texts) {
      TDBTagHandle soup = TextSoup(text);
      inbox.SetContainer(inbox.MakeFreeIndexKey(), soup);
    }
    ASSERT_TRUE(SaveSoupFile(inbox, Zun::PString(), Zun::FilePath((cache + "offline-inbox.tbox").c_str()), "chump"));
  }
  // Frames of the router (and of bob's endpoint) until pred holds; each
  // frame moves the clock and gives the loopback a moment.
  template <typename Pred>
  bool RunUntil(Pred pred, int frames = 2000) {
    // With the default of 2000 frames at 0.05 seconds the test clock moves on by up to 100
    // seconds, while real time passes only in the short sleeps. A frame always runs before the
    // first check, so even a condition that already holds costs one. Passing a condition that is
    // never true simply lets the given number of frames go by, and the result is then ignored.
    for (int i = 0; i < frames; ++i) {
      // Bob has no script router to drive his endpoint, so it is updated by hand, once for each
      // frame.
      if (bob) bob->Update();
      Router().Update(0.05f);
      if (pred()) return true;
      clock.Advance(0.05);
      // Moving the test clock does not make packets arrive; the datagrams cross the loopback in
      // real time and need this pause.
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    // Looks once more after the last move of the clock, so whatever that made true still counts.
    return pred();
  }

  // Members are destroyed in reverse order, so the clock stands first: the endpoint, bob and the
  // server all read it and must be gone before it. In the same way each daemon stands before the
  // endpoint that points to it.
  TestClock clock;
  FakeDaemon daemon;
  TestableEndpoint endpoint{&daemon};
  FakeDaemon bobDaemon;
  std::unique_ptr<Endpoint> bob;
  std::unique_ptr<StandInOnlineServer> server;
  OnlineLocalDataRequests m_previousRequests{};
};

// One long run in which each step builds on the one before: login, echo, a group of its own, a
// group joined by cookie, messages both ways, user changes and leaving. A failure early on
// therefore usually explains the later ones.
TEST_F(OnlineClassesTest, ScriptLogsInSendsReceivesAndMakesAndJoinsGroups) {
  StartServer();
  GSOOnlineAccess* oa = Access(KUID(5, 100, 0));
  ASSERT_NE(oa, nullptr);
  const Slot access = Ref(oa);

  // Collecting gives code 1 while the access is not connected and code 6 once it is online with
  // nothing waiting. The waits below use "code 6" as their sign to go on.
  EXPECT_EQ(RunString("$string@T::Collect(OnlineAccess)", {Keep(access)}), "code 1");
  RunInt("$void@T::Connect(OnlineAccess)", {Keep(access)});
  ASSERT_TRUE(RunUntil([&] { return RunInt("$int@T::Status(OnlineAccess)", {Keep(access)}) == Endpoint::kOnline; }));
  EXPECT_EQ(RunInt("$bool@T::Multiplayer(OnlineAccess)", {Keep(access)}), 1);
  EXPECT_EQ(RunString("$string@T::Username(OnlineAccess)", {Keep(access)}), "alice");
  EXPECT_EQ(RunString("$string@T::Collect(OnlineAccess)", {Keep(access)}), "code 6");

  // A message to the echo peer comes back to the asset that sent it.
  EXPECT_EQ(RunInt("$int@T::Post(OnlineAccess,string,string)", {Keep(access), Text("echo"), Text("hello")}), 0);
  std::string collected;
  // Collecting removes the message, so the condition stores what it got; asking again afterwards
  // would find nothing.
  ASSERT_TRUE(RunUntil([&] {
    collected = RunString("$string@T::Collect(OnlineAccess)", {Keep(access)});
    return collected != "code 6";
  }));
  EXPECT_EQ(collected, "echo:hello");

  // A group the script creates: the server names it and lists its maker.
  const Slot made = RunRef("$OnlineGroup@T::Create(OnlineAccess)", {Keep(access)});
  ASSERT_NE(GroupOf(made), nullptr);
  // No frame has run since the call, so the server cannot have answered yet.
  EXPECT_EQ(RunInt("$int@T::GroupStatus(OnlineGroup)", {Keep(made)}), GSOOnlineGroup::kConnecting);
  ASSERT_TRUE(RunUntil([&] { return RunInt("$int@T::GroupStatus(OnlineGroup)", {Keep(made)}) == 2; }));
  EXPECT_EQ(RunString("$string@T::Cookie(OnlineGroup)", {Keep(made)}), "group-1");
  EXPECT_EQ(RunInt("$int@T::Users(OnlineGroup)", {Keep(made)}), 1);
  EXPECT_EQ(RunString("$string@T::User(OnlineGroup,int)", {Keep(made), Slot::Int(0)}), "alice");
  EXPECT_EQ(RunInt("$int@T::Flags(OnlineGroup,string)", {Keep(made), Text("alice")}), 3);

  // A group bob made, which the script joins by its cookie.
  bobDaemon.profile = "bob";
  // A second user with a daemon and an endpoint of his own, on the same clock and the same server,
  // driven by RunUntil.
  bob = std::make_unique<Endpoint>(&bobDaemon);
  bob->SetClock(clock.Function());
  bob->SetServer(Zun::String("127.0.0.1"), server->Port());
  ASSERT_TRUE(bob->Connect(false));
  ASSERT_TRUE(RunUntil([&] { return bob->GetState() == Endpoint::kOnline; }));
  TestGroup bobGroup;
  // The group is handed to the endpoint before the request goes out, so it is already known when
  // the answer comes. Its cookie stays null until then.
  bob->AddGroup(&bobGroup);
  bobGroup.requestId = bob->SendCreateGroup(0);
  ASSERT_TRUE(RunUntil([&] { return !bobGroup.cookie.IsNull(); }));
  const std::string cookie = bobGroup.cookie.c_str();

  const Slot joined = RunRef("$OnlineGroup@T::Open(OnlineAccess,string)", {Keep(access), Text(cookie.c_str())});
  EXPECT_EQ(RunString("$string@T::Cookie(OnlineGroup)", {Keep(joined)}), "");  // not yet joined
  ASSERT_TRUE(RunUntil([&] { return RunInt("$int@T::GroupStatus(OnlineGroup)", {Keep(joined)}) == 2; }));
  EXPECT_EQ(RunString("$string@T::Cookie(OnlineGroup)", {Keep(joined)}), cookie);
  EXPECT_EQ(RunInt("$int@T::Users(OnlineGroup)", {Keep(joined)}), 2);
  // Users are listed in the order they joined: bob, who made the group, at 0 and alice at 1.
  EXPECT_EQ(RunInt("$int@T::Find(OnlineGroup,string)", {Keep(joined), Text("bob")}), 0);
  EXPECT_EQ(RunInt("$int@T::Find(OnlineGroup,string)", {Keep(joined), Text("alice")}), 1);
  // Waits until bob's side knows of alice too, so the messages that follow are exchanged between
  // two complete views of the group.
  ASSERT_TRUE(RunUntil([&] { return bobGroup.users.count("alice") == 1; }));

  // The script's group message reaches bob; bob's reaches the script.
  EXPECT_EQ(RunInt("$int@T::GroupPost(OnlineGroup,string)", {Keep(joined), Text("to all")}), 0);
  ASSERT_TRUE(RunUntil([&] { return !bobGroup.messages.empty(); }));
  EXPECT_EQ(std::string(bobGroup.messages[0]->soup.GetString(Zun::PString("text")).c_str()), "to all");
  EXPECT_EQ(bob->SendGroupMessage(KUID(5, 100, 0), Zun::String(cookie.c_str()), TextSoup("from bob")), 0);
  // The server hands a group message to every member, the sender too.
  std::vector<std::string> groupMail;
  // Each check collects at most one message and keeps it only if there was one. Bob had alice's
  // message before he sent his own, so the order of the two is fixed.
  ASSERT_TRUE(RunUntil([&] {
    collected = RunString("$string@T::GroupCollect(OnlineGroup)", {Keep(joined)});
    if (collected != "code 6") groupMail.push_back(collected);
    return groupMail.size() == 2;
  }));
  EXPECT_EQ(groupMail, (std::vector<std::string>{"alice:to all", "bob:from bob"}));

  // A user change goes out only when the list changes.
  RunInt("$void@T::Add(OnlineGroup,string)", {Keep(joined), Text("carol")});
  RunInt("$void@T::Add(OnlineGroup,string)", {Keep(joined), Text("carol")});
  RunInt("$void@T::Remove(OnlineGroup,string)", {Keep(joined), Text("zed")});
  auto userChanges = [&] {
    const auto types = server->TypesFrom("alice");
    return std::count(types.begin(), types.end(), Endpoint::kGroupUserChange);
  };
  ASSERT_TRUE(RunUntil([&] { return userChanges() == 1; }));
  // Ten more frames give a surplus packet time to arrive before the count is checked again.
  RunUntil([] { return false; }, 10);
  EXPECT_EQ(userChanges(), 1);
  // The server took it as an add, and a removal as a removal.
  EXPECT_EQ(server->GroupMembers(cookie).count("carol"), 1u);
  RunInt("$void@T::Remove(OnlineGroup,string)", {Keep(joined), Text("carol")});
  ASSERT_TRUE(RunUntil([&] { return userChanges() == 2; }));
  ASSERT_TRUE(RunUntil([&] {
    const auto members = server->GroupMembers(cookie);
    const auto carol = members.find("carol");
    // The removal is accepted in either form, with the member gone from the server's list or still
    // in it with status 255.
    return carol == members.end() || carol->second == 255;
  }));

  // Leaving: status 0 at once; letting go of the endpoint: status 1 next frame.
  RunInt("$void@T::Leave(OnlineGroup)", {Keep(joined)});
  EXPECT_EQ(RunInt("$int@T::GroupStatus(OnlineGroup)", {Keep(joined)}), 0);
  RunInt("$void@T::Disconnect(OnlineAccess)", {Keep(access)});
  // The condition is true at once, so exactly one frame runs, which is all the access may take to
  // report itself closed.
  ASSERT_TRUE(RunUntil([&] { return true; }, 1));
  EXPECT_EQ(RunInt("$int@T::Status(OnlineAccess)", {Keep(access)}), Endpoint::kClosed);
  EXPECT_EQ(endpoint.GetState(), Endpoint::kClosed);  // no client left
  // bobGroup is a local of this test while bob lives until TearDown, so his endpoint must let go
  // of it here.
  bob->RemoveGroup(&bobGroup);
}

// A script learns that its group is ready and that it is gone from the
// group's "StatusChange" messages; connecting itself posts none.
TEST_F(OnlineClassesTest, GroupStatusChangesReachAScriptThatWaitsForThem) {
  StartServer();
  GSOOnlineAccess* oa = Access(KUID(5, 100, 0));
  ASSERT_NE(oa, nullptr);
  const Slot access = Ref(oa);
  // Messages sent through the router reach the script object only if it is one of the router's
  // nodes.
  Router().AddNode(*m_self);
  RunInt("$void@T::Connect(OnlineAccess)", {Keep(access)});
  ASSERT_TRUE(RunUntil([&] { return RunInt("$int@T::Status(OnlineAccess)", {Keep(access)}) == Endpoint::kOnline; }));

  const Slot made = RunRef("$OnlineGroup@T::Create(OnlineAccess)", {Keep(access)});
  ASSERT_NE(GroupOf(made), nullptr);
  // The script starts to listen before any frame has run since Create, so it cannot miss the
  // message that the group is ready.
  RunInt("$void@T::Watch(OnlineGroup)", {Keep(made)});
  ASSERT_TRUE(RunUntil([&] { return RunInt("$int@T::GroupStatus(OnlineGroup)", {Keep(made)}) == 2; }));
  // The group's status and the script's count are waited for separately, because the message may
  // reach the waiting thread later than the status changes.
  ASSERT_TRUE(RunUntil([&] { return RunInt("$int@T::StatusChanges()", {}) == 1; }));

  // The owner's end closes the group.
  ScriptOnlineEndpoint().RemoveClient(oa);
  // The status is right at once, without a frame, whereas the message about it needs frames to
  // reach the script.
  EXPECT_EQ(RunInt("$int@T::GroupStatus(OnlineGroup)", {Keep(made)}), GSOOnlineGroup::kClosed);
  ASSERT_TRUE(RunUntil([&] { return RunInt("$int@T::StatusChanges()", {}) == 2; }));
  // Five more frames would bring a repeated message into the count.
  RunUntil([] { return false; }, 5);
  EXPECT_EQ(RunInt("$int@T::StatusChanges()", {}), 2);
}

// A group lives in its endpoint's session: when the link is lost (the
// service stopped), or the login ends without one (a service never
// reachable), each live group goes to closed with one "StatusChange", which
// wakes a script thread waiting for it.
TEST_F(OnlineClassesTest, GroupsCloseWhenTheServiceStops) {
  Router().AddNode(*m_self);
  Slot access, made;
  ASSERT_NO_FATAL_FAILURE(ConnectAndOpenGroup(access, made));
  // Watching begins only after the group is ready, so the one change the script counts is the
  // closing.
  RunInt("$void@T::Watch(OnlineGroup)", {Keep(made)});
  server->Stop();
  // Something to send, so the link is found lost by its resends.
  EXPECT_EQ(RunInt("$int@T::GroupPost(OnlineGroup,string)", {Keep(made), Text("gone")}), Endpoint::kSent);
  // Giving up on the link takes many resends, so up to 8000 frames are allowed, which is 400
  // seconds on the test clock.
  ASSERT_TRUE(RunUntil(
      [&] { return RunInt("$int@T::Status(OnlineAccess)", {Keep(access)}) == Endpoint::kLinkLost; }, 8000));
  EXPECT_EQ(RunInt("$int@T::GroupStatus(OnlineGroup)", {Keep(made)}), GSOOnlineGroup::kClosed);
  ASSERT_TRUE(RunUntil([&] { return RunInt("$int@T::StatusChanges()", {}) == 1; }));
  RunUntil([] { return false; }, 5);
  EXPECT_EQ(RunInt("$int@T::StatusChanges()", {}), 1);
  // A closed group has let go of its access, and that is why the post below is answered with "not
  // online".
  EXPECT_EQ(GroupOf(made)->Owner(), nullptr);
  EXPECT_EQ(RunInt("$int@T::GroupPost(OnlineGroup,string)", {Keep(made), Text("x")}), Endpoint::kNotOnline);
}

TEST_F(OnlineClassesTest, GroupsCloseWhenTheLoginNeverReachesTheService) {
  Router().AddNode(*m_self);
  StartServer();
  // Started and stopped again, the server leaves the endpoint with a valid port where nobody
  // answers.
  server->Stop();
  GSOOnlineAccess* oa = Access(KUID(5, 100, 0));
  ASSERT_NE(oa, nullptr);
  const Slot access = Ref(oa);
  RunInt("$void@T::Connect(OnlineAccess)", {Keep(access)});
  // Groups may be made and opened while the login is still under way; they wait in the connecting
  // state for a session that never comes.
  const Slot made = RunRef("$OnlineGroup@T::Create(OnlineAccess)", {Keep(access)});
  const Slot opened = RunRef("$OnlineGroup@T::Open(OnlineAccess,string)", {Keep(access), Text("ck-1")});
  ASSERT_NE(GroupOf(made), nullptr);
  ASSERT_NE(GroupOf(opened), nullptr);
  RunInt("$void@T::Watch(OnlineGroup)", {Keep(made)});
  // The second group is only added to what the script hears. Calling Watch again would start a
  // second counting thread, and each message would be counted twice.
  RunInt("$void@T::AlsoWatch(OnlineGroup)", {Keep(opened)});
  ASSERT_TRUE(RunUntil([&] { return RunInt("$int@T::Status(OnlineAccess)", {Keep(access)}) == Endpoint::kLoginUnderWay; }));
  EXPECT_EQ(RunInt("$int@T::GroupStatus(OnlineGroup)", {Keep(made)}), GSOOnlineGroup::kConnecting);
  EXPECT_EQ(RunInt("$int@T::GroupStatus(OnlineGroup)", {Keep(opened)}), GSOOnlineGroup::kConnecting);

  ASSERT_TRUE(RunUntil(
      [&] { return RunInt("$int@T::Status(OnlineAccess)", {Keep(access)}) == Endpoint::kLinkLost; }, 8000));
  EXPECT_EQ(RunInt("$int@T::GroupStatus(OnlineGroup)", {Keep(made)}), GSOOnlineGroup::kClosed);
  EXPECT_EQ(RunInt("$int@T::GroupStatus(OnlineGroup)", {Keep(opened)}), GSOOnlineGroup::kClosed);
  // Two groups, one message each.
  ASSERT_TRUE(RunUntil([&] { return RunInt("$int@T::StatusChanges()", {}) == 2; }));
  RunUntil([] { return false; }, 5);
  EXPECT_EQ(RunInt("$int@T::StatusChanges()", {}), 2);
}

// A group the server has not named yet has nobody to deliver to: a post
// then is told "not online" and sends nothing, and once the group is named
// posts go out and arrive.
TEST_F(OnlineClassesTest, APostBeforeTheGroupIsNamedIsRefusedNotLost) {
  Slot access;
  ASSERT_NO_FATAL_FAILURE(Connect(access));

  const Slot made = RunRef("$OnlineGroup@T::Create(OnlineAccess)", {Keep(access)});
  // No frame runs between Create and this post, so the group is certain to be without a name
  // still.
  ASSERT_EQ(RunInt("$int@T::GroupStatus(OnlineGroup)", {Keep(made)}), GSOOnlineGroup::kConnecting);
  EXPECT_EQ(RunInt("$int@T::GroupPost(OnlineGroup,string)", {Keep(made), Text("early")}), Endpoint::kNotOnline);
  ASSERT_TRUE(RunUntil([&] { return RunInt("$int@T::GroupStatus(OnlineGroup)", {Keep(made)}) == 2; }));
  EXPECT_EQ(RunInt("$int@T::GroupPost(OnlineGroup,string)", {Keep(made), Text("named")}), Endpoint::kSent);
  std::string collected;
  ASSERT_TRUE(RunUntil([&] {
    collected = RunString("$string@T::GroupCollect(OnlineGroup)", {Keep(made)});
    return collected != "code 6";
  }));
  EXPECT_EQ(collected, "alice:named");
  // Ten more frames show that the refused post was not merely put off and sent once the group had
  // its name.
  RunUntil([] { return false; }, 10);
  EXPECT_EQ(RunString("$string@T::GroupCollect(OnlineGroup)", {Keep(made)}), "code 6");
  const auto types = server->TypesFrom("alice");
  // Counted on the server's side, which saw the packet for "named" and none for "early".
  EXPECT_EQ(std::count(types.begin(), types.end(), Endpoint::kGroupMessagePacket), 1);

  // Left, the group takes no post either.
  RunInt("$void@T::Leave(OnlineGroup)", {Keep(made)});
  EXPECT_EQ(RunInt("$int@T::GroupPost(OnlineGroup,string)", {Keep(made), Text("late")}), Endpoint::kNotOnline);
}

// A join whose cookie the wire cannot carry ends the group as a join the
// server refuses does: closed, with its "StatusChange", and no owner.
TEST_F(OnlineClassesTest, AJoinThatCannotBeSentClosesTheGroupAsARefusedJoinDoes) {
  Router().AddNode(*m_self);
  Slot access;
  ASSERT_NO_FATAL_FAILURE(Connect(access));

  struct Case {
    const char* what;
    std::string cookie;
  };
  const Case cases[] = {
      {"refused by the server", "no-such-group"},
      {"too long to send", std::string(65535, 'u')},
  };
  // Counts the cases done so far, which is also the number of messages the script should have
  // received, as each case closes one group.
  int changes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Slot opened = RunRef("$OnlineGroup@T::Open(OnlineAccess,string)", {Keep(access), Text(c.cookie.c_str())});
    GSOOnlineGroup* group = GroupOf(opened);
    ASSERT_NE(group, nullptr);
    // The first case starts the counting thread and the later ones only add their group to it. No
    // frame has run since Open, so the script is listening before the closing message is handed
    // out.
    RunInt(changes == 0 ? "$void@T::Watch(OnlineGroup)" : "$void@T::AlsoWatch(OnlineGroup)", {Keep(opened)});
    ++changes;
    ASSERT_TRUE(RunUntil([&] { return RunInt("$int@T::GroupStatus(OnlineGroup)", {Keep(opened)}) == 3; }));
    ASSERT_TRUE(RunUntil([&] { return RunInt("$int@T::StatusChanges()", {}) == changes; }));
    EXPECT_EQ(group->Owner(), nullptr);
    EXPECT_EQ(RunInt("$int@T::GroupPost(OnlineGroup,string)", {Keep(opened), Text("x")}), Endpoint::kNotOnline);
  }
  RunUntil([] { return false; }, 5);
  EXPECT_EQ(RunInt("$int@T::StatusChanges()", {}), changes);
}

// The shipped header names the mode-flag parameters: a script that passes
// the flags and the mask where those names say gets the flags it meant.
TEST_F(OnlineClassesTest, ModeFlagParametersAreWhereTheHeaderNamesThem) {
  // Puts the two values in the order in which the header names the parameters: "mask, flags" with
  // 5 and 6 would give {6, 5}. The user name is passed separately by the test and is skipped, and
  // a name not known here fails the test.
  auto arguments = [](const std::vector<std::string>& names, uint32_t flags, uint32_t mask) {
    std::vector<int32_t> values;
    for (const std::string& name : names) {
      if (name == "flags") values.push_back(static_cast<int32_t>(flags));
      else if (name == "mask") values.push_back(static_cast<int32_t>(mask));
      else if (name != "userName") ADD_FAILURE() << "a parameter the test cannot give: " << name;
    }
    return values;
  };
  const std::vector<int32_t> group = arguments(ApiTest::HeaderParameterNames("OnlineGroup.gs", "SetModeFlags", 2), 5, 6);
  const std::vector<int32_t> user =
      arguments(ApiTest::HeaderParameterNames("OnlineGroup.gs", "SetUserModeFlags", 3), 5, 6);
  // The values are picked by index below, so a header that does not name both parameters has to
  // stop the test here.
  ASSERT_EQ(group.size(), 2u);
  ASSERT_EQ(user.size(), 2u);

  Slot access, made;
  ASSERT_NO_FATAL_FAILURE(ConnectAndOpenGroup(access, made));
  EXPECT_EQ(RunInt("$int@T::Flags(OnlineGroup,string)", {Keep(made), Text("alice")}), 3);
  const std::string cookie = RunString("$string@T::Cookie(OnlineGroup)", {Keep(made)});

  // Flags 5 under mask 6 over 3 give 5, for the group and for its maker.
  RunInt("$void@T::GroupModes(OnlineGroup,int,int)", {Keep(made), Slot::Int(group[0]), Slot::Int(group[1])});
  RunInt("$void@T::UserModes(OnlineGroup,string,int,int)",
         {Keep(made), Text("alice"), Slot::Int(user[0]), Slot::Int(user[1])});
  // The new flags show only after the request has been to the server and back, so the test waits
  // for the old value 3 to go.
  ASSERT_TRUE(RunUntil([&] { return RunInt("$int@T::Flags(OnlineGroup,string)", {Keep(made), Text("alice")}) != 3; }));
  // Bits outside the mask stay and those inside are taken from the flags: 3 without 6 leaves 1, 5
  // within 6 gives 4, together 5. With the two arguments swapped the result would be 2 and 4, so
  // 6, and the test would notice.
  EXPECT_EQ(RunInt("$int@T::Flags(OnlineGroup,string)", {Keep(made), Text("alice")}), 5);
  EXPECT_EQ(server->GroupFlags(cookie), (3u & ~6u) | (5u & 6u));
}

// A user name or a group cookie is never empty: such a call stops the
// script with the error of its parameter and sends nothing; only FindUser
// takes an empty name.
TEST_F(OnlineClassesTest, EmptyUserNamesAndCookiesStopTheScript) {
  Slot access, made;
  ASSERT_NO_FATAL_FAILURE(ConnectAndOpenGroup(access, made));
  const size_t sentBefore = server->TypesFrom("alice").size();
  // Empties the captured log, so that the errors found below come from these calls.
  m_scriptLog.Take();

  struct Case {
    const char* signature;
    std::vector<Slot> arguments;
  };
  // In each of the natives called the name or cookie is the first argument, so one error text fits
  // all six cases.
  const Case cases[] = {
      {"$int@T::Post(OnlineAccess,string,string)", {Keep(access), Text(""), Text("hello")}},
      {"$OnlineGroup@T::Open(OnlineAccess,string)", {Keep(access), Text("")}},
      {"$void@T::Add(OnlineGroup,string)", {Keep(made), Text("")}},
      {"$void@T::Remove(OnlineGroup,string)", {Keep(made), Text("")}},
      {"$int@T::Flags(OnlineGroup,string)", {Keep(made), Text("")}},
      {"$void@T::UserModes(OnlineGroup,string,int,int)", {Keep(made), Text(""), Slot::Int(1), Slot::Int(1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    Slot result;
    EXPECT_FALSE(Run(c.signature, &result, c.arguments));
    EXPECT_TRUE(ScriptErrorContains("empty string at parameter 1"));
  }
  // The exception: an empty name is simply not found, the script runs on and the result is -1.
  EXPECT_EQ(RunInt("$int@T::Find(OnlineGroup,string)", {Keep(made), Text("")}), -1);
  EXPECT_EQ(RunInt("$int@T::Users(OnlineGroup)", {Keep(made)}), 1);
  // Gives anything sent by mistake time to reach the server before its packets are counted again.
  RunUntil([] { return false; }, 10);
  EXPECT_EQ(server->TypesFrom("alice").size(), sentBefore);
}

// No server is running, so a post that the budget lets through is answered with "not online" and
// one that it stops with the refusal. The two answers show the budget without a single packet
// being sent.
TEST_F(OnlineClassesTest, SendBudgetAllowsABurstThenOneMessageASecond) {
  GSOOnlineAccess* oa = Access(KUID(5, 100, 0));
  ASSERT_NE(oa, nullptr);
  const Slot access = Ref(oa);
  auto post = [&] {
    return RunInt("$int@T::Post(OnlineAccess,string,string)", {Keep(access), Text("bob"), Text("x")});
  };
  // A fresh access lets 61 posts through before the first refusal.
  for (int i = 0; i < 61; ++i) ASSERT_EQ(post(), Endpoint::kNotOnline) << i;
  EXPECT_EQ(post(), Endpoint::kRefusedBySendLimits);
  struct Case {
    float step;
    int frames;
    int passes;
  };
  // Ten seconds of frames, in steps of every size, buy ten more messages.
  for (const Case& c : {Case{1.0f, 10, 10}, Case{0.25f, 40, 10}, Case{10.0f, 1, 10}, Case{100.0f, 1, 61}}) {
    // The budget is empty at the start of each case, because the posts before it ran until one was
    // refused. What passes now was earned by these frames alone: 40 steps of 0.25 seconds give 10
    // messages, as one step of 10 seconds does, but 100 seconds in one step give 61, the most that
    // is saved up.
    for (int i = 0; i < c.frames; ++i) Router().Update(c.step);
    int passed = 0;
    while (post() != Endpoint::kRefusedBySendLimits && passed < 100) ++passed;
    EXPECT_EQ(passed, c.passes) << c.step;
  }
}

TEST_F(OnlineClassesTest, DeliveredMessagesAreKeptOrDroppedByTheOwnersModifiedFlag) {
  // The flag is raised only while the two objects are made and is down again before any message
  // comes. The differing results below show that each access takes the flag of its own asset when
  // it is created.
  ApiTest::g_modified[1] = true;
  GSOOnlineAccess* plainOwner = Access(KUID(5, 0, 0));
  GSOOnlineAccess* modifiedOwner = Access(KUID(5, 1, 0));
  ApiTest::g_modified[1] = false;
  ASSERT_TRUE(plainOwner && modifiedOwner);
  struct Case {
    bool ownerModified;
    bool versioned;
    bool flag;
    bool kept;
  };
  // Plain messages are dropped whoever the owner is. A versioned one without the flag is kept only
  // by the owner that is not modified, and one with the flag is kept by both.
  const Case cases[] = {
      {false, false, false, false}, {false, true, false, true}, {false, true, true, true},
      {true, false, false, false},  {true, true, false, false}, {true, true, true, true},
  };
  for (const Case& c : cases) {
    GSOOnlineAccess* oa = c.ownerModified ? modifiedOwner : plainOwner;
    std::unique_ptr<Endpoint::Message> message;
    if (c.versioned) {
      // Only the versioned type has the flag, so it is set before the pointer is moved into one of
      // the base type.
      auto versioned = std::make_unique<Endpoint::VersionedMessage>();
      versioned->flag = c.flag;
      message = std::move(versioned);
    } else {
      message = std::make_unique<Endpoint::Message>();
    }
    message->name = Zun::String("bob");
    message->soup = TextSoup("m");
    oa->ReceiveMessage(std::move(message));
    EXPECT_EQ(oa->HasMessages(), c.kept) << c.ownerModified << c.versioned << c.flag;
    Zun::String sender;
    TDBTagHandle soup;
    // Clears the box for the next case; without this a message kept here would make HasMessages
    // true for one that was dropped.
    oa->TakeMessage(sender, soup);
  }
  // Two requests for one asset's user and content share the object.
  GSOOnlineAccess* again = Access(KUID(5, 1, 3));
  EXPECT_EQ(again, modifiedOwner);
  // The second request took a reference of its own to the shared object, which has to be given
  // back here.
  GSRuntime::ReleaseReference(ApiTest::ReferenceOf(again));
}

TEST_F(OnlineClassesTest, LocalDataGoesToTheDaemonWithTheKeyLowerCased) {
  GSOOnlineAccess* oa = Access(KUID(5, 100, 0));
  ASSERT_NE(oa, nullptr);
  const Slot access = Ref(oa);
  EXPECT_EQ(RunString("$string@T::LocalData(OnlineAccess,string)", {Keep(access), Text("HeLLo")}), "stored");
  EXPECT_EQ(RunString("$string@T::LocalData(OnlineAccess,string)", {Keep(access), Text("")}), "");
  // There is one request for two calls: the mixed-case key arrived in lower case, and the empty
  // key never got as far as the daemon.
  EXPECT_EQ(FakeLocalData::asked, std::vector<std::string>{KuidText(KUID(5, 100, 0)) + " hello"});
  RunInt("$void@T::StoreLocalData(OnlineAccess,string,string)", {Keep(access), Text("Key"), Text("v")});
  RunInt("$void@T::StoreLocalData(OnlineAccess,string,string)", {Keep(access), Text(""), Text("w")});
  EXPECT_EQ(FakeLocalData::stored, std::vector<std::string>{KuidText(KUID(5, 100, 0)) + " key v"});
  // The target is the locked view of a soup, so the native has to stop the script instead of
  // writing through it.
  RunInt("$void@T::LocalDataIntoLocked(OnlineAccess)", {Keep(access)});
  EXPECT_TRUE(ScriptErrorContains("OnlineAccess.GetLocalData> soup is locked"));
  EXPECT_EQ(RunInt("$int@T::Mail(OnlineAccess,string)", {Keep(access), Text("a")}), 0);
  EXPECT_EQ(RunInt("$int@T::Mail(OnlineAccess,string)", {Keep(access), Text("b")}), 0);
  // Entries are numbered from "0", so the presence of "1" shows that the second mail was added
  // beside the first and did not replace it.
  EXPECT_TRUE(OfflineOutbox().HasTag(Zun::PString("1")));
}

TEST_F(OnlineClassesTest, DisconnectPostsOneStatusChangeAndKeepsTheStoredMessagesFile) {
  // The stored messages are written below this root, so the paths must be set before the access
  // lets go of the endpoint.
  ASSERT_TRUE(InitialiseInstallationPaths(Zun::FilePath(m_temp.Join("root").c_str())));
  GSOOnlineAccess* oa = Access(KUID(5, 100, 0));
  ASSERT_NE(oa, nullptr);
  const Slot access = Ref(oa);
  // Frames without a wish to connect must leave the status closed.
  Router().Update(0.1f);
  Router().Update(0.1f);
  EXPECT_EQ(RunInt("$int@T::Status(OnlineAccess)", {Keep(access)}), Endpoint::kClosed);

  // Connect wanted: the status follows the endpoint; given up: 1 again.
  RunInt("$void@T::Connect(OnlineAccess)", {Keep(access)});
  Router().Update(0.1f);
  EXPECT_EQ(RunInt("$int@T::Status(OnlineAccess)", {Keep(access)}), Endpoint::kLoginUnderWay);
  EXPECT_EQ(Router().PostedCount(), 1u);  // "StatusChange"
  RunInt("$void@T::Disconnect(OnlineAccess)", {Keep(access)});
  Router().Update(0.1f);
  EXPECT_EQ(RunInt("$int@T::Status(OnlineAccess)", {Keep(access)}), Endpoint::kClosed);
  // The frame that follows the disconnect posts a single message, although the wish to connect and
  // the endpoint both ended. The frame after that changes nothing and posts none.
  EXPECT_EQ(Router().PostedCount(), 1u);
  Router().Update(0.1f);
  EXPECT_EQ(Router().PostedCount(), 0u);

  // Letting go wrote the stored messages: version 1, none stored, no
  // temporary left beside the file.
  const std::string cache = m_temp.Join("root/UserData/cache/");
  std::ifstream file(cache + "oa_messages.dat", std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The file is two 32-bit words with the low byte first.
  EXPECT_EQ(bytes, (std::vector<char>{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(std::filesystem::exists(cache + "oa_messages.dat.tmp"));
  ResetInstallationPaths();
}

// A versioned message packet for the asset, as the server sends it.
std::vector<uint8_t> MessageBody(const KUID& kuid, const char* sender, const char* text) {
  TMEPacket packet;
  // The type byte comes first and the message's own fields follow, in the order its Write puts
  // them.
  packet.WriteU8(Endpoint::kVersionedMessage);
  Endpoint::VersionedMessage message;
  message.kuid = kuid;
  message.name = Zun::String(sender);
  message.soup = TextSoup(text);
  message.Write(packet);
  return std::vector<uint8_t>(packet.BodyData(), packet.BodyData() + packet.BodyLength());
}

TEST_F(OnlineClassesTest, StoredMessagesReachTheAssetOnConnectAndOutliveTheRun) {
  ASSERT_TRUE(InitialiseInstallationPaths(Zun::FilePath(m_temp.Join("root").c_str())));
  // No access exists yet for either asset, so the endpoint has nobody to hand these to and stores
  // both.
  endpoint.Receive(MessageBody(KUID(5, 100, 0), "bob", "kept"));
  endpoint.Receive(MessageBody(KUID(5, 200, 0), "bob", "for another"));
  ASSERT_EQ(endpoint.StoredMessageCount(), 2u);
  GSOOnlineAccess* oa = Access(KUID(5, 100, 0));
  ASSERT_NE(oa, nullptr);
  const Slot access = Ref(oa);
  RunInt("$void@T::Connect(OnlineAccess)", {Keep(access)});
  // The stored message is there straight after Connect, without a frame and without a server.
  EXPECT_EQ(RunString("$string@T::Collect(OnlineAccess)", {Keep(access)}), "bob:kept");
  EXPECT_EQ(RunString("$string@T::Collect(OnlineAccess)", {Keep(access)}), "code 1");
  // Letting go writes what is still stored to the file that the second endpoint reads below.
  RunInt("$void@T::Disconnect(OnlineAccess)", {Keep(access)});

  // The next run reads what was left for the other asset.
  FakeDaemon nextDaemon;
  TestableEndpoint next{&nextDaemon};
  // LoadOnlineMailboxes fills whichever endpoint is installed, so the new one takes its place just
  // for that call. The old one is put back at once, because the access is still its client and
  // "next" is a local that ends with the test.
  SetScriptOnlineEndpoint(&next);
  LoadOnlineMailboxes();
  SetScriptOnlineEndpoint(&endpoint);
  ASSERT_EQ(next.StoredMessageCount(), 1u);
  EXPECT_EQ(std::string(next.StoredMessage(0).name.c_str()), "bob");
  EXPECT_EQ(next.StoredMessage(0).kuid.content, 200);
  ResetInstallationPaths();
}

TEST_F(OnlineClassesTest, OfflineMailboxesLoadFromTheCacheFolder) {
  std::string cache;
  ASSERT_NO_FATAL_FAILURE(WriteOfflineInbox({"first", "second"}, cache));
  {
    // The stream lives in a block of its own, so it is closed and its bytes are in the file before
    // the mailboxes are loaded.
    std::ofstream damaged(cache + "offline-outbox.tbox", std::ios::binary);
    damaged << "\x01\x02not a soup";
  }
  LoadOnlineMailboxes();
  EXPECT_EQ(OfflineOutbox().CountTags(), 0u);  // damaged: empty, and start-up goes on
  GSOOnlineAccess* oa = Access(KUID(5, 100, 0));
  ASSERT_NE(oa, nullptr);
  const Slot access = Ref(oa);
  // Offline mail comes out in the order of its keys and needs no connection; when the box is empty
  // the answer is code 6, not the code 1 that online messages give.
  EXPECT_EQ(RunString("$string@T::CollectMail(OnlineAccess)", {Keep(access)}), "first");
  EXPECT_EQ(RunString("$string@T::CollectMail(OnlineAccess)", {Keep(access)}), "second");
  EXPECT_EQ(RunString("$string@T::CollectMail(OnlineAccess)", {Keep(access)}), "code 6");
  ResetInstallationPaths();
}

// A message over the 65,536 bytes the server takes would be resent until
// the link closed (about two minutes on), and every message queued after it
// would go with it; the script is told at once instead, and the link goes on
// carrying what follows.
TEST_F(OnlineClassesTest, AMessageTheServerCannotTakeIsRefusedAndLaterMessagesStillArrive) {
  Slot access, made;
  ASSERT_NO_FATAL_FAILURE(ConnectAndOpenGroup(access, made));
  // The text alone already fills the whole limit, so with the tag and the header around it the
  // message is certain to be too large.
  const std::string big(65536, 'x');
  EXPECT_EQ(RunInt("$int@T::Post(OnlineAccess,string,string)", {Keep(access), Text("echo"), Text(big.c_str())}),
            Endpoint::kRefusedBySendLimits);
  EXPECT_EQ(RunInt("$int@T::GroupPost(OnlineGroup,string)", {Keep(made), Text(big.c_str())}),
            Endpoint::kRefusedBySendLimits);
  EXPECT_EQ(RunInt("$int@T::Post(OnlineAccess,string,string)", {Keep(access), Text("echo"), Text("small")}), 0);
  EXPECT_EQ(RunInt("$int@T::GroupPost(OnlineGroup,string)", {Keep(made), Text("to all")}), 0);

  std::string collected, groupCollected;
  // Each box is asked again only until it has given a message. Without these checks a later "code
  // 6" would overwrite the message already collected while the other box is still waited for.
  ASSERT_TRUE(RunUntil([&] {
    if (collected.empty() || collected == "code 6") collected = RunString("$string@T::Collect(OnlineAccess)", {Keep(access)});
    if (groupCollected.empty() || groupCollected == "code 6")
      groupCollected = RunString("$string@T::GroupCollect(OnlineGroup)", {Keep(made)});
    return collected != "code 6" && groupCollected != "code 6";
  }));
  EXPECT_EQ(collected, "echo:small");
  EXPECT_EQ(groupCollected, "alice:to all");
  EXPECT_EQ(RunInt("$int@T::Status(OnlineAccess)", {Keep(access)}), Endpoint::kOnline);
  // The server saw one message of each kind: the refused ones never left.
  const auto types = server->TypesFrom("alice");
  EXPECT_EQ(std::count(types.begin(), types.end(), Endpoint::kVersionedMessage), 1);
  EXPECT_EQ(std::count(types.begin(), types.end(), Endpoint::kGroupMessagePacket), 1);
}

// The counterpart of GroupOf for an access; it too gives null when the reference belongs to an
// object of another class.
GSOOnlineAccess* AccessOf(Slot reference) {
  return dynamic_cast<GSOOnlineAccess*>(GSRuntime::g_referenceResolvers.owner(reference.Ref()));
}

// A collected message fills the soup the script handed in, so every other
// Soup over that container, and the soup that holds it, sees the message;
// a locked soup is not written through.
TEST_F(OnlineClassesTest, CollectedMessagesFillTheContainerTheScriptHandedIn) {
  Slot access, made;
  ASSERT_NO_FATAL_FAILURE(ConnectAndOpenGroup(access, made));
  GSOOnlineAccess* oa = AccessOf(access);
  GSOOnlineGroup* group = GroupOf(made);
  ASSERT_TRUE(oa && group);
  EXPECT_EQ(RunInt("$int@T::Post(OnlineAccess,string,string)", {Keep(access), Text("echo"), Text("hello")}), 0);
  EXPECT_EQ(RunInt("$int@T::GroupPost(OnlineGroup,string)", {Keep(made), Text("hello")}), 0);
  // Asks the C++ objects and does not collect, so both messages are still there for the script to
  // take below.
  ASSERT_TRUE(RunUntil([&] { return oa->HasMessages() && group->HasMessages(); }));

  m_scriptLog.Take();
  Slot ignored;
  // The refusal must come before the message is taken out of the box; the collecting calls further
  // down depend on finding it there.
  EXPECT_FALSE(Run("$void@T::CollectIntoLocked(OnlineAccess)", &ignored, {Keep(access)}));
  EXPECT_TRUE(ScriptErrorContains("OnlineAccess.CollectMessage> soup is locked"));
  // "kept/1" means the old tag has its value and is still the only one, so the refused call
  // neither cleared the soup nor added to it.
  EXPECT_EQ(RunString("$string@T::Kept()", {}), "kept/1");
  EXPECT_FALSE(Run("$void@T::GroupCollectIntoLocked(OnlineGroup)", &ignored, {Keep(made)}));
  EXPECT_TRUE(ScriptErrorContains("OnlineGroup.CollectMessage> soup is locked"));
  EXPECT_EQ(RunString("$string@T::Kept()", {}), "kept/1");
  // Refused, the messages still wait.
  EXPECT_EQ(RunString("$string@T::CollectIntoBox(OnlineAccess)", {Keep(access)}), "hello/hello//1");
  // The parts are the text read through the child, the text read through its parent, the old tag,
  // now empty, and the number of tags. The target is thus cleared and then filled in place, and
  // not swapped for another container.
  EXPECT_EQ(RunString("$string@T::GroupCollectIntoBox(OnlineGroup)", {Keep(made)}), "hello/hello//1");
  EXPECT_EQ(RunString("$string@T::CollectIntoBox(OnlineAccess)", {Keep(access)}), "code 6");
  EXPECT_EQ(RunString("$string@T::GroupCollectIntoBox(OnlineGroup)", {Keep(made)}), "code 6");
}

TEST_F(OnlineClassesTest, LocalDataAndOfflineMailFillTheContainerTheScriptHandedIn) {
  std::string cache;
  ASSERT_NO_FATAL_FAILURE(WriteOfflineInbox({"first"}, cache));
  // The inbox file was only just written, so it has to be loaded before the script can collect
  // from it.
  LoadOnlineMailboxes();
  GSOOnlineAccess* oa = Access(KUID(5, 100, 0));
  ASSERT_NE(oa, nullptr);
  const Slot access = Ref(oa);

  EXPECT_EQ(RunString("$string@T::LocalDataIntoBox(OnlineAccess,string)", {Keep(access), Text("hello")}),
            "stored/stored//1");
  // A key without data still clears the target: both texts and the old tag are empty, and no tag
  // is left.
  EXPECT_EQ(RunString("$string@T::LocalDataIntoBox(OnlineAccess,string)", {Keep(access), Text("none")}), "///0");
  m_scriptLog.Take();
  Slot ignored;
  EXPECT_FALSE(Run("$void@T::CollectMailIntoLocked(OnlineAccess)", &ignored, {Keep(access)}));
  EXPECT_TRUE(ScriptErrorContains("OnlineAccess.CollectOfflineMessage> soup is locked"));
  EXPECT_EQ(RunString("$string@T::Kept()", {}), "kept/1");
  EXPECT_EQ(RunString("$string@T::CollectMailIntoBox(OnlineAccess)", {Keep(access)}), "first/first//1");
  EXPECT_EQ(RunString("$string@T::CollectMailIntoBox(OnlineAccess)", {Keep(access)}), "code 6");
  ResetInstallationPaths();
}

// A group message packet for the cookie, as the server sends it.
std::vector<uint8_t> GroupMessageBody(const std::string& cookie, const char* sender, const char* text) {
  TMEPacket packet;
  // Same form as MessageBody, the type byte and then the message, but addressed by the group's
  // cookie as well as by the asset.
  packet.WriteU8(Endpoint::kGroupMessagePacket);
  Endpoint::GroupMessage message;
  message.kuid = KUID(5, 100, 0);
  message.sender = Zun::String(sender);
  message.cookie = Zun::PString(cookie.c_str());
  message.soup = TextSoup(text);
  message.Write(packet);
  return std::vector<uint8_t>(packet.BodyData(), packet.BodyData() + packet.BodyLength());
}

// Another user flooding an asset's script, or a group, with messages the
// script does not collect costs no more than the newest thousand; the
// oldest go, and the log counts them.
TEST_F(OnlineClassesTest, MessagesWaitingForAScriptAreCappedOldestFirst) {
  Slot access, made;
  ASSERT_NO_FATAL_FAILURE(ConnectAndOpenGroup(access, made));
  const std::string cookie = RunString("$string@T::Cookie(OnlineGroup)", {Keep(made)});
  const size_t cap = GSOOnlineAccess::kMaxWaitingMessages;
  ZunTest::ScopedLogCapture log;
  // Two more than the cap go to each box with no frame in between, so "m0" and "m1" are pushed
  // out.
  for (size_t i = 0; i < cap + 2; ++i) {
    const std::string text = "m" + std::to_string(i);
    endpoint.Receive(MessageBody(KUID(5, 100, 0), "bob", text.c_str()));
    endpoint.Receive(GroupMessageBody(cookie, "bob", text.c_str()));
  }
  // The drops are reported in the next frame, summed up in one line for each box and not one line
  // for each message.
  Router().Update(0.05f);
  EXPECT_TRUE(log.Contains("OnlineAccess> 2 messages for <kuid:5:100> were dropped, oldest first: at most 1000 wait to "
                           "be collected"));
  EXPECT_TRUE(log.Contains("OnlineGroup> 2 messages of group " + cookie +
                           " were dropped, oldest first: at most 1000 wait to be collected"));
  // One more each: the next frame's line speaks of one message.
  endpoint.Receive(MessageBody(KUID(5, 100, 0), "bob", "last"));
  endpoint.Receive(GroupMessageBody(cookie, "bob", "last"));
  // The count starts again after each report, so this line speaks of one message and not of three.
  Router().Update(0.05f);
  EXPECT_TRUE(log.Contains("OnlineAccess> 1 message for <kuid:5:100> was dropped, oldest first: at most 1000 wait to "
                           "be collected"));
  EXPECT_TRUE(log.Contains("OnlineGroup> 1 message of group " + cookie +
                           " was dropped, oldest first: at most 1000 wait to be collected"));
  for (const bool group : {false, true}) {
    SCOPED_TRACE(group ? "group" : "asset");
    std::vector<std::string> collected;
    for (;;) {
      const std::string message = group ? RunString("$string@T::GroupCollect(OnlineGroup)", {Keep(made)})
                                        : RunString("$string@T::Collect(OnlineAccess)", {Keep(access)});
      // Besides the code for an empty box a failed script run ends the loop too, which would
      // otherwise never stop.
      if (message.rfind("code ", 0) == 0 || message == "<failed>") break;
      collected.push_back(message);
    }
    ASSERT_EQ(collected.size(), cap);
    // The first two drops took m0 and m1, and "last" pushed out m2, so m3 is the oldest left.
    EXPECT_EQ(collected.front(), "bob:m3");
    EXPECT_EQ(collected.back(), "bob:last");
  }
}

// Feeds user lists straight into a group. No server is started, so the group stays in the
// connecting state, and its users come only from the bodies a test reads in and the names the
// script adds.
class GroupUserListTest : public OnlineClassesTest {
 protected:
  void SetUp() override {
    OnlineClassesTest::SetUp();
    // An ASSERT that fails in the base SetUp leaves only that function, so this one has to look
    // for itself before it goes on.
    if (HasFatalFailure()) return;
    owner = Access(KUID(5, 100, 0));
    ASSERT_NE(owner, nullptr);
    made = RunRef("$OnlineGroup@T::Create(OnlineAccess)", {Keep(Ref(owner))});
    group = GroupOf(made);
    ASSERT_NE(group, nullptr);
  }
  // The user-list read of a packet with this body; the messages it posted.
  size_t Read(const std::vector<uint8_t>& body, bool replace) {
    TMEPacket packet;
    packet.ReplaceBody(body.data(), static_cast<uint32_t>(body.size()));
    const size_t before = Router().PostedCount();
    // No frame runs between the two counts, so the difference is what this one read posted.
    group->ReadUserList(packet, replace);
    return Router().PostedCount() - before;
  }
  // Writes each user as name/status/flags and a space, so one string shows order and content
  // together. A null name becomes an empty one, so the string can be built from any list.
  std::string Names() const {
    std::string names;
    for (const auto& user : group->Users())
      names += std::string(user.name.IsNull() ? "" : user.name.c_str()) + "/" + std::to_string(user.status) + "/" +
               std::to_string(user.modeFlags) + " ";
    return names;
  }

  GSOOnlineAccess* owner = nullptr;
  Slot made;
  GSOOnlineGroup* group = nullptr;
};

TEST_F(GroupUserListTest, RecordsAddChangeAndRemoveUsers) {
  struct Case {
    const char* what;
    std::vector<UserRecord> records;
    bool replace;
    size_t posted;  // user messages and the closing "UsersChange"
    const char* users;
  };
  // The cases build on each other, each starting from the list the last one left. One message goes
  // out for each user changed and one more to close, so two added users give 3 and a record that
  // changes nothing gives 0. A replacing read posts for the users it brings in, even if they were
  // there before, and not for those it drops, so both of the last two give 2.
  const Case cases[] = {
      {"two added", {{"ann", 1, 0}, {"bob", 1, 4}}, false, 3, "ann/1/0 bob/1/4 "},
      {"equal values", {{"ann", 1, 0}}, false, 0, "ann/1/0 bob/1/4 "},
      {"status only", {{"ann", 2, 0}}, false, 2, "ann/2/0 bob/1/4 "},
      {"flags only", {{"bob", 1, 5}}, false, 2, "ann/2/0 bob/1/5 "},
      {"removed, unlisted", {{"cat", 0xFF, 0}}, false, 0, "ann/2/0 bob/1/5 "},
      {"removed, listed", {{"ann", 0xFF, 0}}, false, 2, "bob/1/5 "},
      {"replacing read", {{"dan", 1, 0}}, true, 2, "dan/1/0 "},
      {"replacing with the same", {{"dan", 1, 0}}, true, 2, "dan/1/0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Read(UserListBody(c.records), c.replace), c.posted);
    EXPECT_EQ(Names(), c.users);
  }
}

TEST_F(GroupUserListTest, ATruncatedUserListAddsNoUsersWithEmptyNames) {
  const std::vector<uint8_t> whole = UserListBody({{"ann", 1, 0}, {"bob", 1, 4}});
  // The whole body is 28 bytes, 2 for the count and 13 for each user. A cut before byte 15 ends
  // inside the first record and any later one inside the second, so one complete user is the most
  // that can come out.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    // Empties the list first, so users left from the round before cannot be mistaken for ones read
    // from the cut body.
    Read(UserListBody({}), true);
    Read(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)), true);
    for (const auto& user : group->Users()) EXPECT_FALSE(user.name.IsNull() || user.name.IsEmpty());
    EXPECT_LE(group->Users().size(), 1u);
  }
  // The uncut body read last shows that the cut ones did no lasting damage to the group.
  Read(whole, true);
  EXPECT_EQ(Names(), "ann/1/0 bob/1/4 ");
}

TEST_F(GroupUserListTest, UsersTheScriptAddsAndRemovesOnlyOnChange) {
  RunInt("$void@T::Add(OnlineGroup,string)", {Keep(made), Text("ann")});
  RunInt("$void@T::Add(OnlineGroup,string)", {Keep(made), Text("ann")});
  // A user added by the script starts with status 0 and no flags, and the second add leaves a
  // single entry.
  EXPECT_EQ(Names(), "ann/0/0 ");
  RunInt("$void@T::Remove(OnlineGroup,string)", {Keep(made), Text("bob")});
  EXPECT_EQ(Names(), "ann/0/0 ");
  RunInt("$void@T::Remove(OnlineGroup,string)", {Keep(made), Text("ann")});
  EXPECT_EQ(Names(), "");
  EXPECT_EQ(RunInt("$int@T::Find(OnlineGroup,string)", {Keep(made), Text("")}), -1);
}

TEST_F(GroupUserListTest, AGroupWhoseOwnerLetGoIsClosed) {
  EXPECT_EQ(group->GroupStatus(), GSOOnlineGroup::kConnecting);
  // Puts one user in the list, so the test can see below that closing the group does not clear it.
  Read(UserListBody({{"ann", 1, 0}}), false);
  ScriptOnlineEndpoint().RemoveClient(owner);
  EXPECT_EQ(group->GroupStatus(), GSOOnlineGroup::kClosed);
  EXPECT_EQ(group->Owner(), nullptr);
  // With no owner there is no access to send through, so the post is refused, and collecting gives
  // the code of an unconnected access.
  EXPECT_EQ(RunInt("$int@T::GroupPost(OnlineGroup,string)", {Keep(made), Text("x")}), Endpoint::kNotOnline);
  EXPECT_EQ(RunString("$string@T::GroupCollect(OnlineGroup)", {Keep(made)}), "code 1");
  RunInt("$void@T::Add(OnlineGroup,string)", {Keep(made), Text("bob")});
  EXPECT_EQ(RunInt("$int@T::Users(OnlineGroup)", {Keep(made)}), 1);  // works without an owner, adds nothing
}

}  // namespace
