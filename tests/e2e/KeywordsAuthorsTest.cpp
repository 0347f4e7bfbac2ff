// importkeywords, backupkeywords and authors run as a user runs them
// against the real daemon: a backup reads back, keywords the daemon cannot
// store fail the import with its reason, and each creator is named once by
// the rules of its KUID.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/CommandRows.h"
#include "tests/e2e/ConsistList.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/e2e/PrivateMounts.h"

namespace {

namespace fs = std::filesystem;

using e2e::Error;
using e2e::FullDisk;
using e2e::InstallSamples;
using e2e::InWorkWithTrains;
using e2e::kOK;
using e2e::RunRows;

// A backup of a database without assets holds no entry; importing it is
// no failure, so a backup the tool wrote itself always reads back.
TEST(KeywordsAuthorsTest, KeywordsBackupOfNoAssetsImportsBack) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  ProcessResult r = root.Run({"backupkeywords", "Keys.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  ASSERT_TRUE(root.WriteFile("KeywordsDump.dat", root.ReadFile("bin/Keys.txt")));
  r = root.Run({"importkeywords"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, kOK);
}

// Keywords the daemon cannot store, its database on a full disk: the
// import fails with the daemon's reason, and its log gives the same; with
// room again, the same file goes in.
TEST(KeywordsAuthorsTest, KeywordsTheDaemonCannotStoreFailTheImportWithTheReason) {
  InstallationRoot root;
  InstallSamples(root);
  ASSERT_TRUE(root.WriteFile("KeywordsDump.dat", "<kuid:1000:1> \"stone,arch\"\n<kuid:1000:2> \"box\"\n"));
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  FullDisk disk(root.Join("UserData"), "8m", &root);
  if (!disk.Mounted()) GTEST_SKIP() << "no small file system can be mounted here";
  // The daemon opens its database before the disk is full.
  ASSERT_EQ(root.Run({"status", "<kuid:1000:1>"}).exitCode, 0);
  disk.Fill();
  RunRows(root, {{{"importkeywords"}, 255,
                  Error("The keywords could not be stored: No space left on device.", "<kuid:1000:1>")}});
  fs::remove(root.Join("UserData/fill"));
  RunRows(root, {{{"importkeywords"}, 0, kOK}, {{"backupkeywords", "../keys.txt"}, 0, kOK}});
  EXPECT_NE(root.ReadFile("keys.txt").find("\"stone,arch\""), std::string::npos) << root.ReadFile("keys.txt");
  const std::string log = root.ReadFile("UserData/KadDaemon.log");
  EXPECT_EQ(log.find("not held"), std::string::npos) << log;
}

TEST(KeywordsAuthorsTest, AuthorsListsEachCreatorOnce) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon("--kuid-user 9"), 0u);
  const ProcessOptions inWork = InWorkWithTrains(root);
  ASSERT_EQ(root.Run({"importconsists", "trains.txt"}, inWork).exitCode, 0);
  for (const char* content : {"1", "2"}) {
    const std::string kuid = std::string("<kuid:9:").append(content).append(">");
    ASSERT_EQ(root.Run({"edit", kuid}).exitCode, 0);
    const std::string config = std::string("UserData/editing/kuid 9 ").append(content).append("/config.txt");
    ASSERT_TRUE(root.WriteFile(config, root.ReadFile(config) + "author \"Alice Smith\"\n"));
    ASSERT_EQ(root.Run({"commit", kuid}).exitCode, 0);
  }
  // Names the daemon gives are lower-cased.
  const ProcessResult r = root.Run({"Authors"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "alice smith\n" + kOK);
}

// The creator of an asset is its KUID's user: the maker's ids and the
// special ones are named by fixed rules, whatever author the asset gives.
TEST(KeywordsAuthorsTest, AuthorsNamesEachKindOfCreator) {
  const struct {
    const char* kuid;
    const char* line;
  } cases[] = {
      {"<kuid:523:42>", "Mirel\n"},     // an id of the maker's own
      {"<kuid:-5:42>", "Mirel\n"},      // a negative user
      {"<kuid:-2:42>", "unknown\n"},    // the user nobody knows
      {"<kuid:0:42>", "-\n"},           // no user
      {"<kuid:4711:42>", "bob jones\n"},  // an ordinary user: the daemon's name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kuid);
    InstallationRoot root;
    ASSERT_NE(root.StartDaemon(), 0u);
    ASSERT_TRUE(root.WriteFile("work/asset/config.txt", std::string("kuid ") + c.kuid +
                                                            "\nusername \"Shed\"\nkind scenery\nauthor \"Bob Jones\"\n"));
    ASSERT_EQ(root.Run({"installfrompath", root.Join("work/asset")}).exitCode, 0);
    const ProcessResult r = root.Run({"authors"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, c.line + kOK);
  }
}

// An ordinary user's name follows the asset when its author changes.
TEST(KeywordsAuthorsTest, AuthorsFollowAChangedAuthor) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  ASSERT_TRUE(root.WriteFile("work/asset/config.txt",
                             "kuid <kuid:4711:42>\nusername \"Shed\"\nkind scenery\nauthor \"Bob Jones\"\n"));
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/asset")}).exitCode, 0);
  EXPECT_EQ(root.Run({"authors"}).out, "bob jones\n" + kOK);
  ASSERT_EQ(root.Run({"edit", "<kuid:4711:42>"}).exitCode, 0);
  const std::string config = "UserData/editing/kuid 4711 42/config.txt";
  std::string text = root.ReadFile(config);
  const size_t at = text.find("Bob Jones");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 9, "Carol King");
  ASSERT_TRUE(root.WriteFile(config, text));
  ASSERT_EQ(root.Run({"commit", "<kuid:4711:42>"}).exitCode, 0);
  EXPECT_EQ(root.Run({"authors"}).out, "carol king\n" + kOK);
}

}  // namespace
