#include "assetdb/KADInstallationPaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files/LocationResolver.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/PathResolver.h"
#include "platform/zun/standard/Mutex.h"
#include "soup/ArchiveCache.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/support/FakeArchive.h"


namespace {

namespace fs = std::filesystem;
using Zun::FilePath;
using Zun::PString;

std::string g_fatal;
void RecordFatal(const char* message) { g_fatal = message; }

class KADInstallationPathsTest : public ::testing::Test {
 protected:
  KADInstallationPathsTest() : root(temp.Join("Korvex")) {
    fs::create_directories(root);
    previous = SetInstallationFatalHandler(RecordFatal);
    g_fatal.clear();
  }
  ~KADInstallationPathsTest() override {
    ReleaseContentArchives();
    ResetInstallationPaths();
    SetInstallationFatalHandler(previous);
  }
  bool Init() { return InitialiseInstallationPaths(FilePath(root.c_str())); }

  ZunTest::ScopedTempFolder temp;
  std::string root;
  InstallationFatalHandler previous;
};

TEST_F(KADInstallationPathsTest, RootIsNormalisedButKeepsItsCase) {
  const std::string messy = temp.Path() + "//Korvex/./bin/../";
  ASSERT_TRUE(InitialiseInstallationPaths(FilePath(messy.c_str())));
  EXPECT_EQ(std::string(GetInstallationPath().c_str()), root);
  EXPECT_EQ(std::string(GetUserDataPath().c_str()), root + "/UserData");
  EXPECT_TRUE(fs::is_directory(root + "/UserData"));
  EXPECT_TRUE(g_fatal.empty());
}

TEST_F(KADInstallationPathsTest, NoFolderIsFatalAndLeavesEveryAnswerEmpty) {
  EXPECT_FALSE(InitialiseInstallationPaths(FilePath()));
  EXPECT_EQ(g_fatal, "Unable to determine application installation path.");
  EXPECT_TRUE(GetInstallationPath().IsEmpty());
  EXPECT_TRUE(GetDataFolderPath(PString("local")).IsEmpty());
  EXPECT_TRUE(GetDatabaseFilePath().IsEmpty());
  EXPECT_FALSE(IsDeletablePath(FilePath(root.c_str())));
}

TEST_F(KADInstallationPathsTest, UnwritableUserDataIsFatal) {
  // A file where the folder should be stops even a user who may write
  // everywhere; a read-only folder stops everyone else.
  ASSERT_TRUE(temp.WriteFile("Korvex/UserData", "not a folder"));
  EXPECT_FALSE(Init());
  EXPECT_EQ(g_fatal, "Unable to acquire write access to UserData folder '" + root + "/UserData': Not a directory.");
  EXPECT_TRUE(GetInstallationPath().IsEmpty());
  EXPECT_TRUE(GetUserDataPath().IsEmpty());
  EXPECT_TRUE(GetDatabaseFilePath().IsEmpty());

  if (geteuid() == 0) return;
  fs::remove(root + "/UserData");
  fs::create_directories(root + "/UserData");
  chmod((root + "/UserData").c_str(), 0555);
  g_fatal.clear();
  EXPECT_FALSE(Init());
  chmod((root + "/UserData").c_str(), 0755);
  EXPECT_EQ(g_fatal, "Unable to acquire write access to UserData folder '" + root + "/UserData': Permission denied.");
}

TEST_F(KADInstallationPathsTest, PathQuestions) {
  ASSERT_TRUE(Init());
  const std::string u = root + "/UserData";
  struct Case {
    FilePath got;
    std::string want;
  } cases[] = {
      {GetDataFolderPath(PString("local")), u + "/local"},
      {GetDataFolderPath(PString("settings")), u + "/settings"},
      {GetDataFolderPath(PString("backups")), u + "/backups"},
      {GetDataFolderPath(PString("builtin")), root + "/builtin"},
      {GetDataFolderPath(PString("scripts")), root + "/scripts"},
      {GetDataFolderPath(PString("")), ""},
      {GetBuiltinFolderPath(), root + "/builtin"},
      {GetPluginsFolderPath(), root + "/bin/plugins"},
      {GetDaemonExecutablePath(), root + "/bin/KadDaemon"},
      {GetDatabaseFilePath(), u + "/assets.tdx"},
      {GetCacheFolderPath(), u + "/cache"},
      {GetLibrariesFolderPath(), root + "/libraries/"},
      {GetScriptsFolderPath(), root + "/scripts/"},
      {GetLibrariesCachePath(), u + "/cache/libraries"},
      {GetLibraryCacheFolderPath(KUID(1, 2, 3)), u + "/cache/libraries/kuid2 1 2 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(c.got.c_str()), c.want);
  EXPECT_TRUE(fs::is_directory(u + "/cache/libraries"));
  // The lower library's location words now go through these folders.
  FilePath resolved;
  ASSERT_TRUE(ResolveLocationPath(PString("editing"), FilePath("a/config.txt"), resolved));
  EXPECT_EQ(std::string(resolved.c_str()), u + "/editing/a/config.txt");
}

TEST_F(KADInstallationPathsTest, InsideFolderOnWholeComponentsInExactCase) {
  struct Case {
    const char* folder;
    const char* path;
    bool inside;
    const char* relative;
  } cases[] = {
      {"/k/UserData/local", "/k/UserData/local", true, ""},
      {"/k/UserData/local/", "/k/UserData/local", true, ""},
      {"/k/UserData/local", "/k/UserData/local/Abc/config.txt", true, "Abc/config.txt"},
      {"/k/UserData/local", "\\k\\UserData\\local\\Abc", true, "Abc"},
      // Another folder on this file system: the delete guard must not reach it.
      {"/k/UserData/local/", "/k/userdata/LOCAL", false, "untouched"},
      {"/k/UserData/local", "\\k\\USERDATA\\Local\\Abc", false, "untouched"},
      {"/k/UserData/local", "/k/UserData/local2/abc", false, ""},
      {"/k/UserData/local", "/k/UserData", false, "untouched"},
      {"", "/k/UserData", false, ""},
      {"/k", "", false, ""},
  };
  for (const Case& c : cases) {
    FilePath relative("untouched");
    EXPECT_EQ(IsPathInsideFolder(FilePath(c.folder), FilePath(c.path), relative), c.inside) << c.path;
    EXPECT_STREQ(relative.c_str(), c.relative) << c.path;
  }
}

TEST_F(KADInstallationPathsTest, SplitsAbsolutePathsIntoLocationWords) {
  ASSERT_TRUE(Init());
  struct Case {
    std::string path;
    bool ok;
    const char* location;
    const char* rest;
  } cases[] = {
      {root + "/UserData/local/abc/config.txt", true, "local", "abc/config.txt"},
      {root + "/UserData/Editing/kuid 1 2", true, "editing", "kuid 1 2"},
      {root + "/builtin/Textures/x.tga", true, "builtin/textures", "x.tga"},
      {root + "/base/foo", true, "base", "foo"},
      {root + "/data/foo/bar", true, "data", "foo/bar"},
      {root + "/UserData", false, "", ""},
      {temp.Join("elsewhere/x"), false, "", ""},
  };
  for (const Case& c : cases) {
    FilePath path(c.path.c_str());
    PString location;
    EXPECT_EQ(SplitLocationPath(path, location), c.ok) << c.path;
    EXPECT_STREQ(location.IsEmpty() ? "" : location.c_str(), c.location) << c.path;
    EXPECT_STREQ(path.c_str(), c.rest) << c.path;
  }
  FilePath path("/anything");
  PString preset("local");
  EXPECT_TRUE(SplitLocationPath(path, preset));
  EXPECT_STREQ(path.c_str(), "/anything");
}

TEST_F(KADInstallationPathsTest, DeletableOnlyUnderUserDataAndLibraries) {
  ASSERT_TRUE(Init());
  EXPECT_TRUE(IsDeletablePath(FilePath((root + "/UserData/local/x").c_str())));
  EXPECT_TRUE(IsDeletablePath(FilePath((root + "/libraries/lib.gsl").c_str())));
  EXPECT_FALSE(IsDeletablePath(FilePath((root + "/bin/KadDaemon").c_str())));
  EXPECT_FALSE(IsDeletablePath(FilePath((root + "/UserData2/x").c_str())));
}

TEST_F(KADInstallationPathsTest, OldLayoutMovesIntoUserDataWithoutOverwriting) {
  fs::create_directories(root + "/local/kuid 1 2");
  std::string assets = root + "/assets.tdx";
  ASSERT_TRUE(temp.WriteFile("Korvex/assets.tdx", "old database"));
  ASSERT_TRUE(temp.WriteFile("Korvex/original/old.txt", "old"));
  ASSERT_TRUE(temp.WriteFile("Korvex/UserData/original/new.txt", "new"));
  ASSERT_TRUE(Init());
  EXPECT_TRUE(fs::is_directory(root + "/UserData/local/kuid 1 2"));
  EXPECT_FALSE(fs::exists(root + "/local"));
  EXPECT_EQ(temp.ReadFile("Korvex/UserData/assets.tdx"), "old database");
  // The blocked rename is silent and leaves both where they were.
  EXPECT_EQ(temp.ReadFile("Korvex/original/old.txt"), "old");
  EXPECT_EQ(temp.ReadFile("Korvex/UserData/original/new.txt"), "new");
  EXPECT_FALSE(fs::exists(root + "/UserData/original/old.txt"));
}

TEST_F(KADInstallationPathsTest, UserDataTreeAndTheTrashFolder) {
  ASSERT_TRUE(temp.WriteFile("Korvex/UserData/trash/a.txt", "a"));
  ASSERT_TRUE(Init());
  CreateUserDataFolders();
  EXPECT_EQ(temp.ReadFile("Korvex/UserData/backups/a.txt"), "a");
  EXPECT_FALSE(fs::exists(root + "/UserData/trash"));
  for (const char* sub : {"cache/bookmarks", "cache/sessions", "cache/water", "local", "original", "editing", "settings"})
    EXPECT_TRUE(fs::is_directory(root + "/UserData/" + sub)) << sub;
  EXPECT_TRUE(fs::is_directory(root + "/libraries"));

  // With both present nothing is renamed.
  ASSERT_TRUE(temp.WriteFile("Korvex/UserData/trash/b.txt", "b"));
  CreateUserDataFolders();
  EXPECT_EQ(temp.ReadFile("Korvex/UserData/trash/b.txt"), "b");
  EXPECT_FALSE(fs::exists(root + "/UserData/backups/b.txt"));
}

// Once the tree is in place, start-up looks for nothing it has to list a
// folder for: the old layout's names are looked for in the root first and
// the write test's file has a name of the program's own making.
TEST_F(KADInstallationPathsTest, AStartUpOverATreeInPlaceListsNoFolder) {
  ASSERT_TRUE(Init());
  CreateUserDataFolders();
  ResetInstallationPaths();
  const uint64_t before = Zun::FolderListingsMade();
  ASSERT_TRUE(Init());
  CreateUserDataFolders();
  EXPECT_EQ(Zun::FolderListingsMade(), before);
}

TEST_F(KADInstallationPathsTest, DatabaseFileOfAnInstallationFolderBeforeTheRootsAreSet) {
  // What the program's entry names from its own path is the file the
  // connection opens once start-up has set the roots.
  const FilePath early = GetDatabaseFilePathIn(FilePath(root.c_str()));
  EXPECT_EQ(std::string(early.c_str()), root + "/UserData/assets.tdx");
  EXPECT_TRUE(GetDatabaseFilePathIn(FilePath()).IsEmpty());
  ASSERT_TRUE(Init());
  EXPECT_EQ(std::string(GetDatabaseFilePath().c_str()), std::string(early.c_str()));
}

TEST(LocationWordsTest, SpecialContentSetsArePooledOnce) {
  const LocationWords& words = GetLocationWords();
  EXPECT_TRUE(words.base == PString("base"));
  EXPECT_TRUE(words.data == PString("data"));
  EXPECT_TRUE(words.editing == PString("editing"));
  EXPECT_EQ(&GetLocationWords(), &words);
}

TEST(ValidationLockTest, OneRecursiveLockThatKeepsOtherThreadsOut) {
  Zun::Mutex& lock = GetValidationLock();
  EXPECT_EQ(&GetValidationLock(), &lock);
  // The validator takes it for a whole asset and once more for the checks.
  ASSERT_TRUE(lock.Lock());
  ASSERT_TRUE(lock.Lock(0));
  const auto otherThreadGetsIt = [&lock] {
    bool got = false;
    std::thread other([&] {
      got = lock.Lock(0);
      if (got) lock.Unlock();
    });
    other.join();
    return got;
  };
  EXPECT_FALSE(otherThreadGetsIt());
  lock.Unlock();
  EXPECT_FALSE(otherThreadGetsIt());
  lock.Unlock();
  EXPECT_TRUE(otherThreadGetsIt());
}

std::vector<std::string> g_archiveCalls;

// As the real archive does, each mounts its word on its folder while open.
KorvexResourceDatabase* OpenRecordedArchive(const PString& name, const char* folder) {
  g_archiveCalls.push_back(std::string("open ").append(name.c_str()).append(" ").append(folder));
  Zun::File::Subst(name.c_str(), FilePath(folder), true);
  return AsArchive(new FakeArchive{name.c_str(), folder});
}

void CloseRecordedArchive(KorvexResourceDatabase* archive) {
  g_archiveCalls.push_back("close " + AsFake(archive)->name);
  Zun::File::Unsubst(AsFake(archive)->name.c_str());
  delete AsFake(archive);
}

// Start-up opens no content archive: a command that looks for no file in
// one opens none (most look in none, and each cost a look for an archive
// file and a listing of its folder). The first look for a file in one
// opens it from the user-data tree and holds it until released.
TEST_F(KADInstallationPathsTest, ContentArchivesAreOpenedWhenFirstLookedInAndHeldUntilReleased) {
  const ArchiveCacheHooks previous = ArchiveCache::SetHooks({OpenRecordedArchive, CloseRecordedArchive});
  g_archiveCalls.clear();
  ASSERT_TRUE(Init());
  CreateUserDataFolders();
  EXPECT_EQ(g_archiveCalls, std::vector<std::string>{});
  EXPECT_EQ(ArchiveCache::Count(), 0u);

  // Looking in a set by its word opens it, once; a word of no content set
  // opens nothing.
  const std::string u = root + "/UserData";
  FilePath resolved;
  EXPECT_TRUE(Zun::File::ResolveLocation(PString("local"), FilePath("a/config.txt"), resolved));
  EXPECT_TRUE(Zun::File::ResolveLocation(PString("local"), FilePath("b"), resolved));
  EXPECT_TRUE(Zun::File::ResolveLocation(PString("data"), FilePath("c"), resolved));
  EXPECT_FALSE(Zun::File::ResolveLocation(PString("nosuchset"), FilePath("c"), resolved));
  EXPECT_EQ(g_archiveCalls, (std::vector<std::string>{"open local " + u + "/local", "open data " + root + "/Data"}));

  // A content set looked up by name meets the archive held here, a user-data
  // set not yet opened is opened from the user-data tree too, and the
  // special sets are found below the installation root.
  g_archiveCalls.clear();
  CachedArchiveHandle local = GetContentSetArchivePath(PString("local"));
  CachedArchiveHandle editing = GetContentSetArchivePath(PString("editing"));
  CachedArchiveHandle base = GetContentSetArchivePath(PString("base"));
  EXPECT_EQ(g_archiveCalls, (std::vector<std::string>{"open editing " + u + "/editing", "open base " + root + "/Base"}));
  ASSERT_NE(local.Archive(), nullptr);
  EXPECT_EQ(ArchiveCache::UseCount(local.Archive()), 2u);

  // Released, the archives nobody else holds close when the cache is
  // emptied; a second release gives nothing back twice, and nothing is
  // opened by a look afterwards.
  ReleaseContentArchives();
  ReleaseContentArchives();
  EXPECT_FALSE(Zun::File::ResolveLocation(PString("original"), FilePath("c"), resolved));
  EXPECT_EQ(ArchiveCache::UseCount(local.Archive()), 1u);
  g_archiveCalls.clear();
  ArchiveCache::Shutdown();
  EXPECT_EQ(g_archiveCalls, std::vector<std::string>{"close data"});
  EXPECT_EQ(ArchiveCache::Count(), 3u);  // "local", "editing" and "base" are still held
  local.Reset();
  editing.Reset();
  base.Reset();
  ArchiveCache::Shutdown();
  EXPECT_EQ(ArchiveCache::Count(), 0u);
  ArchiveCache::SetHooks(previous);
}

}  // namespace
