// An asset's scripts as a content creator works on them: the asset is
// installed, opened for edit, its scripts changed and the asset validated
// again, by the real tool against the real daemon, whose command host
// compiles the scripts into the installation's script cache.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/zun/testkit/TempFolder.h"
#include "tests/daemon/KadTestClient.h"
#include "tests/e2e/HostClient.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/validation/SampleAssets.h"

namespace {

const std::string kKuid = "<kuid:100:4001>";
const std::string kThing =
    "include \"gs.gs\"\n"
    "include \"helper.gs\"\n"
    "\n"
    "class Thing isclass GameObject\n"
    "{\n"
    "  public int count;\n"
    "  public void Init(void) { count = Helper.Value(); }\n"
    "};\n";

std::string Helper(const char* type, const char* value) {
  return std::string("static class Helper\n{\n  public ") + type + " Value(void) { return " + value + "; }\n};\n";
}

// The clean sample scenery with a script of two files; installed.
void InstallScriptedAsset(InstallationRoot& root) {
  validationsamples::LaySample("clean-scenery", root.Join("work/scripted"));
  const std::string config = root.ReadFile("work/scripted/config.txt") + "script \"thing.gs\"\nclass \"Thing\"\n";
  ASSERT_TRUE(root.WriteFile("work/scripted/config.txt", config));
  ASSERT_TRUE(root.WriteFile("work/scripted/thing.gs", kThing));
  ASSERT_TRUE(root.WriteFile("work/scripted/helper.gs", Helper("int", "1")));
  ASSERT_NE(root.StartDaemon(), 0u);
  const ProcessResult r = root.Run({"installfrompath", root.Join("work/scripted")});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
}

// An edit of an included script is compiled into every script that
// includes it, by the host that compiled them before and by a new one: the
// mistake it makes in the including script is reported where it is, and
// once that script is mended the asset passes.
TEST(AssetScriptsTest, AnEditedIncludeIsCompiledIntoTheScriptsThatIncludeIt) {
  InstallationRoot root;
  InstallScriptedAsset(root);
  if (HasFatalFailure()) return;
  ProcessResult r = root.Run({"validate", kKuid});
  ASSERT_EQ(r.out, "OK (0 Errors, 0 Warnings)\n") << r.err;

  ASSERT_EQ(root.Run({"edit", kKuid}).exitCode, 0);
  const std::string editing = "UserData/editing/kuid 100 4001/";
  ASSERT_TRUE(root.WriteFile(editing + "helper.gs", Helper("string", "\"one\"")));
  const std::string failed =
      "- <kuid:100:4001> : KorvexBaseSpec::CacheScripts> Syntax error in script of asset "
      "'<kuid:100:4001> \"Clean cottage\"'\n"
      "- <kuid:100:4001> : thing.gs(7) : cannot cast from string to int, line 7.\n"
      "- <kuid:100:4001> : .. while compiling 'thing.gs'\n"
      "OK (3 Errors, 0 Warnings)\n";
  r = root.Run({"validate", kKuid});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, failed);

  // A new daemon, with a new host.
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  r = root.Run({"validate", kKuid});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, failed);

  std::string mended = kThing;
  mended.replace(mended.find("public int count"), 16, "public string count");
  ASSERT_TRUE(root.WriteFile(editing + "thing.gs", mended));
  r = root.Run({"validate", kKuid});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "OK (0 Errors, 0 Warnings)\n");
}

// An include that is not there is named as the script names it, not by
// the folders of the machine it was looked for in; each line shown is a
// finding, and the count is of what is shown.
TEST(AssetScriptsTest, AMissingIncludeIsNamedAsTheScriptNamesIt) {
  InstallationRoot root;
  InstallScriptedAsset(root);
  if (HasFatalFailure()) return;
  ASSERT_EQ(root.Run({"edit", kKuid}).exitCode, 0);
  ASSERT_TRUE(std::filesystem::remove(root.Join("UserData/editing/kuid 100 4001/helper.gs")));
  const ProcessResult r = root.Run({"validate", kKuid});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out,
            "- <kuid:100:4001> : KorvexBaseSpec::CacheScripts> Syntax error in script of asset "
            "'<kuid:100:4001> \"Clean cottage\"'\n"
            "- <kuid:100:4001> : Could not read file 'helper.gs'.\n"
            "- <kuid:100:4001> : .. while compiling 'helper.gs'\n"
            "- <kuid:100:4001> : .. while compiling 'thing.gs'\n"
            "OK (4 Errors, 0 Warnings)\n");
  EXPECT_EQ(r.out.find(root.Join("")), std::string::npos);
}

// A shipped library that is damaged is named, with what is wrong with it
// and how to make it again; made again by that very command, pasted into a
// shell (the root lies under a folder with a space), the asset passes in the
// same daemon.
TEST(AssetScriptsTest, ADamagedShippedLibraryIsNamedWithHowToMakeItAgain) {
  ZunTest::ScopedTempFolder outer;
  InstallationRoot root(true, "", outer.Join("a root's folder"));
  InstallScriptedAsset(root);
  if (HasFatalFailure()) return;
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  const std::string shipped = root.ReadFile("libraries/Soup.gsl");
  std::filesystem::resize_file(root.Join("libraries/Soup.gsl"), 700);
  ProcessResult r = root.Run({"validate", kKuid});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out.substr(0, r.out.find("(refused: ")),
            "- <NULL> : KADCompileAsset unable to initialise script system\n"
            "- <NULL> : The script library 'Soup.gsl' of the root's libraries folder cannot be used ")
      << r.out;
  const std::string lead = "); compile it again from the source the root ships: ";
  const size_t at = r.out.find(lead);
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string remake = r.out.substr(at + lead.size(), r.out.find('\n', at) - at - lead.size());
  // As a shell reads it: in single quotes, a quote itself closed, escaped
  // and opened again.
  const auto quoted = [](const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  };
  EXPECT_EQ(remake, "KorvexUtil compile " + quoted("-p" + root.Join("libraries/")) + " " +
                        quoted(root.Join("scripts/Soup.gs")));
  // The same daemon is asked again: a second validate still fails, the
  // library being as damaged as before.
  EXPECT_EQ(root.Run({"validate", kKuid}).exitCode, 255);
  const unsigned daemon = root.DaemonProcess();
  ASSERT_NE(daemon, 0u);

  ProcessOptions shell;
  shell.env.push_back("PATH=" + root.Join("bin") + ":/usr/bin:/bin");
  r = RunProcess("/bin/sh", {"-c", remake}, shell);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(root.ReadFile("libraries/Soup.gsl"), shipped);
  r = root.Run({"validate", kKuid});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "OK (0 Errors, 0 Warnings)\n");
  EXPECT_EQ(root.DaemonProcess(), daemon);
}

// A script cache cut short behind the headers of its libraries (a disk that
// filled) is compiled again: the asset passes, it is not refused for ever
// as a class that cannot be linked.
TEST(AssetScriptsTest, ACacheCutShortIsCompiledAgain) {
  InstallationRoot root;
  InstallScriptedAsset(root);
  if (HasFatalFailure()) return;
  ASSERT_EQ(root.Run({"validate", kKuid}).out, "OK (0 Errors, 0 Warnings)\n");
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  int cut = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root.Join("UserData/cache/libraries/kuid 100 4001"))) {
    std::filesystem::resize_file(entry.path(), 40);
    ++cut;
  }
  ASSERT_EQ(cut, 2);
  const ProcessResult r = root.Run({"validate", kKuid});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "OK (0 Errors, 0 Warnings)\n");
}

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
