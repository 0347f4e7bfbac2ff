// The client endpoint without a server: login replies, budgets, routing of
// messages and group packets, the senders' results and the message cache,
// fed packet by packet with the link on an in-memory pipe.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "LossyPipe.h"
#include "OnlineTestDoubles.h"
#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/testkit/LogCapture.h"
#include "platform/zun/testkit/TempFolder.h"
#include "soup/BinarySoup.h"
#include "soup/KUIDStream.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Endpoint = OnlineAccessClientEndpoint;

// Lets the callback write into a scratch packet and copies the body out before the packet goes
// away. The expected bytes in these tests come from the same writers, so they compare field by
// field with what the endpoint sends.
Bytes Build(const std::function<void(TMEPacket&)>& write) {
  TMEPacket packet;
  write(packet);
  return Bytes(packet.BodyData(), packet.BodyData() + packet.BodyLength());
}

void Text(TStream& stream, const char* text) { WritePacketString(stream, Zun::String(text)); }

TDBTagHandle MakeSoup(const char* text) {
  TDBTagHandle soup;
  soup.EnsureContainer();
  soup.SetString(Zun::PString("text"), Zun::PString(text));
  return soup;
}

std::string SoupText(const TDBTagHandle& soup) { return soup.GetString(Zun::PString("text")).c_str(); }

// Both kinds share the KUID, name and soup; the versioned kind adds a version of 0 and a flag byte
// of 1. That flag is what the cache test later finds set on its one versioned message.
Bytes MessageBody(uint8_t type, const KUID& kuid, const char* name, const char* text) {
  return Build([&](TMEPacket& p) {
    p.WriteU8(type);
    WriteKUIDToStream(kuid, p);
    Text(p, name);
    WriteBinarySoup(p, MakeSoup(text));
    if (type == Endpoint::kVersionedMessage) {
      p.WriteU32(0);
      p.WriteU8(1);
    }
  });
}

// The two budgets are not neighbours: the minute budget comes first, then another number, then the
// hour budget. The bool before them is what CanAccessMultiplayer reports.
Bytes LoginAccepted(uint32_t minute, uint32_t hour) {
  return Build([&](TMEPacket& p) {
    p.WriteU8(Endpoint::kLoginAcceptedWithBudgets);
    p.WriteU32(0);  // no error
    p.WriteBool(true);
    p.WriteU32(minute);
    p.WriteU32(77);
    p.WriteU32(hour);
  });
}

// An endpoint linked to side 0 of a pipe, its clock in the test's hand.
struct LinkedEndpoint {
  TestClock clock;
  FakeDaemon daemon;
  LossyPipe pipe;
  DatagramPeer peer;
  // The socket's transport keeps a reference to the pipe, so the pipe has to be declared above it:
  // members are destroyed in reverse order, and the socket must go first.
  DatagramSocket socket{pipe.MakeEnd(0)};
  TestableEndpoint endpoint{&daemon};

  LinkedEndpoint() {
    endpoint.SetClock(clock.Function());
    socket.Open();
    // Side 1 is never opened in these tests, so the pipe records what side 0 sends but delivers it
    // to nobody, and no acknowledgement comes back. Incoming packets are handed straight to
    // Receive instead.
    peer.address = LossyPipe::AddressOf(1);
    socket.AddPeer(&peer);
    endpoint.AttachSocket(&peer);
  }
  // The bodies the endpoint put on the wire (whole form) since the last call.
  std::vector<Bytes> SentBodies() {
    // Queued packets reach the pipe during Update, so it has to run before the recorded datagrams
    // are read.
    endpoint.Update();
    std::vector<Bytes> bodies;
    // Keeps the datagrams that carry a body: those with a nonzero first byte and more than the two
    // header bytes, which are cut off here.
    for (const Bytes& datagram : pipe.Sent(0))
      if (datagram.size() > 2 && datagram[0] != 0) bodies.emplace_back(datagram.begin() + 2, datagram.end());
    // Without this the next call would return the same bodies again.
    pipe.ClearSent();
    return bodies;
  }
  // The defaults equal the budgets an endpoint holds when a login reply names none, as the reply
  // cases below show.
  void GoOnline(uint32_t minute = 300000, uint32_t hour = 10800000) { endpoint.Receive(LoginAccepted(minute, hour)); }
};

// ---- login replies ------------------------------------------------------------------

TEST(OnlineLoginRepliesTest, RepliesSetStateBudgetsAndRefusalNotices) {
  struct Case {
    const char* what;
    Bytes body;
    int32_t state;
    int notices;
    bool multiplayer;
    double minute, hour;
  };
  // In each reply a zero u32 stands where the error text would be. An error in a type 1 reply
  // refuses without a notice, while one in type 3 or 4 raises exactly one. Only type 4 without an
  // error changes the budgets; an unknown type or an empty body closes the link.
  const Case cases[] = {
      {"type 3 accepted", Build([](TMEPacket& p) {
         p.WriteU8(3);
         p.WriteU32(0);
         p.WriteU32(5);
         p.WriteF32(1.5f);
       }),
       Endpoint::kOnline, 0, false, 300000, 10800000},
      {"type 4 with budgets", LoginAccepted(600, 36000), Endpoint::kOnline, 0, true, 600, 36000},
      {"type 1 with error", Build([](TMEPacket& p) {
         p.WriteU8(1);
         Text(p, "no such user");
         Text(p, "abcdefgh");
       }),
       Endpoint::kRefused, 0, false, 300000, 10800000},
      {"type 1 with a 7-character challenge", Build([](TMEPacket& p) {
         p.WriteU8(1);
         p.WriteU32(0);
         Text(p, "abcdefg");
       }),
       Endpoint::kChallengeRefused, 0, false, 300000, 10800000},
      {"type 3 with error", Build([](TMEPacket& p) {
         p.WriteU8(3);
         Text(p, "banned");
       }),
       Endpoint::kRefused, 1, false, 300000, 10800000},
      {"type 4 with error", Build([](TMEPacket& p) {
         p.WriteU8(4);
         Text(p, "banned");
       }),
       Endpoint::kRefused, 1, false, 300000, 10800000},
      {"unknown type 5", Bytes{5, 1, 2}, Endpoint::kClosed, 0, false, 300000, 10800000},
      {"empty body", Bytes{}, Endpoint::kClosed, 0, false, 300000, 10800000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new endpoint for each case, so that a state or budget set by one reply cannot leak into
    // the next.
    LinkedEndpoint linked;
    linked.endpoint.Receive(c.body);
    EXPECT_EQ(linked.endpoint.GetState(), c.state);
    EXPECT_EQ(linked.daemon.refusedNotices, c.notices);
    EXPECT_EQ(linked.endpoint.CanAccessMultiplayer(), c.multiplayer);
    EXPECT_EQ(linked.endpoint.MinuteBudget(), c.minute);
    EXPECT_EQ(linked.endpoint.HourBudget(), c.hour);
    EXPECT_TRUE(linked.SentBodies().empty());  // no answer to any of these
  }
}

TEST(OnlineLoginRepliesTest, EightCharacterChallengeIsAnsweredWithTheScrambledCredential) {
  LinkedEndpoint linked;
  linked.endpoint.Receive(Build([](TMEPacket& p) {
    p.WriteU8(1);
    p.WriteU32(0);
    Text(p, "abcdefgh");
  }));
  EXPECT_TRUE(linked.endpoint.IsScrambling());
  const auto bodies = linked.SentBodies();
  ASSERT_EQ(bodies.size(), 1u);
  Bytes body = bodies[0];
  // The key is the session id followed by the challenge, 8 + 8 = 16 characters. The answer is the
  // first scrambled body, so it is undone from position 0.
  const std::string key = linked.endpoint.SessionId() + "abcdefgh";
  TMEEndpoint::UnscrambleBytes(body.data(), body.size(), key, 0);
  EXPECT_EQ(body, Build([](TMEPacket& p) {
              p.WriteU8(2);
              Text(p, "correct horse");
            }));
  // If scrambling and unscrambling both did nothing, the comparison above would still pass; this
  // line catches that.
  EXPECT_NE(bodies[0], body);  // it did travel scrambled
}

TEST(OnlineLoginRepliesTest, SessionIdIsEightNonZeroCharactersKeptForLife) {
  FakeDaemon daemon;
  Endpoint endpoint(&daemon);
  // Copied out so that the later call is compared with the first value and not with itself.
  const std::string id = endpoint.GetSessionId().c_str();
  ASSERT_EQ(endpoint.GetSessionId().Length(), 8u);
  // strlen stops at the first zero, so it agrees with Length only if none of the eight characters
  // is zero.
  EXPECT_EQ(std::strlen(endpoint.GetSessionId().c_str()), 8u);  // no zero inside
  EXPECT_EQ(std::string(endpoint.GetSessionId().c_str()), id);
  // A challenge of the wrong length is refused and must leave scrambling off; only the
  // eight-character one turns it on.
  EXPECT_FALSE(endpoint.SetLoginChallenge(Zun::String("1234567")));
  EXPECT_FALSE(endpoint.IsScrambling());
  EXPECT_TRUE(endpoint.SetLoginChallenge(Zun::String("12345678")));
  EXPECT_TRUE(endpoint.IsScrambling());
}

// ---- budgets and senders --------------------------------------------------------------

TEST(OnlineSendBudgetTest, DefaultBudgetsDrainAtFiveAndThreeThousandBytesASecond) {
  LinkedEndpoint linked;
  linked.endpoint.Update();
  linked.GoOnline();
  // Large enough that the first two seconds of draining do not reach zero, which would hide the
  // rate, and still below the body limit.
  const TDBTagHandle soup = MakeSoup(std::string(40000, 'x').c_str());
  ASSERT_EQ(linked.endpoint.SendMessage(KUID(1, 2, 0), Zun::String("bob"), soup, false), Endpoint::kSent);
  const double sent = linked.endpoint.BytesThisMinute();
  ASSERT_GT(sent, 40000.0);
  EXPECT_EQ(linked.endpoint.BytesThisHour(), sent);
  // The rates are the budgets spread over their periods: 300,000 / 60 = 5,000 and 10,800,000 /
  // 3,600 = 3,000 bytes a second. Two seconds therefore take off 10,000 and 6,000.
  linked.clock.Advance(2.0);
  linked.endpoint.Update();
  EXPECT_NEAR(linked.endpoint.BytesThisMinute(), sent - 10000.0, 1.0);
  EXPECT_NEAR(linked.endpoint.BytesThisHour(), sent - 6000.0, 1.0);
  // Another minute would drain 300,000 bytes, far more than the roughly 30,000 left, so the count
  // has to stop at zero and not go negative.
  linked.clock.Advance(60.0);
  linked.endpoint.Update();
  EXPECT_EQ(linked.endpoint.BytesThisMinute(), 0.0);
}

TEST(OnlineSendBudgetTest, SenderResultsFollowStateBudgetAndQueue) {
  const TDBTagHandle soup = MakeSoup("hello");
  {
    SCOPED_TRACE("not online");
    LinkedEndpoint linked;
    EXPECT_EQ(linked.endpoint.SendMessage(KUID(1, 2, 0), Zun::String("bob"), soup, false), Endpoint::kNotOnline);
    EXPECT_EQ(linked.endpoint.SendGroupMessage(KUID(1, 2, 0), Zun::String("g"), soup), Endpoint::kNotOnline);
    EXPECT_EQ(linked.endpoint.QueuedCount(), 0u);
  }
  {
    SCOPED_TRACE("a budget of 0 lets one message through, then refuses");
    LinkedEndpoint linked;
    linked.GoOnline(0, 0);
    // The budget is held against what was counted before this message, so 0 counted against a
    // budget of 0 still lets the first one go. The group message then finds those bytes and is
    // refused, which shows that both kinds share one count.
    EXPECT_EQ(linked.endpoint.SendMessage(KUID(1, 2, 0), Zun::String("bob"), soup, false), Endpoint::kSent);
    const double counted = linked.endpoint.BytesThisMinute();
    EXPECT_EQ(linked.endpoint.SendGroupMessage(KUID(1, 2, 0), Zun::String("g"), soup),
              Endpoint::kRefusedBySendLimits);
    EXPECT_EQ(linked.endpoint.QueuedCount(), 1u);
    // A refused message must not be counted, or a sender that keeps trying would hold itself over
    // the budget.
    EXPECT_EQ(linked.endpoint.BytesThisMinute(), counted);
  }
  {
    SCOPED_TRACE("600 bytes a minute: about 600 bytes go, then the drain lets more through");
    LinkedEndpoint linked;
    linked.endpoint.Update();
    linked.GoOnline(600, 36000);
    int sent = 0;
    while (linked.endpoint.SendMessage(KUID(1, 2, 0), Zun::String("bob"), soup, false) == Endpoint::kSent) ++sent;
    // Since a message goes while the earlier count is within the budget, the last one may
    // overshoot: the total ends at 600 or more, but by less than one message, for which 200 bytes
    // is ample.
    EXPECT_GE(linked.endpoint.BytesThisMinute(), 600.0);
    EXPECT_LT(linked.endpoint.BytesThisMinute(), 600.0 + 200.0);
    EXPECT_GE(sent, 5);
    // 600 bytes a minute is 10 a second, so 30 seconds drain 300: a count of 650 falls to 350,
    // below the budget again.
    linked.clock.Advance(30.0);
    linked.endpoint.Update();
    EXPECT_EQ(linked.endpoint.SendMessage(KUID(1, 2, 0), Zun::String("bob"), soup, false), Endpoint::kSent);
  }
  {
    SCOPED_TRACE("a full queue refuses and counts nothing");
    LinkedEndpoint linked;
    linked.GoOnline();
    int result = Endpoint::kSent;
    size_t accepted = 0;
    // No Update runs between the sends, so nothing leaves the queue while it fills. The default
    // budgets are in force to leave the queue as the limit that is met.
    while ((result = linked.endpoint.SendMessage(KUID(1, 2, 0), Zun::String("b"), soup, false)) == Endpoint::kSent)
      ++accepted;
    EXPECT_EQ(result, Endpoint::kRefusedBySendLimits);
    // One more than kMaxQueued gets in before the first refusal; the exact count pins that
    // boundary.
    EXPECT_EQ(accepted, TMEEndpoint::kMaxQueued + 1);
    const double counted = linked.endpoint.BytesThisMinute();
    EXPECT_EQ(linked.endpoint.SendGroupMessage(KUID(1, 2, 0), Zun::String("g"), soup),
              Endpoint::kRefusedBySendLimits);
    EXPECT_EQ(linked.endpoint.BytesThisMinute(), counted);
  }
}

// A soup of depth containers one inside the other, the innermost holding
// "text"; names of nameBytes bytes at every level.
TDBTagHandle NestedSoup(uint32_t depth, size_t nameBytes = 1) {
  TDBTagHandle root;
  root.EnsureContainer();
  // A handle that walks down while root stays on the outermost container. Each step hangs a child
  // under the current level and moves into it, so a depth of 2 gives n, then n, then the text.
  TDBTagHandle at = root;
  for (uint32_t i = 0; i < depth; ++i) {
    TDBTagHandle child;
    at.SetContainer(Zun::PString(std::string(nameBytes, 'n').c_str()), child);
    at = child;
  }
  at.SetString(Zun::PString("text"), Zun::PString("deep"));
  return root;
}

// The server drops a body over 65,536 bytes without acknowledging it, so
// such a message would be resent until the link closed, taking every later
// one with it; a soup the binary form cannot hold whole would arrive with
// tags missing; a text over the field's limit would arrive empty. Each is
// refused as the queue refuses: result 4, nothing queued, nothing counted.
TEST(OnlineSendBudgetTest, MessagesTheServerCannotTakeWholeAreRefusedAndNothingIsQueued) {
  const KUID sender(1, 2, 0);
  auto send = [&](Endpoint& endpoint, bool group, const std::string& recipient, const TDBTagHandle& soup) {
    const Zun::String name(recipient.c_str());
    return group ? endpoint.SendGroupMessage(sender, name, soup) : endpoint.SendMessage(sender, name, soup, false);
  };
  // A soup whose text makes the body of a message to "bob" the limit plus
  // extra bytes, for each kind of message.
  const size_t limit = TMEPacket::kMaxBodyLength;
  // Measures the overhead instead of assuming it: a message with a one-character text is sent, and
  // the bytes counted less that character are the fixed part. If 101 bytes were counted, the
  // overhead would be 100 and the text 65,436 characters plus extra. This holds only while a
  // longer text does not change the size of the other fields.
  auto filling = [&](bool group, int extra) {
    LinkedEndpoint linked;
    linked.GoOnline();
    EXPECT_EQ(send(linked.endpoint, group, "bob", MakeSoup("x")), Endpoint::kSent);
    const size_t overhead = static_cast<size_t>(linked.endpoint.BytesThisMinute()) - 1;
    return MakeSoup(std::string(limit - overhead + static_cast<size_t>(extra), 'x').c_str());
  };
  struct Case {
    const char* what;
    std::string recipient;
    std::function<TDBTagHandle(bool group)> soup;
    bool sent;
  };
  // Wraps a finished soup as a function that ignores the kind of message. Only the filling cases
  // need to know it, because user and group messages have different overheads.
  auto soup = [](TDBTagHandle made) { return [made](bool) { return made; }; };
  // The body, name and depth limits are each tried on both sides of the edge, with the largest
  // value that goes and the smallest that is refused, so a limit that shifts by one fails a case.
  const Case cases[] = {
      {"a body of 65,536 bytes", "bob", [&](bool group) { return filling(group, 0); }, true},
      {"a body of 65,537 bytes", "bob", [&](bool group) { return filling(group, 1); }, false},
      {"a body far over the limit", "bob", soup(MakeSoup(std::string(200000, 'x').c_str())), false},
      {"a tag name of 254 bytes", "bob", soup(NestedSoup(1, kBinarySoupMaxNameBytes)), true},
      {"a tag name of 255 bytes", "bob", soup(NestedSoup(1, kBinarySoupMaxNameBytes + 1)), false},
      {"256 nested soups", "bob", soup(NestedSoup(kBinarySoupMaxDepth)), true},
      {"257 nested soups", "bob", soup(NestedSoup(kBinarySoupMaxDepth + 1)), false},
      {"a recipient of 65,000 characters", std::string(65000, 'b'), soup(MakeSoup("x")), true},
      {"a recipient of 65,535 characters", std::string(65535, 'b'), soup(MakeSoup("x")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool group : {false, true}) {
      SCOPED_TRACE(group ? "group message" : "user message");
      // Made before the endpoint under test, and with an endpoint of its own, so the measuring
      // message is neither queued nor counted in the checks below.
      const TDBTagHandle made = c.soup(group);
      LinkedEndpoint linked;
      linked.GoOnline();
      const int result = send(linked.endpoint, group, c.recipient, made);
      EXPECT_EQ(result, c.sent ? Endpoint::kSent : Endpoint::kRefusedBySendLimits);
      EXPECT_EQ(linked.endpoint.QueuedCount(), c.sent ? 1u : 0u);
      if (!c.sent) {
        EXPECT_EQ(linked.endpoint.BytesThisMinute(), 0.0);
      }
      // Looks at the wire as well as at the result: a refused message must not turn up there.
      const std::vector<Bytes> bodies = linked.SentBodies();
      EXPECT_EQ(bodies.size(), c.sent ? 1u : 0u);
      if (!c.sent || bodies.size() != 1) continue;
      // What went is read back whole by the other side.
      EXPECT_LE(bodies[0].size(), limit);
      // Loads the sent bytes into a packet and reads them as a receiver would. The type byte has
      // to be taken first, since the message's own Read starts behind it.
      TMEPacket packet;
      packet.ReplaceBody(bodies[0].data(), static_cast<uint32_t>(bodies[0].size()));
      EXPECT_EQ(packet.ReadByte(), group ? Endpoint::kGroupMessagePacket : Endpoint::kVersionedMessage);
      TDBTagHandle soup;
      if (group) {
        Endpoint::GroupMessage message;
        message.Read(packet);
        // In a group message the recipient travels as the cookie, in a user message as the name.
        EXPECT_EQ(std::string(message.cookie.c_str()), c.recipient);
        soup = message.soup;
      } else {
        Endpoint::VersionedMessage message;
        message.Read(packet);
        EXPECT_EQ(std::string(message.name.c_str()), c.recipient);
        soup = message.soup;
      }
      EXPECT_EQ(packet.Error(), 0);
      // Steps into the first container until there is none. For a flat soup the first tag is a
      // text, so the loop ends at once; for a nested one it goes down to the innermost level.
      TDBTagHandle inner = soup;
      while (inner.CountTags() > 0 && !inner.GetContainerAt(0).IsNull()) inner = inner.GetContainerAt(0);
      // The text sits at the very bottom, so finding it shows that no level was lost on the way.
      EXPECT_FALSE(inner.GetString(Zun::PString("text")).IsEmpty());
    }
  }
}

// ---- routing --------------------------------------------------------------------------

TEST(OnlineRoutingTest, MessageForAnotherVersionIsStoredAndReplayedWhenItsAssetAttaches) {
  ZunTest::ScopedLogCapture log;
  LinkedEndpoint linked;
  // Version 4 of the asset is attached. Messages for version 3 are not delivered to it although
  // user and content agree, so the first two below are stored and only the third arrives.
  TestClient attached(KUID(100, 200, 4));
  linked.endpoint.AddClient(&attached);
  linked.endpoint.Receive(MessageBody(Endpoint::kPlainMessage, KUID(100, 200, 3), "carol", "first"));
  linked.endpoint.Receive(MessageBody(Endpoint::kVersionedMessage, KUID(100, 200, 3), "dave", "second"));
  linked.endpoint.Receive(MessageBody(Endpoint::kVersionedMessage, KUID(100, 200, 4), "erin", "direct"));
  ASSERT_EQ(attached.received.size(), 1u);
  EXPECT_EQ(SoupText(attached.received[0]->soup), "direct");
  ASSERT_EQ(linked.endpoint.StoredMessageCount(), 2u);
  EXPECT_TRUE(log.Contains("OnlineAccessClientEndpoint::HandlePacket> Storing iKorvex message for <kuid2:100:200:3>"));

  // Cleared so that the replay lines counted below come from the second AddClient alone.
  log.Clear();
  TestClient later(KUID(100, 200, 4));
  linked.endpoint.AddClient(&later);  // user and content match; the version is not compared
  // The stored messages must arrive in the order they were received, the plain one before the
  // versioned one, and leave the store as they are replayed.
  ASSERT_EQ(later.received.size(), 2u);
  EXPECT_EQ(SoupText(later.received[0]->soup), "first");
  EXPECT_EQ(later.received[0]->name, Zun::String("carol"));
  EXPECT_EQ(SoupText(later.received[1]->soup), "second");
  EXPECT_EQ(linked.endpoint.StoredMessageCount(), 0u);
  const auto lines = log.Lines();
  size_t replays = 0;
  for (const auto& line : lines)
    if (line.text.find("AddClient> replaying stored message for <kuid2:100:200:3>") != std::string::npos) ++replays;
  EXPECT_EQ(replays, 2u);
  // Both clients carry the same KUID, so the removal has to go by the object: taking out the first
  // must leave the second to be found.
  linked.endpoint.RemoveClient(&attached);
  EXPECT_EQ(linked.endpoint.FindClient(KUID(100, 200, 4)), &later);
  // The clients are declared after the endpoint and are destroyed before it, so they are taken out
  // while they still exist.
  linked.endpoint.RemoveClient(&later);
  EXPECT_EQ(linked.endpoint.FindClient(KUID(100, 200, 4)), nullptr);
}

TEST(OnlineRoutingTest, GroupPacketsForNobodyAreAnsweredWithALeave) {
  LinkedEndpoint linked;
  TestGroup waiting;
  // Waits for the reply to request 5 and has no cookie yet, so neither the reply to request 6 nor
  // a packet for "ck-9" may reach it.
  waiting.requestId = 5;
  linked.endpoint.AddGroup(&waiting);
  const Bytes leave = Build([](TMEPacket& p) {
    p.WriteU8(22);
    Text(p, "ck-9");
  });
  struct Case {
    const char* what;
    Bytes body;
    bool answered;
  };
  // Each packet that assumes a member here is answered with a 22 naming its cookie. The last case
  // is itself a 22 and gets no answer.
  const Case cases[] = {
      {"29 for a request nobody waits for", Build([](TMEPacket& p) {
         p.WriteU8(29);
         p.WriteU32(6);
         Text(p, "ck-9");
         p.WriteU32(0);
       }),
       true},
      {"21 for an unknown cookie", Build([](TMEPacket& p) {
         p.WriteU8(21);
         Text(p, "ck-9");
       }),
       true},
      {"23 for an unknown cookie", Build([](TMEPacket& p) {
         p.WriteU8(23);
         Text(p, "ck-9");
       }),
       true},
      {"24 for an unknown cookie", Build([](TMEPacket& p) {
         p.WriteU8(24);
         WriteKUIDToStream(KUID(1, 2, 0), p);
         Text(p, "bob");
         Text(p, "ck-9");
         WriteBinarySoup(p, MakeSoup("lost"));
       }),
       true},
      {"22 for an unknown cookie", Build([](TMEPacket& p) {
         p.WriteU8(22);
         Text(p, "ck-9");
       }),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One endpoint serves all the cases; SentBodies empties the record after each, so an answer is
    // seen only in its own case.
    linked.endpoint.Receive(c.body);
    const auto bodies = linked.SentBodies();
    if (c.answered) {
      ASSERT_EQ(bodies.size(), 1u);
      EXPECT_EQ(bodies[0], leave);
    } else {
      EXPECT_TRUE(bodies.empty());
    }
  }
  // None of the stray packets may have given the waiting group a cookie.
  EXPECT_TRUE(waiting.cookie.IsNull());

  // The waiting group gets its reply, then the packets for its cookie.
  linked.endpoint.Receive(Build([](TMEPacket& p) {
    p.WriteU8(29);
    // This time the number matches the waiting request, so the group takes over the cookie, and
    // later packets are matched by that cookie instead of the request number.
    p.WriteU32(5);
    Text(p, "ck-5");
    p.WriteU8(1);
    p.WriteU8(0);
    Text(p, "alice");
    p.WriteU8(1);
    // This last number becomes the flags of alice, checked below as 3.
    p.WriteU32(3);
  }));
  EXPECT_STREQ(waiting.cookie.c_str(), "ck-5");
  ASSERT_EQ(waiting.users.count("alice"), 1u);
  EXPECT_EQ(waiting.users["alice"].flags, 3u);
  linked.endpoint.Receive(Build([](TMEPacket& p) {
    p.WriteU8(24);
    WriteKUIDToStream(KUID(1, 2, 0), p);
    Text(p, "bob");
    Text(p, "ck-5");
    WriteBinarySoup(p, MakeSoup("hi all"));
  }));
  ASSERT_EQ(waiting.messages.size(), 1u);
  EXPECT_EQ(waiting.messages[0]->sender, Zun::String("bob"));
  EXPECT_EQ(SoupText(waiting.messages[0]->soup), "hi all");
  linked.endpoint.Receive(Build([](TMEPacket& p) {
    p.WriteU8(22);
    Text(p, "ck-5");
  }));
  EXPECT_EQ(waiting.disconnected, 1);
  // With the cookie known, neither the message nor the closing 22 may set off a leave.
  EXPECT_TRUE(linked.SentBodies().empty());

  TestClient client(KUID(1, 1, 0));
  // This client was never added, yet the group still has to hear of its removal.
  linked.endpoint.RemoveClient(&client);
  ASSERT_EQ(waiting.clientsRemoved.size(), 1u);
  // The group is destroyed before the endpoint, which would otherwise keep a pointer to it.
  linked.endpoint.RemoveGroup(&waiting);
}

TEST(OnlineRoutingTest, GroupSendersWriteTheirPacketsAndRequestIdsCount) {
  LinkedEndpoint linked;
  const Zun::PString cookie("ck-1");
  // Request ids start at 1 and rise by one with each create call; the argument 7 is sent in the
  // packet but does not affect the id.
  EXPECT_EQ(linked.endpoint.SendCreateGroup(7), 1u);
  EXPECT_EQ(linked.endpoint.SendCreateGroup(7), 2u);
  // A null cookie and an empty one both send nothing: the expected list below holds no 22 for
  // them.
  linked.endpoint.SendLeaveGroup(Zun::PString());
  linked.endpoint.SendLeaveGroup(Zun::PString(""));
  EXPECT_TRUE(linked.endpoint.SendJoinGroup(cookie, 9));
  EXPECT_TRUE(linked.endpoint.SendGroupUserChange(cookie, 255, Zun::String("bob")));
  EXPECT_TRUE(linked.endpoint.SendSetModeFlags(cookie, 1, 3));
  EXPECT_TRUE(linked.endpoint.SendSetUserModeFlags(cookie, Zun::String("bob"), 4, 6));
  const std::vector<Bytes> expected = {
      Build([](TMEPacket& p) {
        p.WriteU8(29);
        p.WriteU32(1);
        p.WriteU32(7);
      }),
      Build([](TMEPacket& p) {
        p.WriteU8(29);
        p.WriteU32(2);
        p.WriteU32(7);
      }),
      Build([](TMEPacket& p) {
        p.WriteU8(28);
        Text(p, "ck-1");
        p.WriteU32(9);
      }),
      Build([](TMEPacket& p) {
        p.WriteU8(23);
        Text(p, "ck-1");
        p.WriteU8(255);
        Text(p, "bob");
      }),
      Build([](TMEPacket& p) {
        p.WriteU8(25);
        Text(p, "ck-1");
        p.WriteU32(1);
        p.WriteU32(3);
      }),
      Build([](TMEPacket& p) {
        p.WriteU8(26);
        Text(p, "ck-1");
        Text(p, "bob");
        p.WriteU32(4);
        p.WriteU32(6);
      }),
  };
  // Compares the whole list, so an extra packet, a missing one or a changed order fails as well as
  // a wrong field.
  EXPECT_EQ(linked.SentBodies(), expected);
  // Refused by the queue (no link): the id is still used up.
  linked.endpoint.Disconnect();
  // Two ids were used above, so this call returns 3 even though its packet cannot be queued. A
  // caller cannot take a nonzero id as proof that the request went out.
  EXPECT_EQ(linked.endpoint.SendCreateGroup(0), 3u);
  EXPECT_FALSE(linked.endpoint.SendJoinGroup(cookie, 0));
}

// ---- message cache --------------------------------------------------------------------

Bytes WriteCache(const Endpoint& endpoint) {
  TBuffer buffer(new Zun::DynamicBuffer(0, 512), true);
  endpoint.WriteStoredOnlineMessages(buffer);
  const Zun::DynamicBuffer* data = buffer.GetBuffer();
  // Copies the bytes out, since the buffer ends with this function.
  return Bytes(data->Data(), data->Data() + data->DataLength());
}

bool ReadCache(Endpoint& endpoint, const Bytes& bytes) {
  TBuffer buffer(new Zun::DynamicBuffer(0, 512), true);
  if (!bytes.empty()) buffer.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // Writing leaves the position at the end, so without the rewind the reader would find nothing.
  buffer.Rewind();
  return endpoint.ReadStoredOnlineMessages(buffer);
}

TEST(OnlineMessageCacheTest, EmptyCacheIsEightBytesAndReadingItEmptiesTheList) {
  LinkedEndpoint linked;
  // The header is two little-endian u32 values, the format version 1 and the number of records,
  // here 0.
  EXPECT_EQ(WriteCache(linked.endpoint), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
  linked.endpoint.Receive(MessageBody(Endpoint::kPlainMessage, KUID(1, 2, 0), "a", "x"));
  ASSERT_EQ(linked.endpoint.StoredMessageCount(), 1u);
  // Reading replaces the list and does not add to it, so a valid cache without records clears the
  // stored message.
  EXPECT_TRUE(ReadCache(linked.endpoint, Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(linked.endpoint.StoredMessageCount(), 0u);
}

TEST(OnlineMessageCacheTest, OneMessageIsWrittenFieldByField) {
  LinkedEndpoint linked;
  linked.endpoint.Receive(MessageBody(Endpoint::kPlainMessage, KUID(100, 200, 3), "carol", "hi"));
  // Every record ends in a version and a flag, so a plain message, which has neither, is written
  // with zeros there.
  const Bytes expected = Build([](TMEPacket& p) {
    p.WriteU32(1);
    p.WriteU32(1);
    WriteKUIDToStream(KUID(100, 200, 3), p);
    Text(p, "carol");
    WriteBinarySoup(p, MakeSoup("hi"));
    p.WriteU32(0);  // version
    p.WriteU8(0);   // flag
  });
  const Bytes written = WriteCache(linked.endpoint);
  EXPECT_EQ(written, expected);
  // The soup starts after the 8-byte header, 8 bytes of KUID, a 4-byte text length and the 6 bytes
  // of "carol" with its terminator, at offset 26.
  EXPECT_EQ(std::memcmp(written.data() + 8 + 8 + 4 + 6, "ACS$", 4), 0);
}

TEST(OnlineMessageCacheTest, RoundTripKeepsOrderAndFieldsAndOtherVersionsAreIgnored) {
  LinkedEndpoint linked;
  // The three differ where a field could go wrong: a negative user, an empty name, a version of
  // 127, and a single versioned message in the middle.
  linked.endpoint.Receive(MessageBody(Endpoint::kPlainMessage, KUID(1, 10, 0), "a", "one"));
  linked.endpoint.Receive(MessageBody(Endpoint::kVersionedMessage, KUID(-5, 11, 2), "b", "two"));
  linked.endpoint.Receive(MessageBody(Endpoint::kPlainMessage, KUID(3, 12, 127), "", "three"));
  const Bytes cache = WriteCache(linked.endpoint);

  FakeDaemon daemon;
  TestableEndpoint fresh(&daemon);
  fresh.Receive(MessageBody(Endpoint::kPlainMessage, KUID(9, 9, 0), "old", "old"));
  // Changes the low byte of the format version. The version is checked before the list is touched,
  // so the old message survives the refusal.
  Bytes version2 = cache;
  version2[0] = 2;
  EXPECT_FALSE(ReadCache(fresh, version2));
  ASSERT_EQ(fresh.StoredMessageCount(), 1u);  // untouched

  EXPECT_TRUE(ReadCache(fresh, cache));
  // Three and not four: the message held before was replaced.
  ASSERT_EQ(fresh.StoredMessageCount(), 3u);
  const char* texts[] = {"one", "two", "three"};
  const KUID kuids[] = {KUID(1, 10, 0), KUID(-5, 11, 2), KUID(3, 12, 127)};
  const char* names[] = {"a", "b", ""};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& message = fresh.StoredMessage(i);
    EXPECT_TRUE(KUIDEquals(message.kuid, kuids[i]));
    EXPECT_EQ(message.name, Zun::String(names[i]));
    EXPECT_EQ(SoupText(message.soup), texts[i]);
    // Whatever kind was stored, a message comes back from the cache as a versioned one, the plain
    // ones with the flag off.
    const auto* versioned = dynamic_cast<const Endpoint::VersionedMessage*>(&message);
    ASSERT_NE(versioned, nullptr);
    EXPECT_EQ(versioned->flag, i == 1);
  }
  // Writing what was read gives the same bytes, so repeated saves and loads do not drift.
  EXPECT_EQ(WriteCache(fresh), cache);
}

TEST(OnlineMessageCacheTest, DamagedCacheStopsAtTheFirstBadRecord) {
  LinkedEndpoint linked;
  linked.endpoint.Receive(MessageBody(Endpoint::kPlainMessage, KUID(1, 10, 0), "a", "one"));
  linked.endpoint.Receive(MessageBody(Endpoint::kPlainMessage, KUID(1, 11, 0), "b", "two"));
  const Bytes cache = WriteCache(linked.endpoint);

  struct Case {
    const char* what;
    Bytes bytes;
    size_t kept;
  };
  // Both records are intact and only the count is wrong, so the reader has to stop when the data
  // ends, not when the count is met.
  Bytes huge = cache;
  huge[4] = huge[5] = huge[6] = huge[7] = 0xFF;  // 4,294,967,295 records promised
  Bytes cut = cache;
  // A record ends in a 4-byte version and a 1-byte flag, so losing 3 bytes cuts into the last
  // version. That record is dropped and the first one stays.
  cut.resize(cache.size() - 3);
  Bytes badSoup = cache;
  // 8 of header, 8 of KUID, 4 of length and 2 for "a" with its terminator make offset 22. The
  // second record is still whole but is not reached, so nothing is kept.
  badSoup[8 + 8 + 4 + 2] ^= 0xFF;  // the first soup's magic
  const Case cases[] = {
      {"count far beyond the file", huge, 2},
      {"last record cut short", cut, 1},
      {"first soup unreadable", badSoup, 0},
      {"count alone", Bytes{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
      {"version alone", Bytes{1, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDaemon daemon;
    TestableEndpoint fresh(&daemon);
    // Damage returns false but keeps the records read before it, unlike a wrong version, which
    // leaves the earlier list in place.
    EXPECT_FALSE(ReadCache(fresh, c.bytes));
    EXPECT_EQ(fresh.StoredMessageCount(), c.kept);
  }
}

TEST(OnlineMessageCacheTest, CacheFileIsReplacedWholeAndNoTemporaryStays) {
  ZunTest::ScopedTempFolder folder;
  LinkedEndpoint linked;
  linked.endpoint.Receive(MessageBody(Endpoint::kPlainMessage, KUID(1, 10, 0), "a", "one"));
  Zun::FilePath path(folder.Path().c_str());
  path.AddPath("cache/oa_messages.dat");
  // Nothing here creates the cache folder first, so the write has to do it.
  ASSERT_TRUE(linked.endpoint.WriteStoredOnlineMessagesFile(path));
  // A file of the user's under a name a save could once take stays.
  ASSERT_TRUE(folder.WriteFile("cache/oa_messages.dat.tmp", "mine"));
  linked.endpoint.Receive(MessageBody(Endpoint::kPlainMessage, KUID(1, 11, 0), "b", "two"));
  ASSERT_TRUE(linked.endpoint.WriteStoredOnlineMessagesFile(path));  // over the old one
  EXPECT_EQ(folder.ReadFile("cache/oa_messages.dat.tmp"), "mine");
  EXPECT_EQ(folder.Names("cache"), (std::vector<std::string>{"oa_messages.dat", "oa_messages.dat.tmp"}));
  // The save a killed process left goes with the next write; that of a
  // process still running stays.
  const pid_t child = fork();
  // The child ends at once, and waitpid collects it so that its number no longer names a process;
  // uncollected, it would still count as existing. _exit keeps the child from running the test
  // program's exit handlers.
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string left = "~oa_messages.dat." + std::to_string(child) + "-2.save";
  ASSERT_TRUE(folder.WriteFile("cache/" + left, "half"));
  // Process 1 is always running, so a save under its number must be taken as still under way and
  // left alone.
  ASSERT_TRUE(folder.WriteFile("cache/~oa_messages.dat.1-1.save", "under way"));
  ASSERT_TRUE(linked.endpoint.WriteStoredOnlineMessagesFile(path));
  EXPECT_EQ(folder.Names("cache"),
            (std::vector<std::string>{"oa_messages.dat", "oa_messages.dat.tmp", "~oa_messages.dat.1-1.save"}));

  FakeDaemon daemon;
  TestableEndpoint fresh(&daemon);
  ASSERT_TRUE(fresh.ReadStoredOnlineMessagesFile(path));
  EXPECT_EQ(fresh.StoredMessageCount(), 2u);
  Zun::FilePath missing(folder.Path().c_str());
  missing.AddPath("cache/none.dat");
  // A missing file is a failure that must not empty the list already read.
  EXPECT_FALSE(fresh.ReadStoredOnlineMessagesFile(missing));
  EXPECT_EQ(fresh.StoredMessageCount(), 2u);
}

// The drops are told once a frame, however many a peer's flood cost.
TEST(OnlineMessageCacheTest, StoredMessagesAreCappedOldestFirst) {
  LinkedEndpoint linked;
  ZunTest::ScopedLogCapture log;
  // 1,000 may be kept, so of these 1,800 messages 800 are dropped. The content number counts up
  // with the messages, which makes number 800 the oldest one left.
  const uint32_t sent = Endpoint::kMaxStoredMessages + 800;
  for (uint32_t i = 0; i < sent; ++i)
    linked.endpoint.Receive(MessageBody(Endpoint::kPlainMessage, KUID(1, static_cast<int32_t>(i), 0), "", "m"));
  ASSERT_EQ(linked.endpoint.StoredMessageCount(), Endpoint::kMaxStoredMessages);
  EXPECT_EQ(linked.endpoint.StoredMessage(0).kuid.content, 800);
  // Taken after the messages are in, so that lines logged while storing them are not counted.
  const size_t before = log.Count();
  linked.endpoint.Update();
  linked.endpoint.Update();
  // Two updates add one line: the first reports the drops and starts the count over, the second
  // has nothing to report.
  EXPECT_EQ(log.Count(), before + 1);
  EXPECT_TRUE(log.Contains("OnlineAccessClientEndpoint::HandlePacket> 800 stored messages for assets not running were "
                           "dropped, oldest first: at most 1000 are kept"));
  // The list is full, so one more message pushes out exactly one. The report must say 1 and not
  // 801, and use the singular wording.
  linked.endpoint.Receive(MessageBody(Endpoint::kPlainMessage, KUID(1, 1, 0), "", "m"));
  linked.endpoint.Update();
  EXPECT_TRUE(log.Contains("OnlineAccessClientEndpoint::HandlePacket> 1 stored message for assets not running was "
                           "dropped, oldest first: at most 1000 are kept"));
}

}  // namespace
