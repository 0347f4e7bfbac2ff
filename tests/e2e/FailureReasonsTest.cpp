// Failures the user meets where the system, not the tool, refuses: output
// that cannot be written, a full disk under the daemon, a read-only
// user-data folder, a fifo where a file is expected. Each is told on the
// command's own line with the system's reason, and the command fails.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/e2e/OneFilePackage.h"
#include "tests/e2e/PrivateMounts.h"
#include "tests/support/Noise.h"

namespace {

namespace fs = std::filesystem;

using e2e::Describe;
using e2e::Error;
using e2e::FullDisk;
using e2e::InstallSamples;
using e2e::kOK;
using e2e::Row;
using e2e::RunRows;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A package of one asset whose file lies depth folders deep, each folder
// named folder.
bool SaveDeepPackage(const std::string& path, const KUID& kuid, const std::string& folder, int depth) {
  TDBTagHandle member, files;
  const uint8_t bytes[] = {'d', 'e', 'e', 'p'};
  CreateInMemoryTag(member, kSoupTypeBinary, ACSRawDataCore::NewRawDataFromBytes(bytes, sizeof bytes));
  files.EnsureContainer();
  files->AddChild(Zun::PString("deep.txt"), member);
  for (int i = 0; i < depth; ++i) {
    TDBTagHandle outer;
    outer.EnsureContainer();
    outer->AddChild(Zun::PString(folder.c_str()), files);
    files = outer;
  }
  TDBTagHandle entry, package;
  entry.SetKUID(Zun::PString("kuid"), kuid);
  entry.SetString(Zun::PString("kind"), Zun::PString("scenery"));
  entry.SetString(Zun::PString("username"), Zun::PString("Deep"));
  entry.SetContainer(Zun::PString("files"), files);
  return AddAssetToCDP(package, entry).IsNull() && SaveCDPFile(package, Zun::FilePath(path.c_str())).IsNull();
}

// Runs the tool with its standard output sent to target.
ProcessResult RunInto(const InstallationRoot& root, const std::vector<std::string>& args, const std::string& target) {
  std::string line = "exec " + Quoted(root.Join("bin/KorvexUtil"));
  for (const std::string& a : args) line += " " + Quoted(a);
  line += " > " + Quoted(target);
  ProcessOptions options;
  options.workingDir = root.Join("bin");
  return RunProcess("/bin/sh", {"-c", line}, options);
}

const std::string kNoSpace = "KorvexUtil: write error: No space left on device\n";

TEST(FailureReasonsTest, OutputThatCannotBeWrittenFailsTheCommandWithTheReason) {
  InstallationRoot root;
  InstallSamples(root);
  ASSERT_TRUE(root.WriteFile("bin/batch.txt", "status <kuid:1000:1>\nhelp\n"));
  const std::vector<std::vector<std::string>> commands = {
      {"printconfig", "<kuid:1000:1>"}, {"status", "<kuid:1000:1>"}, {"generatekuid"}, {"help"}, {"HELP"},
      {},  // no command word: the help, and a failure already
      {"@batch.txt"},
  };
  for (const std::vector<std::string>& args : commands) {
    const ProcessResult r = RunInto(root, args, "/dev/full");
    EXPECT_EQ(r.exitCode, 255) << Describe(args);
    EXPECT_EQ(r.err, kNoSpace) << Describe(args);
  }
  // Output that can be written is as it was.
  const ProcessResult written = RunInto(root, {"status", "<kuid:1000:1>"}, root.Join("status.txt"));
  EXPECT_EQ(written.exitCode, 0) << written.err;
  EXPECT_EQ(written.err, "");
  EXPECT_EQ(root.ReadFile("status.txt").rfind("+ <kuid:1000:1> : ", 0), 0u) << root.ReadFile("status.txt");
}

TEST(FailureReasonsTest, OutputToAFullDiskFailsTheCommandWithTheReason) {
  InstallationRoot root;
  InstallSamples(root);
  FullDisk disk(root.Join("full"), "64k");
  if (!disk.Mounted()) GTEST_SKIP() << "no small file system can be mounted here";
  disk.Fill();
  const ProcessResult r = RunInto(root, {"printconfig", "<kuid:1000:1>"}, root.Join("full/cfg.txt"));
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.err, kNoSpace);
}

// The daemon's own writes on a full disk: what it could not store is told
// with the reason, never as OK, and no KUID is shown that was not issued.
TEST(FailureReasonsTest, WritesTheDaemonCannotMakeOnAFullDiskFailWithTheReason) {
  InstallationRoot root;
  InstallSamples(root);
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  FullDisk disk(root.Join("UserData"), "8m");
  if (!disk.Mounted()) GTEST_SKIP() << "no small file system can be mounted here";
  // The daemon opens its database before the disk is full.
  ASSERT_EQ(root.Run({"status", "<kuid:1000:1>"}).exitCode, 0);
  disk.Fill();
  const std::string full = ": No space left on device.";
  ASSERT_TRUE(e2e::SaveOneFilePackage(root.Join("pk.cdp"), KUID(1000, 60, 0), "Shed", "shed.txt", {'s', 'h'}));
  ASSERT_TRUE(root.WriteFile("trains.txt", "train-0 { name \"Express\" list { car-0 <kuid:1000:1> } }\n"));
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
  EXPECT_EQ(root.Run({"status", "<kuid:1000:1>"}).exitCode, 0);
}

// Smaller failures, each with the reason that is true and the path or
// KUID the user needs to find what failed.
TEST(FailureReasonsTest, EachFailureNamesWhatFailedAndWhy) {
  InstallationRoot root;
  InstallSamples(root);
  // A library asset whose script was saved with a UTF-8 byte-order mark.
  ASSERT_TRUE(root.WriteFile("work/marked/config.txt",
                             "kuid <kuid:1000:533>\nusername \"Marked script\"\nkind library\nkorvex-build 3.1\n"
                             "category-class \"BR\"\ncategory-region \"GB\"\ncategory-era \"1900s\"\n"
                             "script \"beh.gs\"\nclass \"Marked\"\n"));
  ASSERT_TRUE(root.WriteFile("work/marked/beh.gs", "\xEF\xBB\xBF" "class Marked isclass Library {\n};\n"));
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/marked")}).exitCode, 0);
  const std::string marked = "- <kuid:1000:533> : KorvexBaseSpec::CacheScripts> Syntax error in script of asset "
                             "'<kuid:1000:533> \"Marked script\"'\n- <kuid:1000:533> : 'beh.gs' appears to be UTF-8 "
                             "encoded, please resave as ANSI.\n- <kuid:1000:533> : .. while compiling 'beh.gs'\n"
                             "OK (1 Errors, 0 Warnings)\n";
  // An edit copy whose kuid names the other installed asset.
  ASSERT_EQ(root.Run({"edit", "<kuid:1000:2>"}).exitCode, 0);
  const std::string copy = "UserData/editing/kuid 1000 2/config.txt";
  std::string config = root.ReadFile(copy);
  config.replace(config.find("<kuid:1000:2>"), 13, "<kuid:1000:1>");
  ASSERT_TRUE(root.WriteFile(copy, config));
  ASSERT_TRUE(root.WriteFile("tower/readme.txt", "not beside the program"));

  // Configurations the daemon cannot take, each for a reason of its own.
  ASSERT_TRUE(root.WriteFile("work/chump/config.chump", "not a compiled configuration at all"));
  std::string utf16 = "\xFF\xFE";
  for (const char c : std::string("kuid <kuid:1000:541>\r\nusername \"Wide\"\r\n")) utf16 += std::string{c, '\0'};
  ASSERT_TRUE(root.WriteFile("work/wide/config.txt", utf16));
  std::string deepList;
  for (int i = 0; i < 100000; ++i) deepList += "train-0 {\n";
  ASSERT_TRUE(root.WriteFile("work/deep-trains.txt", deepList));
  // Batch files that hold no command the user could have meant.
  ASSERT_TRUE(root.WriteFile("work/empty.txt", ""));
  ASSERT_TRUE(root.WriteFile("work/wide.txt", std::string("\xFF\xFEv\0e\0r\0s\0i\0o\0n\0\r\0\n\0", 20)));
  ASSERT_TRUE(root.WriteFile("work/program.bin", std::string("\x7F" "ELF\x02\x01\x01\0\0\0\n", 11)));
  ASSERT_TRUE(root.WriteFile("work/long.txt", "version\necho " + std::string(600, 'x') + "\n"));
  const std::string invalid = "- <NULL> : Invalid argument, please check the help for the list of valid argument\n";
  // A member path of some 5,000 bytes, longer than any path the system
  // takes: the member is named by its two ends.
  const std::string folder = "folder-" + std::string(240, 'x') + "-end";
  ASSERT_TRUE(SaveDeepPackage(root.Join("work/deep.cdp"), KUID(1000, 62, 0), folder, 20));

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
       Error("Unable to write content files to disk: the package member '" + folder.substr(0, 80) + "..." +
             folder.substr(folder.size() - 100) + "' could not be made: File name too long.")},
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
  RunRows(root,
          {{{"compile", "../nosuch.gs"}, 255,
            "- <NULL> : Could not read file '../nosuch.gs'.\n- <NULL> : .. while compiling 'nosuch.gs'\n"
            "OK (2 Errors, 0 Warnings)\n"}},
          inWork);
  ASSERT_EQ(root.Run({"edit", "<kuid:1000:533>"}).exitCode, 0);
  EXPECT_EQ(root.Run({"commit", "<kuid:1000:533>"}).out, marked);

  // Last: a user-data folder the tool may not write in.
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  e2e::ReadOnlyFolder readOnly(root.Join("UserData"));
  if (!readOnly.Mounted()) GTEST_SKIP() << "no read-only bind mount can be made here";
  RunRows(root, {{{"status", "<kuid:1000:1>"}, 255,
                  Error("Unable to acquire write access to UserData folder '" + root.Join("UserData") +
                        "': Read-only file system.")}});
}

// A package whose spool fills the disk says so once: the daemon answered,
// and is not blamed for what the disk refused.
TEST(FailureReasonsTest, APackageOntoAFullDiskIsOneErrorLine) {
  InstallationRoot root;
  InstallSamples(root);
  FullDisk disk(root.Join("full"), "64k");
  if (!disk.Mounted()) GTEST_SKIP() << "no small file system can be mounted here";
  ASSERT_TRUE(root.WriteFile("full/old.cdp", "old package"));
  // More than the spool's buffer holds: the disk refuses while the reply comes.
  const std::string noise = TestNoise::Bytes(256 * 1024);
  ASSERT_TRUE(root.WriteFile("UserData/local/kuid 1000 1/noise.tga", noise));
  disk.Fill();
  const std::string old = root.Join("full/old.cdp");
  RunRows(root, {{{"createcdp", old, "<kuid:1000:1>", "<kuid:1000:2>"}, 255,
                  Error("Unable to write the package '" + old + "': No space left on device.")}});
  EXPECT_EQ(root.ReadFile("full/old.cdp"), "old package");
}

// A package made while an install replaces one of its assets either holds
// the asset whole or says that it changed while it was packed; it never
// takes the half-replaced folder for an asset without a KUID.
TEST(FailureReasonsTest, APackageRacingAnInstallOfItsAssetIsWholeOrSaysWhy) {
  InstallationRoot root;
  InstallSamples(root);
  // Enough files that packing takes a while.
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(root.WriteFile("samples/content/bridge/part" + std::to_string(i) + ".tga", std::string(2048, 'p')));
  ASSERT_EQ(root.Run({"installfrompath", "../samples/content/bridge"}).exitCode, 0);
  std::atomic<bool> done{false};
  std::thread installs([&] {
    while (!done) root.Run({"installfrompath", "../samples/content/bridge"});
  });
  const std::string changed =
      Error("The asset changed while it was packed; run createcdp again.", "<kuid:1000:1>");
  for (int i = 0; i < 30; ++i) {
    const ProcessResult r = root.Run({"createcdp", "../p.cdp", "<kuid:1000:1>"});
    EXPECT_TRUE(r.out == kOK || r.out == changed) << r.out;
  }
  done = true;
  installs.join();
}

// Nobody will ever write into a fifo the user named as a file to read: it
// is refused at once, by its name, as a folder is, rather than waited on.
TEST(FailureReasonsTest, AFifoNamedAsAFileToReadIsRefusedAtOnce) {
  InstallationRoot root;
  const std::string folder = root.Join("UserData/local/art");
  fs::create_directories(folder);
  for (const char* fifo : {"fifo.png", "piped.texture.txt", "piped.gs"})
    ASSERT_EQ(::mkfifo((folder + "/" + fifo).c_str(), 0600), 0) << fifo;
  ASSERT_TRUE(root.WriteFile("UserData/local/art/image.texture.txt", "Primary=fifo.png\n"));
  ProcessOptions guarded;
  guarded.timeoutMs = 30000;  // only against a hang
  const std::string notRegular = "': it is not a regular file)";
  const ProcessResult texture = root.Run({"compresstexture", folder}, guarded);
  EXPECT_FALSE(texture.timedOut);
  EXPECT_EQ(texture.exitCode, 255);
  EXPECT_EQ(texture.out, "- <NULL> : The texture '" + folder + "/image.texture.txt' cannot be loaded. (cannot open '" +
                             folder + "/fifo.png" + notRegular + "\n- <NULL> : The texture '" + folder +
                             "/piped.texture.txt' cannot be loaded. (cannot open '" + folder + "/piped.texture.txt" +
                             notRegular + "\nOK (2 Errors, 0 Warnings)\n");
  const ProcessResult script = root.Run({"compile", folder + "/piped.gs"}, guarded);
  EXPECT_FALSE(script.timedOut);
  EXPECT_EQ(script.exitCode, 255);
  EXPECT_NE(script.out.find("piped.gs"), std::string::npos) << script.out;
}

}  // namespace
