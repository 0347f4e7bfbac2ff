// Installing a package entry with prompts: which prompt the installed
// asset's record chooses and what each answer leads to, the requests of a
// new asset's install and of its failures (scripted daemon), and new and
// replaced assets against the real KadDaemon.

#include "assetdb/KADPackageInstall.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "assetdb/KADAssetInfo.h"
#include "assetdb/KADRequests.h"
#include "commandline/ResultsLog.h"
#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/InterfaceTextDB.h"
#include "soup/KUIDForms.h"
#include "soup/KUIDParse.h"
#include "soup/SoupFiles.h"
#include "tests/assetdb/OpenDaemonFixture.h"
#include "tests/assetdb/ScriptedDaemonTest.h"

namespace {

namespace fs = std::filesystem;
using KadFake::Answer;
using KadFake::Bytes;
using KadFake::Cat;
using KadFake::Expect;
using KadFake::InfoRecord;
using KadFake::KuidBytes;
using KadFake::Lines;
using KadFake::PStr;
using KadFake::Str;
using KadFake::U64;
using KadFake::Word;

const fs::path kAssets = fs::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/cdp/assets";
const KUID kWagon(523, 700, 0);
const KUID kBogey(523, 701, 0);

// The package entry of a fixture asset folder, as the package commands
// find it: configuration, LZSS-packed files and the data-set id.
TDBTagHandle Entry(const char* folder) {
  TDBTagHandle entry;
  // A null result is the success case. EXPECT is used because ASSERT cannot leave a function that
  // returns a value.
  EXPECT_TRUE(MakeCDPEntryFromAssetFolder(entry, Zun::PString(), Zun::FilePath((kAssets / folder).c_str()), true)
                  .IsNull());
  return entry;
}

// Expected prompts and log lines are looked up by key, so a change of wording in the text database
// does not break the tests.
std::string Text(const char* key) { return GetLocalisedText(Zun::PString(key)).c_str(); }


// Gives one fixed answer and keeps each prompt as "name | question | log text". It has no lock:
// the scripted tests read asked only after the install's future has been collected.
class RecordingPrompter : public KADInstallPrompter {
 public:
  explicit RecordingPrompter(int32_t answer) : m_answer(answer) {}
  int32_t Ask(const Zun::String& assetName, const Zun::String& question, const Zun::String& logText,
              ResultsLog&) override {
    asked.push_back(std::string(assetName.c_str()) + " | " + question.c_str() + " | " + logText.c_str());
    return m_answer;
  }
  std::vector<std::string> asked;

 private:
  int32_t m_answer;
};

// ---- scripted daemon ----------------------------------------------------------------



class KADPackageInstallScriptTest : public KadFake::ScriptedDaemonTest {
 protected:
  // Runs the install on a thread of its own, because the test's thread has to play the daemon and
  // answer its requests. The entry, log and withoutFaults are captured by reference, so they must
  // outlive the future; options and the prompter pointer are copied.
  std::future<KUID> Start(const TDBTagHandle& entry, ResultsLog& log, uint32_t options, bool& withoutFaults,
                          KADInstallPrompter* prompter) {
    return std::async(std::launch::async, [&entry, &log, options, &withoutFaults, prompter] {
      return InstallAssetWithPrompts(entry, log, options, withoutFaults, prompter);
    });
  }
};

TEST_F(KADPackageInstallScriptTest, TheInstalledAssetsRecordChoosesThePromptAndTheAnswerDecides) {
  const int fd = OpenFake();
  ASSERT_GE(fd, 0);
  const TDBTagHandle entry = Entry("wagon");
  // The rows fix the precedence between flags: 8 wins over 4 and 5, and 4 wins over 5. With none
  // of these three set the plain "already installed" prompt is used, whatever else is set, as the
  // row with 0, 2 and 6 shows.
  const struct {
    std::vector<int> flags;
    const char* prompt;
  } records[] = {
      {{3, 8, 4, 5}, "$kad_prompt_openforedit"},
      {{3, 4, 5}, "$kad_prompt_builtin"},
      {{3, 5}, "$kad_prompt_vrq_item"},
      {{3}, "$kad_prompt_alreadyinstalled"},
      {{3, 0, 2, 6}, "$kad_prompt_alreadyinstalled"},
  };
  for (const auto& record : records) {
    for (const int32_t answer : {0, 1, 2, 3, 4}) {
      SCOPED_TRACE(std::string(record.prompt) + " answered " + std::to_string(answer));
      ResultsLog log;
      // A new prompter for each of the 25 runs, so that asked must hold exactly one prompt at the
      // end.
      RecordingPrompter prompter(answer);
      // Starts as the opposite of the expected result, so the check below proves that the install
      // wrote it.
      bool withoutFaults = true;
      auto done = Start(entry, log, kKADInstallCommit, withoutFaults, &prompter);
      const KadFake::Request info = Expect(fd, 21);
      EXPECT_EQ(info.payload, Cat({KuidBytes(kWagon), Word(0xFFFFFFFF)})) << "every field";
      Answer(fd, info, InfoRecord(kWagon, record.flags));
      // Only 2 and 3 go on to replace; 0, 1 and also 4 end the install with no further request.
      const bool replaces = answer == 2 || answer == 3;
      if (replaces) {
        // The replace goes on; a daemon that gives no handle ends it.
        const KadFake::Request open = Expect(fd, 30);
        EXPECT_EQ(open.payload, Cat({KuidBytes(kWagon), Bytes{1}})) << "opened for edit";
        Answer(fd, open, Cat({U64(0), PStr(""), Str("")}));
      }
      EXPECT_TRUE(done.get().IsNull());
      EXPECT_FALSE(withoutFaults);
      Settle(fd);  // nothing more was asked
      ASSERT_EQ(prompter.asked.size(), 1u);
      EXPECT_EQ(prompter.asked[0], "Blue wagon | " + Text(record.prompt) + " | " + Text((std::string(record.prompt) + "_log").c_str()));
      // A declined prompt leaves the log empty; only a replace that was agreed to and then failed
      // writes a line.
      EXPECT_EQ(Lines(log), replaces ? "- <kuid:523:700> : " + Text("$kad_write_error") + "\n" : "");
    }
  }
}

// A new asset is created, unpacked into its folder and committed with the
// flags its options and data-set id give; a refused commit is reverted
// before the handle goes, so nothing is left half installed.
TEST_F(KADPackageInstallScriptTest, ANewAssetIsCreatedUnpackedAndCommitted) {
  const int fd = OpenFake();
  ASSERT_GE(fd, 0);
  const TDBTagHandle matching = Entry("wagon");
  ASSERT_TRUE(CDPEntryMatchesDSID(matching));
  // Without its "dsid" tag the entry no longer counts as matching, but it can still be installed.
  // A tag that is present and wrong is refused instead, as a later test shows.
  TDBTagHandle unrecorded = Entry("wagon");
  unrecorded.RemoveTag(Zun::PString("dsid"));
  ASSERT_FALSE(CDPEntryMatchesDSID(unrecorded));
  const std::string folder = m_root.Join("UserData/editing/kuid 523 700");
  const struct {
    const char* what;
    const TDBTagHandle& entry;
    uint32_t options;
    // The flags word expected in the commit request. A matching entry gives 6, and
    // kKADInstallCommitFlag8 adds 8 to make 14. The entry without a dsid gives 0 even though its
    // caller passes kKADInstallMatchesDSID.
    uint32_t flags;
    bool committed;
  } cases[] = {
      {"committed, matching files, flag 8", matching, kKADInstallCommit | kKADInstallCommitFlag8, 14, true},
      {"the caller's data-set bit is not taken", unrecorded, kKADInstallCommit | kKADInstallMatchesDSID, 0, true},
      {"a refused commit", matching, kKADInstallCommit, 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TDBTagHandle& entry = c.entry;
    // Starts each case with an empty folder: files left by the case before would satisfy the
    // exists checks below even if nothing had been unpacked.
    fs::remove_all(folder);
    fs::create_directories(folder);
    ResultsLog log;
    bool withoutFaults = false;
    auto done = Start(entry, log, c.options, withoutFaults, nullptr);
    // An empty answer means there is no installed record, so the install goes on to create the
    // asset and needs no prompter.
    Answer(fd, Expect(fd, 21), {});
    const KadFake::Request create = Expect(fd, 35);
    EXPECT_EQ(create.payload, Cat({KuidBytes(kWagon), Bytes{0}, Str("Blue wagon")}));
    // The handle 7 is the script's own choice; the path, commit and close requests below must all
    // carry it back.
    Answer(fd, create, Cat({U64(7), KuidBytes(kWagon), PStr("Blue wagon"), Str(folder)}));
    const KadFake::Request path = Expect(fd, 32);
    EXPECT_EQ(path.payload, U64(7));
    Answer(fd, path, Cat({PStr("Blue wagon"), Str(folder)}));
    // The files are checked after the commit request has arrived and before it is answered, which
    // proves that unpacking comes before the commit.
    const KadFake::Request commit = Expect(fd, 34);
    EXPECT_TRUE(fs::exists(fs::path(folder) / "config.chump"));
    EXPECT_TRUE(fs::exists(fs::path(folder) / "wagon.texture.txt"));
    EXPECT_EQ(commit.payload, Cat({U64(7), Word(c.flags)}));
    Answer(fd, commit, c.committed ? Bytes{1, 1} : Bytes{0, 0});
    // The revert has to come before the close, since it still needs the open handle.
    if (!c.committed) Answer(fd, Expect(fd, 33), Bytes{1});
    const KadFake::Request close = Expect(fd, 31);
    EXPECT_EQ(close.payload, U64(7));
    Answer(fd, close, {});
    if (c.committed) {
      // Sent only after a successful commit and once the handle is closed. It carries transaction
      // id 0 and gets no answer here, so the install must finish without waiting for one.
      const KadFake::Request flag = Expect(fd, 50);
      EXPECT_EQ(flag.txid, 0u);
      EXPECT_EQ(flag.payload, Cat({KuidBytes(kWagon), Bytes{1}}));
    }
    EXPECT_EQ(done.get(), c.committed ? kWagon : kNullKUID);
    EXPECT_EQ(withoutFaults, c.committed);
    EXPECT_EQ(Lines(log), c.committed ? "+ <kuid:523:700> : " + Text("$kad_installed") + "\n" : "");
    Settle(fd);
  }
}

TEST_F(KADPackageInstallScriptTest, FilesThatCannotBeUnpackedRevertTheAsset) {
  const int fd = OpenFake();
  ASSERT_GE(fd, 0);
  TDBTagHandle entry = Entry("wagon");
  // The unknown format comes to light only at unpacking, after the asset has been created, so
  // there is something to undo.
  entry.SetString(Zun::PString("compression"), Zun::PString("BOGUS"));
  const std::string folder = m_root.Join("UserData/editing/kuid 523 700");
  fs::create_directories(folder);
  ResultsLog log;
  bool withoutFaults = true;
  auto done = Start(entry, log, kKADInstallCommit, withoutFaults, nullptr);
  Answer(fd, Expect(fd, 21), {});
  Answer(fd, Expect(fd, 35), Cat({U64(7), KuidBytes(kWagon), PStr("Blue wagon"), Str(folder)}));
  Answer(fd, Expect(fd, 32), Cat({PStr("Blue wagon"), Str(folder)}));
  // The revert arrives where a commit would have been, and the handle is still closed afterwards.
  const KadFake::Request revert = Expect(fd, 33);
  EXPECT_EQ(revert.payload, U64(7));
  Answer(fd, revert, Bytes{1});
  Answer(fd, Expect(fd, 31), {});
  EXPECT_TRUE(done.get().IsNull());
  Settle(fd);
  EXPECT_EQ(Lines(log),
            "- <kuid:523:700> : The package's files could not be unpacked: Unknown compression format; the asset was "
            "not installed.\n");
}

TEST_F(KADPackageInstallScriptTest, AnEntryWithoutAKUIDAsksNothing) {
  const int fd = OpenFake();
  ASSERT_GE(fd, 0);
  TDBTagHandle entry = Entry("wagon");
  entry.RemoveTag(Zun::PString("kuid"));
  ResultsLog log;
  bool withoutFaults = true;
  // Called on the test's own thread without Start: no request is expected, so nobody has to answer
  // while it runs.
  EXPECT_TRUE(InstallAssetWithPrompts(entry, log, kKADInstallCommit, withoutFaults, nullptr).IsNull());
  Settle(fd);
  EXPECT_EQ(Lines(log), std::string("- <NULL> : ") + CDPMessage::kNoKUID + "\n");
}

// An entry whose files do not match the dsid it carries is damaged: it is
// refused by name before anything is asked or made.
TEST_F(KADPackageInstallScriptTest, AnEntryWhoseFilesDoNotMatchItsDsidAsksNothing) {
  const int fd = OpenFake();
  ASSERT_GE(fd, 0);
  TDBTagHandle entry = Entry("wagon");
  entry.SetString(Zun::PString("dsid"), Zun::PString("1:2"));
  ResultsLog log;
  bool withoutFaults = true;
  EXPECT_TRUE(InstallAssetWithPrompts(entry, log, kKADInstallCommit, withoutFaults, nullptr).IsNull());
  Settle(fd);
  EXPECT_EQ(Lines(log), "- <kuid:523:700> : The files of <kuid:523:700> do not match their dsid.\n");
}

// ---- the real daemon ------------------------------------------------------------------

class KADPackageInstallDaemonTest : public KadTest::OpenDaemonTest {
 protected:
  // The relative path starts with the folder inside UserData: "local/" for committed assets,
  // "editing/" for those open for edit.
  std::string Local(const char* relative) { return m_install.Temp().Join(std::string("UserData/") + relative); }
};

TEST_F(KADPackageInstallDaemonTest, ANewAssetIsInstalledAndCommitted) {
  ResultsLog log;
  bool withoutFaults = true;
  EXPECT_TRUE(InstallAssetWithPrompts(Entry("wagon"), log, kKADInstallCommit, withoutFaults, nullptr) == kWagon);
  // This daemon has no command host to validate the commit with.
  EXPECT_FALSE(withoutFaults);
  // The missing validation is only a ";" line ahead of the "+" line: the asset is installed all
  // the same, and withoutFaults alone reports that it was not checked.
  EXPECT_EQ(Lines(log), "; <kuid:523:700> : The asset could not be validated: no command host can be started.\n"
                        "+ <kuid:523:700> : " + Text("$kad_installed") + "\n");
  EXPECT_TRUE(KADIsAssetInstalled(kWagon));
  EXPECT_STREQ(KADGetAssetName(kWagon).c_str(), "Blue wagon");
  EXPECT_TRUE(fs::exists(Local("local/kuid 523 700/config.chump")));
  EXPECT_FALSE(fs::exists(Local("local/kuid 523 700/config.txt"))) << "the new asset's stand-in configuration";
  EXPECT_TRUE(fs::exists(Local("local/kuid 523 700/wagon.texture.txt")));
}

// A package entry that would replace an installed asset asks first; the
// replaced asset is left open for edit with its new "config.txt".
TEST_F(KADPackageInstallDaemonTest, ReplacingAnInstalledAssetAsksFirst) {
  ResultsLog installLog;
  bool ok = false;
  ASSERT_TRUE(KADInstallFromFolder(Zun::String((kAssets / "bogey").c_str()), &installLog, 0, ok) == kBogey);
  TDBTagHandle entry = Entry("bogey");
  // Only the username differs from the installed asset, so the name read back later tells which
  // configuration is in place.
  entry.SetString(Zun::PString("username"), Zun::PString("Plain bogey mk2"));

  ResultsLog kept;
  RecordingPrompter no(1);
  bool withoutFaults = true;
  EXPECT_TRUE(InstallAssetWithPrompts(entry, kept, kKADInstallCommit, withoutFaults, &no).IsNull());
  ASSERT_EQ(no.asked.size(), 1u);
  EXPECT_EQ(no.asked[0], "Plain bogey mk2 | " + Text("$kad_prompt_alreadyinstalled") + " | " +
                             Text("$kad_prompt_alreadyinstalled_log"));
  EXPECT_EQ(kept.CountEntries(), 0u);
  KADAssetInfo info;
  ASSERT_TRUE(KADGetAssetInfo(kBogey, info, kKADAssetInfoAll));
  EXPECT_FALSE(info.GetFlag(kKADAssetOpenForEdit)) << "left alone";

  ResultsLog replaced;
  RecordingPrompter yes(2);
  // A replace stops short of the commit even though kKADInstallCommit is passed. That is why the
  // KUID is returned while withoutFaults is false and the asset stays open for edit.
  EXPECT_TRUE(InstallAssetWithPrompts(entry, replaced, kKADInstallCommit, withoutFaults, &yes) == kBogey);
  EXPECT_EQ(yes.asked.size(), 1u);
  EXPECT_FALSE(withoutFaults) << "no commit";
  EXPECT_EQ(Lines(replaced), "+ <kuid:523:701> : " + Text("$kad_installed") + "\n");
  ASSERT_TRUE(KADGetAssetInfo(kBogey, info, kKADAssetInfoAll));
  EXPECT_TRUE(info.GetFlag(kKADAssetOpenForEdit)) << "replaced, not committed";
  const std::string edited = Local("editing/kuid 523 701");
  // Unlike a newly installed asset, which ends up with "config.chump", the replaced one keeps its
  // configuration as "config.txt".
  EXPECT_FALSE(fs::exists(edited + "/config.chump"));
  TDBTagHandle config;
  ASSERT_TRUE(LoadSoupFile(config, Zun::PString(), Zun::FilePath((edited + "/config.txt").c_str())));
  EXPECT_STREQ(config.GetString(Zun::PString("username")).c_str(), "Plain bogey mk2");
  EXPECT_TRUE(fs::exists(edited + "/bogey.texture.txt"));

  // Open for edit now: that is what the next prompt says. Without a
  // prompter nobody agreed to lose the edits: refused, the folder as it was.
  RecordingPrompter again(1);
  // The options are 0 this time; the prompt still follows from the asset's record.
  EXPECT_TRUE(InstallAssetWithPrompts(entry, replaced, 0, withoutFaults, &again).IsNull());
  ASSERT_EQ(again.asked.size(), 1u);
  EXPECT_NE(again.asked[0].find(Text("$kad_prompt_openforedit")), std::string::npos);
  ASSERT_TRUE(LoadSoupFile(config, Zun::PString(), Zun::FilePath((edited + "/config.txt").c_str())));
  // Changes a file the package also brings and then adds one it does not have, so both overwriting
  // and clearing the folder would show up below.
  config.SetString(Zun::PString("username"), Zun::PString("Edited by hand"));
  ASSERT_TRUE(SaveSoupFile(config, Zun::PString(), Zun::FilePath((edited + "/config.txt").c_str())));
  // The temporary stream closes at the end of this statement, so the note is on disk before the
  // install starts.
  std::ofstream(edited + "/notes.txt") << "work in progress";
  ResultsLog refused;
  // A null prompter is enough for a new asset, but here it means refusal with a "-" line.
  EXPECT_TRUE(InstallAssetWithPrompts(entry, refused, kKADInstallCommit, withoutFaults, nullptr).IsNull());
  EXPECT_EQ(Lines(refused), std::string("- <kuid:523:701> : ") + kKADOpenForEditRefusal + "\n");
  // Loaded into a fresh handle, because config already holds "Edited by hand" in memory and would
  // prove nothing about the file.
  TDBTagHandle edits;
  ASSERT_TRUE(LoadSoupFile(edits, Zun::PString(), Zun::FilePath((edited + "/config.txt").c_str())));
  EXPECT_STREQ(edits.GetString(Zun::PString("username")).c_str(), "Edited by hand");
  EXPECT_TRUE(fs::exists(edited + "/notes.txt"));
}

}  // namespace
