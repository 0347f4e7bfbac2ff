/*
 * Checks text formatting, editing and searching in String, and splitting in AnsiString. Many cases
 * pass a string its own text as the source, which must still be read correctly while the buffer is
 * replaced or grown. Positions past the end are clamped or give empty text.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/zun/standard/AnsiString.h"
#include "platform/zun/standard/String.h"

namespace {

using Zun::AnsiString;
using Zun::String;

TEST(String, FormatsGrowAndMayReadTheirOwnText) {
  String s;
  EXPECT_STREQ(s.c_str(), "");
  s.Format("%s-%d", "kuid", 7);
  EXPECT_EQ(s, "kuid-7");
  s.AppendFormat("/%s", s.c_str());
  EXPECT_EQ(s, "kuid-7/kuid-7");
  const std::string big(5000, 'x');
  s.AppendFormat("%s%s", big.c_str(), s.c_str());
  EXPECT_EQ(std::string(s.c_str()), "kuid-7/kuid-7" + big + "kuid-7/kuid-7");
  // 13 characters stood there before, then 5000 and another copy of the 13: 5026 in all.
  EXPECT_EQ(s.Length(), 2 * 13 + big.size());
  // Skipping the 7 characters of "kuid-7/" leaves 5026 - 7 = 5019.
  s.Format("%s", s.c_str() + 7);  // the source is the string being replaced
  EXPECT_EQ(s.Length(), 6 + big.size() + 13);
}

TEST(String, NumbersFormatInTheCLocaleWhateverTheProcessLocale) {
  // cmake/setup.sh generates this locale, which writes "1,50".
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "the locale de_DE.UTF-8 is not installed";
  String s;
  s.Format("%.2f", 1.5);
  // The locale belongs to the whole process, so it is set back before the check and before other
  // tests run.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(s, "1.50");
}

TEST(String, EditsAndSearches) {
  String s("rail yard");
  EXPECT_EQ(s.Find("yard"), 5);
  EXPECT_EQ(s.Find("x"), -1);
  // The search starts at index 2, passing over the 'a' at 1.
  EXPECT_EQ(s.Find('a', 2), 6);
  EXPECT_EQ(s.ReverseFind('a'), 6);
  EXPECT_EQ(s.Mid(5), "yard");
  EXPECT_EQ(s.Mid(0, 4), "rail");
  EXPECT_EQ(s.Mid(50), "");
  s.Insert(4, "way");
  EXPECT_EQ(s, "railway yard");
  // The count is cut to what is left, so everything from index 7 goes.
  s.Erase(7, 99);
  EXPECT_EQ(s, "railway");
  s.ToUpper();
  EXPECT_EQ(s, "RAILWAY");
  EXPECT_EQ(s.CompareNoCase("railway"), 0);
  s.Truncate(4);
  EXPECT_EQ(s + "s", "RAILs");
  s.Assign(s.c_str() + 1);  // from its own text
  EXPECT_EQ(s, "AIL");
  s.Append(s.c_str());
  EXPECT_EQ(s, "AILAIL");
}

TEST(AnsiString, TokensSkipEmptyPieces) {
  const struct {
    const char* text;
    const char* separators;
    std::vector<std::string> tokens;
  } cases[] = {
      {"a;b;c", ";", {"a", "b", "c"}},
      {";;a;;b;", ";", {"a", "b"}},
      {"", ";", {}},
      {";;;", ";", {}},
      {"  one\ttwo\r\nthree ", nullptr, {"one", "two", "three"}},
      {"x,y;z", ",;", {"x", "y", "z"}},
  };
  for (const auto& c : cases) {
    // Token takes no position, so progress is kept in the text itself and each case needs a fresh
    // copy. Null separators split at whitespace, and the call that finds no more tokens leaves
    // token empty.
    AnsiString text(c.text);
    AnsiString token;
    std::vector<std::string> got;
    while (text.Token(token, c.separators)) got.emplace_back(token.c_str());
    EXPECT_EQ(got, c.tokens) << c.text;
    EXPECT_TRUE(token.IsEmpty());
  }
}

}  // namespace
