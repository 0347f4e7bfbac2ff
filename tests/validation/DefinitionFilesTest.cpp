/*
 * Checks how definition text becomes key and value lines, from a single line through a block of
 * text to a file on disk. Each level feeds plain strings in and compares the parsed keys and
 * values, with null and empty values kept apart.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/zun/testkit/TempFolder.h"
#include "validation/DefinitionFiles.h"

namespace {

using DAVLib::DefinitionLine;
using DAVLib::DefinitionLineList;
using DAVLib::ParseDefinitionLine;

TEST(DefinitionLine, SplitsAtTheFirstBlankAndDropsTheLineEnd) {
  struct Case {
    std::string line;  // as read, without the line feed
    const char* key;
    const char* value;  // null: no value
  };
  // The cases store pointers into these two strings, so both must outlive the table.
  const std::string longKey(300, 'k');
  const std::string longValue(700, 'v');
  const Case cases[] = {
      {"one", "one", nullptr},
      {"a b c", "a", "b c"},
      {"a b\r", "a", "b"},
      {"a b\r\r", "a", "b"},
      {"a ", "a ", nullptr},  // a blank in the last position does not count
      {"a  b", "a", " b"},
      {"", "", nullptr},
      {"\r", "", nullptr},
      {" lead", "", "lead"},
      {"a \r", "a", ""},
      {"UK United Kingdom", "UK", "United Kingdom"},
      {"tab\tseparated", "tab\tseparated", nullptr},
      // Long lines are read whole, not cut at a buffer size.
      {longKey + " " + longValue, longKey.c_str(), longValue.c_str()},
  };
  for (const Case& c : cases) {
    const DefinitionLine line = ParseDefinitionLine(c.line);
    EXPECT_STREQ(line.key.c_str(), c.key) << c.line;
    // Null and empty differ: in "a " the blank is last and does not split, but in "a \r" the
    // carriage return follows it, so the line splits and the value is empty once the return is
    // dropped.
    if (c.value) {
      EXPECT_STREQ(line.value.c_str(), c.value) << c.line;
    } else {
      EXPECT_TRUE(line.value.IsNull()) << c.line;
    }
  }
}

TEST(DefinitionLine, TextSplitsIntoLinesIncludingEmptyOnesAndALastLineWithoutFeed) {
  DefinitionLineList lines;
  DAVLib::ParseDefinitionText("AU Australia\r\n\r\nZZ\nlast word", lines);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_STREQ(lines[0].key.c_str(), "AU");
  EXPECT_STREQ(lines[0].value.c_str(), "Australia");
  EXPECT_STREQ(lines[1].key.c_str(), "");
  EXPECT_STREQ(lines[2].key.c_str(), "ZZ");
  EXPECT_STREQ(lines[3].value.c_str(), "word");
  lines.clear();
  DAVLib::ParseDefinitionText("only\n", lines);
  // A closing line feed ends the line and does not start an empty one.
  EXPECT_EQ(lines.size(), 1u);
}

TEST(DefinitionLine, FileIsReadWholeAndAMissingFileLeavesTheListAlone) {
  ZunTest::ScopedTempFolder folder;
  ASSERT_TRUE(folder.WriteFile("eras.txt", "1800s\r\n1900s Early\r\n"));
  DefinitionLineList lines;
  ASSERT_TRUE(DAVLib::ReadDefinitionFile(Zun::FilePath(folder.Join("eras.txt").c_str()), lines));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_STREQ(lines[1].value.c_str(), "Early");
  EXPECT_FALSE(DAVLib::ReadDefinitionFile(Zun::FilePath(folder.Join("none.txt").c_str()), lines));
  // The two lines come from the earlier successful read.
  EXPECT_EQ(lines.size(), 2u);
}

}  // namespace
