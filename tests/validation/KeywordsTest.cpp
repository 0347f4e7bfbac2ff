#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/zun/standard/PString.h"
#include "validation/Keywords.h"

namespace {

using DAVLib::GetKeywords;
using DAVLib::Keywords;
using Zun::PString;

// Made while this file's statics are built, before main: the table must
// already be usable then, whatever the order of the program's files.
const PString g_madeBeforeMain = GetKeywords().traincar;

TEST(Keywords, TableHoldsEveryWordOnceInItsOrder) {
  ASSERT_EQ(Keywords::kCount, 170u);
  const Keywords& kw = GetKeywords();
  std::set<std::string> texts;
  std::set<const void*> handles;
  for (size_t i = 0; i < Keywords::kCount; ++i) {
    EXPECT_STREQ(kw.At(i).c_str(), Keywords::TextAt(i)) << i;
    // Each keyword is the interned string of its text.
    EXPECT_EQ(kw.At(i), PString(Keywords::TextAt(i))) << Keywords::TextAt(i);
    texts.insert(Keywords::TextAt(i));
    handles.insert(kw.At(i).Entry());
  }
  EXPECT_EQ(texts.size(), Keywords::kCount);
  // Every handle differs.
  EXPECT_EQ(handles.size(), Keywords::kCount);
  EXPECT_STREQ(Keywords::TextAt(0), ";");
  EXPECT_STREQ(Keywords::TextAt(Keywords::kCount - 1), "texture");
}

TEST(Keywords, ShortAndEmptyWordsCompareByIdentity) {
  const Keywords& kw = GetKeywords();
  EXPECT_EQ(kw.semicolon, PString(";"));
  EXPECT_EQ(kw.exclamation, PString("!"));
  EXPECT_EQ(kw.quote, PString("\""));
  EXPECT_EQ(kw.dot, PString("."));
  EXPECT_NE(kw.dot, kw.dotDot);
  EXPECT_EQ(kw.empty, PString(""));
  EXPECT_NE(kw.zero, kw.zeroZero);
  // Case counts.
  EXPECT_NE(kw.ZX, PString("zx"));
}

TEST(Keywords, NamedMembersHoldTheirWords) {
  const Keywords& kw = GetKeywords();
  EXPECT_STREQ(kw.korvexBuild.c_str(), "korvex-build");
  EXPECT_STREQ(kw.className.c_str(), "class");
  EXPECT_STREQ(kw.underFilename.c_str(), "__filename");
  EXPECT_STREQ(kw.containerType0.c_str(), "container-type0");
  EXPECT_STREQ(kw.animKin.c_str(), "anim.kin");
  EXPECT_EQ(g_madeBeforeMain, kw.traincar);
  EXPECT_EQ(&GetKeywords(), &kw);
}

}  // namespace
