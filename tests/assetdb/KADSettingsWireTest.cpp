// The exact bytes of the settings requests, read by a scripted daemon.

#include <gtest/gtest.h>

#include <future>

#include "assetdb/KADConnection.h"
#include "assetdb/KADSettings.h"
#include "soup/TDBTagHandle.h"
#include "tests/assetdb/FakeDaemon.h"
#include "tests/assetdb/ScriptedDaemonTest.h"

namespace {

using KadFake::Cat;
using KadFake::Word;

std::vector<uint8_t> Text(const std::string& s) {
  return Cat({Word(static_cast<uint32_t>(s.size())), std::vector<uint8_t>(s.begin(), s.end())});
}

// A pooled string: its length with the terminating zero, the text, the zero.
std::vector<uint8_t> Pooled(const std::string& s) {
  std::vector<uint8_t> bytes = Text(s);
  bytes[0] = static_cast<uint8_t>(s.size() + 1);
  bytes.push_back(0);
  return bytes;
}

// "ACS$", version 1, 0, body size 0.
const std::vector<uint8_t> kEmptySoup = Cat({Word(0x24534341u), Word(1), Word(0), Word(0)});

class KADSettingsWireTest : public KadFake::OpenScriptedDaemonTest {
 protected:
  // Runs call while the scripted daemon reads one request and answers it
  // with reply; returns the request.
  template <typename Call>
  KadFake::Request Exchange(Call call, const std::vector<uint8_t>& reply, bool expected = true) {
    auto done = std::async(std::launch::async, call);
    const auto request = KadFake::ReadRequest(m_fd);
    EXPECT_TRUE(request.has_value());
    if (!request) return {};
    KadFake::Write(m_fd, KadFake::Reply(request->txid, reply));
    EXPECT_EQ(done.get(), expected);
    return *request;
  }
};

TEST_F(KADSettingsWireTest, EachRequestCarriesItsFieldsInOrder) {
  Zun::PString value;
  auto r =
      Exchange([&] { return KADReadSetting(Zun::PString("internet"), Zun::PString("language"), value); }, Text("de"));
  EXPECT_EQ(r.op, 102u);
  EXPECT_EQ(r.payload, Cat({Pooled("internet"), Pooled("language")}));
  EXPECT_STREQ(value.c_str(), "de");

  r = Exchange([] { return KADWriteSetting(Zun::PString("internet"), Zun::PString("language"), Zun::PString("fr")); },
               {});
  EXPECT_EQ(r.op, 103u);
  EXPECT_EQ(r.payload, Cat({Pooled("internet"), Pooled("language"), Pooled("fr")}));

  r = Exchange([] { return KADClearSettingsGroup(Zun::PString("internet")); }, {});
  EXPECT_EQ(r.op, 101u);
  EXPECT_EQ(r.payload, Cat({Pooled("internet"), kEmptySoup}));

  r = Exchange([] { return KADWriteSettingsGroup(Zun::PString("internet"), nullptr); }, {});
  EXPECT_EQ(r.payload, Cat({Pooled("internet"), kEmptySoup}));

  TDBTagHandle group;
  r = Exchange([&] { return KADReadSettingsGroup(Zun::PString("internet"), group); }, kEmptySoup);
  EXPECT_EQ(r.op, 100u);
  EXPECT_EQ(r.payload, Pooled("internet"));
}

TEST_F(KADSettingsWireTest, AGroupIsSentAsABinarySoupAfterItsSection) {
  auto group = std::make_unique<TDBTagHandle>();
  group->EnsureContainer();
  group->SetString(Zun::PString("username"), Zun::PString("ab"));
  const auto r = Exchange([&] { return KADWriteSettingsGroup(Zun::PString("net"), std::move(group)); }, {});
  EXPECT_EQ(r.op, 101u);
  // One string record: size of the rest, name length with its NUL, the
  // name, type 3, then the value as the binary form stores strings.
  ASSERT_GE(r.payload.size(), 8u + 16u);
  EXPECT_EQ(std::vector<uint8_t>(r.payload.begin(), r.payload.begin() + 8), Pooled("net"));
  EXPECT_EQ(std::vector<uint8_t>(r.payload.begin() + 8, r.payload.begin() + 16), Cat({Word(0x24534341u), Word(1)}));
  const std::vector<uint8_t> body(r.payload.begin() + 24, r.payload.end());
  ASSERT_GE(body.size(), 15u);
  EXPECT_EQ(body[4], 9u);  // "username" and its NUL
  EXPECT_EQ(std::string(body.begin() + 5, body.begin() + 13), "username");
  EXPECT_EQ(body[14], 3u);
}

}  // namespace
