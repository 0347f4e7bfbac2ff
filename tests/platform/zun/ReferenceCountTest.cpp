/*
 * Checks that a counted object starts with one reference, deletes itself once on the last release,
 * and keeps an exact count when threads share it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/zun/standard/ReferenceCount.h"

namespace {

class Counted : public Zun::ReferenceCount {
 public:
  explicit Counted(int* deaths) : m_deaths(deaths) {}
  void DeleteThis() override {
    // Counted before the delete, since m_deaths is a member and is gone afterwards.
    ++*m_deaths;
    delete this;
  }

 private:
  int* m_deaths;
};

TEST(ReferenceCountTest, LastReleaseDeletesOnce) {
  int deaths = 0;
  auto* c = new Counted(&deaths);
  EXPECT_EQ(c->GetReferenceCount(), 1u);
  c->AddReference();
  c->ReleaseReference();
  EXPECT_EQ(deaths, 0);
  c->ReleaseReference();
  EXPECT_EQ(deaths, 1);
}

TEST(ReferenceCountTest, ACopyStartsWithItsOwnReference) {
  int deaths = 0;
  auto* a = new Counted(&deaths);
  a->AddReference();
  // The copy shares the deaths counter but not the count: a has 2 references and b starts at 1, so
  // three releases end both.
  auto* b = new Counted(*a);
  EXPECT_EQ(b->GetReferenceCount(), 1u);
  b->ReleaseReference();
  a->ReleaseReference();
  a->ReleaseReference();
  EXPECT_EQ(deaths, 2);
}

TEST(ReferenceCountTest, CountsStayExactUnderConcurrentHolders) {
  int deaths = 0;
  auto* c = new Counted(&deaths);
  std::vector<std::thread> threads;
  // The creator's reference is held throughout, so no thread can bring the count to 0 and the
  // plain int deaths is not touched concurrently.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([c] {
      for (int i = 0; i < 10000; ++i) {
        c->AddReference();
        c->ReleaseReference();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(c->GetReferenceCount(), 1u);
  EXPECT_EQ(deaths, 0);
  c->ReleaseReference();
  EXPECT_EQ(deaths, 1);
}

}  // namespace
