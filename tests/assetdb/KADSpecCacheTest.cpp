// The spec cache: one spec per KUID shared by its holders, factories chosen
// by the asset's kind, invalid specs set aside, and the shut-down that
// deletes what nobody holds and names what is still held.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "assetdb/KADSpecCache.h"
#include "platform/zun/testkit/LogCapture.h"
#include "platform/zun/testkit/TempFolder.h"
#include "soup/KUIDForms.h"

namespace {

// The buffer holds 31 characters and the terminating zero; snprintf cuts off a longer name, which
// could make two numbered names equal.
std::string Numbered(const char* prefix, int i) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%d", prefix, i);
  return name;
}

constexpr char kScenery[] = "kuid <kuid:523:1001>\nkind \"Scenery\"\nusername \"Signal box\"\n";

// AcquireSpec and CreateSpecFromFolder take no cache argument, yet they work on the one built
// here, so a test has a single cache at a time.
class SpecCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { m_cache = std::make_unique<KADSpecCache>(); }
  // Destroying the cache can still call the labeller for its leak report, so the cache goes first.
  // Clearing the labeller afterwards keeps it from reaching the next test.
  void TearDown() override {
    m_cache.reset();
    KADSetSpecLabeller(nullptr);
  }

  // An asset folder holding a config.txt whose kind is given.
  Zun::FilePath Folder(const std::string& name, const std::string& kind) {
    // The kind goes between the quotes unescaped, so it must not contain a quote itself.
    std::string text = "kind \"";
    text += kind;
    text += "\"\n";
    // EXPECT is used because the ASSERT macros return without a value and so can't be used in a
    // function that returns one.
    EXPECT_TRUE(m_root.WriteFile(name + "/config.txt", text));
    return Zun::FilePath(m_root.Join(name).c_str());
  }

  // A spec returned from here carries one reference for the caller, to be given back with
  // ReleaseSpec.
  PellorquinSpec* Create(const KUID& kuid, const std::string& name, const std::string& kind = "scenery") {
    return CreateSpecFromFolder(kuid, Zun::PString(), Folder(name, kind));
  }

  ZunTest::ScopedTempFolder m_root;
  std::unique_ptr<KADSpecCache> m_cache;
};

// The expected values fit (user ^ content << 5 ^ version) mod 4093 on unsigned words. For 1, 2, 3
// that is 1 ^ 64 ^ 3 = 66; for 523, 1001, 0 it is 523 ^ 32032 = 32555, which leaves 3904. With
// signed arithmetic the row with user -5 would give a negative remainder, useless as an index.
TEST(KADSpecCacheBucketTest, BucketsHashTheThreeWordsAsUnsigned) {
  struct Case {
    KUID kuid;
    uint32_t bucket;
  } const cases[] = {
      {KUID(0, 0, 0), 0},         {KUID(1, 2, 3), 66},      {KUID(-1, -1, 127), 96}, {KUID(523, 1001, 0), 3904},
      {KUID(523, 1001, 1), 3903}, {KUID(-5, 200, 2), 4083}, {KUID(4093, 0, 0), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KADSpecCache::Bucket(c.kuid), c.bucket) << c.kuid.user << ":" << c.kuid.content << ":" << c.kuid.version;
}

TEST_F(SpecCacheTest, TwoCallersShareOneSpecThatStaysUntilShutDownAfterBothRelease) {
  PellorquinSpec* first = Create(KUID(523, 1001, 0), "box");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ReferenceCount(), 1u);
  EXPECT_TRUE(first->IsLoaded());
  EXPECT_TRUE(first->IsMarkedValid());
  PellorquinSpec* second = AcquireSpec(KUID(523, 1001, 0));
  EXPECT_EQ(second, first);
  EXPECT_EQ(first->ReferenceCount(), 2u);
  // Making the same asset again hands out the spec already there.
  EXPECT_EQ(Create(KUID(523, 1001, 0), "box-again"), first);
  EXPECT_EQ(m_cache->CountLive(), 1u);
  // Three references are out: the first Create, AcquireSpec and the repeated Create. As first and
  // second are the same pointer, it doesn't matter through which one they are released.
  ReleaseSpec(first);
  ReleaseSpec(first);
  ReleaseSpec(second);
  EXPECT_EQ(first->ReferenceCount(), 0u);
  // A spec nobody holds is not deleted during the run.
  EXPECT_EQ(AcquireSpec(KUID(523, 1001, 0)), first);
  ReleaseSpec(first);
  ReleaseSpec(first);  // one too many must not wrap the count
  EXPECT_EQ(first->ReferenceCount(), 0u);

  // The report also deletes the specs nobody holds, so first dangles from here on and only the
  // cache is questioned.
  ZunTest::ScopedLogCapture log;
  ReportLeakedSpecs(m_cache.get());
  EXPECT_EQ(m_cache->CountLive(), 0u);
  EXPECT_FALSE(log.Contains("Leaked specs:"));
  EXPECT_EQ(AcquireSpec(KUID(523, 1001, 0)), nullptr);
}

TEST_F(SpecCacheTest, LookupsCompareAllThreeWords) {
  // User 4093 falls into bucket 0, as user 0 does, so the lookup below meets this spec in the
  // chain and must reject it by its user word.
  PellorquinSpec* spec = Create(KUID(4093, 0, 0), "a");
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(AcquireSpec(KUID(0, 0, 0)), nullptr);  // same bucket, other user
  EXPECT_EQ(AcquireSpec(KUID(4093, 0, 1)), nullptr);
  PellorquinSpec* v1 = Create(KUID(4093, 0, 1), "b");
  ASSERT_NE(v1, nullptr);
  EXPECT_NE(v1, spec);
  EXPECT_EQ(m_cache->Find(KUID(4093, 0, 1)), v1);
  EXPECT_EQ(m_cache->Find(KUID(4093, 0, 0)), spec);
  ReleaseSpec(spec);
  ReleaseSpec(v1);
}

TEST_F(SpecCacheTest, TheEmptyKUIDAndTheUnknownMarkerNeverHaveSpecs) {
  EXPECT_EQ(AcquireSpec(kNullKUID), nullptr);
  EXPECT_EQ(AcquireSpec(KUID(-1, -2, 127)), nullptr);
  EXPECT_EQ(Create(kNullKUID, "null"), nullptr);
  // Here the KUID is acceptable and the missing folder alone makes the creation fail.
  EXPECT_EQ(CreateSpecFromFolder(KUID(1, 2), Zun::PString(), Zun::FilePath(m_root.Join("missing").c_str())), nullptr);
  EXPECT_EQ(m_cache->CountLive(), 0u);
}

// The counter belongs to the test and shows which factory the cache picked; it must outlive the
// factory.
class NamedFactory : public PQSpecFactory {
 public:
  NamedFactory(const char* name, std::atomic<int>* made) : PQSpecFactory(Zun::PString(name)), m_made(made) {}
  PellorquinSpec* Create(const KUID& kuid, const Zun::String& folder, const CachedArchiveHandle& archive,
                         const TDBTagHandle& config) override {
    ++*m_made;
    return new KorvexBaseSpec(kuid, folder, archive, config);
  }

 private:
  std::atomic<int>* m_made;
};

TEST_F(SpecCacheTest, TheFactoryIsChosenByKindWithoutRegardToCase) {
  std::atomic<int> scenery{0}, fallback{0};
  // The test keeps no pointer to a registered factory, while the default factory below lives on
  // the stack and stays the test's own.
  m_cache->RegisterFactory(new NamedFactory("scenery", &scenery));
  struct Case {
    const char* kind;
    bool withDefault;
    int scenery, fallback;
  } const cases[] = {
      {"Scenery", false, 1, 0},
      {"SCENERY", true, 1, 0},
      {"traincar", true, 0, 1},
      {"traincar", false, 0, 0},  // a plain base spec
  };
  // Each case needs a fresh KUID, since creating a known one returns the cached spec without
  // asking a factory.
  int n = 1;
  for (const Case& c : cases) {
    scenery = 0;
    fallback = 0;
    NamedFactory defaultFactory("--default--", &fallback);
    if (c.withDefault) m_cache->SetDefaultFactory(&defaultFactory);
    PellorquinSpec* spec = Create(KUID(7, n, 0), Numbered("k", n), c.kind);
    ++n;
    // The default is removed before the assertion that may leave the test, so the cache never
    // keeps a pointer to the dead stack object.
    m_cache->SetDefaultFactory(nullptr);
    ASSERT_NE(spec, nullptr) << c.kind;
    EXPECT_EQ(scenery.load(), c.scenery) << c.kind;
    EXPECT_EQ(fallback.load(), c.fallback) << c.kind;
    auto* base = dynamic_cast<KorvexBaseSpec*>(spec);
    ASSERT_NE(base, nullptr);
    // Matching ignores case, but the spec keeps the kind as the config spelled it.
    EXPECT_STREQ(base->Kind().c_str(), c.kind);
    // The config holds nothing but a kind, so 1.3 is the build used when none is given.
    EXPECT_FLOAT_EQ(base->Build(), 1.3f);
    ReleaseSpec(spec);
  }
}

// IsValid returning false drives the cache down its rejection path; the destructor counts
// deletions, and OnLoaded fails the test if it is ever called.
class InvalidSpec : public PellorquinSpec {
 public:
  InvalidSpec(const KUID& kuid, const Zun::String& folder, int* deleted)
      : PellorquinSpec(kuid, folder, Zun::String()), m_deleted(deleted) {}
  ~InvalidSpec() override { ++*m_deleted; }
  bool IsValid() override { return false; }
  void OnLoaded() override { ADD_FAILURE() << "an invalid spec heard OnLoaded"; }

 private:
  int* m_deleted;
};

class InvalidFactory : public PQSpecFactory {
 public:
  explicit InvalidFactory(int* deleted) : PQSpecFactory(Zun::PString("broken")), m_deleted(deleted) {}
  PellorquinSpec* Create(const KUID& kuid, const Zun::String& folder, const CachedArchiveHandle&,
                         const TDBTagHandle&) override {
    return new InvalidSpec(kuid, folder, m_deleted);
  }

 private:
  int* m_deleted;
};

TEST_F(SpecCacheTest, AnInvalidSpecIsSetAsideAndDeletedAtShutDownWithoutALeakLine) {
  int deleted = 0;
  m_cache->RegisterFactory(new InvalidFactory(&deleted));
  PellorquinSpec* spec = Create(KUID(9, 9, 0), "broken", "broken");
  // The caller still receives the rejected spec and has to release it; only lookups by KUID no
  // longer find it.
  ASSERT_NE(spec, nullptr);
  EXPECT_FALSE(spec->IsMarkedValid());
  EXPECT_EQ(m_cache->CountInvalid(), 1u);
  EXPECT_EQ(m_cache->CountLive(), 0u);
  EXPECT_EQ(AcquireSpec(KUID(9, 9, 0)), nullptr);
  ReleaseSpec(spec);
  ZunTest::ScopedLogCapture log;
  ReportLeakedSpecs(m_cache.get());
  // Exactly one deletion shows that the spec was neither forgotten nor deleted twice.
  EXPECT_EQ(deleted, 1);
  EXPECT_FALSE(log.Contains("Leaked specs:"));
}

// The name is fixed here rather than read from the config, so the leak line tests the labeller's
// output and not the parsing.
Zun::String Label(const PellorquinSpec& spec) {
  Zun::String label(KUIDToString(spec.Kuid()).c_str());
  label += " \"Signal box\"";
  return label;
}

TEST_F(SpecCacheTest, ASpecStillHeldAtShutDownIsReportedWithItsCountAndLabel) {
  KADSetSpecLabeller(Label);
  ASSERT_TRUE(m_root.WriteFile("held/config.txt", kScenery));
  PellorquinSpec* held =
      CreateSpecFromFolder(KUID(523, 1001, 0), Zun::PString(), Zun::FilePath(m_root.Join("held").c_str()));
  ASSERT_NE(held, nullptr);
  PellorquinSpec* dropped = Create(KUID(523, 1002, 0), "dropped");
  ReleaseSpec(dropped);
  ZunTest::ScopedLogCapture log;
  // Destroying the cache writes the same report as ReportLeakedSpecs. The dropped spec adds no
  // line, which leaves the heading and one entry.
  m_cache.reset();
  std::vector<std::string> texts;
  for (const auto& line : log.Lines()) texts.push_back(line.text);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Leaked specs:");
  // The reference count is padded to four places, so one reference prints as three spaces and a 1.
  EXPECT_EQ(texts[1], "  (   1) - <kuid:523:1001> \"Signal box\"");
  EXPECT_EQ(AcquireSpec(KUID(523, 1001, 0)), nullptr);  // no cache any more
  // A spec still held outlives the cache, so the test has to delete it itself.
  delete held;
}

TEST_F(SpecCacheTest, ManyThreadsMakingAndSharingSpecsEndWithOneSpecPerKUID) {
  constexpr int kAssets = 8;
  // The folders are written before any thread starts, so the threads only read them.
  for (int i = 0; i < kAssets; ++i) Folder(Numbered("t", i), "scenery");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 25; ++round) {
        for (int i = 0; i < kAssets; ++i) {
          const KUID kuid(100, i, 0);
          // Looking up and creating are two separate steps, so several threads can miss the same
          // KUID and all go on to create it. The cache must then give them one shared spec.
          PellorquinSpec* spec = AcquireSpec(kuid);
          if (!spec)
            spec = CreateSpecFromFolder(kuid, Zun::PString(), Zun::FilePath(m_root.Join(Numbered("t", i)).c_str()));
          // Threads only count failures; the check follows after the join.
          if (!spec || !KUIDEquals(spec->Kuid(), kuid)) ++failures;
          ReleaseSpec(spec);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(m_cache->CountLive(), static_cast<uint32_t>(kAssets));
  // Each asset is taken and released 4 * 25 = 100 times, so a lost update would leave a count
  // other than zero. Find adds no reference, or this check would itself disturb the count.
  for (int i = 0; i < kAssets; ++i) EXPECT_EQ(m_cache->Find(KUID(100, i, 0))->ReferenceCount(), 0u);
}

}  // namespace
