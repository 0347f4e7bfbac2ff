// The daemon's store at the size of a large installation: what one
// validate, one search and one start read follows what they ask for, never
// what is installed (the database counts the rows it reads); and a file an
// older daemon wrote gains the indexes at its next open and keeps its rows.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "assetdb/KADFilterElement.h"
#include "daemon/KadDatabase.h"
#include "daemon/KadOperations.h"
#include "daemon/KadRecovery.h"
#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "tests/daemon/DaemonStore.h"
#include "tests/daemon/KadPayloads.h"
#include "tests/daemon/KadTestClient.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 20000;
// One asset in this many is a scenery asset; the rest are two other codes.
constexpr int kSceneryEvery = 2000;
// What a request reads beside its rows: its settings, a row or two.
constexpr uint64_t kFewRows = 40;

std::string FolderOf(int i) { return "kuid 500 " + std::to_string(i); }

class KadDatabaseTest : public ::testing::Test, public KadTest::DaemonStore {
 protected:
  // kRows installed local assets, each with a dependency on the one
  // before it.
  void Fill(int rows = kRows) {
    database.Execute("PRAGMA synchronous=OFF");
    std::vector<Kad::AssetWrite> writes(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) {
      Kad::AssetRow& row = writes[static_cast<size_t>(i)].row;
      row.kuid = KUID(500, i, 0);
      row.installed = true;
      row.folder = FolderOf(i);
      row.name = "asset " + std::to_string(i);
      row.categoryClass = i % kSceneryEvery == 0 ? "SCEN" : "TV;LOC";
      if (i > 0) writes[static_cast<size_t>(i)].refs.push_back({0, KUID(500, i - 1, 0)});
    }
    ASSERT_TRUE(database.PutAssets(writes, {}));
  }
  uint64_t RowsReadBy(const std::function<void()>& work) {
    const uint64_t before = database.RowsRead();
    work();
    return database.RowsRead() - before;
  }
  std::vector<KadTest::WireKuid> Search(const KADFilterElement& filter) {
    TBuffer buffer;
    EXPECT_TRUE(KADWriteFilterElement(&filter, buffer));
    const Zun::DynamicBuffer* b = buffer.GetBuffer();
    Kad::Response r;
    Kad::HandleOperation(context, Kad::kOpSearchAssets, 1, b->Data(), b->DataLength(), r);
    KadTest::Reader in(r.reply);
    return in.KuidList();
  }
};

TEST_F(KadDatabaseTest, OneValidateReadsTheRowsOfItsFolderAlone) {
  Fill();
  ASSERT_TRUE(temp.WriteFile("UserData/local/" + FolderOf(7) + "/config.txt", "kuid <kuid:500:7>\n"));
  // A folder whose configuration names another asset is still told as
  // the asset the folder belongs to.
  ASSERT_TRUE(temp.WriteFile("UserData/local/" + FolderOf(8) + "/config.txt", "kuid <kuid:500:900000>\n"));
  Kad::Response own, foreign;
  const uint64_t read = RowsReadBy(
      [&] { own = Call(Kad::kOpSubmitJaFile, KadTest::Request().PStr("local").Str(FolderOf(7)).Bytes()); });
  EXPECT_LT(read, kFewRows);
  foreign = Call(Kad::kOpSubmitJaFile, KadTest::Request().PStr("local").Str(FolderOf(8) + "/config.txt").Bytes());
  ASSERT_EQ(own.notes.size(), 1u);
  ASSERT_EQ(foreign.notes.size(), 2u);
  const KUID owner(500, 8, 0);
  EXPECT_EQ(foreign.notes[0].second,
            Kad::BuildMessagesNotePayload(
                1, {Kad::MakeMessage(Kad::kMessageError,
                                     "The asset's configuration names <kuid:500:900000>, not this asset.", &owner)}));
}

TEST_F(KadDatabaseTest, OneSearchReadsTheRowsItLists) {
  Fill();
  // searchbycategory SCEN, and with -a (any location).
  KADFilterElementGroup local;
  local.AddChild(std::make_unique<KADFilterElementString>(kKADFilterCategoryList, Zun::PString("SCEN")));
  local.AddChild(std::make_unique<KADFilterElementBool>(kKADFilterLocal));
  KADFilterElementGroup any;
  any.AddChild(std::make_unique<KADFilterElementString>(kKADFilterCategoryList, Zun::PString("SCEN")));
  // Local scenery that is not obsolete, which needs other rows of each.
  KADFilterElementGroup current;
  current.AddChild(std::make_unique<KADFilterElementString>(kKADFilterCategoryList, Zun::PString("SCEN;-XX")));
  current.AddChild(std::make_unique<KADFilterElementBool>(kKADFilterLocal));
  current.AddChildGroup(std::make_unique<KADFilterElementBool>(kKADFilterObsolete));
  std::vector<KadTest::WireKuid> want;
  for (int i = 0; i < kRows; i += kSceneryEvery) want.push_back({500, i, 0});
  for (const KADFilterElementGroup* filter : {&local, &any, &current}) {
    std::vector<KadTest::WireKuid> found;
    const uint64_t read = RowsReadBy([&] { found = Search(*filter); });
    EXPECT_EQ(found, want);
    EXPECT_LT(read, 2 * want.size() + kFewRows);
  }
}

TEST_F(KadDatabaseTest, AStartReadsNoRowAfterACleanCloseAndTheFoldersAfterAKill) {
  // Of all the rows, a few are installed assets with their folders.
  constexpr int kInstalled = 300;
  Fill();
  ASSERT_TRUE(database.Execute("UPDATE asset SET installed = 0 WHERE content >= " + std::to_string(kInstalled)));
  for (int i = 0; i < kInstalled; ++i) fs::create_directories(temp.Join("UserData/local/" + FolderOf(i)));
  // A run that closed cleanly: nothing to compare.
  ASSERT_TRUE(Kad::RecordCleanClose(database, database.BeginRun()));
  Kad::RecoveryReport report;
  EXPECT_LT(RowsReadBy([&] { report = Kad::RecoverAtStart(database); }), kFewRows);
  EXPECT_EQ(report.rowsMissingFolder, 0);

  // A run that was killed: each folder of an installed asset is compared
  // once, and what is off is mended.
  database.BeginRun();
  fs::remove_all(temp.Join("UserData/local/" + FolderOf(12)));
  fs::create_directories(temp.Join("UserData/editing/stray"));
  fs::create_directories(temp.Join("UserData/editing/" + FolderOf(13)));
  ASSERT_TRUE(database.SetOpenForEdit(KUID(500, 13, 0), true, {}));
  const uint64_t read = RowsReadBy([&] { report = Kad::RecoverAtStart(database); });
  EXPECT_LT(read, kInstalled + kFewRows);
  EXPECT_EQ(report.rowsMissingFolder, 1);
  EXPECT_EQ(report.strayEditCopies, 1);
  EXPECT_FALSE(database.FindAsset(KUID(500, 12, 0))->installed);
  EXPECT_TRUE(database.FindAsset(KUID(500, 11, 0))->installed);
  EXPECT_TRUE(fs::is_directory(temp.Join("UserData/editing/" + FolderOf(13))));
  EXPECT_FALSE(fs::exists(temp.Join("UserData/editing/stray")));
}

// The file as the daemon before the indexes left it: the same tables and
// rows, schema 2.
TEST_F(KadDatabaseTest, AnOlderDatabaseGainsItsIndexesAndKeepsEveryRow) {
  constexpr int kOld = 3000;
  Fill(kOld);
  ASSERT_TRUE(database.Execute(
      "DROP INDEX asset_folder; DROP INDEX asset_place; DROP INDEX asset_editing; DROP INDEX asset_ref_target; "
      "DROP TABLE asset_category; UPDATE meta SET value = '2' WHERE key = 'schema_version'; PRAGMA user_version = 2"));
  const std::vector<Kad::AssetRow> before = database.AllAssets();
  database.Close();
  std::string error;
  ASSERT_TRUE(database.Open(temp.Join("UserData/assets.tdx"), error)) << error;

  const std::vector<Kad::AssetRow> after = database.AllAssets();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].kuid, before[i].kuid);
    EXPECT_EQ(after[i].folder, before[i].folder);
    EXPECT_EQ(after[i].categoryClass, before[i].categoryClass);
  }
  EXPECT_EQ(database.References(KUID(500, 5, 0), 0).size(), 1u);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(temp.Join("UserData/assets.tdx").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::set<std::string> names;
  sqlite3_exec(
      db, "SELECT name FROM sqlite_master WHERE type IN ('index', 'table')",
      [](void* out, int, char** values, char**) {
        static_cast<std::set<std::string>*>(out)->insert(values[0]);
        return 0;
      },
      &names, nullptr);
  sqlite3_close(db);
  for (const char* name : {"asset_folder", "asset_place", "asset_editing", "asset_ref_target", "asset_category"})
    EXPECT_TRUE(names.count(name)) << name;
  // The category codes of the rows it held are there to search by.
  KADFilterElementGroup scenery;
  scenery.AddChild(std::make_unique<KADFilterElementString>(kKADFilterCategoryList, Zun::PString("SCEN")));
  std::vector<KadTest::WireKuid> found;
  EXPECT_LT(RowsReadBy([&] { found = Search(scenery); }), kFewRows);
  EXPECT_EQ(found, (std::vector<KadTest::WireKuid>{{500, 0, 0}, {500, 2000, 0}}));
}

}  // namespace
