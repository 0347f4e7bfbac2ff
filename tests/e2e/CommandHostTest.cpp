// The real tool as the command host of the real daemon: the daemon hands it
// commands (through its test relay), the host answers each one, lives
// through malformed ones, and ends with exit status 0 when the daemon goes.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/TDBTagHandle.h"
#include "tests/daemon/KadTestClient.h"
#include "tests/e2e/HostClient.h"
#include "tests/e2e/InstallationRoot.h"

namespace {

using KadTest::Reader;
using KadTest::WireKuid;
using KadTest::Writer;

constexpr uint32_t kKey = 77;

using e2e::HostClient;
using e2e::ProcessOf;
using e2e::ReadLog;
using e2e::Relay;

std::vector<uint8_t> ArchiveCommand(uint32_t id, const std::string& path, const std::vector<WireKuid>& kuids) {
  return e2e::ArchiveCommand(id, kKey, path, kuids);
}

bool Contains(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& t : texts)
    if (t.find(part) != std::string::npos) return true;
  return false;
}

TEST(CommandHostTest, DaemonHandsTheHostEachCommandAndTheHostEndsWithTheDaemon) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon("--test-ops"), 0u);
  const std::filesystem::path fixtures = std::filesystem::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/cdp";
  TDBTagHandle package;
  ASSERT_TRUE(AddAssetFolderToCDP(package, Zun::PString(), Zun::FilePath((fixtures / "assets/bridge").c_str()), true)
                  .IsNull());
  std::filesystem::create_directories(root.Join("work"));
  ASSERT_TRUE(SaveCDPFile(package, Zun::FilePath(root.Join("work/Bridge.cdp").c_str())).IsNull());
  ASSERT_EQ(root.Run({"installcdp", root.Join("work/Bridge.cdp")}).exitCode, 0);

  e2e::HostedRun run(root);
  HostClient& daemon = run.daemon;
  const bool opened = run.opened;
  const bool registered = run.registered;
  if (registered) {
    // Malformed and unknown commands: an empty answer, and the host goes on.
    for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>{1, 0}, Writer().U32(4).Bytes(),
                                            Writer().U32(3).U32(kKey).U32(0xFFFFFF).Bytes()}) {
      const Relay r = daemon.Send(bad);
      EXPECT_TRUE(r.answered);
      EXPECT_TRUE(r.answer.empty());
    }

    // Validation of a folder that holds no asset: a log and false.
    {
      const Relay r = daemon.Send(Writer().U32(0).PStr("").PStr(root.Join("work/none")).Bytes());
      ASSERT_TRUE(r.answered);
      Reader reader(r.answer);
      ReadLog(reader);
      EXPECT_FALSE(reader.Bool());
      EXPECT_TRUE(reader.AtEnd());
    }

    // Texture conversion of a description whose image is missing: the
    // description fails, keeps its name, and the answer says so.
    {
      ASSERT_TRUE(root.WriteFile("UserData/editing/tex/wall.texture.txt", "primary=wall.bmp\n"));
      const Relay r = daemon.Send(Writer().U32(1).PStr("").Str(root.Join("UserData/editing/tex")).Bytes());
      ASSERT_TRUE(r.answered);
      Reader reader(r.answer);
      const std::vector<std::string> log = ReadLog(reader);
      EXPECT_TRUE(Contains(log, "wall.bmp")) << (log.empty() ? "" : log[0]);
      EXPECT_EQ(reader.U32(), 0u);
      EXPECT_TRUE(reader.AtEnd());
      EXPECT_NE(root.ReadFile("UserData/editing/tex/wall.texture.txt"), "");
      EXPECT_EQ(root.ReadFile("UserData/editing/tex/wall.texture"), "");
    }

    // Save the installed asset, delete it, install it back from the archive.
    const std::string archive = root.Join("work/bridge.crak");
    {
      const Relay r = daemon.Send(ArchiveCommand(2, archive, {{523, 500, 0}}));
      ASSERT_TRUE(r.answered);
      Reader reader(r.answer);
      EXPECT_TRUE(ReadLog(reader).empty());
      EXPECT_EQ(reader.U32(), 1u);
      const std::string bytes = root.ReadFile("work/bridge.crak");
      ASSERT_GT(bytes.size(), 28u);
      EXPECT_EQ(bytes.substr(0, 4), "crak");
    }
    EXPECT_EQ(root.Run({"delete", "<kuid:523:500>"}).exitCode, 0);
    EXPECT_NE(root.Run({"status", "<kuid:523:500>"}).exitCode, 0);
    {
      const Relay r = daemon.Send(ArchiveCommand(3, archive, {{523, 500, 0}, {1, 2, 0}}));
      ASSERT_TRUE(r.answered);
      Reader reader(r.answer);
      EXPECT_EQ(ReadLog(reader), std::vector<std::string>{"Installed."});
      EXPECT_EQ(reader.KuidList(), (std::vector<WireKuid>{{1, 2, 0}}));
    }
    const ProcessResult installed = root.Run({"status", "<kuid:523:500>"});
    EXPECT_EQ(installed.out, "+ <kuid:523:500> : eIadlMf : SY;SCEN : Stone bridge\nOK (0 Errors, 0 Warnings)\n");
    {
      // Over the installed asset: the host has nobody to ask, so it is
      // replaced, and left open for edit rather than committed.
      const Relay r = daemon.Send(ArchiveCommand(3, archive, {{523, 500, 0}}));
      ASSERT_TRUE(r.answered);
      Reader reader(r.answer);
      EXPECT_EQ(ReadLog(reader), std::vector<std::string>{"Installed."});
      EXPECT_TRUE(reader.KuidList().empty());
    }
    EXPECT_EQ(root.Run({"status", "<kuid:523:500>"}).out,
              "+ <kuid:523:500> : EIadlMf : SY;SCEN : Stone bridge\nOK (0 Errors, 0 Warnings)\n");
    EXPECT_NE(root.ReadFile("UserData/editing/kuid 523 500/config.txt"), "");
    {
      // Another key: nothing installed, the whole list back.
      const Relay r = daemon.Send(Writer().U32(3).U32(kKey + 1).PStr(archive).U32(1).Kuid(523, 500).Bytes());
      Reader reader(r.answer);
      EXPECT_EQ(ReadLog(reader), std::vector<std::string>{
                                     "The asset archive cannot be read: it is damaged or belongs to another command."});
      EXPECT_EQ(reader.KuidList(), (std::vector<WireKuid>{{523, 500, 0}}));
    }
    {
      // A version this program does not know: named in the message.
      std::string bytes = root.ReadFile("work/bridge.crak");
      bytes[4] = 2;
      ASSERT_TRUE(root.WriteFile("work/v2.crak", bytes));
      const Relay r = daemon.Send(ArchiveCommand(3, root.Join("work/v2.crak"), {{523, 500, 0}}));
      Reader reader(r.answer);
      EXPECT_EQ(ReadLog(reader),
                std::vector<std::string>{"The asset archive has version 2, which this program cannot read."});
      EXPECT_EQ(reader.KuidList(), (std::vector<WireKuid>{{523, 500, 0}}));
    }
  }
  // The daemon goes; so does its host, cleanly.
  const ProcessResult& hostRun = run.Finish();
  ASSERT_TRUE(opened);
  ASSERT_TRUE(registered) << hostRun.out << hostRun.err;
  EXPECT_EQ(hostRun.exitCode, 0) << hostRun.out << hostRun.err;
  EXPECT_FALSE(hostRun.timedOut);
  EXPECT_EQ(hostRun.out, "OK (0 Errors, 0 Warnings)\n");
}

// An asset installed from an archive carries its whole configuration and
// nothing that contradicts it: no stand-in "config.txt" beside the
// "config.chump" that the daemon reads, and a package made of it holds the
// configuration the daemon knows, its kind and dependencies included.
TEST(CommandHostTest, AnAssetInstalledFromAnArchiveKeepsItsWholeConfiguration) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon("--test-ops"), 0u);
  const std::filesystem::path bridge =
      std::filesystem::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/cdp/assets/bridge";
  ASSERT_EQ(root.Run({"installfrompath", bridge.string()}).exitCode, 0);
  std::filesystem::create_directories(root.Join("work"));
  const std::string archive = root.Join("work/bridge.crak");
  {
    e2e::HostedRun run(root);
    ASSERT_TRUE(run.registered);
    ASSERT_TRUE(run.daemon.Send(ArchiveCommand(2, archive, {{523, 500, 0}})).answered);
    ASSERT_EQ(root.Run({"delete", "<kuid:523:500>"}).exitCode, 0);
    const Relay r = run.daemon.Send(ArchiveCommand(3, archive, {{523, 500, 0}}));
    ASSERT_TRUE(r.answered);
    Reader reader(r.answer);
    EXPECT_EQ(ReadLog(reader), std::vector<std::string>{"Installed."});
  }
  const std::string folder = root.Join("UserData/local/kuid 523 500");
  EXPECT_TRUE(std::filesystem::exists(folder + "/config.chump"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/config.txt")) << root.ReadFile("UserData/local/kuid 523 500/config.txt");

  ASSERT_EQ(root.Run({"createcdp", root.Join("work/again.cdp"), "<kuid:523:500>"}).exitCode, 0);
  TDBTagHandle package;
  ASSERT_TRUE(OpenCDPFile(package, Zun::PString(), Zun::FilePath(root.Join("work/again.cdp").c_str())).IsNull());
  const TDBTagHandle entry = GetCDPAssetEntry(package, 0);
  EXPECT_STREQ(entry.GetString(Zun::PString("kind")).c_str(), "scenery");
  EXPECT_TRUE(package.GetContainer(Zun::PString("kuid-table")).GetKUID(Zun::PString("0"), KUID()) ==
              KUID(523, 19870));
  // The configuration travels as the entry alone: no member contradicts it.
  ASSERT_EQ(root.Run({"delete", "<kuid:523:500>"}).exitCode, 0);
  const ProcessResult again = root.Run({"installcdp", root.Join("work/again.cdp")});
  EXPECT_EQ(again.out, "+ <kuid:523:500> : Installed.\nOK (0 Errors, 0 Warnings)\n");
  EXPECT_EQ(again.exitCode, 0);
}

// Interrupt, hang-up and terminate each end the host cleanly: its summary
// written and nothing else on standard output (the console event is a note
// for the log), exit status 0, the daemon left running.
TEST(CommandHostTest, EachStopSignalEndsTheHostCleanly) {
  for (const int signalNumber : {SIGINT, SIGHUP, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    InstallationRoot root;
    ASSERT_NE(root.StartDaemon("--test-ops"), 0u);
    ProcessResult hostRun;
    std::thread host([&] { hostRun = root.Run({"kadcommandhost"}); });
    HostClient daemon;
    // A command answered means the host is in its loop, with its handlers in
    // place: a signal sent as soon as it registers could come before them.
    const bool registered = daemon.Open(root.DaemonPort(), root.DatabasePath()) && daemon.WaitForHost() &&
                            daemon.Send(Writer().U32(4).Bytes()).answered;
    const pid_t pid = ProcessOf(std::filesystem::canonical(root.Join("bin/KorvexUtil")).string());
    if (pid) kill(pid, signalNumber);
    if (!registered || !pid) daemon.CloseDaemon();
    host.join();
    ASSERT_TRUE(registered);
    ASSERT_NE(pid, 0);
    EXPECT_EQ(hostRun.exitCode, 0) << hostRun.err;
    EXPECT_EQ(hostRun.out, "OK (0 Errors, 0 Warnings)\n");
    // The daemon stays; the host is gone from it.
    EXPECT_NE(root.DaemonProcess(), 0u);
    EXPECT_FALSE(daemon.Send(Writer().U32(4).Bytes()).answered);
  }
}

}  // namespace
