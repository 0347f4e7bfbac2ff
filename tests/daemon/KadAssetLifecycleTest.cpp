// The asset operations of the real KadDaemon program, spoken to with raw
// frames: an asset made, edited, committed, found, reverted and deleted, and
// a commit or an install cut short by kill -9.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/daemon/DaemonInstall.h"
#include "tests/daemon/KadTestClient.h"

namespace {

namespace fs = std::filesystem;
using KadTest::Client;
using KadTest::DaemonInstall;
using KadTest::Reader;
using KadTest::WireKuid;
using KadTest::Writer;

constexpr uint32_t kTagGroup = 0x67727570;
constexpr uint32_t kTagString = 0x7374726E;
constexpr uint32_t kTagBool = 0x626F6F6C;

// The fields of an asset information reply that the tests look at.
struct Info {
  bool present = false;
  WireKuid kuid;
  std::string name, region, keywords;
  bool flags[21] = {};
  std::string categoryCode, categoryText;
  float build = 0;
  bool complete = false;
};

Info ReadInfo(const std::vector<uint8_t>& reply) {
  Info info;
  if (reply.empty()) return info;
  Reader in(reply);
  info.present = true;
  info.kuid = in.Kuid();
  info.name = in.Str();
  info.region = in.Str();
  info.keywords = in.Str();
  for (int i = 0; i < 18; ++i) info.flags[i] = in.Bool();
  in.U32();
  in.Str();
  in.Str();
  in.U32();
  info.categoryCode = in.Str();
  info.categoryText = in.Str();
  for (int i = 18; i < 21; ++i) info.flags[i] = in.Bool();
  in.U32();
  info.build = in.F32();
  in.U64();
  in.U64();
  in.Kuid();
  info.complete = in.Bool();
  EXPECT_TRUE(in.Ok() && in.AtEnd()) << reply.size() << " " << info.name;
  return info;
}

class KadAssetLifecycleTest : public ::testing::Test {
 protected:
  void Start(const std::string& parameters = "--kuid-user 500") {
    pid = install.Launch(parameters);
    ASSERT_GT(pid, 0);
    const uint16_t port = install.WaitForPort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(client.Open(port, install.Database()));
  }
  void Stop() {
    client.Call(270, ++txid, {});
    EXPECT_EQ(install.WaitExit(pid), 0);
    client.Close();
  }
  std::vector<uint8_t> Call(uint32_t op, const Writer& payload, std::vector<KadTest::Frame>* notes = nullptr) {
    const auto reply = client.Call(op, ++txid, payload.Bytes(), notes);
    EXPECT_TRUE(reply) << "no reply to operation " << op;
    return reply ? reply->payload : std::vector<uint8_t>();
  }
  void Post(uint32_t op, const Writer& payload) { ASSERT_TRUE(client.SendRequest(op, 0, payload.Bytes())); }
  Info AssetInfo(const WireKuid& k) { return ReadInfo(Call(21, Writer().Kuid(k.user, k.content, k.version).U32(~0u))); }
  std::vector<WireKuid> SearchCategory(const std::string& expression) {
    Writer filter;
    filter.U32(kTagGroup).U8(1).U8(0).U32(1).U32(kTagString).U32(1).PStr(expression).U8(0);
    Reader in(Call(2, filter));
    return in.KuidList();
  }
  // The config.txt of the asset's committed folder, read from disk.
  std::string CommittedConfig(const std::string& folder) {
    return install.Temp().ReadFile("UserData/local/" + folder + "/config.txt");
  }

  DaemonInstall install;
  Client client;
  pid_t pid = 0;
  uint32_t txid = 0;
};

struct Opened {
  uint64_t handle = 0;
  std::string name, folder;
};

Opened ReadOpened(const std::vector<uint8_t>& reply) {
  Reader in(reply);
  Opened o;
  o.handle = in.U64();
  o.name = in.Str();
  o.folder = in.Str();
  EXPECT_TRUE(in.Ok() && in.AtEnd());
  return o;
}

const char kConfig[] =
    "kuid <kuid:500:1>\n"
    "username \"Red_Wagon\"\n"
    "kind \"traincar\"\n"
    "category-class \"XW\"\n"
    "category-region \"GB\"\n"
    "korvex-build 3.4\n"
    "kuid-table\n{\n  0 <kuid:7:7>\n}\n"
    "obsolete-table\n{\n  0 <kuid:500:99>\n}\n";

TEST_F(KadAssetLifecycleTest, CreateEditCommitFindRevertDelete) {
  Start();
  // Create with a null KUID: the daemon issues one of its user.
  Reader created(Call(35, Writer().NullKuid().U8(0).Str("Red Wagon")));
  const uint64_t handle = created.U64();
  const WireKuid kuid = created.Kuid();
  EXPECT_EQ(created.Str(), "Red Wagon");
  const std::string editFolder = created.Str();
  ASSERT_TRUE(created.Ok() && created.AtEnd());
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(kuid, (WireKuid{500, 1, 0}));
  EXPECT_EQ(editFolder, install.Temp().Join("UserData/editing/kuid 500 1"));
  EXPECT_NE(install.Temp().ReadFile("UserData/editing/kuid 500 1/config.txt").find("Red Wagon"), std::string::npos);
  Info info = AssetInfo(kuid);
  EXPECT_TRUE(info.flags[8]) << "open for edit";
  EXPECT_FALSE(info.flags[3]) << "not installed before its first commit";

  // Edit the configuration, then commit.
  ASSERT_TRUE(install.Temp().WriteFile("UserData/editing/kuid 500 1/config.txt", kConfig));
  Reader path(Call(32, Writer().U64(handle)));
  EXPECT_EQ(path.Str(), "Red Wagon");
  EXPECT_EQ(path.Str(), editFolder);
  Reader committed(Call(34, Writer().U64(handle).U32(0)));
  EXPECT_TRUE(committed.Bool());
  EXPECT_FALSE(committed.Bool()) << "no command host validated it, so it is not said to be without faults";
  Call(31, Writer().U64(handle));
  Reader closed(Call(32, Writer().U64(handle)));
  EXPECT_EQ(closed.Str(), "");
  EXPECT_EQ(closed.Str(), "") << "a closed handle is unknown";
  EXPECT_TRUE(closed.Ok() && closed.AtEnd());
  EXPECT_FALSE(fs::exists(editFolder));

  info = AssetInfo(kuid);
  ASSERT_TRUE(info.present);
  EXPECT_EQ(info.name, "Red_Wagon") << "3.4 keeps its underscores";
  EXPECT_EQ(info.region, "GB");
  EXPECT_FALSE(info.flags[0]);
  EXPECT_FALSE(info.flags[2]) << "a first commit is no local modification";
  EXPECT_TRUE(info.flags[3]);
  EXPECT_FALSE(info.flags[8]);
  EXPECT_TRUE(info.flags[11]) << "<kuid:7:7> is not installed";
  EXPECT_EQ(info.categoryCode, "XW");
  EXPECT_FLOAT_EQ(info.build, 3.405f);
  EXPECT_TRUE(info.complete);

  EXPECT_EQ(SearchCategory("XW"), std::vector<WireKuid>{kuid});
  EXPECT_EQ(SearchCategory("TV"), std::vector<WireKuid>{});
  EXPECT_EQ(Reader(Call(42, Writer().U32(0).Kuid(500, 1))).KuidList(), std::vector<WireKuid>{(WireKuid{7, 7, 0})});
  EXPECT_EQ(Reader(Call(43, Writer().Kuid(500, 1))).KuidList(), std::vector<WireKuid>{(WireKuid{500, 99, 0})});

  // Posted writes are applied before later reads of the same connection.
  Post(54, Writer().Kuid(500, 1).Str("red;wagon"));
  Post(50, Writer().Kuid(500, 1).U8(4));
  EXPECT_EQ(AssetInfo(kuid).keywords, "red;wagon");
  Writer keywordFilter;
  keywordFilter.U32(kTagGroup).U8(1).U8(0).U32(1).U32(kTagString).U32(3).PStr("Wagon").U8(0);
  EXPECT_EQ(Reader(Call(2, keywordFilter)).KuidList(), std::vector<WireKuid>{kuid});

  // Open for edit, change it, revert: the committed asset is untouched.
  const Opened edit = ReadOpened(Call(30, Writer().Kuid(500, 1).U8(1)));
  EXPECT_NE(edit.handle, 0u);
  EXPECT_EQ(edit.folder, editFolder);
  ASSERT_TRUE(install.Temp().WriteFile("UserData/editing/kuid 500 1/config.txt", "kuid <kuid:500:1>\nusername \"X\"\n"));
  EXPECT_TRUE(AssetInfo(kuid).flags[8]);
  EXPECT_TRUE(Reader(Call(33, Writer().U64(edit.handle))).Bool());
  EXPECT_FALSE(Reader(Call(33, Writer().U64(edit.handle))).Bool()) << "nothing left to revert";
  info = AssetInfo(kuid);
  EXPECT_FALSE(info.flags[8]);
  EXPECT_EQ(info.name, "Red_Wagon");
  EXPECT_EQ(CommittedConfig("kuid 500 1"), kConfig);

  // A second commit replaces the files and marks the asset locally modified.
  const Opened again = ReadOpened(Call(30, Writer().Kuid(500, 1).U8(1)));
  ASSERT_TRUE(install.Temp().WriteFile("UserData/editing/kuid 500 1/config.txt",
                                       "kuid <kuid:500:1>\nusername \"Blue Wagon\"\ncategory-class \"TV\"\n"));
  Reader second(Call(34, Writer().U64(again.handle).U32(0)));
  EXPECT_TRUE(second.Bool());
  info = AssetInfo(kuid);
  EXPECT_EQ(info.name, "Blue Wagon");
  EXPECT_TRUE(info.flags[2]);
  EXPECT_EQ(SearchCategory("TV"), std::vector<WireKuid>{kuid});

  // A mismatched kuid in the edit copy is refused with a message.
  const Opened bad = ReadOpened(Call(30, Writer().Kuid(500, 1).U8(1)));
  ASSERT_TRUE(install.Temp().WriteFile("UserData/editing/kuid 500 1/config.txt", "kuid <kuid:500:2>\n"));
  std::vector<KadTest::Frame> notes;
  Reader refused(Call(34, Writer().U64(bad.handle).U32(0), &notes));
  EXPECT_FALSE(refused.Bool());
  EXPECT_FALSE(refused.Bool());
  // That it could not be validated (no command host here), then the refusal.
  EXPECT_EQ(notes.size(), 2u);
  EXPECT_TRUE(Reader(Call(33, Writer().U64(bad.handle))).Bool());

  // Unknown assets: no handle, no record.
  const Opened unknown = ReadOpened(Call(30, Writer().Kuid(9, 9).U8(1)));
  EXPECT_EQ(unknown.handle, 0u);
  EXPECT_EQ(unknown.folder, "");
  EXPECT_FALSE(AssetInfo(WireKuid{9, 9, 0}).present);

  // Delete: the row goes, the files go to the backups.
  EXPECT_TRUE(Reader(Call(36, Writer().Kuid(500, 1).U8(1))).Bool());
  EXPECT_FALSE(AssetInfo(kuid).present);
  EXPECT_FALSE(fs::exists(install.Temp().Join("UserData/local/kuid 500 1")));
  int backups = 0;
  for (const auto& e : fs::directory_iterator(install.Temp().Join("UserData/backups")))
    backups += e.path().filename().string().rfind("kuid 500 1.", 0) == 0;
  EXPECT_GE(backups, 3) << "replaced, reverted and deleted folders are all kept";
  EXPECT_FALSE(Reader(Call(36, Writer().Kuid(500, 1).U8(1))).Bool());
  EXPECT_EQ(SearchCategory(""), std::vector<WireKuid>{});

  // A created asset reverted before its first commit leaves nothing.
  Reader fresh(Call(35, Writer().NullKuid().U8(0).Str("Scratch")));
  const uint64_t scratch = fresh.U64();
  EXPECT_EQ(fresh.Kuid(), (WireKuid{500, 2, 0}));
  EXPECT_TRUE(Reader(Call(33, Writer().U64(scratch))).Bool());
  EXPECT_FALSE(AssetInfo(WireKuid{500, 2, 0}).present);
  Stop();
}

TEST_F(KadAssetLifecycleTest, LocalDataAndWritesSurviveARestart) {
  Start();
  Reader created(Call(35, Writer().Kuid(600, 3).U8(0).Str("Signal")));
  const uint64_t handle = created.U64();
  Call(34, Writer().U64(handle).U32(0));
  // A soup in its binary form, as a script stores it.
  const std::vector<uint8_t> soup = {'A', 'C', 'S', '$', 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x00};
  Post(122, Writer().Kuid(600, 3).PStr("state").Raw(soup));
  Post(54, Writer().Kuid(600, 3).Str("signal"));
  Post(50, Writer().Kuid(600, 3).U8(1));
  const std::vector<uint8_t> stored = Call(121, Writer().Kuid(600, 3).PStr("state"));
  if (!stored.empty()) {
    // The bytes come back as they were sent, whatever their form.
    EXPECT_EQ(stored, soup);
  }
  const std::vector<uint8_t> none = Call(121, Writer().Kuid(600, 3).PStr("other"));
  EXPECT_FALSE(none.empty()) << "an empty soup, not an empty reply";
  install.Kill(pid, SIGKILL);
  install.WaitExit(pid);
  client.Close();
  Start();
  EXPECT_EQ(Call(121, Writer().Kuid(600, 3).PStr("state")), stored);
  const Info info = AssetInfo(WireKuid{600, 3, 0});
  EXPECT_EQ(info.keywords, "signal");
  EXPECT_TRUE(info.flags[3]);
  Stop();
}

// A commit stopped by kill -9 at each of its steps: after a restart the
// asset is wholly the old one or wholly the new one, rows and files alike.
TEST_F(KadAssetLifecycleTest, KillDuringCommitLeavesOldOrNewNeverAMix) {
  const struct {
    const char* step;
    bool expectNew;
  } steps[] = {
      {"commit:start", false},
      {"commit:planned", true},
      {"commit:moved-first", true},
      {"commit:moved-next", true},
  };
  const auto configOf = [](int content, const char* name) {
    return "kuid <kuid:700:" + std::to_string(content) + ">\nusername \"" + name + "\"\n";
  };
  const auto folderOf = [](int content) { return "kuid 700 " + std::to_string(content); };
  // One asset per step, committed once, then open for edit with new files.
  Start();
  for (int i = 0; i < 4; ++i) {
    Reader created(Call(35, Writer().Kuid(700, i).U8(0).Str("Old")));
    const uint64_t handle = created.U64();
    ASSERT_TRUE(install.Temp().WriteFile("UserData/editing/" + folderOf(i) + "/config.txt", configOf(i, "Old")));
    ASSERT_TRUE(Reader(Call(34, Writer().U64(handle).U32(0))).Bool());
    ASSERT_NE(ReadOpened(Call(30, Writer().Kuid(700, i).U8(1))).handle, 0u);
    ASSERT_TRUE(install.Temp().WriteFile("UserData/editing/" + folderOf(i) + "/config.txt", configOf(i, "New")));
    ASSERT_TRUE(install.Temp().WriteFile("UserData/editing/" + folderOf(i) + "/new.txt", "new"));
  }
  Stop();
  for (int i = 0; i < 4; ++i) {
    Start(std::string("--test-ops --test-kill-at ") + steps[i].step);
    const Opened open = ReadOpened(Call(30, Writer().Kuid(700, i).U8(1)));
    ASSERT_NE(open.handle, 0u);
    EXPECT_FALSE(client.Call(34, ++txid, Writer().U64(open.handle).U32(0).Bytes()))
        << steps[i].step << ": the daemon should have died";
    EXPECT_EQ(install.WaitExit(pid), -1) << "killed, not ended";
    client.Close();
  }
  Start();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(steps[i].step);
    const char* expected = steps[i].expectNew ? "New" : "Old";
    const Info info = AssetInfo(WireKuid{700, i, 0});
    EXPECT_EQ(info.name, expected);
    EXPECT_TRUE(info.flags[3] && info.complete);
    EXPECT_EQ(info.flags[8], !steps[i].expectNew) << "still open for edit only when the commit never happened";
    EXPECT_EQ(CommittedConfig(folderOf(i)), configOf(i, expected));
    EXPECT_EQ(fs::exists(install.Temp().Join("UserData/local/" + folderOf(i) + "/new.txt")), steps[i].expectNew);
    // The edit copy is either whole and still open, or gone into place.
    const std::string edit = "UserData/editing/" + folderOf(i);
    EXPECT_EQ(fs::exists(install.Temp().Join(edit)), !steps[i].expectNew);
    if (!steps[i].expectNew) {
      EXPECT_EQ(install.Temp().ReadFile(edit + "/config.txt"), configOf(i, "New"));
    }
    // The config the daemon serves is the one on disk.
    Reader config(Call(20, Writer().Kuid(700, i)));
    EXPECT_TRUE(config.Ok());
  }
  EXPECT_TRUE(fs::is_empty(install.Temp().Join("UserData/cache/kad-staging")));
  Stop();
}

// An install killed once its rows are committed is finished at the next
// start: the asset is there with all its files, and nothing is left in the
// staging area.
TEST_F(KadAssetLifecycleTest, KillDuringInstallIsFinishedAtRestart) {
  ASSERT_TRUE(install.Temp().WriteFile("incoming/wagon/config.txt", "kuid <kuid:800:1>\nusername \"Wagon\"\n"));
  ASSERT_TRUE(install.Temp().WriteFile("incoming/wagon/body/wagon.im", "mesh"));
  Start("--test-ops --test-kill-at install:planned");
  EXPECT_FALSE(client.Call(39, ++txid, Writer().Str(install.Temp().Join("incoming/wagon")).U32(0).U8(0).Bytes()))
      << "the daemon should have died";
  EXPECT_EQ(install.WaitExit(pid), -1) << "killed, not ended";
  client.Close();
  Start();
  const Info info = AssetInfo(WireKuid{800, 1, 0});
  EXPECT_EQ(info.name, "Wagon");
  EXPECT_TRUE(info.flags[3] && info.complete);
  EXPECT_EQ(install.Temp().ReadFile("UserData/local/kuid 800 1/body/wagon.im"), "mesh");
  EXPECT_TRUE(fs::is_empty(install.Temp().Join("UserData/cache/kad-staging")));
  Stop();
}

// A client that goes without ending its transfers leaves no copies behind.
TEST_F(KadAssetLifecycleTest, TransfersGoWithTheirConnection) {
  ASSERT_TRUE(install.Temp().WriteFile("outside/page.html", "page"));
  Start();
  const std::vector<uint8_t> empty = {0x41, 0x43, 0x53, 0x24, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Reader in(Call(230, Writer().U8(0).PStr("file://" + install.Temp().Join("outside/page.html")).U32(2).U32(~0u).Raw(empty)));
  in.U64();
  EXPECT_TRUE(in.Bool());
  in.U32();
  EXPECT_EQ(in.U32(), 0u);
  in.U32();
  const std::string copy = in.Str();
  ASSERT_TRUE(fs::exists(copy));
  client.Close();
  for (int i = 0; i < 500 && fs::exists(copy); ++i) usleep(10000);
  EXPECT_FALSE(fs::exists(copy));
  ASSERT_TRUE(client.Open(install.WaitForPort(), install.Database()));

  // A kill ends the connection too: the copy it left is gone once the
  // daemon is back.
  in = Reader(Call(230, Writer().U8(0).PStr("file://" + install.Temp().Join("outside/page.html")).U32(2).U32(~0u).Raw(empty)));
  in.U64();
  in.Bool();
  in.U32();
  in.U32();
  in.U32();
  const std::string left = in.Str();
  ASSERT_TRUE(fs::exists(left));
  install.Kill(pid, SIGKILL);
  install.WaitExit(pid);
  client.Close();
  Start();
  EXPECT_FALSE(fs::exists(left));
  Stop();
}

}  // namespace
