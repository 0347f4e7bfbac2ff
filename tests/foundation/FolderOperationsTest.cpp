/*
 * Checks the file operations that take a location word and a path: resolving, making, renaming,
 * copying, deleting and choosing temporary names, followed by the log and fatal-error calls. The
 * fixture builds an installation root in a temporary folder and installs its resolver for the
 * length of a test, so words such as "local" lead to real folders. Tests act through the
 * operations, then look at the disk directly or at captured log lines. The tests of temporary
 * names reseed the global random generator to foresee which names will be tried.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/files/CoreConstants.h"
#include "foundation/files/FolderOperations.h"
#include "foundation/files/LocationResolver.h"
#include "foundation/files/LogMessage.h"
#include "foundation/files/TFile.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/Log.h"
#include "platform/zun/standard/Rand.h"
#include "platform/zun/testkit/FileFaults.h"
#include "platform/zun/testkit/LogCapture.h"
#include "platform/zun/testkit/TempFolder.h"

namespace {

using Zun::FilePath;
using Zun::PString;

// Builds n bytes in which lost or shifted blocks show up. i * 31 alone would repeat every 256
// bytes; adding i / 7 stretches that to 896, so byte 256 is 36 and not 0 again.
std::string Pattern(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i * 31 + i / 7);
  return out;
}

// "temp-", 8 of [0-9a-z], a decimal counter, ".tmp".
bool IsTemporaryName(const std::string& name) {
  // The shortest valid name has 5 + 8 + 1 + 4 = 18 characters. The size is tested first, which
  // keeps the fixed offsets below within the name.
  if (name.size() < 18 || name.compare(0, 5, "temp-") != 0 || name.compare(name.size() - 4, 4, ".tmp") != 0)
    return false;
  for (size_t i = 5; i < 13; ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'z'))) return false;
  for (size_t i = 13; i < name.size() - 4; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// An installation root in a temporary folder, installed as the resolver.
class FolderOperationsTest : public ::testing::Test {
 protected:
  // The destructor puts the earlier resolver back, also when a test has set another one or stopped
  // at a failed assertion.
  FolderOperationsTest() : resolver(FilePath(temp.Path().c_str())) { previous = SetLocationResolver(&resolver); }
  ~FolderOperationsTest() override { SetLocationResolver(previous); }

  bool Exists(const std::string& relative) const { return std::filesystem::exists(temp.Join(relative)); }

  // Must stay declared before resolver: members are built in this order, and the resolver's root
  // is the path of this folder.
  ZunTest::ScopedTempFolder temp;
  InstallationLocationResolver resolver;
  LocationResolver* previous;
  const PString local{"local"};
  const PString cache{"cache"};
  const PString scripts{"scripts"};
};

TEST_F(FolderOperationsTest, LocationWordsResolveUnderTheirRoots) {
  const std::string root = temp.Path();
  struct Case {
    const char* word;
    std::string folder;
  } cases[] = {
      {"local", root + "/UserData/local"},   {"original", root + "/UserData/original"},
      {"backups", root + "/UserData/backups"}, {"editing", root + "/UserData/editing"},
      {"cache", root + "/UserData/cache"},   {"settings", root + "/UserData/settings"},
      {"builtin", root + "/builtin"},        {"scripts", root + "/scripts"},
      {"Local", root + "/Local"},  // words are matched exactly
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(resolver.GetDataFolderPath(PString(c.word)).c_str(), c.folder.c_str()) << c.word;
    FilePath full;
    ASSERT_TRUE(ResolveLocationPath(PString(c.word), FilePath("a/b.txt"), full));
    EXPECT_EQ(std::string(full.c_str()), c.folder + "/a/b.txt");
  }
  FilePath unchanged;
  // An empty location word adds no root and hands the path back as it came.
  ASSERT_TRUE(ResolveLocationPath(PString(), FilePath("rel/x"), unchanged));
  EXPECT_STREQ(unchanged.c_str(), "rel/x");

  // The delete guard: the user-data tree and the libraries, in exact case.
  EXPECT_TRUE(resolver.IsDeletablePath(FilePath((root + "/UserData/local/a").c_str())));
  // Backslashes count as separators here, so both spellings of a path meet the same guard.
  EXPECT_TRUE(resolver.IsDeletablePath(FilePath((root + "\\libraries\\x").c_str())));
  EXPECT_FALSE(resolver.IsDeletablePath(FilePath((root + "/userdata/local/a").c_str())));
  // UserData2 starts with the same letters as UserData, so the guard has to match a whole folder
  // name and not a bare prefix.
  EXPECT_FALSE(resolver.IsDeletablePath(FilePath((root + "/UserData2/a").c_str())));

  // Without a root no word resolves and nothing can be deleted, not even a path that the other
  // resolver accepts.
  InstallationLocationResolver empty{FilePath()};
  EXPECT_TRUE(empty.GetDataFolderPath(local).IsEmpty());
  EXPECT_FALSE(empty.IsDeletablePath(FilePath(temp.Join("UserData/local").c_str())));
}

TEST_F(FolderOperationsTest, WithoutAResolverWordsComeFromTheEngineSubstitutions) {
  SetLocationResolver(nullptr);
  ASSERT_TRUE(Zun::File::Subst("scratch-word", FilePath(temp.Path().c_str())));
  FilePath full;
  EXPECT_TRUE(ResolveLocationPath(PString("scratch-word"), FilePath("x"), full));
  EXPECT_EQ(std::string(full.c_str()), temp.Join("x"));
  EXPECT_FALSE(ResolveLocationPath(local, FilePath("x"), full));
  // The substitution is not undone by the fixture, so it is removed by hand to keep it from later
  // tests.
  Zun::File::Unsubst("scratch-word");
}

TEST_F(FolderOperationsTest, MakeRenameExistAndTreeQueries) {
  // One call makes the whole chain of parents and takes both kinds of separator.
  EXPECT_TRUE(MakeDirectoryInFolder(local, FilePath("a\\b/c")));
  EXPECT_TRUE(Exists("UserData/local/a/b/c"));
  EXPECT_TRUE(ExistsInFolder(local, FilePath("a/b")));
  // Folders alone do not count: the tree holds b and c but no file until one is written three
  // levels down.
  EXPECT_FALSE(DirectoryTreeHasFile(local, FilePath("a")));
  ASSERT_TRUE(temp.WriteFile("UserData/local/a/b/c/file.txt", "x"));
  EXPECT_TRUE(DirectoryTreeHasFile(local, FilePath("a")));
  EXPECT_FALSE(DirectoryTreeHasFile(local, FilePath("missing")));

  // An empty relative path stands for the location's own folder, so this makes UserData/cache, the
  // parent of the rename target.
  ASSERT_TRUE(MakeDirectoryInFolder(cache, FilePath("")));
  EXPECT_TRUE(RenameInFolder(local, FilePath("a"), cache, FilePath("moved")));
  EXPECT_TRUE(Exists("UserData/cache/moved/b/c/file.txt"));
  EXPECT_FALSE(ExistsInFolder(local, FilePath("a")));
  EXPECT_TRUE(RenameInFolder(PString(), FilePath(temp.Join("UserData/cache/moved").c_str()), PString(),
                             FilePath(temp.Join("back").c_str())));
  EXPECT_TRUE(Exists("back/b/c/file.txt"));

  // Without a location only absolute paths are taken.
  EXPECT_FALSE(MakeDirectoryInFolder(PString(), FilePath("relative/folder")));
  EXPECT_TRUE(MakeDirectoryInFolder(PString(), FilePath(temp.Join("abs/folder").c_str())));
  // One relative side is enough for a refusal, even though the target is absolute.
  EXPECT_FALSE(RenameInFolder(PString(), FilePath("back"), PString(), FilePath(temp.Join("x").c_str())));
}

TEST_F(FolderOperationsTest, RelativePathWithoutALocationIsLookedUpFromTheWorkingFolder) {
  // The working folder belongs to the whole process, so it is saved here and set back at the end
  // for the tests that follow.
  FilePath cwd;
  ASSERT_TRUE(Zun::File::GetCwd(cwd));
  std::filesystem::current_path(temp.Path());
  ASSERT_TRUE(temp.WriteFile("here.txt", "x"));
  EXPECT_TRUE(ExistsInFolder(PString(), FilePath("here.txt")));
  EXPECT_FALSE(ExistsInFolder(PString(), FilePath("not-here.txt")));
  EXPECT_FALSE(ExistsInFolder(PString(), FilePath("")));

  // So a temporary name in a relative folder is found at the first try.
  FilePath out;
  EXPECT_TRUE(CreateTemporaryFilePath(PString(), FilePath("tmp"), out));
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(std::string(out.c_str()).rfind("tmp/temp-", 0), 0u);
  std::filesystem::current_path(cwd.c_str());
}

TEST_F(FolderOperationsTest, DeleteStaysInsideItsFolder) {
  ASSERT_TRUE(temp.WriteFile("UserData/local/asset/config.txt", "x"));
  ASSERT_TRUE(temp.WriteFile("UserData/local/single.txt", "x"));
  ASSERT_TRUE(temp.WriteFile("UserData/cache/keep.txt", "x"));
  ASSERT_TRUE(temp.WriteFile("outside/keep.txt", "x"));

  // Once folded, these paths name either the location folder itself ("", ".", "asset/..") or
  // something outside it: "asset/../../cache" becomes "../cache". Both kinds are refused, so a
  // delete cannot take the location folder or a neighbour.
  struct Case {
    const char* path;
    bool deleted;
  } refused[] = {
      {"", false},
      {"../cache", false},
      {"..\\cache", false},
      {"asset/../../cache", false},
      {"..", false},
      {".", false},
      {"asset/..", false},
      {"../../outside", false},
  };
  ZunTest::ScopedLogCapture log;
  for (const Case& c : refused) EXPECT_FALSE(DeletePathInFolder(local, FilePath(c.path))) << c.path;
  EXPECT_TRUE(log.Contains("DeletePathInFolder> refused '../cache'"));
  EXPECT_TRUE(Exists("UserData/cache/keep.txt"));
  EXPECT_TRUE(Exists("outside/keep.txt"));
  EXPECT_TRUE(Exists("UserData/local/asset/config.txt"));

  // The folder sub was never made, so this succeeds only because the path is folded as text and
  // not looked up on disk. The whole asset folder goes, including its file.
  EXPECT_TRUE(DeletePathInFolder(local, FilePath("asset/sub/../")));  // folds to "asset"
  EXPECT_FALSE(Exists("UserData/local/asset"));
  EXPECT_TRUE(DeletePathInFolder(local, FilePath("single.txt")));
  EXPECT_FALSE(Exists("UserData/local/single.txt"));
  EXPECT_FALSE(DeletePathInFolder(local, FilePath("single.txt")));  // already gone
}

TEST_F(FolderOperationsTest, DeleteWithoutALocationNeedsADeletableAbsolutePath) {
  ASSERT_TRUE(temp.WriteFile("UserData/cache/old/file.txt", "x"));
  ASSERT_TRUE(temp.WriteFile("libraries/cached.gsl", "x"));
  ASSERT_TRUE(temp.WriteFile("bin/KorvexUtil", "x"));
  EXPECT_FALSE(DeletePathInFolder(PString(), FilePath("UserData/cache/old")));  // relative
  EXPECT_FALSE(DeletePathInFolder(PString(), FilePath(temp.Join("bin/KorvexUtil").c_str())));
  // This starts inside UserData but folds to bin/KorvexUtil, so the guard must judge the folded
  // path.
  EXPECT_FALSE(DeletePathInFolder(PString(), FilePath(temp.Join("UserData/../bin/KorvexUtil").c_str())));
  EXPECT_TRUE(Exists("bin/KorvexUtil"));
  EXPECT_TRUE(DeletePathInFolder(PString(), FilePath(temp.Join("UserData/cache/old").c_str())));
  EXPECT_TRUE(DeletePathInFolder(PString(), FilePath(temp.Join("libraries/cached.gsl").c_str())));
  EXPECT_FALSE(Exists("UserData/cache/old"));
  EXPECT_FALSE(Exists("libraries/cached.gsl"));

  SetLocationResolver(nullptr);  // nothing is deletable before the roots are known
  ASSERT_TRUE(temp.WriteFile("UserData/cache/again.txt", "x"));
  EXPECT_FALSE(DeletePathInFolder(PString(), FilePath(temp.Join("UserData/cache/again.txt").c_str())));
}

TEST_F(FolderOperationsTest, CopyIsExact) {
  const std::string data = Pattern(100000);
  ASSERT_TRUE(temp.WriteFile("UserData/local/source.bin", data));
  // The copy does not make missing target folders, as the next test shows with no/such/folder, so
  // the folder has to exist first.
  ASSERT_TRUE(MakeDirectoryInFolder(cache, FilePath("")));
  EXPECT_TRUE(CopyFileBetweenFolders(local, FilePath("source.bin"), cache, FilePath("copy.bin")));
  EXPECT_EQ(temp.ReadFile("UserData/cache/copy.bin"), data);

  // With no bytes to write, the target must still be created.
  ASSERT_TRUE(temp.WriteFile("UserData/local/empty.bin", ""));
  EXPECT_TRUE(CopyFileBetweenFolders(local, FilePath("empty.bin"), cache, FilePath("empty.bin")));
  EXPECT_TRUE(Exists("UserData/cache/empty.bin"));
}

TEST_F(FolderOperationsTest, CopyThatCannotFinishFailsAndLeavesNoPart) {
  const std::string data = Pattern(100000);
  ASSERT_TRUE(temp.WriteFile("UserData/local/source.bin", data));
  ASSERT_TRUE(MakeDirectoryInFolder(PString(), FilePath(temp.Join("UserData/cache").c_str())));
  {
    ZunTest::ScopedFileFaults faults;
    // The first 40000 of 100000 bytes get through, so a partial target is there to be removed when
    // the copy fails.
    faults.FailWritesAfter("copy.bin", 40000);  // the disk fills up
    ZunTest::ScopedLogCapture log;
    EXPECT_FALSE(CopyFileBetweenFolders(local, FilePath("source.bin"), cache, FilePath("copy.bin")));
    EXPECT_TRUE(log.Contains("CopyFileBetweenFolders>"));
  }
  // Checked after the faults have ended, so this looks at what the failed copy really left on
  // disk.
  EXPECT_FALSE(Exists("UserData/cache/copy.bin"));

  EXPECT_FALSE(CopyFileBetweenFolders(local, FilePath("missing.bin"), cache, FilePath("copy.bin")));
  EXPECT_FALSE(CopyFileBetweenFolders(local, FilePath("source.bin"), cache, FilePath("no/such/folder/copy.bin")));
  // Onto itself: refused before the target is emptied.
  EXPECT_FALSE(CopyFileBetweenFolders(local, FilePath("source.bin"), local, FilePath("Source.bin")));
  // The refused target differed from the source in case alone and still counted as the same file.
  // The full content shows that it was not opened for writing first.
  EXPECT_EQ(temp.ReadFile("UserData/local/source.bin"), data);
}

TEST_F(FolderOperationsTest, TemporaryNamesHaveTheirFormAndSkipTakenOnes) {
  Zun::Rand& rand = GlobalRand();
  // A known seed makes the eight random characters repeatable for the second call below.
  rand.Seed(1234);
  FilePath first;
  ASSERT_TRUE(CreateTemporaryFilePath(cache, FilePath("work"), first));
  EXPECT_TRUE(Exists("UserData/cache/work"));
  const std::string firstName = FilePath(first).GetFileName();
  EXPECT_TRUE(IsTemporaryName(firstName)) << firstName;
  // The result is relative to the location, not a full path, so it can be passed on together with
  // the same location word.
  EXPECT_EQ(std::string(first.c_str()), "work/" + firstName);

  // The same draws with the next counter would give this name; take it first.
  const unsigned counter = static_cast<unsigned>(std::stoul(firstName.substr(13)));
  // The first 13 characters are "temp-" and the random part; what follows is the counter. If the
  // first name ends in 7.tmp, the taken one has the same start and ends in 8.tmp.
  const std::string taken = firstName.substr(0, 13) + std::to_string(counter + 1) + ".tmp";
  ASSERT_TRUE(temp.WriteFile("UserData/cache/work/" + taken, "x"));
  // Replays the same characters, so the next call's first candidate is the taken name and it has
  // to try again.
  rand.Seed(1234);
  FilePath second;
  ASSERT_TRUE(CreateTemporaryFilePath(cache, FilePath("work"), second));
  const std::string secondName = FilePath(second).GetFileName();
  EXPECT_TRUE(IsTemporaryName(secondName)) << secondName;
  EXPECT_NE(secondName, taken);
  // The call picks a free name but does not create the file; that is left to the caller.
  EXPECT_FALSE(Exists("UserData/cache/work/" + secondName));
}

TEST_F(FolderOperationsTest, TemporaryPathGivesUpAfterAHundredTakenNames) {
  FilePath probe;
  // This call makes the work folder and reveals the current counter, from which the next call's
  // names can be foretold.
  ASSERT_TRUE(CreateTemporaryFilePath(cache, FilePath("work"), probe));
  // The counter moves once per call and not once per try, so one value serves for the hundred
  // names below.
  const unsigned next = static_cast<unsigned>(std::stoul(std::string(probe.GetFileName()).substr(13))) + 1;
  // Take every name the next call will draw.
  Zun::Rand draws(5678);
  for (int i = 0; i < 100; ++i) {
    std::string name = "temp-";
    // Must draw in the same order and range as the code under test: eight draws a name, with 0 to
    // 9 giving digits and 10 to 35 giving 'a' to 'z'. A draw of 9 gives '9' and one of 10 gives
    // 'a'.
    for (int k = 0; k < 8; ++k) {
      const int v = draws.NextInt(0, 35);
      name.push_back(static_cast<char>(v < 10 ? '0' + v : 'a' + (v - 10)));
    }
    ASSERT_TRUE(temp.WriteFile("UserData/cache/work/" + name + std::to_string(next) + ".tmp", ""));
  }
  // Seeded right before the call, so the global generator repeats the sequence that the separate
  // draws object has just gone through.
  GlobalRand().Seed(5678);
  ZunTest::ScopedLogCapture log;
  FilePath out;
  EXPECT_FALSE(CreateTemporaryFilePath(cache, FilePath("work"), out));
  EXPECT_TRUE(log.Contains(
      "CreateTemporaryFilePath> unable to form valid temp path in 100 tries, at path 'work' with prefix 'temp-'"));
}

TEST(LogMessageTest, LinesGoThroughTheKorvexClient) {
  ZunTest::ScopedLogCapture log;
  LogMessage("value %d and %s", 42, "text");
  ASSERT_EQ(log.Count(), 1u);
  EXPECT_EQ(log.Lines()[0].client, "Korvex");
  EXPECT_EQ(log.Lines()[0].text, "value 42 and text");
}

TEST(FatalErrorDeathTest, EndsTheProcessWithExitCodeOne) {
  // In this style the child runs the test binary afresh instead of going on from a fork, which
  // matters if other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is matched against the child's stderr, so the message must appear there with its
  // "Error: " prefix.
  EXPECT_EXIT(FatalError("Unable to determine application installation path."), ::testing::ExitedWithCode(1),
              "Error: Unable to determine application installation path\\.");
}

TEST(FatalErrorDeathTest, LogsTheTextAsAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child prints what the log captured just before the end.
  class EchoSink : public Zun::LogSink {
   public:
    void Write(const char* client, int kind, const char* text) override {
      // Written to stderr because that is the stream the death test compares with its pattern.
      std::fprintf(stderr, "[%s kind %d] %s\n", client, kind, text);
    }
  };
  // The sink is set inside the child's statement, so the parent's log is left alone. It can live
  // on the stack because FatalError ends the process before the block is left.
  EXPECT_EXIT(
      {
        EchoSink sink;
        Zun::Log::SetSink(&sink);
        FatalError("code %d", 7);
      },
      ::testing::ExitedWithCode(1), "\\[Korvex kind 2\\] code 7");
}

}  // namespace
