/*
 * Checks path handling as work on text alone, without looking at the disk. A table runs one edit
 * per row on a fresh Path and compares the text it leaves; a second test asks for names,
 * extensions and absoluteness, and a third decides whether a name joined to a folder can climb out
 * of it. Backslashes are accepted as separators on input, while the results use the forward slash.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/zun/standard/File.h"

namespace {

using Path = Zun::File::Path;

struct Case {
  const char* name;
  const char* input;
  // Edits the path in place. The MakeRelativeTo rows check the returned bool in here, since the
  // loop sees only the text.
  std::function<void(Path&)> op;
  const char* expected;
};

// Normalize lets a ".." cancel the folder before it and keeps one that has nothing to cancel: in
// ../a/../../b the a goes with the next "..", which leaves ../../b. Below the root such a ".." is
// dropped instead, so /../a becomes /a.
TEST(FilePath, OperationsOnText) {
  // The database row shows calls in a chain: DelName gives /opt/k/bin/, PrevDir /opt/k/ and
  // AddPath /opt/k/assets.tdx. MakeRelativeTo ignores case and the kind of slash but compares
  // whole folder names, so /root/local is no parent of /root/local2/x, and a refusal leaves the
  // path as it was.
  const Case cases[] = {
      {"normalize turns back slashes", "a\\b\\c.txt", [](Path& p) { p.Normalize(); }, "a/b/c.txt"},
      {"normalize folds dots", "/x/./y//z/../w/", [](Path& p) { p.Normalize(); }, "/x/y/w/"},
      {"normalize keeps leading ..", "../a/../../b", [](Path& p) { p.Normalize(); }, "../../b"},
      {"normalize stops at the root", "/../a", [](Path& p) { p.Normalize(); }, "/a"},
      {"forward slashes to the system's", "a\\b/c", [](Path& p) { p.ReplaceForwardSlashes(); }, "a/b/c"},
      {"back slashes", "09731AC6\\c:\\data", [](Path& p) { p.ReplaceBackSlashes(); }, "09731AC6/c:/data"},
      {"lower case", "UserData/Local", [](Path& p) { p.ToLower(); }, "userdata/local"},
      {"del slash", "a/b//", [](Path& p) { p.DelSlash(); }, "a/b"},
      {"del slash keeps the root", "/", [](Path& p) { p.DelSlash(); }, "/"},
      {"del name", "/opt/k/bin/KorvexUtil", [](Path& p) { p.DelName(); }, "/opt/k/bin/"},
      {"del name of a folder path", "a/b/", [](Path& p) { p.DelName(); }, "a/b/"},
      {"prev dir after del name", "/opt/k/bin/", [](Path& p) { p.PrevDir(); }, "/opt/k/"},
      {"prev dir without trailing slash", "/opt/k/bin", [](Path& p) { p.PrevDir(); }, "/opt/k/"},
      {"prev dir of a name", "bin", [](Path& p) { p.PrevDir(); }, ""},
      {"prev dir of the root", "/", [](Path& p) { p.PrevDir(); }, "/"},
      {"database path", "/opt/k/bin/KorvexUtil",
       [](Path& p) { p.DelName().PrevDir().AddPath("assets.tdx"); }, "/opt/k/assets.tdx"},
      {"add path inserts one separator", "a", [](Path& p) { p.AddPath("b"); }, "a/b"},
      {"add path drops a doubled one", "a/", [](Path& p) { p.AddPath("/b"); }, "a/b"},
      {"add path to empty", "", [](Path& p) { p.AddPath("b"); }, "b"},
      {"add appends text", "folder", [](Path& p) { p.Add(".ja"); }, "folder.ja"},
      {"set ext replaces", "tex/a.tga.txt", [](Path& p) { p.SetExt("jpg"); }, "tex/a.tga.jpg"},
      {"set ext adds", "UserData/local", [](Path& p) { p.SetExt(".ja"); }, "UserData/local.ja"},
      {"set ext none removes", "a.b/c.txt", [](Path& p) { p.SetExt(nullptr); }, "a.b/c"},
      {"set ext ignores folder dots", "a.b/c", [](Path& p) { p.SetExt(""); }, "a.b/c"},
      {"extract first path", "/one/two/three.im", [](Path& p) { p.ExtractFirstPath(); }, "two/three.im"},
      {"make relative", "/Root/UserData\\local/abc/config.txt",
       [](Path& p) { EXPECT_TRUE(p.MakeRelativeTo("/root/userdata/")); }, "local/abc/config.txt"},
      {"make relative of the folder itself", "/root/local", [](Path& p) { EXPECT_TRUE(p.MakeRelativeTo("/root/local")); },
       ""},
      {"make relative refuses a name prefix", "/root/local2/x",
       [](Path& p) { EXPECT_FALSE(p.MakeRelativeTo("/root/local")); }, "/root/local2/x"},
  };
  for (const Case& c : cases) {
    Path p(c.input);
    c.op(p);
    EXPECT_STREQ(p.c_str(), c.expected) << c.name;
  }
}

TEST(FilePath, QueriesOnText) {
  const Path file("Meshes\\Body.LM.txt");
  EXPECT_STREQ(file.GetFileName(), "Body.LM.txt");
  // The extension is what follows the last dot of the file name, without that dot. IsExt takes it
  // with or without the dot and in any case; an empty one asks whether there is none, and a dot in
  // a folder name does not count.
  EXPECT_STREQ(file.GetExt(), "txt");
  EXPECT_TRUE(file.IsExt("TXT"));
  EXPECT_TRUE(file.IsExt(".txt"));
  EXPECT_FALSE(file.IsExt("lm"));
  EXPECT_STREQ(Path("a.dir/noext").GetExt(), "");
  EXPECT_TRUE(Path("a.dir/noext").IsExt(""));
  EXPECT_STREQ(Path("a/b/").GetFileName(), "");

  // The first call moves "one" into first and leaves "two" in p. With no separator left the second
  // call returns false and p keeps its text.
  Path p("one/two");
  Path first;
  EXPECT_TRUE(p.ExtractFirstPath(&first));
  EXPECT_STREQ(first.c_str(), "one");
  EXPECT_FALSE(p.ExtractFirstPath(&first));  // no separator left
  EXPECT_STREQ(p.c_str(), "two");

  EXPECT_TRUE(Path("/usr").IsAbsolute());
  EXPECT_TRUE(Path("C:\\x").IsAbsolute());
  EXPECT_TRUE(Path("\\\\server\\share").IsAbsolute());
  EXPECT_FALSE(Path("local/x").IsAbsolute());
}

// A joined name starting with a separator stays below the folder (AddPath
// keeps it from the root); only a climb past where it starts leaves.
TEST(FilePath, JoinedNameStaysInFolder) {
  // Only a part that is exactly ".." climbs, so ..x and a..b.png are ordinary names. A climb is
  // fine while it undoes an earlier step down: a/b/../../c goes to levels 1, 2, 1, 0 and ends
  // inside.
  for (const char* name : {"", "x.tga", "/x.tga", "\\x.tga", "ok/../y.tga", "./a/./b.tga", "a//b.tga", "c:x.tga",
                           "images/a..b.png", "..x/y", "a/b/../../c"})
    EXPECT_TRUE(Zun::JoinedNameStaysInFolder(name)) << name;
  // Going above the start once is enough to be refused, whatever follows: sub/../../x.tga goes to
  // 1, 0 and then -1. A "." adds no level that a later ".." could use up.
  for (const char* name : {"..", "../x.tga", "..\\x.tga", "/../x.tga", "sub/../../x.tga", "./../x.tga", "a/../..",
                           "a\\..\\..\\b\\x.tga"})
    EXPECT_FALSE(Zun::JoinedNameStaysInFolder(name)) << name;
  // Null counts as an empty name, which adds nothing to the folder.
  EXPECT_TRUE(Zun::JoinedNameStaysInFolder(nullptr));
}

}  // namespace
