#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/zun/standard/PString.h"
#include "platform/zun/testkit/PStringCensus.h"

namespace {

using Zun::PString;
using Zun::PStringCache;

TEST(PString, NullHandleReadsAsEmptyText) {
  const PString null;
  EXPECT_TRUE(null.IsNull());
  EXPECT_STREQ(null.c_str(), "");
  EXPECT_EQ(null.Length(), 0u);
  EXPECT_EQ(PStringCache::Create(nullptr), nullptr);

  // An interned empty text is a real entry, distinct from the null handle.
  const PString empty("");
  EXPECT_FALSE(empty.IsNull());
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_NE(empty, null);
}

TEST(PString, SameTextIsSameHandle) {
  const PString a("KorvexUtil");
  const PString b(std::string("Korvex").append("Util").c_str());
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.Entry(), b.Entry());
  EXPECT_NE(a, PString("korvexutil"));  // identity is exact, case counts
  EXPECT_EQ(PString("abcdef", 3), PString("abc"));
  EXPECT_EQ(PString("ab", 10), PString("ab"));  // a prefix stops at the NUL
}

TEST(PString, DerivedStringsAreInternedToo) {
  const PString mixed("HeLp Me");
  EXPECT_EQ(PStringCache::ToLower(mixed), PString("help me"));
  EXPECT_EQ(mixed.ToUpper(), PString("HELP ME"));
  EXPECT_STREQ(mixed.c_str(), "HeLp Me");  // the source is untouched
  EXPECT_TRUE(mixed.EqualsIgnoreCase(PString("help ME")));
  EXPECT_FALSE(mixed.EqualsIgnoreCase(PString("help")));

  const PString word("railway");
  EXPECT_EQ(PString::Adopt(PStringCache::Insert(word.Entry(), 4, "--")), PString("rail--way"));
  EXPECT_EQ(PString::Adopt(PStringCache::Insert(word.Entry(), 99, "s")), PString("railways"));
  EXPECT_EQ(PString::Adopt(PStringCache::Delete(word.Entry(), 1, 3)), PString("rway"));
  EXPECT_EQ(PString::Adopt(PStringCache::Delete(word.Entry(), 4, 99)), PString("rail"));
  EXPECT_EQ(word.Find("way"), 4);
  EXPECT_EQ(word.Find("x"), -1);
  EXPECT_EQ(word.Find("r", 8), -1);
}

TEST(PString, SetfFormatsAndInterns) {
  PString p("old");
  p.Setf("%s:%d:%.2f", p.c_str(), 42, 0.5);
  EXPECT_EQ(p, PString("old:42:0.50"));
}

TEST(PString, OrderFollowsTextNotAddresses) {
  EXPECT_TRUE(PString("apple") < PString("banana"));
  EXPECT_FALSE(PString("banana") < PString("apple"));
  EXPECT_FALSE(PString("same") < PString("same"));
}

TEST(PString, CountsReturnToTheirStartAndLastReleaseDeletes) {
  ZunTest::PStringCensus census;
  {
    PString keep("count-probe");
    EXPECT_EQ(PStringCache::RefCount(keep.Entry()), 1u);
    {
      PString copy(keep);
      PString assigned;
      assigned = keep;
      PString moved(std::move(copy));
      EXPECT_EQ(PStringCache::RefCount(keep.Entry()), 3u);
      assigned = assigned;  // self-assignment keeps the reference
      EXPECT_EQ(PStringCache::RefCount(keep.Entry()), 3u);
    }
    EXPECT_EQ(PStringCache::RefCount(keep.Entry()), 1u);
    EXPECT_EQ(census.Change(), 1);
  }
  EXPECT_EQ(census.Change(), 0);
}

// Many threads intern the same texts and copy one shared handle at once:
// every thread gets the same entry for a text, and once all is released the
// shared handle's count and the number of entries are back where they were.
TEST(PString, InterningIsOneHandlePerTextAcrossThreads) {
  ZunTest::PStringCensus census;
  const PString shared("shared-between-threads");
  constexpr int kThreads = 8;
  constexpr int kTexts = 200;
  std::vector<std::vector<Zun::PStringEntry*>> seen(kThreads, std::vector<Zun::PStringEntry*>(kTexts));
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  // Each thread keeps its first-round handles until every thread is done, so
  // no entry can die and be made anew at another address in between.
  std::vector<std::vector<PString>> heldBy(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      std::vector<PString>& held = heldBy[t];
      for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < kTexts; ++i) {
          char text[32];
          std::snprintf(text, sizeof text, "text-%d", (i * 7 + t) % kTexts);
          PString p(text);
          seen[t][(i * 7 + t) % kTexts] = p.Entry();
          if (round == 0) held.push_back(p);
          PString copy(shared);
        }
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  heldBy.clear();
  for (int t = 1; t < kThreads; ++t)
    for (int i = 0; i < kTexts; ++i) EXPECT_EQ(seen[t][i], seen[0][i]) << "text " << i;
  EXPECT_EQ(PStringCache::RefCount(shared.Entry()), 1u);
  EXPECT_EQ(census.Change(), 1);  // only the shared text is still held
  PStringCache::CollectGarbage();
  EXPECT_EQ(census.Change(), 1);
}

// A few texts made, copied and dropped on several threads at once, so that
// their counts keep falling to 0 while other threads intern them again:
// every handle reads its own text and nothing is left at the end.
TEST(PString, TextsDroppedAndInternedAgainOnSeveralThreads) {
  ZunTest::PStringCensus census;
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 4000; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "churn-%d", (i + t) % 3);
        PString a(text);
        PString b = a;
        a.Reset();
        PString c;
        c = b;
        b = PString();
        if (std::strcmp(c.c_str(), text) != 0) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(census.Change(), 0);
  const PString again("churn-1");
  EXPECT_EQ(PStringCache::RefCount(again.Entry()), 1u);
}

}  // namespace
