// The operations over a real store in a temporary installation, without
// sockets: the request bytes the client writes in, the reply and notes out.

#include "daemon/KadOperations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "assetdb/KADInstallationPaths.h"
#include "assetdb/KADOperationTable.h"
#include "daemon/KadDatabase.h"
#include "daemon/KadInstall.h"
#include "daemon/KadRecovery.h"
#include "foundation/files/TBuffer.h"
#include "platform/os/DurableFiles.h"
#include "platform/os/SystemFaults.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/String.h"
#include "platform/zun/testkit/TempFolder.h"
#include "soup/BinarySoup.h"
#include "soup/KUIDForms.h"
#include "soup/KUIDParse.h"
#include "soup/TDBTagHandle.h"
#include "tests/daemon/DaemonStore.h"
#include "tests/daemon/KadPayloads.h"

namespace {

namespace fs = std::filesystem;
using Kad::AssetRow;
using Kad::Response;
using KadTest::Reply;
using KadTest::Request;

// Exercises the asset daemon's operations without sockets: a test packs bytes with Request, hands
// them to Call under an operation number, and reads reply and notes back with Reply in the order
// they were written. DaemonStore supplies the database, context and temporary folder that tests
// and operations share, so a test can arrange rows and files directly and look at either side
// afterwards. A transaction number of 0 marks a posted request, which gets no answer. Later tests
// leave the operations and drive recovery, planned moves, the framing of a response and writes to
// the database log that are made to fail.
class KadOperationsTest : public ::testing::Test, public KadTest::DaemonStore {
 protected:
  // Stores a row without dependencies and, for an installed asset, makes its folder too, so that
  // row and disk agree. An asset seeded with installed false has a row and no folder. The row is
  // returned so that a test can change a field and put it again under the same KUID. EXPECT is
  // used because gtest's ASSERT macros cannot stand in a function that returns a value.
  AssetRow Seed(const KUID& kuid, const std::string& folder, bool installed = true,
                const std::string& location = "local") {
    AssetRow row;
    row.kuid = kuid;
    row.folder = folder;
    row.location = location;
    row.installed = installed;
    row.name = "Asset " + folder;
    EXPECT_TRUE(database.PutAsset(row, {}));
    if (installed) fs::create_directories(Kad::AssetFolderPath(location, folder));
    return row;
  }

};

// The information record has no field names, so the test reads it front to back and a field added,
// dropped or moved shifts everything after it. Clean at the end checks the reader once the last
// field is taken.
TEST_F(KadOperationsTest, AssetInformationRecord) {
  AssetRow row;
  row.kuid = KUID(1, 2, 0);
  row.installed = true;
  row.folder = "kuid 1 2";
  row.name = "Red Wagon";
  row.categoryRegion = "GB";
  row.keywords = "red;wagon";
  row.categoryEra = "1950s";
  row.categoryClass = "XW";
  row.build = 3.4;
  row.locallyModified = true;
  row.installedAt = 1700000000;
  row.modifiedAt = 1700000100;
  row.userFlag = 5;
  row.onService = true;
  row.parent = KUID(1, 1, 0);
  // Neither of the two listed KUIDs has a row in this store, which is why flag 11 must come back
  // set.
  ASSERT_TRUE(database.PutAsset(row, {{0, KUID(7, 7, 0)}, {1, KUID(1, 1, 0)}}));
  fs::create_directories(Kad::AssetFolderPath("local", "kuid 1 2"));

  // The mask changes nothing in the reply: no bits, one bit and all bits must give the same full
  // record and no notes.
  for (const uint32_t mask : {0u, 8u, 0xFFFFFFFFu}) {
    const Response r = Call(Kad::kOpGetAssetInfo, Request().Kuid(KUID(1, 2, 0)).U32(mask).Bytes());
    EXPECT_TRUE(r.notes.empty());
    Reply in(r.reply);
    EXPECT_TRUE(in.Kuid() == KUID(1, 2, 0));
    EXPECT_EQ(in.Str(), "Red Wagon");
    EXPECT_EQ(in.Str(), "GB");
    EXPECT_EQ(in.Str(), "red;wagon");
    // Eighteen flags stand in fixed places. All are read, even those not checked, because the
    // fields behind them can be reached no other way.
    bool flags[18];
    for (bool& f : flags) f = in.Bool();
    EXPECT_FALSE(flags[0]);
    EXPECT_TRUE(flags[2]);
    EXPECT_TRUE(flags[3]);
    EXPECT_FALSE(flags[4]);
    EXPECT_TRUE(flags[6]) << "offered by the download service";
    EXPECT_FALSE(flags[7]);
    EXPECT_FALSE(flags[8]);
    EXPECT_TRUE(flags[11]) << "its dependency is not installed";
    EXPECT_EQ(in.U32(), 0u);
    EXPECT_EQ(in.Str(), "");
    EXPECT_EQ(in.Str(), "1950s");
    EXPECT_EQ(in.U32(), 0u);
    // The class comes twice in a row in the record, and both copies have to be read to stay in
    // step.
    EXPECT_EQ(in.Str(), "XW");
    EXPECT_EQ(in.Str(), "XW");
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(in.Bool());
    EXPECT_EQ(in.U32(), 5u) << "the user flag";
    // The row holds the build as a double but the record carries 32 bits, so the comparison is
    // made with 3.4f and a float tolerance.
    EXPECT_FLOAT_EQ(in.F32(), 3.4f);
    EXPECT_EQ(in.U64(), 1700000000u);
    EXPECT_EQ(in.U64(), 1700000100u);
    EXPECT_TRUE(in.Kuid() == KUID(1, 1, 0)) << "the parent";
    EXPECT_TRUE(in.Bool()) << "installed with its files on disk";
    EXPECT_TRUE(in.Clean());
  }
  // Files gone: no longer complete. Unknown asset: no record at all.
  fs::remove_all(Kad::AssetFolderPath("local", "kuid 1 2"));
  // The last byte of the record is the flag for being installed with files on disk, so it can be
  // checked without reading the rest. The row still says installed; only the folder has gone.
  const Response gone = Call(Kad::kOpGetAssetInfo, Request().Kuid(KUID(1, 2, 0)).U32(0).Bytes());
  EXPECT_EQ(gone.reply.back(), 0);
  const Response unknown = Call(Kad::kOpGetAssetInfo, Request().Kuid(KUID(3, 3, 0)).U32(0).Bytes());
  // An unknown asset is answered, but with zero bytes: a caller must test for an empty reply
  // before it reads a record.
  EXPECT_TRUE(unknown.hasReply);
  EXPECT_TRUE(unknown.reply.empty());
}

// Flags 0, 4 and 8, clear for the plain local asset in the test above, are set for this one. A
// builtin location also lies directly under the installation, at builtin/base, while local assets
// lie under UserData.
TEST_F(KadOperationsTest, BuiltinFaultyAndOpenForEditFlags) {
  AssetRow row = Seed(KUID(5, 6, 0), "kuid 5 6", true, "builtin/base");
  row.faulty = true;
  row.openForEdit = true;
  ASSERT_TRUE(database.PutAsset(row, {}));
  Reply in(Call(Kad::kOpGetAssetInfo, Request().Kuid(KUID(5, 6, 0)).U32(0xFFFFFFFF).Bytes()).reply);
  // The KUID and three strings come before the flags and are read only to get past them.
  in.Kuid();
  in.Str();
  in.Str();
  in.Str();
  bool flags[18];
  for (bool& f : flags) f = in.Bool();
  EXPECT_TRUE(flags[0]);
  EXPECT_TRUE(flags[4]);
  EXPECT_TRUE(flags[8]);
  EXPECT_TRUE(fs::is_directory(temp.Join("builtin/base/kuid 5 6")));
}

// The two operations differ in what they do with an exact match and with an unknown asset.
// Resolving keeps version 0 when it is asked for and installed, while resolving to the newest
// turns it into 3. For an asset with no rows the first answers the null KUID and the second hands
// back what was asked, 9:9 version 2 included.
TEST_F(KadOperationsTest, ResolvingVersions) {
  Seed(KUID(1, 2, 0), "kuid 1 2");
  Seed(KUID(1, 2, 3), "kuid2 1 2 3");
  // Version 5 has a row but is not installed, so it must never be the answer: asking for 5 gives
  // 3, the same as asking for 4, which has no row at all.
  Seed(KUID(1, 2, 5), "kuid2 1 2 5", false);
  struct Case {
    uint32_t op;
    KUID asked;
    KUID answer;
  } cases[] = {
      {Kad::kOpResolveKUID, KUID(1, 2, 0), KUID(1, 2, 0)},
      {Kad::kOpResolveKUID, KUID(1, 2, 4), KUID(1, 2, 3)},
      {Kad::kOpResolveKUID, KUID(1, 2, 5), KUID(1, 2, 3)},
      {Kad::kOpResolveKUID, KUID(9, 9, 0), kNullKUID},
      {Kad::kOpResolveNewestKUID, KUID(1, 2, 0), KUID(1, 2, 3)},
      {Kad::kOpResolveNewestKUID, KUID(9, 9, 2), KUID(9, 9, 2)},
  };
  for (const Case& c : cases) {
    Reply in(Call(c.op, Request().Kuid(c.asked).Bytes()).reply);
    const KUID got = in.Kuid();
    // The operation number and both versions are printed on failure, since the cases share one
    // loop and would otherwise look alike.
    EXPECT_TRUE(got == c.answer) << c.op << " " << c.asked.version << " -> " << got.version;
    EXPECT_TRUE(in.Clean());
  }
}

TEST_F(KadOperationsTest, FolderDescriptionAndConfiguration) {
  AssetRow row = Seed(KUID(1, 2, 0), "kuid 1 2");
  row.description = "A red wagon.";
  ASSERT_TRUE(database.PutAsset(row, {}));
  ASSERT_TRUE(temp.WriteFile("UserData/local/kuid 1 2/config.txt",
                             "kuid <kuid:1:2>\nusername \"Red Wagon\"\nkind \"traincar\"\n"));

  // The reply is the asset's name followed by the full path of its folder. For an asset that is
  // not held both strings are still sent, empty, so the reader needs no special case.
  Reply folder(Call(Kad::kOpGetAssetFolder, Request().Kuid(KUID(1, 2, 0)).U8(0).Bytes()).reply);
  EXPECT_EQ(folder.Str(), "Asset kuid 1 2");
  EXPECT_EQ(folder.Str(), temp.Join("UserData/local/kuid 1 2"));
  Reply none(Call(Kad::kOpGetAssetFolder, Request().Kuid(KUID(4, 4, 0)).U8(1).Bytes()).reply);
  EXPECT_EQ(none.Str(), "");
  EXPECT_EQ(none.Str(), "");
  EXPECT_TRUE(none.Clean());

  Reply description(Call(Kad::kOpGetAssetDescription, Request().Kuid(KUID(1, 2, 0)).Bytes()).reply);
  EXPECT_EQ(description.Str(), "A red wagon.");

  // The configuration is parsed from config.txt and not taken from the row: "Red Wagon" stands
  // only in the file, while the row's name is "Asset kuid 1 2".
  Reply config(Call(Kad::kOpGetAssetConfigSoup, Request().Kuid(KUID(1, 2, 0)).Bytes()).reply);
  const TDBTagHandle soup = config.Soup();
  EXPECT_STREQ(soup.GetString(Zun::PString("username")).c_str(), "Red Wagon");
  EXPECT_TRUE(soup.GetKUID(Zun::PString("kuid"), kNullKUID) == KUID(1, 2, 0));
  // Open for edit: the edit copy is what counts.
  row.openForEdit = true;
  ASSERT_TRUE(database.PutAsset(row, {}));
  // The edit copy has the same folder name under editing, and the local copy still says "Red
  // Wagon". The name that comes back therefore tells which of the two files was read.
  ASSERT_TRUE(temp.WriteFile("UserData/editing/kuid 1 2/config.txt", "kuid <kuid:1:2>\nusername \"Blue Wagon\"\n"));
  Reply edited(Call(Kad::kOpGetAssetConfigSoup, Request().Kuid(KUID(1, 2, 0)).Bytes()).reply);
  EXPECT_STREQ(edited.Soup().GetString(Zun::PString("username")).c_str(), "Blue Wagon");
  // Unlike the folder operation, this one answers an unknown asset with no bytes at all.
  EXPECT_TRUE(Call(Kad::kOpGetAssetConfigSoup, Request().Kuid(KUID(4, 4, 0)).Bytes()).reply.empty());
}

// Three sources for the thumbnail are added from the weakest to the strongest: any jpg in the
// folder, then the image config.txt names, then a file called Thumbnail.JPG. Each new one must win
// over those already there, and the files differ in length (1, 6 and 5 bytes) so that the size
// alone tells which was picked.
TEST_F(KadOperationsTest, ThumbnailFileInfo) {
  Seed(KUID(1, 2, 0), "kuid 1 2");
  ASSERT_TRUE(temp.WriteFile("UserData/local/kuid 1 2/b.jpg", "bb"));
  ASSERT_TRUE(temp.WriteFile("UserData/local/kuid 1 2/a.jpg", "a"));
  auto ask = [&](uint32_t which) {
    Reply in(Call(Kad::kOpGetAssetFileInfo, Request().Kuid(KUID(1, 2, 0)).U32(which).Bytes()).reply);
    const std::string name = in.Str();
    const std::string path = in.Str();
    const uint32_t size = in.U32();
    EXPECT_TRUE(in.Clean());
    return std::make_tuple(name, path, size);
  };
  // With two candidates the first by name wins: a.jpg is chosen although b.jpg was written before
  // it.
  EXPECT_EQ(ask(240), std::make_tuple(std::string("a.jpg"), temp.Join("UserData/local/kuid 1 2/a.jpg"), 1u));
  ASSERT_TRUE(temp.WriteFile("UserData/local/kuid 1 2/config.txt",
                             "kuid <kuid:1:2>\nthumbnails\n{\n  0\n  {\n    image \"pics\\side.jpg\"\n  }\n}\n"));
  ASSERT_TRUE(temp.WriteFile("UserData/local/kuid 1 2/pics/side.jpg", "sidesx"));
  // The configuration writes the path with a backslash, which has to be turned into a folder step
  // to find the file here. The name in the reply is the bare file name, without pics.
  EXPECT_EQ(ask(240), std::make_tuple(std::string("side.jpg"), temp.Join("UserData/local/kuid 1 2/pics/side.jpg"), 6u));
  ASSERT_TRUE(temp.WriteFile("UserData/local/kuid 1 2/Thumbnail.JPG", "thumb"));
  // Only the five bytes of "thumb" give this size; the image named in config.txt has six.
  EXPECT_EQ(std::get<2>(ask(240)), 5u);
  // A number that stands for no file still gets all three fields, two empty strings and a size of
  // 0.
  EXPECT_EQ(ask(7), std::make_tuple(std::string(), std::string(), 0u));
}

// None of the generated KUIDs is stored as an asset, so the generator cannot rely on the asset
// table to see which numbers it has already given out.
TEST_F(KadOperationsTest, GeneratedKUIDsNeverRepeat) {
  database.SetKuidUser(424242);
  std::set<int32_t> contents;
  for (int i = 0; i < 50; ++i) {
    Reply in(Call(Kad::kOpGenerateKUID, {}).reply);
    const KUID k = in.Kuid();
    EXPECT_EQ(k.user, 424242);
    EXPECT_EQ(k.version, 0);
    // The second part of what insert returns is false when the number was in the set already, so
    // the first repeat fails here.
    EXPECT_TRUE(contents.insert(k.content).second);
  }
}

// No user has been set in this store, so the KUIDs come out with user -1 and version 127. They
// must not pass for null, and must be equal again after being written as text and parsed, since a
// KUID changed on that way would name another asset.
TEST_F(KadOperationsTest, DefaultUserKUIDsSurviveTheirTextForm) {
  for (int i = 0; i < 2; ++i) {
    Reply in(Call(Kad::kOpGenerateKUID, {}).reply);
    const KUID k = in.Kuid();
    EXPECT_EQ(k.user, -1);
    EXPECT_EQ(k.version, 127);
    EXPECT_FALSE(k.IsNull());
    EXPECT_EQ(ParseKUID(KUIDToString(k).c_str(), true), k) << KUIDToString(k).c_str();
  }
}

// The section and key are written in small letters and read back in other cases. A setting that is
// not there reads as an empty string, in a reply of the normal form.
TEST_F(KadOperationsTest, SettingsAreCaseBlindAndGroupsReplaceTheirSection) {
  EXPECT_TRUE(Call(Kad::kOpWriteSetting, Request().PStr("internet").PStr("language").PStr("fr").Bytes()).reply.empty());
  Reply value(Call(Kad::kOpReadSetting, Request().PStr("Internet").PStr("LANGUAGE").Bytes()).reply);
  EXPECT_EQ(value.Str(), "fr");
  EXPECT_TRUE(value.Clean());
  Reply missing(Call(Kad::kOpReadSetting, Request().PStr("internet").PStr("nothing").Bytes()).reply);
  EXPECT_EQ(missing.Str(), "");

  TDBTagHandle group;
  group.EnsureContainer();
  group.SetString(Zun::PString("username"), Zun::PString("Ana"));
  group.SetString(Zun::PString("password"), Zun::PString("s3cret"));
  group.SetInt(Zun::PString("retries"), 3);
  // Transaction number 0 makes this a posted write: nothing comes back, and the read that follows
  // shows that it took effect.
  Call(Kad::kOpWriteSettingsGroup, Request().PStr("internet").Soup(group).Bytes(), 0);
  Reply read(Call(Kad::kOpReadSettingsGroup, Request().PStr("INTERNET").Bytes()).reply);
  const TDBTagHandle back = read.Soup();
  // Writing a group does not merge. The section held language before and the group brings three
  // tags, so a merge would count 4.
  ASSERT_EQ(back.CountTags(), 3u) << "the section was replaced: language is gone";
  EXPECT_STREQ(back.GetTagName(0).c_str(), "username");
  EXPECT_STREQ(back.GetString(Zun::PString("password")).c_str(), "s3cret");
  // The number 3 went in as an integer and is read back as the text "3", so callers can read a
  // stored setting as a string whatever type it was written with.
  EXPECT_STREQ(back.GetString(Zun::PString("retries")).c_str(), "3");

  // A handle with nothing in it clears the section. Reading the section afterwards still gives a
  // valid soup, one with no tags.
  Call(Kad::kOpWriteSettingsGroup, Request().PStr("internet").Soup(TDBTagHandle()).Bytes());
  Reply cleared(Call(Kad::kOpReadSettingsGroup, Request().PStr("internet").Bytes()).reply);
  EXPECT_EQ(cleared.Soup().CountTags(), 0u);
}

// The setting counts as on unless its value is one of the words for off, compared without regard
// to case or surrounding blanks: " False " turns it off, while an empty value leaves it on.
TEST_F(KadOperationsTest, TextureOutputFollowsItsSettingAndIsOnByDefault) {
  const struct {
    const char* value;  // null: not stored
    bool on;
  } rows[] = {{nullptr, true}, {"", true}, {"1", true}, {"true", true}, {"yes", true},
              {"0", false}, {" False ", false}, {"NO", false}, {"off", false}};
  // The row without a value has to come first, because a value written by one round stays in the
  // store for the next.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value ? row.value : "(none)");
    if (row.value) {
      ASSERT_TRUE(database.WriteSetting("kaddaemon", "Texture-Output", row.value));
    }
    const Response r = Call(Kad::kOpQueryTextureOutput, {});
    EXPECT_TRUE(r.notes.empty());
    // The whole reply is one byte, 1 or 0, so the vectors are compared directly.
    EXPECT_EQ(r.reply, std::vector<uint8_t>{static_cast<uint8_t>(row.on)});
  }
}

// A creator is looked up in two places. User 5 has a row in the creator table, which gives number
// 12 and "Cy". User 77 has none there, so the author of the user's own asset is taken and the
// number is the user itself. User 99 has neither and gets 0xFFFFFFFF with an empty name.
TEST_F(KadOperationsTest, CreatorNamesAndBuildList) {
  AssetRow row = Seed(KUID(77, 1, 0), "kuid 77 1");
  row.author = "Bea";
  row.build = 3.4;
  ASSERT_TRUE(database.PutAsset(row, {}));
  AssetRow older = Seed(KUID(78, 1, 0), "kuid 78 1");
  older.build = 2.0;
  ASSERT_TRUE(database.PutAsset(older, {}));
  ASSERT_TRUE(database.Execute("INSERT INTO creator VALUES(5, 12, 'Cy')"));
  struct Case {
    uint32_t user;
    uint32_t number;
    std::string name;
  } cases[] = {{5, 12, "Cy"}, {77, 77, "Bea"}, {99, 0xFFFFFFFFu, ""}};
  for (const Case& c : cases) {
    Reply in(Call(Kad::kOpCreatorName, Request().U32(c.user).Bytes()).reply);
    EXPECT_EQ(in.U32(), c.number);
    EXPECT_EQ(in.Str(), c.name);
  }
  // The name goes in the pooled form: its length counts the zero byte after it.
  EXPECT_EQ(Call(Kad::kOpCreatorName, Request().U32(5).Bytes()).reply,
            (std::vector<uint8_t>{12, 0, 0, 0, 3, 0, 0, 0, 'C', 'y', 0}));
  // Even an empty name counts its zero byte: the length is 1 and a single 0 follows.
  EXPECT_EQ(Call(Kad::kOpCreatorName, Request().U32(99).Bytes()).reply,
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0}));
  Reply builds(Call(Kad::kOpListBuilds, {}).reply);
  // The builds are listed from low to high, not in the order the assets were stored: 3.4 went in
  // first and 2.0 is named first.
  EXPECT_EQ(builds.Str(), "KadDaemon 45607; builds 2.0 3.4");
}

// The name comes from the user's asset with the latest modifiedAt and is worked out anew for each
// request. Bea at 100 gives way to Cy at 200, then to Di when the first asset is changed at 300.
// Deleting that asset brings Cy back, and deleting the second leaves no name.
TEST_F(KadOperationsTest, CreatorNamesFollowTheUsersAssets) {
  AssetRow row = Seed(KUID(77, 1, 0), "kuid 77 1");
  row.author = "Bea";
  row.modifiedAt = 100;
  ASSERT_TRUE(database.PutAsset(row, {}));
  const auto creator = [this] {
    Reply in(Call(Kad::kOpCreatorName, Request().U32(77).Bytes()).reply);
    // The number is taken in a statement of its own. Inside the joined expression the compiler
    // would be free to call Str before U32 and read the wrong bytes.
    const uint32_t number = in.U32();
    return std::to_string(number) + " " + in.Str();
  };
  EXPECT_EQ(creator(), "77 Bea");
  AssetRow second = Seed(KUID(77, 2, 0), "kuid 77 2");
  second.author = "Cy";
  second.modifiedAt = 200;
  ASSERT_TRUE(database.PutAsset(second, {}));
  EXPECT_EQ(creator(), "77 Cy") << "the name given last";
  row.author = "Di";
  row.modifiedAt = 300;
  ASSERT_TRUE(database.PutAsset(row, {}));
  EXPECT_EQ(creator(), "77 Di");
  ASSERT_TRUE(database.DeleteAsset(row.kuid));
  EXPECT_EQ(creator(), "77 Cy");
  ASSERT_TRUE(database.DeleteAsset(second.kuid));
  // This is 0xFFFFFFFF in decimal followed by the blank and an empty name, the same answer a user
  // without any assets gets.
  EXPECT_EQ(creator(), "4294967295 ");
}

// A database of the first schema: the new record columns are added with
// their defaults, and the creator names it cached (never refreshed) go.
TEST_F(KadOperationsTest, AFirstSchemaDatabaseIsBroughtUpToDate) {
  AssetRow row = Seed(KUID(77, 1, 0), "kuid 77 1");
  row.author = "Bea";
  ASSERT_TRUE(database.PutAsset(row, {}));
  ASSERT_TRUE(database.Execute(
      "ALTER TABLE asset DROP COLUMN on_service; ALTER TABLE asset DROP COLUMN archived; "
      "ALTER TABLE asset DROP COLUMN parent_user; ALTER TABLE asset DROP COLUMN parent_content; "
      "ALTER TABLE asset DROP COLUMN parent_version; INSERT INTO creator VALUES(77, 77, 'Stale'); "
      "INSERT INTO creator VALUES(5, 12, 'Cy'); PRAGMA user_version = 1;"));
  // The schema is brought up to date while the database is opened, so the altered store has to be
  // closed and opened again.
  database.Close();
  std::string error;
  ASSERT_TRUE(database.Open(temp.Join("UserData/assets.tdx"), error)) << error;
  const std::optional<AssetRow> found = database.FindAsset(row.kuid);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->author, "Bea");
  EXPECT_FALSE(found->onService);
  EXPECT_TRUE(found->parent.IsNull());
  // The 'Stale' row had its user as its number, the same shape as an answer worked out from an
  // author. It has to be gone for "Bea" to come through, as a row in the creator table goes before
  // the asset's author.
  EXPECT_EQ(database.FindCreator(77)->second, "Bea");
  EXPECT_EQ(database.FindCreator(5)->second, "Cy") << "a stored name stays";
}

// A request with a transaction number gets a reply even when it fails, otherwise the client would
// wait for one that never comes. The reason travels in a message note that carries the same
// number, and the reply itself is empty.
TEST_F(KadOperationsTest, EveryRequestGetsOneReplyAndPostedOnesNone) {
  const Response unknown = Call(4242, {1, 2, 3}, 9);
  ASSERT_EQ(unknown.notes.size(), 1u);
  EXPECT_EQ(unknown.notes[0].first, Kad::kNoteMessages);
  Reply note(unknown.notes[0].second);
  // The note starts with the transaction number, a 0 and the count of messages; each message then
  // begins with its severity and its text.
  EXPECT_EQ(note.U32(), 9u);
  EXPECT_EQ(note.U32(), 0u);
  EXPECT_EQ(note.U32(), 1u);
  EXPECT_EQ(note.U32(), Kad::kMessageWarning);
  EXPECT_EQ(note.Str(), "KadDaemon: unsupported operation 4242");
  EXPECT_TRUE(unknown.hasReply);
  EXPECT_TRUE(unknown.reply.empty());

  // Cut payloads of every operation that reads one.
  const uint32_t ops[] = {2, 20, 21, 23, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 42, 43, 50, 54, 90, 100, 101, 102, 103, 121, 122};
  for (const uint32_t op : ops) {
    // Three bytes do not even fill one 32-bit number, so each of these operations has to notice
    // the short payload before it acts on it.
    const Response r = Call(op, {1, 2, 3}, 11);
    ASSERT_EQ(r.notes.size(), 1u) << op;
    Reply in(r.notes[0].second);
    in.U32();
    in.U32();
    in.U32();
    EXPECT_EQ(in.U32(), Kad::kMessageError) << op;
    EXPECT_EQ(in.Str(), "KadDaemon: malformed request for operation " + std::to_string(op));
    EXPECT_TRUE(r.hasReply);
    EXPECT_TRUE(r.reply.empty()) << op;
    // The same bad payload, posted: neither a reply nor a note may come of it, and TakeFrames has
    // nothing to send.
    Response posted = Call(op, {1, 2, 3}, 0);
    EXPECT_FALSE(posted.hasReply);
    EXPECT_TRUE(posted.notes.empty());
    EXPECT_TRUE(posted.TakeFrames(0).empty());
  }
  // A settings group whose soup is not one.
  const Response badSoup = Call(Kad::kOpWriteSettingsGroup, Request().PStr("x").U32(0x12345678).U32(1).Bytes());
  EXPECT_EQ(badSoup.notes.size(), 1u);
  // The operation only sets a mark on the response, and the daemon goes on handling calls until
  // whoever reads the mark ends it.
  EXPECT_TRUE(Call(Kad::kOpCloseDaemon, {}).stopDaemon);
}

// The daemon carries out every row of the operation table, the test rows
// only when it serves them, and tells a number without a row unsupported.
TEST_F(KadOperationsTest, EveryRowOfTheOperationTableIsCarriedOut) {
  // Searches the message notes for the one text that means the operation has no handler. A
  // complaint about a malformed payload does not count.
  const auto unsupported = [](const Response& r, uint32_t op) {
    for (const auto& [kind, payload] : r.notes) {
      // Notes of other kinds are passed over, as their payloads need not begin with the three
      // numbers read below.
      if (kind != Kad::kNoteMessages) continue;
      Reply note(payload);
      note.U32();
      note.U32();
      const uint32_t count = note.U32();
      for (uint32_t i = 0; i < count; ++i) {
        note.U32();
        if (note.Str() == "KadDaemon: unsupported operation " + std::to_string(op)) return true;
      }
    }
    return false;
  };
  std::set<uint32_t> numbers;
  for (const bool testOps : {false, true}) {
    context.testOps = testOps;
    for (const KADOperation& row : kKADOperations) {
      numbers.insert(row.number);
      // The payload is empty on purpose: an operation that needs one answers that the request is
      // malformed, which still proves that the number is handled.
      const Response r = Call(row.number, {}, 7);
      // Both sides are truth values, so this checks two directions at once: a test row is
      // unsupported while testOps is off, and no row is unsupported otherwise.
      EXPECT_EQ(unsupported(r, row.number), row.scope == kKADTest && !testOps) << row.name;
      EXPECT_TRUE(r.hasReply) << row.name;
    }
  }
  // The set swallows repeats, the second round's included, so two rows sharing a number would
  // leave it smaller than the table.
  EXPECT_EQ(numbers.size(), std::size(kKADOperations)) << "each row has a number of its own";
  // testOps is still true from the last round, so the test rows count as known here. Numbers 301
  // to 8989 are not tried, which leaves at most 1311 calls: 0 to 300 and 8990 to 9999.
  for (uint32_t op = 0; op < 10000; ++op) {
    if (numbers.count(op) || (op > 300 && op < 8990)) continue;
    EXPECT_TRUE(unsupported(Call(op, {}, 7), op)) << op;
  }
}

// Posted writes get no reply: the end of the command tells how many the
// daemon carried out and stored, with the first that failed and why, and
// starts the account again.
TEST_F(KadOperationsTest, TheEndOfACommandTellsWhatItsPostedWritesStored) {
  Seed(KUID(1000, 1, 0), "kuid 1000 1");
  Kad::Session session;
  // HandleOperation is called directly so that every request goes through the same session, which
  // carries the account from the posted writes to the end of the command.
  const auto call = [&](uint32_t op, const std::vector<uint8_t>& payload, uint32_t txid) {
    Response r;
    Kad::HandleOperation(context, op, txid, payload.data(), payload.size(), r, &session);
    return r;
  };
  const auto account = [](const Response& end) {
    Reply in(end.reply);
    // The three reads may share a declaration because declarators are evaluated from left to
    // right, unlike the arguments of a function.
    const uint32_t carried = in.U32(), stored = in.U32(), failures = in.U32();
    return std::vector<uint32_t>{carried, stored, failures};
  };
  call(Kad::kOpSetAssetKeywords, Request().Kuid(KUID(1000, 1, 0)).Str("steam").Bytes(), 0);
  // Not held: carried out, nothing stored, and no failure of the system.
  call(Kad::kOpSetAssetKeywords, Request().Kuid(KUID(7, 8, 0)).Str("none").Bytes(), 0);
  call(Kad::kOpSetAssetUserFlag, Request().Kuid(KUID(1000, 1, 0)).U8(1).Bytes(), 0);
  Response end = call(Kad::kOpEndCommand, Request().U8(1).Bytes(), 5);
  // Three writes were carried out and two stored. The one for the unknown asset counts in the
  // first number only, so carried minus stored is not the number of failures.
  EXPECT_EQ(account(end), (std::vector<uint32_t>{3, 2, 0}));
  EXPECT_TRUE(end.notes.empty());
  // A second end with nothing in between reports zeros, which shows that the first one emptied the
  // account.
  EXPECT_EQ(account(call(Kad::kOpEndCommand, Request().U8(1).Bytes(), 6)), (std::vector<uint32_t>{0, 0, 0}));

  // A database that takes no change: each write fails, the first is told.
  ASSERT_TRUE(database.Execute("PRAGMA query_only = 1"));
  call(Kad::kOpSetAssetKeywords, Request().Kuid(KUID(1000, 1, 0)).Str("red").Bytes(), 0);
  call(Kad::kOpSetAssetUserFlag, Request().Kuid(KUID(1000, 1, 0)).U8(0).Bytes(), 0);
  end = call(Kad::kOpEndCommand, Request().U8(1).Bytes(), 7);
  ASSERT_TRUE(database.Execute("PRAGMA query_only = 0"));
  EXPECT_EQ(account(end), (std::vector<uint32_t>{2, 0, 2}));
  // Two writes failed but one note is sent, under number 7 of the ending request, since the posted
  // writes had no number of their own. The keywords failed first, so they are what it names.
  ASSERT_EQ(end.notes.size(), 1u);
  Reply note(end.notes[0].second);
  EXPECT_EQ(note.U32(), 7u);
  note.U32();
  EXPECT_EQ(note.U32(), 1u);
  EXPECT_EQ(note.U32(), Kad::kMessageError);
  // Searching backwards from position 0 can match only at the start, which makes this a test for
  // the prefix; the reason after the colon is left open.
  EXPECT_EQ(note.Str().rfind("The keywords could not be stored: ", 0), 0u);
}

// An edit copy's files were written by the user's own tools, which need
// not have made them durable: its commit makes them so before the row says
// the asset is committed, or a power cut could take back what was committed.
TEST_F(KadOperationsTest, AnEditCopysFilesAreOnTheDiskBeforeItIsCommitted) {
  const KUID kuid(5, 8, 0);
  Seed(kuid, "kuid 5 8");
  std::ofstream(Kad::AssetFolderPath("local", "kuid 5 8") + "/config.txt") << "kuid <kuid:5:8>\nkind \"scenery\"\n";
  Reply opened(Call(Kad::kOpOpenAsset, Request().Kuid(kuid).U8(1).Bytes()).reply);
  const uint64_t handle = opened.U64();
  ASSERT_NE(handle, 0u);
  const std::string edited = Kad::AssetFolderPath("editing", "kuid 5 8") + "/new.txt";
  // The stream is a temporary and closes at the end of the statement, so the bytes are written out
  // before stat looks at the file.
  std::ofstream(edited) << "edited";
  struct stat file {};
  ASSERT_EQ(::stat(edited.c_str(), &file), 0);
  bool syncedWhileOpen = false;
  // The observer sees each sync as it happens and asks the database at that very moment. A sync
  // counts only while the row still says open for edit, so one that came after the commit would
  // leave the flag false.
  OSSupport::SetDurableObserver([&](OSSupport::DurableKind kind, int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    const auto row = database.FindAsset(kuid);
    // Either way of making the file durable is accepted: a sync of that very file, known by its
    // inode, or a sync of the whole file system it lies on, known by its device.
    const bool sameFile = kind == OSSupport::DurableKind::kFile && st.st_ino == file.st_ino;
    const bool sameDisk = kind == OSSupport::DurableKind::kFileSystem && st.st_dev == file.st_dev;
    if ((sameFile || sameDisk) && row && row->openForEdit) syncedWhileOpen = true;
    return 0;
  });
  Reply committed(Call(Kad::kOpCommitAsset, Request().U64(handle).U32(0).Bytes()).reply);
  // The observer refers to locals of this test and has to be removed before they go out of scope.
  OSSupport::SetDurableObserver(nullptr);
  EXPECT_TRUE(committed.Bool());
  EXPECT_FALSE(database.FindAsset(kuid)->openForEdit);
  EXPECT_TRUE(syncedWhileOpen);
}

// With "KadDaemon"/"validate-on-commit" at 1 a commit hands the edit folder
// to the command host as a validation and waits for its answer: the
// answer's findings go to the committing request as they came and the
// answer's result sets the faulty mark. A commit whose validation did not
// run leaves the mark as it was and never answers "without faults"; unless
// the user turned validation off (or the host commits what it installs),
// it posts one warning that the asset could not be validated, and why.
TEST_F(KadOperationsTest, CommitIsJudgedByTheCommandHostWhenTheSettingAsks) {
  // A results log of one error with the asset's property, as the host
  // writes it, then the host's result.
  const auto answer = [](bool passed) {
    return Request().U32(0).U32(1).U32(3).Str("The tag 'x' is missing.").U32(8).Str("AssetID")
        .Str("<kuid:5:7>").U8(passed ? 1 : 0).Bytes();
  };
  const std::vector<uint8_t> withFinding = answer(false);
  // The note repeats the host's findings without its verdict, so the last byte, the result, is cut
  // off here.
  const std::vector<uint8_t> loggedList(withFinding.begin(), withFinding.end() - 1);
  enum Verdict { kNotValidated, kFailed, kPassed };
  struct Case {
    const char* name;
    const char* setting;
    bool hosted;                 // a host is registered
    bool answers;                // it answers in time
    // A whole answer is a 0, the count, that many messages and one byte for the result. "no
    // result" lacks that byte, "cut short" ends inside the first message after 20 bytes, and the
    // last case claims 0x10000000 messages with one byte left. All three must be refused as
    // unreadable, not taken as a verdict.
    std::vector<uint8_t> reply;  // its answer
    bool asked;
    Verdict verdict;
    bool note;
    const char* unvalidated;  // the warning's reason, when one is posted
    Kad::HostRelay failure = Kad::HostRelay::kNoAnswer;  // how the relay fails when it gives no answer
  } cases[] = {
      {"setting off", "0", true, true, answer(false), false, kNotValidated, false, nullptr},
      {"no host", "1", false, false, {}, false, kNotValidated, false, "no command host can be started."},
      {"no answer in time", "1", true, false, {}, true, kNotValidated, false,
       "the command host did not answer within 60 seconds."},
      {"host started but never registered", "1", true, false, {}, true, kNotValidated, false,
       "the command host did not start.", Kad::HostRelay::kNotStarted},
      {"host ended before it answered", "1", true, false, {}, true, kNotValidated, false,
       "the command host ended before it answered.", Kad::HostRelay::kLost},
      {"no host could be started", "1", true, false, {}, true, kNotValidated, false, "no command host can be started.",
       Kad::HostRelay::kNoHost},
      {"the host commits", "1", true, false, {}, true, kNotValidated, false, nullptr, Kad::HostRelay::kAskerIsHost},
      {"failed", "1", true, true, answer(false), true, kFailed, true, nullptr},
      {"passed with a finding", "1", true, true, answer(true), true, kPassed, true, nullptr},
      {"passed quietly", "1", true, true, Request().U32(0).U32(0).U8(1).Bytes(), true, kPassed, false, nullptr},
      {"no result", "1", true, true, Request().U32(0).U32(0).Bytes(), true, kNotValidated, false,
       "the command host's answer cannot be read."},
      {"cut short", "1", true, true, std::vector<uint8_t>(withFinding.begin(), withFinding.begin() + 20), true,
       kNotValidated, false, "the command host's answer cannot be read."},
      {"count beyond the bytes", "1", true, true, Request().U32(0).U32(0x10000000).U8(0).Bytes(), true, kNotValidated,
       false, "the command host's answer cannot be read."},
  };
  const KUID kuid(5, 7, 0);
  const AssetRow row = Seed(kuid, "kuid 5 7");
  std::ofstream(Kad::AssetFolderPath("local", "kuid 5 7") + "/config.txt") << "kuid <kuid:5:7>\nkind \"scenery\"\n";
  for (const Case& c : cases) {
    // Each case runs with the mark clear and with it set. With one starting value alone, leaving
    // the mark as it was could not be told from setting it to that value.
    for (const bool markedBefore : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (markedBefore ? ", marked faulty before" : ", clean before"));
      ASSERT_TRUE(database.Execute(markedBefore ? "UPDATE asset SET faulty = 1" : "UPDATE asset SET faulty = 0"));
      Call(Kad::kOpWriteSetting, Request().PStr("KadDaemon").PStr("validate-on-commit").PStr(c.setting).Bytes());
      std::vector<std::vector<uint8_t>> commands;
      context.relayToHost = nullptr;
      if (c.hosted) {
        // As the server relays: an answer must be readable to be taken.
        context.relayToHost = [&](const std::vector<uint8_t>& command, std::vector<uint8_t>& reply, int timeoutMs,
                                  const Kad::Session* asker,
                                  const std::function<bool(const std::vector<uint8_t>&)>& readable) {
          // The 60000 milliseconds given to the relay are the 60 seconds named in the warning, so
          // the two have to be changed together.
          EXPECT_EQ(timeoutMs, 60000);
          EXPECT_EQ(asker, &context.defaultSession);
          commands.push_back(command);
          if (!c.answers) return c.failure;
          // The relay puts the answer to the caller's own check before it accepts it. An answer
          // that fails is reported as unreadable and its bytes are not handed on.
          if (readable && !readable(c.reply)) return Kad::HostRelay::kUnreadable;
          reply = c.reply;
          return Kad::HostRelay::kAnswered;
        };
      }
      // Every round opens the asset afresh, because the commit of the round before ended that
      // edit.
      Reply opened(Call(Kad::kOpOpenAsset, Request().Kuid(kuid).U8(1).Bytes()).reply);
      const uint64_t handle = opened.U64();
      ASSERT_NE(handle, 0u);
      const std::string editFolder = Kad::AssetFolderPath("editing", row.folder);
      const Response committed = Call(Kad::kOpCommitAsset, Request().U64(handle).U32(0).Bytes(), 41);
      Reply reply(committed.reply);
      // The commit itself succeeds in every case, even when validation finds faults. The verdict
      // shows only in the second flag and in the row's mark.
      EXPECT_TRUE(reply.Bool());
      EXPECT_EQ(reply.Bool(), c.verdict == kPassed) << "without faults";
      // Without a verdict the mark must equal its starting value; with one it follows the verdict.
      // "passed quietly" clears a mark that was set, while "no host" leaves it set.
      EXPECT_EQ(database.FindAsset(kuid)->faulty, c.verdict == kNotValidated ? markedBefore : c.verdict == kFailed);
      if (c.asked) {
        ASSERT_EQ(commands.size(), 1u);
        // An edit copy is validated as the "editing" archive, which asks no
        // compiled textures of it.
        EXPECT_EQ(commands[0], Request().U32(0).PStr("editing").PStr(editFolder.c_str()).Bytes());
      } else {
        EXPECT_TRUE(commands.empty());
      }
      if (c.note) {
        ASSERT_EQ(committed.notes.size(), 1u);
        EXPECT_EQ(committed.notes[0].first, 3u);
        // The findings are sent on byte for byte, with only the committing request's number 41 put
        // in front.
        std::vector<uint8_t> expected = Request().U32(41).Bytes();
        expected.insert(expected.end(), loggedList.begin(), loggedList.end());
        EXPECT_EQ(committed.notes[0].second, expected);
      } else if (c.unvalidated) {
        ASSERT_EQ(committed.notes.size(), 1u);
        EXPECT_EQ(committed.notes[0].first, 3u);
        const std::string text = std::string("The asset could not be validated: ") + c.unvalidated;
        EXPECT_EQ(committed.notes[0].second,
                  Kad::BuildMessagesNotePayload(41, {Kad::MakeMessage(Kad::kMessageWarning, text, &kuid)}));
      } else {
        // Silence is right in three cases: validation was turned off, the host itself is
        // committing, or the host passed the asset without a finding.
        EXPECT_TRUE(committed.notes.empty());
      }
    }
  }
  // The last function refers to variables of the loop above, which no longer exist.
  context.relayToHost = nullptr;
}

// One start has to deal with four kinds of leftovers. Their order matters: the planned move must
// run first, or the edit copy of 1:2 would look like a stray and its row like one whose folder has
// gone.
TEST_F(KadOperationsTest, RecoveryFinishesPlannedMovesAndTidiesUp) {
  // A move planned before a kill: the edit copy goes into place.
  ASSERT_TRUE(temp.WriteFile("UserData/editing/kuid 1 2/config.txt", "kuid <kuid:1:2>\n"));
  AssetRow row = Seed(KUID(1, 2, 0), "kuid 1 2", false);
  // The row was seeded as not installed so that no folder was made at the target of the move, and
  // is marked installed only now.
  row.installed = true;
  const std::string src = temp.Join("UserData/editing/kuid 1 2");
  const std::string dst = temp.Join("UserData/local/kuid 1 2");
  // Planned with the row in one transaction; the daemon died before moving.
  ASSERT_TRUE(database.PutAsset(row, {}, {{src, dst}}));
  // Leftovers: a staging folder, a row whose folder has gone, a stray edit copy.
  ASSERT_TRUE(temp.WriteFile("UserData/cache/kad-staging/abc/config.txt", "x"));
  Seed(KUID(3, 3, 0), "kuid 3 3");
  fs::remove_all(Kad::AssetFolderPath("local", "kuid 3 3"));
  ASSERT_TRUE(temp.WriteFile("UserData/editing/kuid 8 8/config.txt", "kuid <kuid:8:8>\n"));

  const Kad::RecoveryReport report = Kad::RecoverAtStart(database);
  EXPECT_EQ(report.movesReplayed, 1);
  EXPECT_EQ(report.stagingRemoved, 1);
  // Only 3:3 is counted. The folder of 1:2 is in place by the time the rows are compared with the
  // disk.
  EXPECT_EQ(report.rowsMissingFolder, 1);
  EXPECT_EQ(report.strayEditCopies, 1);
  EXPECT_EQ(temp.ReadFile("UserData/local/kuid 1 2/config.txt"), "kuid <kuid:1:2>\n");
  EXPECT_TRUE(database.PendingMoves().empty());
  // The row is kept and only loses its installed mark, so what is known about the asset is not
  // lost with its folder.
  EXPECT_FALSE(database.FindAsset(KUID(3, 3, 0))->installed);
  EXPECT_FALSE(fs::exists(temp.Join("UserData/editing/kuid 8 8")));
  bool backedUp = false;
  // A backup is named after the folder with a dot and a further part behind it, so only the
  // beginning of the name is compared.
  for (const auto& e : fs::directory_iterator(temp.Join("UserData/backups")))
    backedUp = backedUp || e.path().filename().string().rfind("kuid 8 8.", 0) == 0;
  EXPECT_TRUE(backedUp) << "set aside, never deleted";
  // Run again: nothing left to do.
  const Kad::RecoveryReport again = Kad::RecoverAtStart(database);
  EXPECT_EQ(again.movesReplayed + again.stagingRemoved + again.rowsMissingFolder + again.strayEditCopies, 0);
}

// A move between two file systems copies the folder beside its target,
// sets the source aside, renames the copy into place and removes the source
// last. Whichever of those steps a kill interrupted, the next run ends with
// the folder in place once and nothing half moved left over.
TEST_F(KadOperationsTest, AMoveBetweenFileSystemsCutShortIsFinished) {
  const std::string src = temp.Join("UserData/editing/kuid 1 2");
  const std::string dst = temp.Join("UserData/local/kuid 1 2");
  // What lies on disk tells how far the move came. While the source still has its own name, the
  // copy beside the target may be incomplete and has to be made again. Once the source is called
  // .moved the copy is whole, and only the renaming and the removal are left.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // relative to UserData
  } states[] = {
      {"the copy cut short", {{"editing/kuid 1 2/config.txt", "new"}, {"local/kuid 1 2.moving/config.txt", "ne"}}},
      {"the source set aside", {{"editing/kuid 1 2.moved/config.txt", "new"}, {"local/kuid 1 2.moving/config.txt", "new"}}},
      {"the copy in place", {{"editing/kuid 1 2.moved/config.txt", "new"}, {"local/kuid 1 2/config.txt", "new"}}},
  };
  for (const auto& state : states) {
    SCOPED_TRACE(state.what);
    fs::remove_all(temp.Join("UserData/editing"));
    fs::remove_all(temp.Join("UserData/local"));
    for (const auto& [file, bytes] : state.files) ASSERT_TRUE(temp.WriteFile("UserData/" + file, bytes));
    // Seeding it as not installed keeps Seed from making a folder at the target, which would spoil
    // the prepared state.
    AssetRow row = Seed(KUID(1, 2, 0), "kuid 1 2", false);
    ASSERT_TRUE(database.PutAsset(row, {}, {{src, dst}}));
    Kad::CarryOutPlannedMoves(database);
    EXPECT_TRUE(database.PendingMoves().empty());
    // The first state holds a copy with only "ne" in it. Reading "new" here shows that the partial
    // copy was thrown away and not renamed into place.
    EXPECT_EQ(temp.ReadFile("UserData/local/kuid 1 2/config.txt"), "new");
    for (const char* gone : {"UserData/editing/kuid 1 2", "UserData/editing/kuid 1 2.moved", "UserData/local/kuid 1 2.moving"})
      EXPECT_FALSE(fs::exists(temp.Join(gone))) << gone;
  }
}

// The plan moves the old folder out and the new one into the same place, so it works only in the
// order written. Swapped, the staged folder would meet a target that is still occupied.
TEST_F(KadOperationsTest, PlannedMovesAreDoneOnceInOrder) {
  ASSERT_TRUE(temp.WriteFile("UserData/local/kuid 1 2/config.txt", "old"));
  ASSERT_TRUE(temp.WriteFile("UserData/cache/kad-staging/x/config.txt", "new"));
  const std::string committed = temp.Join("UserData/local/kuid 1 2");
  const std::string backup = temp.Join("UserData/backups/kuid 1 2.1");
  const std::string staged = temp.Join("UserData/cache/kad-staging/x");
  AssetRow row = Seed(KUID(1, 2, 0), "kuid 1 2");
  // Replace: the committed folder to the backups, then the staged one into place.
  ASSERT_TRUE(database.PutAsset(row, {}, {{committed, backup}, {staged, committed}}));
  EXPECT_EQ(database.PendingMoves().size(), 2u);
  // The return value counts the moves made in this run, here both of them.
  EXPECT_EQ(Kad::CarryOutPlannedMoves(database), 2);
  EXPECT_EQ(temp.ReadFile("UserData/local/kuid 1 2/config.txt"), "new");
  EXPECT_EQ(temp.ReadFile("UserData/backups/kuid 1 2.1/config.txt"), "old");
  EXPECT_TRUE(database.PendingMoves().empty());
  // The same plan again finds every source gone and moves nothing.
  ASSERT_TRUE(database.DeleteAsset(KUID(1, 2, 0), {{committed, backup}, {staged, committed}}));
  // By now the backup exists and the staged folder has gone, so the run counts nothing and the
  // folder in place keeps its bytes. The row is deleted all the same: it went together with the
  // plan, not with the moves.
  EXPECT_EQ(Kad::CarryOutPlannedMoves(database), 0);
  EXPECT_EQ(temp.ReadFile("UserData/local/kuid 1 2/config.txt"), "new");
  EXPECT_FALSE(database.FindAsset(KUID(1, 2, 0)));
}

}  // namespace

namespace {

// A reply in pieces, some of them lent, goes out as its notes and then one
// reply frame whose length counts every piece, the lent bytes in their place.
TEST(KadResponseTest, ARepliesPiecesMakeOneFrameAfterTheNotes) {
  Response r;
  r.hasReply = true;
  r.notes.push_back({Kad::kNoteMessages, {9, 9}});
  // These bytes come before whatever is in replyRest, so the reply reads 1, 2, then 3, 4 and last
  // 5, 6, 7.
  r.reply = {1, 2};
  auto lent = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{5, 6, 7});
  r.replyRest.push_back(Kad::OutPiece::Own({3, 4}));
  // Lent bytes are handed over as a pointer and a size, together with the shared pointer that owns
  // them.
  r.replyRest.push_back(Kad::OutPiece::Lend(lent->data(), lent->size(), lent));
  EXPECT_EQ(r.ReplyBytes(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
  std::vector<uint8_t> sent;
  // The list of pieces lives until the loop ends, so the pointers into it stay valid while the
  // bytes are gathered as a socket would receive them.
  for (const Kad::OutPiece& piece : r.TakeFrames(42)) sent.insert(sent.end(), piece.Data(), piece.Data() + piece.Size());
  std::vector<uint8_t> expected = Kad::BuildFrame(Kad::kNoteTag, Kad::kNoteMessages, {9, 9});
  // The reply frame has to state 7 bytes, 2 + 2 + 3, in a single header, though its content lies
  // in three pieces.
  const std::vector<uint8_t> reply = Kad::BuildFrame(Kad::kReplyTag, 42, {1, 2, 3, 4, 5, 6, 7});
  expected.insert(expected.end(), reply.begin(), reply.end());
  EXPECT_EQ(sent, expected);
}

}  // namespace

namespace {

// The seam armed before the store opens, so the database's own writes and
// syncs go through it.
struct ArmedSeam {
  ArmedSeam() { OSSupport::SetFaultRules(""); }
  ~ArmedSeam() { OSSupport::SetFaultRules(""); }
};

// The order of the bases matters: C++ builds them from left to right and destroys them in reverse.
// ArmedSeam is therefore in place before DaemonStore is built and goes after it; with the two
// swapped the store would be there first.
class KadStorageFaultsTest : public ::testing::Test, public ArmedSeam, public KadTest::DaemonStore {
 protected:
  // Every note's bytes, as text.
  static std::string Notes(const Response& r) {
    // The payload is taken as raw characters, which is enough to search for a message's text
    // without parsing the note around it.
    std::string text;
    for (const auto& [kind, payload] : r.notes) text.append(payload.begin(), payload.end());
    return text;
  }
};

// The database's log cannot be written or synced: the change fails with the
// system's reason, not the database's own words for it.
TEST_F(KadStorageFaultsTest, AChangeTheLogCannotTakeIsToldWithTheSystemsReason) {
  struct Case {
    const char* rule;
    const char* reason;
  };
  for (const Case& c : {Case{"fsync:assets.tdx-wal:1:EIO", "Input/output error"},
                        Case{"write:assets.tdx-wal:1:ENOSPC", "No space left on device"},
                        Case{"write:assets.tdx-wal:1:EIO", "Input/output error"}}) {
    AssetRow row;
    row.kuid = KUID(1000, 1, 0);
    row.folder = "kuid 1000 1";
    row.installed = true;
    // The row is stored before the rule is set, so that the fault meets the deletion and not the
    // preparation.
    ASSERT_TRUE(database.PutAsset(row, {}));
    fs::create_directories(Kad::AssetFolderPath("local", row.folder));
    ASSERT_TRUE(OSSupport::SetFaultRules(c.rule));
    const Response r = Call(Kad::kOpDeleteAsset, Request().Kuid(row.kuid).U8(0).Bytes());
    // The rule is lifted before anything is checked, so the lookups below run against a database
    // that works again.
    OSSupport::SetFaultRules("");
    EXPECT_FALSE(Reply(r.reply).Bool()) << c.rule;
    EXPECT_NE(Notes(r).find(std::string("The asset database could not be updated: ") + c.reason + "."),
              std::string::npos)
        << c.rule << ": " << Notes(r);
    // Still held, with its folder.
    EXPECT_TRUE(database.FindAsset(row.kuid).has_value()) << c.rule;
    // A folder removed ahead of a deletion that then fails would leave a row pointing at nothing,
    // so the folder has to outlast the failure.
    EXPECT_TRUE(fs::is_directory(Kad::AssetFolderPath("local", row.folder))) << c.rule;
  }
  // An install the database cannot take says so with the reason, and
  // leaves nothing installed or staged.
  const fs::path loco = temp.Join("incoming/loco");
  fs::create_directories(loco.parent_path());
  // The fixture is copied first so that the install works on a folder of its own and the source
  // tree stays untouched. Only the parent is made beforehand; the recursive copy makes loco
  // itself.
  fs::copy(fs::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/cdp/assets/loco", loco, fs::copy_options::recursive);
  ASSERT_TRUE(OSSupport::SetFaultRules("write:assets.tdx-wal:1:ENOSPC"));
  const Kad::InstallResult installed = Kad::InstallAssetFolder(context, loco.string());
  OSSupport::SetFaultRules("");
  EXPECT_FALSE(installed.ok);
  // This has to be an ASSERT, because the next check takes the last message and calling back on an
  // empty vector is undefined.
  ASSERT_FALSE(installed.messages.empty());
  EXPECT_NE(installed.messages.back().text.find("The asset database could not be updated: No space left on device."),
            std::string::npos)
      << installed.messages.back().text;
  EXPECT_FALSE(database.FindAsset(KUID(523, 19870, 2)).has_value());
  // The staging folder itself must still be there, as is_empty throws for a path that does not
  // exist; only its content has to be gone.
  EXPECT_TRUE(fs::is_empty(Kad::StagingFolderPath()));
}

}  // namespace
