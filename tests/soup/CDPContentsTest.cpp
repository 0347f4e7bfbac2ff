#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/compression/LZSSBlock.h"
#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"
#include "platform/zun/testkit/FileFaults.h"
#include "platform/zun/testkit/TempFolder.h"
#include "soup/BinarySoup.h"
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
#include "tests/support/Bytes.h"
#include "tests/support/Noise.h"
#include "tests/support/ProcessorTime.h"

namespace {

using TestBytes::Word;

namespace fs = std::filesystem;
using Zun::FilePath;
using Zun::PString;
using Bytes = std::vector<uint8_t>;

const fs::path kFixtures = fs::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/cdp";

// n bytes that do not compress, from state, which moves on past them.
std::string Noise(size_t n, uint64_t& state) {
  std::string out(n, '\0');
  TestNoise::Fill(out.data(), n, state);
  return out;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file below a folder, as relative paths.
std::set<std::string> FilesBelow(const fs::path& folder) {
  std::set<std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), folder).generic_string());
  return out;
}

void AddBinary(TDBTagHandle& container, const char* name, const Bytes& bytes) {
  TDBTagHandle tag;
  CreateInMemoryTag(tag, kSoupTypeBinary,
                    ACSRawDataCore::NewRawDataFromBytes(bytes.data(), static_cast<uint32_t>(bytes.size())));
  container.EnsureContainer();
  container->AddChild(PString(name), tag);
}

Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Cat2(const Bytes& a, const Bytes& b) {
  Bytes out(a);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// A member as a packer stores it: the plain size, then one block.
Bytes LZSSMember(const std::string& text, int level, size_t stated = SIZE_MAX) {
  if (stated == SIZE_MAX) stated = text.size();
  Bytes block;
  LZSSCompressToVector(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), level,
                       block);
  Bytes out(4 + block.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(stated >> (8 * i));
  std::copy(block.begin(), block.end(), out.begin() + 4);
  return out;
}

class CDPContentsTest : public SoupBalanceTest {
 protected:
  // The package keys are interned once for the process, before any count.
  static void SetUpTestSuite() { GetCDPCompression(TDBTagHandle()); }
  FilePath PathOf(const std::string& name) const { return FilePath(m_folder.Join(name).c_str()); }
  // Packs the loco fixture into p.cdp and opens it as a package file.
  void OpenLocoPackage(CDPPackageFile& file) {
    TDBTagHandle package;
    ASSERT_TRUE(
        AddAssetFolderToCDP(package, PString(), FilePath((kFixtures / "assets/loco").c_str()), false).IsNull());
    ASSERT_TRUE(SaveCDPFile(package, PathOf("p.cdp")).IsNull());
    ASSERT_TRUE(file.Open(PString(), PathOf("p.cdp")).IsNull());
  }
  fs::path Root() const { return fs::path(m_folder.Path()); }

  ZunTest::ScopedTempFolder m_folder;
};

TEST_F(CDPContentsTest, AssetFoldersSurviveCreateReadUnpackByteForByte) {
  struct Asset {
    const char* folder;
    KUID kuid;
  };
  const Asset assets[] = {{"loco", KUID(523, 19870, 2)}, {"bridge", KUID(523, 500)}, {"library", KUID(523, 501, 3)}};
  for (const bool lzss : {false, true}) {
    SCOPED_TRACE(lzss ? "LZSS members" : "plain members");
    const std::string name = lzss ? "lzss" : "plain";
    {
      TDBTagHandle package;
      for (const Asset& a : assets) {
        const PString message =
            AddAssetFolderToCDP(package, PString(), FilePath((kFixtures / "assets" / a.folder).c_str()), lzss);
        ASSERT_TRUE(message.IsNull()) << message.c_str();
      }
      ASSERT_TRUE(SaveCDPFile(package, PathOf(name + ".cdp")).IsNull());
    }

    TDBTagHandle package;
    const PString opened = OpenCDPFile(package, PString(), PathOf(name + ".cdp"));
    ASSERT_TRUE(opened.IsNull()) << opened.c_str();
    ASSERT_EQ(GetCDPAssetsTable(package), 3u);
    EXPECT_STREQ(GetCDPCompression(package).c_str(), lzss ? "LZSS" : "");
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(FindCDPAssetEntry(package, assets[i].kuid), i);
      EXPECT_TRUE(CDPEntryMatchesDSID(GetCDPAssetEntry(package, i)));
    }
    // The locomotive's pantograph is outside the package; the bridge's one
    // reference is the locomotive, which is inside it.
    KUIDList dependencies;
    CollectKUIDChildren(package.GetContainer(PString("kuid-table")), dependencies);
    EXPECT_FALSE(KUIDListFind(dependencies, KUID(523, 19872, 1)).AtEnd());
    EXPECT_TRUE(KUIDListFind(dependencies, KUID(523, 19870, 2)).AtEnd());

    const PString unpacked = UnpackCDPPackage(package, PString(), PathOf(name));
    ASSERT_TRUE(unpacked.IsNull()) << unpacked.c_str();
    for (const Asset& a : assets) {
      const fs::path source = kFixtures / "assets" / a.folder;
      const fs::path target = Root() / name / KUIDToCommandString(a.kuid).c_str();
      std::set<std::string> expected = FilesBelow(source);
      expected.erase("notes.psd");  // not a content file: never packed
      EXPECT_EQ(FilesBelow(target), expected) << a.folder;
      for (const std::string& file : expected) {
        if (file == "config.txt") continue;
        EXPECT_EQ(ReadAll(target / file), ReadAll(source / file)) << a.folder << "/" << file;
      }
      TDBTagHandle original, written;
      ASSERT_TRUE(LoadSoupFile(original, PString(), FilePath((source / "config.txt").c_str())));
      ASSERT_TRUE(LoadSoupFile(written, PString(), FilePath((target / "config.txt").c_str())));
      EXPECT_TRUE(KUIDEquals(written.GetKUID(PString("kuid"), kNullKUID), a.kuid));
      EXPECT_STREQ(written.GetString(PString("username")).c_str(), original.GetString(PString("username")).c_str());
      for (const char* key : {"files", "dsid", "compression"}) EXPECT_FALSE(written.HasTag(PString(key))) << key;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(Root()), fs::directory_iterator()), lzss ? 4 : 2);
  }
}

// A package made in the file its entries arrived in, each soup put where
// CDPNextEntryAt says, is the very bytes of the package made from a spool of
// each entry; one entry put elsewhere leaves the file unwritten, and the
// package made from the entries where they lie is those bytes too.
TEST_F(CDPContentsTest, APackageMadeWhereItsEntriesArrivedIsThePackageMadeFromSpools) {
  // The replies, as the daemon sends an entry: a soup file each.
  std::vector<std::string> replies;
  std::vector<std::string> names;
  for (const char* folder : {"loco", "bridge", "library"}) {
    TDBTagHandle entry;
    ASSERT_TRUE(
        MakeCDPEntryFromAssetFolder(entry, PString(), FilePath((kFixtures / "assets" / folder).c_str()), true).IsNull());
    TBuffer bytes;
    ASSERT_TRUE(WriteBinarySoup(bytes, entry));
    replies.emplace_back(reinterpret_cast<const char*>(bytes.GetBuffer()->Data()), bytes.GetBuffer()->DataLength());
    names.push_back(KUIDToString(entry.GetKUID(PString("kuid"), kNullKUID)).c_str());
  }
  // Each entry as the tool takes it in.
  const auto take = [](CDPEntryFile& entry, TDBTagHandle& package, std::vector<CDPEntryFile*>& entries) {
    entry.Entry().SetString(PString("compression"), PString("LZSS"));
    ASSERT_TRUE(AddAssetToCDP(package, entry.Entry()).IsNull());
    entries.push_back(&entry);
  };
  std::string spooled;
  {
    TDBTagHandle package;
    InitCDPFileEntryLZSS(package);
    std::vector<std::unique_ptr<CDPEntryFile>> kept;
    std::vector<CDPEntryFile*> entries;
    for (size_t i = 0; i < replies.size(); ++i) {
      const std::string spool = "spool" + std::to_string(i);
      std::ofstream(m_folder.Join(spool), std::ios::binary) << replies[i];
      kept.push_back(std::make_unique<CDPEntryFile>());
      ASSERT_TRUE(kept.back()->Open(PathOf(spool)).IsNull());
      take(*kept.back(), package, entries);
    }
    ASSERT_TRUE(SaveCDPFileWithEntries(package, PathOf("spooled.cdp"), entries).IsNull());
    spooled = ReadAll(Root() / "spooled.cdp");
  }
  for (const bool displaced : {false, true}) {
    SCOPED_TRACE(displaced ? "one entry elsewhere" : "every entry in place");
    const std::string made = displaced ? "displaced.cdp" : "placed.cdp";
    Zun::File file;
    ASSERT_TRUE(file.Open(PathOf(made), Zun::File::kCreate | Zun::File::kWrite));
    TDBTagHandle package;
    InitCDPFileEntryLZSS(package);
    std::vector<std::unique_ptr<CDPEntryFile>> kept;
    std::vector<CDPEntryFile*> entries;
    for (size_t i = 0; i < replies.size(); ++i) {
      const uint64_t next = CDPNextEntryAt(package, entries, PString(names[i].c_str()));
      ASSERT_GE(next, kBinarySoupHeaderBytes);
      int64_t at = static_cast<int64_t>(next - kBinarySoupHeaderBytes) + (displaced && i == 1 ? 7 : 0);
      at = std::max<int64_t>(at, file.Length());
      ASSERT_EQ(file.Seek(at, SEEK_SET), at);
      ASSERT_EQ(file.Write(replies[i].data(), replies[i].size()), replies[i].size());
      ASSERT_TRUE(file.Flush());
      kept.push_back(std::make_unique<CDPEntryFile>());
      ASSERT_TRUE(kept.back()->Open(PathOf(made), static_cast<uint64_t>(at)).IsNull());
      take(*kept.back(), package, entries);
    }
    const std::string arrived = ReadAll(Root() / made);
    bool inPlace = true;
    ASSERT_TRUE(FinishCDPFileInPlace(package, file, entries, inPlace).IsNull());
    file.Close();
    EXPECT_EQ(inPlace, !displaced);
    if (inPlace) {
      EXPECT_TRUE(ReadAll(Root() / made) == spooled);
    } else {
      EXPECT_TRUE(ReadAll(Root() / made) == arrived);
      ASSERT_TRUE(SaveCDPFileWithEntries(package, PathOf("again.cdp"), entries).IsNull());
      EXPECT_TRUE(ReadAll(Root() / "again.cdp") == spooled);
    }
  }
}

TEST_F(CDPContentsTest, EmptyFilesAndEmptyFoldersRoundTrip) {
  ASSERT_TRUE(m_folder.WriteFile("asset/config.txt", "kuid <kuid:4:4>\r\nkind scenery\r\n"));
  ASSERT_TRUE(m_folder.WriteFile("asset/empty.txt", ""));
  ASSERT_TRUE(m_folder.WriteFile("asset/sub/tiny.txt", "x"));
  for (const bool lzss : {false, true}) {
    SCOPED_TRACE(lzss ? "LZSS" : "plain");
    TDBTagHandle package;
    const PString made = AddAssetFolderToCDP(package, PString(), PathOf("asset"), lzss);
    ASSERT_TRUE(made.IsNull()) << made.c_str();
    const std::string out = lzss ? "lzss" : "plain";
    ASSERT_TRUE(UnpackCDPPackage(package, PString(), PathOf(out)).IsNull());
    EXPECT_EQ(FilesBelow(Root() / out), (std::set<std::string>{"kuid 4 4/config.txt", "kuid 4 4/empty.txt",
                                                                "kuid 4 4/sub/tiny.txt"}));
    EXPECT_EQ(m_folder.ReadFile(out + "/kuid 4 4/sub/tiny.txt"), "x");
  }
}

// An asset folder holding names an install refuses (two that differ only
// by case, which a system that folds case makes one file) gives no package:
// the packer names them as the install would.
TEST_F(CDPContentsTest, AFolderNoInstallWouldTakeIsNotPacked) {
  struct Case {
    std::vector<std::string> files;
    std::string refusal;
  };
  const Case cases[] = {
      {{"stone.tga", "Stone.tga"}, "The package members 'Stone.tga' and 'stone.tga' would be written as one file."},
      {{"a.tga/in.tga", "A.tga"}, "The package member 'A.tga' is a file where 'a.tga/in.tga' needs a folder."},
      {{"tex/b.tga", "Tex/B.tga"}, "The package members 'Tex/B.tga' and 'tex/b.tga' would be written as one file."},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string asset = "twins" + std::to_string(n++);
    SCOPED_TRACE(asset);
    ASSERT_TRUE(m_folder.WriteFile(asset + "/config.txt", "kuid <kuid:4:4>\r\nkind scenery\r\n"));
    for (const std::string& file : c.files) ASSERT_TRUE(m_folder.WriteFile(asset + "/" + file, file));
    for (const bool lzss : {false, true}) {
      TDBTagHandle package;
      EXPECT_STREQ(AddAssetFolderToCDP(package, PString(), PathOf(asset), lzss).c_str(), c.refusal.c_str());
      EXPECT_EQ(GetCDPAssetsTable(package), 0u);
    }
  }
}

TEST_F(CDPContentsTest, OnlyPlainContentNamesAreWritten) {
  TDBTagHandle files, sub, deeper;
  for (const char* name : {"..", " a.txt", "a.txt ", "a*b.txt", "readme.doc", "/etc/x.txt", "..\\x.txt", "C:x.txt",
                           "a/b.txt", "a\\b.txt", ".hidden.txt", "~lock.txt", "", "Model.IM", "odd-&,+'_$ ()~.txt"})
    AddBinary(files, name, FromText(name));
  AddBinary(sub, "inner.gs", FromText("inner"));
  AddBinary(deeper, "deep.lm", FromText("deep"));
  sub.SetContainer(PString("deeper"), deeper);
  files.SetContainer(PString("sub"), sub);
  TDBTagHandle escape;
  AddBinary(escape, "x.txt", FromText("out"));
  files.SetContainer(PString(".."), escape);
  files.SetContainer(PString("C:"), escape);

  // The first name no file may have is the failure: an install that left
  // such members out would say nothing of them.
  PString message;
  ExtractCDPContents(message, files, PString(), PathOf("out/asset"), PString());
  EXPECT_STREQ(message.c_str(), "The package member ' a.txt' cannot be written in its asset under that name.");
  EXPECT_EQ(FilesBelow(Root()),
            (std::set<std::string>{"out/asset/Model.IM", "out/asset/odd-&,+'_$ ()~.txt", "out/asset/sub/inner.gs",
                                   "out/asset/sub/deeper/deep.lm"}));
  EXPECT_EQ(m_folder.ReadFile("out/asset/sub/deeper/deep.lm"), "deep");
}

TEST_F(CDPContentsTest, OtherTagsAndBrokenMembersAreReportedWhileTheRestIsWritten) {
  TDBTagHandle files, sub;
  AddBinary(files, "first.txt", FromText("1"));
  files.SetInt(PString("number.txt"), 5);
  AddBinary(files, "last.txt", FromText("2"));
  PString message;
  ExtractCDPContents(message, files, PString(), PathOf("a"), PString());
  EXPECT_STREQ(message.c_str(), CDPMessage::kUnknownDataType);
  EXPECT_EQ(FilesBelow(Root()), (std::set<std::string>{"a/first.txt", "a/last.txt"}));

  // A message from inside a sub-folder reaches the caller.
  AddBinary(sub, "bad.txt", {1, 2});
  TDBTagHandle outer;
  outer.SetContainer(PString("sub"), sub);
  ExtractCDPContents(message, outer, PString(), PathOf("b"), PString("LZSS"));
  EXPECT_STREQ(message.c_str(), CDPMessage::kDecompressFailed);
}

TEST_F(CDPContentsTest, MembersByCompression) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += PString().Setf("Line %d of a text that repeats.\r\n", i).c_str();
  TBuffer outside, escaping, absolute, shortRecord;
  ASSERT_TRUE(m_folder.WriteFile("source/local.txt", "copied"));
  ASSERT_TRUE(Zun::File::Subst("cdptestsrc", FilePath(m_folder.Join("source").c_str()), true));
  outside.WritePString(PString("cdptestsrc"));
  outside.WriteString(Zun::String("local.txt"));
  escaping.WritePString(PString("cdptestsrc"));
  escaping.WriteString(Zun::String("../source/local.txt"));
  absolute.WritePString(PString());
  absolute.WriteString(Zun::String(m_folder.Join("source/local.txt").c_str()));
  shortRecord.WriteU32(40);
  auto bytesOf = [](const TBuffer& b) { return SoupTest::Contents(b); };

  struct Case {
    const char* what;
    Bytes data;
    const char* compression;
    const char* message;  // null: written
    std::string contents;
  };
  Bytes corrupt = LZSSMember(text, 9);
  corrupt.resize(corrupt.size() / 2);
  // A stored block and flag groups cut between two items decode on their
  // own; only the stated size shows what is missing.
  Bytes storedShort = LZSSMember(text, 0);
  storedShort.resize(storedShort.size() - 10);
  const Bytes groupsShort = LZSSMember(text.substr(0, text.size() - 1), 1, text.size());
  const Case cases[] = {
      {"plain", FromText(text), "", nullptr, text},
      {"plain and empty", {}, "", nullptr, ""},
      {"LZSS flag groups", LZSSMember(text, 3), "LZSS", nullptr, text},
      {"LZSS Huffman", LZSSMember(text, 9), "LZSS", nullptr, text},
      {"LZSS of three bytes", {1, 2, 3}, "LZSS", CDPMessage::kDecompressFailed, ""},
      {"LZSS cut short", corrupt, "LZSS", CDPMessage::kDecompressFailed, ""},
      {"LZSS stored and cut short", storedShort, "LZSS", CDPMessage::kDecompressFailed, ""},
      {"LZSS groups short of the stated size", groupsShort, "LZSS", CDPMessage::kDecompressFailed, ""},
      {"LZSS longer than the stated size", LZSSMember(text, 3, text.size() - 1), "LZSS", CDPMessage::kDecompressFailed,
       ""},
      {"LZSS stored, longer than the stated size", LZSSMember(text, 0, 1), "LZSS", CDPMessage::kDecompressFailed, ""},
      {"LZSS stored", LZSSMember(text, 0), "LZSS", nullptr, text},
      {"LZSS bad header", {0, 0, 0, 0, 0xC7, 1, 2}, "LZSS", CDPMessage::kDecompressFailed, ""},
      {"filepath below a location", bytesOf(outside), "filepath", nullptr, "copied"},
      {"filepath climbing out", bytesOf(escaping), "filepath", CDPMessage::kCopyFailed, ""},
      {"filepath absolute", bytesOf(absolute), "filepath", CDPMessage::kCopyFailed, ""},
      {"filepath record short", bytesOf(shortRecord), "filepath", CDPMessage::kCopyReadFailed, ""},
      {"unknown compression", FromText(text), "zip", CDPMessage::kUnknownCompressionFormat, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = PString().Setf("m%d.txt", n++).c_str();
    PString message;
    WriteCDPFileEntry(message,
                      ACSRawDataCore::NewRawDataFromBytes(c.data.data(), static_cast<uint32_t>(c.data.size())),
                      PString(), PathOf(file), PString(c.compression));
    if (c.message) {
      EXPECT_STREQ(message.c_str(), c.message);
    } else {
      EXPECT_TRUE(message.IsNull()) << message.c_str();
      EXPECT_EQ(m_folder.ReadFile(file), c.contents);
    }
  }
  PString message;
  WriteCDPFileEntry(message, RawDataRef(), PString(), PathOf("missing/folder/x.txt"), PString());
  EXPECT_EQ(std::string(message.c_str()), std::string(CDPMessage::kWriteFailed) + ": No such file or directory.");
  Zun::File::Unsubst("cdptestsrc");
}

// A member that states a few bytes and decodes to very many is refused
// once it passes what it states: no more than that is ever decoded or
// written.
TEST_F(CDPContentsTest, AMemberDecodesToNoMoreThanItStates) {
  Bytes grown = LZSSMember(std::string(50'000'000, 'y'), 1, 100);
  ZunTest::ScopedFileFaults faults;
  // A write past the stated size would come up short, and fail as a write.
  faults.FailWritesAfter("grown.txt", 100);
  PString message;
  WriteCDPFileEntry(message, ACSRawDataCore::NewRawDataFromBytes(grown.data(), static_cast<uint32_t>(grown.size())),
                    PString(), PathOf("grown.txt"), PString("LZSS"));
  EXPECT_STREQ(message.c_str(), CDPMessage::kDecompressFailed);
  EXPECT_EQ(faults.Refusals(), 0u);
}

TEST_F(CDPContentsTest, UnpackNeverWritesOverAFolder) {
  TDBTagHandle package, entry, files;
  entry.SetKUID(PString("kuid"), KUID(3, 3));
  AddBinary(files, "a.txt", FromText("a"));
  entry.SetContainer(PString("files"), files);
  ASSERT_TRUE(AddAssetToCDP(package, entry).IsNull());
  ASSERT_TRUE(m_folder.WriteFile("taken/keep.txt", "mine"));
  EXPECT_STREQ(UnpackCDPPackage(package, PString(), PathOf("taken")).c_str(), CDPMessage::kTargetExists);
  EXPECT_EQ(FilesBelow(Root()), (std::set<std::string>{"taken/keep.txt"}));

  // A target named through ".." of its own is the caller's business: the
  // package's sub-folders are still written.
  TDBTagHandle sub;
  AddBinary(sub, "b.txt", FromText("b"));
  files.SetContainer(PString("sub"), sub);
  ASSERT_TRUE(UnpackCDPPackage(package, PString(), PathOf("taken/../fresh")).IsNull());
  EXPECT_EQ(FilesBelow(Root()), (std::set<std::string>{"taken/keep.txt", "fresh/kuid 3 3/a.txt",
                                                       "fresh/kuid 3 3/sub/b.txt", "fresh/kuid 3 3/config.txt"}));
}

// A member whose name differs only in case from a file the folder already
// held lands on that file, as it would where packages are made, and two
// such folders are one; two such members would lose one of them, so they
// are refused by name.
TEST_F(CDPContentsTest, NamesThatDifferInCaseShareOneFile) {
  ASSERT_TRUE(m_folder.WriteFile("out/Readme.TXT", "old"));
  TDBTagHandle files, sub, again;
  AddBinary(files, "Model.IM", FromText("first"));
  AddBinary(files, "README.txt", FromText("new"));
  AddBinary(sub, "a.txt", FromText("a"));
  AddBinary(again, "b.txt", FromText("b"));
  files.SetContainer(PString("Sub"), sub);
  files.SetContainer(PString("SUB"), again);
  PString message;
  ExtractCDPContents(message, files, PString(), PathOf("out"), PString());
  EXPECT_TRUE(message.IsNull()) << message.c_str();
  EXPECT_EQ(FilesBelow(Root()), (std::set<std::string>{"out/Model.IM", "out/Readme.TXT", "out/Sub/a.txt",
                                                       "out/Sub/b.txt"}));
  EXPECT_EQ(m_folder.ReadFile("out/Model.IM"), "first");
  EXPECT_EQ(m_folder.ReadFile("out/Readme.TXT"), "new");

  // A sub-folder that cannot be made is reported; the rest is written.
  {
    ZunTest::ScopedFileFaults faults;
    faults.FailMakeFolder("/Sub");
    AddBinary(files, "later.txt", FromText("later"));
    ExtractCDPContents(message, files, PString(), PathOf("out"), PString());
    EXPECT_EQ(std::string(message.c_str()),
              std::string(CDPMessage::kWriteFailed) + ": the package member 'Sub' could not be made.");
    EXPECT_EQ(m_folder.ReadFile("out/later.txt"), "later");
  }

  AddBinary(again, "A.TXT", FromText("second"));
  AddBinary(files, "model.im", FromText("second"));
  ExtractCDPContents(message, files, PString(), PathOf("twins"), PString());
  EXPECT_STREQ(message.c_str(), "The package members 'Sub/a.txt' and 'SUB/A.TXT' would be written as one file.");
  EXPECT_EQ(CheckCDPFilesTable(files, PString()), message);
  EXPECT_EQ(m_folder.ReadFile("twins/Sub/a.txt"), "a");
}

// Each file of a folder costs the same however many came before it: a
// folder six times fuller costs about six times as much, never the square.
TEST_F(CDPContentsTest, UnpackCostGrowsLinearlyWithFilesPerFolder) {
  // With a fault hook in place (refusing nothing) the files are written on
  // the calling thread too, so its processor time is the whole cost.
  ZunTest::ScopedFileFaults oneThread;
  int unpacked = 0;
  auto unpack = [&](int count) {
    TDBTagHandle package, entry, files;
    entry.SetKUID(PString("kuid"), KUID(5, 5));
    const Bytes one{'x'};
    for (int i = 0; i < count; ++i) AddBinary(files, PString().Setf("f%05d.txt", i).c_str(), one);
    entry.SetContainer(PString("files"), files);
    EXPECT_TRUE(AddAssetToCDP(package, entry).IsNull());
    // Each run unpacks into a folder of its own: out0 (small), out1 (large), ...
    return [package, &unpacked, this]() mutable {
      const std::string target = "out" + std::to_string(unpacked++);
      EXPECT_TRUE(UnpackCDPPackage(package, PString(), PathOf(target.c_str())).IsNull());
    };
  };
  EXPECT_TRUE(CostsLessThan(18, unpack(2000), unpack(12000)));
  EXPECT_EQ(std::distance(fs::directory_iterator(Root() / "out1/kuid 5 5"), fs::directory_iterator()), 12001);
}

// Every package in the folder fails to open or to unpack, with a message,
// and leaves nothing behind.
TEST_F(CDPContentsTest, BadPackagesFailCleanly) {
  const fs::path folder = kFixtures / "bad";
  int seen = 0;
  for (const auto& file : fs::directory_iterator(folder)) {
    SCOPED_TRACE(file.path().filename().string());
    ++seen;
    TDBTagHandle package;
    PString message = OpenCDPFile(package, PString(), FilePath(file.path().c_str()));
    if (message.IsNull()) {
      message = UnpackCDPPackage(package, PString(), PathOf("new/deeper/out"));
      EXPECT_FALSE(message.IsNull());
    }
    EXPECT_FALSE(message.IsEmpty());
    EXPECT_TRUE(FilesBelow(Root()).empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(Root()), fs::directory_iterator()), 0);
  }
  EXPECT_GE(seen, 8);
}

// Every file below a folder with its bytes.
std::map<std::string, std::string> TreeBelow(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const std::string& file : FilesBelow(folder)) out[file] = ReadAll(folder / file);
  return out;
}

// A large member none of whose probed slices shrinks is stored in the
// block's plain form: its size, a header byte of 0, its bytes. One that has
// a slice that shrinks anywhere is coded as before. Either way both readers
// give every member back byte for byte, also around the probe's limits, and
// the stated size in front of each is the file's.
TEST_F(CDPContentsTest, MembersThatDoNotShrinkAreStoredPlainAndAllRoundTrip) {
  uint64_t state = 0x9E3779B97F4A7C15u;
  auto noise = [&](size_t n) { return Noise(n, state); };
  auto text = [](size_t n) {
    std::string out;
    for (int i = 0; out.size() < n; ++i) out += PString().Setf("Line %d of a text that repeats.\r\n", i % 50).c_str();
    out.resize(n);
    return out;
  };
  constexpr size_t kMiB = size_t{1} << 20;
  constexpr size_t kSlice = size_t{64} << 10;
  struct Case {
    const char* file;
    std::string bytes;
    bool plain;  // stored in the plain form
  };
  const Case cases[] = {
      {"empty.dat", "", true},  // a block of nothing is a plain one
      {"one.dat", "x", true},
      {"noise-under.dat", noise(kMiB - 1), true},  // coded whole, which falls back to plain
      {"noise-at.dat", noise(kMiB), true},
      {"noise-over.dat", noise(kMiB + 1), true},
      {"noise.dat", noise(5 * kMiB + 7), true},
      {"text-at.dat", text(kMiB), false},
      {"noise-then-text.dat", noise(kSlice) + text(4 * kMiB), false},
      {"text-then-noise.dat", text(kSlice) + noise(4 * kMiB), false},
      {"noise-but-last-slice.dat", noise(2 * kMiB) + text(kSlice), false},
      {"noise-with-text-inside.dat", noise(kMiB) + text(kMiB / 2) + noise(kMiB), false},
      // Text between the probed slices is not seen: stored plain, and whole.
      {"noise-with-text-unseen.dat", noise(kMiB) + text(kSlice / 2) + noise(kMiB), true},
      // A slice shrinks, the whole does not: coded, then stored after all.
      {"slice-shrinks-whole-grows.dat", std::string(2048, '\0') + noise(2 * kMiB), true},
  };
  ASSERT_TRUE(m_folder.WriteFile("asset/config.txt", "kuid <kuid:4:5>\r\nkind scenery\r\n"));
  for (const Case& c : cases) ASSERT_TRUE(m_folder.WriteFile(std::string("asset/") + c.file, c.bytes));

  TDBTagHandle package;
  const PString made = AddAssetFolderToCDP(package, PString(), PathOf("asset"), true);
  ASSERT_TRUE(made.IsNull()) << made.c_str();
  // The data-set id worked out while the files were read is that of what
  // was stored.
  EXPECT_TRUE(CDPEntryMatchesDSID(GetCDPAssetEntry(package, 0)));
  const TDBTagHandle files = GetCDPFilesTable(GetCDPAssetEntry(package, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TDBTagHandle member;
    files->FindChild(member, PString(c.file));
    ASSERT_FALSE(member.IsNull());
    const uint8_t* stored = member->DataPointer();
    const uint32_t size = member->DataSize();
    ASSERT_GE(size, 5u);
    EXPECT_EQ(uint32_t{stored[0]} | uint32_t{stored[1]} << 8 | uint32_t{stored[2]} << 16 | uint32_t{stored[3]} << 24,
              c.bytes.size());
    EXPECT_EQ(stored[4] == 0, c.plain);
    if (c.plain) {
      EXPECT_EQ(size, c.bytes.size() + 5);
      EXPECT_TRUE(std::string(reinterpret_cast<const char*>(stored) + 5, c.bytes.size()) == c.bytes);
    } else {
      EXPECT_LT(size, c.bytes.size());
    }
  }
  ASSERT_TRUE(SaveCDPFile(package, PathOf("p.cdp")).IsNull());
  ASSERT_TRUE(UnpackCDPPackage(package, PString(), PathOf("from-soup")).IsNull());
  CDPPackageFile file;
  ASSERT_TRUE(file.Open(PString(), PathOf("p.cdp")).IsNull());
  ASSERT_TRUE(file.Unpack(PString(), PathOf("from-file")).IsNull());
  for (const char* out : {"from-soup", "from-file"})
    for (const Case& c : cases)
      EXPECT_TRUE(m_folder.ReadFile(std::string(out) + "/kuid 4 5/" + c.file) == c.bytes) << out << "/" << c.file;
}

// Members left in their files make the very entry that reading them in
// does, byte for byte: each listed member's head and file are the tag's
// bytes, and past the bound the rest are read in. So do coded members kept
// in a file of the entry's own, which leaves no name in its folder.
TEST_F(CDPContentsTest, MembersLeftInTheirFilesMakeTheSameEntry) {
  uint64_t state = 0x2545F4914F6CDD1Du;
  auto noise = [&](size_t n) { return Noise(n, state); };
  constexpr size_t kMiB = size_t{1} << 20;
  ASSERT_TRUE(m_folder.WriteFile("asset/config.txt", "kuid <kuid:4:6>\r\nkind scenery\r\n"));
  ASSERT_TRUE(m_folder.WriteFile("asset/small.dat", "tiny"));
  ASSERT_TRUE(m_folder.WriteFile("asset/text.txt", std::string(2 * kMiB, 't')));
  ASSERT_TRUE(m_folder.WriteFile("asset/sub/deep.wav", noise(3 * kMiB + 3)));
  // Shrinks a little, so its code is long; and a file whose probe finds a
  // slice that shrinks while the whole does not, so it is stored after all.
  std::string shrinks = noise(3 * kMiB + 1);
  for (size_t i = 0; i < shrinks.size(); i += 16) shrinks.replace(i, std::min<size_t>(4, shrinks.size() - i), 4, 'z');
  ASSERT_TRUE(m_folder.WriteFile("asset/shrinks.dat", shrinks));
  ASSERT_TRUE(m_folder.WriteFile("asset/sub/both.dat", std::string(2048, 'z') + noise(2 * kMiB)));
  ASSERT_TRUE(m_folder.WriteFile("asset/two.txt", std::string(kMiB, 'k') + noise(kMiB)));
  // Members enough to pass the bound of those left in their files: each just
  // long enough to be left in its file, but the two past the bound, read in,
  // put the entry's memory over its bound.
  for (size_t i = 0; i < kMostMembersInFiles + 2; ++i)
    ASSERT_TRUE(m_folder.WriteFile("asset/n" + std::to_string(100 + i) + ".wav",
                                   noise(i < kMostMembersInFiles ? kBinarySoupLentPayloadBytes + i : kMiB + i)));
  TDBTagHandle read;
  ASSERT_TRUE(MakeCDPEntryFromAssetFolder(read, PString(), PathOf("asset"), true).IsNull());
  std::vector<CDPMemberInFile> inFiles;
  TDBTagHandle left;
  ASSERT_TRUE(MakeCDPEntryFromAssetFolder(left, PString(), PathOf("asset"), true, 5, &inFiles).IsNull());
  EXPECT_EQ(inFiles.size(), kMostMembersInFiles);
  TBuffer a, b;
  ASSERT_TRUE(WriteBinarySoup(a, read));
  ASSERT_TRUE(WriteBinarySoup(b, left));
  const Zun::DynamicBuffer& bytesRead = *a.GetBuffer();
  const Zun::DynamicBuffer& bytesLeft = *b.GetBuffer();
  ASSERT_EQ(bytesRead.DataLength(), bytesLeft.DataLength());
  EXPECT_EQ(std::memcmp(bytesRead.Data(), bytesLeft.Data(), bytesRead.DataLength()), 0);
  EXPECT_TRUE(CDPEntryMatchesDSID(left));
  auto checkFiled = [](const CDPMemberInFile& member) {
    std::string fromFile(member.size - member.headSize, '\0');
    ASSERT_EQ(pread(*member.file, fromFile.data(), fromFile.size(), static_cast<off_t>(member.offset)),
              static_cast<ssize_t>(fromFile.size()));
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(member.data) + member.headSize, fromFile.size()) == fromFile);
  };
  for (const CDPMemberInFile& member : inFiles) {
    ASSERT_EQ(member.headSize, 5u);
    checkFiled(member);
  }

  ASSERT_TRUE(fs::create_directories(Root() / "codes"));
  std::vector<CDPMemberInFile> alsoCoded;
  TDBTagHandle coded;
  ASSERT_TRUE(
      MakeCDPEntryFromAssetFolder(coded, PString(), PathOf("asset"), true, 5, &alsoCoded, m_folder.Join("codes"))
          .IsNull());
  TBuffer c;
  ASSERT_TRUE(WriteBinarySoup(c, coded));
  const Zun::DynamicBuffer& bytesCoded = *c.GetBuffer();
  ASSERT_EQ(bytesRead.DataLength(), bytesCoded.DataLength());
  EXPECT_EQ(std::memcmp(bytesRead.Data(), bytesCoded.Data(), bytesRead.DataLength()), 0);
  EXPECT_TRUE(CDPEntryMatchesDSID(coded));
  // The two long coded members share one file, one after the other, and so
  // does every member after the two read in past the bound put the entry's
  // memory over 1 MiB, the tiny one too; the one stored after all is left
  // in its own.
  size_t inCodeFile = 0;
  bool tinyInCodeFile = false;
  uint64_t end = 0;
  for (const CDPMemberInFile& member : alsoCoded) {
    if (member.headSize == 0) {
      ++inCodeFile;
      EXPECT_GE(member.offset, end);
      end = member.offset + member.size;
      tinyInCodeFile = tinyInCodeFile || member.size == 9;
    }
    checkFiled(member);
  }
  EXPECT_GT(inCodeFile, 2u);
  EXPECT_TRUE(tinyInCodeFile);
  EXPECT_EQ(alsoCoded.size(), kMostMembersInFiles + inCodeFile);
  EXPECT_TRUE(fs::is_empty(Root() / "codes"));
}

// An entry's dsid is checked before any of its files is written, by the
// unpacking of a loaded package and of a package file alike; an entry
// without one is unpacked as it is.
TEST_F(CDPContentsTest, FilesThatDoNotMatchTheirDsidUnpackNothing) {
  for (const char* dsid : std::initializer_list<const char*>{"1:2", "", nullptr}) {
    SCOPED_TRACE(dsid ? dsid : "as made");
    TDBTagHandle package, entry;
    ASSERT_TRUE(MakeCDPEntryFromAssetFolder(entry, PString(), FilePath((kFixtures / "assets/bridge").c_str()), true)
                    .IsNull());
    if (dsid) entry.SetString(PString("dsid"), PString(dsid));
    ASSERT_TRUE(AddAssetToCDP(package, entry).IsNull());
    const std::string name = std::string("dsid-") + (dsid ? dsid : "made");
    ASSERT_TRUE(SaveCDPFile(package, PathOf(name + ".cdp")).IsNull());
    const bool damaged = dsid && *dsid;
    const char* refused = damaged ? "The files of <kuid:523:500> do not match their dsid." : "";
    EXPECT_STREQ(UnpackCDPPackage(package, PString(), PathOf(name + "-soup")).c_str(), refused);
    EXPECT_STREQ(CheckCDPEntry(entry, PString("LZSS")).c_str(), refused);
    CDPPackageFile file;
    ASSERT_TRUE(file.Open(PString(), PathOf(name + ".cdp")).IsNull());
    EXPECT_STREQ(file.Unpack(PString(), PathOf(name + "-file")).c_str(), refused);
    EXPECT_EQ(fs::exists(Root() / (name + "-soup")), !damaged);
    EXPECT_EQ(fs::exists(Root() / (name + "-file")), !damaged);
  }
}

// A package read from its file unpacks to the very tree its loaded soup
// does, also with enough members that several threads share the writing;
// and both refuse alike two members whose names differ only in case.
TEST_F(CDPContentsTest, PackageFilesUnpackAsTheirSoupsDo) {
  ASSERT_TRUE(m_folder.WriteFile("many/config.txt", "kuid <kuid:7:7>\r\nkind scenery\r\n"));
  uint32_t seed = 99;
  for (int i = 0; i < 40; ++i) {
    std::string bytes(128 << 10, '\0');
    for (size_t k = 0; k < bytes.size(); ++k) {
      seed = seed * 1103515245u + 12345u;
      bytes[k] = static_cast<char>(k % 64 < 48 ? 'a' + (k / 512 + i) % 7 : seed >> 24);
    }
    ASSERT_TRUE(m_folder.WriteFile(PString().Setf("many/sub%d/part%02d.im", i % 3, i).c_str(), bytes));
  }
  ASSERT_TRUE(m_folder.WriteFile("many/Model.IM", "first"));
  ASSERT_TRUE(m_folder.WriteFile("twins/config.txt", "kuid <kuid:7:8>\r\nkind scenery\r\n"));
  ASSERT_TRUE(m_folder.WriteFile("twins/Model.IM", "first"));
  ASSERT_TRUE(m_folder.WriteFile("twin/config.txt", "kuid <kuid:7:8>\r\nkind scenery\r\n"));
  ASSERT_TRUE(m_folder.WriteFile("twin/model.im", "second"));
  for (const bool lzss : {false, true}) {
    SCOPED_TRACE(lzss ? "LZSS members" : "plain members");
    const std::string name = lzss ? "lzss" : "plain";
    {
      TDBTagHandle package;
      for (const char* folder : {"loco", "bridge", "library"})
        ASSERT_TRUE(
            AddAssetFolderToCDP(package, PString(), FilePath((kFixtures / "assets" / folder).c_str()), lzss).IsNull());
      ASSERT_TRUE(AddAssetFolderToCDP(package, PString(), PathOf("many"), lzss).IsNull());
      ASSERT_TRUE(SaveCDPFile(package, PathOf(name + ".cdp")).IsNull());
    }
    TDBTagHandle loaded;
    ASSERT_TRUE(OpenCDPFile(loaded, PString(), PathOf(name + ".cdp")).IsNull());
    ASSERT_TRUE(UnpackCDPPackage(loaded, PString(), PathOf(name + "-soup")).IsNull());

    CDPPackageFile file;
    const PString opened = file.Open(PString(), PathOf(name + ".cdp"));
    ASSERT_TRUE(opened.IsNull()) << opened.c_str();
    ASSERT_EQ(GetCDPAssetsTable(file.Package()), 4u);
    EXPECT_EQ(FindCDPAssetEntry(file.Package(), KUID(7, 7)), 3u);
    EXPECT_EQ(GetCDPFilesTable(GetCDPAssetEntry(file.Package(), 3)).CountTags(), 0u);
    const PString unpacked = file.Unpack(PString(), PathOf(name + "-file"));
    ASSERT_TRUE(unpacked.IsNull()) << unpacked.c_str();

    const auto fromSoup = TreeBelow(Root() / (name + "-soup"));
    EXPECT_GT(fromSoup.size(), 42u);  // the 40 parts, the model and the configuration, and more
    EXPECT_TRUE(TreeBelow(Root() / (name + "-file")) == fromSoup);
    EXPECT_EQ(m_folder.ReadFile(name + "-file/kuid 7 7/Model.IM"), "first");
    EXPECT_EQ(m_folder.ReadFile(name + "-file/kuid 7 7/sub1/part04.im"), ReadAll(Root() / "many/sub1/part04.im"));

    {
      // This packer makes no such package (it names the two members); one
      // made elsewhere gets its second name joined to the entry here.
      TDBTagHandle package, other;
      ASSERT_TRUE(AddAssetFolderToCDP(package, PString(), PathOf("twins"), lzss).IsNull());
      ASSERT_TRUE(MakeCDPEntryFromAssetFolder(other, PString(), PathOf("twin"), lzss).IsNull());
      TDBTagHandle entry = GetCDPAssetEntry(package, 0);
      GetCDPFilesTable(entry)->AddChild(PString("model.im"),
                                        GetSoupTagByName(GetCDPFilesTable(other), PString("model.im")));
      SetCDPEntryDSID(entry);
      ASSERT_TRUE(SaveCDPFile(package, PathOf(name + "-twins.cdp")).IsNull());
    }
    const char* refused = "The package members 'Model.IM' and 'model.im' would be written as one file.";
    ASSERT_TRUE(OpenCDPFile(loaded, PString(), PathOf(name + "-twins.cdp")).IsNull());
    EXPECT_STREQ(UnpackCDPPackage(loaded, PString(), PathOf(name + "-twins-soup")).c_str(), refused);
    ASSERT_TRUE(file.Open(PString(), PathOf(name + "-twins.cdp")).IsNull());
    CDPUnpackReport report;
    EXPECT_STREQ(file.Unpack(PString(), PathOf(name + "-twins-file"), &report).c_str(), refused);
    EXPECT_EQ(report.failedEntry, 0u);
    EXPECT_FALSE(fs::exists(Root() / (name + "-twins-soup")));
    EXPECT_FALSE(fs::exists(Root() / (name + "-twins-file")));
  }
}

// A file that is no package, or a damaged one, fails to open with the
// message a loaded soup gets, or fails to unpack, and leaves nothing.
TEST_F(CDPContentsTest, BadPackageFilesFailAsTheirSoupsDo) {
  for (const auto& bad : fs::directory_iterator(kFixtures / "bad")) {
    SCOPED_TRACE(bad.path().filename().string());
    TDBTagHandle loaded;
    const PString viaSoup = OpenCDPFile(loaded, PString(), FilePath(bad.path().c_str()));
    CDPPackageFile file;
    PString message = file.Open(PString(), FilePath(bad.path().c_str()));
    EXPECT_STREQ(message.c_str(), viaSoup.c_str());
    if (message.IsNull()) {
      message = file.Unpack(PString(), PathOf("new/deeper/out"));
      EXPECT_STREQ(message.c_str(), UnpackCDPPackage(loaded, PString(), PathOf("new/deeper/out")).c_str());
    }
    EXPECT_FALSE(message.IsEmpty());
    EXPECT_EQ(std::distance(fs::directory_iterator(Root()), fs::directory_iterator()), 0);
  }
}

// Writes a binary soup body front to back, knowing where each payload lies,
// so aligned records get the padding that puts their data on 16 bytes.
class BodyBuilder {
 public:
  void Open(const std::string& name) {
    m_open.push_back(Head(name, kRecordContainer));
  }
  void Close() {
    const size_t at = m_open.back();
    m_open.pop_back();
    Store(at, static_cast<uint32_t>(m_bytes.size() - at - 4));
  }
  void Add(const std::string& name, uint8_t type, const Bytes& payload) {
    const size_t at = Head(name, type);
    m_bytes.insert(m_bytes.end(), payload.begin(), payload.end());
    Store(at, static_cast<uint32_t>(m_bytes.size() - at - 4));
  }
  void AddAligned(const std::string& name, const std::string& data) {
    const size_t at = Head(name, kRecordAlignedBinary);
    m_bytes.resize(m_bytes.size() + (16 - m_bytes.size() % 16) % 16, 0xEE);
    m_bytes.insert(m_bytes.end(), data.begin(), data.end());
    Store(at, static_cast<uint32_t>(m_bytes.size() - at - 4));
  }
  // The whole file: header and body.
  std::string File() const {
    Bytes file{'A', 'C', 'S', '$', 1, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(m_bytes.size() >> (8 * i)));
    file.insert(file.end(), m_bytes.begin(), m_bytes.end());
    return std::string(file.begin(), file.end());
  }

 private:
  size_t Head(const std::string& name, uint8_t type) {
    const size_t at = m_bytes.size();
    m_bytes.resize(at + 4);
    m_bytes.push_back(static_cast<uint8_t>(name.size() + 1));
    m_bytes.insert(m_bytes.end(), name.begin(), name.end());
    m_bytes.push_back(0);
    m_bytes.push_back(type);
    return at;
  }
  void Store(size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) m_bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  Bytes m_bytes;
  std::vector<size_t> m_open;
};

// The data after a files tree keeps its place, aligned records included,
// whatever the length of the tree that the package file leaves out; a
// files record too short to stand in for itself stays as it is.
TEST_F(CDPContentsTest, KeysAroundAFilesTreeReadAsInTheLoadedSoup) {
  const Bytes kuid12 = Cat2(Word(1), Word(2)), kuid13 = Cat2(Word(1), Word(3));
  for (int filler = 0; filler < 16; ++filler) {
    SCOPED_TRACE(filler);
    BodyBuilder b;
    b.Open("assets");
    b.Open("<kuid:1:2>");
    b.Add("kuid", kRecordKUID, kuid12);
    b.Open("files");
    b.AddAligned("a.txt", "hello" + std::string(filler, '!'));
    b.Add("b.txt", kRecordBinary, FromText("bye"));
    b.Close();
    b.AddAligned("extra", "DATA");
    b.Add("n", kRecordInt, Word(7));
    b.Close();
    b.Open("<kuid:1:3>");
    b.Add("kuid", kRecordKUID, kuid13);
    b.Open("files");
    b.Close();
    b.AddAligned("extra", "MORE");
    b.Close();
    b.Close();
    b.Open("contents-table");
    b.Add("0", kRecordKUID, kuid12);
    b.Add("1", kRecordKUID, kuid13);
    b.Close();
    b.Add("kind", kRecordString, FromText(std::string("archive") + '\0'));
    b.Add("package-version", kRecordInt, Word(1));
    ASSERT_TRUE(m_folder.WriteFile("hand.cdp", b.File()));

    TDBTagHandle loaded;
    ASSERT_TRUE(OpenCDPFile(loaded, PString(), PathOf("hand.cdp")).IsNull());
    CDPPackageFile file;
    const PString opened = file.Open(PString(), PathOf("hand.cdp"));
    ASSERT_TRUE(opened.IsNull()) << opened.c_str();
    for (uint32_t i = 0; i < 2; ++i) {
      const TDBTagHandle fromFile = GetCDPAssetEntry(file.Package(), i), fromSoup = GetCDPAssetEntry(loaded, i);
      TDBTagHandle a, c;
      fromFile->FindChild(a, PString("extra"));
      fromSoup->FindChild(c, PString("extra"));
      ASSERT_EQ(a->DataSize(), 4u);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(a->DataPointer()) % 16, 0u);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->DataPointer()), 4),
                std::string(reinterpret_cast<const char*>(c->DataPointer()), 4));
    }
    EXPECT_EQ(GetCDPAssetEntry(file.Package(), 0).GetInt(PString("n"), 0), 7);
    ASSERT_TRUE(file.Unpack(PString(), PathOf("out")).IsNull());
    EXPECT_EQ(m_folder.ReadFile("out/kuid 1 2/a.txt"), "hello" + std::string(filler, '!'));
    EXPECT_EQ(m_folder.ReadFile("out/kuid 1 2/b.txt"), "bye");
    EXPECT_EQ(FilesBelow(Root() / "out"),
              (std::set<std::string>{"kuid 1 2/a.txt", "kuid 1 2/b.txt", "kuid 1 2/config.txt", "kuid 1 3/config.txt"}));
    fs::remove_all(Root() / "out");
  }
}

// Members are read when they are written: a package cut short after it was
// opened fails as damaged and leaves nothing.
TEST_F(CDPContentsTest, PackageCutShortAfterOpeningFailsAsDamaged) {
  CDPPackageFile file;
  ASSERT_NO_FATAL_FAILURE(OpenLocoPackage(file));
  fs::resize_file(Root() / "p.cdp", fs::file_size(Root() / "p.cdp") / 2);
  EXPECT_STREQ(file.Unpack(PString(), PathOf("out")).c_str(), CDPMessage::kDamaged);
  EXPECT_EQ(FilesBelow(Root()), (std::set<std::string>{"p.cdp"}));
  EXPECT_FALSE(fs::exists(Root() / "out"));
}

// A member of a package file that cannot be written whole fails the unpack
// as a write failure with its reason, and nothing is left.
TEST_F(CDPContentsTest, PackageFileMemberThatCannotBeWrittenFailsTheUnpack) {
  CDPPackageFile file;
  ASSERT_NO_FATAL_FAILURE(OpenLocoPackage(file));
  ZunTest::ScopedFileFaults faults;
  faults.FailWritesAfter("/out.unpack", 10);
  EXPECT_EQ(std::string(file.Unpack(PString(), PathOf("out")).c_str()),
            std::string(CDPMessage::kWriteFailed) + ": No space left on device.");
  EXPECT_EQ(FilesBelow(Root()), (std::set<std::string>{"p.cdp"}));
}

}  // namespace
