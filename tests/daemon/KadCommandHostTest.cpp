// The daemon's side of the command host, on a real daemon process with raw
// clients: registration (140), liveness (0), commands handed over as kind-1
// notes and answered with 141, and a host that goes away.

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "assetdb/KADOperationTable.h"
#include "tests/daemon/DaemonInstall.h"
#include "tests/daemon/KadTestClient.h"

namespace {

using KadTest::Client;
using KadTest::DaemonInstall;
using KadTest::Frame;
using KadTest::Writer;

constexpr uint32_t kNoteTag = 0x6E6F7465u;
constexpr uint32_t kNoteHostCommand = 1;
constexpr uint32_t kNoteMessages = 3;

class KadCommandHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pid = install.Launch("--test-ops");
    ASSERT_GT(pid, 0);
    port = install.WaitForPort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(host.Open(port, install.Database()));
    ASSERT_TRUE(asker.Open(port, install.Database()));
  }
  void TearDown() override {
    Client closer;
    if (closer.Open(port, install.Database())) closer.Call(270, 1, {});
    EXPECT_EQ(install.WaitExit(pid), 0);
  }

  // The asker's relay, run while the test plays the host. The wait is
  // generous: a 20 MiB answer relayed on a busy machine under a sanitizer
  // takes seconds, and only a relay that never comes should fail.
  std::future<std::optional<Frame>> Relay(const std::vector<uint8_t>& command, std::vector<Frame>* notes) {
    return std::async(std::launch::async,
                      [this, command, notes] { return asker.Call(kKADOpTestHostRelay, ++askerTx, command, notes, 120000); });
  }

  DaemonInstall install;
  pid_t pid = 0;
  uint16_t port = 0;
  Client host;
  Client asker;
  uint32_t askerTx = 0;
};

TEST_F(KadCommandHostTest, CommandGoesToTheHostAsANoteAndItsAnswerComesBack) {
  // Liveness is answered, empty.
  const auto alive = host.Call(0, 1, {});
  ASSERT_TRUE(alive);
  EXPECT_TRUE(alive->payload.empty());
  ASSERT_TRUE(host.SendRequest(kKADOpRegisterHost, 0, {}));

  for (const std::vector<uint8_t>& command :
       {Writer().U32(2).U32(7).PStr("a.crak").U32(0).Bytes(), std::vector<uint8_t>{}, Writer().U32(4).Bytes()}) {
    std::vector<Frame> notes;
    auto reply = Relay(command, &notes);
    const auto note = host.ReadFrame();
    ASSERT_TRUE(note);
    EXPECT_EQ(note->tag, kNoteTag);
    EXPECT_EQ(note->word, kNoteHostCommand);
    EXPECT_EQ(note->payload, command);
    const std::vector<uint8_t> answer = command.empty() ? std::vector<uint8_t>{} : Writer().U32(0).U32(0).U32(1).Bytes();
    ASSERT_TRUE(host.SendRequest(kKADOpHostAnswer, 0, answer));
    const auto got = reply.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->payload, answer);
    EXPECT_TRUE(notes.empty());
  }
}

// A validation of an asset with a few hundred thousand findings answers
// with more than a client's request may hold; the host's answer still
// comes back whole, while a client's frame of that size ends its connection.
TEST_F(KadCommandHostTest, TheHostsAnswerMayPassAClientsFrameLimit) {
  ASSERT_TRUE(host.SendRequest(kKADOpRegisterHost, 0, {}));
  std::vector<Frame> notes;
  auto reply = Relay(Writer().U32(0).PStr("local").PStr("kuid 1 2").Bytes(), &notes);
  ASSERT_TRUE(host.ReadFrame());
  std::vector<uint8_t> answer((20u << 20) + 3);
  for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(host.SendRequest(kKADOpHostAnswer, 0, answer));
  const auto got = reply.get();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->payload == answer) << got->payload.size();
  EXPECT_TRUE(notes.empty());

  Client other;
  ASSERT_TRUE(other.Open(port, install.Database()));
  other.SendRequest(21, 1, answer);  // may fail part way: the daemon hangs up
  EXPECT_FALSE(other.ReadFrame()) << "a client's frame over 16 MiB ends its connection";
}

TEST_F(KadCommandHostTest, WithoutAHostOrWhenItGoesTheRelayFailsWithAMessage) {
  std::vector<Frame> notes;
  auto none = Relay(Writer().U32(4).Bytes(), &notes).get();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->payload.empty());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].word, kNoteMessages);

  // An answer nobody asked for is dropped; the connection goes on.
  ASSERT_TRUE(host.SendRequest(kKADOpRegisterHost, 0, {}));
  ASSERT_TRUE(host.SendRequest(kKADOpHostAnswer, 0, {1, 2, 3}));
  ASSERT_TRUE(host.Call(0, 1, {}));

  notes.clear();
  auto pending = Relay(Writer().U32(4).Bytes(), &notes);
  ASSERT_TRUE(host.ReadFrame());
  host.Close();
  const auto lost = pending.get();
  ASSERT_TRUE(lost);
  EXPECT_TRUE(lost->payload.empty());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].word, kNoteMessages);
}

}  // namespace
