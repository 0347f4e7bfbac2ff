// Input the tool cannot act on is never taken without a word: a second
// folder of one KUID in a walk, an asset's KUID no command could name,
// package members that cannot be written where they belong, arguments past
// the one a command reads, names that would split a message over lines.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/TDBTagHandle.h"
#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"

namespace {

namespace fs = std::filesystem;

using e2e::Error;
using e2e::kOK;
using e2e::Row;
using e2e::RunRows;

std::string Scenery(const std::string& kuid, const std::string& name) {
  return "kuid " + kuid + "\nusername \"" + name + "\"\nkind scenery\n";
}

std::string Ignored(const std::string& argument) {
  return "! <NULL> : Only the first argument is used; '" + argument + "' was ignored.\n";
}

// Each command that reads one argument does with it what it always did,
// and says which of the others it left alone.
TEST(NothingTakenSilentlyTest, ArgumentsPastTheFirstAreNamedAsIgnored) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  e2e::InstallSamples(root);
  const std::string warned = "OK (0 Errors, 1 Warnings)\n";
  const std::vector<Row> rows = {
      {{"delete", "<kuid:1000:1>", "<kuid:1000:2>"}, 0, Ignored("<kuid:1000:2>") + warned},
      {{"status", "<kuid:1000:1>", "<kuid:1000:2>"}, 255,
       Ignored("<kuid:1000:2>") + "- <kuid:1000:1> : Unknown AssetID.\nOK (1 Errors, 1 Warnings)\n"},
      {{"revert", "<kuid:1000:2>", "<kuid:1000:1>"}, 255,
       Ignored("<kuid:1000:1>") + "- <kuid:1000:2> : The asset is not open for edit.\nOK (1 Errors, 1 Warnings)\n"},
      {{"validate", "<kuid:1000:2>", "<kuid:1000:1>"}, 0, Ignored("<kuid:1000:1>") + warned},
      {{"backupkeywords", root.Join("a.dat"), "b.dat"}, 0, Ignored("b.dat") + warned},
      {{"listbuilds", root.Join("builds.txt"), "more.txt"}, 0, Ignored("more.txt") + warned},
  };
  RunRows(root, rows);
  EXPECT_FALSE(root.ReadFile("a.dat").empty());
  EXPECT_FALSE(root.ReadFile("builds.txt").empty());
  EXPECT_FALSE(fs::exists(root.Join("bin/b.dat")));
  EXPECT_FALSE(fs::exists(root.Join("bin/more.txt")));

  // Several are named in the one warning; the dump is the first one's.
  const ProcessResult printed = root.Run({"printconfig", "<kuid:1000:2>", "x", "y"});
  EXPECT_EQ(printed.exitCode, 0);
  EXPECT_EQ(printed.out.rfind("+ Start of <kuid:1000:2> dump\n", 0), 0u) << printed.out;
  const std::string tail = "! <NULL> : Only the first argument is used; 'x', 'y' were ignored.\n" + warned;
  ASSERT_GE(printed.out.size(), tail.size());
  EXPECT_EQ(printed.out.substr(printed.out.size() - tail.size()), tail) << printed.out;
}

// Two folders of a walk name one KUID: the first is installed, the second
// is an error naming both, and the first stays what the asset is.
TEST(NothingTakenSilentlyTest, AWalkInstallsEachKuidOnce) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  ASSERT_TRUE(root.WriteFile("work/dup/shed/config.txt", Scenery("<kuid:-1:5>", "Shed NEW")));
  ASSERT_TRUE(root.WriteFile("work/dup/shed-old/config.txt", Scenery("<kuid:-1:5>", "Shed OLD")));
  ASSERT_TRUE(root.WriteFile("work/dup/shed-old/old.txt", "old bytes"));
  ASSERT_TRUE(root.WriteFile("work/dup/tower/config.txt", Scenery("<kuid:-1:6>", "Tower")));
  RunRows(root, {{{"installfrompath", root.Join("work/dup")}, 0,
                  "+ <kuid:-1:5> : Installed.\n- <kuid:-1:5> : In '" + root.Join("work/dup/shed-old") +
                      "': the kuid is also that of '" + root.Join("work/dup/shed") +
                      "', installed by this walk; this folder was not installed.\n"
                      "+ <kuid:-1:6> : Installed.\nOK (1 Errors, 0 Warnings)\n"}});
  EXPECT_EQ(root.ReadFile("UserData/local/kuid -1 5/config.txt"), Scenery("<kuid:-1:5>", "Shed NEW"));
  EXPECT_FALSE(fs::exists(root.Join("UserData/local/kuid -1 5/old.txt")));
  // A later walk is a new one: it replaces the asset as any install does.
  RunRows(root, {{{"installfrompath", root.Join("work/dup/shed-old")}, 0, "+ <kuid:-1:5> : Installed.\n" + kOK}});
  EXPECT_EQ(root.ReadFile("UserData/local/kuid -1 5/old.txt"), "old bytes");
}

// An asset's own kuid must be one the commands can name; elsewhere in a
// configuration the lenient reading stays.
TEST(NothingTakenSilentlyTest, AnAssetsOwnKuidIsOneTheCommandsName) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const std::string noKuid = "': Missing or invalid kuid in config.\n";
  ASSERT_TRUE(root.WriteFile("work/walk/a/config.txt", Scenery("<kuid:523:oops>", "Oops")));
  ASSERT_TRUE(root.WriteFile("work/walk/b/config.txt", Scenery("<kuid2:523:-4:1>", "Minus")));
  ASSERT_TRUE(root.WriteFile("work/walk/c/config.txt",
                             Scenery("<kuid:523:7>", "Lenient") + "kuid-table\n{\n  0 <523:8>\n  1 <kuid:523:oops>\n}\n"));
  RunRows(root, {{{"installfrompath", root.Join("work/walk")}, 0,
                  "- <NULL> : In '" + root.Join("work/walk/a") + noKuid + "- <NULL> : In '" + root.Join("work/walk/b") +
                      noKuid + "+ <kuid:523:7> : Installed.\nOK (2 Errors, 0 Warnings)\n"}});
  RunRows(root, {{{"searchbycategory"}, 0,
                  "+ 1 : assets matching the specified criteria\n+ #0 : <kuid:523:7>\n" + kOK}});
  EXPECT_EQ(root.ReadFile("UserData/local/kuid 523 7/config.txt"), root.ReadFile("work/walk/c/config.txt"));

  // Nor through a package, by the daemon's install or the tool's own.
  TDBTagHandle package;
  ASSERT_TRUE(
      AddAssetFolderToCDP(package, Zun::PString(), Zun::FilePath(root.Join("work/walk/a").c_str()), true).IsNull());
  const std::string path = root.Join("work/Oops.cdp");
  ASSERT_TRUE(SaveCDPFile(package, Zun::FilePath(path.c_str())).IsNull());
  RunRows(root, {
                    {{"installcdp", path}, 255, Error("Missing or invalid kuid in config.")},
                    {{"vrqparse", path}, 255,
                     "- <NULL> : Unable to add content as it doesnt not contain a valid KUID\n"
                     "- <NULL> : Aborted processing\nOK (2 Errors, 0 Warnings)\n"},
                    {{"searchbycategory"}, 0,
                     "+ 1 : assets matching the specified criteria\n+ #0 : <kuid:523:7>\n" + kOK},
                });
  // An edit copy committed under such a kuid keeps the asset as it was.
  ASSERT_EQ(root.Run({"edit", "<kuid:523:7>"}).exitCode, 0);
  ASSERT_TRUE(root.WriteFile("UserData/editing/kuid 523 7/config.txt", Scenery("<kuid:523:oops>", "Oops")));
  const ProcessResult committed = root.Run({"commit", "<kuid:523:7>"});
  EXPECT_EQ(committed.exitCode, 255);
  EXPECT_NE(committed.out.find("- <kuid:523:7> : Missing or invalid kuid in config.\n"), std::string::npos)
      << committed.out;
  RunRows(root, {{{"searchbycategory"}, 0,
                  "+ 1 : assets matching the specified criteria\n+ #0 : <kuid:523:7>\n" + kOK}});
  EXPECT_EQ(root.ReadFile("UserData/local/kuid 523 7/config.txt"), root.ReadFile("work/walk/c/config.txt"));
}

// A name holding a control character is shown with it escaped, so every
// message stays on its one line.
TEST(NothingTakenSilentlyTest, ControlCharactersInNamesAreEscaped) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  ASSERT_TRUE(root.WriteFile("work/bridge/config.txt", Scenery("<kuid:523:500>", "Bridge")));
  ASSERT_TRUE(root.WriteFile("work/bridge/we\nird.tga", "bytes"));
  ASSERT_TRUE(root.WriteFile("work/bridge/tab\tbed.tga", "bytes"));
  ASSERT_TRUE(root.WriteFile("work/bad\x01name\r/config.txt", "username \"No kuid\"\n"));
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/bridge")}).exitCode, 0);
  RunRows(root, {
                    {{"createcdp", root.Join("work/Out.cdp"), "<kuid:523:500>"}, 0,
                     "! <kuid:523:500> : tab\\tbed.tga is not carried by packages: a package cannot hold its name.\n"
                     "! <kuid:523:500> : we\\nird.tga is not carried by packages: a package cannot hold its name.\n"
                     "OK (0 Errors, 2 Warnings)\n"},
                    {{"installfrompath", root.Join("work/bad\x01name\r")}, 255,
                     Error("In '" + root.Join("work/bad\\x01name\\r") + "': Missing or invalid kuid in config.")},
                    {{"installcdp", root.Join("work/no\nsuch.cdp")}, 255,
                     Error("The file '" + root.Join("work/no\\nsuch.cdp") + "' does not exist.")},
                });
}

// What repair found wrong with an asset, validate finds too, until the
// configuration is mended and repair has read it again.
TEST(NothingTakenSilentlyTest, ValidateReportsWhatRepairMarkedFaulty) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  e2e::InstallSamples(root);
  const std::string config = "UserData/local/kuid 1000 1/config.txt";
  const std::string mended = root.ReadFile(config);
  std::string foreign = mended;
  ASSERT_EQ(foreign.find("<kuid:1000:1>"), foreign.rfind("<kuid:1000:1>"));
  foreign.replace(foreign.find("<kuid:1000:1>"), 13, "<kuid:1000:9>");
  ASSERT_TRUE(root.WriteFile(config, foreign));

  ProcessResult r = root.Run({"repairdatabase"});
  EXPECT_NE(r.out.find("- <kuid:1000:1> : The asset's configuration names <kuid:1000:9>, not this asset; marked faulty.\n"),
            std::string::npos)
      << r.out;
  r = root.Run({"status", "<kuid:1000:1>"});
  EXPECT_NE(r.out.find("F"), std::string::npos) << r.out;
  RunRows(root, {{{"validate", "<kuid:1000:1>"}, 255,
                  Error("The asset's configuration names <kuid:1000:9>, not this asset.", "<kuid:1000:1>")}});

  // Mended, and read again by repair: the mark goes and validate passes.
  ASSERT_TRUE(root.WriteFile(config, mended));
  r = root.Run({"repairdatabase"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  RunRows(root, {{{"validate", "<kuid:1000:1>"}, 0, kOK}});
  r = root.Run({"status", "<kuid:1000:1>"});
  EXPECT_EQ(r.out.find("F"), std::string::npos) << r.out;

  // Or mended in an edit copy and committed.
  ASSERT_TRUE(root.WriteFile(config, foreign));
  ASSERT_EQ(root.Run({"repairdatabase"}).exitCode, 255);
  ASSERT_EQ(root.Run({"edit", "<kuid:1000:1>"}).exitCode, 0);
  ASSERT_TRUE(root.WriteFile("UserData/editing/kuid 1000 1/config.txt", mended));
  RunRows(root, {{{"commit", "<kuid:1000:1>"}, 0, kOK}, {{"validate", "<kuid:1000:1>"}, 0, kOK}});
  r = root.Run({"status", "<kuid:1000:1>"});
  EXPECT_EQ(r.out.find("F"), std::string::npos) << r.out;
}

// Runs of one consist list at once make each train's consist once between
// them, and each run names the KUID it made for each train it made.
TEST(NothingTakenSilentlyTest, ConsistsImportedAtOnceAreMadeOnce) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  ASSERT_TRUE(root.WriteFile("work/trains.txt",
                             "train-0 { name \"Express\" list { car-0 <kuid:1000:1> num-0 1 dir-0 0 } }\n"
                             "train-1 { name \"Local\" list { car-0 <kuid:1000:2> num-0 2 dir-0 1 } }\n"));
  ProcessOptions inWork;
  inWork.workingDir = root.Join("work");
  std::vector<std::future<ProcessResult>> runs;
  for (int i = 0; i < 4; ++i)
    runs.push_back(std::async(std::launch::async, [&] { return root.Run({"importconsists", "trains.txt"}, inWork); }));
  std::string made;
  for (std::future<ProcessResult>& run : runs) {
    const ProcessResult r = run.get();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - kOK.size()), kOK) << r.out;
    made += r.out.substr(0, r.out.size() - kOK.size());
  }
  // Each train once, whichever run made it.
  EXPECT_EQ(e2e::Count(made, "\n"), 2u) << made;
  EXPECT_EQ(e2e::Count(made, " : Express\n"), 1u) << made;
  EXPECT_EQ(e2e::Count(made, " : Local\n"), 1u) << made;
  EXPECT_EQ(e2e::Count(made, "+ <kuid:-1:1> : "), 1u) << made;
  EXPECT_EQ(e2e::Count(made, "+ <kuid:-1:2> : "), 1u) << made;
  RunRows(root, {{{"searchbycategory", "CN"}, 0,
                  "+ 2 : assets matching the specified criteria\n+ #0 : <kuid:-1:1>\n+ #1 : <kuid:-1:2>\n" + kOK}});

  // A train added to the list later is the only one made by the next run.
  ASSERT_TRUE(root.WriteFile("work/trains.txt", root.ReadFile("work/trains.txt") +
                                                    "train-2 { name \"Goods\" list { car-0 <kuid:1000:1> } }\n"));
  RunRows(root, {{{"importconsists", "trains.txt"}, 0, "+ <kuid:-1:3> : Goods\n" + kOK}}, inWork);
}

}  // namespace
