// Input the tool cannot act on is never taken without a word: a second
// folder of one KUID in a walk, an asset's KUID no command could name,
// package members that cannot be written where they belong, arguments past
// the one a command reads, names that would split a message over lines.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "soup/ACSRawDataCore.h"
#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/TDBContainerTag.h"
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

  // Nor by a repair that finds such a folder in local.
  ASSERT_TRUE(root.WriteFile("UserData/local/odd/config.txt", Scenery("<kuid:523:oops>", "Odd")));
  const ProcessResult repaired = root.Run({"repairdatabase", "extended"});
  EXPECT_NE(repaired.out.find("! <NULL> : The folder \"odd\" in local names no asset by a valid kuid; left as it "
                              "is.\n"),
            std::string::npos)
      << repaired.out;
  RunRows(root, {{{"searchbycategory"}, 0,
                  "+ 1 : assets matching the specified criteria\n+ #0 : <kuid:523:7>\n" + kOK}});

  // Nor through a package, by the daemon's install or the tool's own.
  TDBTagHandle package;
  ASSERT_TRUE(
      AddAssetFolderToCDP(package, Zun::PString(), Zun::FilePath(root.Join("work/walk/a").c_str()), true).IsNull());
  const std::string path = root.Join("work/Oops.cdp");
  ASSERT_TRUE(SaveCDPFile(package, Zun::FilePath(path.c_str())).IsNull());
  RunRows(root, {
                    {{"installcdp", path}, 255, Error("In '" + path + "': Missing or invalid kuid in config.")},
                    {{"vrqparse", path}, 255,
                     Error("The package '" + path +
                           "' cannot be read: Unable to add content as it doesnt not contain a valid KUID")},
                    {{"searchbycategory"}, 0,
                     "+ 1 : assets matching the specified criteria\n+ #0 : <kuid:523:7>\n" + kOK},
                });
  // An edit copy committed under such a kuid keeps the asset as it was.
  ASSERT_EQ(root.Run({"edit", "<kuid:523:7>"}).exitCode, 0);
  ASSERT_TRUE(root.WriteFile("UserData/editing/kuid 523 7/config.txt", Scenery("<kuid:523:oops>", "Oops")));
  const ProcessResult committed = root.Run({"commit", "<kuid:523:7>"});
  EXPECT_EQ(committed.exitCode, 255);
  EXPECT_NE(committed.out.find("- <kuid:523:7> : The kuid in config.txt is <kuid:523:-1>, not this asset's.\n"),
            std::string::npos)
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
  // The validator's findings name files the same way.
  ASSERT_TRUE(root.WriteFile("work/wall/config.txt",
                             "kuid <kuid:523:501>\nusername \"Wall\"\nkind scenery\nkorvex-build 3.1\n"));
  ASSERT_TRUE(root.WriteFile("work/wall/old\nwall.texture", "ZURF"));
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/wall")}).exitCode, 0);
  const ProcessResult validated = root.Run({"validate", "<kuid:523:501>"});
  EXPECT_NE(validated.out.find(
                "- <kuid:523:501> : The compiled texture 'old\\nwall.texture' has no texture description beside it.\n"),
            std::string::npos)
      << validated.out;
  EXPECT_EQ(validated.out.find("old\n"), std::string::npos) << validated.out;
  // And the compiler's.
  ASSERT_TRUE(root.WriteFile("work/odd\nname.gs", "class A {\n  void f(void) { x = ; }\n};\n"));
  const ProcessResult compiled = root.Run({"compile", root.Join("work/odd\nname.gs")});
  EXPECT_NE(compiled.out.find("odd\\nname.gs(2) : "), std::string::npos) << compiled.out;
  EXPECT_NE(compiled.out.find(".. while compiling 'odd\\nname.gs'"), std::string::npos) << compiled.out;
  EXPECT_EQ(compiled.out.find("odd\n"), std::string::npos) << compiled.out;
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
  // The cars are installed, so no run has a car to warn of.
  e2e::InstallSamples(root);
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

// A package of one asset with a good file and a member of the given name.
void SavePackageWithMember(const std::string& path, const KUID& kuid, const std::string& member) {
  TDBTagHandle files;
  files.EnsureContainer();
  for (const std::string& name : {std::string("good.txt"), member}) {
    const std::string bytes = "bytes of " + name;
    TDBTagHandle file;
    CreateInMemoryTag(file, kSoupTypeBinary,
                      ACSRawDataCore::NewRawDataFromBytes(bytes.data(), static_cast<uint32_t>(bytes.size())));
    files->AddChild(Zun::PString(name.c_str()), file);
  }
  TDBTagHandle entry, package;
  entry.SetKUID(Zun::PString("kuid"), kuid);
  entry.SetString(Zun::PString("kind"), Zun::PString("scenery"));
  entry.SetString(Zun::PString("username"), Zun::PString("Member"));
  entry.SetContainer(Zun::PString("files"), files);
  ASSERT_TRUE(AddAssetToCDP(package, entry).IsNull());
  ASSERT_TRUE(SaveCDPFile(package, Zun::FilePath(path.c_str())).IsNull());
}

// A member whose name would put it outside its asset, or nowhere a file of
// an asset may be, is an error naming it, and the asset is not installed
// without it.
TEST(NothingTakenSilentlyTest, AMemberThatCannotBeWrittenWhereItBelongsIsNamed) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  fs::create_directories(root.Join("work"));
  int n = 0;
  for (const std::string member : {"../aa.txt", "/a/b.im", "..\\aa.txt", "a/../../b", "tex/../../../x.tga"}) {
    SCOPED_TRACE(member);
    const std::string package = root.Join("work/member" + std::to_string(n) + ".cdp");
    const std::string asset = "<kuid:523:" + std::to_string(800 + n) + ">";
    SavePackageWithMember(package, KUID(523, 800 + n++), member);
    const std::string refused =
        "In '" + package + "': The package member '" + member + "' cannot be written in its asset under that name.";
    RunRows(root, {
                      {{"installcdp", package}, 255, Error(refused, asset)},
                      {{"vrqparse", package}, 255, Error(refused, asset)},
                      {{"status", asset}, 255, Error("Unknown AssetID.", asset)},
                  });
  }
  EXPECT_FALSE(fs::exists(root.Join("aa.txt")));
  EXPECT_FALSE(fs::exists(root.Join("UserData/aa.txt")));
}

// A fifo in an asset is left out of its package with a warning, as a link is.
TEST(NothingTakenSilentlyTest, APipeInAnAssetIsWarnedOfWhenPacked) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  ASSERT_TRUE(root.WriteFile("work/bridge/config.txt", Scenery("<kuid:523:500>", "Bridge")));
  ASSERT_TRUE(root.WriteFile("work/bridge/stone.tga", "bytes"));
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/bridge")}).exitCode, 0);
  ASSERT_EQ(::mkfifo(root.Join("UserData/local/kuid 523 500/pipe.tga").c_str(), 0600), 0);
  ProcessOptions soon;
  soon.timeoutMs = 60000;
  const ProcessResult r = root.Run({"createcdp", root.Join("work/Out.cdp"), "<kuid:523:500>"}, soon);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "! <kuid:523:500> : pipe.tga is not carried by packages: it is not a regular file.\n"
                   "OK (0 Errors, 1 Warnings)\n");
}

// Every file below folder, by its path inside it, with its bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    files[fs::relative(it->path(), folder).string()] =
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return files;
}

// A walk of 300 folders, a third of them broken in each of the ways above,
// installs every good asset as its folder holds it and names every broken
// folder in one line.
TEST(NothingTakenSilentlyTest, AWalkOfManyFoldersInstallsEveryGoodAssetWhole) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const std::string walk = root.Join("work/walk");
  std::string expectedErrors;
  std::vector<std::string> good;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "asset" + std::to_string(1000 + i);
    const std::string kuid = "<kuid:523:" + std::to_string(1000 + i) + ">";
    good.push_back(name);
    ASSERT_TRUE(root.WriteFile("work/walk/" + name + "/config.txt", Scenery(kuid, "Asset " + std::to_string(i))));
    std::string bytes;
    for (int b = 0; b < 300 + i * 37; ++b) bytes += static_cast<char>((b * 131 + i * 7) & 0xFF);
    ASSERT_TRUE(root.WriteFile("work/walk/" + name + "/stone.tga", bytes));
    ASSERT_TRUE(root.WriteFile("work/walk/" + name + "/tex/deep/" + std::to_string(i) + ".txt", "text " + name));
  }
  for (int i = 0; i < 100; ++i) {
    const std::string n = std::to_string(i);
    const std::string twin = "asset" + std::to_string(1000 + i * 2);
    switch (i % 5) {
      case 0: {  // a copy of a good folder, sorted after it, changed
        const std::string folder = twin + " - copy";
        ASSERT_TRUE(root.WriteFile("work/walk/" + folder + "/config.txt",
                                   Scenery("<kuid:523:" + std::to_string(1000 + i * 2) + ">", "Copy " + n)));
        ASSERT_TRUE(root.WriteFile("work/walk/" + folder + "/stone.tga", "copied " + n));
        break;
      }
      case 1:  // a kuid no command could name
        ASSERT_TRUE(root.WriteFile("work/walk/oops" + n + "/config.txt", Scenery("<kuid:523:oops" + n + ">", "Oops")));
        break;
      case 2:  // no kuid at all
        ASSERT_TRUE(root.WriteFile("work/walk/none" + n + "/config.txt", "username \"None\"\nkind scenery\n"));
        break;
      case 3:  // a name holding a line break, and a kuid of no number
        ASSERT_TRUE(root.WriteFile("work/walk/line\nbreak" + n + "/config.txt", Scenery("<kuid2:523:-" + n + ":1>", "B")));
        break;
      case 4:  // a configuration that is a pipe
        fs::create_directories(walk + "/pipe" + n);
        ASSERT_EQ(::mkfifo((walk + "/pipe" + n + "/config.txt").c_str(), 0600), 0);
        break;
    }
  }
  ProcessOptions patient;
  patient.timeoutMs = 600000;
  const ProcessResult r = root.Run({"installfrompath", walk}, patient);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(e2e::Count(r.out, " : Installed.\n"), 200u);
  EXPECT_EQ(e2e::Count(r.out, "\n- "), 100u);
  EXPECT_EQ(e2e::Count(r.out, "', installed by this walk; this folder was not installed.\n"), 20u);
  EXPECT_EQ(e2e::Count(r.out, "': Missing or invalid kuid in config.\n"), 60u);
  EXPECT_EQ(e2e::Count(r.out, "': Missing or unreadable config.txt: config.txt is not a regular file.\n"), 20u);
  EXPECT_EQ(e2e::Count(r.out, "\n"), 301u) << "one line a message";
  EXPECT_NE(r.out.find("OK (100 Errors, 0 Warnings)\n"), std::string::npos);
  for (const std::string& name : good) {
    const std::string installed = "UserData/local/kuid 523 " + name.substr(5);
    EXPECT_EQ(FilesBelow(root.Join(installed)), FilesBelow(walk + "/" + name)) << name;
  }
  RunRows(root, {{{"status", "<kuid:523:oops1>"}, 255, Error("Invalid AssetID.")}});
}

}  // namespace
