// The database repair over a real store whose data was damaged on purpose:
// what each depth mends, the messages the starting connection receives with
// its progress requests, and progress while a repair runs.

#include "daemon/KadRepair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commandline/ResultsLog.h"
#include "daemon/KadDatabase.h"
#include "daemon/KadOperations.h"
#include "foundation/files/TBuffer.h"
#include "soup/KUIDForms.h"
#include "tests/daemon/DaemonStore.h"
#include "tests/support/Bytes.h"

namespace {

using TestBytes::Word;

namespace fs = std::filesystem;
using Kad::AssetRow;
using Kad::Response;

// Fields stand in the order the progress reply carries them, which is the order Poll reads them
// in.
struct Progress {
  bool running = false;
  float fraction = 0;
  std::string status;
};

// Drives the repair through the operation handler directly, with no socket: a Kad::Session stands
// for a connection, and messages are read from the notes that come back with a start or a progress
// request.
class KadRepairTest : public ::testing::Test, public KadTest::DaemonStore {
 protected:
  // A test can end early with a run still going. This body executes before the DaemonStore base is
  // destroyed, so the context is still whole when StopRepair gets it.
  ~KadRepairTest() override { Kad::StopRepair(context); }

  // Pass the same Session object for a start and its later polls, since findings are kept per
  // session. Note that HandleOperation takes op before txid, while here the payload stands between
  // them.
  Response Call(Kad::Session& session, uint32_t op, const std::vector<uint8_t>& payload, uint32_t txid) {
    Response r;
    Kad::HandleOperation(context, op, txid, payload.data(), payload.size(), r, &session);
    return r;
  }
  // The messages of kind-3 notes for txid, as "type kuid : text" lines.
  static void Collect(const Response& r, uint32_t txid, std::vector<std::string>& lines) {
    for (const auto& [kind, payload] : r.notes) {
      // An ASSERT leaves just this function, which is why it returns void and fills lines instead
      // of returning them; the calling test goes on.
      ASSERT_EQ(kind, Kad::kNoteMessages);
      TBuffer in;
      in.WriteBytes(payload.data(), static_cast<uint32_t>(payload.size()));
      in.Rewind();
      uint32_t id = 0;
      in.ReadU32(id);
      // The note opens with the transaction it belongs to, ahead of the log itself. That is the id
      // of the start request, not of the poll that fetched the note.
      EXPECT_EQ(id, txid);
      ResultsLog log;
      ReadResultsLogFromStream(in, log);
      for (uint32_t i = 0; i < log.CountEntries(); ++i) {
        const ResultsLogEntry e = log.GetEntry(i);
        // A message about no single asset has a null property and shows "-", so the closing line
        // reads "1 - : Database repair finished: ...".
        const std::string kuid = e.property.IsNull() ? "-" : e.property.GetValueText().c_str();
        lines.push_back(std::to_string(e.type) + " " + kuid + " : " + e.text.c_str());
      }
    }
  }
  // Asks under transaction 77 while expecting notes for repairTxid, so a note wrongly addressed to
  // the poll itself would fail in Collect. New lines are appended; a caller that wants just the
  // latest ones clears the vector first.
  Progress Poll(Kad::Session& session, uint32_t repairTxid, std::vector<std::string>& lines) {
    const Response r = Call(session, Kad::kOpRepairProgress, {}, 77);
    Collect(r, repairTxid, lines);
    TBuffer in;
    in.WriteBytes(r.reply.data(), static_cast<uint32_t>(r.reply.size()));
    in.Rewind();
    Progress p;
    in.ReadBool(p.running);
    in.ReadF32(p.fraction);
    Zun::String status;
    in.ReadString(status);
    p.status = status.c_str();
    // Catches a reply that is too short for the three fields; bytes left over after them are not
    // looked at.
    EXPECT_EQ(in.Error(), TStream::kErrorNone);
    return p;
  }
  // Starts a repair and polls until it ends; its messages.
  std::vector<std::string> Repair(uint32_t depth) {
    Kad::Session session;
    const Response started = Call(session, Kad::kOpStartRepair, Word(depth), 5);
    EXPECT_TRUE(started.hasReply);
    // The empty reply without notes holds when nothing else is running. A start that joins a
    // running repair gets a note at once, so this helper must not be used during another run.
    EXPECT_TRUE(started.reply.empty());
    EXPECT_TRUE(started.notes.empty());
    std::vector<std::string> lines;
    // Poll collects before its running flag is tested, so the messages of the last poll are kept
    // too. The bound gives up after 1000 polls, at least five seconds of sleeping, and the
    // caller's comparison then fails instead of the test hanging.
    for (int i = 0; i < 1000 && Poll(session, 5, lines).running; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return lines;
  }
  // Stores the record and its folder together. The record is put without references although the
  // configuration lists one in its kuid-table, so the two do not fully agree yet.
  void Asset(const KUID& kuid, const std::string& folder, const std::string& name) {
    AssetRow row;
    row.kuid = kuid;
    row.folder = folder;
    row.installed = true;
    row.name = name;
    row.kind = "scenery";
    ASSERT_TRUE(database.PutAsset(row, {}));
    WriteConfig(folder, kuid, name);
  }
  // Also used alone, to change a configuration behind the database's back or to make a folder the
  // database has no record of. The single kuid-table entry is what a later reference count of 1
  // comes from.
  void WriteConfig(const std::string& folder, const KUID& kuid, const std::string& name) {
    ASSERT_TRUE(temp.WriteFile("UserData/local/" + folder + "/config.txt",
                               std::string("kuid ") + KUIDToString(kuid).c_str() + "\nkind \"scenery\"\nusername \"" +
                                   name + "\"\nkuid-table\n{\n  0 <kuid:7:7>\n}\n"));
  }
  // False both for an asset without a record and for a record that is no longer installed; use
  // FindAsset where the difference matters.
  bool Installed(const KUID& kuid) {
    const auto row = database.FindAsset(kuid);
    return row && row->installed;
  }
};

// Version 0 throughout, which the messages leave out: kGone appears as <kuid:1:1>.
const KUID kGone(1, 1, 0), kChanged(1, 2, 0), kUnreadable(1, 3, 0), kSound(1, 4, 0), kUnlisted(1, 9, 0);


// Six kinds of damage are made at once, and one asset, kSound, stays intact. It must not show up
// in the messages.
TEST_F(KadRepairTest, ExtendedRepairMendsEveryDamageAndSaysSo) {
  Asset(kGone, "kuid 1 1", "Gone");
  Asset(kChanged, "kuid 1 2", "Old name");
  Asset(kUnreadable, "kuid 1 3", "Unreadable");
  Asset(kSound, "kuid 1 4", "Sound");
  // The record already agrees with the configuration of kSound.
  ASSERT_TRUE(Repair(Kad::kRepairDefault).size() >= 1);
  // The damage starts here, after the first repair has settled the records; otherwise its findings
  // would mix with those checked below.
  fs::remove_all(temp.Join("UserData/local/kuid 1 1"));
  WriteConfig("kuid 1 2", kChanged, "New name");
  fs::remove(temp.Join("UserData/local/kuid 1 3/config.txt"));
  WriteConfig("stray folder", kUnlisted, "Found");
  ASSERT_TRUE(temp.WriteFile("UserData/local/empty folder/readme.txt", "x"));
  ASSERT_TRUE(temp.WriteFile("UserData/cache/kad-staging/0123/config.txt", "half"));

  // Compared as a whole, so the order of the messages counts as well. Six findings stand before
  // the closing line, and that line must give the same number.
  const std::vector<std::string> expected = {
      "1 - : Removed 1 half-built asset folders.",
      "2 <kuid:1:1> : The files of this asset are missing; it is no longer installed.",
      "1 <kuid:1:2> : The asset's record was brought up to date from its configuration.",
      "3 <kuid:1:3> : The asset's configuration is missing or cannot be read; marked faulty.",
      "2 - : The folder \"empty folder\" in local holds no asset configuration; left as it is.",
      "1 <kuid:1:9> : The asset in the folder \"stray folder\" was added to the database.",
      "1 - : Database repair finished: 6 problems found.",
  };
  EXPECT_EQ(Repair(Kad::kRepairExtended), expected);
  EXPECT_FALSE(Installed(kGone));
  EXPECT_EQ(database.FindAsset(kChanged)->name, "New name");
  EXPECT_TRUE(database.FindAsset(kUnreadable)->faulty);
  EXPECT_TRUE(Installed(kUnlisted));
  EXPECT_EQ(database.FindAsset(kUnlisted)->folder, "stray folder");
  // The one reference is <kuid:7:7> from the kuid-table, which shows that the added asset's
  // configuration was read and not merely its folder noted.
  EXPECT_EQ(database.References(kUnlisted, 0).size(), 1u);
  EXPECT_FALSE(fs::exists(temp.Join("UserData/cache/kad-staging/0123")));

  // Nothing left to mend.
  EXPECT_EQ(Repair(Kad::kRepairExtended),
            (std::vector<std::string>{
                "2 - : The folder \"empty folder\" in local holds no asset configuration; left as it is.",
                "1 - : Database repair finished: 1 problems found."}));
}

// The repairs run from shallow to deep on one store, each leaving the deeper damage for the next,
// so their order cannot be changed.
TEST_F(KadRepairTest, EachDepthDoesItsOwnPart) {
  Asset(kGone, "kuid 1 1", "Gone");
  Asset(kChanged, "kuid 1 2", "Old name");
  // Moved aside rather than deleted, because the second repair needs the same folder to come back.
  fs::rename(temp.Join("UserData/local/kuid 1 1"), temp.Join("elsewhere"));
  WriteConfig("kuid 1 2", kChanged, "New name");
  WriteConfig("stray folder", kUnlisted, "Found");

  // Base: the missing folder only.
  EXPECT_EQ(Repair(Kad::kRepairBase),
            (std::vector<std::string>{"2 <kuid:1:1> : The files of this asset are missing; it is no longer installed.",
                                      "1 - : Database repair finished: 1 problems found."}));
  // The new name is already on disk; a Base repair must leave the record as it was.
  EXPECT_EQ(database.FindAsset(kChanged)->name, "Old name");
  // Patcher: the folder is back.
  fs::rename(temp.Join("elsewhere"), temp.Join("UserData/local/kuid 1 1"));
  EXPECT_EQ(Repair(Kad::kRepairPatcher),
            (std::vector<std::string>{"1 <kuid:1:1> : The files of this asset were found; it is installed again.",
                                      "1 - : Database repair finished: 1 problems found."}));
  EXPECT_TRUE(Installed(kGone));
  EXPECT_EQ(database.FindAsset(kChanged)->name, "Old name");
  // Default: records from configurations, but no unlisted folders.
  EXPECT_EQ(Repair(Kad::kRepairDefault),
            (std::vector<std::string>{
                "1 <kuid:1:2> : The asset's record was brought up to date from its configuration.",
                "1 - : Database repair finished: 1 problems found."}));
  // The stray folder has been there since the start, yet no repair up to this depth may add it.
  EXPECT_FALSE(database.FindAsset(kUnlisted));
}

TEST_F(KadRepairTest, ProgressWhileRunningAndOneRepairAtATime) {
  Asset(kSound, "kuid 1 4", "Sound");
  // Without this the run under test would have a finding of its own, and the messages below expect
  // none.
  Repair(Kad::kRepairDefault);  // its record from its configuration
  std::mutex lock;
  std::condition_variable changed;
  bool atStage2 = false, release = false;
  // Holds the run still at stage 2 so the test can look at it and join it without racing against
  // its end.
  Kad::SetRepairStageHook(context, [&](int stage) {
    if (stage != 2) return;
    std::unique_lock<std::mutex> guard(lock);
    atStage2 = true;
    changed.notify_all();
    // Waiting gives up the mutex, which lets the test see atStage2 and later set release. The
    // predicate covers a release set before the wait begins.
    changed.wait(guard, [&] { return release; });
  });
  Kad::Session owner, other;
  ASSERT_TRUE(Call(owner, Kad::kOpStartRepair, Word(Kad::kRepairDefault), 5).notes.empty());
  {
    std::unique_lock<std::mutex> guard(lock);
    // The predicate also holds if the stage was reached before this line; the time limit turns a
    // run that never gets there into a failure.
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return atStage2; }));
  }
  std::vector<std::string> lines;
  const Progress p = Poll(owner, 5, lines);
  EXPECT_TRUE(p.running);
  // Stage 2 reports two thirds, about 0.667, and the finished run below reports 1.
  EXPECT_FLOAT_EQ(p.fraction, 2.0f / 3.0f);
  EXPECT_EQ(p.status, "Reading asset configurations");
  // A second start joins the running one, which goes on.
  std::vector<std::string> joined;
  // The joining start asks for another depth and has its own transaction, 9. Its notice arrives
  // with the start itself, not with a later poll.
  Collect(Call(other, Kad::kOpStartRepair, Word(Kad::kRepairBase), 9), 9, joined);
  EXPECT_EQ(joined, (std::vector<std::string>{"1 - : A database repair was already running; its findings follow."}));
  {
    std::lock_guard<std::mutex> guard(lock);
    release = true;
    changed.notify_all();
  }
  for (int i = 0; i < 1000 && Poll(other, 9, lines).running; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The owner's poll during the pause used the same vector, so this also shows that it brought no
  // message.
  EXPECT_EQ(lines, (std::vector<std::string>{"1 - : Database repair finished: no problems found."}))
      << "every connection that waited for the run hears all of it";
  lines.clear();
  // The other connection has already fetched the closing line; the owner still gets its own copy,
  // under transaction 5.
  const Progress done = Poll(owner, 5, lines);
  EXPECT_FALSE(done.running);
  EXPECT_FLOAT_EQ(done.fraction, 1.0f);
  EXPECT_EQ(lines, (std::vector<std::string>{"1 - : Database repair finished: no problems found."}));
}

TEST_F(KadRepairTest, FindingsWaitForTheirConnectionWhileAnotherRepairRuns) {
  Asset(kGone, "kuid 1 1", "Gone");
  fs::remove_all(temp.Join("UserData/local/kuid 1 1"));
  Kad::Session first, second, bystander;
  Call(first, Kad::kOpStartRepair, Word(Kad::kRepairBase), 5);
  // The first run ends before its starter asks; another run starts.
  std::vector<std::string> none;
  // The bystander waits for the end without fetching what belongs to first. It started nothing, so
  // it must receive nothing, and the 0 is never compared with a note.
  for (int i = 0; i < 1000 && Poll(bystander, 0, none).running; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(none.empty());
  // The first run has already marked kGone as no longer installed, so this one finds nothing; that
  // makes the two sets of findings easy to tell apart.
  Call(second, Kad::kOpStartRepair, Word(Kad::kRepairBase), 9);
  std::vector<std::string> secondLines;
  for (int i = 0; i < 1000 && Poll(second, 9, secondLines).running; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(secondLines, (std::vector<std::string>{"1 - : Database repair finished: no problems found."}));

  std::vector<std::string> firstLines;
  const Progress p = Poll(first, 5, firstLines);
  EXPECT_FALSE(p.running);
  EXPECT_FLOAT_EQ(p.fraction, 1.0f);
  EXPECT_EQ(firstLines,
            (std::vector<std::string>{"2 <kuid:1:1> : The files of this asset are missing; it is no longer installed.",
                                      "1 - : Database repair finished: 1 problems found."}));
  firstLines.clear();
  EXPECT_FALSE(Poll(first, 5, firstLines).running);
  EXPECT_TRUE(firstLines.empty()) << "collected once";

  // A connection that goes takes what was kept for it.
  Kad::Session gone;
  Call(gone, Kad::kOpStartRepair, Word(Kad::kRepairBase), 3);
  // Forgotten straight after the start, whether or not the run has ended. The object itself lives
  // on, so the polls below can check that nothing reaches it.
  Kad::ForgetRepairSession(context, gone);
  std::vector<std::string> goneLines;
  for (int i = 0; i < 1000 && Poll(gone, 3, goneLines).running; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(goneLines.empty());
}

TEST_F(KadRepairTest, PostedRepairRunsWithoutAClientAndCutRequestsAreRefused) {
  Asset(kGone, "kuid 1 1", "Gone");
  fs::remove_all(temp.Join("UserData/local/kuid 1 1"));
  Kad::Session session;
  // Transaction 0 and no payload: the request is posted, so no answer is expected.
  const Response posted = Call(session, Kad::kOpRepairDatabase, {}, 0);
  EXPECT_FALSE(posted.hasReply);
  std::vector<std::string> lines;
  for (int i = 0; i < 1000 && Poll(session, 0, lines).running; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Even the session that posted the repair hears nothing of it; its effect shows in the database
  // alone.
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(Installed(kGone));

  std::vector<std::string> cut;
  // Two bytes cannot hold the depth, so the start is refused with a message under its own
  // transaction, and the poll below confirms that no run began.
  const Response r = Call(session, Kad::kOpStartRepair, {1, 2}, 3);
  Collect(r, 3, cut);
  EXPECT_EQ(cut, (std::vector<std::string>{"3 - : KadDaemon: malformed request for operation 3"}));
  EXPECT_FALSE(Poll(session, 3, lines).running);
}

}  // namespace
