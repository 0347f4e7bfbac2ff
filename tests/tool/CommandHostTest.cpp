// The command host's callback and the asset archive files, without a
// daemon: the answers' bytes, the archive's bytes, and what a damaged or
// foreign archive and a malformed command get.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/crash/CrashHandlers.h"
#include "foundation/threads/MainThread.h"
#include "foundation/threads/TCXCallback.h"
#include "foundation/threads/ThreadTaskQueue.h"
#include "foundation/files/TBuffer.h"
#include "platform/zun/testkit/LogCapture.h"
#include "platform/zun/testkit/TempFolder.h"
#include "soup/BinarySoup.h"
#include "soup/TDBTagHandle.h"
#include "tests/daemon/KadTestClient.h"
#include "tool/AssetArchiveFile.h"
#include "tool/CommandHost.h"
#include "commandline/ResultsLog.h"

namespace {

using KadTest::Reader;
using KadTest::WireKuid;
using KadTest::Writer;

// Archives store the key low byte first, so it appears as CD AB 34 12 in the literal bytes of the
// empty-archive test. Changing it here means changing it there.
constexpr uint32_t kKey = 0x1234ABCDu;

// Calls the callback directly in this process. The payload is rewound after writing so that the
// callback reads from its first byte, and the reply is rewound before it is copied out. An empty
// result means the callback wrote nothing, which is how the tests recognise a rejected command.
std::vector<uint8_t> Answer(const std::vector<uint8_t>& command) {
  TBuffer payload;
  if (!command.empty()) payload.WriteBytes(command.data(), static_cast<uint32_t>(command.size()));
  payload.Rewind();
  TBuffer reply;
  CommandHostCallback(payload, reply);
  std::vector<uint8_t> bytes(reply.Length());
  reply.Rewind();
  if (!bytes.empty()) reply.ReadBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return bytes;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Serialises with the real WriteBinarySoup, so archive entries hold what that writer produces
// rather than a hand-made imitation.
std::vector<uint8_t> SoupBytes(const TDBTagHandle& soup) {
  TBuffer buffer;
  WriteBinarySoup(buffer, soup);
  std::vector<uint8_t> bytes(buffer.Length());
  buffer.Rewind();
  buffer.ReadBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return bytes;
}

// This KUID goes inside the soup and is independent of the one Archive writes in front of the
// entry. A test can therefore make the two disagree.
TDBTagHandle EntryOf(int32_t user, int32_t content) {
  TDBTagHandle soup;
  soup.SetKUID(Zun::PString("kuid"), KUID{user, content, 0});
  soup.SetString(Zun::PString("username"), Zun::PString("Entry"));
  return soup;
}

// An archive's bytes: header, then entries of {user, content, soup bytes,
// end offset (0: the right one)}, then the terminator. length 0: the real one.
struct Entry {
  int32_t user;
  int32_t content;
  std::vector<uint8_t> soup;
  uint32_t end = 0;
};
// Builds the bytes independently of the code under test, with a parameter for each header field
// that a test wants to falsify. Only version 1 carries the build number, so its header is 20 bytes
// and that of any other version is 16.
std::vector<uint8_t> Archive(uint32_t key, const std::vector<Entry>& entries, uint32_t version = 1,
                             uint32_t magic = kAssetArchiveMagic, uint32_t length = 0) {
  Writer w;
  w.U32(magic).U32(version);
  if (version == 1) {
    const float build = kAssetArchiveBuild;
    uint32_t bits;
    // Copies the float's bit pattern so that it can be written as an integer. The bytes 9A 99 59
    // 40 expected in the empty-archive test are 3.4.
    std::memcpy(&bits, &build, 4);
    w.U32(bits);
  }
  const size_t lengthAt = w.Bytes().size();
  // The length is written as 0 first because the total is known only after the terminator. Its
  // offset is 12 in version 1 and 8 otherwise, hence the remembered position.
  w.U32(0).U32(key);
  for (const Entry& e : entries) {
    w.Kuid(e.user, e.content);
    // The end offset counts from the start of the archive, not of the entry. The 4 is the offset
    // field itself, which is not yet in the buffer when the size is taken.
    const uint32_t end = static_cast<uint32_t>(w.Bytes().size() + 4 + e.soup.size());
    // Zero selects the computed offset, so a stored end offset of 0 cannot be requested through
    // this helper.
    w.U32(e.end ? e.end : end).Raw(e.soup);
  }
  w.NullKuid();
  std::vector<uint8_t> bytes = w.Bytes();
  const uint32_t total = length ? length : static_cast<uint32_t>(bytes.size());
  // Patches the length in place, low byte first: a total of 28 becomes 1C 00 00 00.
  for (int i = 0; i < 4; ++i) bytes[lengthAt + i] = static_cast<uint8_t>(total >> (8 * i));
  return bytes;
}

// Saving and installing share this layout: command, key, path, then a counted KUID list. The count
// always matches the list here, so tests that need a false count write the command by hand.
std::vector<uint8_t> ArchiveCommand(uint32_t id, uint32_t key, const std::string& path,
                                    const std::vector<std::pair<int32_t, int32_t>>& kuids) {
  Writer w;
  w.U32(id).U32(key).PStr(path).U32(static_cast<uint32_t>(kuids.size()));
  for (const auto& [user, content] : kuids) w.Kuid(user, content);
  return w.Bytes();
}

struct LogEntry {
  uint32_t type;
  std::string text;
};

// The results log at the front of an answer (status, count, entries).
std::vector<LogEntry> ReadLog(Reader& r) {
  // Leaves the reader just behind the log, so the caller can go on with the command's own result.
  // Callers must read the log first even when they ignore its entries.
  std::vector<LogEntry> entries;
  EXPECT_EQ(r.U32(), 0u);
  const uint32_t n = r.U32();
  // The Ok check ends the loop once the reader has failed, so a wrong count does not keep it
  // going.
  for (uint32_t i = 0; i < n && r.Ok(); ++i) {
    LogEntry e;
    e.type = r.U32();
    e.text = r.Str();
    // The property: a code, then its name and value when it has one.
    if (r.U32() != 0) {
      // The name and value are not kept, but they must be consumed or the next entry would be read
      // from the wrong place.
      r.Str();
      r.Str();
    }
    entries.push_back(e);
  }
  return entries;
}

// Installs by recording; asset content 13 is refused.
std::vector<std::pair<KUID, uint32_t>> g_installed;
KUID RecordInstall(const TDBTagHandle& entry, uint32_t flags, ResultsLog&) {
  const KUID kuid = entry.GetKUID(Zun::PString("kuid"), kNullKUID);
  // Records before deciding, so a refused asset is in the list too. Tests that count calls must
  // include it.
  g_installed.emplace_back(kuid, flags);
  return kuid.content == 13 ? kNullKUID : kuid;
}

class CommandHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterMainThread("main");
    // The list is a global that outlives each fixture, so calls left by an earlier test would
    // otherwise be counted here.
    g_installed.clear();
    // The installer is shared by the whole process. The one replaced here is kept so that TearDown
    // can put it back for other tests.
    previous = SetArchiveAssetInstaller(&RecordInstall);
  }
  void TearDown() override { SetArchiveAssetInstaller(previous); }

  // Returns the full path, ready to go into a command. Building the string from iterators keeps
  // zero bytes, which archives are full of.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    temp.WriteFile(name, std::string(bytes.begin(), bytes.end()));
    return temp.Join(name);
  }

  // gtest builds a new fixture for each test, so files and captured log lines do not carry over
  // from one test to the next.
  ZunTest::ScopedTempFolder temp;
  ZunTest::ScopedLogCapture logs;
  ArchiveAssetInstaller previous = nullptr;
};

TEST_F(CommandHostTest, EmptyArchiveIsTwentyEightBytesWithItsLength) {
  const std::string path = temp.Join("empty.crak");
  // A file of the user's under a name a save could once take stays.
  ASSERT_TRUE(temp.WriteFile("empty.crak.part", "mine"));
  const std::vector<uint8_t> answer = Answer(ArchiveCommand(KAD_CMDHOST_ARCHIVE_SAVETODISK, kKey, path, {}));
  // An empty results log, then 1: every asset (none) was written.
  EXPECT_EQ(answer, Writer().U32(0).U32(0).U32(1).Bytes());
  EXPECT_EQ(Bytes(temp.ReadFile("empty.crak")), Archive(kKey, {}));
  // The same archive spelled out byte by byte, so that a mistake shared by the Archive helper and
  // the writer cannot pass unnoticed. Five 4-byte header fields and the 8-byte terminator make 28,
  // which is also the stored length.
  const std::vector<uint8_t> expected = KadTest::Bytes({0x63, 0x72, 0x61, 0x6B, 1, 0, 0, 0, 0x9A, 0x99, 0x59, 0x40,
                                                        28, 0, 0, 0, 0xCD, 0xAB, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF,
                                                        0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(Bytes(temp.ReadFile("empty.crak")), expected);
  EXPECT_TRUE(logs.Contains("CommandHostCallback> KAD_CMDHOST_ARCHIVE_SAVETODISK"));
  EXPECT_TRUE(logs.Contains("CommandHostCallback> complete"));
  EXPECT_EQ(temp.ReadFile("empty.crak.part"), "mine");
  // The exact listing also proves that saving leaves no extra working file in the folder.
  EXPECT_EQ(temp.Names(), (std::vector<std::string>{"empty.crak", "empty.crak.part"}));
}

TEST_F(CommandHostTest, AssetWithoutAnEntryIsLeftOutAndTheAnswerIsZero) {
  // No daemon: the asset's package entry comes back without a KUID.
  const std::string path = temp.Join("one.crak");
  const std::vector<uint8_t> answer = Answer(ArchiveCommand(KAD_CMDHOST_ARCHIVE_SAVETODISK, kKey, path, {{5, 6}}));
  Reader r(answer);
  ReadLog(r);
  EXPECT_EQ(r.U32(), 0u);
  EXPECT_TRUE(r.AtEnd());
  // The save still produces a complete archive, identical to one saved from an empty list. Only
  // the final 0 tells the caller that an asset is absent.
  EXPECT_EQ(Bytes(temp.ReadFile("one.crak")), Archive(kKey, {}));
}

TEST_F(CommandHostTest, SaveThatCannotOpenItsFileAnswersZeroWithAnError) {
  const std::string path = temp.Join("no/such/folder/a.crak");
  // The parent folders do not exist and saving must not create them. Unlike a malformed command,
  // this one is well formed, so it gets a full answer: a log with one error, then 0.
  Reader r(Answer(ArchiveCommand(KAD_CMDHOST_ARCHIVE_SAVETODISK, kKey, path, {})));
  const std::vector<LogEntry> log = ReadLog(r);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].type, kResultError);
  EXPECT_NE(log[0].text.find("a.crak"), std::string::npos) << log[0].text;
  EXPECT_EQ(r.U32(), 0u);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(CommandHostTest, MalformedCommandsGetAnEmptyAnswer) {
  // The first three are shorter than the 4-byte command ID. The others have a valid ID but break
  // off or promise too much in a later field, so each command has to check its own reads.
  const std::vector<std::vector<uint8_t>> commands = {
      {},
      {0},
      {1, 0, 0},
      // Validate with its folder cut short.
      Writer().U32(KAD_CMDHOST_VALIDATE).PStr("base").U32(40).Bytes(),
      // Texture conversion without its folder.
      Writer().U32(KAD_CMDHOST_TEXTURECONVERT).PStr("").Bytes(),
      // A save whose count promises far more KUIDs than follow.
      Writer().U32(KAD_CMDHOST_ARCHIVE_SAVETODISK).U32(kKey).PStr(temp.Join("x.crak")).U32(0x7FFFFFFF).Kuid(1, 2).Bytes(),
      Writer().U32(KAD_CMDHOST_ARCHIVE_INSTALL).U32(kKey).Bytes(),
      // A string longer than any the stream carries.
      Writer().U32(KAD_CMDHOST_ARCHIVE_INSTALL).U32(kKey).U32(70000).Bytes(),
  };
  for (size_t i = 0; i < commands.size(); ++i) {
    // Without this, a line logged for an earlier command could decide the check for this one.
    logs.Clear();
    EXPECT_TRUE(Answer(commands[i]).empty()) << i;
    EXPECT_FALSE(logs.Contains("CommandHostCallback> complete")) << i;
  }
  // The save with the false count did name a valid path, so this shows that a rejected command
  // leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(temp.Join("x.crak")));
}

TEST_F(CommandHostTest, UnknownCommandIsLoggedAndGetsAnEmptyAnswer) {
  EXPECT_TRUE(Answer(Writer().U32(4).Bytes()).empty());
  EXPECT_TRUE(logs.Contains("CommandHostCallback> unsupported commandID=4"));
  // The ID is logged as a signed number, so 0xFFFFFFFF appears as -1.
  EXPECT_TRUE(Answer(Writer().U32(0xFFFFFFFF).Bytes()).empty());
  EXPECT_TRUE(logs.Contains("CommandHostCallback> unsupported commandID=-1"));
}

TEST_F(CommandHostTest, ValidateWithoutAValidationAnswersFalse) {
  const std::vector<uint8_t> answer = Answer(Writer().U32(KAD_CMDHOST_VALIDATE).PStr("").PStr("some/asset").Bytes());
  // The result is a single byte here, where a save answers with four. With the empty log's two
  // words the answer is 9 bytes.
  EXPECT_EQ(answer, Writer().U32(0).U32(0).U8(0).Bytes());
  EXPECT_TRUE(logs.Contains("CommandHostCallback> KAD_CMDHOST_VALIDATE"));
}

TEST_F(CommandHostTest, InstallTakesListedEntriesAndAnswersWhatIsLeft) {
  // <kuid:1:10> listed and installed; <kuid:1:11> not listed (its soup is
  // not even a soup, and is never read); <kuid:1:13> refused by the
  // installer; <kuid:1:12> listed but absent.
  const std::string path = Write("a.crak", Archive(kKey, {{1, 10, SoupBytes(EntryOf(1, 10))},
                                                          {1, 11, Bytes("not a soup at all")},
                                                          {1, 13, SoupBytes(EntryOf(1, 13))}}));
  Reader r(Answer(ArchiveCommand(KAD_CMDHOST_ARCHIVE_INSTALL, kKey, path, {{1, 10}, {1, 12}, {1, 13}})));
  const std::vector<LogEntry> log = ReadLog(r);
  for (const LogEntry& e : log) ADD_FAILURE() << e.text;
  // The order is not that of the request. It matches a removal that moves the last element into
  // the gap: taking 10 out of {10, 12, 13} leaves {13, 12}. The refused 13 then stays in the list.
  EXPECT_EQ(r.KuidList(), (std::vector<WireKuid>{{1, 13, 0}, {1, 12, 0}}));
  EXPECT_TRUE(r.AtEnd());
  // Two calls, for 10 and 13: the recorder notes the refused asset as well, while the unlisted 11
  // never reaches the installer.
  ASSERT_EQ(g_installed.size(), 2u);
  EXPECT_EQ(g_installed[0].first, (KUID{1, 10, 0}));
  EXPECT_EQ(g_installed[0].second, kArchiveInstallFlagsBuild34);
}

TEST_F(CommandHostTest, VersionZeroArchiveHasNoBuildAndInstallsWithPlainFlags) {
  const std::string path = Write("v0.crak", Archive(kKey, {{1, 10, SoupBytes(EntryOf(1, 10))}}, 0));
  Reader r(Answer(ArchiveCommand(KAD_CMDHOST_ARCHIVE_INSTALL, kKey, path, {{1, 10}})));
  EXPECT_TRUE(ReadLog(r).empty());
  // The remaining KUIDs start with their count, so a single 0 means that everything requested was
  // installed.
  EXPECT_EQ(r.U32(), 0u);
  ASSERT_EQ(g_installed.size(), 1u);
  // The flags depend on the archive's version: version 1 installs with
  // kArchiveInstallFlagsBuild34, version 0 with these.
  EXPECT_EQ(g_installed[0].second, kArchiveInstallFlags);
}

TEST_F(CommandHostTest, RefusedArchivesInstallNothingAndAnswerTheWholeList) {
  const std::vector<uint8_t> soup = SoupBytes(EntryOf(1, 10));
  // The size of the intact archive, computed because it depends on the soup's length. One less
  // gives a wrong stored length, and one more gives an end offset just outside the file.
  const uint32_t good = static_cast<uint32_t>(Archive(kKey, {{1, 10, soup}}).size());
  // Each case starts from the same valid one-entry archive and spoils one thing, apart from the
  // two that are no archive. An unsupported version has its own message. The backwards offset 20
  // is where the first entry itself begins, right after the version 1 header.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"other key", Archive(kKey + 1, {{1, 10, soup}}), "$kad_archive_unreadable"},
      {"bad magic", Archive(kKey, {{1, 10, soup}}, 1, 0x6B617264u), "$kad_archive_unreadable"},
      {"short length", Archive(kKey, {{1, 10, soup}}, 1, kAssetArchiveMagic, good - 1), "$kad_archive_unreadable"},
      {"version 2", Archive(kKey, {{1, 10, soup}}, 2), "$kad_archive_version"},
      {"not an archive", Bytes("hello"), "$kad_archive_unreadable"},
      {"empty file", {}, "$kad_archive_unreadable"},
      // An entry that ends where it starts, or before, would be read again
      // and again.
      {"offset backwards", Archive(kKey, {{1, 10, soup, 20}}), "$kad_archive_unreadable"},
      {"offset past the end", Archive(kKey, {{1, 10, soup, good + 1}}), "$kad_archive_unreadable"},
  };
  for (const auto& c : cases) {
    g_installed.clear();
    const std::string path = Write("bad.crak", c.bytes);
    Reader r(Answer(ArchiveCommand(KAD_CMDHOST_ARCHIVE_INSTALL, kKey, path, {{1, 10}, {1, 12}})));
    const std::vector<LogEntry> log = ReadLog(r);
    ASSERT_EQ(log.size(), 1u) << c.name;
    EXPECT_EQ(log[0].type, kResultError) << c.name;
    EXPECT_EQ(log[0].text, c.message) << c.name;
    // Nothing was removed, so the list comes back in the order of the request, including 12, which
    // the archive never held.
    EXPECT_EQ(r.KuidList(), (std::vector<WireKuid>{{1, 10, 0}, {1, 12, 0}})) << c.name;
    EXPECT_TRUE(g_installed.empty()) << c.name;
  }
  // A file that does not exist reads as no archive at all.
  Reader r(Answer(ArchiveCommand(KAD_CMDHOST_ARCHIVE_INSTALL, kKey, temp.Join("missing.crak"), {{1, 10}})));
  EXPECT_EQ(ReadLog(r).size(), 1u);
  EXPECT_EQ(r.U32(), 1u);
}

TEST_F(CommandHostTest, EntryWhoseSoupNamesAnotherAssetIsNotInstalled) {
  // The entry is filed under <kuid:1:10> while its soup says <kuid:1:99>. The request lists the
  // former, so the entry is selected and the mismatch shows only once the soup is read.
  const std::string path = Write("a.crak", Archive(kKey, {{1, 10, SoupBytes(EntryOf(1, 99))}}));
  Reader r(Answer(ArchiveCommand(KAD_CMDHOST_ARCHIVE_INSTALL, kKey, path, {{1, 10}})));
  // The mismatch adds nothing to the log. The caller learns of it only from the KUID that remains
  // in the answer.
  EXPECT_TRUE(ReadLog(r).empty());
  EXPECT_EQ(r.KuidList(), (std::vector<WireKuid>{{1, 10, 0}}));
  EXPECT_TRUE(g_installed.empty());
}

// A global because the callback is a plain function that is handed no test object.
int g_queuedRuns = 0;
int32_t CountQueuedRun(uintptr_t) {
  ++g_queuedRuns;
  return 0;
}

TEST_F(CommandHostTest, HostWithoutADaemonStopsAtOnceFinishesQueuedTasksAndDisarms) {
  // Reset here because the fixture does not do it, and gtest can repeat a test within one process.
  g_queuedRuns = 0;
  // Queued before the host starts and without waiting, so the task is still pending when
  // RunCommandHost is entered.
  ASSERT_TRUE(PostThreadTask(ThreadTaskQueue::Singleton(), new TCXCallbackCIntPtr(&CountQueuedRun),
                             kThreadTaskMainThread | kThreadTaskNoWait, 0));
  EXPECT_EQ(RunCommandHost(), 0);
  // Exactly one run: the pending task is neither dropped at shutdown nor run twice.
  EXPECT_EQ(g_queuedRuns, 1);
  // Checked after the host has returned, so crash handlers must not stay armed for the rest of the
  // process.
  EXPECT_FALSE(AreCrashHandlersArmed());
  EXPECT_TRUE(logs.Contains("KADCommandHost"));
  EXPECT_TRUE(logs.Contains("KADCommandHost shutting down..."));
}

}  // namespace
