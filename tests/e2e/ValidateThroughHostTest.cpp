// Validation as an installation runs it: the real tool is the command host
// of the real daemon, with the definition data the build ships and the
// shipped interface texts, and validates the sample asset folders one after
// the other in one run. Each answer's findings and result are checked as
// the daemon receives them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/daemon/KadTestClient.h"
#include "tests/e2e/HostClient.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/validation/SampleAssets.h"
#include "tests/validation/ShippedDefinitions.h"

namespace {

using e2e::HostClient;
using e2e::LogEntry;
using e2e::Relay;
using KadTest::Reader;
using KadTest::Writer;

constexpr uint32_t kWarning = 2;
constexpr uint32_t kError = 3;
constexpr uint32_t kValidate = 0;

struct Answer {
  bool answered = false;
  std::vector<LogEntry> findings;
  bool result = false;
  bool wellFormed = false;
};

Answer Validate(HostClient& daemon, const std::string& contentSet, const std::string& folder) {
  const Relay relay = daemon.Send(Writer().U32(kValidate).PStr(contentSet).PStr(folder).Bytes());
  Answer answer;
  answer.answered = relay.answered;
  Reader reader(relay.answer);
  answer.findings = e2e::ReadLogEntries(reader);
  answer.result = reader.Bool();
  answer.wellFormed = reader.Ok() && reader.AtEnd();
  return answer;
}

// A sample, the result its validation answers and its findings in order.
struct Case {
  const char* sample;
  bool result;
  std::vector<LogEntry> findings;
};

TEST(ValidateThroughHostTest, SampleAssetsValidateWithTheShippedData) {
  InstallationRoot root;
  validationsamples::LayShippedDefinitions(root.Join("bin/DAVData"));
  ASSERT_NE(root.StartDaemon("--test-ops"), 0u);

  // Asset scripts are compiled once the checks pass; these have none, so
  // a sample that passes its checks passes. The old traincar's progressive
  // meshes are each warned of.
  const LogEntry unsupported{kWarning, "This mesh format is no longer supported."};
  const Case cases[] = {
      {"clean-scenery", true, {}},
      {"old-traincar", true, {unsupported, unsupported}},
      {"future-asset", false, {{kError, "This asset needs a newer build than this program supports."}}},
      {"obsolete-kind", true, {{kWarning, "Assets of kind 'water' are obsolete."}}},
      {"unknown-kind", false, {{kError, "There is no definition for this asset's kind."}}},
      {"packed", true, {}},
  };
  // Each sample is laid where its request names it: a plain folder under
  // "work/", named by its full path with no content set; the packed sample
  // as the content set "packed" of the installation root, its asset named
  // inside it, with "packed.ja" beside the set's folder.
  for (const Case& c : cases) {
    const std::string sample = c.sample;
    if (sample == "packed") {
      validationsamples::LaySample(sample, root.Join("packed"));
      ASSERT_TRUE(root.WriteFile("packed.ja", "packed archive"));
    } else {
      validationsamples::LaySample(sample, root.Join("work/" + sample));
    }
  }

  e2e::HostedRun run(root);
  ASSERT_TRUE(run.registered);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    const std::string sample = c.sample;
    const Answer answer = sample == "packed" ? Validate(run.daemon, "packed", "packed-asset")
                                             : Validate(run.daemon, "", root.Join("work/" + sample));
    ASSERT_TRUE(answer.answered);
    EXPECT_TRUE(answer.wellFormed);
    EXPECT_EQ(answer.findings, c.findings);
    EXPECT_EQ(answer.result, c.result);
  }
  const ProcessResult& hostRun = run.Finish();
  EXPECT_EQ(hostRun.exitCode, 0) << hostRun.out << hostRun.err;
  EXPECT_FALSE(hostRun.timedOut);
}

// With "KadDaemon"/"validate-on-commit" set and a command host registered,
// the daemon has each commit validated by the host: the committing command
// shows the validator's findings and the asset is marked faulty when it
// fails. Without the setting a commit is not validated.
TEST(ValidateThroughHostTest, CommitIsValidatedByTheHostWhenTheSettingAsks) {
  InstallationRoot root;
  validationsamples::LayShippedDefinitions(root.Join("bin/DAVData"));
  validationsamples::LaySample("clean-scenery", root.Join("work/clean-scenery"));
  ASSERT_NE(root.StartDaemon("--test-ops"), 0u);
  ProcessResult r = root.Run({"installfrompath", root.Join("work/clean-scenery")});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string kuid = "<kuid:100:4001>";

  // The sample's configuration without the mesh table a scenery asset must
  // have.
  std::string bad = root.ReadFile("work/clean-scenery/config.txt");
  const size_t table = bad.find("mesh-table");
  const size_t thumbnails = bad.find("thumbnails");
  ASSERT_TRUE(table != std::string::npos && thumbnails != std::string::npos);
  bad.erase(table, thumbnails - table);

  // Opens the asset for edit and gives it the bad configuration.
  const auto editBadly = [&] {
    const ProcessResult edit = root.Run({"edit", kuid});
    const std::string marker = kuid + " : ";
    const size_t at = edit.out.find(marker);
    if (edit.exitCode != 0 || at == std::string::npos) return false;
    std::string folder = edit.out.substr(at + marker.size());
    folder = folder.substr(0, folder.find('\n'));
    if (folder.compare(0, root.Path().size() + 1, root.Path() + "/") != 0) return false;
    return root.WriteFile(folder.substr(root.Path().size() + 1) + "/config.txt", bad);
  };

  e2e::HostedRun run(root);
  ASSERT_TRUE(run.registered);

  ASSERT_TRUE(editBadly());
  r = root.Run({"commit", kuid});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "OK (0 Errors, 0 Warnings)\n");
  r = root.Run({"status", kuid});
  EXPECT_EQ(r.out, "+ <kuid:100:4001> : eIadLmf : BH : Clean cottage\nOK (0 Errors, 0 Warnings)\n");

  // The commit itself succeeds; the findings come with it.
  ASSERT_TRUE(run.daemon.WriteSetting("KadDaemon", "validate-on-commit", "1"));
  ASSERT_TRUE(editBadly());
  r = root.Run({"commit", kuid});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "- <kuid:100:4001> : The container 'mesh-table' is missing.\nOK (1 Errors, 0 Warnings)\n");
  r = root.Run({"status", kuid});
  EXPECT_EQ(r.out, "+ <kuid:100:4001> : eIadLmF : BH : Clean cottage\nOK (0 Errors, 0 Warnings)\n");

  const ProcessResult& hostRun = run.Finish();
  EXPECT_EQ(hostRun.exitCode, 0) << hostRun.out << hostRun.err;
}

}  // namespace
