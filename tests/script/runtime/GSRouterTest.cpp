/*
 * Tests message passing between script objects: sending, posting with a delay, waiting threads,
 * handlers, sniffing, payload copies and the end of a router. The fixture compiles one script
 * library, creates a context with a router and makes Station objects that join it. A test calls a
 * script function to send or listen, then calls Update to move time forward and run threads, and
 * reads the outcome through small script getters. The order matters, as a new thread waits for
 * nothing until an Update has run it. Some tests add native nodes or build messages by hand to
 * look at the router more closely.
 */
#include "script/runtime/GSRouter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "RuntimeTestSupport.h"
#include "platform/zun/standard/File.h"
#include "script/isa/GSInstructionSet.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSGameObject.h"
#include "script/runtime/GSInterpreter.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSLibraryImage.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSStrMath.h"
#include "script/runtime/GSString.h"
#include "script/runtime/GSThread.h"

namespace {

using namespace GSRuntime;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The Station class offers one public function for each situation, since thread functions are
// started from inside the script. Listen counts messages and loops for ever, Load waits for one
// payload, and Park waits with a destination that cannot be reached, because box is never
// assigned. Trail is static, so its ids text is shared by all stations and records the order in
// which their OnBell handlers ran. The signatures passed to Call, Int and String must match these
// declarations exactly.
constexpr const char* kStations =
    "include \"gs.gs\"\n"
    "static class Trail\n{\n  public string ids = \"\";\n};\n"
    "class Crate isclass GSObject\n{\n};\n"
    "class Parcel isclass GSObject\n{\n  public Parcel inner;\n  public Message msg;\n};\n"
    "class Station isclass GameObject\n{\n"
    "  public int got = 0;\n"
    "  public int horns = 0;\n"
    "  public int naps = 0;\n"
    "  public string last = \"\";\n"
    "  thread void Listen(void) {\n"
    "    Message msg;\n"
    "    wait() {\n"
    "      on \"Train\", \"\", msg: {\n"
    "        got = got + 1;\n"
    "        last = msg.minor + \"/\" + msg.src.GetId();\n"
    "        continue;\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "  thread void Nap(void) { Sleep(0.0); naps = 1; Sleep(1.5); naps = 2; }\n"
    "  public void Start(void) { Listen(); }\n"
    "  public void StartNap(void) { Nap(); }\n"
    "  public int relays = 0;\n"
    "  thread void Relay(void) { relays = relays + 1; Relay(); }\n"
    "  public void StartRelay(void) { Relay(); }\n"
    "  public int Relays(void) { return relays; }\n"
    "  public void Spawn(void) { Station s = new Station(); s.Start(); }\n"
    "  public void Ping(GameObject to, string minor) { SendMessage(to, \"Train\", minor); }\n"
    "  public void Later(GameObject to, float seconds) { PostMessage(to, \"Train\", \"Late\", seconds); }\n"
    "  public void SendBad(GameObject to) { SendMessage(to, \"Train\", \"Bad\", to); }\n"
    "  void OnHorn(Message msg) { horns = horns + 1; }\n"
    "  void OnBell(Message msg) { Trail.ids = Trail.ids + GetId() + \",\"; }\n"
    "  public void Hear(string handler) { AddHandler(me, \"Horn\", \"\", handler); }\n"
    "  public void Deafen(void) { AddHandler(me, \"Horn\", \"\", null); }\n"
    "  public void Ring(void) { AddHandler(me, \"Bell\", \"\", \"OnBell\"); }\n"
    "  public void Watch(GameObject target, bool state) { Sniff(target, \"Horn\", \"\", state); }\n"
    "  public void Horn(GameObject to) { SendMessage(to, \"Horn\", \"Toot\"); }\n"
    "  public void Forget(void) { ClearMessages(\"Train\", \"\"); }\n"
    "  public string cargo = \"\";\n"
    "  thread void Load(void) {\n"
    "    Message msg;\n"
    "    wait() { on \"Cargo\", \"\", msg: { if (msg.paramSoup) cargo = msg.paramSoup.GetGSClassName(); } }\n"
    "  }\n"
    "  public void StartLoad(void) { Load(); }\n"
    "  public Parcel box;\n"
    "  thread void Park(void) {\n    wait() { on \"Train\", \"\", box.inner.msg: { got = 100; } }\n  }\n"
    "  public void StartPark(void) { Park(); }\n"
    "  public void Ship(GameObject to, GSObject crate) { SendMessage(to, \"Cargo\", \"Box\", crate); }\n"
    "  public string Cargo(void) { return cargo; }\n"
    "  public int Got(void) { return got; }\n"
    "  public int Horns(void) { return horns; }\n"
    "  public int Naps(void) { return naps; }\n"
    "  public string Last(void) { return last; }\n"
    "  public string Bells(void) { return Trail.ids; }\n"
    "  public int Find(int id) { GameObject o = Router.GetGameObject(id); if (o) return o.GetId(); return -1; }\n"
    "  public void RouterPost(int src, int dst) { Router.PostMessage(src, dst, \"Train\", \"Routed\", 0.5); }\n"
    "};\n";

class GSRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RuntimeTest::StartRuntime();
    std::string messages;
    // Compiles and loads the script together with the core library it includes. A failure stops
    // here with the compiler's messages and the log, since every station needs a class from this
    // library.
    library = RuntimeTest::LoadWithCoreLibrary(temp, "stations", kStations, &messages);
    ASSERT_NE(library, nullptr) << messages << ::testing::PrintToString(log.Take());
    context = std::make_unique<GSContext>();
    router = &context->CreateRouter();
  }
  void TearDown() override {
    // Takes things down in the reverse order of their making: stations use the context and its
    // router, and both rest on classes that the machine unloads last.
    for (GSGameObject* o : objects) delete o;
    objects.clear();
    context.reset();
    GetGSMachine().Shutdown();
    Zun::File::Unsubst("testlibs");
  }

  GSGameObject* Station() {
    auto* o = new GSGameObject;
    // The object gets its script instance before it joins the router, so that it is a complete
    // Station when messages can first reach it. The fixture keeps the pointer and deletes it, so a
    // test that deletes a station itself must also clear the list.
    EXPECT_TRUE(o->BindScriptInstance(library->FindClass("Station"), context.get()));
    EXPECT_TRUE(router->AddNode(*o));
    objects.push_back(o);
    return o;
  }

  static Slot Ref(GSGameObject* o) {
    // The reference is made to the GameObject part of the instance, because the script parameters
    // are declared with that type. A null object becomes reference 0, which the script sees as
    // null and SendMessage takes as a broadcast. One count is added for the slot that carries the
    // reference.
    const uint64_t r = o ? ReferenceTo(GSScriptInstanceGetClassData(o->ScriptInstance(), GetGameObjectClass())) : 0;
    AddReference(r);
    return Slot::Ref(r);
  }
  Slot Text(const char* s) { return Slot::Ref((new GSString(context.get(), s))->Reference()); }

  // False means that the script function did not run to its end, for instance after a native call
  // refused a parameter.
  bool Call(GSGameObject* o, const char* signature, std::initializer_list<Slot> arguments = {}) {
    return RunScriptFunction(*o, signature, std::span<const Slot>(arguments.begin(), arguments.size()), nullptr);
  }
  int32_t Int(GSGameObject* o, const char* signature, std::initializer_list<Slot> arguments = {}) {
    Slot result;
    EXPECT_TRUE(RunScriptFunction(*o, signature, std::span<const Slot>(arguments.begin(), arguments.size()), &result))
        << signature;
    return result.I32();
  }
  std::string String(GSGameObject* o, const char* signature) {
    Slot result;
    EXPECT_TRUE(RunScriptFunction(*o, signature, {}, &result)) << signature;
    const GSString* s = StringOf(result.Ref());
    std::string text = s ? s->text : "<null>";
    // The result carries a count that the caller must give back. The text is copied first, since
    // the string may go with that release.
    ReleaseReference(result.Ref());
    return text;
  }
  int32_t Got(GSGameObject* o) { return Int(o, "$int@Station::Got()"); }

  ZunTest::ScopedTempFolder temp;
  RuntimeTest::LogCapture log;
  GSLibrary* library = nullptr;
  std::unique_ptr<GSContext> context;
  GSRouter* router = nullptr;
  std::vector<GSGameObject*> objects;
};

TEST_F(GSRouterTest, TypeIdsStartAfterTheReservedOnesAndStayStable) {
  // An empty and a null name share id 1. Names of one's own begin at 101 in the order they are
  // first seen, so Train gets 101 and Horn 102, and asking again gives the same number. An id not
  // yet handed out has no name.
  EXPECT_EQ(router->Intern(""), 1);
  EXPECT_EQ(router->Intern(nullptr), 1);
  EXPECT_EQ(router->Intern("Train"), 101);
  EXPECT_EQ(router->Intern("Horn"), 102);
  EXPECT_EQ(router->Intern("Train"), 101);
  EXPECT_STREQ(router->TypeName(102), "Horn");
  EXPECT_EQ(router->TypeName(103), nullptr);
}

TEST_F(GSRouterTest, TypeIdsStopAtTheLastOne) {
  uint16_t last = 0;
  char name[16];
  // Fills the whole range: 65535 - 100 = 65435 names, where t0 gets 101 and the last, t65434, gets
  // 101 + 65434 = 65535. After that a new name yields 0, while names already known are still
  // found.
  for (int i = 0; i < 0xFFFF - 100; ++i) {
    std::snprintf(name, sizeof name, "t%d", i);
    last = router->Intern(name);
  }
  EXPECT_EQ(last, 0xFFFF);
  EXPECT_EQ(router->Intern("one too many"), 0);
  EXPECT_EQ(router->Intern("t0"), 101);
}

TEST_F(GSRouterTest, TwoGameObjectsExchangeMessages) {
  GSGameObject* a = Station();
  GSGameObject* b = Station();
  GSGameObject* c = Station();
  GSGameObject* quiet = Station();
  ASSERT_TRUE(Call(b, "$void@Station::Start()"));
  ASSERT_TRUE(Call(c, "$void@Station::Start()"));
  router->Update(0.0f);  // the listeners start and wait
  EXPECT_TRUE(router->IsSubscribed(*b, router->Intern("Train")));
  EXPECT_FALSE(router->IsSubscribed(*quiet, router->Intern("Train")));

  ASSERT_TRUE(Call(a, "$void@Station::Ping(GameObject,string)", {Ref(b), Text("Arrived")}));
  // Sent to a station that never started Listen and so has no subscription. The message is dropped
  // without an error, as the empty log at the end confirms.
  ASSERT_TRUE(Call(a, "$void@Station::Ping(GameObject,string)", {Ref(quiet), Text("Arrived")}));
  // Sending only wakes the waiting thread. The script body that raises the count runs in this
  // update.
  router->Update(0.0f);  // the woken thread runs its handler
  EXPECT_EQ(Got(b), 1);
  EXPECT_EQ(Got(c), 0);
  EXPECT_EQ(Got(quiet), 0);
  EXPECT_EQ(String(b, "$string@Station::Last()"), "Arrived/" + std::to_string(a->Id()));

  // A broadcast reaches every subscriber, and the waits go on.
  ASSERT_TRUE(Call(a, "$void@Station::Ping(GameObject,string)", {Ref(nullptr), Text("All")}));
  router->Update(0.0f);
  EXPECT_EQ(Got(b), 2);
  EXPECT_EQ(Got(c), 1);
  EXPECT_EQ(Got(a), 0);
  EXPECT_EQ(String(c, "$string@Station::Last()"), "All/" + std::to_string(a->Id()));
  EXPECT_THAT(log.Take(), ElementsAre());
}

// A thread woken with a message that fails while the message waits aside
// for the place it is to be stored in (reached through a null object) gives
// the message back, and with it the count it holds of its sender.
TEST_F(GSRouterTest, AHandlerThatFailsBeforeItStoresItsMessageGivesTheMessageBack) {
  GSGameObject* a = Station();
  GSGameObject* b = Station();
  ASSERT_TRUE(Call(b, "$void@Station::StartPark()"));
  router->Update(0.0f);  // it waits
  ASSERT_NE(GetMessageClass(), nullptr);
  // Both numbers are taken once the thread is already waiting, so that any difference afterwards
  // comes from the one message sent below.
  const size_t messages = LiveScriptInstancesOf(*GetMessageClass());
  const int32_t senderRefs = a->ScriptInstance()->refs;
  log.Take();
  ASSERT_TRUE(Call(a, "$void@Station::Ping(GameObject,string)", {Ref(b), Text("Arrived")}));
  router->Update(0.0f);
  // Storing the message needs box.inner, and box is null. The thread fails before the handler
  // body, which would have set the count to 100, and the message and the sender's count must be
  // back at their earlier values.
  EXPECT_THAT(log.Take(), Contains(HasSubstr("Thread Exception: ER_NullReference")));
  EXPECT_EQ(Got(b), 0);
  EXPECT_EQ(LiveScriptInstancesOf(*GetMessageClass()), messages);
  EXPECT_EQ(a->ScriptInstance()->refs, senderRefs);
}

TEST_F(GSRouterTest, PostedMessagesArriveWhenTheirTimeHasCome) {
  GSGameObject* a = Station();
  GSGameObject* b = Station();
  ASSERT_TRUE(Call(b, "$void@Station::Start()"));
  router->Update(0.0f);
  // The two messages go into different queues: the one with a delay of 2 seconds counts as
  // delayed, the one with no delay as posted. Even the latter waits for the next update.
  ASSERT_TRUE(Call(a, "$void@Station::Later(GameObject,float)", {Ref(b), Slot::Float(2.0f)}));
  ASSERT_TRUE(Call(a, "$void@Station::Later(GameObject,float)", {Ref(b), Slot::Float(0.0f)}));
  EXPECT_EQ(router->PostedCount(), 1u);
  EXPECT_EQ(router->DelayedCount(), 1u);
  EXPECT_EQ(Got(b), 0);  // nothing goes out before the next update
  router->Update(1.0f);
  EXPECT_EQ(Got(b), 1);  // the one without delay
  // Brings the clock to 1999 ms, one short of the due time. The next step of one millisecond
  // reaches 2000 and delivers, so a message is due when the time equals its due time and not only
  // after it.
  router->Update(0.999f);
  EXPECT_EQ(Got(b), 1);
  router->Update(0.001f);
  EXPECT_EQ(Got(b), 2);
  EXPECT_EQ(router->DelayedCount(), 0u);
  EXPECT_EQ(router->Time(), 2000u);
}

TEST_F(GSRouterTest, DelayedMessagesGoOutByDueTimeThenInPostingOrder) {
  // A native node that notes the minor type of each message. It lives on the test's stack, so it
  // has to leave the router before the test ends.
  struct Probe : GSNode {
    std::vector<std::string> seen;
    GSRouter* r = nullptr;
    bool Receive(GSMessage& m) override {
      seen.push_back(r->TypeName(m.minorType));
      return true;
    }
  } probe;
  probe.r = router;
  ASSERT_TRUE(router->AddNode(probe));
  const uint16_t major = 50;  // below 100: no subscription needed
  const auto post = [&](const char* minor, uint32_t ms) {
    // The local reference ends with the lambda, so the router must hold the message itself until
    // it is delivered.
    GSMessageRef m(new GSMessage(major, router->Intern(minor), 0, probe.Id(), ms));
    router->PostMessage(*m.get());
  };
  post("c", 300);
  post("a", 100);
  post("b", 100);
  post("now", 0);
  // At 200 ms the undelayed message and the two due at 100 ms go out, a before b because it was
  // posted first. The one due at 300 ms follows after the next 100 ms, although it was posted
  // before all the others.
  router->Update(0.2f);
  EXPECT_EQ(probe.seen, (std::vector<std::string>{"now", "a", "b"}));
  router->Update(0.1f);
  EXPECT_EQ(probe.seen.back(), "c");
  router->RemoveNode(probe);
}

TEST_F(GSRouterTest, RouterPostMessageUsesRoundedMilliseconds) {
  struct Probe : GSNode {
    std::vector<uint32_t> times;
    bool Receive(GSMessage& m) override {
      times.push_back(m.timeWord);
      return true;
    }
  } probe;
  GSGameObject* a = Station();
  ASSERT_TRUE(router->AddNode(probe));
  // Train is an ordinary type with an id above 100, so unlike the probe with type 50 this one has
  // to subscribe before anything reaches it.
  router->Subscribe(probe, router->Intern("Train"));
  ASSERT_TRUE(Call(a, "$void@Station::RouterPost(int,int)", {Slot::Int(a->Id()), Slot::Int(probe.Id())}));
  router->Update(0.499f);
  EXPECT_TRUE(probe.times.empty());
  router->Update(0.001f);
  // The script posts with 0.5 seconds, and the lower part of the word is 0x1F4, which is 500
  // milliseconds. The update to 499 ms delivers nothing, and the one to 500 ms does.
  EXPECT_THAT(probe.times, ElementsAre(0x800001F4u));
  EXPECT_EQ(Int(a, "$int@Station::Find(int)", {Slot::Int(a->Id())}), a->Id());
  // The probe is a node of the router but not a game object, so the script's lookup gets null and
  // Find answers -1.
  EXPECT_EQ(Int(a, "$int@Station::Find(int)", {Slot::Int(probe.Id())}), -1);  // no game object
  router->RemoveNode(probe);
}

TEST_F(GSRouterTest, HandlersRunAndSniffersGetACopy) {
  GSGameObject* a = Station();
  GSGameObject* b = Station();
  GSGameObject* watcher = Station();
  ASSERT_TRUE(Call(b, "$void@Station::Hear(string)", {Text("OnHorn")}));
  ASSERT_TRUE(Call(watcher, "$void@Station::Hear(string)", {Text("OnHorn")}));
  ASSERT_TRUE(Call(b, "$void@Station::Hear(string)", {Text("OnHorn")}));  // an equal handler is not added twice
  ASSERT_TRUE(Call(watcher, "$void@Station::Watch(GameObject,bool)", {Ref(b), Slot::Int(1)}));
  EXPECT_EQ(b->Handlers().size(), 2u);

  ASSERT_TRUE(Call(a, "$void@Station::Horn(GameObject)", {Ref(b)}));
  // No update is needed here: a handler runs inside the send itself, whereas a waiting thread is
  // only woken by it.
  EXPECT_EQ(Int(b, "$int@Station::Horns()"), 1);
  EXPECT_EQ(Int(watcher, "$int@Station::Horns()"), 1);  // through the sniffed copy

  ASSERT_TRUE(Call(watcher, "$void@Station::Watch(GameObject,bool)", {Ref(b), Slot::Int(0)}));
  ASSERT_TRUE(Call(a, "$void@Station::Horn(GameObject)", {Ref(b)}));
  EXPECT_EQ(Int(b, "$int@Station::Horns()"), 2);
  EXPECT_EQ(Int(watcher, "$int@Station::Horns()"), 1);

  // Passing null as the handler name removes the handler. With it goes the subscription, so the
  // count stays at 2 after another horn.
  ASSERT_TRUE(Call(b, "$void@Station::Deafen()"));
  ASSERT_TRUE(Call(a, "$void@Station::Horn(GameObject)", {Ref(b)}));
  EXPECT_EQ(Int(b, "$int@Station::Horns()"), 2);
  EXPECT_FALSE(router->IsSubscribed(*b, router->Intern("Horn")));

  log.Take();
  // An unknown handler name is logged but does not stop the script, so the call still succeeds.
  ASSERT_TRUE(Call(b, "$void@Station::Hear(string)", {Text("OnNothing")}));
  EXPECT_THAT(log.Take(), ElementsAre("Could not find handler OnNothing for native GameObject::AddHandler()"));
}

TEST_F(GSRouterTest, BroadcastsReachSubscribersInIdOrder) {
  std::vector<GSGameObject*> made;
  for (int i = 0; i < 6; ++i) made.push_back(Station());
  // Subscribed in an order unrelated to their ids.
  for (const int i : {3, 0, 5, 1, 4, 2}) ASSERT_TRUE(Call(made[size_t(i)], "$void@Station::Ring()"));
  // A message without a target, sent from native code to all subscribers. Each handler appends its
  // id to the shared text, so reading it through any one station shows the whole order, which must
  // be that of creation and not that of the Ring calls.
  GSMessageRef bell(made[0]->CreateMessage(0, "Bell", "", {}, 0));
  router->SendMessage(*bell.get());
  std::string expected;
  for (GSGameObject* o : made) expected += std::to_string(o->Id()) + ",";
  EXPECT_EQ(String(made[0], "$string@Station::Bells()"), expected);
}

TEST_F(GSRouterTest, SleepOfNoTimeDoesNotBlock) {
  GSGameObject* a = Station();
  ASSERT_TRUE(Call(a, "$void@Station::StartNap()"));
  // Sleep(0.0) returns within the same run, so naps is already 1 after this update and the thread
  // is in Sleep(1.5). One second later it still sleeps, and after two it has set naps to 2 and
  // ended.
  router->Update(0.0f);
  EXPECT_EQ(Int(a, "$int@Station::Naps()"), 1);
  router->Update(1.0f);
  EXPECT_EQ(Int(a, "$int@Station::Naps()"), 1);
  router->Update(1.0f);
  EXPECT_EQ(Int(a, "$int@Station::Naps()"), 2);
  EXPECT_EQ(a->ThreadCount(), 0u);  // finished threads go
}

// A thread that starts its successor: each step runs the threads there
// were when it began, so the successor waits for the next one.
TEST_F(GSRouterTest, AThreadStartedByAThreadRunsFromTheNextStep) {
  GSGameObject* a = Station();
  ASSERT_TRUE(Call(a, "$void@Station::StartRelay()"));
  // Starting a thread does not run it, so nothing has been counted before the first update.
  EXPECT_EQ(Int(a, "$int@Station::Relays()"), 0);
  for (int step = 1; step <= 3; ++step) {
    router->Update(0.5f);
    EXPECT_EQ(Int(a, "$int@Station::Relays()"), step);
    // The thread that ran has ended and its successor is waiting for its turn, so there is one
    // thread after each step and the count rises by exactly one.
    EXPECT_EQ(a->ThreadCount(), 1u);
  }
}

TEST_F(GSRouterTest, StaticThreadCannotSendMessages) {
  GSGameObject* a = Station();
  GSGameObject* b = Station();
  ASSERT_TRUE(Call(b, "$void@Station::Start()"));
  router->Update(0.0f);
  log.Take();
  // The flag is set on the machine's own thread, on which a function called from native code runs.
  // It is taken off again straight after the call, before Got uses that thread to read the count.
  GetGSMachine().MachineThread().flags = GSThread::kNoMessageWaits;
  EXPECT_FALSE(Call(a, "$void@Station::Ping(GameObject,string)", {Ref(b), Text("Arrived")}));
  GetGSMachine().MachineThread().flags = 0;
  EXPECT_THAT(log.Take(), Contains(HasSubstr("Static Thread cannot call SendMessage")));
  router->Update(0.0f);
  EXPECT_EQ(Got(b), 0);
}

TEST_F(GSRouterTest, APayloadThatIsNoSoupIsRefused) {
  GSGameObject* a = Station();
  GSGameObject* b = Station();
  ASSERT_TRUE(Call(b, "$void@Station::Start()"));
  router->Update(0.0f);
  log.Take();
  EXPECT_FALSE(Call(a, "$void@Station::SendBad(GameObject)", {Ref(b)}));
  // SendBad passes a station where a payload is expected. Counting the target as 1, the major type
  // as 2 and the minor type as 3, the payload is parameter 4. The call fails before anything is
  // sent.
  EXPECT_THAT(log.Take(), Contains(HasSubstr("incorrect parameter type at parameter 4")));
  router->Update(0.0f);
  EXPECT_EQ(Got(b), 0);
}

TEST_F(GSRouterTest, PayloadLosesItsPrivateTopLevelTagsOnly) {
  // Four tags at the top, two of which begin with two underscores. The copy keeps speed and
  // nested, and the __inner tag survives because the filter does not go down into containers.
  TDBTagHandle soup;
  soup.SetInt(Zun::PString("__secret"), 1);
  soup.SetInt(Zun::PString("speed"), 2);
  soup.SetInt(Zun::PString("__more"), 3);
  TDBTagHandle inner;
  inner.SetInt(Zun::PString("__inner"), 4);
  soup.SetContainer(Zun::PString("nested"), inner);
  const TDBTagHandle copy = CopyMessagePayload(soup);
  EXPECT_EQ(copy.CountTags(), 2u);
  EXPECT_FALSE(copy.HasTag(Zun::PString("__secret")));
  EXPECT_FALSE(copy.HasTag(Zun::PString("__more")));
  EXPECT_EQ(copy.GetInt(Zun::PString("speed"), 0), 2);
  EXPECT_EQ(copy.GetContainer(Zun::PString("nested")).GetInt(Zun::PString("__inner"), 0), 4);
  EXPECT_EQ(soup.CountTags(), 4u);  // the sender's soup keeps everything
}

// A minimal object that can carry a payload: the router asks it for its soup through PayloadSoup.
struct FakeSoup : GSObject, GSSoupCarrier {
  TDBTagHandle soup;
  TDBTagHandle PayloadSoup() const override { return soup; }
};
// The wrapper is a plain function without state of its own, so the class to bind and the soup it
// was given pass through these globals.
TDBTagHandle g_received;
const GSClass* g_crate = nullptr;

// Builds the object the receiver will see around the copied soup. If binding the script instance
// fails, the half-made object is deleted here and null is returned.
GSObject* WrapPayload(GSContext* context, const TDBTagHandle& soup) {
  g_received = soup;
  auto* crate = new FakeSoup;
  crate->soup = soup;
  if (crate->BindScriptInstance(g_crate, context)) return crate;
  delete crate;
  return nullptr;
}

TEST_F(GSRouterTest, ReceiverGetsItsOwnCopyOfThePayload) {
  GSGameObject* a = Station();
  GSGameObject* b = Station();
  ASSERT_TRUE(Call(b, "$void@Station::StartLoad()"));
  router->Update(0.0f);
  g_crate = library->FindClass("Crate");
  g_received = TDBTagHandle();
  g_payloadWrapper = WrapPayload;
  FakeSoup crate;
  crate.soup.SetInt(Zun::PString("__secret"), 1);
  crate.soup.SetInt(Zun::PString("speed"), 2);
  ASSERT_TRUE(crate.BindScriptInstance(g_crate, context.get()));
  // The crate's reference gets a count for the argument slot by hand, since Ref works on game
  // objects only.
  const uint64_t crateRef = ReferenceTo(crate.GetScriptInstance());
  AddReference(crateRef);
  ASSERT_TRUE(Call(a, "$void@Station::Ship(GameObject,GSObject)", {Ref(b), Slot::Ref(crateRef)}));
  router->Update(0.0f);
  // The hook is global and would otherwise wrap the payloads of later tests with a class that has
  // been unloaded by then.
  g_payloadWrapper = nullptr;
  EXPECT_EQ(String(b, "$string@Station::Cargo()"), "Crate");
  // The receiver's soup has lost __secret and kept speed, while the sender's still has both tags.
  // The comparison of the underlying containers shows that it is a real copy and not a second
  // handle on the same data.
  EXPECT_EQ(g_received.CountTags(), 1u);
  EXPECT_EQ(g_received.GetInt(Zun::PString("speed"), 0), 2);
  EXPECT_EQ(crate.soup.CountTags(), 2u);
  EXPECT_NE(g_received.Get(), crate.soup.Get());
  g_received = TDBTagHandle();
  // The crate lives on the test's stack, so it is parted from its script instance before it goes
  // out of scope.
  UnbindScriptInstance(crate);
}

TEST_F(GSRouterTest, AFullThreadQueueIsReportedAndEmptied) {
  GSGameObject* b = Station();
  GSThread* thread = CreateThread(*b);
  ASSERT_NE(thread, nullptr);
  const uint16_t train = router->Intern("Train");
  // The wait is entered by hand. As the state says running and not waiting, a matching message is
  // put in the thread's queue instead of waking it, and the queue can be filled without any script
  // running.
  thread->waits.push_back({train, GSRouter::kAnyType, 0});
  thread->state = GSThread::kRunning;  // woken, not yet run: messages queue
  GSMessageRef m(new GSMessage(train, router->Intern("Full"), 0, b->Id(), 0));
  for (size_t i = 0; i < GSThread::kMaxQueuedMessages; ++i) EXPECT_TRUE(b->Receive(*m.get()));
  EXPECT_EQ(thread->Queue().size(), GSThread::kMaxQueuedMessages);
  log.Take();
  // One message more than fits. Receive still returns true, but the queue is thrown away as a
  // whole and a single log entry describes all of it.
  EXPECT_TRUE(b->Receive(*m.get()));
  const std::vector<std::string> lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("Message Queue Overflow for node " + std::to_string(b->Id()) +
                                  " (discarded message follows)\n"));
  EXPECT_THAT(lines[0], HasSubstr(" messages already in queue follow:\n"));
  size_t described = 0;
  // Counts the descriptions in the entry: one for the discarded message and one for each message
  // that was queued. Moving on by one character after each hit keeps the search from finding the
  // same place again.
  for (size_t at = 0; (at = lines[0].find("router message from", at)) != std::string::npos; ++at) ++described;
  EXPECT_EQ(described, 1 + GSThread::kMaxQueuedMessages);
  EXPECT_TRUE(thread->Queue().empty());
  // The same message object was queued many times. A count of 1 shows that each of those entries
  // gave its hold back and that the test's own reference is the last.
  EXPECT_EQ(m->GetReferenceCount(), 1u);
  thread->waits.clear();
}

TEST_F(GSRouterTest, ADoneRouterLeavesNoNodeAndStopsThreads) {
  GSGameObject* b = Station();
  ASSERT_TRUE(Call(b, "$void@Station::Start()"));
  router->Update(0.0f);
  ASSERT_EQ(b->ThreadCount(), 1u);
  log.Take();
  router->Done();
  // The station was never removed, so it is reported as outstanding. Done then detaches it: its
  // waiting thread is gone, it has no router, and its id is back to -1. The object itself remains
  // and is deleted in TearDown.
  EXPECT_THAT(log.Take(), ElementsAre("GSRouter::Done(), 1 outstanding node(s)"));
  EXPECT_EQ(b->ThreadCount(), 0u);
  EXPECT_EQ(b->GetRouter(), nullptr);
  EXPECT_EQ(b->Id(), -1);
}

TEST_F(GSRouterTest, ClearedMessagesAreNotDelivered) {
  GSGameObject* a = Station();
  GSGameObject* b = Station();
  ASSERT_TRUE(Call(b, "$void@Station::Start()"));
  router->Update(0.0f);
  ASSERT_TRUE(Call(a, "$void@Station::Later(GameObject,float)", {Ref(b), Slot::Float(1.0f)}));
  // A second message of the same type for another station. Forget, called on b, must clear the one
  // meant for b and leave this one in the queue.
  ASSERT_TRUE(Call(a, "$void@Station::Later(GameObject,float)", {Ref(a), Slot::Float(1.0f)}));
  log.Take();
  ASSERT_TRUE(Call(b, "$void@Station::Forget()"));
  char expected[96];
  std::snprintf(expected, sizeof expected, "1 queued router messages cleared for %04d '', message Train, ", b->Id());
  EXPECT_THAT(log.Take(), ElementsAre(expected));
  EXPECT_EQ(router->DelayedCount(), 1u);  // the one for a stays
  router->Update(2.0f);
  EXPECT_EQ(Got(b), 0);
}

TEST_F(GSRouterTest, StackDumpMessageDumpsThreadsInsteadOfBeingDelivered) {
  GSGameObject* b = Station();
  ASSERT_TRUE(Call(b, "$void@Station::Start()"));
  ASSERT_TRUE(Call(b, "$void@Station::Start()"));
  router->Update(0.0f);
  // Chooses the pair of types that asks for a dump. From then on such a message is not handed to
  // the waiting threads, even though they wait for Train, so the count of b stays at 0.
  router->SetStackDumpTypes(router->Intern("Train"), router->Intern("Dump"));
  log.Take();
  GSMessageRef dump(new GSMessage(router->Intern("Train"), router->Intern("Dump"), 0, b->Id(), 0));
  router->SendMessage(*dump.get());
  char header[96];
  std::vector<std::string> expected;
  // Each of the two Listen threads yields three log entries: a header with its number, one line
  // for the single function on its stack, and a lone line break.
  for (int n = 0; n < 2; ++n) {
    std::snprintf(header, sizeof header, "*** STACK DUMP OF THREAD %d ON GAME OBJECT , id %d ***", n, b->Id());
    expected.insert(expected.end(), {header, "function $void@Station::Listen(), line -1", "\n"});
  }
  EXPECT_EQ(log.Take(), expected);
  router->Update(0.0f);
  EXPECT_EQ(Got(b), 0);
}

TEST_F(GSRouterTest, ForeignLookUpsSkipRoutersThatHideTheirObjects) {
  GSContext other;
  GSRouter& otherRouter = other.CreateRouter();
  // Belongs to the second context and not to the fixture. It is declared after that context, so it
  // is destroyed first, and it is unbound by hand at the end.
  GSGameObject far;
  ASSERT_TRUE(far.BindScriptInstance(library->FindClass("Station"), &other));
  ASSERT_TRUE(otherRouter.AddNode(far));
  EXPECT_EQ(FindForeignGameObject(far.Id(), false), &far);
  EXPECT_EQ(FindForeignGameObject(far.Id() + 100, false), nullptr);
  otherRouter.excludeFromForeignSearch = true;
  // With the router marked as excluded the object is found only if the second argument is true.
  // The same object was found with false a moment before, so the flag alone makes the difference.
  EXPECT_EQ(FindForeignGameObject(far.Id(), false), nullptr);
  EXPECT_EQ(FindForeignGameObject(far.Id(), true), &far);
  UnbindScriptInstance(far);
}

TEST_F(GSRouterTest, ContextTearDownEndsScriptMadeObjectsWithWaitingThreads) {
  GSGameObject* a = Station();
  ASSERT_TRUE(Call(a, "$void@Station::Spawn()"));
  // The spawned station outlives the script function that made it, although it was held there in a
  // local variable. The two nodes are a and that new station.
  EXPECT_EQ(router->NodeCount(), 2u);  // the new object joined the router of its context
  router->Update(0.0f);
  ASSERT_TRUE(Call(a, "$void@Station::Ping(GameObject,string)", {Ref(nullptr), Text("All")}));
  router->Update(0.0f);
  delete a;
  // The station was deleted by hand, so its pointer must leave the list or TearDown would delete
  // it a second time.
  objects.clear();
  log.Take();
  context.reset();  // the spawned object still waits; its thread and the object go with the context
  EXPECT_THAT(log.Take(), ElementsAre("GSRouter::Done(), 1 outstanding node(s)"));
}

// A library from disk whose message wait was damaged: every byte of the
// wait's table in turn set to values that push its indices out of range.
// Each such library is refused when it loads or runs its wait as any other.
TEST_F(GSRouterTest, DamagedWaitIsRefusedBeforeItRuns) {
  const std::string path = temp.Join("libs/stations.gsl");
  const std::string bytes = temp.ReadFile("libs/stations.gsl");
  LibraryImage image;
  std::string problem;
  // The undamaged file is read once to find where its wait instructions lie. The offsets are used
  // directly on the bytes of the file.
  ASSERT_EQ(LoadLibraryImage(RuntimeTest::Bytes(bytes), image, problem), 0) << problem;
  const std::vector<size_t> waits = RuntimeTest::InstructionsOf(image, GSInstructionSet::OP_Wait);
  ASSERT_FALSE(waits.empty());
  const size_t wait = waits[0];
  // A wait has one byte of opcode and a count of two bytes, low byte first, followed by eight
  // bytes for each case. With a count of 1 the table runs from wait + 3 up to, but not including,
  // wait + 11.
  const size_t tableEnd = wait + 3 + 8 * (uint8_t(bytes[wait + 1]) | uint8_t(bytes[wait + 2]) << 8);
  int refused = 0;
  for (size_t at = wait + 3; at < tableEnd; ++at)
    for (uint8_t value : {uint8_t{0xFF}, uint8_t{0x7F}}) {
      // Stations and context refer to classes of the library loaded in the previous round, so they
      // go before the runtime is started afresh and the file is replaced.
      for (GSGameObject* o : objects) delete o;
      objects.clear();
      context.reset();
      RuntimeTest::StartRuntime();
      std::string copy = bytes;
      // One byte is changed at a time, always starting from the intact contents, so damage does
      // not add up from round to round.
      copy[at] = static_cast<char>(value);
      ASSERT_TRUE(temp.WriteFile("libs/stations.gsl", copy));
      ASSERT_TRUE(GetGSMachine().AddLibraryFolder(Zun::PString("testlibs")));
      context = std::make_unique<GSContext>();
      router = &context->CreateRouter();
      library = GetGSMachine().GetLibraryByName("stations.gsl");
      // Refused on loading, which is one of the two permitted outcomes. The object list is empty
      // at this point, so the next round can start cleanly.
      if (!library) {
        ++refused;
        continue;
      }
      // A library that did load has to get through starting its wait and being sent a message.
      // What the station receives is not checked, as a changed table may wait for something else.
      GSGameObject* a = Station();
      GSGameObject* b = Station();
      ASSERT_TRUE(Call(b, "$void@Station::Start()"));
      router->Update(0.0f);
      ASSERT_TRUE(Call(a, "$void@Station::Ping(GameObject,string)", {Ref(b), Text("Arrived")}));
      router->Update(0.0f);
    }
  // The string indices (the first four bytes of each case) are all refused.
  EXPECT_GE(refused, 8);
  log.Take();
}

}  // namespace
