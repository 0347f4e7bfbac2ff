/*
 * Tests loading and saving soups as files in text and binary form, through to what survives a
 * failure or a killed process. A save writes a companion beside the named file and then renames it
 * into place, so a fault before the rename must leave the old file as it was. Recovery has its own
 * matrix, which lays out a file and a .tmp companion by hand and checks which one is read,
 * replaced or removed. The fixture's base class counts live soup objects after each test, so soups
 * are held in locals that are gone by then.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "foundation/files/LocationResolver.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/testkit/FileFaults.h"
#include "platform/zun/testkit/LogCapture.h"
#include "platform/zun/testkit/TempFolder.h"
#include "soup/SoupFiles.h"
#include "soup/TDBTagHandle.h"
#include "tests/soup/SoupBalanceTest.h"

namespace {

using Zun::FilePath;
using Zun::PString;

// The length is given because the data holds zero bytes, at which a plain C string would end. The
// literal is split before the a because \x02a would be read as one hex escape.
const std::string kBinarySoup("ACS$\x01\0\0\0\0\0\0\0\x0C\0\0\0\x08\0\0\0\x02" "a\0\x01\x05\0\0\0", 28);
const std::string kTextSoup("a 5\r\nname \"box\"\r\n");

// Files in a fresh folder, named by absolute paths (no location word).
class SoupFilesTest : public SoupBalanceTest {
 protected:
  FilePath PathOf(const std::string& name) const { return FilePath(m_folder.Join(name).c_str()); }
  bool Exists(const std::string& name) const { return Zun::File::Exists(PathOf(name)); }
  bool Load(TDBTagHandle& out, const std::string& name, const char* extension = nullptr) {
    return LoadSoupFile(out, PString(), PathOf(name), extension);
  }
  bool Save(const TDBTagHandle& soup, const std::string& name, const char* extension = nullptr) {
    return SaveSoupFile(soup, PString(), PathOf(name), extension);
  }
  // The names in a folder below the test's own.
  std::set<std::string> FilesIn(const std::string& folder) const {
    // directory_iterator gives names in no fixed order; a set makes them comparable with one
    // EXPECT_EQ, which also catches a file too many.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder.Join(folder)))
      names.insert(entry.path().filename().string());
    return names;
  }
  bool Recover(TDBTagHandle& out, const std::string& name) {
    return LoadSoupFileWithRecovery(PString(), PathOf(name), out);
  }
  static TDBTagHandle Soup(int32_t a) {
    TDBTagHandle soup;
    soup.SetInt(PString("a"), a);
    return soup;
  }

  ZunTest::ScopedTempFolder m_folder;
};

TEST_F(SoupFilesTest, ExtensionChoosesTheForm) {
  // The mixed case of .TXT and .CDP2 must not matter, and x.chump holds text so that the name, not
  // the contents, is seen to pick the reader.
  ASSERT_TRUE(m_folder.WriteFile("Asset.TXT", kTextSoup));
  ASSERT_TRUE(m_folder.WriteFile("asset.CDP2", kBinarySoup));
  ASSERT_TRUE(m_folder.WriteFile("x.chump", kTextSoup));
  ASSERT_TRUE(m_folder.WriteFile("x.dat", kTextSoup));
  ASSERT_TRUE(m_folder.WriteFile("noextension", kTextSoup));

  TDBTagHandle out;
  EXPECT_TRUE(Load(out, "Asset.TXT"));
  EXPECT_EQ(out.GetInt(PString("a"), 0), 5);
  EXPECT_STREQ(out.GetString(PString("name")).c_str(), "box");
  EXPECT_TRUE(Load(out, "asset.CDP2"));
  EXPECT_EQ(out.GetInt(PString("a"), 0), 5);
  // Text in a binary-named file opens fine but has no binary root.
  EXPECT_TRUE(Load(out, "x.chump"));
  // The handle held a 5 from the load before, so a load that succeeds without finding a root also
  // clears the old soup.
  EXPECT_TRUE(out.IsNone());
  // An explicit extension wins, with or without its dot.
  EXPECT_TRUE(Load(out, "x.chump", "txt"));
  EXPECT_EQ(out.GetInt(PString("a"), 0), 5);
  EXPECT_TRUE(Load(out, "x.dat", ".TXT"));
  EXPECT_EQ(out.GetInt(PString("a"), 0), 5);

  // Refused: unknown or no extension, and a file that does not open (out untouched).
  TDBTagHandle kept = Soup(7);
  EXPECT_FALSE(Load(kept, "x.dat"));
  EXPECT_FALSE(Load(kept, "noextension"));
  EXPECT_FALSE(Load(kept, "missing.txt"));
  EXPECT_EQ(kept.GetInt(PString("a"), 0), 7);

  // Saving with an unknown extension touches nothing.
  EXPECT_FALSE(Save(Soup(1), "y.dat"));
  EXPECT_FALSE(Exists("y.dat"));
  EXPECT_FALSE(Exists("y.tmp"));
}

TEST_F(SoupFilesTest, SaveAndLoadThroughLocationWordsInBothForms) {
  InstallationLocationResolver resolver(FilePath(m_folder.Path().c_str()));
  // The resolver is a shared setting that now points at a local object, so the previous one has to
  // be put back before this function returns.
  LocationResolver* previous = SetLocationResolver(&resolver);
  // A save does not create folders, so the target folder has to exist first.
  ASSERT_TRUE(Zun::File::Md(PathOf("UserData/local/asset")));
  const PString local("local");
  TDBTagHandle soup = Soup(42);
  soup.SetString(PString("username"), PString("Caf\xC3\xA9 \"Bleu\""));
  for (const char* name : {"asset/config.txt", "asset/config.chump", "asset/package.cdp"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(SaveSoupFile(soup, local, FilePath(name)));
    EXPECT_TRUE(Exists(std::string("UserData/local/") + name));
    EXPECT_FALSE(Exists("UserData/local/asset/config.tmp"));
    TDBTagHandle read;
    ASSERT_TRUE(LoadSoupFile(read, local, FilePath(name)));
    EXPECT_EQ(read.GetInt(PString("a"), 0), 42);
    // The text form writes a quote as an apostrophe.
    EXPECT_STREQ(read.GetString(PString("username")).c_str(),
                 std::strstr(name, ".txt") ? "Caf\xC3\xA9 'Bleu'" : "Caf\xC3\xA9 \"Bleu\"");
  }
  SetLocationResolver(previous);
}

// Asset configurations go text -> binary -> text without change.
TEST_F(SoupFilesTest, ConfigurationSurvivesTextBinaryTextRoundTrip) {
  for (const char* fixture : {"locomotive.txt", "scenery-1252.txt"}) {
    SCOPED_TRACE(fixture);
    const std::string source = std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/fixtures/soup/" + fixture;
    TDBTagHandle original;
    ASSERT_TRUE(LoadSoupFile(original, PString(), FilePath(source.c_str())));
    // Two empty soups would also compare equal, so the round trip means something only once the
    // fixture is known to have content.
    ASSERT_FALSE(original.IsNull());
    // The comparison is between two files from the same writer, so the fixture's own spacing and
    // quoting do not matter.
    ASSERT_TRUE(Save(original, "first.txt"));
    ASSERT_TRUE(Save(original, "config.chump"));
    TDBTagHandle binary;
    ASSERT_TRUE(Load(binary, "config.chump"));
    ASSERT_FALSE(binary.IsNull());
    ASSERT_TRUE(Save(binary, "second.txt"));
    EXPECT_EQ(m_folder.ReadFile("second.txt"), m_folder.ReadFile("first.txt"));
    // And the binary form of the text read back is the same binary.
    TDBTagHandle text;
    ASSERT_TRUE(Load(text, "second.txt"));
    ASSERT_TRUE(Save(text, "again.chump"));
    EXPECT_EQ(m_folder.ReadFile("again.chump"), m_folder.ReadFile("config.chump"));
  }
}

TEST_F(SoupFilesTest, FailedSaveLeavesTheOldFileWholeAndNoCompanion) {
  ASSERT_TRUE(Save(Soup(1), "box.chump"));
  const std::string before = m_folder.ReadFile("box.chump");
  TDBTagHandle big = Soup(2);
  // 200 strings of 26 characters make over 5000 bytes, far past the 100 at which writes start to
  // fail below.
  for (int i = 0; i < 200; ++i) big.SetString(PString().Setf("key%d", i), PString("some text to fill the file"));
  {
    ZunTest::ScopedFileFaults faults;
    // The three blocks fail the save at writing, renaming and opening the companion, whose name
    // starts with ~box.chump. here. Each fault ends with its block.
    faults.FailWritesAfter("~box.chump.", 100);
    EXPECT_FALSE(Save(big, "box.chump"));
  }
  {
    ZunTest::ScopedFileFaults faults;
    faults.FailRename("~box.chump.");
    EXPECT_FALSE(Save(big, "box.chump"));
  }
  {
    ZunTest::ScopedFileFaults faults;
    faults.FailOpen("~box.chump.");
    EXPECT_FALSE(Save(big, "box.chump"));
  }
  EXPECT_EQ(m_folder.ReadFile("box.chump"), before);
  // The whole folder is listed, so a companion left under another name would be noticed as well.
  EXPECT_EQ(FilesIn(""), (std::set<std::string>{"box.chump"}));
  EXPECT_FALSE(SaveSoupFile(big, PString(), PathOf("no/such/folder/box.txt")));
}

// A save writes only the file it names: the fixed companion is a name a
// user's file may have, and two soups of one stem would share it.
TEST_F(SoupFilesTest, SavingLeavesEveryNeighbourAlone) {
  ASSERT_TRUE(m_folder.WriteFile("d/report.tmp", "my notes"));
  ASSERT_TRUE(m_folder.WriteFile("d/foo.tmp", "other notes"));
  TDBTagHandle package;
  package.SetString(PString("kind"), PString("archive"));
  ASSERT_TRUE(Save(package, "d/report.cdp"));
  ASSERT_TRUE(Save(Soup(1), "d/foo.txt"));
  ASSERT_TRUE(Save(Soup(2), "d/foo.chump"));
  {
    ZunTest::ScopedFileFaults faults;
    faults.FailRename("~foo.txt.");
    EXPECT_FALSE(Save(Soup(3), "d/foo.txt"));
  }
  // The failed third save leaves no trace: there is no ~foo.txt. companion here, and foo.txt still
  // holds 1 below.
  EXPECT_EQ(FilesIn("d"), (std::set<std::string>{"report.tmp", "foo.tmp", "report.cdp", "foo.txt", "foo.chump"}));
  EXPECT_EQ(m_folder.ReadFile("d/report.tmp"), "my notes");
  EXPECT_EQ(m_folder.ReadFile("d/foo.tmp"), "other notes");
  TDBTagHandle text, binary;
  ASSERT_TRUE(Load(text, "d/foo.txt"));
  ASSERT_TRUE(Load(binary, "d/foo.chump"));
  EXPECT_EQ(text.GetInt(PString("a"), 0), 1);
  EXPECT_EQ(binary.GetInt(PString("a"), 0), 2);
}

// What LoadSoupFileWithRecovery makes of every state a save can leave.
TEST_F(SoupFilesTest, RecoveryMatrix) {
  // The differing values tell which file was read: 1 for the named file, 2 for the companion.
  // Recovery looks for the fixed name box.tmp, not the ~ names that SaveSoupFile's own companions
  // use.
  const std::string mainText = "value 1\r\n";
  const std::string tmpText = "value 2\r\n";
  enum State { kAbsent, kGood, kEmpty, kUnopenable };
  struct Case {
    const char* what;
    State main;
    State companion;
    bool result;
    int value;  // expected "value", 0: none
    bool mainLeft;
    bool companionLeft;
    int mainValueAfter;  // what the named file holds afterwards, 0: not checked
  } cases[] = {
      {"both good: main wins, companion goes", kGood, kGood, true, 1, true, false, 1},
      {"only the companion: it becomes the file", kAbsent, kGood, true, 2, true, false, 2},
      {"neither", kAbsent, kAbsent, false, 0, false, false, 0},
      {"truncated main, good companion: companion replaces it", kEmpty, kGood, true, 2, true, false, 2},
      {"unopenable main, good companion", kUnopenable, kGood, true, 2, true, false, 0},
      {"truncated main alone is kept", kEmpty, kAbsent, false, 0, true, false, 0},
      {"unopenable main alone is kept", kUnopenable, kAbsent, false, 0, true, false, 0},
      {"good main, truncated companion goes", kGood, kEmpty, true, 1, true, false, 1},
      {"both bad: both kept", kEmpty, kEmpty, false, 0, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZunTest::ScopedTempFolder folder;
    const FilePath name(folder.Join("box.tbox").c_str());
    if (c.main != kAbsent) {
      // An unopenable file gets good contents too; the fault set up below is what stops it from
      // opening.
      ASSERT_TRUE(folder.WriteFile("box.tbox", c.main == kEmpty ? "" : mainText));
    }
    if (c.companion != kAbsent) {
      ASSERT_TRUE(folder.WriteFile("box.tmp", c.companion == kEmpty ? "" : tmpText));
    }
    TDBTagHandle out;
    {
      // The fault ends with this block, since the check further down has to open box.tbox again.
      ZunTest::ScopedFileFaults faults;
      if (c.main == kUnopenable) faults.FailOpen("box.tbox");
      EXPECT_EQ(LoadSoupFileWithRecovery(PString(), name, out), c.result);
    }
    EXPECT_EQ(out.GetInt(PString("value"), 0), c.value);
    EXPECT_EQ(Zun::File::Exists(name), c.mainLeft);
    EXPECT_EQ(Zun::File::Exists(FilePath(folder.Join("box.tmp").c_str())), c.companionLeft);
    if (c.mainValueAfter) {
      TDBTagHandle after;
      // The form is passed in so that this check does not depend on how .tbox is mapped.
      ASSERT_TRUE(LoadSoupFile(after, PString(), name, "txt"));
      EXPECT_EQ(after.GetInt(PString("value"), 0), c.mainValueAfter);
    }
  }
}

// Kills the process at a chosen point of a save.
class KillAt : public Zun::FileFaultHook {
 public:
  enum Step { kMidWrite, kBeforeRename };
  explicit KillAt(Step step) : m_step(step) {}
  size_t AllowWrite(const char*, size_t bytes) override {
    // Bytes add up over calls: writes of 40 and 40 reach 80, over 64, so the second one kills.
    // SIGKILL cannot be caught, so no cleanup code runs and the files stay as they are.
    if (m_step == kMidWrite && (m_written += bytes) > 64) ::raise(SIGKILL);
    return bytes;
  }
  bool AllowRename(const char*, const char*) override {
    if (m_step == kBeforeRename) ::raise(SIGKILL);
    return true;
  }

 private:
  Step m_step;
  size_t m_written = 0;
};

enum class Kill { kMidWrite, kBeforeRename, kAfterSave };

// Saves a message box (text form) in a child process that is killed at the
// step; true when it died by SIGKILL.
bool SaveInChildKilledAt(const FilePath& path, const TDBTagHandle& soup, Kill kill) {
  // Output still buffered at the fork would exist in both processes and could be written twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    KillAt hook(kill == Kill::kMidWrite ? KillAt::kMidWrite : KillAt::kBeforeRename);
    // Set after the fork, the hook changes the child's copy of memory alone, and the parent keeps
    // its normal file handling. For kAfterSave the hook is built but not installed.
    if (kill != Kill::kAfterSave) Zun::File::SetFaultHook(&hook);
    SaveSoupFile(soup, PString(), path, "txt");
    // Reaching _exit means the kill point was missed; the parent then sees a normal exit and
    // returns false. _exit also keeps the child from running the remaining tests and exit
    // handlers.
    if (kill == Kill::kAfterSave) ::raise(SIGKILL);
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST_F(SoupFilesTest, SaveKilledBetweenStepsNeverLosesTheBox) {
  TDBTagHandle next;
  next.SetInt(PString("value"), 2);
  // About 480 characters of message text, enough to pass the 64 bytes at which kMidWrite strikes.
  for (int i = 0; i < 20; ++i) next.SetString(PString().Setf("message%d", i), PString("a message of some length"));
  struct Case {
    const char* what;
    bool oldFile;
    Kill kill;
    int value;  // what recovery then reads, 0: nothing
  } cases[] = {
      {"killed while writing the companion: the old box stands", true, Kill::kMidWrite, 1},
      {"killed before the move: the old box stands", true, Kill::kBeforeRename, 1},
      {"killed after the save: the new box", true, Kill::kAfterSave, 2},
      {"first save killed before the move: no box yet", false, Kill::kBeforeRename, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZunTest::ScopedTempFolder folder;
    const FilePath name(folder.Join("offline-inbox.tbox").c_str());
    if (c.oldFile) {
      ASSERT_TRUE(folder.WriteFile("offline-inbox.tbox", "value 1\r\n"));
    }
    ASSERT_TRUE(SaveInChildKilledAt(name, next, c.kill));
    TDBTagHandle out;
    // A value of 0 means that recovery must fail and leave no file under the name, as when the
    // first save dies before its rename.
    EXPECT_EQ(LoadSoupFileWithRecovery(PString(), name, out), c.value != 0);
    EXPECT_EQ(out.GetInt(PString("value"), 0), c.value);
    EXPECT_EQ(Zun::File::Exists(name), c.value != 0);
    EXPECT_FALSE(Zun::File::Exists(FilePath(folder.Join("offline-inbox.tmp").c_str())));
  }
}

TEST_F(SoupFilesTest, SoupTextGoesToTheLogAndToStandardOutput) {
  {
    ZunTest::ScopedLogCapture log;
    TDBTagHandle empty;
    empty.EnsureContainer();
    LogSoupText(empty);
    ASSERT_EQ(log.Count(), 1u);
    // rfind from position 0 can match only at the start, so this asks whether the text begins with
    // the UTF-8 byte order mark, which is there even for an empty soup.
    EXPECT_EQ(log.Lines()[0].text.rfind("\xEF\xBB\xBF", 0), 0u);
  }
  testing::internal::CaptureStdout();
  PrintSoupText(Soup(3));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("a"), std::string::npos);
  EXPECT_EQ(printed.rfind("\xEF\xBB\xBF", 0), 0u);
}

}  // namespace
