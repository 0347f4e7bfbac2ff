/*
 * Exercises the shared table of open archives through fake open and close hooks that count their
 * calls, so no real archive is touched. Opening a key adds a use and releasing gives one back, but
 * an unused archive is closed only by an eviction or a shutdown. The tests follow that rule
 * through plain calls, a full table, handles that hold a use for their lifetime, and several
 * threads at once. Each test must give back its uses, because the fixture checks at the end that
 * the table is empty.
 */
#include "soup/ArchiveCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files/LocationResolver.h"
#include "platform/zun/standard/PString.h"
#include "tests/support/FakeArchive.h"


namespace {

// These are atomic because the threaded test reaches the hooks from eight threads.
std::atomic<int> g_opened{0};
std::atomic<int> g_closed{0};
std::atomic<bool> g_refuse{false};

KorvexResourceDatabase* OpenFake(const Zun::PString& name, const char* folder) {
  // A refusal isn't counted as an opening, so the opened and closed totals stay comparable.
  if (g_refuse) return nullptr;
  ++g_opened;
  return AsArchive(new FakeArchive{name.c_str(), folder});
}

void CloseFake(KorvexResourceDatabase* archive) {
  ++g_closed;
  delete AsFake(archive);
}

Zun::PString Key(int i) { return Zun::PString().Setf("set%d", i); }

class ArchiveCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previous = ArchiveCache::SetHooks({OpenFake, CloseFake});
    g_opened = 0;
    g_closed = 0;
    g_refuse = false;
  }
  void TearDown() override {
    // Shutdown closes only unused archives, so anything still counted afterwards is a use the test
    // kept. It has to run before the old hooks return, because the fakes must be deleted by
    // CloseFake.
    ArchiveCache::Shutdown();
    EXPECT_EQ(ArchiveCache::Count(), 0u) << "a test left an archive in use";
    ArchiveCache::SetHooks(m_previous);
  }
  // Gives every use back, so Shutdown can close them.
  static void ReleaseAll(KorvexResourceDatabase* archive) {
    while (ArchiveCache::UseCount(archive) > 0) ArchiveCache::Release(archive);
  }

  ArchiveCacheHooks m_previous;
};

TEST_F(ArchiveCacheTest, OneArchivePerKeyWithCountedUses) {
  KorvexResourceDatabase* a = ArchiveCache::Open(Key(1), "/x/one");
  ASSERT_NE(a, nullptr);
  // The key alone decides the match: the second folder is ignored and the archive keeps the one it
  // was opened with.
  EXPECT_EQ(ArchiveCache::Open(Key(1), "/elsewhere"), a);
  EXPECT_EQ(AsFake(a)->folder, "/x/one");
  EXPECT_EQ(ArchiveCache::UseCount(a), 2u);
  EXPECT_EQ(g_opened, 1);

  ArchiveCache::Release(a);
  ArchiveCache::Release(a);
  EXPECT_EQ(ArchiveCache::UseCount(a), 0u);
  EXPECT_EQ(g_closed, 0) << "an unused archive stays open until an eviction";
  ArchiveCache::Release(a);  // one too many: ignored, the count does not wrap
  // An archive with no uses is still in the table and can be taken up again.
  ArchiveCache::AddRef(a);
  EXPECT_EQ(ArchiveCache::UseCount(a), 1u);

  KorvexResourceDatabase* b = ArchiveCache::Open(Key(2), "/x/two");
  ArchiveCache::Release(b);
  // Only b is unused here, so it is closed while a stays with its one use.
  ArchiveCache::Shutdown();
  EXPECT_EQ(g_closed, 1);
  EXPECT_EQ(ArchiveCache::Count(), 1u);
  EXPECT_EQ(ArchiveCache::UseCount(a), 1u);

  // Unknown and null archives change nothing.
  FakeArchive stranger{"set9", ""};
  ArchiveCache::AddRef(AsArchive(&stranger));
  ArchiveCache::Release(AsArchive(&stranger));
  ArchiveCache::AddRef(nullptr);
  ArchiveCache::Release(nullptr);
  EXPECT_EQ(ArchiveCache::Count(), 1u);
  ArchiveCache::Release(a);
}

TEST_F(ArchiveCacheTest, FullTableEvictsOnlyUnusedArchives) {
  std::vector<KorvexResourceDatabase*> archives;
  for (uint32_t i = 0; i < ArchiveCache::kCapacity; ++i) archives.push_back(ArchiveCache::Open(Key(i), "f"));
  EXPECT_EQ(ArchiveCache::Count(), ArchiveCache::kCapacity);
  // With all entries in use there is nothing to evict, so the open fails and the table stays as it
  // was.
  EXPECT_EQ(ArchiveCache::Open(Key(1000), "f"), nullptr);
  EXPECT_EQ(ArchiveCache::Count(), ArchiveCache::kCapacity);
  EXPECT_EQ(g_closed, 0);

  // Two archives fall unused; the last one in the table has two uses.
  KorvexResourceDatabase* last = archives.back();
  ArchiveCache::AddRef(last);
  ArchiveCache::Release(archives[3]);
  ArchiveCache::Release(archives[7]);
  // One open on a full table evicts both unused archives and then adds its own, which leaves
  // kCapacity - 2 + 1 entries.
  KorvexResourceDatabase* fresh = ArchiveCache::Open(Key(1000), "f");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(g_closed, 2);
  EXPECT_EQ(ArchiveCache::Count(), ArchiveCache::kCapacity - 1);
  EXPECT_EQ(ArchiveCache::UseCount(last), 2u) << "a moved entry keeps its count";
  // The entry must still be found under its key after the eviction. This open adds a third use,
  // which is why the cleanup releases in a loop.
  EXPECT_EQ(ArchiveCache::Open(Key(ArchiveCache::kCapacity - 1), "f"), last);

  ArchiveCache::Release(fresh);
  for (KorvexResourceDatabase* a : archives) ReleaseAll(a);
}

TEST_F(ArchiveCacheTest, AnArchiveThatCannotBeOpenedIsNotKept) {
  g_refuse = true;
  EXPECT_EQ(ArchiveCache::Open(Key(1), "f"), nullptr);
  EXPECT_EQ(ArchiveCache::Count(), 0u);
}

TEST_F(ArchiveCacheTest, HandlesCountTheirArchive) {
  InstallationLocationResolver resolver(Zun::FilePath("/opt/korvex"));
  LocationResolver* previous = SetLocationResolver(&resolver);
  struct Row {
    const char* name;
    const char* folder;
  };
  for (const Row& row : {Row{"base", "/opt/korvex/Base"}, Row{"data", "/opt/korvex/Data"},
                         Row{"dlc-set", "/opt/korvex/dlc-set"}}) {
    SCOPED_TRACE(row.name);
    CachedArchiveHandle handle = GetContentSetArchivePath(Zun::PString(row.name));
    ASSERT_TRUE(handle.Ok());
    EXPECT_EQ(AsFake(handle.Archive())->folder, row.folder);
    EXPECT_EQ(ArchiveCache::UseCount(handle.Archive()), 1u);
    {
      CachedArchiveHandle copy;
      EXPECT_FALSE(copy.Ok());
      // The copy takes a second use and gives it back when the scope ends.
      copy = handle;
      const CachedArchiveHandle& same = copy;  // a self-assignment the compiler does not flag
      // Assigning a handle to itself must leave the count at 2.
      copy = same;
      EXPECT_EQ(ArchiveCache::UseCount(handle.Archive()), 2u);
    }
    EXPECT_EQ(ArchiveCache::UseCount(handle.Archive()), 1u);
    // Reset clears the handle's pointer, so it is saved first. The archive stays open without
    // uses, and its count can still be read.
    KorvexResourceDatabase* archive = handle.Archive();
    handle.Reset();
    EXPECT_EQ(handle.Archive(), nullptr);
    EXPECT_EQ(ArchiveCache::UseCount(archive), 0u);
  }
  const CachedArchiveHandle none = GetContentSetArchivePath(Zun::PString());
  // Ok separates a request that names no archive, which succeeds with a null one, from an open
  // that failed.
  EXPECT_TRUE(none.Ok());
  EXPECT_EQ(none.Archive(), nullptr);
  g_refuse = true;
  EXPECT_FALSE(GetContentSetArchivePath(Zun::PString("missing")).Ok());
  // The resolver is a local variable, so the previous one has to be back in place before it goes
  // out of scope.
  SetLocationResolver(previous);
}

TEST_F(ArchiveCacheTest, ThreadsShareOneTable) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int round = 0; round < 200; ++round) {
        // The threads walk overlapping keys: thread 3 in round 10 and thread 5 in round 8 both ask
        // for set13.
        KorvexResourceDatabase* a = ArchiveCache::Open(Key((t + round) % 300), "f");
        if (!a) continue;
        ArchiveCache::AddRef(a);
        ArchiveCache::Release(a);
        CachedArchiveHandle handle(a, true);  // takes over the use from Open
        // Evicting while other threads open and release puts the counts to the test, since an
        // archive in use must survive it.
        if (round % 17 == 0) ArchiveCache::EvictUnreferenced();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ArchiveCache::Shutdown();
  EXPECT_EQ(ArchiveCache::Count(), 0u);
  // Equal totals show that no archive was lost or closed twice, even when threads asked for the
  // same key.
  EXPECT_EQ(g_opened.load(), g_closed.load());
}

}  // namespace
