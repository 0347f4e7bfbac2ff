#pragma once
// The daemon's store in a temporary installation, for tests that drive the
// operations in-process: installation folders made, the database open, and
// everything undone at the end.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

  // One request through the operations, as a connection would pass it.
  Kad::Response Call(uint32_t op, const std::vector<uint8_t>& payload, uint32_t txid = 1) {
    Kad::Response r;
    Kad::HandleOperation(context, op, txid, payload.data(), payload.size(), r);
    return r;
  }

  ZunTest::ScopedTempFolder temp;
  Kad::KadDatabase database;
  Kad::DaemonContext context;

 private:
  InstallationFatalHandler m_previousFatal;
};

}  // namespace KadTest
