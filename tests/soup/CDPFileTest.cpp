/*
 * Exercises CDP packages from both ends: soups built in memory are saved to a temporary folder and
 * opened again, and one package laid out byte by byte shows that reading does not lean on the
 * writing code. The package functions report through a PString message that is null on success, so
 * most checks look at that message first and at the soup afterwards. The small helpers flatten
 * tables and lists into vectors, which makes the order of entries part of each comparison. The
 * later tests work on entries in memory alone: dependencies, obsoletes, data set identifiers and
 * the stripped configuration.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/containers/ChunkListFamilies.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/testkit/TempFolder.h"
#include "soup/ACSRawDataCore.h"
#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/KUIDForms.h"
#include "soup/SoupFiles.h"
#include "soup/SoupValues.h"
#include "soup/TDBContainerTag.h"
#include "soup/TDBTagHandle.h"
#include "tests/soup/SoupBalanceTest.h"
#include "tests/soup/SoupTestHelpers.h"

namespace {

using Zun::FilePath;
using Zun::PString;

// Keeps the order of the list, so a test that compares the result also pins the order in which
// KUIDs were collected.
std::vector<KUID> ToVector(const KUIDList& list) {
  std::vector<KUID> out;
  list.ForEach([&](const KUID& kuid) { out.push_back(kuid); });
  return out;
}

// The KUIDs of a table in child order, with their names.
std::vector<std::pair<std::string, KUID>> TableOf(const TDBTagHandle& soup, const char* table) {
  std::vector<std::pair<std::string, KUID>> out;
  const TDBTagHandle t = soup.GetContainer(PString(table));
  // Makes one row per child whatever the child holds, so the size of the result is also the number
  // of rows in the table.
  for (uint32_t i = 0; i < t.CountTags(); ++i) {
    PString name;
    const TDBTagHandle child = SoupTest::ChildAt(t, static_cast<int32_t>(i), &name);
    out.emplace_back(name.c_str(), ChunkKUID(child.Get(), kNullKUID));
  }
  return out;
}

// Several callers pass a braced list whose vector is gone when the call returns, while the tag is
// read later, so the raw data must not depend on that vector staying alive.
void AddBinary(TDBTagHandle& container, const char* name, const std::vector<uint8_t>& bytes) {
  TDBTagHandle tag;
  CreateInMemoryTag(tag, kSoupTypeBinary,
                    ACSRawDataCore::NewRawDataFromBytes(bytes.data(), static_cast<uint32_t>(bytes.size())));
  // Lets a caller pass a handle that has had nothing put in it; the child can only be added once
  // there is a container to hold it.
  container.EnsureContainer();
  container->AddChild(PString(name), tag);
}

class CDPFileTest : public SoupBalanceTest {
 protected:
  // The package keys are interned once for the process, before any count.
  static void SetUpTestSuite() { GetCDPCompression(TDBTagHandle()); }
  FilePath PathOf(const std::string& name) const { return FilePath(m_folder.Join(name).c_str()); }

  // gtest builds a new fixture object for each test, so two tests can both write golden.cdp
  // without seeing each other's file.
  ZunTest::ScopedTempFolder m_folder;
};

// The row of kind "asset" also has unequal counts and a wrong version, and must still report the
// kind. The row without a version has no tables either: zero rows against zero assets pass as
// equal, so the version check is the one that answers.
TEST_F(CDPFileTest, OpenChecksKindThenCountsThenVersion) {
  struct Case {
    const char* what;
    const char* kind;
    int contents;
    int assets;
    int version;
    const char* message;  // null: opens
  };
  const Case cases[] = {
      {"kind in capitals", "ARCHIVE", 1, 1, 1, nullptr},
      {"two table rows for three assets", "archive", 2, 3, 1, CDPMessage::kDamaged},
      {"version 2", "archive", 1, 1, 2, CDPMessage::kNewerVersion},
      {"version absent", "archive", 0, 0, -1, CDPMessage::kNewerVersion},
      {"kind asset, checked first", "asset", 2, 3, 2, CDPMessage::kNotValid},
      {"no kind", nullptr, 0, 0, 1, CDPMessage::kNotValid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDBTagHandle soup;
    if (c.kind) soup.SetString(PString("kind"), PString(c.kind));
    // A negative version in the case leaves the key out altogether, which is not the same input as
    // a version of 0.
    if (c.version >= 0) soup.SetInt(PString("package-version"), c.version);
    TDBTagHandle contents, assets;
    for (int i = 0; i < c.contents; ++i) contents.SetKUID(PString().Setf("%d", i), KUID(1, i));
    for (int i = 0; i < c.assets; ++i) {
      TDBTagHandle entry;
      entry.SetKUID(PString("kuid"), KUID(1, i));
      // Assets are keyed by the text of their KUID, such as "<kuid:1:0>", while the contents rows
      // above are keyed by plain numbers counted from 0.
      assets.SetContainer(KUIDToString(KUID(1, i)), entry);
    }
    if (c.contents) soup.SetContainer(PString("contents-table"), contents);
    if (c.assets) soup.SetContainer(PString("assets"), assets);
    ASSERT_TRUE(SaveSoupFile(soup, PString(), PathOf("p.cdp")));

    TDBTagHandle out;
    const PString message = OpenCDPFile(out, PString(), PathOf("p.cdp"));
    if (c.message) {
      EXPECT_STREQ(message.c_str(), c.message);
      // A refused package must not leave a half-usable soup in the caller's handle.
      EXPECT_TRUE(out.IsNone());
    } else {
      EXPECT_TRUE(message.IsNull()) << message.c_str();
      EXPECT_EQ(GetCDPAssetsTable(out), 1u);
    }
  }
}

TEST_F(CDPFileTest, FilesThatAreNoPackageAreNotValid) {
  ASSERT_TRUE(m_folder.WriteFile("empty.cdp", ""));
  // The words give the right kind and version, so it is the text form, not the content, that gets
  // this file refused.
  ASSERT_TRUE(m_folder.WriteFile("text.cdp", "kind \"archive\"\r\npackage-version 1\r\n"));
  for (const char* name : {"empty.cdp", "text.cdp", "missing.cdp"}) {
    SCOPED_TRACE(name);
    TDBTagHandle out;
    EXPECT_STREQ(OpenCDPFile(out, PString(), PathOf(name)).c_str(), CDPMessage::kNotValid);
    EXPECT_TRUE(out.IsNone());
  }
}

TEST_F(CDPFileTest, SaveNeedsThePackageExtension) {
  TDBTagHandle package;
  package.SetString(PString("kind"), PString("archive"));
  EXPECT_STREQ(SaveCDPFile(package, PathOf("p.zip")).c_str(), CDPMessage::kSaveFailed);
  // The refusal has to come before anything is written under the wrong name.
  EXPECT_FALSE(m_folder.ReadFile("p.zip").size());
  // Saving does not apply the checks made on opening: this soup has no package-version, and
  // OpenCDPFile would turn it away with kNewerVersion.
  EXPECT_TRUE(SaveCDPFile(package, PathOf("p.cdp")).IsNull());
}

// A package written byte by byte from the layout: the header, then kind,
// package-version, assets with one entry (kuid, kind, files with "a.txt"),
// and contents-table.
const std::string kGoldenPackage(
    "ACS$" "\x01\0\0\0" "\0\0\0\0" "\xB3\0\0\0"  // magic, version 1, 0, body of 179 bytes
    "\x0F\0\0\0" "\x05" "kind\0" "\x03" "archive\0"
    "\x16\0\0\0" "\x10" "package-version\0" "\x01" "\x01\0\0\0"
    "\x5D\0\0\0" "\x07" "assets\0" "\x00"
    /**/ "\x50\0\0\0" "\x0B" "<kuid:1:2>\0" "\x00"
    /**/ /**/ "\x0F\0\0\0" "\x05" "kuid\0" "\x0D" "\x01\0\0\0" "\x02\0\0\0"
    /**/ /**/ "\x0F\0\0\0" "\x05" "kind\0" "\x03" "scenery\0"
    /**/ /**/ "\x19\0\0\0" "\x06" "files\0" "\x00"
    /**/ /**/ /**/ "\x0D\0\0\0" "\x06" "a.txt\0" "\x04" "hello"
    "\x21\0\0\0" "\x0F" "contents-table\0" "\x00"
    /**/ "\x0C\0\0\0" "\x02" "0\0" "\x0D" "\x01\0\0\0" "\x02\0\0\0",
    16 + 179);

// Each size in the bytes counts what follows it: for kind, 1 for the name length, 5 for the name
// with its zero, 1 for the type and 8 for "archive" with its zero make 15, or 0x0F. With their
// 4-byte sizes the four top tags take 19 + 26 + 97 + 37 = 179 bytes. Anyone editing a tag must
// correct its own size, those of the tags around it, and the body size. The string is built with
// an explicit length because it would otherwise end at the first zero byte.
TEST_F(CDPFileTest, HandWrittenPackageReadsAndUnpacks) {
  ASSERT_TRUE(m_folder.WriteFile("golden.cdp", kGoldenPackage));
  TDBTagHandle package;
  const PString message = OpenCDPFile(package, PString(), PathOf("golden.cdp"));
  ASSERT_TRUE(message.IsNull()) << message.c_str();
  ASSERT_EQ(GetCDPAssetsTable(package), 1u);
  EXPECT_EQ(FindCDPAssetEntry(package, KUID(1, 2)), 0u);
  EXPECT_EQ(FindCDPAssetEntry(package, KUID(1, 3)), kCDPEntryNotFound);
  const TDBTagHandle entry = GetCDPAssetEntry(package, 0);
  EXPECT_STREQ(entry.GetString(PString("kind")).c_str(), "scenery");
  EXPECT_TRUE(GetCDPCompression(entry).IsEmpty());
  // Only the first four of the five bytes count. "hell" read as a little-endian word is
  // 0x6C6C6568; shifted left by one, with its top two bits brought back at the bottom, it becomes
  // 0xD8D8CAD1, which is -656880943 as a signed number.
  EXPECT_STREQ(DSIDToString(ComputeDSID(GetCDPFilesTable(entry))).c_str(), "4:-656880943");
  // An index one past the last entry gives an empty handle, not an error.
  EXPECT_TRUE(GetCDPAssetEntry(package, 1).IsNone());

  // Each asset gets a folder named after its KUID, with spaces in place of the colons. Its files
  // go there as real files, and the rest of the entry becomes config.txt, so the files container
  // must be missing from that.
  ASSERT_TRUE(UnpackCDPPackage(package, PString(), PathOf("out")).IsNull());
  EXPECT_EQ(m_folder.ReadFile("out/kuid 1 2/a.txt"), "hello");
  TDBTagHandle config;
  ASSERT_TRUE(LoadSoupFile(config, PString(), PathOf("out/kuid 1 2/config.txt")));
  EXPECT_TRUE(KUIDEquals(config.GetKUID(PString("kuid"), kNullKUID), KUID(1, 2)));
  EXPECT_FALSE(config.HasTag(PString("files")));
}

std::vector<std::string> KeysOf(const TDBTagHandle& soup) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < soup.CountTags(); ++i) out.emplace_back(soup.GetTagName(static_cast<int32_t>(i)).c_str());
  return out;
}

TEST_F(CDPFileTest, AddingToAnOpenedPackageKeepsItsEntriesAndSetsTheKeyOrder) {
  ASSERT_TRUE(m_folder.WriteFile("golden.cdp", kGoldenPackage));
  {
    TDBTagHandle package, asset;
    ASSERT_TRUE(OpenCDPFile(package, PString(), PathOf("golden.cdp")).IsNull());
    asset.SetKUID(PString("kuid"), KUID(1, 3));
    // Points at the asset already in the package, which is why kuid-table is expected to be empty
    // after reopening.
    asset.SetKUID(PString("alias"), KUID(1, 2));
    ASSERT_TRUE(AddAssetToCDP(package, asset).IsNull());
    // The tables, kind and version are set anew and so come last.
    EXPECT_EQ(KeysOf(package), (std::vector<std::string>{"assets", "contents-table", "kuid-table", "obsolete-table",
                                                         "kind", "package-version"}));
    // Writes over the very file the package was opened from while its handle is still in use. The
    // check for "a.txt" at the end shows that the old entry's files come through this.
    ASSERT_TRUE(SaveCDPFile(package, PathOf("golden.cdp")).IsNull());
  }
  // The handles of the block above are gone by now, so these checks see what the save put on disk.
  TDBTagHandle package;
  ASSERT_TRUE(OpenCDPFile(package, PString(), PathOf("golden.cdp")).IsNull());
  EXPECT_EQ(KeysOf(package.GetContainer(PString("assets"))), (std::vector<std::string>{"<kuid:1:2>", "<kuid:1:3>"}));
  EXPECT_EQ(TableOf(package, "contents-table").size(), 2u);
  EXPECT_EQ(TableOf(package, "kuid-table").size(), 0u);
  EXPECT_EQ(KeysOf(GetCDPFilesTable(GetCDPAssetEntry(package, 0))), (std::vector<std::string>{"a.txt"}));
}

TEST_F(CDPFileTest, AddingRebuildsTheThreeTables) {
  TDBTagHandle package;
  TDBTagHandle none;
  none.SetString(PString("kind"), PString("scenery"));
  EXPECT_STREQ(AddAssetToCDP(package, none).c_str(), CDPMessage::kNoKUID);

  TDBTagHandle a, b, again;
  a.SetKUID(PString("kuid"), KUID(1, 2));
  // When a is added, 1:3 is not in the package yet; it arrives with b. The dependency table
  // therefore has to be worked out again from all entries on each add, as adding only b's own rows
  // could leave a stale 1:3 behind.
  a.SetKUID(PString("bogey"), KUID(1, 3));          // contained in the package: no dependency
  a.SetKUID(PString("alias"), KUID(7, 7));
  TDBTagHandle obsolete;
  obsolete.SetKUID(PString("0"), KUID(1, 1));
  a.SetContainer(PString("obsolete-table"), obsolete);
  b.SetKUID(PString("kuid"), KUID(1, 3));
  b.SetString(PString("preview-mesh-kuid"), PString("<kuid:1:2>"));  // also contained
  b.SetKUID(PString("map-kuid"), KUID(7, 7));        // already a dependency of a
  b.SetKUID(PString("obsoletes-kuid"), KUID(1, 0));
  ASSERT_TRUE(AddAssetToCDP(package, a).IsNull());
  ASSERT_TRUE(AddAssetToCDP(package, b).IsNull());
  again.SetKUID(PString("kuid"), KUID(1, 3));
  // The refused add must leave the package alone: the tables below still hold two assets.
  EXPECT_STREQ(AddAssetToCDP(package, again).c_str(),
               "Unable to add content as an item with KUID <kuid:1:3> is already present");

  using Row = std::pair<std::string, KUID>;
  EXPECT_EQ(KeysOf(package), (std::vector<std::string>{"assets", "contents-table", "kuid-table", "obsolete-table",
                                                       "kind", "package-version"}));
  EXPECT_EQ(TableOf(package, "contents-table"), (std::vector<Row>{{"0", KUID(1, 2)}, {"1", KUID(1, 3)}}));
  EXPECT_EQ(TableOf(package, "kuid-table"), (std::vector<Row>{{"0", KUID(7, 7)}}));
  // Rows are numbered anew across the package: a's own row "0" stays "0", and b's single
  // obsoletes-kuid follows as "1".
  EXPECT_EQ(TableOf(package, "obsolete-table"), (std::vector<Row>{{"0", KUID(1, 1)}, {"1", KUID(1, 0)}}));
  EXPECT_STREQ(package.GetString(PString("kind")).c_str(), "archive");
  EXPECT_EQ(package.GetInt(PString("package-version"), 0), 1);
  EXPECT_EQ(FindCDPAssetEntry(package, KUID(1, 3)), 1u);
  // The entry is the asset soup itself.
  EXPECT_EQ(GetCDPAssetEntry(package, 0).Get(), a.Get());
}

TEST_F(CDPFileTest, DependenciesNeverHoldTheAssetOrWhatItMakesObsolete) {
  TDBTagHandle entry;
  const KUID self(5, 1, 2);
  entry.SetKUID(PString("kuid"), self);
  entry.SetKUID(PString("interior"), KUID(5, 9));
  entry.SetKUID(PString("alias"), KUID(5, 8));
  TDBTagHandle table, obsolete;
  table.SetKUID(PString("0"), self);          // listed twice: in the soup and in kuid-table
  table.SetKUID(PString("1"), KUID(5, 7));
  // This one is also in the obsolete table below, and that wins: 5:6 is left out of the
  // dependencies although kuid-table names it.
  table.SetKUID(PString("2"), KUID(5, 6));
  obsolete.SetKUID(PString("0"), KUID(5, 6));
  entry.SetContainer(PString("kuid-table"), table);
  entry.SetContainer(PString("obsolete-table"), obsolete);

  KUIDList list;
  CollectCDPDependencies(entry, self, list);
  CollectCDPDependencies(entry, self, list);  // appending again adds nothing
  // The soup's own tags come first and the rows of kuid-table after them. Self is missing although
  // it appears both as kuid and as row "0".
  EXPECT_EQ(ToVector(list), (std::vector<KUID>{KUID(5, 9), KUID(5, 8), KUID(5, 7)}));

  KUIDList obsoletes;
  entry.SetKUID(PString("obsoletes-kuid"), KUID(5, 5));
  // An asset cannot make itself obsolete, so this row must not reach the list.
  obsolete.SetKUID(PString("1"), self);
  CollectCDPObsoletes(entry, self, obsoletes);
  EXPECT_EQ(ToVector(obsoletes), (std::vector<KUID>{KUID(5, 6), KUID(5, 5)}));
}

TEST_F(CDPFileTest, DrivenTraincarWithoutInteriorGetsTheDefaultOne) {
  const KUID kDefault(-10, 172, 127);
  struct Case {
    const char* kind;
    int engine;  // -1: absent
    bool interior;
    bool expected;
  };
  // All three conditions must hold: the kind is traincar in any case of letters, engine is set to
  // 1, and there is no interior. The other rows each break one of them, with engine 0 and an
  // absent engine treated alike.
  const Case cases[] = {
      {"traincar", 1, false, true},  {"TrainCar", 1, false, true}, {"traincar", 0, false, false},
      {"traincar", -1, false, false}, {"traincar", 1, true, false}, {"scenery", 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " engine " << c.engine << (c.interior ? " interior" : ""));
    TDBTagHandle entry;
    entry.SetKUID(PString("kuid"), KUID(1, 1));
    entry.SetString(PString("kind"), PString(c.kind));
    if (c.engine >= 0) entry.SetInt(PString("engine"), c.engine);
    if (c.interior) entry.SetKUID(PString("interior"), KUID(1, 5));
    KUIDList list;
    CollectCDPDependencies(entry, KUID(1, 1), list);
    EXPECT_EQ(!KUIDListFind(list, kDefault).AtEnd(), c.expected);
  }
  // The text form of this KUID does not show its third number, 127.
  EXPECT_STREQ(KUIDToString(kDefault).c_str(), "<kuid:-10:172>");
}

// The text is "size:hash". The size adds up the whole 4-byte words of each file, so 11 bytes count
// as 8 and 3 bytes as 0.
TEST_F(CDPFileTest, DataSetIdentifiers) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> files;
    const char* text;
  };
  // The expected hashes fit this step: add the next word, shift left by one and bring the top two
  // bits back at the bottom. Words 1 and 2 give 1 -> 2, then 2 + 2 = 4 -> 8. A word of 0x80000000
  // gives 2, and the zero word after it makes that 4. The results of the files are added modulo
  // 2^32. If words were read and the total is 0, it is reported as 1, while "0:0" is left for data
  // without a whole word.
  const Case cases[] = {
      {"no files", {}, "0:0"},
      {"three bytes", {{1, 2, 3}}, "0:0"},
      {"words 1 and 2", {{1, 0, 0, 0, 2, 0, 0, 0}}, "8:8"},
      {"tail bytes ignored", {{1, 0, 0, 0, 2, 0, 0, 0, 9, 9, 9}}, "8:8"},
      // Bit 31 comes back as bit 1, not bit 0.
      {"high bit", {{0, 0, 0, 0x80, 0, 0, 0, 0}}, "8:4"},
      {"hash of zero words", {{0, 0, 0, 0, 0}}, "4:1"},
      {"two files add up", {{1, 0, 0, 0, 2, 0, 0, 0}, {1, 0, 0, 0, 2, 0, 0, 0}}, "16:16"},
      {"large sizes print signed", {{0xFF, 0xFF, 0xFF, 0xFF, 0}}, "4:-1"},
      // 0x7FFFFFFE twice and 4 add up to exactly 2^32.
      {"sum wrapping to zero",
       {{0xFF, 0xFF, 0xFF, 0x3F, 0}, {0xFF, 0xFF, 0xFF, 0x3F, 0}, {2, 0, 0, 0, 0}},
       "12:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TDBTagHandle files;
    // The case without files adds no child, so the container has to be made here.
    files.EnsureContainer();
    for (size_t i = 0; i < c.files.size(); ++i)
      AddBinary(files, PString().Setf("f%zu.dat", i).c_str(), c.files[i]);
    EXPECT_STREQ(DSIDToString(ComputeDSID(files)).c_str(), c.text);
  }

  // Sub-folders count; other tags do not; the entry's dsid follows its files.
  TDBTagHandle entry, files, sub;
  AddBinary(sub, "a.dat", {1, 0, 0, 0, 2, 0, 0, 0});
  files.SetContainer(PString("sub"), sub);
  files.SetInt(PString("n"), 7);
  entry.SetContainer(PString("files"), files);
  // An entry that has no dsid yet counts as not matching.
  EXPECT_FALSE(CDPEntryMatchesDSID(entry));
  SetCDPEntryDSID(entry);
  EXPECT_STREQ(entry.GetString(PString("dsid")).c_str(), "8:8");
  EXPECT_TRUE(CDPEntryMatchesDSID(entry));
  // The file goes in through the handle that is already attached, and the entry must see it. The
  // new word 1 adds 2 to the hash and 4 to the size, so the stored "8:8" no longer fits.
  AddBinary(sub, "b.dat", {1, 0, 0, 0, 2});
  EXPECT_FALSE(CDPEntryMatchesDSID(entry));
}

// The entry is a traincar with an engine and no interior, so the default interior has to turn up
// among the merged dependencies.
TEST_F(CDPFileTest, StripGivesTheConfigurationAndMergesDependencies) {
  TDBTagHandle entry, files, table;
  entry.SetKUID(PString("kuid"), KUID(2, 1));
  entry.SetString(PString("kind"), PString("Traincar"));
  entry.SetInt(PString("engine"), 1);
  AddBinary(files, "a.txt", {'x'});
  entry.SetContainer(PString("files"), files);
  entry.SetString(PString("dsid"), PString("0:0"));
  entry.SetString(PString("compression"), PString("LZSS"));
  entry.SetString(PString("folder-icon"), PString("x"));
  table.SetKUID(PString("0"), KUID(2, 5));
  table.SetKUID(PString("dep"), KUID(2, 6));
  entry.SetContainer(PString("kuid-table"), table);

  bool changed = false;
  TDBTagHandle config;
  StripCDPEntryToAssetConfig(entry, changed, config);
  EXPECT_TRUE(changed);
  for (const char* gone : {"files", "dsid", "compression", "folder-icon"}) EXPECT_FALSE(config.HasTag(PString(gone))) << gone;
  EXPECT_STREQ(config.GetString(PString("kind")).c_str(), "traincar");
  EXPECT_STREQ(entry.GetString(PString("kind")).c_str(), "Traincar");  // the entry itself is untouched
  using Row = std::pair<std::string, KUID>;
  // Existing rows keep their names, "dep" included. The added row is called "1", a number not yet
  // used, and not "2" as the count of rows would give.
  EXPECT_EQ(TableOf(config, "kuid-table"),
            (std::vector<Row>{{"0", KUID(2, 5)}, {"dep", KUID(2, 6)}, {"1", KUID(-10, 172, 127)}}));

  // Nothing to change: the flag stays clear.
  TDBTagHandle plain, plainConfig;
  plain.SetKUID(PString("kuid"), KUID(2, 2));
  plain.SetString(PString("kind"), PString("scenery"));
  plain.SetString(PString("dsid"), PString("0:0"));
  // The call before left the flag true, so it must be cleared here for the check below to mean
  // anything.
  changed = false;
  StripCDPEntryToAssetConfig(plain, changed, plainConfig);
  // Dropping dsid does not count as a change, unlike the new dependency row in the first half.
  EXPECT_FALSE(changed);
  // Only kuid and kind are left: with no dependencies, no empty kuid-table is added.
  EXPECT_EQ(plainConfig.CountTags(), 2u);

  // A ".cache" goes and counts as a change; an absent table is made whole.
  plain.SetInt(PString(".cache"), 1);
  plain.SetKUID(PString("alias"), KUID(2, 9));
  changed = false;
  StripCDPEntryToAssetConfig(plain, changed, plainConfig);
  EXPECT_TRUE(changed);
  EXPECT_FALSE(plainConfig.HasTag(PString(".cache")));
  EXPECT_EQ(TableOf(plainConfig, "kuid-table"), (std::vector<Row>{{"0", KUID(2, 9)}}));
}

}  // namespace
