/*
 * Exercises the text format that ConfigParser turns into a tree of ConfigData and writes back out.
 * A test hands text to the parser and, on kOk, walks the tree from GetRoot with the call operator,
 * by name and index, reading values as text or through the stream operators. Bad input is judged
 * by its result code, its line number and a null root. A written tree has to parse back to the
 * same text, which ties Write and Parse together.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/zun/standard/ConfigData.h"
#include "platform/zun/standard/ConfigParser.h"
#include "platform/zun/testkit/TempFolder.h"

namespace {

using Zun::ConfigData;
using Zun::ConfigParser;

int Parse(ConfigParser& parser, const std::string& text) { return parser.Parse(text.data(), text.size()); }

// One text holds many of the accepted forms: a UTF-8 byte order mark, both kinds of line end,
// comments on their own and after a value, quoted and bare values, and a name in capitals. With
// the C++ escapes taken off, the last line reads path "C:\meshes\new.im" "say \"hi\""
// "back\\slash".
const char kDescription[] =
    "\xEF\xBB\xBF# level-of-detail description\r\n"
    "version 1.0\r\n"
    "mesh 10 {\r\n"
    "  name \"lod 0.im\"   # trailing comment\r\n"
    "}\r\n"
    "mesh 50 {\n"
    "  name lod1.im\n"
    "}\n"
    "mesh Collision {\n"
    "  NAME col.im\n"
    "  animated yes\n"
    "}\n"
    "Offset 2.5\n"
    "path \"C:\\meshes\\new.im\" \"say \\\"hi\\\"\" \"back\\\\slash\"\n";

// Three items share the name mesh, so the index picks among them in text order. The words between
// an item's name and its brace are its own values, as Collision is, while the lines inside the
// braces become its children.
TEST(ConfigParserTest, ItemsValuesAndChildrenKeepTheirOrder) {
  ConfigParser parser;
  ASSERT_EQ(Parse(parser, kDescription), ConfigParser::kOk) << parser.ErrorText();
  const ConfigData& root = *parser.GetRoot();
  EXPECT_EQ(parser.GetVersion(), 1.0f);
  EXPECT_EQ(root.Count("mesh"), 3u);
  EXPECT_STREQ(root("mesh", 0)("name").Value(0).c_str(), "lod 0.im");
  EXPECT_STREQ(root("mesh", 1)("name").Value(0).c_str(), "lod1.im");
  EXPECT_STREQ(root("MESH", 2).Value(0).c_str(), "Collision");
  EXPECT_STREQ(root("mesh", 2)("name").Value(0).c_str(), "col.im");  // names ignore case
  bool animated = false;
  root("mesh", 2)("animated") >> animated;
  EXPECT_TRUE(animated);
  const ConfigData& path = root("path");
  ASSERT_EQ(path.NumValues(), 3u);
  EXPECT_STREQ(path.Value(0).c_str(), "C:\\meshes\\new.im");  // a lone backslash is plain text
  EXPECT_STREQ(path.Value(1).c_str(), "say \"hi\"");
  EXPECT_STREQ(path.Value(2).c_str(), "back\\slash");
}

// A lookup that finds nothing still gives an item that can be searched and read, so root("mesh",
// 7)("name") works although the indexes end at 2. Reading from it leaves the variable alone, which
// lets a caller set a default first and then read over it.
TEST(ConfigParserTest, AbsentItemsChainToNullAndKeepDefaults) {
  ConfigParser parser;
  ASSERT_EQ(Parse(parser, kDescription), ConfigParser::kOk);
  const ConfigData& root = *parser.GetRoot();
  float multiplier = 1.0f;
  root("multiplier") >> multiplier;
  EXPECT_EQ(multiplier, 1.0f);
  EXPECT_TRUE(root("mesh", 7)("name").IsNull());
  EXPECT_TRUE(root("multiplier").Failed());
  Zun::String name("kept");
  root("mesh", 7)("name") >> name;
  EXPECT_STREQ(name.c_str(), "kept");
  EXPECT_EQ(root("mesh", 7).Count("name"), 0u);
}

// The item remembers which value comes next, even through a const reference, so one chain of reads
// takes 1.5, -2, 300 and 16 in turn. The fifth value is a word: the float read fails and leaves
// 9.0 in place.
TEST(ConfigParserTest, StreamReadsTakeValuesInTurnAndStopOnAMismatch) {
  ConfigParser parser;
  ASSERT_EQ(Parse(parser, "position 1.5 -2 +3e2 0x10 word\n"), ConfigParser::kOk);
  const ConfigData& item = (*parser.GetRoot())("position");
  float x = 0, y = 0, z = 0;
  uint32_t hex = 0;
  float notNumber = 9.0f;
  item >> x >> y >> z >> hex;
  EXPECT_FALSE(item.Failed());
  EXPECT_EQ(x, 1.5f);
  EXPECT_EQ(y, -2.0f);
  EXPECT_EQ(z, 300.0f);
  EXPECT_EQ(hex, 16u);
  item >> notNumber;
  EXPECT_TRUE(item.Failed());
  EXPECT_EQ(notNumber, 9.0f);
  // Back to the first value, so the integer read below meets 1.5 again. It fails instead of
  // cutting the value to 1.
  item.Rewind();
  int32_t first = 0;
  item >> first;  // 1.5 is not an integer
  EXPECT_TRUE(item.Failed());
  EXPECT_EQ(first, 0);
}

TEST(ConfigParserTest, BadTextGivesItsResultAndLine) {
  struct Case {
    const char* text;
    int result;
    uint32_t line;
  } cases[] = {
      {"", ConfigParser::kNoData, 0},
      {"# only a comment\n\n", ConfigParser::kNoData, 0},
      {"mesh 10 {\n  name a.im\n", ConfigParser::kBadFormat, 0},
      {"mesh 10\n}\n", ConfigParser::kBadFormat, 2},
      {"mesh {\n} extra\n", ConfigParser::kBadFormat, 2},
      {"mesh { name\n}\n", ConfigParser::kBadFormat, 1},
      {"name \"open\n", ConfigParser::kBadFormat, 1},
      {"\"quoted\" name\n", ConfigParser::kBadFormat, 1},
      {"9lives 1\n", ConfigParser::kBadFormat, 1},
      {"{\n}\n", ConfigParser::kBadFormat, 1},
      {"version 2.0\n", ConfigParser::kBadVersion, 0},
      {"version 0.9\n", ConfigParser::kBadVersion, 0},
      {"version one\n", ConfigParser::kBadVersion, 0},
      {"version\n", ConfigParser::kBadVersion, 0},
  };
  for (const Case& c : cases) {
    // A new parser for each case, so a null root cannot be left over from the case before.
    ConfigParser parser;
    EXPECT_EQ(Parse(parser, c.text), c.result) << c.text;
    EXPECT_EQ(parser.ErrorLine(), c.line) << c.text;
    EXPECT_EQ(parser.GetRoot(), nullptr) << c.text;
  }
}

TEST(ConfigParserTest, NestingIsBounded) {
  std::string deep;
  // The <= opens kMaxDepth + 1 blocks, one more than the limit; the loop further down opens
  // exactly kMaxDepth.
  for (uint32_t i = 0; i <= ConfigParser::kMaxDepth; ++i) deep += "a {\n";
  ConfigParser parser;
  EXPECT_EQ(Parse(parser, deep), ConfigParser::kBadFormat);
  std::string fine;
  for (uint32_t i = 0; i < ConfigParser::kMaxDepth; ++i) fine += "a {\n";
  fine += "leaf 1\n";
  for (uint32_t i = 0; i < ConfigParser::kMaxDepth; ++i) fine += "}\n";
  // The parser that just failed is used again, so an earlier error must not affect the next Parse.
  EXPECT_EQ(Parse(parser, fine), ConfigParser::kOk) << parser.ErrorText();
}

TEST(ConfigParserTest, VersionComesFromTheRootItem) {
  ConfigParser parser;
  ASSERT_EQ(Parse(parser, "version 1.01\n"), ConfigParser::kOk);
  // Compared in whole hundredths, because 1.01 has no exact float value.
  EXPECT_EQ(static_cast<int>(parser.GetVersion() * 100), 101);
  ASSERT_EQ(Parse(parser, "offset 1\n"), ConfigParser::kOk);
  // Text without a version counts as 1.0, and the 1.01 of the previous parse is not carried over.
  EXPECT_EQ(parser.GetVersion(), 1.0f);
  ASSERT_EQ(Parse(parser, "group {\n  version 7\n}\n"), ConfigParser::kOk);  // only the root's counts
}

// Values are quoted only where bare text would not read back: when empty, or with a blank, quote,
// backslash, brace or hash in them. Numbers come out in short form, 10.0f as 10 and 0.1f as 0.1.
TEST(ConfigParserTest, WrittenTreeParsesBackToTheSameText) {
  ConfigData root;
  root.New("version") << "1.0";
  ConfigData& mesh = root.New("mesh");
  mesh << 10.0f;
  mesh.New("name") << "lod 0.im";
  mesh.New("odd") << "" << "a\"b" << "c\\d" << "{x}" << "#" << 0.1f;
  Zun::String text;
  ConfigParser::Write(root, text);
  EXPECT_STREQ(text.c_str(),
               "version 1.0\n"
               "mesh 10 {\n"
               "  name \"lod 0.im\"\n"
               "  odd \"\" \"a\\\"b\" \"c\\\\d\" \"{x}\" \"#\" 0.1\n"
               "}\n");
  ConfigParser parser;
  ASSERT_EQ(parser.Parse(text.c_str(), text.Length()), ConfigParser::kOk) << parser.ErrorText();
  Zun::String again;
  ConfigParser::Write(*parser.GetRoot(), again);
  EXPECT_STREQ(again.c_str(), text.c_str());
  // Equal texts alone would not show that the doubled backslash became a single one again, so the
  // value itself is checked.
  EXPECT_STREQ((*parser.GetRoot())("mesh")("odd").Value(2).c_str(), "c\\d");
}

TEST(ConfigParserTest, FilesAreReadWholeAndMissingOnesHaveNoData) {
  ZunTest::ScopedTempFolder temp;
  ASSERT_TRUE(temp.WriteFile("Body.LM.TXT", "version 1.0\nmesh 10 {\n  name a.im\n}\n"));
  ConfigParser parser;
  EXPECT_EQ(parser.Parse(Zun::FilePath(temp.Join("body.lm.txt").c_str())), ConfigParser::kOk);
  // A file that cannot be found gives the same result as empty text.
  EXPECT_EQ(parser.Parse(Zun::FilePath(temp.Join("absent.lm.txt").c_str())), ConfigParser::kNoData);
}

}  // namespace
