// Every command word run as a user runs it, against the real daemon in a
// temporary root: arguments -> exit status, standard output (the results
// log included), and what the daemon holds afterwards, read back through
// the tool.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "soup/ACSRawDataCore.h"
#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/KUIDForms.h"
#include "soup/TDBContainerTag.h"
#include "soup/TDBTagHandle.h"
#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/e2e/OneFilePackage.h"
#include "tests/support/Noise.h"

namespace {

using e2e::Error;
using e2e::kOK;
using e2e::Row;
using e2e::RunAfterClosingTheDaemon;
using e2e::RunRows;

const char kTrains[] =
    "train-0\n{\n  name \"Red Express\"\n  list\n  {\n    car-0 <kuid:10:20>\n    num-0 3\n    dir-0 1\n"
    "    car-1 <kuid:10:21>\n    car-2 <kuid:10:20>\n  }\n}\n"
    "train-1\n{\n  name \"Blue\"\n}\n"
    "train-2\n{\n  name \"Green\"\n  list\n  {\n    car-0 <kuid:10:22>\n  }\n}\n";

// What importing kTrains says in a root that holds none of its cars, with
// the consists made for the user.
std::string TrainsImported(const std::string& user) {
  const std::string red = "<kuid:" + user + ":1>", green = "<kuid:" + user + ":2>";
  return "! " + red + " : The car <kuid:10:20> is not installed.\n! " + red +
         " : The car <kuid:10:21> is not installed.\n+ " + red +
         " : Red Express\n! <NULL> : The train 'train-1' has no list of cars; no consist was made of it.\n! " + green +
         " : The car <kuid:10:22> is not installed.\n+ " + green + " : Green\nOK (0 Errors, 4 Warnings)\n";
}

// Writes the consists file into work/ and gives the options that run the
// tool from there.
ProcessOptions InWorkWithTrains(InstallationRoot& root) {
  EXPECT_TRUE(root.WriteFile("work/trains.txt", kTrains));
  ProcessOptions inWork;
  inWork.workingDir = root.Join("work");
  return inWork;
}

TEST(CommandTableTest, EveryMissingArgumentHasItsMessage) {
  InstallationRoot root;
  const std::vector<Row> rows = {
      {{"InstallCDP"}, 255, Error("Missing input filepath parameter.")},
      {{"installFromPath"}, 255, Error("Missing input path parameter.")},
      {{"IMPORTCONSISTS"}, 255, Error("Missing input path parameter.")},
      {{"Edit"}, 255, Error("Missing AssetID parameter.")},
      {{"PrintConfig"}, 255, Error("Missing AssetID parameter.")},
      {{"Commit"}, 255, Error("Missing AssetID parameter.")},
      {{"reVert"}, 255, Error("Missing AssetID parameter.")},
      {{"Delete"}, 255, Error("Missing AssetID parameter.")},
      {{"CompressTexture"}, 255, Error("Missing AssetID parameter.")},
      {{"STATUS"}, 255, Error("Missing AssetID parameter.")},
      {{"Validate"}, 255, Error("Missing AssetID parameter.")},
      {{"InstallFromVrq"}, 255, Error("Missing AssetID parameter.")},
      {{"SetLanguage"}, 255, Error("Missing input langauge id parameter.")},
      {{"Compile"}, 255, Error("Invalid file path.")},
      {{"Encrypt"}, 255, Error("Invalid file path.")},
      {{"ListBuilds"}, 255, Error("Missing path parameter.")},
      {{"CreateCDP"}, 255, Error("Missing output path parameter.")},
      {{"VrqParse"}, 255, Error("Missing CDP filepath.")},
      {{"SearchByCategory", "-a"}, 255, Error("Missing category parameter.")},
      // An empty argument counts as missing.
      {{"status", ""}, 255, Error("Missing AssetID parameter.")},
  };
  RunRows(root, rows);
}

TEST(CommandTableTest, WordsThatNeedNoAssets) {
  InstallationRoot root;
  const std::string invalid =
      "- <NULL> : Invalid argument, please check the help for the list of valid argument\n"
      "OK (1 Errors, 0 Warnings)\n";
  const std::vector<Row> rows = {
      {{"Version"}, 0, "Build 45607\n" + kOK},
      {{"installedversionlo"}, 84, kOK},
      {{"InstalledVersionHi"}, 1, kOK},
      {{"installedbuildnumberlo"}, 39, kOK},
      {{"installedbuildnumberhi"}, 178, kOK},
      // Values beyond an exit status's eight bits are printed as well.
      {{"installedversion"}, 340 & 255, "340\n" + kOK},
      {{"InstalledBuildNumber"}, 45607 & 255, "45607\n" + kOK},
      {{"Echo", "A", "b c"}, 0, "A b c \n" + kOK},
      {{"nosuchword"}, 255, invalid},
      // Three arguments: the word matches nothing.
      {{"registeraccount", "me"}, 255, invalid},
      {{"RegisterAccount", "Me", "Secret"}, 0, kOK},
      {{"setlanguage", "Fr"}, 0, kOK},
      {{"setlanguage", "xx"}, 255, Error("Unknown language code.")},
      // A KUID that does not parse reaches no request.
      {{"status", "1:2"}, 255, Error("Invalid AssetID.")},
      {{"delete", "nonsense"}, 255, Error("Invalid AssetID.")},
      {{"commit", "<kuid:1>"}, 255, Error("Invalid AssetID.")},
      {{"status", "<KUID:7:8>"}, 255, Error("Unknown AssetID.", "<kuid:7:8>")},
      {{"printconfig", "<kuid:7:8>"}, 255, Error("Asset is not local.", "<kuid:7:8>")},
      {{"edit", "<kuid:7:8>"}, 255, Error("Unknown AssetID.", "<kuid:7:8>")},
      {{"createcdp", "out.zip", "<kuid:7:8>"}, 255, Error("The output filename must have a .cdp extension.")},
      {{"createcdp", "Out.cdp", "bad", "1:2"}, 255, Error("Invalid AssetID.")},
      {{"createcdp", "Out.cdp", "1:2"}, 255, Error("Asset is not local.", "<kuid:1:2>")},
      {{"installfrompath", "no/such/folder"}, 255, Error("The folder '" + root.Join("bin/no/such/folder") + "' does not exist.")},
      {{"importconsists", "no-such-list.txt"}, 255,
       Error("Invalid input path 'no-such-list.txt': No such file or directory.")},
      {{"encrypt", "not-a-script.txt"}, 255, Error("Invalid file path.")},
      {{"encrypt", "missing.gs"}, 255, Error("Invalid file path.")},
      // No asset at all: no line, no message.
      {{"searchbycategory"}, 255, kOK},
      {{"authors"}, 0, kOK},
  };
  RunRows(root, rows);
}

TEST(CommandTableTest, ScriptWordsWorkFromTheCallersFolder) {
  InstallationRoot root;
  ASSERT_TRUE(root.WriteFile("work/Src/Hello.gs", "include \"gs.gs\"\nclass Hello isclass GameObject\n{\n};\n"));
  ProcessOptions inWork;
  inWork.workingDir = root.Join("work");
  ASSERT_TRUE(root.WriteFile("work/Src/Twice.gs", "class Twice\n{\n  public int Of(int x) { return x * 2; }\n};\n"));
  ProcessResult r = root.Run({"encrypt", "Src/Hello.gs"}, inWork);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(std::filesystem::exists(root.Join("work/Src/Hello.gse")));
  r = root.Run({"Compile", "Src/Twice.gs"}, inWork);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, kOK);
  EXPECT_TRUE(std::filesystem::exists(root.Join("work/Src/Twice.gsl")));
  // The batch goes on in the program's folder after each script word, so
  // a relative output of listbuilds lands there.
  ASSERT_TRUE(root.WriteFile("work/batch.txt", "compile Src/NoSuch.gs\nlistbuilds builds.txt\n"));
  r = root.Run({std::string("@").append(root.Join("work/batch.txt"))}, inWork);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(root.ReadFile("bin/builds.txt").rfind("KadDaemon 45607", 0), 0u) << root.ReadFile("bin/builds.txt");
}

TEST(CommandTableTest, AssetWordsAgainstTheDaemon) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon("--kuid-user 500"), 0u);
  ASSERT_TRUE(root.WriteFile("work/Trains.txt", kTrains));
  ASSERT_TRUE(
      root.WriteFile("KeywordsDump.dat", "<kuid:500:1> \"steam,red\"\nnot-a-kuid \"x\"\n<kuid:500:oops> \"a\"\n"));
  ProcessOptions inWork;
  inWork.workingDir = root.Join("work");
  const std::string editing = root.Join("UserData/editing/kuid 500 1");
  const std::vector<Row> rows = {
      // The path keeps its case; the train without a list is left out.
      {{"ImportConsists", "Trains.txt"}, 0, TrainsImported("500")},
      {{"searchbycategory"}, 0,
       "+ 2 : assets matching the specified criteria\n+ #0 : <kuid:500:1>\n+ #1 : <kuid:500:2>\n" + kOK},
      // Installed, missing its cars, nothing else.
      {{"Status", "<KUID:500:1>"}, 0, "+ <kuid:500:1> : eIadlMf : CN : Red Express\n" + kOK},
      {{"generatekuid"}, 0, "<KUID2:500:3:0>\n" + kOK},
      {{"edit", "<kuid:500:1>"}, 0, "+ <kuid:500:1> : " + editing + "\n" + kOK},
      {{"status", "<kuid:500:1>"}, 0, "+ <kuid:500:1> : EIadlMf : CN : Red Express\n" + kOK},
      {{"revert", "<kuid:500:1>"}, 0, kOK},
      {{"status", "<kuid:500:1>"}, 0, "+ <kuid:500:1> : eIadlMf : CN : Red Express\n" + kOK},
      {{"commit", "<kuid:500:1>"}, 0, kOK},
      {{"createcdp", "Pack.cdp", "500:1"}, 0, kOK},
      // An asset that cannot go in fails the command and writes nothing.
      {{"createcdp", "Twice.cdp", "500:1", "<kuid:500:1>"}, 255,
       Error("Unable to add content as an item with KUID <kuid:500:1> is already present", "<kuid:500:1>")},
      {{"importkeywords"}, 0,
       "! <NULL> : Skipped keywords of \"not-a-kuid\", which is not an asset ID.\n"
       "! <NULL> : Skipped keywords of \"<kuid:500:oops>\", which is not an asset ID.\nOK (0 Errors, 2 Warnings)\n"},
      {{"backupkeywords", "Keys.txt"}, 0, kOK},
      {{"delete", "<kuid:500:2>"}, 0, kOK},
      {{"status", "<kuid:500:2>"}, 255, Error("Unknown AssetID.", "<kuid:500:2>")},
      {{"validate", "<kuid:500:1>"}, 0, kOK},
      {{"vrqdeleteall"}, 0, kOK},
      {{"searchbycategory"}, 255, kOK},
  };
  RunRows(root, rows, inWork);
  TDBTagHandle package;
  ASSERT_TRUE(OpenCDPFile(package, Zun::PString(), Zun::FilePath(root.Join("bin/Pack.cdp").c_str())).IsNull());
  ASSERT_EQ(GetCDPAssetsTable(package), 1u);
  EXPECT_NE(FindCDPAssetEntry(package, KUID(500, 1, 0)), kCDPEntryNotFound);
  EXPECT_FALSE(std::filesystem::exists(root.Join("bin/Twice.cdp")));
  const std::string keys = root.ReadFile("bin/Keys.txt");
  EXPECT_NE(keys.find("<kuid:500:1>"), std::string::npos) << keys;
  EXPECT_NE(keys.find("\"steam,red\""), std::string::npos) << keys;
  EXPECT_NE(keys.find("<kuid:500:2>"), std::string::npos) << keys;
  EXPECT_LT(keys.find("<kuid:500:1>"), keys.find("<kuid:500:2>"));
}

// A daemon left to its own user number: what it issues survives the tool's
// config.txt, and a second import finds the first one's consists.
TEST(CommandTableTest, ConsistsImportOnceOnADefaultDaemon) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const ProcessOptions inWork = InWorkWithTrains(root);
  const std::string both = "+ 2 : assets matching the specified criteria\n+ #0 : <kuid:-1:1>\n+ #1 : <kuid:-1:2>\n" + kOK;
  const std::vector<Row> rows = {
      {{"importconsists", "trains.txt"}, 0, TrainsImported("-1")},
      {{"searchbycategory"}, 0, both},
      {{"searchbycategory", "CN"}, 0, both},
      {{"importconsists", "trains.txt"},
       0,
       "! <NULL> : The train 'train-1' has no list of cars; no consist was made of it.\nOK (0 Errors, 1 Warnings)\n"},
      {{"searchbycategory"}, 0, both},
  };
  RunRows(root, rows, inWork);
  const std::string config = root.ReadFile("UserData/local/kuid -1 1/config.txt");
  EXPECT_NE(config.find("<kuid:-1:1>"), std::string::npos) << config;
}

// A list that is no consist list, or a train that cannot become a consist,
// is named and fails the command; a car that is no asset ID is left out of
// its consist and one that is not installed stays in it, each with a
// warning naming it.
TEST(CommandTableTest, ConsistListsSayWhatTheyCouldNotTake) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  e2e::InstallSamples(root);
  const std::filesystem::path fixtures = std::filesystem::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/consists";
  std::filesystem::create_directories(root.Join("work"));
  for (const char* name : {"cars.txt", "utf16.txt"})
    std::filesystem::copy_file(fixtures / name, std::filesystem::path(root.Join("work")) / name);
  ASSERT_TRUE(root.WriteFile("work/noise.txt", TestNoise::Bytes(512, 91)));
  ProcessOptions inWork;
  inWork.workingDir = root.Join("work");
  const std::vector<Row> rows = {
      {{"importconsists", "noise.txt"}, 255, Error("The file 'noise.txt' is not a consist list: it holds no 'train-0'.")},
      {{"importconsists", "utf16.txt"},
       255,
       Error("The file 'utf16.txt' is UTF-16 text; a consist list is read as UTF-8 or Windows-1252 text only.")},
      {{"importconsists", "cars.txt"},
       255,
       "! <kuid:-1:1> : The car 'car-1' is not an asset ID; it was left out.\n"
       "! <kuid:-1:1> : The car <kuid:1000:99> is not installed.\n"
       "+ <kuid:-1:1> : Express\n"
       "- <NULL> : The train 'train-1' has no name; no consist was made of it.\n"
       "OK (1 Errors, 2 Warnings)\n"},
      {{"searchbycategory", "CN"}, 0, "+ 1 : assets matching the specified criteria\n+ #0 : <kuid:-1:1>\n" + kOK},
  };
  RunRows(root, rows, inWork);
  // The cars in order, the one left out closing no gap behind it.
  const ProcessResult r = root.Run({"printconfig", "<kuid:-1:1>"});
  std::string cars;
  for (const char* tag : {"car-kuid", "car-num", "car-dir"}) {
    for (size_t at = r.out.find(tag); at != std::string::npos; at = r.out.find(tag, at + 1)) {
      const size_t end = r.out.find_first_of("\r\n", at);
      std::string line = r.out.substr(at, end - at);
      line.erase(std::unique(line.begin(), line.end(), [](char a, char b) { return a == ' ' && b == ' '; }), line.end());
      cars += line + "\n";
    }
  }
  EXPECT_EQ(cars,
            "car-kuid <kuid:1000:1>\ncar-kuid <kuid:1000:99>\ncar-kuid <kuid:1000:1>\n"
            "car-num 4\ncar-num 0\ncar-num 0\ncar-dir 0\ncar-dir 1\ncar-dir 0\n")
      << r.out;
  EXPECT_EQ(r.out.find("car-3"), std::string::npos) << r.out;
}

// An expression longer than a request can carry finds nothing: sent as the
// empty text the wire makes of it, it would list every asset.
// A text the search request cannot carry is refused, not searched for as
// the empty text it would arrive as.
TEST(CommandTableTest, AnOverlongCategoryExpressionIsRefused) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const ProcessOptions inWork = InWorkWithTrains(root);
  const std::string tooLong = Error("The category text is too long: a search takes at most 65534 characters.");
  const std::vector<Row> rows = {
      {{"importconsists", "trains.txt"}, 0, TrainsImported("-1")},
      {{"searchbycategory", std::string(65534, 'X')}, 255, kOK},
      {{"searchbycategory", std::string(70000, 'X')}, 255, tooLong},
      {{"searchbycategory", "-a", std::string(70000, 'X')}, 255, tooLong},
      {{"searchbycategory", "CN"}, 0,
       "+ 2 : assets matching the specified criteria\n+ #0 : <kuid:-1:1>\n+ #1 : <kuid:-1:2>\n" + kOK},
  };
  RunRows(root, rows, inWork);
}

TEST(CommandTableTest, PrintConfigDumpsTheImportedConsist) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon("--kuid-user 7"), 0u);
  const ProcessOptions inWork = InWorkWithTrains(root);
  ASSERT_EQ(root.Run({"importconsists", "trains.txt"}, inWork).exitCode, 0);
  const ProcessResult r = root.Run({"printconfig", "<kuid:7:1>"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("+ Start of <kuid:7:1> dump\n", 0), 0u) << r.out;
  for (const char* part : {"\"consist\"", "\"Red Express\"", "car-2", "<kuid:10:21>", "kuid-table", "+ End of <kuid:7:1> dump\n"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;

  // Made older by hand: refused for upload with the lowest build named.
  ASSERT_EQ(root.Run({"edit", "<kuid:7:1>"}).exitCode, 0);
  const std::string configPath = "UserData/editing/kuid 7 1/config.txt";
  std::string config = root.ReadFile(configPath);
  const size_t build = config.find("3.1");
  ASSERT_NE(build, std::string::npos) << config;
  config.replace(build, 3, "2.69");
  ASSERT_TRUE(root.WriteFile(configPath, config));
  ASSERT_EQ(root.Run({"commit", "<kuid:7:1>"}).exitCode, 0);
  const ProcessResult refused = root.Run({"validate", "<kuid:7:1>"});
  EXPECT_EQ(refused.exitCode, 255);
  EXPECT_EQ(refused.out, Error("<kuid:7:1> was made for a build older than 2.7 and is obsolete.", "<kuid:7:1>"));
}

TEST(CommandTableTest, AuthorsListsEachCreatorOnce) {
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
TEST(CommandTableTest, AuthorsNamesEachKindOfCreator) {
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
TEST(CommandTableTest, AuthorsFollowAChangedAuthor) {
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

// Packages and asset folders go in through the daemon and read back as
// installed assets; a bad package changes nothing.
TEST(CommandTableTest, InstallWordsBringAssetsIn) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const std::filesystem::path fixtures = std::filesystem::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/cdp";
  std::filesystem::create_directories(root.Join("work/tree/locos"));
  TDBTagHandle package;
  ASSERT_TRUE(AddAssetFolderToCDP(package, Zun::PString(), Zun::FilePath((fixtures / "assets/bridge").c_str()), true)
                  .IsNull());
  ASSERT_TRUE(SaveCDPFile(package, Zun::FilePath(root.Join("work/Bridge.cdp").c_str())).IsNull());
  // Two assets at different depths, and a folder below one of them that
  // is not walked.
  std::filesystem::copy(fixtures / "assets/loco", root.Join("work/tree/locos/loco"), std::filesystem::copy_options::recursive);
  std::filesystem::copy(fixtures / "assets/library", root.Join("work/tree/library"), std::filesystem::copy_options::recursive);
  ASSERT_TRUE(root.WriteFile("work/tree/library/inner/config.txt", "kuid <kuid:523:777>\n"));
  // A link back up the tree is not followed.
  std::filesystem::create_directory_symlink(root.Join("work/tree"), root.Join("work/tree/locos/up"));
  ASSERT_TRUE(root.WriteFile("work/bad.cdp", "not a package"));
  std::filesystem::create_directories(root.Join("work/nothing/here"));
  ProcessOptions inWork;
  inWork.workingDir = root.Join("work");
  const std::string bad = "Content could not be read, as the file is not a valid CDP";
  const std::vector<Row> rows = {
      {{"installcdp", root.Join("work/Bridge.cdp")}, 0, "+ <kuid:523:500> : Installed.\n" + kOK},
      {{"status", "<kuid:523:500>"}, 0, "+ <kuid:523:500> : eIadlMf : SY;SCEN : Stone bridge\n" + kOK},
      {{"installcdp", root.Join("work/bad.cdp")}, 255,
       Error("The package '" + root.Join("work/bad.cdp") + "' cannot be read: " + bad)},
      {{"installcdp", root.Join("work/missing.cdp")}, 255,
       Error("The file '" + root.Join("work/missing.cdp") + "' does not exist.")},
      {{"installfrompath", root.Join("work/tree")}, 0,
       "+ <kuid2:523:501:3> : Installed.\n+ <kuid2:523:19870:2> : Installed.\n" + kOK},
      {{"status", "<kuid2:523:19870:2>"}, 0, "+ <kuid2:523:19870:2> : eIadlMf : TR;TV : Class 86 Electra\n" + kOK},
      {{"status", "<kuid:523:777>"}, 255, Error("Unknown AssetID.", "<kuid:523:777>")},
      // No asset folder below it: nothing handed over, so the command fails.
      {{"installfrompath", root.Join("work/nothing")}, 255,
       Error("No asset folder was found in '" + root.Join("work/nothing") + "'.")},
  };
  RunRows(root, rows, inWork);
  const ProcessResult config = root.Run({"printconfig", "<kuid2:523:501:3>"});
  EXPECT_EQ(config.exitCode, 0);
  for (const char* part : {"\"Signal helpers\"", "\"SignalHelpers\"", "+ End of <kuid2:523:501:3> dump\n"})
    EXPECT_NE(config.out.find(part), std::string::npos) << part << "\n" << config.out;
  EXPECT_NE(root.ReadFile("UserData/local/kuid2 523 501 3/helpers.gs"), "");
}

// A package member cut short, a configuration nested past the reader's cap
// and a kuid whose user no KUID can hold are refused whole: nothing is
// installed.
TEST(CommandTableTest, DamagedContentInstallsNothing) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  // The member states 40 bytes and holds a stored block of 30.
  std::vector<uint8_t> member = {40, 0, 0, 0, 0};
  member.insert(member.end(), 30, 'x');
  ASSERT_TRUE(e2e::SaveOneFilePackage(root.Join("work/Cut.cdp"), KUID(523, 900), "Cut short", "readme.txt", member,
                                      kCDPCompressionLZSS));

  std::string deep = "kuid <kuid:523:901>\r\nkind scenery\r\n";
  for (int i = 0; i < 300; ++i) deep += "a\r\n{\r\n";
  for (int i = 0; i < 300; ++i) deep += "}\r\n";
  deep += "username \"After the nesting\"\r\n";
  ASSERT_TRUE(root.WriteFile("work/deep/asset/config.txt", deep));
  // A user the packed word cannot carry would install as another asset.
  ASSERT_TRUE(root.WriteFile("work/wide/asset/config.txt",
                             "kuid <kuid:-20000000:5>\r\nkind scenery\r\nusername Wide\r\n"));

  const std::vector<Row> rows = {
      {{"installcdp", root.Join("work/Cut.cdp")}, 255,
       Error("The package '" + root.Join("work/Cut.cdp") +
                 "' cannot be read: Failed to decompress data. Content package may be damaged",
             "<kuid:523:900>")},
      {{"status", "<kuid:523:900>"}, 255, Error("Unknown AssetID.", "<kuid:523:900>")},
      {{"installfrompath", root.Join("work/deep")}, 255,
       Error("In '" + root.Join("work/deep/asset") +
             "': Missing or unreadable config.txt: the containers of config.txt are nested deeper than 256 levels.")},
      {{"status", "<kuid:523:901>"}, 255, Error("Unknown AssetID.", "<kuid:523:901>")},
      {{"installfrompath", root.Join("work/wide")}, 255,
       Error("In '" + root.Join("work/wide/asset") + "': Missing or invalid kuid in config.")},
      {{"status", "<kuid2:13554432:5:127>"}, 255, Error("Unknown AssetID.", "<kuid2:13554432:5:127>")},
  };
  RunRows(root, rows);
}

// A reference whose user no KUID can hold, given twice before any other
// tag, is left out both times; the daemon reading the configuration lives.
TEST(CommandTableTest, RepeatedReferenceNoKUIDCanHoldIsLeftOut) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  ASSERT_TRUE(root.WriteFile("work/twice/config.txt",
                             "depends <kuid:20000000:1>\r\ndepends <kuid:20000000:1>\r\n"
                             "kuid <kuid:523:910>\r\nkind scenery\r\nusername Twice\r\n"));
  const unsigned daemon = root.DaemonProcess();
  const std::vector<Row> rows = {
      {{"installfrompath", root.Join("work/twice")}, 0, "+ <kuid:523:910> : Installed.\n" + kOK},
      {{"status", "<kuid:523:910>"}, 0, "+ <kuid:523:910> : eIadlmf : SY;SCEN : Twice\n" + kOK},
  };
  RunRows(root, rows);
  EXPECT_EQ(root.DaemonProcess(), daemon);
  const ProcessResult config = root.Run({"printconfig", "<kuid:523:910>"});
  EXPECT_EQ(config.out.find("depends"), std::string::npos) << config.out;
}

// The batch ./run.sh runs without arguments, over the sample content the
// installation root ships.
TEST(CommandTableTest, SampleBatchInstallsAndShowsTheSampleContent) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  std::filesystem::copy(std::filesystem::path(KORVEX_TEST_SOURCE_DIR) / "data/samples", root.Join("samples"),
                        std::filesystem::copy_options::recursive);
  const ProcessResult r = root.Run({"@../samples/sample-batch.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const char* part :
       {"+ <kuid:1000:1> : Installed.\n+ <kuid:1000:2> : Installed.\n",
        "+ <kuid:1000:1> : eIadlmf : BR : Sample stone bridge\n", "+ <kuid:1000:2> : eIadlmf : BS : Sample signal box\n",
        "+ Start of <kuid:1000:2> dump\n", "bridge                                <kuid:1000:1>",
        "+ 1 : assets matching the specified criteria\n+ #0 : <kuid:1000:1>\n", "korvex sample content\n"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  // Six lines, six clean summaries.
  size_t summaries = 0;
  for (size_t at = r.out.find(kOK); at != std::string::npos; at = r.out.find(kOK, at + 1)) ++summaries;
  EXPECT_EQ(summaries, 6u) << r.out;
}

// The daemon serves the download service from the fixture folder: an
// asset whose dependency is missing too comes in with it, dependency first;
// an installed asset or one the service does not have installs nothing.
TEST(CommandTableTest, InstallFromVrqFetchesAnAssetAndItsMissingDependency) {
  InstallationRoot root;
  const std::filesystem::path service = std::filesystem::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/velstrade";
  ASSERT_NE(root.StartDaemon("--service-root \"" + service.string() + "\""), 0u);
  const std::vector<Row> rows = {
      {{"installfromvrq", "<kuid:523:700>"}, 0,
       "+ <kuid:523:701> : Installed.\n+ <kuid:523:700> : Installed.\n" + kOK},
      // Both came from the download service: "D".
      {{"status", "<kuid:523:700>"}, 0, "+ <kuid:523:700> : eIaDlmf : XW : Blue wagon\n" + kOK},
      {{"status", "<kuid:523:701>"}, 0, "+ <kuid:523:701> : eIaDlmf : TR;CMP;BOGY : Plain bogey\n" + kOK},
      {{"installfromvrq", "<kuid:523:700>"}, 255, kOK},
      {{"installfromvrq", "<kuid:523:900>"}, 255, Error("Failed to query VRQ for <kuid:523:900>")},
      {{"installfromvrq", "<kuid:523:799>"}, 255, kOK},
  };
  RunRows(root, rows);
  EXPECT_NE(root.ReadFile("UserData/local/kuid 523 700/wagon.texture.txt"), "");
}

TEST(CommandTableTest, CloseKadDaemonEndsTheDaemon) {
  InstallationRoot root;
  ASSERT_EQ(root.Run({"version"}).exitCode, 0);
  ASSERT_NE(root.DaemonProcess(), 0u);
  const ProcessResult r = root.Run({"CloseKadDaemon"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kOK);
  for (int i = 0; i < 100 && root.DaemonProcess() != 0; ++i) usleep(50000);
  EXPECT_EQ(root.DaemonProcess(), 0u);
}

// A list of builds the daemon never gave is not written as an empty one,
// and the file the user had is left as it was.
TEST(CommandTableTest, ListBuildsWithoutAnAnswerWritesNothing) {
  InstallationRoot root;
  ASSERT_TRUE(root.WriteFile("bin/builds.txt", "kept\n"));
  const std::string unanswered = Error("The asset-database daemon gave no answer; the list of builds was not written.");
  const ProcessResult r = RunAfterClosingTheDaemon(root, "listbuilds builds.txt\nlistbuilds other.txt\n");
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, kOK + "\n" + unanswered + "\n" + unanswered + "\n");
  EXPECT_EQ(root.ReadFile("bin/builds.txt"), "kept\n");
  EXPECT_FALSE(std::filesystem::exists(root.Join("bin/other.txt")));
}

// A backup of a database without assets holds no entry; importing it is
// no failure, so a backup the tool wrote itself always reads back.
TEST(CommandTableTest, KeywordsBackupOfNoAssetsImportsBack) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  ProcessResult r = root.Run({"backupkeywords", "Keys.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  ASSERT_TRUE(root.WriteFile("KeywordsDump.dat", root.ReadFile("bin/Keys.txt")));
  r = root.Run({"importkeywords"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, kOK);
}

// A backup the daemon gave nothing for says so, and the file is kept.
TEST(CommandTableTest, BackupKeywordsWithoutAnAnswerSaysSoAndKeepsTheFile) {
  InstallationRoot root;
  ASSERT_TRUE(root.WriteFile("bin/Keys.txt", "<kuid:1:2> \"steam,red\"\n"));
  const ProcessResult r = RunAfterClosingTheDaemon(root, "backupkeywords Keys.txt\n");
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out,
            kOK + "\n" + Error("The asset-database daemon gave no answer; the keywords file was not written.") + "\n");
  EXPECT_EQ(root.ReadFile("bin/Keys.txt"), "<kuid:1:2> \"steam,red\"\n");
}

// Keywords the daemon was never given are not reported as imported, nor an
// empty list of authors as the authors there are.
TEST(CommandTableTest, ImportKeywordsAndAuthorsWithoutADaemonFail) {
  InstallationRoot root;
  ASSERT_TRUE(root.WriteFile("KeywordsDump.dat", "<kuid:1:2> \"steam,red\"\n"));
  const ProcessResult r = RunAfterClosingTheDaemon(root, "importkeywords\nauthors\n");
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, kOK + "\n" +
                       Error("The asset-database daemon gave no answer; the keywords are not known to be imported.") + "\n" +
                       Error("The asset-database daemon gave no answer; no authors were listed.") + "\n");
}

// A language the daemon did not store is not reported as set.
TEST(CommandTableTest, SetLanguageWithoutAnAnswerFails) {
  InstallationRoot root;
  const ProcessResult r = RunAfterClosingTheDaemon(root, "setlanguage fr\n");
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out,
            kOK + "\n" + Error("The asset-database daemon gave no answer; the language is not known to be stored.") + "\n");
}

}  // namespace
