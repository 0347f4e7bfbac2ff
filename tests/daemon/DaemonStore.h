#pragma once
// The daemon's store in a temporary installation, for tests that drive the
// operations in-process: installation folders made, the database open, and
// everything undone at the end.

#include <gtest/gtest.h>

#include <string>

#include "assetdb/KADInstallationPaths.h"
#include "daemon/KadDatabase.h"
#include "daemon/KadOperations.h"
#include "platform/zun/testkit/TempFolder.h"

namespace KadTest {

class DaemonStore {
 public:
  DaemonStore() {
    m_previousFatal = SetInstallationFatalHandler([](const char*) {});
    EXPECT_TRUE(InitialiseInstallationPaths(Zun::FilePath(temp.Path().c_str())));
    CreateUserDataFolders();
    std::string error;
    EXPECT_TRUE(database.Open(temp.Join("UserData/assets.tdx"), error)) << error;
    context.database = &database;
    context.databasePath = temp.Join("UserData/assets.tdx");
  }
  ~DaemonStore() {
    database.Close();
    ReleaseContentArchives();
    ResetInstallationPaths();
    SetInstallationFatalHandler(m_previousFatal);
  }
  DaemonStore(const DaemonStore&) = delete;
  DaemonStore& operator=(const DaemonStore&) = delete;

  ZunTest::ScopedTempFolder temp;
  Kad::KadDatabase database;
  Kad::DaemonContext context;

 private:
  InstallationFatalHandler m_previousFatal;
};

}  // namespace KadTest
