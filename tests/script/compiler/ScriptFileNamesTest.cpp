/*
 * Pins down how a script path becomes a bare name, a library file name and a library id. Stripping
 * the directory leaves letter case alone; the library name is also lower-cased and has a ".gse"
 * ending cut to ".gs". The id pairs a CRC of the source text with a CRC of that name, so the same
 * text keeps its id under another folder or either extension.
 */
#include "script/compiler/ScriptFileNames.h"

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/compression/CRC32.h"

namespace {

// The cut falls after the last '/', '\' or ':', whichever comes latest, so "/abs/mixed\sep/x.gse"
// gives "x.gse" and a path ending in a separator gives an empty name.
TEST(ScriptFileNamesTest, StripDirectoryKeepsOnlyTheName) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"lib.gs", "lib.gs"},
      {"scripts/lib.gs", "lib.gs"},
      {"C:\\Korvex\\Scripts\\Lib.GS", "Lib.GS"},
      {"c:lib.gs", "lib.gs"},
      {"/abs/mixed\\sep/x.gse", "x.gse"},
      {"folder/", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const Zun::String path(c.path);
    EXPECT_STREQ(StripDirectoryFromPath(path).c_str(), c.name) << c.path;
    EXPECT_STREQ(path.c_str(), c.path);  // the argument is left alone
  }
}

TEST(ScriptFileNamesTest, LibraryFileNameIsBareLowerCaseAndPlain) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"MyLib.gs", "mylib.gs"},
      {"Scripts\\MyLib.GSE", "mylib.gs"},
      {"/content/asset/Engine.gse", "engine.gs"},
      // Only a ".gse" extension is shortened: other names ending in 'e' keep it.
      {"route", "route"},
      {"table.gsl", "table.gsl"},
      {"probe.txe", "probe.txe"},
      {"x.gs", "x.gs"},
      {".gse", ".gs"},
  };
  for (const auto& c : cases) EXPECT_STREQ(ScriptLibraryFileName(c.path).c_str(), c.name) << c.path;
  EXPECT_STREQ(ScriptLibraryFileName(nullptr).c_str(), "");
}

TEST(ScriptFileNamesTest, ScrambledExtensionIsRecognisedInAnyCase) {
  EXPECT_TRUE(HasScrambledScriptExtension("a/b.gse"));
  EXPECT_TRUE(HasScrambledScriptExtension("B.GsE"));
  EXPECT_FALSE(HasScrambledScriptExtension("b.gs"));
  // The extension has to end the whole path; here ".gse" belongs to a folder.
  EXPECT_FALSE(HasScrambledScriptExtension("x.gse/inner"));
  EXPECT_FALSE(HasScrambledScriptExtension("gse"));
  EXPECT_FALSE(HasScrambledScriptExtension(nullptr));
}

TEST(ScriptFileNamesTest, LibraryIdIgnoresFoldersCaseAndScrambledForm) {
  const char* text = "class A {};";
  const GSLibraryId plain = MakeScriptLibraryId(text, std::strlen(text), "a.gs");
  EXPECT_EQ(plain.sourceCrc, ComputeCRC32(text, std::strlen(text)));
  // Four bytes: the name is hashed without its terminating zero.
  EXPECT_EQ(plain.nameCrc, ComputeCRC32("a.gs", 4));
  for (const char* path : {"A.GS", "folder/a.gse", "C:\\Scripts\\A.gse"}) {
    const GSLibraryId id = MakeScriptLibraryId(text, std::strlen(text), path);
    EXPECT_EQ(id.sourceCrc, plain.sourceCrc) << path;
    EXPECT_EQ(id.nameCrc, plain.nameCrc) << path;
  }
}

}  // namespace
