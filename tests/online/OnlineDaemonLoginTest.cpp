// The client endpoint with its real daemon requests against the real
// KadDaemon and the stand-in online server: the account is registered in
// the daemon's "internet" settings, and the daemon's stored credential
// decides whether a login gets to the server and whether the server takes
// it. The server and the endpoint read one clock that the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "OnlineTestDoubles.h"
#include "StandInOnlineServer.h"
#include "assetdb/KADRequests.h"
#include "assetdb/KADSettings.h"
#include "assetdb/KADTransfer.h"
#include "soup/TDBTagHandle.h"
#include "tests/assetdb/OpenDaemonFixture.h"

namespace {

using Endpoint = OnlineAccessClientEndpoint;

class OnlineDaemonLoginTest : public KadTest::OpenDaemonTest {
 protected:
  void SetUp() override {
    KadTest::OpenDaemonTest::SetUp();
    if (HasFatalFailure()) return;
    server = std::make_unique<StandInOnlineServer>(clock.Function(), StandInOnlineServer::Settings{});
    ASSERT_TRUE(server->Start());
    endpoint = std::make_unique<Endpoint>();  // the daemon connection's requests
    endpoint->SetClock(clock.Function());
    endpoint->SetServer(Zun::String("127.0.0.1"), server->Port());
  }
  void TearDown() override {
    endpoint.reset();
    if (server) server->Stop();
    KadTest::OpenDaemonTest::TearDown();
  }

  // The "internet" section as the account registration writes it: read
  // whole, the values set, written back whole.
  void WriteInternetSettings(const char* key, const char* value) {
    const Zun::PString section("internet");
    auto group = std::make_unique<TDBTagHandle>();
    ASSERT_TRUE(KADReadSettingsGroup(section, *group));
    group->EnsureContainer();
    group->SetString(Zun::PString(key), Zun::PString(value));
    ASSERT_TRUE(KADWriteSettingsGroup(section, std::move(group)));
  }

  // The endpoint's frames until the login is no longer under way.
  int32_t RunLogin() {
    for (int i = 0; i < 400 && endpoint->GetState() == Endpoint::kLoginUnderWay; ++i) {
      endpoint->Update();
      clock.Advance(0.05);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return endpoint->GetState();
  }

  // The daemon's log once every request posted before has been carried out
  // (a round trip on the same connection comes after them).
  std::string DaemonLog() {
    KADGetOnlineCredential();
    std::ifstream log(m_install.Temp().Join("UserData/KadDaemon.log"));
    return std::string(std::istreambuf_iterator<char>(log), {});
  }

  TestClock clock;
  std::unique_ptr<StandInOnlineServer> server;
  std::unique_ptr<Endpoint> endpoint;
};

TEST_F(OnlineDaemonLoginTest, TheStoredCredentialDecidesTheLogin) {
  WriteInternetSettings("username", "alice");
  WriteInternetSettings("password", "s3cret");

  // No credential stored: the login transfer is refused by the daemon, and
  // nothing goes to the server.
  EXPECT_FALSE(endpoint->Connect(false));
  EXPECT_TRUE(endpoint->HasLoginTransfer());
  EXPECT_EQ(RunLogin(), Endpoint::kRefused);
  EXPECT_FALSE(endpoint->HasLoginTransfer());
  EXPECT_EQ(KADCountRegisteredTransfers(), 0u);
  EXPECT_TRUE(server->Logins().empty());
  EXPECT_NE(DaemonLog().find("login transfer refused: no online credential is stored"), std::string::npos);

  // A credential the server does not take: refused, and the daemon is told.
  ASSERT_TRUE(KADWriteSetting(Zun::PString("Internet"), Zun::PString("credential"), Zun::PString("wrong")));
  EXPECT_TRUE(endpoint->Connect(false));
  EXPECT_EQ(RunLogin(), Endpoint::kRefused);
  ASSERT_EQ(server->Logins().size(), 1u);
  EXPECT_EQ(server->Logins()[0].credential, "wrong");
  EXPECT_NE(DaemonLog().find("the online service refused a login"), std::string::npos);

  // The right one: online, with the answer scrambled on the way and read
  // back by the server.
  WriteInternetSettings("credential", "correct horse");
  EXPECT_TRUE(endpoint->Connect(false));
  EXPECT_EQ(RunLogin(), Endpoint::kOnline);
  EXPECT_TRUE(endpoint->IsScrambling());
  const auto logins = server->Logins();
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[1].profile, "alice");
  EXPECT_EQ(logins[1].credential, "correct horse");
}

}  // namespace
