// The client endpoint against the stand-in online server over UDP loopback:
// login, messages through an echo peer and a mailbox, the message cache
// between two endpoints, groups, and the same message phase under loss.
// The server runs on its own thread; both sides read one clock that the
// test moves, so resends and keep-alives need no real waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "OnlineTestDoubles.h"
#include "StandInOnlineServer.h"
#include "foundation/threads/MainThread.h"
#include "foundation/transports/Network.h"
#include "platform/zun/testkit/LogCapture.h"
#include "platform/zun/testkit/TempFolder.h"

namespace {

using Endpoint = OnlineAccessClientEndpoint;

// MakeSoup and SoupText have to agree on the tag "text": one stores the string under it, the other
// reads it back, so the tests can compare plain strings on both ends of the link.
TDBTagHandle MakeSoup(const std::string& text) {
  TDBTagHandle soup;
  soup.EnsureContainer();
  soup.SetString(Zun::PString("text"), Zun::PString(text.c_str()));
  return soup;
}

// The result is copied into a std::string before the temporary that GetString returns goes away.
// The copy stops at the first zero byte.
std::string SoupText(const TDBTagHandle& soup) { return soup.GetString(Zun::PString("text")).c_str(); }

// One client: its daemon and endpoint, pointed at the server.
struct Player {
  FakeDaemon daemon;
  // The endpoint keeps working with the daemon whose address it gets here, so daemon must stay
  // declared above it: members are built in order and destroyed in reverse.
  Endpoint endpoint{&daemon};

  // Connect takes the profile from the daemon, which is why the name is set there and not on the
  // endpoint. Tests may still change daemon.profile or daemon.credential before they connect.
  Player(const std::string& profile, TestClock& clock, uint16_t port) {
    daemon.profile = profile;
    endpoint.SetClock(clock.Function());
    endpoint.SetServer(Zun::String("127.0.0.1"), port);
  }
};

class OnlineLoopbackTest : public ::testing::Test {
 protected:
  // Has to run before AddPlayer, which reads the server's port. A failed ASSERT here returns from
  // this helper but does not stop the calling test. Calling it again replaces the earlier server.
  void StartServer(StandInOnlineServer::Settings settings = {}) {
    server = std::make_unique<StandInOnlineServer>(clock.Function(), std::move(settings));
    ASSERT_TRUE(server->Start());
  }
  // The endpoints go before the server stops. The server pointer is null in tests that never call
  // StartServer.
  void TearDown() override {
    players.clear();
    if (server) server->Stop();
  }
  // The vector holds pointers, so a returned reference stays good when more players are added. It
  // ends with players.clear().
  Player& AddPlayer(const std::string& profile) {
    players.push_back(std::make_unique<Player>(profile, clock, server->Port()));
    return *players.back();
  }
  // Frames of every player until pred holds; each frame moves the clock by
  // step and gives the loopback a moment.
  template <typename Pred>
  bool RunUntil(Pred pred, int frames = 2000, double step = 0.05) {
    // The defaults give 2000 frames of 0.05, or 100 seconds on the test clock. Every player is
    // updated, not just the one pred looks at, because the server may be waiting for any of them.
    // A pred that returns false turns this into a plain run of that many frames.
    for (int i = 0; i < frames; ++i) {
      for (auto& player : players) player->endpoint.Update();
      if (pred()) return true;
      clock.Advance(step);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    // The server thread may have finished its part during the last sleep, so pred gets one more
    // look.
    return pred();
  }
  // Waits for the login to leave the under-way state rather than for kOnline, so a refusal ends
  // the wait at once instead of using up all the frames. It needs a credential in the daemon,
  // since Connect returns false without one.
  bool LogIn(Player& player) {
    if (!player.endpoint.Connect(false)) return false;
    return RunUntil([&] { return player.endpoint.GetState() != Endpoint::kLoginUnderWay; }) &&
           player.endpoint.GetState() == Endpoint::kOnline;
  }

  // Declared first so that it is destroyed last: the server and the players are all given
  // functions that read it.
  TestClock clock;
  std::unique_ptr<StandInOnlineServer> server;
  std::vector<std::unique_ptr<Player>> players;
};

TEST_F(OnlineLoopbackTest, LoginAnswersTheChallengeWithTheScrambledCredential) {
  StartServer();
  // The name registered here is what the server later sees as the login's application.
  RegisterMainThread("KorvexUtil");
  Player& alice = AddPlayer("alice");
  ASSERT_TRUE(LogIn(alice));
  EXPECT_TRUE(alice.endpoint.CanAccessMultiplayer());
  EXPECT_EQ(alice.endpoint.MinuteBudget(), 600.0);
  EXPECT_EQ(alice.endpoint.HourBudget(), 36000.0);
  EXPECT_TRUE(alice.endpoint.IsScrambling());
  const auto logins = server->Logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].profile, "alice");
  EXPECT_EQ(logins[0].application, "KorvexUtil");
  EXPECT_EQ(logins[0].trailer, 4);
  ASSERT_EQ(logins[0].sessionId.size(), 8u);
  // GetSessionId is read as a C string, which would end at a zero byte, so equality with all eight
  // received bytes also shows that the id contains none.
  EXPECT_EQ(std::string(logins[0].sessionId.begin(), logins[0].sessionId.end()),
            alice.endpoint.GetSessionId().c_str());
  EXPECT_EQ(logins[0].credential, "correct horse");

  // Logging in again while online does nothing; with force it starts over.
  EXPECT_FALSE(alice.endpoint.Connect(false));
  EXPECT_EQ(alice.endpoint.GetState(), Endpoint::kOnline);
  // With force, Connect drops the online state at once, and the handshake has to be run through
  // again. The unforced call below finds that login under way and returns false without disturbing
  // it, so the server counts two logins in total.
  EXPECT_TRUE(alice.endpoint.Connect(true));
  EXPECT_EQ(alice.endpoint.GetState(), Endpoint::kLoginUnderWay);
  EXPECT_FALSE(alice.endpoint.Connect(false));
  ASSERT_TRUE(RunUntil([&] { return alice.endpoint.GetState() == Endpoint::kOnline; }));
  EXPECT_EQ(server->Logins().size(), 2u);
}

TEST_F(OnlineLoopbackTest, LoginPacketLayout) {
  RegisterMainThread("KorvexUtil");
  // A bare socket takes the server's place, so the first datagram can be compared byte for byte.
  // Nothing answers the endpoint here.
  UdpDatagramTransport listener;
  ASSERT_TRUE(listener.Open());
  FakeDaemon daemon;
  Endpoint endpoint(&daemon);
  endpoint.SetClock(clock.Function());
  endpoint.SetServer(Zun::String("127.0.0.1"), listener.LocalPort());
  ASSERT_TRUE(endpoint.Connect(false));
  endpoint.Update();
  std::vector<uint8_t> datagram(2000);
  sockaddr_in from{};
  int32_t got = -1;
  // ReceiveFrom gives a negative result while nothing has arrived. The loop waits in real time,
  // about one second at the least before giving up, because the test clock has no effect on the
  // loopback.
  for (int i = 0; i < 1000 && got < 0; ++i) {
    got = listener.ReceiveFrom(datagram.data(), static_cast<uint32_t>(datagram.size()), from);
    if (got < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(got, 0);
  // Cut to the received length, so that the comparison with expected also checks the packet's
  // size.
  datagram.resize(static_cast<size_t>(got));
  const std::string id = endpoint.GetSessionId().c_str();
  ASSERT_EQ(id.size(), 8u);  // no zero byte cut it short
  // Each string goes as a four-byte length, low byte first, that counts the closing zero: "alice"
  // is 6, "KorvexUtil" is 11 and the eight-character session id is 9. The name alice is the
  // FakeDaemon's own default, as this test sets none. With the id, its zero and the last byte the
  // packet comes to 52 bytes.
  std::vector<uint8_t> expected = {1, 0, 0x80, 31, 6, 0, 0, 0, 'a', 'l', 'i', 'c', 'e', 0,
                                   11, 0, 0, 0, 'K', 'o', 'r', 'v', 'e', 'x', 'U', 't', 'i', 'l', 0,
                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0};
  expected.insert(expected.end(), id.begin(), id.end());
  expected.push_back(0);
  expected.push_back(4);
  EXPECT_EQ(datagram, expected);
}

TEST_F(OnlineLoopbackTest, HostThatDoesNotResolveIsLoggedAndTheLoginDiesByTheResendLimit) {
  ZunTest::ScopedLogCapture log;
  // The lookup hook is shared by the whole process, so the previous one is kept and put back as
  // soon as Connect returns.
  const HostLookup previous = SetHostLookupForTesting([](const char*, uint32_t*) { return false; });
  // Built by hand because AddPlayer asks the server for its port, and this test starts no server.
  players.push_back(std::make_unique<Player>("alice", clock, 5251));
  Player& alice = *players.back();
  alice.endpoint.SetServer(Zun::String("nowhere.korvex.invalid"), 5251);
  // A failed lookup does not make Connect return false. The caller learns of it through the log
  // and, much later, through kLinkLost.
  EXPECT_TRUE(alice.endpoint.Connect(false));
  SetHostLookupForTesting(previous);
  EXPECT_TRUE(log.Contains("could not resolve the online service host 'nowhere.korvex.invalid'"));
  // The default frames cover just 100 seconds of clock, and this login is expected to last beyond
  // that, so each frame moves a full second, for up to 400.
  ASSERT_TRUE(RunUntil([&] { return alice.endpoint.GetState() == Endpoint::kLinkLost; }, 400, 1.0));
  EXPECT_GT(clock.Now(), 100.0);
}

TEST_F(OnlineLoopbackTest, RefusalsOfTheServerEndInTheirStates) {
  // One row of the table: the server's settings and the daemon's credential go in; the end state,
  // the number of refusal notices to the daemon and whether the client answered the challenge come
  // out.
  struct Case {
    const char* what;
    StandInOnlineServer::Settings settings;
    std::string credential;
    int32_t state;
    int notices;
    bool answered;
  };
  StandInOnlineServer::Settings challengeError;
  challengeError.challengeError = "service closed";
  StandInOnlineServer::Settings shortChallenge;
  shortChallenge.challenge = "1234567";
  StandInOnlineServer::Settings loginError;
  loginError.loginError = "suspended";
  StandInOnlineServer::Settings plainAccept;
  plainAccept.replyWithBudgets = false;
  // The daemon gets a notice when the refusal follows the client's answer. An error in place of
  // the challenge also ends in kRefused, but with no answer and no notice. A challenge that is too
  // short is turned down by the client itself, in a state of its own.
  const Case cases[] = {
      {"challenge with an error", challengeError, "correct horse", Endpoint::kRefused, 0, false},
      {"7-character challenge", shortChallenge, "correct horse", Endpoint::kChallengeRefused, 0, false},
      {"login reply with an error", loginError, "correct horse", Endpoint::kRefused, 1, true},
      {"wrong credential", {}, "wrong", Endpoint::kRefused, 1, true},
      {"accepted without budgets", plainAccept, "correct horse", Endpoint::kOnline, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartServer(c.settings);
    Player& player = AddPlayer("bob");
    player.daemon.credential = c.credential;
    ASSERT_TRUE(player.endpoint.Connect(false));
    ASSERT_TRUE(RunUntil([&] { return player.endpoint.GetState() != Endpoint::kLoginUnderWay; }));
    EXPECT_EQ(player.endpoint.GetState(), c.state);
    EXPECT_EQ(player.daemon.refusedNotices, c.notices);
    // The answer (type 2) reached the server only when the challenge was taken.
    RunUntil([] { return false; }, 20);
    const auto types = server->TypesFrom("bob");
    EXPECT_EQ(std::count(types.begin(), types.end(), 2), c.answered ? 1 : 0);
    // Each case gets a fresh server and player, so both are taken down here in the same order as
    // in TearDown.
    players.clear();
    server->Stop();
  }
}

TEST_F(OnlineLoopbackTest, ConnectGuardsAndTheLoginTransfer) {
  StartServer();
  ZunTest::ScopedLogCapture log;
  Player& carol = AddPlayer("carol");

  carol.daemon.profile = "";
  // An empty profile stops Connect before a transfer is begun: the first one is counted further
  // down.
  EXPECT_FALSE(carol.endpoint.Connect(false));
  EXPECT_EQ(carol.endpoint.GetState(), Endpoint::kNoProfile);
  EXPECT_TRUE(log.Contains("OnlineAccessClientEndpoint::Connect> empty profile name"));

  // No credential yet: the daemon is asked for one, and nothing goes out.
  carol.daemon.profile = "carol";
  carol.daemon.credential = "";
  // False does not mean that the login failed: the state is kLoginUnderWay, and the login waits
  // for the daemon's transfer. Callers have to look at the state to tell this from a refusal.
  EXPECT_FALSE(carol.endpoint.Connect(false));
  EXPECT_EQ(carol.endpoint.GetState(), Endpoint::kLoginUnderWay);
  EXPECT_EQ(carol.daemon.transfersBegun, 1);
  EXPECT_EQ(carol.daemon.lastURL, "vxlogin://");
  EXPECT_FALSE(carol.endpoint.Socket().IsOpen());
  EXPECT_FALSE(carol.endpoint.Connect(false));  // under way
  EXPECT_EQ(carol.daemon.transfersBegun, 1);

  // The transfer ends well: the endpoint logs in by itself.
  carol.daemon.credential = "correct horse";
  // The credential is set before the transfer completes, because the endpoint asks for it again
  // when it sees the good result. The following frames do the rest, with no further Connect.
  carol.daemon.CompleteTransfers(0);
  ASSERT_TRUE(RunUntil([&] { return carol.endpoint.GetState() == Endpoint::kOnline; }));
  EXPECT_EQ(carol.daemon.transfersEnded, 1);
  EXPECT_FALSE(carol.endpoint.HasLoginTransfer());

  // Refused by the daemon: state 3, through a disconnect.
  carol.daemon.credential = "";
  // Force is needed as carol is online. The result is still false, since the emptied credential
  // leads to a new transfer.
  EXPECT_FALSE(carol.endpoint.Connect(true));
  carol.daemon.CompleteTransfers(3);
  carol.endpoint.Update();
  EXPECT_EQ(carol.endpoint.GetState(), Endpoint::kRefused);
  EXPECT_EQ(carol.daemon.transfersEnded, 2);

  // Another failure leaves it closed.
  EXPECT_FALSE(carol.endpoint.Connect(false));
  // Result 3 above gave kRefused, while 5 gives kClosed. The Connect before it also shows that a
  // refused endpoint can try again without force.
  carol.daemon.CompleteTransfers(5);
  carol.endpoint.Update();
  EXPECT_EQ(carol.endpoint.GetState(), Endpoint::kClosed);
}

TEST_F(OnlineLoopbackTest, TransferFinishingInsideTheCountdownStillLogsIn) {
  StartServer();
  Player& dave = AddPlayer("dave");
  dave.daemon.credential = "";
  EXPECT_FALSE(dave.endpoint.Connect(false));
  // The first transfer ends well, but the daemon still has no credential:
  // the retry begins a second transfer and the countdown starts.
  dave.daemon.CompleteTransfers(0);
  // This update ends the first transfer and retries, which begins the second transfer and sets the
  // countdown to a little under or about ten seconds.
  dave.endpoint.Update();
  EXPECT_EQ(dave.daemon.transfersBegun, 2);
  EXPECT_GT(dave.endpoint.ReconnectCountdown(), 9.0);
  // The second ends well at once, inside the countdown.
  dave.daemon.credential = "correct horse";
  dave.daemon.CompleteTransfers(0);
  // The good result is taken and the transfer released, but the login itself waits for the
  // countdown, so the state stays under way.
  dave.endpoint.Update();
  EXPECT_FALSE(dave.endpoint.HasLoginTransfer());
  EXPECT_EQ(dave.endpoint.GetState(), Endpoint::kLoginUnderWay);
  // When the countdown runs out the login goes ahead instead of hanging.
  ASSERT_TRUE(RunUntil([&] { return dave.endpoint.GetState() == Endpoint::kOnline; }, 400, 0.1));
  EXPECT_GE(clock.Now(), 10.0);
}

TEST_F(OnlineLoopbackTest, MessagesEchoAndWaitForAbsentUsersInTheCache) {
  StartServer();
  ZunTest::ScopedLogCapture log;
  Player& alice = AddPlayer("alice");
  ASSERT_TRUE(LogIn(alice));
  // The third number does not take part in finding the receiver: a message sent to 100, 200, 4 is
  // later handed to a client registered as 100, 200, 9.
  const KUID script(100, 200, 4);
  TestClient client(script);
  alice.endpoint.AddClient(&client);

  ASSERT_EQ(alice.endpoint.SendMessage(script, Zun::String("echo"), MakeSoup("ping"), true), Endpoint::kSent);
  ASSERT_TRUE(RunUntil([&] { return !client.received.empty(); }));
  // The flag is read through VersionedMessage, so the cast checks the kind of message as well as
  // giving access to it.
  const auto* echoed = dynamic_cast<Endpoint::VersionedMessage*>(client.received[0].get());
  ASSERT_NE(echoed, nullptr);
  EXPECT_EQ(SoupText(echoed->soup), "ping");
  EXPECT_EQ(echoed->name, Zun::String("echo"));
  EXPECT_TRUE(echoed->flag);

  // Bob is away: the server keeps the message until he logs in.
  ASSERT_EQ(alice.endpoint.SendMessage(script, Zun::String("bob"), MakeSoup("for bob"), false), Endpoint::kSent);
  ASSERT_TRUE(RunUntil([&] { return server->MailboxSize("bob") == 1; }));
  Player& bob = AddPlayer("bob");
  ASSERT_TRUE(LogIn(bob));
  // Bob's script is not running: the message is stored and goes to the cache.
  ASSERT_TRUE(RunUntil([&] { return bob.endpoint.StoredMessageCount() == 1; }));
  EXPECT_TRUE(log.Contains("Storing iKorvex message for <kuid2:100:200:4>"));
  ZunTest::ScopedTempFolder folder;
  Zun::FilePath cache(folder.Join("cache/oa_messages.dat").c_str());
  ASSERT_TRUE(bob.endpoint.WriteStoredOnlineMessagesFile(cache));

  // A fresh run reads the cache and hands the message to the script.
  FakeDaemon daemon;
  // This endpoint never connects or updates. The stored message is delivered inside AddClient,
  // which also takes it out of the store.
  Endpoint fresh(&daemon);
  ASSERT_TRUE(fresh.ReadStoredOnlineMessagesFile(cache));
  TestClient bobsScript(KUID(100, 200, 9));
  fresh.AddClient(&bobsScript);
  ASSERT_EQ(bobsScript.received.size(), 1u);
  EXPECT_EQ(SoupText(bobsScript.received[0]->soup), "for bob");
  // On sending, the name is the recipient; on arrival, it is the sender.
  EXPECT_EQ(bobsScript.received[0]->name, Zun::String("alice"));
  EXPECT_EQ(fresh.StoredMessageCount(), 0u);
  // The client is a local of the test while the endpoint lives until TearDown, so its pointer is
  // taken back first.
  alice.endpoint.RemoveClient(&client);
}

TEST_F(OnlineLoopbackTest, GroupCreateJoinChangeMessageAndLeave) {
  StartServer();
  Player& alice = AddPlayer("alice");
  Player& bob = AddPlayer("bob");
  ASSERT_TRUE(LogIn(alice) && LogIn(bob));
  TestGroup aliceGroup, bobGroup;
  alice.endpoint.AddGroup(&aliceGroup);
  bob.endpoint.AddGroup(&bobGroup);

  // The id of the request is put into the group before any frame runs, so that the server's reply
  // can be matched to this group. The reply then fills in the cookie.
  aliceGroup.requestId = alice.endpoint.SendCreateGroup(1);
  ASSERT_TRUE(RunUntil([&] { return !aliceGroup.cookie.IsNull(); }));
  EXPECT_EQ(aliceGroup.users.size(), 1u);
  EXPECT_EQ(aliceGroup.users.count("alice"), 1u);

  // Bob's group has no request to match, so it is tied to the existing group by its cookie before
  // the join goes out.
  bobGroup.cookie = aliceGroup.cookie;
  ASSERT_TRUE(bob.endpoint.SendJoinGroup(bobGroup.cookie, 2));
  ASSERT_TRUE(RunUntil([&] { return bobGroup.users.size() == 2 && aliceGroup.users.count("bob") == 1; }));
  EXPECT_EQ(bobGroup.users["bob"].flags, 2u);

  // The value 255 adds carol and 0 takes her out again. She has no endpoint and never logs in;
  // membership is a matter of names.
  ASSERT_TRUE(alice.endpoint.SendGroupUserChange(aliceGroup.cookie, 255, Zun::String("carol")));
  // Bob joined with flags 2, and setting 8 leaves him with 2 + 8 = 10, so the earlier flag is
  // kept.
  ASSERT_TRUE(alice.endpoint.SendSetUserModeFlags(aliceGroup.cookie, Zun::String("bob"), 8, 8));
  ASSERT_TRUE(RunUntil([&] { return bobGroup.users.count("carol") == 1 && bobGroup.users["bob"].flags == 10; }));
  EXPECT_EQ(aliceGroup.users.count("carol"), 1u);
  ASSERT_TRUE(alice.endpoint.SendGroupUserChange(aliceGroup.cookie, 0, Zun::String("carol")));
  ASSERT_TRUE(RunUntil([&] { return bobGroup.users.count("carol") == 0 && aliceGroup.users.count("carol") == 0; }));

  // The sender is a member too and gets his own message back, hence one message in each group.
  ASSERT_EQ(bob.endpoint.SendGroupMessage(KUID(7, 8, 0), Zun::String(bobGroup.cookie.c_str()), MakeSoup("hello group")),
            Endpoint::kSent);
  ASSERT_TRUE(RunUntil([&] { return aliceGroup.messages.size() == 1 && bobGroup.messages.size() == 1; }));
  EXPECT_EQ(aliceGroup.messages[0]->sender, Zun::String("bob"));
  EXPECT_EQ(SoupText(aliceGroup.messages[0]->soup), "hello group");
  EXPECT_TRUE(KUIDEquals(aliceGroup.messages[0]->kuid, KUID(7, 8, 0)));

  // The one who leaves is told through disconnected, the one who stays through the user list.
  bob.endpoint.SendLeaveGroup(bobGroup.cookie);
  ASSERT_TRUE(RunUntil([&] { return bobGroup.disconnected == 1 && aliceGroup.users.count("bob") == 0; }));
  EXPECT_EQ(server->GroupMembers(aliceGroup.cookie.c_str()).size(), 1u);
  alice.endpoint.RemoveGroup(&aliceGroup);
  bob.endpoint.RemoveGroup(&bobGroup);
}

TEST_F(OnlineLoopbackTest, MessagePhaseSurvivesLossDuplicatesAndReorderingWithTwoFragmentSoups) {
  // Eight soups of 1601 characters, 12808 in all, are sent with no frame between them, and each
  // send must return kSent, so the budgets are set far above the usual ones.
  StandInOnlineServer::Settings roomy;
  roomy.minuteBudget = 300000;
  roomy.hourBudget = 10800000;
  StartServer(roomy);
  Player& alice = AddPlayer("alice");
  ASSERT_TRUE(LogIn(alice));
  const KUID script(100, 200, 4);
  TestClient client(script);
  alice.endpoint.AddClient(&client);
  StandInOnlineServer::Faults faults;
  faults.drop = 0.10;
  faults.duplicate = 0.05;
  faults.reorder = 0.10;
  // Set after the login, so that the faults fall on the message phase alone.
  server->SetFaults(faults);

  // Each soup is big enough that its message goes in two fragments.
  const std::string filler(1600, 'q');
  constexpr int kMessages = 8;
  for (int i = 0; i < kMessages; ++i)
    ASSERT_EQ(alice.endpoint.SendMessage(script, Zun::String("echo"), MakeSoup(std::to_string(i) + filler), false),
              Endpoint::kSent);
  // Lost packets have to wait for resends, so the limit is 6000 frames of 0.1, or 600 seconds of
  // clock.
  ASSERT_TRUE(RunUntil([&] { return client.received.size() == kMessages; }, 6000, 0.1));
  // The leading digit tells the soups apart, so this checks that they arrive whole and in the
  // order sent, despite the reordering.
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(SoupText(client.received[i]->soup), std::to_string(i) + filler);
  const auto tally = server->Faulted();
  // Without these counts the test could pass on a run in which no fault took place.
  EXPECT_GT(tally.dropped, 0u);
  EXPECT_GT(tally.reordered + tally.duplicated, 0u);
  EXPECT_EQ(alice.endpoint.GetState(), Endpoint::kOnline);
  alice.endpoint.RemoveClient(&client);
}

TEST_F(OnlineLoopbackTest, ServerFaultsEndTheLinkAsLost) {
  StartServer();
  Player& alice = AddPlayer("alice");
  Player& bob = AddPlayer("bob");
  ASSERT_TRUE(LogIn(alice) && LogIn(bob));

  // A body longer than any receiver takes is dropped; the session goes on
  // until the server gives up resending it.
  server->SendOversizeBody("alice");
  // Forty frames are two seconds of clock: time for the body to arrive, and short of the point
  // where the server gives up.
  RunUntil([] { return false; }, 40);
  EXPECT_EQ(alice.endpoint.GetState(), Endpoint::kOnline);
  EXPECT_EQ(alice.endpoint.StoredMessageCount(), 0u);

  // The close notice.
  server->CloseSession("bob");
  ASSERT_TRUE(RunUntil([&] { return bob.endpoint.GetState() == Endpoint::kLinkLost; }));
  EXPECT_EQ(bob.endpoint.Peer(), nullptr);

  // Silence: the resends run out and the link is lost.
  StandInOnlineServer::Faults silent;
  // This applies to the whole server, but bob's link is already gone, so alice is the one left to
  // notice.
  silent.silent = true;
  server->SetFaults(silent);
  // Sending does not wait for the server, so it still returns kSent. The loss shows up later,
  // within the 1000 seconds of clock allowed below.
  ASSERT_EQ(alice.endpoint.SendMessage(KUID(1, 2, 0), Zun::String("echo"), MakeSoup("anyone?"), false),
            Endpoint::kSent);
  ASSERT_TRUE(RunUntil([&] { return alice.endpoint.GetState() == Endpoint::kLinkLost; }, 2000, 0.5));
}

}  // namespace
