// The texture conversion walk over a real folder tree in a temporary
// installation, with a fake compressor in place of the texture resources:
// which files get a job, what each job does to the description's name, and
// what the walk answers when jobs fail or are cut short. Then the same walk
// with the texture layer's real compressor plugged in.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/KADInstallationPaths.h"
#include "commandline/ResultsLog.h"
#include "foundation/files/LocationResolver.h"
#include "foundation/threads/MainThread.h"
#include "foundation/threads/ThreadTaskQueue.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/Options.h"
#include "platform/zun/testkit/FakeClock.h"
#include "platform/zun/testkit/FileFaults.h"
#include "platform/zun/testkit/TempFolder.h"
#include "render/textures/AsciiTextureCompressor.h"
#include "render/textures/KorvexResourceDatabase.h"
#include "soup/ArchiveCache.h"
#include "tasks/TextureConvertTask.h"
#include "tests/render/TextureTestSupport.h"

namespace {

namespace fs = std::filesystem;

class FakeCompressor;

class FakeResource : public TextureConversionResource {
 public:
  FakeResource(FakeCompressor& owner, std::string name);
  ~FakeResource() override;
  bool LoadImages(Zun::String& failure, Zun::String& reason) override;
  bool CompressAndSave(const Zun::FilePath& output, bool flag, Zun::String& note) override;

 private:
  FakeCompressor& m_owner;
  std::string m_name;
  std::thread::id m_decodedOn;
};

class FakeCompressor : public TextureCompressor {
 public:
  TextureConversionResource* Load(const Zun::PString& location, const Zun::FilePath& path, const Zun::FilePath& name,
                                  const Zun::Options& options, Zun::String& failure, Zun::String&) override {
    Zun::FilePath full;
    ResolveLocationPath(location, path, full);
    {
      std::lock_guard<std::mutex> hold(lock);
      loaded.push_back(path.GetFileName());
      names.push_back(name.c_str());
      sawOptions = sawOptions && options.Get("Automip") && options.Get("Compression");
      sawFile = sawFile && fs::exists(full.c_str());
    }
    if (++loads == stopQueueAtLoad) queue->Stop();
    if (failLoad) {
      failure = "$kadtexture_load_error";
      return nullptr;
    }
    const int now = ++live;
    for (int seen = maxLive.load(); now > seen && !maxLive.compare_exchange_weak(seen, now);) {
    }
    return new FakeResource(*this, path.GetFileName());
  }

  std::mutex lock;
  std::vector<std::string> loaded;
  std::vector<std::string> names;
  bool sawOptions = true;
  bool sawFile = true;
  bool failLoad = false;
  bool failSave = false;
  bool takeName = false;
  int stopQueueAtLoad = 0;
  ThreadTaskQueue* queue = nullptr;
  std::atomic<int> loads{0};
  std::atomic<int> saves{0};
  std::atomic<int> live{0};
  std::atomic<int> maxLive{0};
  // Jobs between decoding their images and the end of their save, the most
  // seen at once, and the threads the saves ran on.
  int holding = 0;
  int maxHolding = 0;
  // Saves on another thread than their images were decoded on (or before
  // they were decoded).
  int decodedElsewhere = 0;
  std::set<std::thread::id> saveThreads;
  // The first save waits (up to a long while) until another save has ended,
  // so a second job ends first whenever two can run side by side.
  bool firstSaveWaits = false;
  bool firstSaveSeen = false;
  int savesEnded = 0;
  std::condition_variable saveEnded;
};

FakeResource::FakeResource(FakeCompressor& owner, std::string name) : m_owner(owner), m_name(std::move(name)) {}
FakeResource::~FakeResource() { --m_owner.live; }

bool FakeResource::LoadImages(Zun::String&, Zun::String&) {
  std::lock_guard<std::mutex> hold(m_owner.lock);
  m_owner.maxHolding = std::max(m_owner.maxHolding, ++m_owner.holding);
  m_decodedOn = std::this_thread::get_id();
  return true;
}

bool FakeResource::CompressAndSave(const Zun::FilePath& output, bool flag, Zun::String& note) {
  struct Ended {
    FakeCompressor& owner;
    ~Ended() {
      std::lock_guard<std::mutex> hold(owner.lock);
      --owner.holding;
      ++owner.savesEnded;
      owner.saveEnded.notify_all();
    }
  } ended{m_owner};
  {
    std::unique_lock<std::mutex> hold(m_owner.lock);
    m_owner.saveThreads.insert(std::this_thread::get_id());
    if (m_decodedOn != std::this_thread::get_id()) ++m_owner.decodedElsewhere;
    if (m_owner.firstSaveWaits && !m_owner.firstSaveSeen) {
      m_owner.firstSaveSeen = true;
      m_owner.saveEnded.wait_for(hold, std::chrono::seconds(60), [&] { return m_owner.savesEnded > 0; });
    }
  }
  ++m_owner.saves;
  // No daemon: request 181 answers true, so the flag is false.
  if (m_owner.failSave || flag) return false;
  if (m_owner.takeName) {
    // Something else takes the description's own name meanwhile.
    Zun::File other;
    Zun::FilePath name(output);
    name.Add(".txt");
    if (!other.Open(name, Zun::File::kCreate | Zun::File::kWrite)) return false;
  }
  Zun::File file;
  if (!file.Open(output, Zun::File::kCreate | Zun::File::kWrite)) return false;
  file.WriteLine("compressed");
  note.Format("Compressed %s", m_name.c_str());
  return true;
}

struct Posted {
  uint32_t type;
  std::string text;
};

class TextureConvertTaskTest : public ::testing::Test {
 protected:
  TextureConvertTaskTest() {
    RegisterMainThread("main");
    fs::create_directories(temp.Join("root"));
    EXPECT_TRUE(InitialiseInstallationPaths(Zun::FilePath(temp.Join("root").c_str())));
    previous = SetTextureCompressor(&compressor);
    compressor.queue = &queue;
  }
  ~TextureConvertTaskTest() override {
    SetTextureCompressor(previous);
    ResetInstallationPaths();
  }

  std::string Editing(const std::string& relative = "") const { return temp.Join("root/UserData/editing/" + relative); }
  void Put(const std::string& relative) { ASSERT_TRUE(temp.WriteFile("root/UserData/editing/" + relative, "primary=a.bmp\n")); }
  bool Exists(const std::string& relative) const { return fs::exists(Editing(relative)); }

  uint32_t Convert(const std::string& folder) {
    return ConvertTexturesInPath(Zun::PString(), Zun::FilePath(folder.c_str()), log, queue);
  }
  std::vector<Posted> Messages() {
    std::vector<Posted> out;
    for (uint32_t i = 0; i < log.CountEntries(); ++i) {
      const ResultsLogEntry e = log.GetEntry(i);
      out.push_back({e.type, e.text.c_str()});
    }
    return out;
  }

  ZunTest::ScopedTempFolder temp;
  ZunTest::ScopedFakeClock clock;  // outlives the queue and its workers
  FakeCompressor compressor;
  ResultsLog log;
  ThreadTaskQueue queue;
  TextureCompressor* previous = nullptr;
};

TEST(TextureSuffixTest, OnlyNamesEndingInTheDescriptionSuffixCount) {
  const struct {
    const char* path;
    bool description;
  } cases[] = {
      {"wall.texture.txt", true},    {"WALL.TEXTURE.TXT", true}, {"a/b/Texture.Txt", true},
      {"xtexture.txt", true},        {"texture.txt.bak", false}, {"wall.texture", false},
      {"exture.txt", false},         {"", false},                {"wall.texture.txt/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PathEndsWithTextureTxt(Zun::FilePath(c.path)), c.description) << c.path;
}

TEST_F(TextureConvertTaskTest, TreeWithoutDescriptionsIsDoneAndPostsNothing) {
  ASSERT_TRUE(temp.WriteFile("root/UserData/editing/tree/a/config.txt", "kuid <kuid:1:2>\n"));
  ASSERT_TRUE(temp.WriteFile("root/UserData/editing/tree/texture.txt.bak", "x"));
  EXPECT_EQ(Convert(Editing("tree")), kTextureConvertDone);
  EXPECT_EQ(log.CountEntries(), 0u);
  EXPECT_EQ(compressor.loads.load(), 0);
}

TEST_F(TextureConvertTaskTest, EveryDescriptionIsConvertedUnderItsConversionNameAndGetsItsNameBack) {
  Put("tree/wall.texture.txt");
  Put("tree/deep/ROOF.TEXTURE.TXT");
  ASSERT_TRUE(temp.WriteFile("root/UserData/editing/tree/wall.texture", "an old output"));
  EXPECT_EQ(Convert(Editing("tree")), kTextureConvertDone);
  EXPECT_EQ(compressor.loaded, (std::vector<std::string>{"ROOF.convert-tex.txt", "wall.convert-tex.txt"}));
  EXPECT_EQ(compressor.names,
            (std::vector<std::string>{Editing("tree/deep/ROOF.TEXTURE.TXT"), Editing("tree/wall.texture.txt")}));
  EXPECT_TRUE(compressor.sawOptions);
  EXPECT_TRUE(compressor.sawFile);
  EXPECT_EQ(compressor.live.load(), 0);
  for (const char* name : {"tree/wall.texture.txt", "tree/deep/ROOF.TEXTURE.TXT"}) EXPECT_TRUE(Exists(name)) << name;
  EXPECT_FALSE(Exists("tree/wall.convert-tex.txt"));
  EXPECT_EQ(temp.ReadFile("root/UserData/editing/tree/wall.texture"), "compressed\n");
  EXPECT_TRUE(Exists("tree/deep/ROOF.TEXTURE"));
  const std::vector<Posted> posted = Messages();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].type, kResultNote);
  EXPECT_EQ(posted[0].text, "Compressed ROOF.convert-tex.txt");
}

// A loaded description holds its decoded images until its texture is
// written, so a large folder is not loaded all at once ahead of the workers.
TEST_F(TextureConvertTaskTest, AFolderOfManyDescriptionsIsNotAllLoadedAtOnce) {
  const int count = static_cast<int>(std::max(2u, std::thread::hardware_concurrency())) + 4;
  for (int i = 0; i < count; ++i) Put("many/t" + std::to_string(i) + ".texture.txt");
  EXPECT_EQ(Convert(Editing("many")), kTextureConvertDone);
  EXPECT_EQ(compressor.saves.load(), count);
  EXPECT_LT(compressor.maxLive.load(), count);
  EXPECT_EQ(compressor.live.load(), 0);
  for (int i = 0; i < count; ++i) EXPECT_TRUE(Exists("many/t" + std::to_string(i) + ".texture"));
}

// Descriptions compress side by side on the workers, each job's images held
// only while it compresses, and the messages come in the order the walk
// found the descriptions, not the order their jobs ended.
TEST_F(TextureConvertTaskTest, DescriptionsCompressSideBySideAndReportInTheOrderFound) {
  const int count = 6;
  for (int i = 0; i < count; ++i) Put("side/t" + std::to_string(i) + ".texture.txt");
  compressor.failSave = true;
  compressor.firstSaveWaits = true;
  EXPECT_EQ(Convert(Editing("side")), kTextureConvertFailed);
  EXPECT_EQ(compressor.saves.load(), count);
  // The first save waited for a later one to end: both were under way.
  EXPECT_GE(compressor.maxHolding, 2);
  EXPECT_GE(compressor.saveThreads.size(), 2u);
  EXPECT_EQ(compressor.decodedElsewhere, 0);
  EXPECT_EQ(compressor.saveThreads.count(std::this_thread::get_id()), 0u);
  EXPECT_LE(compressor.maxHolding, static_cast<int>(std::max(2u, std::thread::hardware_concurrency())));
  EXPECT_EQ(compressor.holding, 0);
  std::vector<std::string> expected;
  for (const std::string& name : compressor.loaded) {
    Zun::FilePath output(Editing("side/" + name).c_str());
    output.SetExt(nullptr);
    output.SetExt("texture");
    expected.push_back("Unable to write output file '" + std::string(output.c_str()) + "'");
  }
  std::vector<std::string> posted;
  for (const Posted& p : Messages()) posted.push_back(p.text);
  EXPECT_EQ(posted, expected);
}

// The texture made before stays until a new one replaces it.
TEST_F(TextureConvertTaskTest, FailedSaveIsReportedAndTheDescriptionAndOldTextureStay) {
  Put("wall.texture.txt");
  ASSERT_TRUE(temp.WriteFile("root/UserData/editing/wall.texture", "an old output"));
  compressor.failSave = true;
  EXPECT_EQ(Convert(Editing()), kTextureConvertFailed);
  const std::vector<Posted> posted = Messages();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].type, kResultError);
  EXPECT_EQ(posted[0].text, "Unable to write output file '" + Editing("wall.texture") + "'");
  EXPECT_TRUE(Exists("wall.texture.txt"));
  EXPECT_FALSE(Exists("wall.convert-tex.txt"));
  EXPECT_EQ(temp.ReadFile("root/UserData/editing/wall.texture"), "an old output");
  EXPECT_EQ(compressor.live.load(), 0);
}

TEST_F(TextureConvertTaskTest, ADescriptionThatCannotGetItsNameBackIsAnErrorNamingBothNames) {
  Put("wall.texture.txt");
  compressor.takeName = true;
  EXPECT_EQ(Convert(Editing()), kTextureConvertFailed);
  const std::vector<Posted> posted = Messages();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1].type, kResultError);
  EXPECT_EQ(posted[1].text, "Unable to rename file '" + Editing("wall.convert-tex.txt") + "' back to '" +
                                Editing("wall.texture.txt") + "'");
  EXPECT_TRUE(Exists("wall.convert-tex.txt"));
}

// What a run killed outright leaves: descriptions under their conversion
// names, which nobody holds, and saves of a process that has ended. The
// next walk of the folder puts the names back and converts them; what a
// live run holds, or saved, is its own and stays.
TEST_F(TextureConvertTaskTest, WhatAnEndedRunLeftIsPutBackAndConvertedAndWhatALiveOneHoldsStays) {
  Put("tree/wall.convert-tex.txt");
  Put("tree/deep/roof.convert-tex.txt");
  Put("tree/held.convert-tex.txt");
  ASSERT_TRUE(temp.WriteFile("root/UserData/editing/tree/~wall.texture.2147483646-3.save", "half"));
  ASSERT_TRUE(temp.WriteFile("root/UserData/editing/tree/~held.texture.1-3.save", "under way"));
  const int held = open(Editing("tree/held.convert-tex.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(Convert(Editing("tree")), kTextureConvertDone);
  close(held);
  EXPECT_EQ(compressor.loaded, (std::vector<std::string>{"roof.convert-tex.txt", "wall.convert-tex.txt"}));
  for (const char* name : {"tree/wall.texture.txt", "tree/deep/roof.texture.txt", "tree/held.convert-tex.txt",
                           "tree/~held.texture.1-3.save", "tree/wall.texture", "tree/deep/roof.texture"})
    EXPECT_TRUE(Exists(name)) << name;
  for (const char* name : {"tree/wall.convert-tex.txt", "tree/deep/roof.convert-tex.txt",
                           "tree/~wall.texture.2147483646-3.save", "tree/held.texture.txt"})
    EXPECT_FALSE(Exists(name)) << name;
}

TEST_F(TextureConvertTaskTest, AStrandedDescriptionThatCannotGetItsNameBackIsAnErrorNamingIt) {
  Put("wall.convert-tex.txt");
  Put("roof.texture.txt");
  ZunTest::ScopedFileFaults faults;
  faults.FailRename("wall.convert-tex.txt");
  EXPECT_EQ(Convert(Editing()), kTextureConvertFailed);
  const std::vector<Posted> posted = Messages();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].type, kResultError);
  EXPECT_EQ(posted[0].text, "Unable to rename file '" + Editing("wall.convert-tex.txt") + "' back to '" +
                                Editing("wall.texture.txt") + "' (Permission denied)");
  EXPECT_EQ(posted[1].text, "Compressed roof.convert-tex.txt");
  EXPECT_TRUE(Exists("wall.convert-tex.txt"));
}

TEST_F(TextureConvertTaskTest, FailedLoadSkipsTheWriteAndKeepsTheName) {
  Put("wall.texture.txt");
  compressor.failLoad = true;
  EXPECT_EQ(Convert(Editing()), kTextureConvertFailed);
  EXPECT_EQ(compressor.saves.load(), 0);
  ASSERT_EQ(log.CountEntries(), 1u);
  EXPECT_TRUE(Exists("wall.texture.txt"));
}

TEST_F(TextureConvertTaskTest, WithoutACompressorEachDescriptionFailsWithAClearMessage) {
  SetTextureCompressor(nullptr);
  Put("wall.texture.txt");
  EXPECT_EQ(Convert(Editing()), kTextureConvertFailed);
  const std::vector<Posted> posted = Messages();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].text, "Unable to convert '" + Editing("wall.texture.txt") +
                                "': texture compression is not available in this build.");
  EXPECT_TRUE(Exists("wall.texture.txt"));
}

TEST_F(TextureConvertTaskTest, FoldersThatCannotBeSearchedOrLieOutsideTheInstallationFail) {
  EXPECT_EQ(Convert(Editing("missing")), kTextureConvertFailed);
  ASSERT_EQ(log.CountEntries(), 1u);
  EXPECT_EQ(Messages()[0].text, "Unable to search path: '" + Editing("missing") + "'");

  // A folder apart from the content is refused before it is walked, with
  // one message for all it holds.
  ResultsLog outside;
  ASSERT_TRUE(temp.WriteFile("elsewhere/wall.texture.txt", "x"));
  ASSERT_TRUE(temp.WriteFile("elsewhere/deep/roof.texture.txt", "x"));
  EXPECT_EQ(ConvertTexturesInPath(Zun::PString(), Zun::FilePath(temp.Join("elsewhere").c_str()), outside, queue),
            kTextureConvertFailed);
  ASSERT_EQ(outside.CountEntries(), 1u);
  EXPECT_EQ(std::string(outside.GetEntry(0).text.c_str()),
            "Unable to determine relative path for '" + temp.Join("elsewhere") + "'");
  EXPECT_EQ(compressor.loads.load(), 0);
  EXPECT_TRUE(fs::exists(temp.Join("elsewhere/wall.texture.txt")));
  EXPECT_FALSE(fs::exists(temp.Join("elsewhere/wall.texture")));
}

// Above the content (the file system's root, the installation root) the
// walk goes only the way down to the content: folders apart from it are
// never listed, so the descriptions in them are not refused one by one.
TEST_F(TextureConvertTaskTest, AFolderAboveTheContentIsWalkedOnlyDownToIt) {
  Put("tree/wall.texture.txt");
  ASSERT_TRUE(temp.WriteFile("root/apart/roof.texture.txt", "x"));
  ASSERT_TRUE(temp.WriteFile("elsewhere/floor.texture.txt", "x"));
  for (const std::string& above : {temp.Join("root"), temp.Path()}) {
    SCOPED_TRACE(above);
    ResultsLog walked;
    EXPECT_EQ(ConvertTexturesInPath(Zun::PString(), Zun::FilePath(above.c_str()), walked, queue), kTextureConvertDone);
    EXPECT_EQ(walked.CountEntries(), 1u);  // the note of the one conversion
    EXPECT_EQ(std::string(walked.GetEntry(0).text.c_str()), "Compressed wall.convert-tex.txt");
  }
  EXPECT_EQ(compressor.loads.load(), 2);
  EXPECT_FALSE(fs::exists(temp.Join("root/apart/roof.texture")));
}

TEST_F(TextureConvertTaskTest, ChainCutShortOnTheSecondJobStillWaitsForAndReleasesEveryJob) {
  Put("a.texture.txt");
  Put("b.texture.txt");
  Put("c.texture.txt");
  compressor.stopQueueAtLoad = 2;
  EXPECT_EQ(Convert(Editing()), kTextureConvertAborted);
  // Nothing of any job is left: no resource, no renamed description, and no
  // step runs after the walk returned.
  EXPECT_EQ(compressor.live.load(), 0);
  for (const char* name : {"a.texture.txt", "b.texture.txt", "c.texture.txt"}) EXPECT_TRUE(Exists(name)) << name;
  const int loads = compressor.loads.load();
  const int saves = compressor.saves.load();
  const uint32_t entries = log.CountEntries();
  EXPECT_LE(loads, 2);
  uint32_t aborted = 0;
  for (const Posted& p : Messages())
    if (p.type == kResultError && p.text.find(" (" + Editing()) != std::string::npos) ++aborted;
  EXPECT_EQ(aborted, 1u);
  queue.Stop();
  EXPECT_EQ(compressor.loads.load(), loads);
  EXPECT_EQ(compressor.saves.load(), saves);
  EXPECT_EQ(log.CountEntries(), entries);
}

// The texture layer's compressor in place of the fake, with the content
// sets mounted as start-up mounts them.
class RealTextureConvertTest : public TextureConvertTaskTest {
 protected:
  RealTextureConvertTest() {
    hooks = ArchiveCache::SetHooks(ArchiveCacheHooks());
    KorvexResourceDatabase::InstallArchiveCacheHooks();
    CreateUserDataFolders();
    SetTextureCompressor(&real);
  }
  ~RealTextureConvertTest() override {
    ReleaseContentArchives();
    ArchiveCache::Shutdown();
    ArchiveCache::SetHooks(hooks);
  }
  void PutImage(const std::string& relative, uint32_t size = 8) {
    ASSERT_TRUE(temp.WriteFile("root/UserData/editing/" + relative,
                               texture_test::TgaBytes(texture_test::Solid(size, size, 0xFF406080))));
  }
  void PutDescription(const std::string& relative, const std::string& text) {
    ASSERT_TRUE(temp.WriteFile("root/UserData/editing/" + relative, text));
  }

  AsciiTextureCompressor real;
  ArchiveCacheHooks hooks;
};

TEST_F(RealTextureConvertTest, DescriptionsAreCompressedSideBySideAndEachFailureNamesItsOwnFile) {
  for (const char* name : {"a/art.tga", "b/deep/art.tga", "c/art.tga", "d/art.tga"}) PutImage(name, 64);
  PutDescription("a/texture.txt", "Primary=art.tga\n");
  PutDescription("b/deep/BODY.TEXTURE.TXT", "Primary=art.tga\nAutoMip=yes\n");
  PutDescription("c/texture.txt", "Primary=missing.tga\n");
  PutDescription("d/texture.txt", "Primary=art.tga\n");
  // A folder stands where d's texture file would go.
  fs::create_directories(Editing("d/texture"));
  EXPECT_EQ(Convert(Editing()), kTextureConvertFailed);
  EXPECT_TRUE(fs::is_regular_file(Editing("a/texture")));
  EXPECT_TRUE(fs::is_regular_file(Editing("b/deep/BODY.TEXTURE")));
  EXPECT_FALSE(Exists("c/texture"));
  for (const char* name : {"a/texture.txt", "b/deep/BODY.TEXTURE.TXT", "c/texture.txt", "d/texture.txt"})
    EXPECT_TRUE(Exists(name)) << name;
  for (const char* name : {"a/texture.convert-tex.txt", "c/texture.convert-tex.txt", "d/texture.convert-tex.txt"})
    EXPECT_FALSE(Exists(name)) << name;
  std::vector<std::string> errors;
  for (const Posted& p : Messages()) {
    EXPECT_EQ(p.type, kResultError);
    errors.push_back(p.text);
  }
  std::sort(errors.begin(), errors.end());
  // The interface text is not loaded here, so the key stands for its text.
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "$kadtexture_load_error (cannot open '" + Editing("c/missing.tga") + "')",
                        "Unable to write output file '" + Editing("d/texture") + "' (cannot write '" +
                            Editing("d/texture") + "': Is a directory)",
                    }));
}

TEST_F(RealTextureConvertTest, AFolderOfAContentSetIsConvertedThroughItsMount) {
  PutImage("kit/art.tga");
  PutDescription("kit/wall.texture.txt", "Primary=art.tga\n");
  EXPECT_EQ(ConvertTexturesInPath(Zun::PString("editing"), Zun::FilePath("kit"), log, queue), kTextureConvertDone);
  EXPECT_EQ(log.CountEntries(), 0u);
  EXPECT_TRUE(fs::is_regular_file(Editing("kit/wall.texture")));
  EXPECT_TRUE(Exists("kit/wall.texture.txt"));
  EXPECT_FALSE(Exists("kit/wall.convert-tex.txt"));

  ResultsLog unknown;
  EXPECT_EQ(ConvertTexturesInPath(Zun::PString("nosuchset"), Zun::FilePath("kit"), unknown, queue),
            kTextureConvertFailed);
  EXPECT_EQ(unknown.CountEntries(), 1u);
}

}  // namespace
