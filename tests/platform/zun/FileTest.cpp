/*
 * Runs File against a real temporary folder on a POSIX system, and often checks the outcome
 * through the folder helper so that File is not its own witness. Names given as a Path are
 * searched for in any case, while the OsPath calls take theirs exactly as written. Much of the
 * file fixes where that search has to stop, above all when files are made, renamed, replaced or
 * removed. The file system must tell case apart, since several tests put names such as a.txt and
 * A.txt side by side.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/zun/standard/File.h"
#include "platform/zun/standard/PathResolver.h"
#include "platform/zun/testkit/FileFaults.h"
#include "platform/zun/testkit/TempFolder.h"

namespace {

using Zun::File;
using Path = Zun::File::Path;

// Reads from the current position to the end, so a caller that has just written must seek back
// first. A short chunk is kept and the loop goes on; only a read of 0 ends it.
std::string ReadAll(File& f) {
  std::string out;
  char chunk[256];
  size_t n;
  while ((n = f.Read(chunk, sizeof chunk)) > 0) out.append(chunk, n);
  return out;
}

// The test framework builds a new fixture for each test, so every test starts with a temporary
// folder of its own.
class FileTest : public ::testing::Test {
 protected:
  Path At(const std::string& relative) const { return Path(temp.Join(relative).c_str()); }
  ZunTest::ScopedTempFolder temp;
};

// Folder, file name and separator each differ from the disk in some row. OsPath gives the name
// that was found, GetPath the one that was asked for.
TEST_F(FileTest, OpenFindsTheStoredCaseOfEveryFolderLevel) {
  ASSERT_TRUE(temp.WriteFile("DAVData/Foo.TXT", "definitions"));
  for (const char* name : {"DAVData/Foo.TXT", "davdata/foo.txt", "DAVData\\Foo.txt", "DAVDATA\\FOO.TXT"}) {
    File f;
    ASSERT_TRUE(f.Open(At(name), File::kRead)) << name;
    EXPECT_EQ(ReadAll(f), "definitions") << name;
    EXPECT_EQ(std::string(f.OsPath()), temp.Join("DAVData/Foo.TXT")) << name;
    EXPECT_STREQ(f.GetPath().c_str(), At(name).c_str());  // the path keeps the case it was given
    EXPECT_TRUE(File::Exists(At(name))) << name;
  }
}

// What a path names is judged as the system's stat judges it, links
// followed, whether the first look at the path told its type or not.
TEST_F(FileTest, ExistsAndMdJudgeWhatAPathNamesAsStatDoes) {
  ASSERT_TRUE(temp.WriteFile("Data/file.txt", "x"));
  ASSERT_TRUE(File::Md(At("Data/folder")));
  ASSERT_EQ(symlink(temp.Join("Data/file.txt").c_str(), temp.Join("Data/to-file").c_str()), 0);
  ASSERT_EQ(symlink(temp.Join("Data/folder").c_str(), temp.Join("Data/to-folder").c_str()), 0);
  // Nothing named Data/nothing is ever made. The link itself is an entry in the folder, yet
  // following it leads nowhere, so Exists and EntryExistsAsWritten differ on it.
  ASSERT_EQ(symlink(temp.Join("Data/nothing").c_str(), temp.Join("Data/dangling").c_str()), 0);
  struct Case {
    const char* path;
    bool exists;
    bool folder;  // Md succeeds
  };
  // A trailing slash asks for a folder, so Data/file.txt/ does not exist although the file does,
  // while a link to a folder passes with or without one.
  for (const Case& c : {Case{"Data/file.txt", true, false}, {"DATA/FILE.TXT", true, false},
                        {"Data/file.txt/", false, false}, {"Data/folder", true, true}, {"Data/folder/", true, true},
                        {"data/FOLDER", true, true}, {"Data/to-file", true, false}, {"Data/to-folder", true, true},
                        {"Data/to-folder/", true, true}, {"Data/dangling", false, false}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(File::Exists(At(c.path)), c.exists);
    // Md succeeds on a folder that is already there and fails where something else holds the name,
    // so no row makes anything that a later row could see.
    EXPECT_EQ(File::Md(At(c.path)), c.folder);
  }
  // As written: the name in the stored case only, a link whatever it names.
  EXPECT_TRUE(Zun::EntryExistsAsWritten(At("Data/file.txt").c_str()));
  EXPECT_FALSE(Zun::EntryExistsAsWritten(At("DATA/FILE.TXT").c_str()));
  EXPECT_TRUE(Zun::EntryExistsAsWritten(At("Data/dangling").c_str()));
  EXPECT_FALSE(Zun::EntryExistsAsWritten(""));
}

TEST_F(FileTest, MissingFileIsACleanFailure) {
  ASSERT_TRUE(temp.WriteFile("present.txt", "x"));
  File f;
  // Three ways to be missing: no such name, no such folder, and a file where the path needs a
  // folder.
  for (const char* name : {"absent.txt", "nofolder/present.txt", "present.txt/below"}) {
    EXPECT_FALSE(f.Open(At(name), File::kRead)) << name;
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.Handle(), -1);
    EXPECT_FALSE(File::Exists(At(name))) << name;
  }
  char buffer[4];
  // Calls on a File that is not open do nothing and return 0. Eof is true, so a loop that reads
  // until Eof also ends.
  EXPECT_EQ(f.Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(f.Write("x", 1), 0u);
  EXPECT_EQ(f.ReadLine(buffer, sizeof buffer), 0u);
  EXPECT_TRUE(f.Eof());
  EXPECT_FALSE(f.Open(Path(temp.Path().c_str()), File::kRead));  // a folder is not a file
}

// Both names match a search that ignores case, so the exact name has to be preferred; otherwise
// one of the two files could not be reached.
TEST_F(FileTest, ExactCaseWinsOverANearOne) {
  ASSERT_TRUE(temp.WriteFile("a.txt", "lower"));
  ASSERT_TRUE(temp.WriteFile("A.txt", "upper"));
  File f;
  ASSERT_TRUE(f.Open(At("a.txt"), File::kRead));
  EXPECT_EQ(ReadAll(f), "lower");
  // The File is still open from the lines above. Open may be called again without a Close, and
  // from then on reads come from the new file.
  ASSERT_TRUE(f.Open(At("A.txt"), File::kRead));
  EXPECT_EQ(ReadAll(f), "upper");
}

TEST_F(FileTest, NewFilesKeepTheGivenNameInsideExistingFolders) {
  ASSERT_TRUE(File::Md(At("UserData")));
  File f;
  // The folder is found under its stored name UserData, but the file has nothing to match yet and
  // so gets its name in the case given here.
  ASSERT_TRUE(f.Open(At("userdata/NewFile.TXT"), 769));
  EXPECT_EQ(f.Write("abc", 3), 3u);
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(temp.ReadFile("UserData/NewFile.TXT"), "abc");
  EXPECT_FALSE(File::Exists(At("userdata_")));

  // Creating "newfile.txt" again reuses the existing file and its name.
  ASSERT_TRUE(f.Open(At("USERDATA/newfile.txt"), 0x101));
  EXPECT_EQ(std::string(f.OsPath()), temp.Join("UserData/NewFile.TXT"));
  EXPECT_FALSE(f.Open(At("missing/new.txt"), 769));  // folders are not made on the way
}

// A caller that knows the folder's names opens exactly what it names, with
// no search for another case.
TEST_F(FileTest, OsPathsOpenExactlyAsGiven) {
  ASSERT_TRUE(temp.WriteFile("Data.txt", "old"));
  File f;
  // Data.txt would match in a search that ignores case. This call makes a second file, data.txt,
  // and leaves the old one untouched.
  ASSERT_TRUE(f.OpenOsPath(temp.Join("data.txt").c_str(), File::kCreate | File::kWrite));
  EXPECT_EQ(f.Write("new", 3), 3u);
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(temp.ReadFile("Data.txt"), "old");
  EXPECT_EQ(temp.ReadFile("data.txt"), "new");
  // Two names on disk now differ from this one only in case, and neither is taken.
  EXPECT_FALSE(f.OpenOsPath(temp.Join("DATA.TXT").c_str(), File::kRead));
  EXPECT_FALSE(f.OpenOsPath("", File::kRead));
}

TEST_F(FileTest, CreateEmptiesAFileWhileWriteKeepsIt) {
  ASSERT_TRUE(temp.WriteFile("data.bin", "0123456789"));
  File f;
  // Without kCreate the content stays, and the write replaces just the first two bytes: 0123456789
  // becomes ab23456789.
  ASSERT_TRUE(f.Open(At("data.bin"), File::kRead | File::kWrite));
  EXPECT_EQ(f.Write("ab", 2), 2u);
  // The write left the position at 2, so reading the whole file needs a return to the start.
  EXPECT_EQ(f.Seek(0, 0), 0);
  EXPECT_EQ(ReadAll(f), "ab23456789");
  // 257 is the same number as the 0x101 used earlier. It empties the file on opening, so three
  // bytes remain and not ten.
  ASSERT_TRUE(f.Open(At("data.bin"), 257));
  EXPECT_EQ(f.Write("xyz", 3), 3u);
  f.Close();
  EXPECT_EQ(temp.ReadFile("data.bin"), "xyz");

  // An exclusive create never empties what is there, and says why it failed.
  File::ClearLastFailure();
  EXPECT_FALSE(f.OpenOsPath(temp.Join("data.bin").c_str(), File::kCreate | File::kWrite | File::kExclusive));
  // The system's own wording for a name that is taken. The record was cleared before the open, so
  // the text can only come from that call.
  EXPECT_STREQ(File::LastFailure(), "File exists");
  EXPECT_EQ(temp.ReadFile("data.bin"), "xyz");
  ASSERT_TRUE(f.OpenOsPath(temp.Join("fresh.bin").c_str(), File::kCreate | File::kWrite | File::kExclusive));
  EXPECT_EQ(f.Write("new", 3), 3u);
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(temp.ReadFile("fresh.bin"), "new");
  EXPECT_TRUE(File::UnlinkOsPath(temp.Join("fresh.bin").c_str()));
  EXPECT_FALSE(File::Exists(At("fresh.bin")));
  ASSERT_TRUE(File::Md(At("folder")));
  EXPECT_FALSE(File::UnlinkOsPath(temp.Join("folder").c_str()));  // never a folder
  EXPECT_TRUE(File::Exists(At("folder")));
}

TEST_F(FileTest, ReadLineKeepsLineEndsAndEofFollowsThePosition) {
  ASSERT_TRUE(temp.WriteFile("batch.txt", "one\r\ntwo\nthree"));
  File f;
  ASSERT_TRUE(f.Open(At("batch.txt"), 16));
  char line[512];
  std::vector<std::string> lines;
  // Eof is asked after each read, so the last line is delivered even though no line end follows
  // it.
  do {
    f.ReadLine(line, sizeof line);
    lines.emplace_back(line);
  } while (!f.Eof());
  EXPECT_EQ(lines, (std::vector<std::string>{"one\r\n", "two\n", "three"}));

  ASSERT_TRUE(temp.WriteFile("two-lines.txt", "a\nb\n"));
  ASSERT_TRUE(f.Open(At("two-lines.txt"), 16));
  // The returned length counts the line end but not the terminating zero: "a\n" gives 2.
  EXPECT_EQ(f.ReadLine(line, sizeof line), 2u);
  EXPECT_FALSE(f.Eof());
  EXPECT_EQ(f.ReadLine(line, sizeof line), 2u);
  // Eof looks at the position and turns true once the last byte is read, unlike feof in C, which
  // first needs a read that fails.
  EXPECT_TRUE(f.Eof());  // no further empty line is seen

  ASSERT_TRUE(temp.WriteFile("empty.txt", ""));
  ASSERT_TRUE(f.Open(At("empty.txt"), 16));
  EXPECT_TRUE(f.Eof());
  EXPECT_EQ(f.ReadLine(line, sizeof line), 0u);
  // The buffer still held "b\n" from the file before, so ReadLine must write an empty string even
  // when it returns 0.
  EXPECT_STREQ(line, "");

  ASSERT_TRUE(temp.WriteFile("long.txt", "abcdefg\n"));
  ASSERT_TRUE(f.Open(At("long.txt"), 16));
  // Room for 4 holds three characters and the terminating zero, so the 8 characters arrive as 3, 3
  // and 2. Only the last piece ends in a line end, which is how a caller can tell that the line is
  // complete.
  EXPECT_EQ(f.ReadLine(line, 4), 3u);  // a long line comes in pieces
  EXPECT_STREQ(line, "abc");
  EXPECT_EQ(f.ReadLine(line, 4), 3u);
  EXPECT_STREQ(line, "def");
  EXPECT_EQ(f.ReadLine(line, 4), 2u);
  EXPECT_STREQ(line, "g\n");
}

TEST_F(FileTest, ItemReadsTakeWholeItemsAndSeeksReport) {
  ASSERT_TRUE(temp.WriteFile("ten.bin", "0123456789"));
  File f;
  ASSERT_TRUE(f.Open(At("ten.bin"), 32));
  EXPECT_EQ(f.Length(), 10);
  char items[12] = {};
  // Ten bytes hold two whole items of 4. The position stops at 8, so the two bytes left over are
  // not lost to the next read.
  EXPECT_EQ(f.Read(items, 4, 3), 2u);
  EXPECT_EQ(f.Tell(), 8);
  // The second argument picks the base: 0 the start, 1 the current position, 2 the end. So 10 - 3
  // gives 7, and 7 + 1 gives 8.
  EXPECT_EQ(f.Seek(-3, 2), 7);
  EXPECT_EQ(f.Seek(1, 1), 8);
  // A seek to before the start returns -1 and leaves the position at 8, as the next read shows by
  // getting the last two bytes.
  EXPECT_EQ(f.Seek(-1, 0), -1);
  EXPECT_EQ(f.Read(items, 1, 5), 2u);
  EXPECT_TRUE(f.Eof());
  EXPECT_GE(f.Handle(), 0);
}

// Two descriptions whose names differ only in case, as a texture conversion
// moves them: each is renamed away and back and its output removed without
// touching the other's, while opening still finds either in any case.
TEST_F(FileTest, NamesThatDifferInCaseAreTwoFilesToRenameAndRemove) {
  ASSERT_TRUE(temp.WriteFile("Art/wall.texture.txt", "lower"));
  ASSERT_TRUE(temp.WriteFile("Art/wall.Texture.txt", "upper"));
  ASSERT_TRUE(temp.WriteFile("Art/wall.texture", "lower output"));
  // Only wall.texture is on disk. The folder may be named in any case, but the last name must
  // match exactly, or this call would remove the output of the other description.
  EXPECT_FALSE(File::Unlink(At("art/wall.Texture")));
  EXPECT_EQ(temp.ReadFile("Art/wall.texture"), "lower output");

  EXPECT_TRUE(File::Rename(At("art/wall.Texture.txt"), At("ART/wall.convert-tex.txt")));
  EXPECT_FALSE(File::Rename(At("Art/wall.texture.txt"), At("Art/wall.convert-tex.txt")));  // taken
  // The file is there as wall.convert-tex.txt. The source of a rename, like a name to unlink,
  // needs its exact case.
  EXPECT_FALSE(File::Rename(At("Art/wall.Convert-Tex.txt"), At("Art/wall.Texture.txt")));  // no such name
  EXPECT_TRUE(File::Rename(At("Art/wall.convert-tex.txt"), At("Art/wall.Texture.txt")));
  EXPECT_EQ(temp.ReadFile("Art/wall.Texture.txt"), "upper");
  EXPECT_EQ(temp.ReadFile("Art/wall.texture.txt"), "lower");

  // A texture made for wall.Texture.txt takes its own name; a content save
  // updates the file it names in any case.
  ASSERT_TRUE(temp.WriteFile("Art/made", "upper output"));
  // ReplaceExact does not take wall.texture for its target, so a second output appears beside it
  // under the name given.
  EXPECT_TRUE(File::ReplaceExact(At("art/made"), At("art/wall.Texture")));
  EXPECT_EQ(temp.ReadFile("Art/wall.Texture"), "upper output");
  EXPECT_EQ(temp.ReadFile("Art/wall.texture"), "lower output");
  ASSERT_TRUE(temp.WriteFile("Art/saved", "saved"));
  // No file has this exact name and two match without regard to case. The capital T sorts before
  // the small t in byte order, so wall.Texture.txt receives the content.
  EXPECT_TRUE(File::Replace(At("art/saved"), At("art/WALL.TEXTURE.TXT")));
  EXPECT_EQ(temp.ReadFile("Art/wall.Texture.txt"), "saved");  // the first match in byte order
  EXPECT_EQ(temp.ReadFile("Art/wall.texture.txt"), "lower");

  EXPECT_TRUE(File::Exists(At("ART/WALL.TEXTURE")));
  File f;
  EXPECT_TRUE(f.Open(At("art/Wall.TEXTURE"), File::kRead));
}

TEST_F(FileTest, FolderOperations) {
  ASSERT_TRUE(File::Md(At("Data")));
  // Data is reused and the two missing levels below it are made in one call, so no separate DATA
  // appears.
  ASSERT_TRUE(File::Md(At("DATA/sub/inner")));  // existing levels are found in any case
  EXPECT_TRUE(File::Exists(At("Data/sub/inner")));
  EXPECT_FALSE(File::Exists(At("DATA_")));
  EXPECT_TRUE(File::Md(At("data/SUB")));  // an existing folder is fine

  ASSERT_TRUE(temp.WriteFile("Data/sub/file.txt", "f"));
  EXPECT_FALSE(File::Md(At("Data/sub/file.txt")));  // a file is no folder
  // Unlink is for files and Prune for folders; each refuses the other kind and leaves it in place.
  EXPECT_FALSE(File::Unlink(At("Data/sub")));
  EXPECT_FALSE(File::Prune(At("Data/sub/file.txt")));

  ASSERT_TRUE(temp.WriteFile("local/x.txt", "old"));
  ASSERT_TRUE(File::Md(At("UserData/local")));
  EXPECT_FALSE(File::Rename(At("local"), At("UserData/local")));  // the target exists
  EXPECT_FALSE(File::Rename(At("nothing"), At("UserData/nothing")));
  // A rename may move a file to another folder. The folders are matched in any case, while the new
  // name Y.txt is stored as given.
  EXPECT_TRUE(File::Rename(At("LOCAL/x.txt"), At("userdata/local/Y.txt")));
  EXPECT_EQ(temp.ReadFile("UserData/local/Y.txt"), "old");
  // A search for the target in any case would find the source itself. That must not count as a
  // name already taken.
  EXPECT_TRUE(File::Rename(At("UserData/local/Y.txt"), At("UserData/local/y.TXT")));  // case only
  EXPECT_EQ(temp.ReadFile("UserData/local/y.TXT"), "old");

  EXPECT_FALSE(File::Unlink(At("userdata/LOCAL/Y.txt")));  // the name in another case is no other file's
  EXPECT_TRUE(File::Unlink(At("userdata/LOCAL/y.TXT")));
  EXPECT_FALSE(File::Exists(At("UserData/local/y.TXT")));
  EXPECT_FALSE(File::Prune(At("data")));  // another folder's name: nothing goes
  EXPECT_TRUE(File::Exists(At("Data/sub/file.txt")));
  // Prune removes the folder with all it holds, here file.txt and the folder inner.
  EXPECT_TRUE(File::Prune(At("DATA/sub")));  // the folders above are found in any case
  EXPECT_TRUE(File::Exists(At("Data")));
  EXPECT_TRUE(File::Prune(At("Data")));
  EXPECT_FALSE(File::Exists(At("Data")));
  // The folder is already gone, and pruning it again reports failure.
  EXPECT_FALSE(File::Prune(At("Data")));

  Path cwd;
  ASSERT_TRUE(File::GetCwd(cwd));
  EXPECT_TRUE(cwd.IsAbsolute());
}

TEST_F(FileTest, ReplacePutsAFileInPlaceOfAnother) {
  ASSERT_TRUE(temp.WriteFile("Out/Lib.gsl", "old"));
  ASSERT_TRUE(temp.WriteFile("Out/lib.tmp", "new"));
  // Here the target is looked up in any case, so the content lands in Lib.gsl and no LIB.GSL is
  // made. The source is moved, not copied.
  EXPECT_TRUE(File::Replace(At("out/lib.tmp"), At("OUT/LIB.GSL")));  // the file on disk keeps its name
  EXPECT_EQ(temp.ReadFile("Out/Lib.gsl"), "new");
  EXPECT_FALSE(File::Exists(At("Out/lib.tmp")));
  ASSERT_TRUE(temp.WriteFile("Out/second.tmp", "2"));
  EXPECT_TRUE(File::Replace(At("Out/second.tmp"), At("Out/fresh.gsl")));  // no target yet
  EXPECT_EQ(temp.ReadFile("Out/fresh.gsl"), "2");

  EXPECT_FALSE(File::Replace(At("Out/missing.tmp"), At("Out/Lib.gsl")));
  ASSERT_TRUE(File::Md(At("Out/folder.gsl")));
  ASSERT_TRUE(temp.WriteFile("Out/third.tmp", "3"));
  EXPECT_FALSE(File::Replace(At("Out/third.tmp"), At("Out/folder.gsl")));  // never a folder
  ZunTest::ScopedFileFaults faults;
  // Part of a name is enough to select the renames that fail, here that of third.tmp. When the
  // rename fails the old content of Lib.gsl must still be whole.
  faults.FailRename("third");
  EXPECT_FALSE(File::Replace(At("Out/third.tmp"), At("Out/Lib.gsl")));
  EXPECT_EQ(temp.ReadFile("Out/Lib.gsl"), "new");
}

// The saves a killed process left are looked for where SaveName puts them:
// beside the file a save replaces (a link's target), under the name the
// saver gave. Only those of ended processes go.
TEST_F(FileTest, SavesOfEndedProcessesGoFromWhereSaveNamePutsThem) {
  ASSERT_TRUE(temp.WriteFile("Out/Lib.gsl", "old"));
  ASSERT_TRUE(temp.WriteFile("Real/target.gsl", "old"));
  ASSERT_EQ(symlink(temp.Join("Real/target.gsl").c_str(), temp.Join("Out/link.gsl").c_str()), 0);
  struct Case {
    const char* given;
    const char* folder;  // as on disk
    const char* name;    // in the save's name
  };
  // This process is running, so a save that carries its id may still be in use and has to stay.
  const std::string own = std::to_string(getpid());
  // The save takes the file name as the caller wrote it, so LIB.GSL appears in the save's name
  // though the disk has Lib.gsl. For a link both folder and name come from its target, and a file
  // that does not exist yet works too.
  for (const Case& c : {Case{"Out/Lib.gsl", "Out", "Lib.gsl"}, {"out/LIB.GSL", "Out", "LIB.GSL"},
                        {"Out/link.gsl", "Real", "target.gsl"}, {"Out/new.gsl", "Out", "new.gsl"}}) {
    SCOPED_TRACE(c.given);
    const Path save = File::SaveName(At(c.given));
    const std::string prefix = std::string("~") + c.name + ".";
    ASSERT_EQ(std::string(save.GetFileName()).compare(0, prefix.size(), prefix), 0) << save.c_str();
    const std::string folder = std::string(c.folder) + "/";
    // The number stands where the process id goes and is far above the ids Linux hands out, so no
    // running process can own this save.
    const std::string ended = folder + prefix + "2147483646-1.save";
    const std::string ours = folder + prefix + own + "-1.save";
    // This save is from an ended process as well, but it belongs to another file. Only the name
    // between the tilde and the id protects it.
    const std::string another = folder + "~another.gsl.2147483646-1.save";
    for (const std::string& left : {ended, ours, another}) ASSERT_TRUE(temp.WriteFile(left, "half"));
    EXPECT_EQ(File::RemoveEndedSavesOf(At(c.given)), 1u);
    EXPECT_FALSE(File::Exists(At(ended)));
    EXPECT_TRUE(File::Exists(At(ours)));
    EXPECT_TRUE(File::Exists(At(another)));
    // Three of the rows use the folder Out, so the saves that were kept are removed before the
    // next row writes its own.
    for (const std::string& left : {ours, another}) ASSERT_TRUE(File::Unlink(At(left)));
  }
}

TEST_F(FileTest, FindListsMatchesSortedByName) {
  for (const char* name : {"lib/b.gsl", "lib/A.GSL", "lib/c.txt", "lib/sub/deep.gsl", "lib/noext"})
    ASSERT_TRUE(temp.WriteFile(name, "12345"));
  // Collects the names in the order Next gives them and marks folders with a slash, so one
  // comparison covers order, names and kind.
  const auto list = [&](const char* pattern) {
    std::vector<std::string> names;
    File::Find find;
    EXPECT_TRUE(find.Open(At(pattern))) << pattern;
    while (find.Next()) names.emplace_back(std::string(find.Name()) + (find.IsDirectory() ? "/" : ""));
    return names;
  };
  // The pattern ignores case as well, so *.gsl finds A.GSL. The search stays in the one folder and
  // does not list sub/deep.gsl.
  EXPECT_EQ(list("LIB/*.gsl"), (std::vector<std::string>{"A.GSL", "b.gsl"}));
  EXPECT_EQ(list("lib/*"), (std::vector<std::string>{"A.GSL", "b.gsl", "c.txt", "noext", "sub/"}));
  // As on Windows, *.* also matches names without a dot, such as noext and sub.
  EXPECT_EQ(list("lib/*.*"), (std::vector<std::string>{"A.GSL", "b.gsl", "c.txt", "noext", "sub/"}));
  EXPECT_EQ(list("lib/?.t*"), (std::vector<std::string>{"c.txt"}));

  File::Find find;
  ASSERT_TRUE(find.Open(At("lib/c.*")));
  ASSERT_TRUE(find.Next());
  // Each file was written with the five characters 12345.
  EXPECT_EQ(find.Size(), 5u);
  EXPECT_FALSE(find.Next());
  // A folder that does not exist makes Open itself fail.
  EXPECT_FALSE(find.Open(At("missing/*")));
}

TEST_F(FileTest, LocationWordsNameFolders) {
  ASSERT_TRUE(temp.WriteFile("Scripts/core.gs", "script"));
  // Ties a word to a folder, so that later calls can give the word and a path below that folder.
  // The words ignore case, which is why the next line finds this one taken.
  ASSERT_TRUE(File::Subst("scripts-test", At("Scripts/")));
  EXPECT_FALSE(File::Subst("SCRIPTS-TEST", At("elsewhere")));  // taken, not forced
  const Zun::PString word("scripts-test");
  File f;
  // The path is looked up below the word's folder with the same search in any case, so CORE.gs
  // opens core.gs.
  ASSERT_TRUE(f.Open(word, Path("CORE.gs"), 16));
  EXPECT_EQ(ReadAll(f), "script");
  EXPECT_TRUE(File::Exists(word, Path("core.gs")));
  File::Find find;
  ASSERT_TRUE(find.Open(Path("*.gs"), word));
  EXPECT_EQ(find.Count(), 1u);
  EXPECT_FALSE(f.Open(Zun::PString("no-such-word"), Path("core.gs"), 16));
  // The words belong to the File class and not to one object, so the word would outlast this test
  // if it were not taken back.
  EXPECT_TRUE(File::Unsubst("scripts-test"));
  EXPECT_FALSE(File::Exists(word, Path("core.gs")));
}

TEST_F(FileTest, InjectedFaultsReachTheCaller) {
  ZunTest::ScopedFileFaults faults;
  faults.FailWritesAfter("short.bin", 4);
  faults.FailOpen("locked.txt");
  faults.FailRename("stuck");
  File f;
  ASSERT_TRUE(f.Open(At("short.bin"), 769));
  // Four bytes fit before the fault sets in, so the write is short; later writes to the file give
  // 0. Callers must compare the count with what they asked for.
  EXPECT_EQ(f.Write("0123456789", 10), 4u);
  EXPECT_EQ(f.Write("x", 1), 0u);
  EXPECT_FALSE(f.WriteLine("more"));
  f.Close();
  EXPECT_EQ(temp.ReadFile("short.bin"), "0123");
  EXPECT_FALSE(f.Open(At("locked.txt"), 769));
  // The refused open must not leave an empty file behind.
  EXPECT_FALSE(File::Exists(At("locked.txt")));
  ASSERT_TRUE(temp.WriteFile("stuck.txt", "s"));
  EXPECT_FALSE(File::Rename(At("stuck.txt"), At("moved.txt")));
  // The five are the short write, the write and the line after it, the open and the rename.
  EXPECT_EQ(faults.Refusals(), 5u);
}

}  // namespace
