// An asset's scripts as a content creator works on them: the asset is
// installed, opened for edit, its scripts changed and the asset validated
// again, by the real tool against the real daemon, whose command host
// compiles the scripts into the installation's script cache.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/daemon/KadTestClient.h"
#include "tests/e2e/HostClient.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/validation/SampleAssets.h"

namespace {

// What the script runtime reports reaches the host's log: with "-zunlog" a
// native the script declares and the tool does not have is named there as
// the asset's class is linked.
TEST(AssetScriptsTest, TheScriptRuntimesReportsReachTheLog) {
  InstallationRoot root;
  validationsamples::LaySample("clean-scenery", root.Join("work/native"));
  const std::string config = root.ReadFile("work/native/config.txt") + "script \"native.gs\"\nclass \"Thing\"\n";
  ASSERT_TRUE(root.WriteFile("work/native/config.txt", config));
  ASSERT_TRUE(root.WriteFile("work/native/native.gs",
                             "include \"gs.gs\"\n\nclass Thing isclass GameObject\n{\n"
                             "  public native int Missing(int wagons);\n};\n"));
  ASSERT_NE(root.StartDaemon("--test-ops"), 0u);

  e2e::HostedRun run(root, {"-zunlog"});
  ASSERT_TRUE(run.registered);
  const e2e::Relay relay = run.daemon.Send(KadTest::Writer().U32(0).PStr("").PStr(root.Join("work/native")).Bytes());
  ASSERT_TRUE(relay.answered);
  KadTest::Reader reader(relay.answer);
  EXPECT_EQ(e2e::ReadLogEntries(reader), std::vector<e2e::LogEntry>{});
  EXPECT_TRUE(reader.Bool());
  const ProcessResult& host = run.Finish();
  EXPECT_EQ(host.exitCode, 0) << host.err;
  EXPECT_NE(host.out.find("ScriptLog> Could not resolve native link $int@Thing::Missing(int)\n"), std::string::npos)
      << host.out;
}

}  // namespace
