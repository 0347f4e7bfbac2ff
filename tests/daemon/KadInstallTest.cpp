// Installs from asset folders and package files, asset archives, file
// checks, transfers and the online-service record, driven in-process over
// a real store: a bad package or folder leaves every row and folder as it
// was.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "daemon/KadOperations.h"
#include "daemon/KadRecovery.h"
#include "platform/os/DurableFiles.h"
#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/TDBTagHandle.h"
#include "tests/daemon/DaemonStore.h"
#include "tests/daemon/KadPayloads.h"

namespace {

namespace fs = std::filesystem;
using Kad::Response;
using KadTest::Reply;
using KadTest::Request;

const fs::path kFixtures = fs::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/cdp";
const KUID kLoco(523, 19870, 2);
const KUID kBridge(523, 500, 0);
const KUID kLibrary(523, 501, 3);

// Every file below root, relative, sorted; "" for none.
std::string Tree(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(fs::relative(it->path(), root).string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += n + "\n";
  return out;
}

// The texts of the response's message notes, run together.
std::string NoteBytes(const Response& r) {
  std::string out;
  for (const auto& [kind, payload] : r.notes)
    if (kind == Kad::kNoteMessages) out.append(payload.begin(), payload.end());
  return out;
}

class KadInstallTest : public ::testing::Test, public KadTest::DaemonStore {
 protected:
  // A package of fixture asset folders, saved under the temporary root.
  std::string Package(const std::string& name, const std::vector<std::string>& folders) {
    TDBTagHandle package;
    for (const std::string& f : folders)
      EXPECT_TRUE(AddAssetFolderToCDP(package, Zun::PString(), Zun::FilePath((kFixtures / "assets" / f).c_str()), true)
                      .IsNull());
    const std::string path = temp.Join(name);
    EXPECT_TRUE(SaveCDPFile(package, Zun::FilePath(path.c_str())).IsNull());
    return path;
  }
  Response InstallCDP(const std::string& path) {
    return Call(Kad::kOpInstallCDP, Request().Str(path).U32(2).U8(0).Bytes());
  }
  Response InstallFolder(const std::string& path) {
    return Call(Kad::kOpInstallFromFolder, Request().Str(path).U32(0).U8(0).Bytes());
  }
  // What an install may touch: the rows and the user-data folders.
  std::string State() {
    std::string out;
    for (const Kad::AssetRow& row : database.AllAssets()) out += row.folder + (row.installed ? " installed\n" : "\n");
    out += "local:\n" + Tree(temp.Join("UserData/local"));
    out += "staging:\n" + Tree(Kad::StagingFolderPath());
    out += "backups:\n" + Tree(temp.Join("UserData/backups"));
    return out;
  }
};

TEST_F(KadInstallTest, FolderInstallCopiesTheAssetAndRecordsIt) {
  const fs::path source = temp.Join("incoming/loco");
  fs::create_directories(source.parent_path());
  fs::copy(kFixtures / "assets/loco", source, fs::copy_options::recursive);
  const Response r = InstallFolder(source.string());
  Reply in(r.reply);
  EXPECT_TRUE(in.Kuid() == kLoco);
  EXPECT_TRUE(in.Bool());
  EXPECT_TRUE(in.Clean());
  EXPECT_NE(NoteBytes(r).find("Installed."), std::string::npos);

  const auto row = database.FindAsset(kLoco);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->installed);
  EXPECT_EQ(row->name, "Class 86 Electra");
  EXPECT_EQ(Tree(Kad::AssetFolderPath("local", row->folder)), Tree(source)) << "every file, also the ones no package carries";
  EXPECT_TRUE(fs::exists(source / "config.txt")) << "the source stays";
  EXPECT_EQ(Tree(Kad::StagingFolderPath()), "");

  // Again: the old files go to the backups, the asset stays installed.
  Reply again(InstallFolder(source.string()).reply);
  EXPECT_TRUE(again.Kuid() == kLoco);
  EXPECT_TRUE(again.Bool());
  EXPECT_NE(Tree(temp.Join("UserData/backups")), "");
  EXPECT_TRUE(fs::exists(fs::path(Kad::AssetFolderPath("local", row->folder)) / "electra.gs"));
}

TEST_F(KadInstallTest, FolderThatIsNoAssetChangesNothing) {
  fs::create_directories(temp.Join("empty"));
  ASSERT_TRUE(temp.WriteFile("nokuid/config.txt", "username \"No KUID\"\n"));
  const std::string before = State();
  for (const std::string& folder : {temp.Join("empty"), temp.Join("nokuid"), temp.Join("missing")}) {
    SCOPED_TRACE(folder);
    const Response r = InstallFolder(folder);
    Reply in(r.reply);
    EXPECT_TRUE(in.Kuid().IsNull());
    EXPECT_FALSE(in.Bool());
    EXPECT_TRUE(in.Clean());
    EXPECT_FALSE(NoteBytes(r).empty()) << "the log is told why";
    EXPECT_EQ(State(), before);
  }
}

TEST_F(KadInstallTest, PackageInstallsEveryAsset) {
  const std::string path = Package("three.cdp", {"loco", "bridge", "library"});
  const Response r = InstallCDP(path);
  Reply in(r.reply);
  EXPECT_EQ(in.U32(), 3u);
  EXPECT_TRUE(in.Bool());
  EXPECT_TRUE(in.Clean());
  for (const KUID& k : {kLoco, kBridge, kLibrary}) {
    const auto row = database.FindAsset(k);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->installed);
    EXPECT_TRUE(fs::exists(fs::path(Kad::AssetFolderPath("local", row->folder)) / "config.txt"));
  }
  EXPECT_EQ(database.FindAsset(kLibrary)->name, "Signal helpers");
  EXPECT_TRUE(fs::exists(fs::path(Kad::AssetFolderPath("local", database.FindAsset(kLoco)->folder)) / "body/body.tga"));
  EXPECT_EQ(Tree(Kad::StagingFolderPath()), "");
}

// What an install made durable, and when: each call through the platform's
// seam by the identity of what it was asked for, with whether the database
// said the asset installed at that moment. A kind given to fail gets EIO.
class DurableCalls {
 public:
  struct Call {
    OSSupport::DurableKind kind;
    dev_t device;
    ino_t inode;
    bool installedThen;
  };
  DurableCalls(Kad::KadDatabase& database, KUID asset, std::set<OSSupport::DurableKind> failing = {},
               std::string failingFolder = "")
      : m_failing(std::move(failing)) {
    struct stat failStat {};
    const bool failOne = !failingFolder.empty() && ::stat(failingFolder.c_str(), &failStat) == 0;
    OSSupport::SetDurableObserver([this, &database, asset, failOne, failStat](OSSupport::DurableKind kind, int fd) {
      struct stat st {};
      ::fstat(fd, &st);
      const auto row = database.FindAsset(asset);
      calls.push_back({kind, st.st_dev, st.st_ino, row && row->installed});
      if (failOne) return st.st_dev == failStat.st_dev && st.st_ino == failStat.st_ino ? EIO : 0;
      return m_failing.count(kind) ? EIO : 0;
    });
  }
  ~DurableCalls() { OSSupport::SetDurableObserver(nullptr); }

  // Whether the file or folder at path was made durable, by itself or with
  // its whole file system, while the asset was not yet installed.
  bool DurableBeforeInstalled(const fs::path& path) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    for (const Call& call : calls) {
      if (call.installedThen) continue;
      if (call.kind == OSSupport::DurableKind::kFileSystem && call.device == st.st_dev) return true;
      if (call.device == st.st_dev && call.inode == st.st_ino) return true;
    }
    return false;
  }
  // Whether the folder at path was made durable once the asset was installed.
  bool FolderDurableAfterInstalled(const fs::path& path) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    for (const Call& call : calls)
      if (call.installedThen && call.kind == OSSupport::DurableKind::kFolder && call.device == st.st_dev &&
          call.inode == st.st_ino)
        return true;
    return false;
  }

  std::vector<Call> calls;

 private:
  std::set<OSSupport::DurableKind> m_failing;
};

// Every file and folder of an installed asset reaches the disk before its
// row says installed, and the folder it was renamed into before the reply
// says so: a power cut at any moment leaves the asset as it was or whole.
// An asset of a few files has each made durable on its own; one of many,
// its file system at once.
TEST_F(KadInstallTest, InstalledFilesAreOnTheDiskBeforeTheyAreRecorded) {
  const fs::path many = temp.Join("incoming/many");
  fs::create_directories(many / "art");
  ASSERT_TRUE(temp.WriteFile("incoming/many/config.txt", "kuid <kuid:523:777>\nusername \"Many files\"\nkind scenery\n"));
  for (int i = 0; i < 80; ++i) ASSERT_TRUE(temp.WriteFile("incoming/many/art/part" + std::to_string(i) + ".txt", "x"));
  const fs::path loco = temp.Join("incoming/loco");
  fs::copy(kFixtures / "assets/loco", loco, fs::copy_options::recursive);
  struct Case {
    const char* name;
    std::function<Response()> install;
    KUID asset;
    bool oneByOne;
  };
  const std::vector<Case> cases = {
      {"folder of a few files", [&] { return InstallFolder(loco.string()); }, kLoco, true},
      {"package", [&] { return InstallCDP(Package("bridge.cdp", {"bridge"})); }, kBridge, true},
      {"folder of many files", [&] { return InstallFolder(many.string()); }, KUID(523, 777, 0), false},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const OSSupport::DurableCallCounts before = OSSupport::CountDurableCalls();
    DurableCalls durable(database, item.asset);
    const Response r = item.install();
    EXPECT_NE(NoteBytes(r).find("Installed."), std::string::npos);
    const auto row = database.FindAsset(item.asset);
    ASSERT_TRUE(row && row->installed);
    const fs::path folder = Kad::AssetFolderPath("local", row->folder);
    int entries = 0;
    EXPECT_TRUE(durable.DurableBeforeInstalled(folder));
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      EXPECT_TRUE(durable.DurableBeforeInstalled(entry.path())) << entry.path();
      ++entries;
    }
    EXPECT_GT(entries, 1);
    EXPECT_TRUE(durable.FolderDurableAfterInstalled(folder.parent_path()));
    const OSSupport::DurableCallCounts after = OSSupport::CountDurableCalls();
    if (item.oneByOne) {
      EXPECT_EQ(after.fileSystems, before.fileSystems);
    } else {
      EXPECT_EQ(after.fileSystems, before.fileSystems + 1);
      EXPECT_LT(after.files - before.files, 10u) << "not one call per file";
    }
  }
}

// A disk that cannot write back what an install wrote fails the install
// with the system's reason, before its row is written; one that cannot
// write back the folder's new name fails it too, and the move stays planned
// for the next start to look at.
TEST_F(KadInstallTest, FilesThatCannotReachTheDiskFailTheInstall) {
  const fs::path loco = temp.Join("incoming/loco");
  fs::create_directories(loco.parent_path());
  fs::copy(kFixtures / "assets/loco", loco, fs::copy_options::recursive);
  const std::string before = State();
  {
    DurableCalls failing(database, kLoco, {OSSupport::DurableKind::kFile, OSSupport::DurableKind::kFileSystem});
    const Response r = InstallFolder(loco.string());
    Reply in(r.reply);
    EXPECT_TRUE(in.Kuid().IsNull());
    EXPECT_FALSE(in.Bool());
    EXPECT_NE(NoteBytes(r).find(std::string("could not be written to the disk: ") + std::strerror(EIO)),
              std::string::npos)
        << NoteBytes(r);
    EXPECT_EQ(NoteBytes(r).find("Installed."), std::string::npos);
    EXPECT_EQ(State(), before);
  }
  {
    DurableCalls failing(database, kLoco, {}, temp.Join("UserData/local"));
    const Response r = InstallFolder(loco.string());
    Reply in(r.reply);
    in.Kuid();
    EXPECT_FALSE(in.Bool());
    // Its rows and folders are in place: the line says so, and why it fails.
    EXPECT_NE(NoteBytes(r).find(std::string("The asset is installed, but not known to be on the disk: ") +
                                std::strerror(EIO)),
              std::string::npos)
        << NoteBytes(r);
    EXPECT_EQ(NoteBytes(r).find("Installed."), std::string::npos);
    EXPECT_FALSE(database.PendingMoves().empty());
  }
  // With the disk back, the next start finishes the planned moves.
  Kad::RecoverAtStart(database);
  EXPECT_TRUE(database.PendingMoves().empty());
  EXPECT_TRUE(database.FindAsset(kLoco)->installed);
}

// Folder installs a connection queued one after the other are carried out
// together: each answered as on its own (a refusal among them refused
// alone, a second folder of one KUID installed after the first), while the
// disk is waited for per group, not per folder.
TEST_F(KadInstallTest, QueuedFolderInstallsWaitForTheDiskTogether) {
  constexpr int kFolders = 30;
  std::vector<std::vector<uint8_t>> payloads;
  for (int i = 1; i <= kFolders; ++i) {
    const std::string name = "incoming/f" + std::to_string(i);
    // Folder 7 names no asset; folder 12 names the KUID of folder 11 again.
    const int content = i == 12 ? 11 : i;
    if (i != 7)
      ASSERT_TRUE(temp.WriteFile(name + "/config.txt", "kuid <kuid:523:" + std::to_string(800 + content) +
                                                          ">\nusername \"Queued " + std::to_string(i) + "\"\n"));
    else
      ASSERT_TRUE(temp.WriteFile(name + "/config.txt", "username \"No kuid\"\n"));
    for (const char* file : {"art/body.im", "art/body.tga", "art/body.texture.txt"})
      ASSERT_TRUE(temp.WriteFile(name + "/" + file, std::string(100 + i, 'x')));
    payloads.push_back(Request().Str(temp.Join(name)).U32(0).U8(0).Bytes());
  }
  std::vector<Kad::QueuedCall> calls;
  for (uint32_t i = 0; i < payloads.size(); ++i)
    calls.push_back({Kad::kOpInstallFromFolder, 100 + i, payloads[i].data(), payloads[i].size()});
  const OSSupport::DurableCallCounts before = OSSupport::CountDurableCalls();
  std::vector<Response> responses;
  Kad::HandleFolderInstalls(context, calls, responses);
  const OSSupport::DurableCallCounts after = OSSupport::CountDurableCalls();
  ASSERT_EQ(responses.size(), calls.size());
  for (int i = 1; i <= kFolders; ++i) {
    SCOPED_TRACE(i);
    Reply in(responses[i - 1].reply);
    const KUID kuid = in.Kuid();
    EXPECT_EQ(in.Bool(), i != 7);
    EXPECT_EQ(NoteBytes(responses[i - 1]).find("Installed.") != std::string::npos, i != 7);
    if (i != 7) {
      EXPECT_TRUE(kuid == KUID(523, 800 + (i == 12 ? 11 : i), 0));
    }
  }
  EXPECT_EQ(database.FindAsset(KUID(523, 811, 0))->name, "Queued 12") << "the later folder wins, as one after the other";
  EXPECT_FALSE(database.FindAsset(KUID(523, 807, 0)));
  // Two groups (the KUID met again starts the second), each with one wait
  // for its staged files and one for each folder the moves changed (the
  // staging area and local/, and the backups where the second replaces an
  // asset): nothing per asset.
  EXPECT_EQ(after.fileSystems - before.fileSystems, 2u);
  EXPECT_EQ(after.files - before.files, 0u);
  EXPECT_EQ(after.folders - before.folders, 5u);
  EXPECT_EQ(Tree(Kad::StagingFolderPath()), "");
}

TEST_F(KadInstallTest, BadPackagesChangeNothing) {
  // One asset installed beforehand, so a bad package that names it must
  // leave it too.
  ASSERT_EQ(Reply(InstallCDP(Package("bridge.cdp", {"bridge"})).reply).U32(), 1u);
  const std::string before = State();
  std::vector<std::string> bad;
  for (const auto& entry : fs::directory_iterator(kFixtures / "bad")) bad.push_back(entry.path().string());
  bad.push_back(temp.Join("no-such.cdp"));
  ASSERT_GT(bad.size(), 5u);
  for (const std::string& path : bad) {
    SCOPED_TRACE(path);
    const Response r = InstallCDP(path);
    Reply in(r.reply);
    EXPECT_EQ(in.U32(), 0u);
    EXPECT_FALSE(in.Bool());
    EXPECT_TRUE(in.Clean());
    EXPECT_FALSE(NoteBytes(r).empty());
    EXPECT_EQ(State(), before);
  }
}

TEST_F(KadInstallTest, AnAssetOpenForEditIsNotReplaced) {
  const std::string path = Package("two.cdp", {"bridge", "loco"});
  ASSERT_EQ(Reply(InstallCDP(path).reply).U32(), 2u);
  Reply opened(Call(Kad::kOpOpenAsset, Request().Kuid(kLoco).U8(1).Bytes()).reply);
  ASSERT_NE(opened.U64(), 0u);
  const std::string before = State();
  const Response r = InstallCDP(path);
  Reply in(r.reply);
  EXPECT_EQ(in.U32(), 0u);
  EXPECT_FALSE(in.Bool());
  EXPECT_NE(NoteBytes(r).find("open for edit"), std::string::npos);
  EXPECT_EQ(State(), before) << "not even the asset that is not open";
}

TEST_F(KadInstallTest, ArchiveOfAnAssetIsItsPackageEntry) {
  ASSERT_EQ(Reply(InstallCDP(Package("loco.cdp", {"loco"})).reply).U32(), 1u);
  Reply in(Call(Kad::kOpGetAssetArchive, Request().Kuid(kLoco).U32(3).Bytes()).ReplyBytes());
  const TDBTagHandle entry = in.Soup();
  EXPECT_TRUE(in.Clean());
  EXPECT_TRUE(entry.GetKUID(Zun::PString("kuid"), kNullKUID) == kLoco);
  EXPECT_STREQ(entry.GetString(Zun::PString("compression")).c_str(), "LZSS");
  EXPECT_TRUE(GetCDPFilesTable(entry).HasTag(Zun::PString("electra.gs")));
  EXPECT_TRUE(CDPEntryMatchesDSID(entry));
  // The entry goes into a package and out again as the same asset.
  TDBTagHandle package;
  TDBTagHandle copy = entry;
  ASSERT_TRUE(AddAssetToCDP(package, copy).IsNull());
  EXPECT_EQ(FindCDPAssetEntry(package, kLoco), 0u);

  Reply unknown(Call(Kad::kOpGetAssetArchive, Request().Kuid(KUID(9, 9, 0)).U32(0).Bytes()).ReplyBytes());
  const TDBTagHandle none = unknown.Soup();
  EXPECT_EQ(none.CountTags(), 1u);
  EXPECT_STREQ(none.GetString(Zun::PString("compression")).c_str(), "LZSS");
}

// The submission for upload validation names an asset inside its location
// whose configuration holds a valid KUID; a refusal says why. An accepted one
// is validated, and here, with no command host, fails with the error saying
// that it could not be.
TEST_F(KadInstallTest, SubmittedAssetsMustLieInsideTheirLocationWithAValidKUID) {
  ASSERT_TRUE(temp.WriteFile("UserData/local/kuid 1 2/config.txt", "kuid <kuid:1:2>\n"));
  ASSERT_TRUE(temp.WriteFile("UserData/local/no config/readme.txt", "x"));
  ASSERT_TRUE(temp.WriteFile("UserData/local/no kuid/config.txt", "username \"x\"\n"));
  ASSERT_TRUE(temp.WriteFile("UserData/secret.txt", "x"));
  const struct {
    const char* location;
    const char* path;
    bool ok;
  } rows[] = {
      {"local", "kuid 1 2/config.txt", true},
      {"local", "kuid 1 2\\config.txt", true},
      {"local", "kuid 1 2/missing.txt", false},
      {"local", "../secret.txt", false},
      // validate hands over the asset's folder.
      {"local", "kuid 1 2", true},
      {"local", ".", false},
      {"local", "kuid 1 2/..", false},
      {"", "kuid 1 2/config.txt", false},
      {"local", "no config", false},
      {"local", "no config/readme.txt", false},
      {"local", "no kuid", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.location) + " " + row.path);
    const Kad::Response response = Call(Kad::kOpSubmitJaFile, Request().PStr(row.location).Str(row.path).Bytes());
    Reply in(response.reply);
    EXPECT_EQ(in.Bool(), row.ok);
    EXPECT_TRUE(in.Clean());
    ASSERT_EQ(response.notes.size(), 1u);
    if (row.ok) {
      const KUID kuid(1, 2, 0);
      EXPECT_EQ(response.notes[0].second,
                Kad::BuildMessagesNotePayload(
                    1, {Kad::MakeMessage(Kad::kMessageError,
                                         "The asset could not be validated: no command host can be started.", &kuid)}));
    }
  }
}

struct WireState {
  bool complete = false;
  uint32_t first = 0, result = 0, third = 0;
  std::string path, location;
};

WireState ReadState(Reply& in) {
  WireState s;
  s.complete = in.Bool();
  s.first = in.U32();
  s.result = in.U32();
  s.third = in.U32();
  s.path = in.Str();
  s.location = in.PStr();
  return s;
}

class KadTransferTest : public KadInstallTest {
 protected:
  Response Begin(const std::string& url) {
    return Call(Kad::kOpBeginTransfer, Request().U8(0).PStr(url.c_str()).U32(0).U32(0xFFFFFFFFu).Soup(TDBTagHandle()).Bytes());
  }
  WireState Query(uint64_t id) {
    Reply in(Call(Kad::kOpQueryTransfer, Request().U64(id).Bytes()).reply);
    const WireState s = ReadState(in);
    EXPECT_TRUE(in.Clean());
    return s;
  }
};

TEST_F(KadTransferTest, ALocalFileIsFetchedIntoTheCacheUntilTheTransferEnds) {
  ASSERT_TRUE(temp.WriteFile("outside/pack.cdp", "twelve bytes"));
  const Response r = Begin("file://" + temp.Join("outside/pack.cdp"));
  EXPECT_TRUE(r.notes.empty());
  Reply in(r.reply);
  const uint64_t id = in.U64();
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, ~uint64_t{0});
  const WireState first = ReadState(in);
  EXPECT_TRUE(in.Clean());
  EXPECT_TRUE(first.complete) << "finished before the reply";
  EXPECT_EQ(first.result, 0u);
  EXPECT_EQ(first.first, 12u);
  EXPECT_EQ(first.location, "");
  ASSERT_FALSE(first.path.empty());
  EXPECT_EQ(fs::path(first.path).parent_path(), fs::path(temp.Join("UserData/cache/transfers")));
  std::ifstream copy(first.path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "twelve bytes");

  const WireState again = Query(id);
  EXPECT_TRUE(again.complete);
  EXPECT_EQ(again.path, first.path);

  // Ended (posted): the copy goes, and the id reads as finished and gone.
  const Response ended = Call(Kad::kOpEndTransfer, Request().U64(id).Bytes(), 0);
  EXPECT_FALSE(ended.hasReply);
  EXPECT_FALSE(fs::exists(first.path));
  const WireState gone = Query(id);
  EXPECT_TRUE(gone.complete);
  EXPECT_EQ(gone.result, static_cast<uint32_t>(Kad::kTransferNotFound));
  EXPECT_EQ(gone.path, "");
}

TEST_F(KadTransferTest, ServiceURLsComeFromTheServiceFolderAndNothingFromTheNetwork) {
  context.serviceRoot = temp.Join("service");
  ASSERT_TRUE(temp.WriteFile("service/korvex/VRQT_Search_Text.php", "any search"));
  ASSERT_TRUE(temp.WriteFile("service/korvex/VRQT_Search_Text.php?textsearchID=7", "search 7"));
  ASSERT_TRUE(temp.WriteFile("secret.txt", "not served"));
  const struct {
    std::string url;
    uint32_t result;
    std::string bytes;
  } rows[] = {
      {"http://service.example/korvex/VRQT_Search_Text.php?textsearchID=7", Kad::kTransferDone, "search 7"},
      {"https://service.example/korvex/VRQT_Search_Text.php?textsearchID=8", Kad::kTransferDone, "any search"},
      {"http://service.example/korvex/VRQT_Search_Text.php", Kad::kTransferDone, "any search"},
      {"http://service.example/korvex/other.php", Kad::kTransferNotFound, ""},
      {"http://service.example/../secret.txt", Kad::kTransferRefused, ""},
      {"ftp://service.example/korvex/VRQT_Search_Text.php", Kad::kTransferRefused, ""},
      {"file://remote.host/etc/hostname", Kad::kTransferRefused, ""},
      {"file://" + temp.Join("no-such-file"), Kad::kTransferNotFound, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    Reply in(Begin(row.url).reply);
    in.U64();
    const WireState s = ReadState(in);
    EXPECT_TRUE(s.complete);
    EXPECT_EQ(s.result, row.result);
    std::ifstream file(s.path);
    EXPECT_EQ(s.path.empty() ? std::string() : std::string(std::istreambuf_iterator<char>(file), {}), row.bytes);
  }
  // Without a service folder even a service URL is refused.
  context.serviceRoot.clear();
  Reply in(Begin(rows[0].url).reply);
  in.U64();
  EXPECT_EQ(ReadState(in).result, static_cast<uint32_t>(Kad::kTransferRefused));
}

TEST_F(KadTransferTest, LoginTransferEndsWellOnlyWithAStoredCredential) {
  const struct {
    const char* what;
    const char* credential;  // null: none stored
    uint32_t result;
  } rows[] = {
      {"none stored", nullptr, Kad::kTransferNoCredential},
      {"stored empty", "", Kad::kTransferNoCredential},
      {"stored", "c0ffee", Kad::kTransferDone},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.credential) {
      ASSERT_TRUE(database.WriteSetting("Internet", "Credential", row.credential));
    }
    Reply in(Begin("vxlogin://").reply);
    const uint64_t id = in.U64();
    const WireState s = ReadState(in);
    EXPECT_TRUE(in.Clean());
    EXPECT_TRUE(s.complete);
    EXPECT_EQ(s.result, row.result);
    EXPECT_EQ(s.first, 0u);
    EXPECT_EQ(s.path, "") << "a login fetches no file";
    EXPECT_EQ(s.location, "");
    const WireState again = Query(id);
    EXPECT_EQ(again.result, row.result);
    Call(Kad::kOpEndTransfer, Request().U64(id).Bytes(), 0);
  }
  // The scheme in any case; the stored credential is what counts.
  ASSERT_TRUE(database.WriteSetting("internet", "credential", ""));
  Reply in(Begin("VXLOGIN://service.example/x").reply);
  in.U64();
  EXPECT_EQ(ReadState(in).result, static_cast<uint32_t>(Kad::kTransferNoCredential));
}

TEST_F(KadInstallTest, OnlineServiceRecordNamesTheRegisteredUser) {
  ASSERT_TRUE(database.WriteSetting("internet", "username", "Mira"));
  Reply in(Call(Kad::kOpOnlineServiceRecord, {}).reply);
  EXPECT_EQ(in.Str(), "Mira");
  EXPECT_EQ(in.Str(), "");
  EXPECT_EQ(in.Str(), "");
  uint32_t rest = in.U32();  // u16 0, then the first bytes of an empty String
  EXPECT_EQ(rest, 0u);
}

}  // namespace
