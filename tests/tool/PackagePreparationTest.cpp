// The two text helpers of the package summary.

#include <gtest/gtest.h>

#include "tool/PackagePreparation.h"

namespace {

TEST(PackagePreparationTest, LineBreaksAndBackslashesAreEscaped) {
  const struct {
    const char* text;
    const char* escaped;
  } cases[] = {
      {nullptr, ""},
      {"", ""},
      {"plain", "plain"},
      {"a\\b\r\nc", "a\\\\b\\nc"},
      {"a\n\rb", "a\\nb"},
      {"a\rb\nc", "a\\nb\\nc"},
      // Two breaks of the same kind are two lines.
      {"a\n\nb", "a\\n\\nb"},
      {"a\r\n\r\nb", "a\\n\\nb"},
      {"\r", "\\n"},
      {"end\\", "end\\\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_STREQ(EscapeLineBreaks(c.text).c_str(), c.escaped);
  }
}

TEST(PackagePreparationTest, KUIDsAreJoinedInListOrder) {
  KUIDList list;
  EXPECT_STREQ(JoinKUIDList(list).c_str(), "");
  KUIDListAppend(list, KUID(523, 701, 0));
  EXPECT_STREQ(JoinKUIDList(list).c_str(), "<kuid:523:701>");
  KUIDListAppend(list, KUID(12, 3, 2));
  KUIDListAppend(list, KUID(-5, 9, 127));
  EXPECT_STREQ(JoinKUIDList(list).c_str(), "<kuid:523:701>, <kuid2:12:3:2>, <kuid:-5:9>");
}

}  // namespace
