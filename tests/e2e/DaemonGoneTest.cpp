// Commands whose daemon went away, before them or in the middle of their
// request: each says so in one line and fails, and never blames the asset.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"

namespace {

namespace fs = std::filesystem;

using e2e::Error;
using e2e::InstallSamples;
using e2e::kOK;
using e2e::Row;
using e2e::RunAfterClosingTheDaemon;

std::string Unanswered(const std::string& consequence, const std::string& kuid = "<NULL>") {
  return Error("The asset-database daemon gave no answer; " + consequence, kuid);
}

std::string Literal(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

TEST(DaemonGoneTest, EveryCommandAfterTheDaemonClosedSaysItGaveNoAnswer) {
  InstallationRoot root;
  InstallSamples(root);
  const std::string bridge = "<kuid:1000:1>";
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"status \"<kuid:1000:1>\"", Unanswered("the asset's status is not known.", bridge)},
      {"edit \"<kuid:1000:1>\"", Unanswered("the asset is not known to be open for edit.", bridge)},
      {"commit \"<kuid:1000:1>\"", Unanswered("the asset is not known to be committed.", bridge)},
      {"revert \"<kuid:1000:1>\"", Unanswered("the asset is not known to be reverted.", bridge)},
      {"validate \"<kuid:1000:1>\"", Unanswered("the asset was not validated.", bridge)},
      {"delete \"<kuid:1000:1>\"", Unanswered("the asset is not known to be deleted.", bridge)},
      {"printconfig \"<kuid:1000:1>\"", Unanswered("the configuration was not printed.", bridge)},
      {"createcdp ../pack.cdp \"<kuid:1000:1>\"", Unanswered("the package was not written.", bridge)},
      {"generatekuid", Unanswered("the new KUID is not known to be generated.")},
      {"vrqdeleteall", Unanswered("the local assets are not known to be deleted.")},
      {"searchbycategory BR", Unanswered("no search was made.")},
      {"setlanguage fr", Unanswered("the language is not known to be stored.")},
  };
  std::string batch;
  std::string expected = kOK + "\n";
  for (const auto& [line, out] : lines) {
    batch += line + "\n";
    expected += out + "\n";
  }
  const ProcessResult r = RunAfterClosingTheDaemon(root, batch);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, expected);
  EXPECT_FALSE(fs::exists(root.Join("pack.cdp")));
}

// The daemon dies while it works on the request: whatever it got done, the
// tool cannot know, and says that rather than the asset's fault.
TEST(DaemonGoneTest, ADaemonKilledInTheMiddleOfARequestIsReportedAsSuch) {
  struct Case {
    const char* killAt;
    std::vector<std::string> before;
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"commit:start", {"edit", "<kuid:1000:1>"}, {"commit", "<kuid:1000:1>"},
       Unanswered("the asset is not known to be committed.", "<kuid:1000:1>")},
      {"delete:planned", {}, {"delete", "<kuid:1000:1>"},
       Unanswered("the asset is not known to be deleted.", "<kuid:1000:1>")},
      // Stored, or issued, and then killed before the answer: nothing says
      // it was not.
      {"setting:stored", {}, {"setlanguage", "ru"}, Unanswered("the language is not known to be stored.")},
      {"setting:stored", {}, {"registeraccount", "ann", "secret"}, Unanswered("the account is not known to be stored.")},
      {"kuid:issued", {}, {"generatekuid"}, Unanswered("the new KUID is not known to be generated.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.killAt);
    InstallationRoot root;
    ASSERT_NE(root.StartDaemon(std::string("--test-ops --test-kill-at ") + c.killAt), 0u);
    InstallSamples(root);
    if (!c.before.empty()) {
      ASSERT_EQ(root.Run(c.before).exitCode, 0);
    }
    const ProcessResult r = root.Run(c.args);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, c.out);
  }
}

// Keywords posted to a daemon killed while it stores them: which of them
// it stored is not known, and the import says so rather than OK.
TEST(DaemonGoneTest, KeywordsPostedToADaemonKilledMeanwhileAreNotKnownToBeImported) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon("--test-ops --test-kill-at keywords:set#10"), 0u);
  InstallSamples(root);
  std::string dump = "<kuid:1000:1> \"stone\"\n<kuid:1000:2> \"box\"\n";
  for (int i = 0; i < 49; ++i) dump += "<kuid:2000:" + std::to_string(i) + "> \"k" + std::to_string(i) + "\"\n";
  ASSERT_TRUE(root.WriteFile("KeywordsDump.dat", dump));
  const ProcessResult r = root.Run({"importkeywords"});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, Unanswered("the keywords are not known to be imported."));
}

// Each asset vrqdeleteall could not delete is named with the reason, and the
// command fails; an edit copy it moved aside is said so.
TEST(DaemonGoneTest, DeleteAllNamesEveryAssetLeftBehind) {
  {
    InstallationRoot root;
    InstallSamples(root);
    // No folder can be moved to the backups when they cannot be made.
    fs::remove_all(root.Join("UserData/backups"));
    ASSERT_TRUE(root.WriteFile("UserData/backups", ""));
    const ProcessResult r = root.Run({"vrqdeleteall"});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^- <kuid:1000:1> : .+\n- <kuid:1000:2> : .+\nOK \\(2 Errors")))
        << r.out;
  }
  {
    InstallationRoot root;
    ASSERT_NE(root.StartDaemon("--test-ops --test-kill-at delete:planned#2"), 0u);
    InstallSamples(root);
    ASSERT_EQ(root.Run({"edit", "<kuid:1000:1>"}).exitCode, 0);
    const ProcessResult r = root.Run({"vrqdeleteall"});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("^! <kuid:1000:1> : The asset was open for edit; its edit copy was moved to '" +
                          Literal(root.Join("UserData/backups/")) + "kuid 1000 1\\.edit\\.[0-9.]+'\\.\n" +
                          "- <kuid:1000:2> : The asset-database daemon gave no answer; the asset is not known to be "
                          "deleted\\.\nOK \\(1 Errors, 1 Warnings\\)\n$")))
        << r.out;
  }
}

}  // namespace
