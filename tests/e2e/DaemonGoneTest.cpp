// Commands whose daemon went away, before them or in the middle of their
// request (an install, a walk, a parse, keywords, settings, lists): each
// says so in one line and fails, never blames the asset, and writes no file
// it was not given.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/AssetFolders.h"
#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/e2e/InterruptedRuns.h"

namespace {

namespace fs = std::filesystem;

using e2e::CopyFixture;
using e2e::Error;
using e2e::InstallSamples;
using e2e::kOK;
using e2e::Row;
using e2e::RunAfterClosingTheDaemon;
using e2e::WritePackage;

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

// A daemon that goes away in the middle of an install leaves nothing known
// to be installed, and the tool says so.
TEST(DaemonGoneTest, DaemonGoneMidInstallIsAnError) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon("--test-ops --test-kill-at install:planned"), 0u);
  const std::string bridge = CopyFixture(root, "bridge", "work/bridge");
  const ProcessResult r = root.Run({"installfrompath", bridge});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out,
            Error("The asset-database daemon gave no answer to the install; nothing is known to be installed."));
}

// A walk whose daemon goes away after its first asset went in stops there
// with one error line and fails: the folders after it were never installed.
// (The walk hands the daemon several folders at once; a second folder of
// the first one's KUID makes it wait for the first one's answer, so the
// first goes in alone.)
TEST(DaemonGoneTest, DaemonGoneMidWalkStopsTheWalkAndFails) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon("--test-ops --test-kill-at install:planned#2"), 0u);
  for (const char* name : {"a", "a - copy", "b", "c", "d"})
    ASSERT_TRUE(root.WriteFile(std::string("work/walk/") + name + "/config.txt",
                               std::string("kuid <kuid:523:") + std::to_string(600 + std::max(0, name[0] - 'a')) +
                                   ">\nusername \"Shed\"\nkind scenery\n"));
  const ProcessResult r = root.Run({"installfrompath", root.Join("work/walk")});
  EXPECT_EQ(r.exitCode, 255);
  const std::string walk = root.Join("work/walk");
  EXPECT_EQ(r.out, "+ <kuid:523:600> : Installed.\n- <kuid:523:600> : In '" + walk + "/a - copy': the kuid is also that of '" +
                       walk + "/a', installed by this walk; this folder was not installed.\n"
                       "- <NULL> : The asset-database daemon gave no answer to the install; "
                       "nothing is known to be installed.\nOK (2 Errors, 0 Warnings)\n");
}

// The daemon dies as vrqparse packs its second asset: the command says once
// that the daemon gave no answer, and not, for each asset left, that a
// package could not be written for want of a KUID.
TEST(DaemonGoneTest, AParseWhoseDaemonDiesWhileItPacksSaysOnlyThat) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon("--test-ops --test-kill-at archive:start#2"), 0u);
  constexpr int kAssets = 6;
  const std::string package = WritePackage(root, "pk", kAssets, 16);
  const ProcessResult r = root.Run({"vrqparse", package});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(e2e::Count(r.out, "Unable to write the package"), 0u) << r.out;
  EXPECT_EQ(e2e::Count(r.out, "\n- <NULL> : The asset-database daemon gave no answer; the package is not known to be "
                              "prepared.\n"),
            1u)
      << r.out;
  EXPECT_EQ(e2e::Count(r.out, "gave no answer"), 1u) << r.out;
  EXPECT_TRUE(fs::exists(root.Join("work/kuid 610 1.cdp")));
  EXPECT_FALSE(fs::exists(root.Join("work/kuid 610 2.cdp")));
}

// A daemon killed in the middle of a walk, after the files of the folders
// it had been handed reached the disk and before their rows were written,
// or just after: the tool says once that it gave no answer and prints
// "Installed." only for assets the daemon had finished; the next start
// leaves every asset of the walk installed whole, or not at all.
TEST(DaemonGoneTest, ADaemonKilledInTheMiddleOfAWalkLeavesEachAssetWholeOrAbsent) {
  // More than the daemon carries out at once, so that there is a second
  // group to be killed in and a third it never reaches.
  constexpr int kAssets = 300;
  for (const char* killAt : {"install:durable#2", "install:planned#2"}) {
    SCOPED_TRACE(killAt);
    InstallationRoot root;
    ASSERT_NE(root.StartDaemon(std::string("--test-ops --test-kill-at ") + killAt), 0u);
    const auto kuid = [](int i) { return "<kuid:612:" + std::to_string(i) + ">"; };
    const auto bytes = [](int i) { return std::string(2000 + i * 13, static_cast<char>('a' + i % 26)); };
    for (int i = 1; i <= kAssets; ++i) {
      const std::string asset = "work/walk/a" + std::to_string(i) + "/";
      ASSERT_TRUE(root.WriteFile(asset + "config.txt", "kuid " + kuid(i) + "\nusername \"Part " + std::to_string(i) +
                                                           "\"\nkind scenery\n"));
      ASSERT_TRUE(root.WriteFile(asset + "art/part.dat", bytes(i)));
    }
    const ProcessResult walk = root.Run({"installfrompath", root.Join("work/walk")});
    EXPECT_EQ(walk.exitCode, 255) << walk.out;
    EXPECT_EQ(e2e::Count(walk.out, "The asset-database daemon gave no answer to the install"), 1u) << walk.out;
    // The next command starts the daemon again, which finishes what was
    // planned before it died.
    std::string lines;
    for (int i = 1; i <= kAssets; ++i) lines += "status \"" + kuid(i) + "\"\n";
    ASSERT_TRUE(root.WriteFile("status.txt", lines));
    const std::string statuses = root.Run({"@" + root.Join("status.txt")}).out;
    int installed = 0;
    for (int i = 1; i <= kAssets; ++i) {
      SCOPED_TRACE(i);
      const bool said = walk.out.find("+ " + kuid(i) + " : Installed.\n") != std::string::npos;
      const bool is = statuses.find("+ " + kuid(i) + " : eIadlmf : ") != std::string::npos;
      if (said) {
        EXPECT_TRUE(is);
      }
      const std::string folder = "UserData/local/kuid 612 " + std::to_string(i);
      if (is) {
        ++installed;
        EXPECT_EQ(root.ReadFile(folder + "/art/part.dat"), bytes(i));
      } else {
        EXPECT_FALSE(fs::exists(root.Join(folder)));
      }
    }
    EXPECT_GT(installed, 0);
    EXPECT_LT(installed, kAssets);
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

// Keywords the daemon was never given are not reported as imported, nor an
// empty list of authors as the authors there are.
TEST(DaemonGoneTest, ImportKeywordsAndAuthorsWithoutADaemonFail) {
  InstallationRoot root;
  ASSERT_TRUE(root.WriteFile("KeywordsDump.dat", "<kuid:1:2> \"steam,red\"\n"));
  const ProcessResult r = RunAfterClosingTheDaemon(root, "importkeywords\nauthors\n");
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, kOK + "\n" +
                       Error("The asset-database daemon gave no answer; the keywords are not known to be imported.") + "\n" +
                       Error("The asset-database daemon gave no answer; no authors were listed.") + "\n");
}

// A backup the daemon gave nothing for says so, and the file is kept.
TEST(DaemonGoneTest, BackupKeywordsWithoutAnAnswerSaysSoAndKeepsTheFile) {
  InstallationRoot root;
  ASSERT_TRUE(root.WriteFile("bin/Keys.txt", "<kuid:1:2> \"steam,red\"\n"));
  const ProcessResult r = RunAfterClosingTheDaemon(root, "backupkeywords Keys.txt\n");
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out,
            kOK + "\n" + Error("The asset-database daemon gave no answer; the keywords file was not written.") + "\n");
  EXPECT_EQ(root.ReadFile("bin/Keys.txt"), "<kuid:1:2> \"steam,red\"\n");
}

// A list of builds the daemon never gave is not written as an empty one,
// and the file the user had is left as it was.
TEST(DaemonGoneTest, ListBuildsWithoutAnAnswerWritesNothing) {
  InstallationRoot root;
  ASSERT_TRUE(root.WriteFile("bin/builds.txt", "kept\n"));
  const std::string unanswered = Error("The asset-database daemon gave no answer; the list of builds was not written.");
  const ProcessResult r = RunAfterClosingTheDaemon(root, "listbuilds builds.txt\nlistbuilds other.txt\n");
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, kOK + "\n" + unanswered + "\n" + unanswered + "\n");
  EXPECT_EQ(root.ReadFile("bin/builds.txt"), "kept\n");
  EXPECT_FALSE(std::filesystem::exists(root.Join("bin/other.txt")));
}

// A language the daemon did not store is not reported as set.
TEST(DaemonGoneTest, SetLanguageWithoutAnAnswerFails) {
  InstallationRoot root;
  const ProcessResult r = RunAfterClosingTheDaemon(root, "setlanguage fr\n");
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out,
            kOK + "\n" + Error("The asset-database daemon gave no answer; the language is not known to be stored.") + "\n");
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
