// The command words run as a user runs them, against the real daemon in a
// temporary root, as tables across many words: arguments -> exit status,
// standard output (the results log included), and what the daemon holds
// afterwards, read back through the tool. Arguments missing or past the
// ones a word reads, names that would split a message over lines, and
// failures of any word, each named with what failed and why.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "soup/ACSRawDataCore.h"
#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/KUIDForms.h"
#include "soup/TDBContainerTag.h"
#include "soup/TDBTagHandle.h"
#include "tests/e2e/AssetFolders.h"
#include "tests/e2e/CommandRows.h"
#include "tests/e2e/ConsistList.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/e2e/OneFilePackage.h"
#include "tests/e2e/PrivateMounts.h"

namespace {

namespace fs = std::filesystem;

using e2e::CopyFixture;
using e2e::Error;
using e2e::FullDisk;
using e2e::InstallSamples;
using e2e::InWorkWithTrains;
using e2e::kOK;
using e2e::kTrains;
using e2e::Row;
using e2e::RunRows;
using e2e::Scenery;
using e2e::TrainsImported;

// Builds the complete warning line for exactly one ignored argument, so Ignored("b.dat") ends in
// "'b.dat' was ignored." and a newline. The wording for several arguments differs ("were", with a
// comma between the names), so a test passing two extras spells out its own text. The summary line
// is not included; callers append it.
std::string Ignored(const std::string& argument) {
  return "! <NULL> : Only the first argument is used; '" + argument + "' was ignored.\n";
}

// A package of one asset whose file lies depth folders deep, each folder
// named folder.
bool SaveDeepPackage(const std::string& path, const KUID& kuid, const std::string& folder, int depth) {
  // The tree is built from the inside out: first the file, then the folder holding it, then the
  // folders around that.
  TDBTagHandle member, files;
  const uint8_t bytes[] = {'d', 'e', 'e', 'p'};
  // The array has no closing zero, so sizeof gives exactly the four bytes of the content.
  CreateInMemoryTag(member, kSoupTypeBinary, ACSRawDataCore::NewRawDataFromBytes(bytes, sizeof bytes));
  files.EnsureContainer();
  files->AddChild(Zun::PString("deep.txt"), member);
  // Each pass wraps what has been built so far in one more container under the same name. A depth
  // of 2 gives folder/folder/deep.txt, and a depth of 0 leaves deep.txt at the top of the asset.
  for (int i = 0; i < depth; ++i) {
    TDBTagHandle outer;
    outer.EnsureContainer();
    outer->AddChild(Zun::PString(folder.c_str()), files);
    // The new outer container becomes the content for the next pass. Without this step the
    // wrapping would be lost when outer goes out of scope.
    files = outer;
  }
  TDBTagHandle entry, package;
  entry.SetKUID(Zun::PString("kuid"), kuid);
  entry.SetString(Zun::PString("kind"), Zun::PString("scenery"));
  entry.SetString(Zun::PString("username"), Zun::PString("Deep"));
  entry.SetContainer(Zun::PString("files"), files);
  // Both calls report success with a null result. The && means that a package whose asset could
  // not be added is never written, and the caller sees one false for either failure.
  return AddAssetToCDP(package, entry).IsNull() && SaveCDPFile(package, Zun::FilePath(path.c_str())).IsNull();
}

// The words are written in mixed case on purpose, so the table also shows that a word is
// recognised whatever its case. Each refusal exits with 255 and prints one error, and no row needs
// an installed asset.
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

// Each command that reads one argument does with it what it always did,
// and says which of the others it left alone.
TEST(CommandTableTest, ArgumentsPastTheFirstAreNamedAsIgnored) {
  InstallationRoot root;
  // StartDaemon gives 0 on failure. The rows below need the daemon, so the test stops here instead
  // of failing row by row.
  ASSERT_NE(root.StartDaemon(), 0u);
  e2e::InstallSamples(root);
  // However many arguments are ignored, they count as one warning. A warning alone leaves the exit
  // status at 0; the 255 rows below come from a real error beside it.
  const std::string warned = "OK (0 Errors, 1 Warnings)\n";
  // The order of the rows carries the proof. The delete names both assets but removes the first
  // alone: the status row then finds <kuid:1000:1> unknown, while revert and validate still find
  // <kuid:1000:2>. Moving the delete further down would break the status row's expected text.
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
  // Relative output names are resolved against the root's bin folder, so that is where the ignored
  // names would have appeared had the words acted on them.
  EXPECT_FALSE(fs::exists(root.Join("bin/b.dat")));
  EXPECT_FALSE(fs::exists(root.Join("bin/more.txt")));

  // Several are named in the one warning; the dump is the first one's.
  const ProcessResult printed = root.Run({"printconfig", "<kuid:1000:2>", "x", "y"});
  EXPECT_EQ(printed.exitCode, 0);
  // With a start position of 0, rfind can match at the very beginning or nowhere, which makes this
  // a "starts with" check. The dump itself is not compared.
  EXPECT_EQ(printed.out.rfind("+ Start of <kuid:1000:2> dump\n", 0), 0u) << printed.out;
  const std::string tail = "! <NULL> : Only the first argument is used; 'x', 'y' were ignored.\n" + warned;
  // The sizes are unsigned: with output shorter than the tail, the subtraction below would wrap to
  // a huge position and substr would throw. The assertion ends the test with a readable failure
  // first.
  ASSERT_GE(printed.out.size(), tail.size());
  EXPECT_EQ(printed.out.substr(printed.out.size() - tail.size()), tail) << printed.out;
}

TEST(CommandTableTest, WordsThatNeedNoAssets) {
  InstallationRoot root;
  // This is the whole output for a word or argument count that matches no command, summary
  // included, so rows use it without adding anything.
  const std::string invalid =
      "- <NULL> : Invalid argument, please check the help for the list of valid argument\n"
      "OK (1 Errors, 0 Warnings)\n";
  // Several words return their number as the exit status, which holds eight bits. 340 is 1 * 256 +
  // 84, hence 84 for the low word and 1 for the high one; 45607 is 178 * 256 + 39. Echo puts a
  // space after each argument, the last one too. The rows on "1:2" show that status takes no bare
  // pair while createcdp does, and the <KUID:7:8> row that the prefix is read in either case but
  // printed in lower case.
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

TEST(CommandTableTest, AssetWordsAgainstTheDaemon) {
  InstallationRoot root;
  // The user number is fixed so that the expected texts can name the KUIDs the daemon issues: the
  // first consist becomes <kuid:500:1>. A daemon started without the option issues them under -1.
  ASSERT_NE(root.StartDaemon("--kuid-user 500"), 0u);
  ASSERT_TRUE(root.WriteFile("work/Trains.txt", kTrains));
  // One usable line and two whose first field is no asset ID, which later gives two warnings. The
  // file lies directly in the root, because importkeywords takes no path and looks for it there.
  ASSERT_TRUE(
      root.WriteFile("KeywordsDump.dat", "<kuid:500:1> \"steam,red\"\nnot-a-kuid \"x\"\n<kuid:500:oops> \"a\"\n"));
  ProcessOptions inWork;
  // Input names such as Trains.txt are found from this folder. Output names are not: Pack.cdp and
  // Keys.txt are looked for under bin further down, although the tool runs in work.
  inWork.workingDir = root.Join("work");
  // The folder of an edit copy is named after the KUID with spaces in place of the punctuation, so
  // <kuid:500:1> becomes "kuid 500 1".
  const std::string editing = root.Join("UserData/editing/kuid 500 1");
  // One running story, in which each row relies on those before it. The import takes numbers 1 and
  // 2, so generatekuid gives 3. Edit turns the first status letter from e to E and revert turns it
  // back; the commit that follows succeeds although nothing is open. Keywords are imported before
  // they are backed up, and backed up before <kuid:500:2> is deleted, so the backup names both
  // assets. The last search finds nothing, so vrqdeleteall has removed the remaining asset as
  // well.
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
  // The package is opened with the library and not with the tool, so the check rests on what was
  // really written to disk.
  ASSERT_TRUE(OpenCDPFile(package, Zun::PString(), Zun::FilePath(root.Join("bin/Pack.cdp").c_str())).IsNull());
  // The table call returns the number of assets, and exactly one was asked for. A count other than
  // 1 stops the test before the entry is looked up.
  ASSERT_EQ(GetCDPAssetsTable(package), 1u);
  EXPECT_NE(FindCDPAssetEntry(package, KUID(500, 1, 0)), kCDPEntryNotFound);
  EXPECT_FALSE(std::filesystem::exists(root.Join("bin/Twice.cdp")));
  const std::string keys = root.ReadFile("bin/Keys.txt");
  EXPECT_NE(keys.find("<kuid:500:1>"), std::string::npos) << keys;
  EXPECT_NE(keys.find("\"steam,red\""), std::string::npos) << keys;
  EXPECT_NE(keys.find("<kuid:500:2>"), std::string::npos) << keys;
  // The backup lists assets in KUID order. The comparison means something only because both texts
  // were checked to be present above: a missing second one would give npos, the largest value, and
  // pass.
  EXPECT_LT(keys.find("<kuid:500:1>"), keys.find("<kuid:500:2>"));
}

// An expression longer than a request can carry finds nothing: sent as the
// empty text the wire makes of it, it would list every asset.
// A text the search request cannot carry is refused, not searched for as
// the empty text it would arrive as.
TEST(CommandTableTest, AnOverlongCategoryExpressionIsRefused) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const ProcessOptions inWork = InWorkWithTrains(root);
  // The limit is part of the message. 65534 characters are accepted and 70000 are not, and the
  // text is the same with and without -a.
  const std::string tooLong = Error("The category text is too long: a search takes at most 65534 characters.");
  // The search at the limit and the refused ones all exit with 255, so the output tells them
  // apart: a search that ran and found nothing prints the plain OK line, a refused one prints the
  // error. The consists are imported first so that there is something to list by mistake, and the
  // closing CN search shows they were there all along.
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

// A name holding a control character is shown with it escaped, so every
// message stays on its one line.
TEST(CommandTableTest, ControlCharactersInNamesAreEscaped) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  ASSERT_TRUE(root.WriteFile("work/bridge/config.txt", Scenery("<kuid:523:500>", "Bridge")));
  // The newline is really in the file name. The install below accepts such names; it is the making
  // of a package that leaves the files out.
  ASSERT_TRUE(root.WriteFile("work/bridge/we\nird.tga", "bytes"));
  ASSERT_TRUE(root.WriteFile("work/bridge/tab\tbed.tga", "bytes"));
  // The config has no kuid, so installing this folder must fail, and the message has to name a
  // path holding both a \x01 and a carriage return.
  ASSERT_TRUE(root.WriteFile("work/bad\x01name\r/config.txt", "username \"No kuid\"\n"));
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/bridge")}).exitCode, 0);
  // A doubled backslash in the expected texts stands for one printed backslash, so "tab\\tbed" is
  // the visible pair \t and not a tab. Files a package cannot carry are warnings: the package is
  // still made and the exit status is 0.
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
  // A compiled texture with no description beside it makes the validator report the file by name.
  ASSERT_TRUE(root.WriteFile("work/wall/old\nwall.texture", "ZURF"));
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/wall")}).exitCode, 0);
  const ProcessResult validated = root.Run({"validate", "<kuid:523:501>"});
  // Searched for within the output and not compared as a whole, so other findings on this asset do
  // not matter here.
  EXPECT_NE(validated.out.find(
                "- <kuid:523:501> : The compiled texture 'old\\nwall.texture' has no texture description beside it.\n"),
            std::string::npos)
      << validated.out;
  // "old" followed by a real newline would appear only if the name had been printed unescaped,
  // splitting the message over two lines.
  EXPECT_EQ(validated.out.find("old\n"), std::string::npos) << validated.out;
  // And the compiler's.
  ASSERT_TRUE(root.WriteFile("work/odd\nname.gs", "class A {\n  void f(void) { x = ; }\n};\n"));
  // The script lacks a value after "x =" on its second line, hence the "(2)" expected after the
  // escaped name.
  const ProcessResult compiled = root.Run({"compile", root.Join("work/odd\nname.gs")});
  EXPECT_NE(compiled.out.find("odd\\nname.gs(2) : "), std::string::npos) << compiled.out;
  EXPECT_NE(compiled.out.find(".. while compiling 'odd\\nname.gs'"), std::string::npos) << compiled.out;
  EXPECT_EQ(compiled.out.find("odd\n"), std::string::npos) << compiled.out;
}

// Each failure posts one line saying what failed; the exit status stays.
TEST(CommandTableTest, FailuresSayWhatFailed) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  // The fixture installs as <kuid:523:500>. The rows below use it for failures on a known asset
  // and <kuid:523:900> for an unknown one.
  const std::string bridge = CopyFixture(root, "bridge", "work/bridge");
  ASSERT_EQ(root.Run({"installfrompath", bridge}).exitCode, 0);
  ASSERT_TRUE(root.WriteFile("work/bad.gs", "class Broken {\n  void Go() { int x = ; }\n};\n"));
  ASSERT_TRUE(root.WriteFile("work/good.gs", "include \"none.gs\"\n"));
  // Kept for comparison after the rows. One row uses good.gs as if it were a folder and another
  // puts it right after -b, where taking it as the option's value would make a source file the
  // target of output.
  const std::string good = root.ReadFile("work/good.gs");
  ProcessOptions inWork;
  inWork.workingDir = root.Join("work");
  // No KeywordsDump.dat is written in this test, so importkeywords fails and must name the full
  // path it tried. The two write failures differ in their reason: a folder that does not exist,
  // and a file standing where a folder is needed.
  const std::vector<Row> rows = {
      {{"revert", "<kuid:523:900>"}, 255, Error("Unknown AssetID.", "<kuid:523:900>")},
      {{"commit", "<kuid:523:900>"}, 255, Error("Unknown AssetID.", "<kuid:523:900>")},
      {{"validate", "<kuid:523:900>"}, 255, Error("Unknown AssetID.", "<kuid:523:900>")},
      {{"delete", "<kuid:523:900>"}, 255, Error("Unknown AssetID.", "<kuid:523:900>")},
      {{"revert", "<kuid:523:500>"}, 255, Error("The asset is not open for edit.", "<kuid:523:500>")},
      {{"importkeywords"}, 255, Error("Unable to read the keywords file '" + root.Path() + "/KeywordsDump.dat'.")},
      {{"createcdp", root.Join("work/none/Out.cdp"), "<kuid:523:500>"}, 255,
       Error("Unable to write the package '" + root.Join("work/none/Out.cdp") + "': No such file or directory.")},
      // A folder that is a file: no user, not even root, writes below it.
      {{"backupkeywords", root.Join("work/good.gs/k.dat")}, 255,
       Error("Unable to write the keywords file '" + root.Join("work/good.gs/k.dat") + "': Not a directory.")},
      {{"compile", "-b", "good.gs"}, 255,
       Error("The option -b needs its value attached (-b<value>): a script source is not taken as its value.")},
  };
  RunRows(root, rows, inWork);
  EXPECT_EQ(root.ReadFile("work/good.gs"), good);

  const ProcessResult compiled = root.Run({"compile", "bad.gs"}, inWork);
  EXPECT_EQ(compiled.exitCode, 255);
  EXPECT_NE(compiled.out.find("- <NULL> : bad.gs(2) : "), std::string::npos) << compiled.out;
  // The exit status and the summary must agree here: a failed compile may not end in a summary of
  // no errors.
  EXPECT_EQ(compiled.out.find("OK (0 Errors"), std::string::npos) << compiled.out;

  // Silent: the messages go only to the build log; the status still tells.
  const ProcessResult silent = root.Run({"compile", "-s", "-blog.txt", "bad.gs"}, inWork);
  EXPECT_EQ(silent.exitCode, 255);
  // With -s the summary counts no errors even though the compile failed, so a caller has to go by
  // the exit status.
  EXPECT_EQ(silent.out, "OK (0 Errors, 0 Warnings)\n");
  // The log holds the bare compiler messages, without the "- <NULL> : " prefix and without a
  // summary line.
  EXPECT_EQ(root.ReadFile("work/log.txt"), "bad.gs(2) : parse error, line 2\n.. while compiling 'bad.gs'\n");
}

// Smaller failures, each with the reason that is true and the path or
// KUID the user needs to find what failed.
TEST(CommandTableTest, EachFailureNamesWhatFailedAndWhy) {
  InstallationRoot root;
  InstallSamples(root);
  // A library asset whose script was saved with a UTF-8 byte-order mark.
  ASSERT_TRUE(root.WriteFile("work/marked/config.txt",
                             "kuid <kuid:1000:533>\nusername \"Marked script\"\nkind library\nkorvex-build 3.1\n"
                             "category-class \"BR\"\ncategory-region \"GB\"\ncategory-era \"1900s\"\n"
                             "script \"beh.gs\"\nclass \"Marked\"\n"));
  // The literal is split because a hex escape takes all hex digits that follow it: the c of
  // "class" would otherwise be read as part of \xBF.
  ASSERT_TRUE(root.WriteFile("work/marked/beh.gs", "\xEF\xBB\xBF" "class Marked isclass Library {\n};\n"));
  // The install succeeds despite the unusable script. The fault is reported later, by validate and
  // by commit.
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/marked")}).exitCode, 0);
  // The entire expected output, summary included, with three error lines. It is used twice, for
  // validate and for commit, which must say the same.
  const std::string marked = "- <kuid:1000:533> : KorvexBaseSpec::CacheScripts> Syntax error in script of asset "
                             "'<kuid:1000:533> \"Marked script\"'\n- <kuid:1000:533> : 'beh.gs' appears to be UTF-8 "
                             "encoded, please resave as ANSI.\n- <kuid:1000:533> : .. while compiling 'beh.gs'\n"
                             "OK (3 Errors, 0 Warnings)\n";
  // An edit copy whose kuid names the other installed asset.
  ASSERT_EQ(root.Run({"edit", "<kuid:1000:2>"}).exitCode, 0);
  const std::string copy = "UserData/editing/kuid 1000 2/config.txt";
  std::string config = root.ReadFile(copy);
  // 13 is the length of "<kuid:1000:2>". The replacement has the same length, and the file is
  // otherwise unchanged, so the commit fails for the kuid alone.
  config.replace(config.find("<kuid:1000:2>"), 13, "<kuid:1000:1>");
  ASSERT_TRUE(root.WriteFile(copy, config));
  // This folder lies in the root, while the row passes the relative name "tower", which is
  // resolved against bin. The expected error therefore names bin/tower, which does not exist.
  ASSERT_TRUE(root.WriteFile("tower/readme.txt", "not beside the program"));

  // Configurations the daemon cannot take, each for a reason of its own.
  ASSERT_TRUE(root.WriteFile("work/chump/config.chump", "not a compiled configuration at all"));
  std::string utf16 = "\xFF\xFE";
  // Each character is followed by a zero byte, which after the FF FE mark gives little-endian
  // UTF-16 for this plain ASCII text.
  for (const char c : std::string("kuid <kuid:1000:541>\r\nusername \"Wide\"\r\n")) utf16 += std::string{c, '\0'};
  ASSERT_TRUE(root.WriteFile("work/wide/config.txt", utf16));
  std::string deepList;
  // None of the braces is closed, so the list nests 100000 levels deep, far past the limit of 256
  // given in the expected message.
  for (int i = 0; i < 100000; ++i) deepList += "train-0 {\n";
  ASSERT_TRUE(root.WriteFile("work/deep-trains.txt", deepList));
  // Batch files that hold no command the user could have meant.
  ASSERT_TRUE(root.WriteFile("work/empty.txt", ""));
  // The length is passed because the text contains zero bytes, at which a plain literal would end:
  // 2 for the mark and 2 for each of 9 characters make 20. Split at the newline byte, its trailing
  // zero is left over as a second line, which is why the row expects two messages.
  ASSERT_TRUE(root.WriteFile("work/wide.txt", std::string("\xFF\xFEv\0e\0r\0s\0i\0o\0n\0\r\0\n\0", 20)));
  // Eleven bytes, zeros included, so the length is given here too. The literal is split before
  // "ELF" because E is a hex digit and would join the \x7F escape.
  ASSERT_TRUE(root.WriteFile("work/program.bin", std::string("\x7F" "ELF\x02\x01\x01\0\0\0\n", 11)));
  // The first line is a valid command and still runs. The second has 5 + 600 = 605 characters,
  // over the limit of 511, and is reported and skipped.
  ASSERT_TRUE(root.WriteFile("work/long.txt", "version\necho " + std::string(600, 'x') + "\n"));
  // Without a summary, unlike the full text an unknown word prints, because the batch rows put
  // their note about the file between this line and the summary.
  const std::string invalid = "- <NULL> : Invalid argument, please check the help for the list of valid argument\n";
  // A member path of some 5,000 bytes, longer than any path the system
  // takes: the member is named by its two ends.
  const std::string folder = "folder-" + std::string(240, 'x') + "-end";
  ASSERT_TRUE(SaveDeepPackage(root.Join("work/deep.cdp"), KUID(1000, 62, 0), folder, 20));

  // Each batch command's output ends with an extra blank line, hence the double newline. The long
  // member path is shown as its first 80 characters, three dots and its last 100. The status row
  // after the deep package shows that the failed install left no asset behind.
  const std::vector<Row> rows = {
      {{"installfrompath", root.Join("work/chump")}, 255,
       Error("In '" + root.Join("work/chump") + "': Missing or unreadable config.txt: config.chump is no configuration this program can read, and there "
             "is no config.txt.")},
      {{"installfrompath", root.Join("work/wide")}, 255,
       Error("In '" + root.Join("work/wide") + "': Missing or invalid kuid in config: config.txt is UTF-16 text; save it as UTF-8 or ANSI text.")},
      {{"importconsists", root.Join("work/deep-trains.txt")}, 255,
       Error("Invalid input path '" + root.Join("work/deep-trains.txt") +
             "': its containers are nested deeper than 256 levels.")},
      {{"@" + root.Join("work/empty.txt")}, 255,
       invalid + "; <NULL> : The batch file '" + root.Join("work/empty.txt") + "' is empty.\nOK (1 Errors, 0 Warnings)\n\n"},
      {{"@" + root.Join("work/wide.txt")}, 255,
       invalid + "; <NULL> : Line 1 of the batch file '" + root.Join("work/wide.txt") +
           "' is UTF-16 text; a batch file is read as UTF-8 (or ANSI) text.\nOK (1 Errors, 0 Warnings)\n\n" + invalid +
           "; <NULL> : Line 2 of the batch file '" + root.Join("work/wide.txt") +
           "' is UTF-16 text; a batch file is read as UTF-8 (or ANSI) text.\nOK (1 Errors, 0 Warnings)\n\n"},
      {{"@" + root.Join("work/program.bin")}, 255,
       invalid + "; <NULL> : Line 1 of the batch file '" + root.Join("work/program.bin") +
           "' holds control bytes: it is not text.\nOK (1 Errors, 0 Warnings)\n\n"},
      {{"@" + root.Join("work/long.txt")}, 255,
       "Build 45607\n" + kOK + "\n- <NULL> : Batch line 2 of '" + root.Join("work/long.txt") +
           "' is longer than 511 characters; it was not run.\nOK (1 Errors, 0 Warnings)\n\n"},
      {{"installcdp", root.Join("work/deep.cdp")}, 255,
       Error("In '" + root.Join("work/deep.cdp") + "': Unable to write content files to disk: the package member '" +
                 folder.substr(0, 80) + "..." + folder.substr(folder.size() - 100) +
                 "' could not be made: File name too long.",
             "<kuid:1000:62>")},
      {{"status", "<kuid:1000:62>"}, 255, Error("Unknown AssetID.", "<kuid:1000:62>")},
      {{"searchbycategory", std::string(65536, 'B')}, 255,
       Error("The category text is too long: a search takes at most 65534 characters.")},
      {{"searchbycategory", "-a", std::string(70000, 'B')}, 255,
       Error("The category text is too long: a search takes at most 65534 characters.")},
      {{"commit", "<kuid:1000:2>"}, 255,
       Error("The kuid in config.txt is <kuid:1000:1>, not this asset's.", "<kuid:1000:2>")},
      {{"installfrompath", "tower"}, 255, Error("The folder '" + root.Join("bin/tower") + "' does not exist.")},
      {{"validate", "<kuid:1000:533>"}, 255, marked},
  };
  RunRows(root, rows);
  ProcessOptions inWork;
  inWork.workingDir = root.Join("work");
  // Run from work, so that the relative path points to a missing file in the root. The first
  // message repeats the path as given, the second has the file name alone.
  RunRows(root,
          {{{"compile", "../nosuch.gs"}, 255,
            "- <NULL> : Could not read file '../nosuch.gs'.\n- <NULL> : .. while compiling 'nosuch.gs'\n"
            "OK (2 Errors, 0 Warnings)\n"}},
          inWork);
  ASSERT_EQ(root.Run({"edit", "<kuid:1000:533>"}).exitCode, 0);
  // The edit copy is unchanged, so commit meets the same script and must print exactly what
  // validate printed.
  EXPECT_EQ(root.Run({"commit", "<kuid:1000:533>"}).out, marked);

  // Last: a user-data folder the tool may not write in.
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  e2e::ReadOnlyFolder readOnly(root.Join("UserData"));
  if (!readOnly.Mounted()) GTEST_SKIP() << "no read-only bind mount can be made here";
  RunRows(root, {{{"status", "<kuid:1000:1>"}, 255,
                  Error("Unable to acquire write access to UserData folder '" + root.Join("UserData") +
                        "': Read-only file system.")}});
}

// The daemon's own writes on a full disk: what it could not store is told
// with the reason, never as OK, and no KUID is shown that was not issued.
TEST(CommandTableTest, WritesTheDaemonCannotMakeOnAFullDiskFailWithTheReason) {
  InstallationRoot root;
  InstallSamples(root);
  // The daemon must not be working in UserData while another file system is mounted over it.
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  FullDisk disk(root.Join("UserData"), "8m", &root);
  if (!disk.Mounted()) GTEST_SKIP() << "no small file system can be mounted here";
  // The daemon opens its database before the disk is full.
  ASSERT_EQ(root.Run({"status", "<kuid:1000:1>"}).exitCode, 0);
  disk.Fill();
  const std::string full = ": No space left on device.";
  // The package and the train list lie in the root, outside the full UserData, so writing them
  // succeeds and the failures below are the daemon's.
  ASSERT_TRUE(e2e::SaveOneFilePackage(root.Join("pk.cdp"), KUID(1000, 60, 0), "Shed", "shed.txt", {'s', 'h'}));
  ASSERT_TRUE(root.WriteFile("trains.txt", "train-0 { name \"Express\" list { car-0 <kuid:1000:1> } }\n"));
  // Each row must exit with 255 and end its error with the system's reason. In vrqparse the reason
  // stands on the asset's own line and a second error reports that processing was aborted, so it
  // counts two.
  RunRows(root, {
                    {{"setlanguage", "ru"}, 255, Error("The setting could not be stored" + full)},
                    {{"registeraccount", "someone", "secret"}, 255, Error("The settings could not be stored" + full)},
                    {{"generatekuid"}, 255, Error("No KUID was generated" + full)},
                    {{"delete", "<kuid:1000:1>"}, 255,
                     Error("The asset database could not be updated" + full, "<kuid:1000:1>")},
                    {{"importconsists", root.Join("trains.txt")}, 255,
                     Error("Unable to create a consist asset: no KUID was issued" + full)},
                    {{"vrqparse", root.Join("pk.cdp")}, 255,
                     "- <kuid:1000:60> : Unable to create the asset: its config.txt could not be written" + full +
                         "\n- <NULL> : Aborted processing\nOK (2 Errors, 0 Warnings)\n"},
                });
  // The failed delete left the asset in place, and the daemon still answers after all the refused
  // writes.
  EXPECT_EQ(root.Run({"status", "<kuid:1000:1>"}).exitCode, 0);
}

}  // namespace
