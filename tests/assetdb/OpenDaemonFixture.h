// A test with the database open against a real KadDaemon in a temporary
// installation root. The fixture starts the daemon itself, so its install
// ends it; the connection finds it on its first attempt and starts none of
// its own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "assetdb/KADConnection.h"
#include "assetdb/KADInstallationPaths.h"
#include "foundation/threads/MainThread.h"
#include "foundation/transports/Network.h"
#include "tests/daemon/DaemonInstall.h"

namespace KadTest {

class OpenDaemonTest : public ::testing::Test {
 protected:
  explicit OpenDaemonTest(std::string daemonParameters = "") : m_parameters(std::move(daemonParameters)) {}

  void SetUp() override {
    RegisterMainThread("daemon test");
    AddNetworkReference();
    m_previousFatal = SetInstallationFatalHandler([](const char*) {});
    ASSERT_TRUE(InitialiseInstallationPaths(Zun::FilePath(m_install.Root().c_str())));
    ASSERT_GT(m_install.Launch(m_parameters), 0);
    ASSERT_NE(m_install.WaitForPort(), 0);
    ASSERT_TRUE(KADOpenDatabase(KADOpenDatabaseOptions()));
  }

  void TearDown() override {
    KADCloseDatabase();
    ResetInstallationPaths();
    SetInstallationFatalHandler(m_previousFatal);
    ReleaseNetworkReference();
  }

  DaemonInstall m_install;

 private:
  std::string m_parameters;
  InstallationFatalHandler m_previousFatal = nullptr;
};

}  // namespace KadTest
