/*
 * Checks the registry that creates codecs by name, the reference count that ends their life, and
 * the block and sink calls built on the virtual methods. CopyCompress stands in as a codec whose
 * output equals its input, so results can be compared directly. The registry is shared by the
 * whole process, and the fixture empties it after each test. Each codec obtained from Create
 * carries one reference that the caller must release.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/zun/kernel/Compress.h"

namespace {

// Number of CopyCompress objects alive; atomic because the threaded test creates and deletes them
// concurrently.
std::atomic<int> g_live{0};

// Copies bytes through, so the block interface can be checked on its own.
class CopyCompress : public Zun::Compress {
 public:
  static Compress* Create() { return new CopyCompress; }
  using Compress::DecompressData;
  bool CompressData(std::span<uint8_t> dest, std::span<const uint8_t> src, int, size_t& written) override {
    // Too little room fails before anything is copied, and written keeps its old value.
    if (src.size() > dest.size()) return false;
    std::memcpy(dest.data(), src.data(), src.size());
    written = src.size();
    return true;
  }
  bool DecompressData(std::span<uint8_t> dest, std::span<const uint8_t> src, size_t& produced) override {
    // Copying is its own inverse, so both directions share one body.
    return CompressData(dest, src, 0, produced);
  }
  bool DecompressData(std::vector<uint8_t>& dest, std::span<const uint8_t> src, size_t limit) override {
    if (src.size() > limit) return false;
    dest.assign(src.begin(), src.end());
    return true;
  }
  void Reset() override {}

 private:
  CopyCompress() { ++g_live; }
  // Private, so no test can delete a codec directly; it dies through Release and the base's
  // virtual destructor.
  ~CopyCompress() override { --g_live; }
};

class CompressRegistryTest : public ::testing::Test {
 protected:
  void TearDown() override { Zun::Compress::ResetRegistry(); }
};

TEST_F(CompressRegistryTest, CreatesRegisteredPluginsByExactName) {
  // Relies on an empty registry, which TearDown leaves behind after every test here.
  EXPECT_EQ(Zun::Compress::Create("COPY"), nullptr);
  EXPECT_FALSE(Zun::Compress::Register("", &CopyCompress::Create));
  EXPECT_FALSE(Zun::Compress::Register(nullptr, &CopyCompress::Create));
  EXPECT_FALSE(Zun::Compress::Register("COPY", nullptr));
  ASSERT_TRUE(Zun::Compress::Register("COPY", &CopyCompress::Create));
  EXPECT_EQ(Zun::Compress::Create("copy"), nullptr);
  EXPECT_EQ(Zun::Compress::Create(nullptr), nullptr);
  Zun::Compress* codec = Zun::Compress::Create("COPY");
  ASSERT_NE(codec, nullptr);
  codec->Release();
  Zun::Compress::ResetRegistry();
  EXPECT_EQ(Zun::Compress::Create("COPY"), nullptr);
}

TEST_F(CompressRegistryTest, LastReleaseDeletes) {
  ASSERT_TRUE(Zun::Compress::Register("COPY", &CopyCompress::Create));
  Zun::Compress* codec = Zun::Compress::Create("COPY");
  ASSERT_NE(codec, nullptr);
  EXPECT_EQ(g_live.load(), 1);
  codec->AddReference();
  EXPECT_EQ(codec->References(), 2);
  codec->Release();
  EXPECT_EQ(g_live.load(), 1);
  codec->Release();
  EXPECT_EQ(g_live.load(), 0);
}

// A plug-in without a streaming decoder still serves a sink, in one piece.
TEST_F(CompressRegistryTest, SinkDecodingFallsBackToTheWholeResult) {
  struct Collect final : Zun::Compress::Sink {
    bool Put(const uint8_t* data, size_t size) override {
      text.append(reinterpret_cast<const char*>(data), size);
      ++pieces;
      return true;
    }
    std::string text;
    int pieces = 0;
  } sink;
  ASSERT_TRUE(Zun::Compress::Register("COPY", &CopyCompress::Create));
  Zun::Compress* codec = Zun::Compress::Create("COPY");
  const uint8_t text[] = {'a', 'b', 'c'};
  size_t produced = 0;
  // The base decodes into a vector with limit 3 and passes it on in one Put; with limit 2 the
  // plug-in refuses the 3 bytes and produced goes to 0.
  EXPECT_TRUE(codec->DecompressData(sink, text, 3, produced));
  EXPECT_EQ(sink.text, "abc");
  EXPECT_EQ(sink.pieces, 1);
  EXPECT_EQ(produced, 3u);
  EXPECT_FALSE(codec->DecompressData(sink, text, 2, produced));
  EXPECT_EQ(produced, 0u);
  codec->Release();
}

TEST_F(CompressRegistryTest, BlockCallsReturnByteCountsOrZero) {
  ASSERT_TRUE(Zun::Compress::Register("COPY", &CopyCompress::Create));
  Zun::Compress* codec = Zun::Compress::Create("COPY");
  const char text[] = "content";
  char room[16] = {};
  // The 7 leaves out the terminating zero of text; the 5 is a level that CopyCompress ignores.
  EXPECT_EQ(codec->CompressBlock(room, sizeof room, text, 7, 5), 7u);
  EXPECT_EQ(std::memcmp(room, "content", 7), 0);
  // Seven bytes do not fit in 3, and the failure is reported as a count of 0.
  EXPECT_EQ(codec->CompressBlock(room, 3, text, 7, 5), 0u);
  EXPECT_EQ(codec->DecompressBlock(room, sizeof room, text, 7), 7u);
  EXPECT_EQ(codec->CompressBlock(nullptr, 4, text, 7, 5), 0u);
  EXPECT_EQ(codec->DecompressBlock(room, sizeof room, nullptr, 7), 0u);
  codec->Release();
}

TEST_F(CompressRegistryTest, RegistryIsSafeAcrossThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        // The result is ignored because all four threads register the same name again and again.
        Zun::Compress::Register("COPY", &CopyCompress::Create);
        if (Zun::Compress* codec = Zun::Compress::Create("COPY")) {
          codec->AddReference();
          codec->Release();
          // Two releases match the reference from Create and the added one; a lost count would
          // leave g_live above 0.
          codec->Release();
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(g_live.load(), 0);
}

}  // namespace
