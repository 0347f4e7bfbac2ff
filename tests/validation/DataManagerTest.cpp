/*
 * Checks the data manager, a single shared object that Create makes, Instance or Peek hands out
 * and Destroy ends. The fixture copies a definition folder to disk; tests load it, change it or
 * break it through injected file faults, then compare what the manager and the folder hold.
 * Destroy is more than clean-up, since it also saves the personal details, so several tests end
 * the manager midway and look at the result. The later tests use fake containers, meshes and
 * archives to follow registration, ownership and use counts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "assetdb/KADInstallationPaths.h"
#include "platform/zun/standard/PString.h"
#include "soup/ArchiveCache.h"
#include "platform/zun/testkit/FileFaults.h"
#include "platform/zun/testkit/LogCapture.h"
#include "soup/SoupFiles.h"
#include "soup/TDBTagHandle.h"
#include "validation/DataManager.h"
#include "validation/Keywords.h"
#include "tests/support/FakeArchive.h"
#include "tests/validation/ValidationTestRoot.h"


namespace {

using DAVLib::Container;
using DAVLib::DataManager;
using DAVLib::Tag;
using Zun::PString;

// Stand-ins for the containers and tags of later checks: the data manager
// only keeps their addresses and asks a container for its name.
struct FakeContainer {
  PString name;
};
// The result is an address in disguise and must not be used as a real Container. ReadFakeName
// casts it back, so it may only be given pointers made here.
Container* AsContainer(FakeContainer& c) { return reinterpret_cast<Container*>(&c); }
PString ReadFakeName(const Container* c) { return reinterpret_cast<const FakeContainer*>(c)->name; }

// Answers attachment names from a fixed list and adds one to the caller's counter when deleted,
// which lets tests see when the manager drops it. The counter must outlive the mesh.
class FakeMesh : public DAVLib::HeldResource {
 public:
  FakeMesh(std::vector<PString> names, int* deleted) : m_names(std::move(names)), m_deleted(deleted) {}
  ~FakeMesh() override { ++*m_deleted; }
  bool HasAttachmentName(const PString& name) const override {
    for (const PString& n : m_names) {
      if (n == name) return true;
    }
    return false;
  }

 private:
  std::vector<PString> m_names;
  int* m_deleted;
};

class DataManagerTest : public ::testing::Test {
 protected:
  // The body runs before m_root is destroyed, so the save inside Destroy still has its folder.
  // Destroy must also accept having no manager, because some tests have already ended theirs. The
  // name reader is static and would otherwise carry over into the next test.
  ~DataManagerTest() override {
    DataManager::Destroy();
    DataManager::SetContainerNameReader(nullptr);
  }
  // A data manager over a copy of the fixture set.
  DataManager& Make(const std::string& fixtureSet) {
    // Tests append file names directly to m_folder, so this path has to end in a separator.
    m_folder = m_root.DefinitionFolder(fixtureSet);
    DataManager::Create(m_folder.c_str());
    return *DataManager::Instance();
  }
  std::string Child(const TDBTagHandle& root, const char* name, const char* entry) {
    return root.GetContainer(PString(name)).GetString(PString(entry)).c_str();
  }
  std::vector<std::string> ChildNames(const TDBTagHandle& root) {
    std::vector<std::string> names;
    // Tag order is kept, so comparisons with the result check positions as well as names.
    for (uint32_t i = 0; i < root.CountTags(); ++i) names.emplace_back(root.GetTagName(static_cast<int32_t>(i)).c_str());
    return names;
  }
  std::string PersonalFile() const { return m_folder + DataManager::kPersonalDetailsFile; }

  ValidationTestRoot m_root;
  std::string m_folder;
};

TEST_F(DataManagerTest, DefinitionsMergeByNameWithTheLaterFileWinning) {
  DataManager& dm = Make("merge");
  ASSERT_TRUE(dm.LoadDefinitions());
  const TDBTagHandle root = dm.GetDefinitions();
  // A replaced definition moves to the end; a value at the top is skipped.
  EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"base-asset", "traincar", "shared", "foo", "mesh-table"}));
  EXPECT_EQ(Child(root, "shared", "origin"), "kind");
  EXPECT_EQ(Child(root, "foo", "origin"), "container");
  const TDBTagHandle traincar = root.GetContainer(PString("traincar"));
  // The fallback of 0 differs from the expected 1, so a missing entry cannot pass for a set one.
  EXPECT_EQ(traincar.GetInt(DAVLib::GetKeywords().topLevel, 0), 1);
  EXPECT_TRUE(traincar.GetContainer(PString("inherit")).HasTag(PString("base-asset")));
  EXPECT_EQ(root.GetContainer(PString("base-asset"))
                .GetContainer(PString("subpossibilities"))
                .GetContainer(PString("username"))
                .GetFloat(PString("compulsory"), 0.0f),
            1.0f);
}

TEST_F(DataManagerTest, EveryFileOfTheFolderIsReadAsLines) {
  DataManager& dm = Make("merge");
  ASSERT_TRUE(dm.LoadDefinitions());
  std::vector<std::string> files;
  for (const auto& [name, lines] : dm.GetDefinitionFiles()) files.emplace_back(name.c_str());
  // All files in the folder are listed, in alphabetical order, including regions.txt, which adds
  // nothing to the merged definitions checked above.
  EXPECT_EQ(files, (std::vector<std::string>{"container.txt", "inheritance.txt", "kind.txt", "regions.txt"}));
  const DAVLib::DefinitionLineList* regions = dm.GetDefinitionFileLines(PString("regions.txt"));
  ASSERT_NE(regions, nullptr);
  ASSERT_EQ(regions->size(), 4u);
  EXPECT_STREQ((*regions)[1].key.c_str(), "UK");
  EXPECT_STREQ((*regions)[1].value.c_str(), "United Kingdom");
  EXPECT_STREQ((*regions)[3].key.c_str(), "ZZ");
  // A line without a value gives a null string, which is distinct from an empty one.
  EXPECT_TRUE((*regions)[3].value.IsNull());
  EXPECT_EQ(dm.GetDefinitionFileLines(PString("absent.txt")), nullptr);
}

TEST_F(DataManagerTest, DefinitionsLoadOncePerRunUntilUnloaded) {
  DataManager& dm = Make("merge");
  ASSERT_TRUE(dm.LoadDefinitions());
  // Both changes happen behind the manager's back: one file goes and one arrives, so a second read
  // would show up in the definitions as well as in the line lists.
  std::filesystem::remove(m_folder + "container.txt");
  ASSERT_TRUE(m_root.Root().WriteFile("bin/DAVData/late.txt", "x y\n"));
  // Nothing is read again, even though the folder changed.
  EXPECT_TRUE(dm.LoadDefinitions());
  EXPECT_EQ(Child(dm.GetDefinitions(), "foo", "origin"), "container");
  EXPECT_EQ(dm.GetDefinitionFileLines(PString("late.txt")), nullptr);

  // Unloading drops the merged tree and the line lists together, and the next LoadDefinitions
  // reads the folder afresh.
  dm.UnloadDefinitions();
  EXPECT_TRUE(dm.GetDefinitions().IsNull());
  EXPECT_TRUE(dm.GetDefinitionFiles().empty());
  ASSERT_TRUE(dm.LoadDefinitions());
  // With container.txt gone, the definition of foo that it had replaced comes through, so the
  // origin changes from "container" to "kind".
  EXPECT_EQ(Child(dm.GetDefinitions(), "foo", "origin"), "kind");
  EXPECT_NE(dm.GetDefinitionFileLines(PString("late.txt")), nullptr);
}

TEST_F(DataManagerTest, MissingFolderGivesNoDefinitionsAndKeepsFailing) {
  // DefinitionFolder is not called here, so nothing has put a fixture set at this path.
  DataManager::Create(m_root.Root().Join("bin/DAVData/").c_str());
  DataManager& dm = *DataManager::Instance();
  EXPECT_FALSE(dm.EnsureLoaded());
  EXPECT_FALSE(dm.LoadDefinitions());
  EXPECT_TRUE(dm.GetDefinitions().IsNull());
  // Looking up a child of a null handle gives another null handle, so callers can chain lookups
  // without testing each step.
  EXPECT_TRUE(dm.GetDefinitions().GetContainer(PString("traincar")).IsNull());
  // Not retried, and not turned into success on the second asking.
  EXPECT_FALSE(dm.LoadDefinitions());
}

TEST_F(DataManagerTest, MalformedDefinitionFilesFailTheLoad) {
  DataManager& dm = Make("malformed");
  ZunTest::ScopedLogCapture log;
  EXPECT_FALSE(dm.LoadDefinitions());
  EXPECT_TRUE(dm.GetDefinitions().IsNull());
  EXPECT_TRUE(log.Contains("kind.txt' holds no definitions"));
}

TEST_F(DataManagerTest, OneMalformedFileContributesNothingAndTheRestLoad) {
  DataManager& dm = Make("partial");
  ZunTest::ScopedLogCapture log;
  ASSERT_TRUE(dm.LoadDefinitions());
  // The load succeeds as long as some file yields definitions; the malformed one is reported in
  // the log only.
  EXPECT_EQ(ChildNames(dm.GetDefinitions()), std::vector<std::string>{"scenery"});
  EXPECT_TRUE(log.Contains("container.txt' holds no definitions"));
  // Absent files are normal and not logged.
  EXPECT_FALSE(log.Contains("inheritance.txt"));
}

TEST_F(DataManagerTest, AnUnreadableLineFileFailsTheLoadAndKeepsWhatWasRead) {
  DataManager& dm = Make("merge");
  ZunTest::ScopedFileFaults faults;
  faults.FailOpen("regions.txt");
  EXPECT_FALSE(dm.LoadDefinitions());
  // A false result does not mean an empty manager: the lines of kind.txt stay available, while the
  // file that could not be opened has no entry at all.
  EXPECT_NE(dm.GetDefinitionFileLines(PString("kind.txt")), nullptr);
  EXPECT_EQ(dm.GetDefinitionFileLines(PString("regions.txt")), nullptr);
}

TEST_F(DataManagerTest, FoldersInsideTheDefinitionFolderAreSkipped) {
  m_folder = m_root.DefinitionFolder("merge");
  std::filesystem::create_directories(m_folder + "notes");
  DataManager::Create(m_folder.c_str());
  DataManager& dm = *DataManager::Instance();
  // A subfolder is neither read as a line file nor counted as a failed read.
  EXPECT_TRUE(dm.LoadDefinitions());
  EXPECT_EQ(dm.GetDefinitionFileLines(PString("notes")), nullptr);
}

TEST_F(DataManagerTest, BackslashesInTheFolderAreAccepted) {
  m_folder = m_root.DefinitionFolder("merge");
  std::string windowsForm = m_folder;
  // Where a backslash is an ordinary file name character, this path names nothing on disk unless
  // the manager converts it back.
  for (char& c : windowsForm) c = c == '/' ? '\\' : c;
  DataManager::Create(windowsForm.c_str());
  EXPECT_TRUE(DataManager::Instance()->LoadDefinitions());
}

TEST_F(DataManagerTest, WithoutPersonalDetailsTheyStayEmptyAndShutDownWritesThem) {
  DataManager& dm = Make("partial");
  const DAVLib::PersonalDetails& details = dm.GetPersonalDetails();
  EXPECT_TRUE(details.author.IsEmpty());
  EXPECT_TRUE(details.license.IsEmpty());
  // With no file at all the flag starts out true. A file that exists but lacks the flag gives
  // false, as the round-trip test below shows.
  EXPECT_TRUE(details.isinputboxon);
  // The details reference points into the manager and must not be used after this call.
  DataManager::Destroy();

  TDBTagHandle soup;
  ASSERT_TRUE(LoadSoupFile(soup, PString(), Zun::FilePath(PersonalFile().c_str())));
  EXPECT_EQ(ChildNames(soup),
            (std::vector<std::string>{"author", "organisation", "email", "website", "license", "isinputboxon"}));
  // The fallback of -1 tells a missing entry apart from a stored 0 or 1.
  EXPECT_EQ(soup.GetInt(PString("isinputboxon"), -1), 1);
  EXPECT_STREQ(soup.GetString(PString("author")).c_str(), "");
}

TEST_F(DataManagerTest, PersonalDetailsRoundTripAndAMissingInputBoxFlagReadsFalse) {
  // Held by pointer because the test ends this manager and goes on with a second one.
  DataManager* dm = &Make("personal");
  DAVLib::PersonalDetails& details = dm->GetPersonalDetails();
  EXPECT_STREQ(details.author.c_str(), "Ann Example");
  EXPECT_STREQ(details.organisation.c_str(), "Example Works");
  EXPECT_STREQ(details.email.c_str(), "ann@example.org");
  EXPECT_STREQ(details.website.c_str(), "https://example.org/ann");
  EXPECT_STREQ(details.license.c_str(), "CC-BY 4.0");
  EXPECT_FALSE(details.isinputboxon);

  // The hyphen, comma, full stop and blanks check that punctuation survives being written to the
  // file and parsed again.
  details.author = PString("Bea Example-Smith, Esq.");
  details.isinputboxon = true;
  // No explicit save is needed: Destroy writes the changed details, and the new manager can only
  // get them from the file.
  DataManager::Destroy();
  DataManager::Create(m_folder.c_str());
  dm = DataManager::Instance();
  EXPECT_STREQ(dm->GetPersonalDetails().author.c_str(), "Bea Example-Smith, Esq.");
  EXPECT_STREQ(dm->GetPersonalDetails().license.c_str(), "CC-BY 4.0");
  EXPECT_TRUE(dm->GetPersonalDetails().isinputboxon);
}

TEST_F(DataManagerTest, AnInterruptedSaveLeavesTheOldPersonalDetails) {
  DataManager& dm = Make("personal");
  const std::string before = m_root.Root().ReadFile("bin/DAVData/personalDetails.txt");
  // If the file were empty or missing, the comparison after the failed save would prove nothing.
  ASSERT_FALSE(before.empty());
  dm.GetPersonalDetails().author = PString("Never Written");
  {
    ZunTest::ScopedFileFaults faults;
    faults.FailWritesAfter("personalDetails", 20);
    ZunTest::ScopedLogCapture log;
    EXPECT_FALSE(dm.SavePersonalDetails());
    EXPECT_TRUE(log.Contains("DataManager::SavePersonalDetails> unable to save"));
  }
  EXPECT_EQ(m_root.Root().ReadFile("bin/DAVData/personalDetails.txt"), before);
  // The save goes through a temporary file, which must be removed when writing fails.
  EXPECT_FALSE(std::filesystem::exists(m_folder + "personalDetails.tmp"));
  // The next run still finds the old details.
  TDBTagHandle soup;
  // Read from disk rather than from the manager, which still holds "Never Written" in memory.
  ASSERT_TRUE(LoadSoupFile(soup, PString(), Zun::FilePath(PersonalFile().c_str())));
  EXPECT_STREQ(soup.GetString(PString("author")).c_str(), "Ann Example");
}

TEST_F(DataManagerTest, AFailedSaveAtShutDownIsLoggedNotFatal) {
  DataManager& dm = Make("personal");
  dm.GetPersonalDetails().author = PString("Lost");
  ZunTest::ScopedFileFaults faults;
  // Here the writing itself works and the last step fails, when the finished file should take the
  // old one's place. The fault object has to be alive while Destroy runs.
  faults.FailRename("personalDetails");
  ZunTest::ScopedLogCapture log;
  DataManager::Destroy();
  // Peek reports a missing manager as null, where Instance would end the process.
  EXPECT_EQ(DataManager::Peek(), nullptr);
  EXPECT_TRUE(log.Contains("unable to save"));
}

TEST_F(DataManagerTest, InstanceBeforeCreateEndsTheProcess) {
  ASSERT_EQ(DataManager::Peek(), nullptr);
  // The call runs in a child process, so the exit does not stop the test run. The message is
  // matched against the child's error output, spelling included.
  EXPECT_EXIT(DataManager::Instance(), testing::ExitedWithCode(1),
              "DataManager::Instance> datamanger not initialised");
}

TEST_F(DataManagerTest, NewDataManagerReportsBuild340) {
  DataManager& dm = Make("");
  EXPECT_EQ(dm.GetCurrentBuildNumber(), 340);
  // The build number is the version times one hundred without the remaining fraction: 2.901 gives
  // 290.
  dm.SetCurrentBuild(2.9f + 0.001f);
  EXPECT_EQ(dm.GetCurrentBuildNumber(), 290);
  dm.SetCurrentAsset("editing", "some/asset/folder");
  EXPECT_STREQ(dm.GetCurrentContentSet().c_str(), "editing");
  EXPECT_STREQ(dm.GetCurrentAssetFolder().c_str(), "some/asset/folder");
}

TEST_F(DataManagerTest, TagListsKeepUniqueTagsOnceAndUnregisterRemovesEveryOccurrence) {
  DataManager& dm = Make("");
  // Two neighbouring bytes supply two distinct addresses. The lists only compare and store them,
  // so no real tags are needed.
  char bytes[2];
  Tag* a = reinterpret_cast<Tag*>(&bytes[0]);
  Tag* b = reinterpret_cast<Tag*>(&bytes[1]);
  const PString key("attachment");
  dm.AddUniqueTag(a);
  dm.AddUniqueTag(a);
  dm.AddUniqueTag(b);
  dm.AddTag(a);
  dm.AddTag(a);
  dm.RegisterSourceTag(key, a);
  dm.RegisterSourceTag(key, b);
  dm.RegisterSourceTag(key, a);
  EXPECT_EQ(dm.GetUniqueTags(), (std::vector<Tag*>{a, b}));
  EXPECT_EQ(dm.GetTags(), (std::vector<Tag*>{a, a}));
  EXPECT_EQ(*dm.GetSourceTags(key), (std::vector<Tag*>{a, b, a}));

  // One call clears the tag from all three lists: {a, b} becomes {b}, {a, a} becomes empty and {a,
  // b, a} becomes {b}.
  dm.UnregisterTag(a);
  EXPECT_EQ(dm.GetUniqueTags(), std::vector<Tag*>{b});
  EXPECT_TRUE(dm.GetTags().empty());
  EXPECT_EQ(*dm.GetSourceTags(key), std::vector<Tag*>{b});
}

TEST_F(DataManagerTest, RegisteredNamesComeFromContainersOfTheTypeOrHeldMeshes) {
  DataManager& dm = Make("");
  // Needed before the first name lookup, since the fake containers can only be read by this
  // function.
  DataManager::SetContainerNameReader(&ReadFakeName);
  const DAVLib::Keywords& kw = DAVLib::GetKeywords();
  FakeContainer track{PString("left-rail")};
  FakeContainer queue{PString("passengers")};
  dm.RegisterContainer(kw.attachedTrack, AsContainer(track));
  dm.RegisterContainer(kw.queues, AsContainer(queue));

  EXPECT_TRUE(dm.IsRegisteredName(PString("left-rail"), kw.attachedTrack));
  EXPECT_FALSE(dm.IsRegisteredName(PString("left-rail"), kw.queues));
  EXPECT_FALSE(dm.IsRegisteredName(PString("a.door"), kw.queues));

  int deleted = 0;
  // Ownership of the mesh passes to the manager. Until it is also made the current resource, its
  // attachment names are not consulted.
  dm.HoldResource(AsContainer(track), std::make_unique<FakeMesh>(std::vector<PString>{PString("a.door")}, &deleted));
  dm.SetCurrentResource(dm.GetHeldResource(AsContainer(track)));
  // The mesh is held for the track container, yet the name counts for the queue type too: names
  // from the current resource match whatever type is asked for.
  EXPECT_TRUE(dm.IsRegisteredName(PString("a.door"), kw.queues));

  dm.ClearRegistry(kw.attachedTrack);
  EXPECT_FALSE(dm.IsRegisteredName(PString("left-rail"), kw.attachedTrack));
  // A cleared type keeps an empty list, so the lookup does not return null.
  EXPECT_TRUE(dm.GetRegisteredContainers(kw.attachedTrack)->empty());

  dm.ReleaseResourceOf(AsContainer(track));
  EXPECT_EQ(deleted, 1);
  // The current resource is a plain pointer to the held mesh, so releasing the mesh has to reset
  // it or it would dangle.
  EXPECT_EQ(dm.GetCurrentResource(), nullptr);
  EXPECT_FALSE(dm.IsRegisteredName(PString("a.door"), kw.queues));
  dm.ReleaseResourceOf(AsContainer(track));  // nothing held: nothing happens
}

TEST_F(DataManagerTest, PurgeDeletesEveryHeldResource) {
  DataManager& dm = Make("");
  FakeContainer one, two;
  int deleted = 0;
  dm.HoldResource(AsContainer(one), std::make_unique<FakeMesh>(std::vector<PString>{}, &deleted));
  dm.HoldResource(AsContainer(two), std::make_unique<FakeMesh>(std::vector<PString>{}, &deleted));
  // Holding a new resource for the same container replaces the old one.
  dm.HoldResource(AsContainer(two), std::make_unique<FakeMesh>(std::vector<PString>{}, &deleted));
  EXPECT_EQ(deleted, 1);
  dm.PurgeResources();
  // One deletion from the replacement plus the two resources still held make three.
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(dm.GetHeldResource(AsContainer(one)), nullptr);
}

// Archives the fake layer opened and closed, in order.
std::vector<std::string> g_archiveEvents;

KorvexResourceDatabase* OpenArchive(const PString& name, const char* folder) {
  g_archiveEvents.push_back(std::string("open ") + name.c_str() + " " + folder);
  return AsArchive(new FakeArchive{name.c_str(), folder});
}

// The event is recorded first because the folder name lives in the archive being deleted.
void CloseArchive(KorvexResourceDatabase* archive) {
  g_archiveEvents.push_back("close " + AsFake(archive)->folder);
  delete AsFake(archive);
}

TEST_F(DataManagerTest, TheCurrentAssetHoldsItsContentSetsArchiveUntilTheNextAssetOrShutDown) {
  ArchiveCacheHooks hooks;
  hooks.open = &OpenArchive;
  hooks.close = &CloseArchive;
  // The hooks are global, so the earlier ones are kept and put back at the end.
  const ArchiveCacheHooks previous = ArchiveCache::SetHooks(hooks);
  g_archiveEvents.clear();
  ASSERT_TRUE(InitialiseInstallationPaths(Zun::FilePath(m_root.Root().Path().c_str())));
  const std::string root = GetInstallationPath().c_str();

  DataManager& dm = Make("");
  dm.SetCurrentAsset("local", "/somewhere/kuid 1 2");
  KorvexResourceDatabase* local = dm.GetHeldArchive();
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(AsFake(local)->folder, root + "/local");
  // The manager is the only user, so the count falls to zero as soon as it moves on.
  EXPECT_EQ(ArchiveCache::UseCount(local), 1u);
  EXPECT_EQ(dm.GetCurrentContentSet(), PString("local"));
  EXPECT_STREQ(dm.GetCurrentAssetFolder().c_str(), "/somewhere/kuid 1 2");

  // The next asset gives the archive back; no content set holds none.
  dm.SetCurrentAsset("editing", "/elsewhere");
  // Zero uses does not close an archive: the cache keeps it open, which is why the pointer can
  // still be asked about.
  EXPECT_EQ(ArchiveCache::UseCount(local), 0u);
  KorvexResourceDatabase* editing = dm.GetHeldArchive();
  ASSERT_NE(editing, nullptr);
  dm.SetCurrentAsset("", "/elsewhere");
  EXPECT_EQ(dm.GetHeldArchive(), nullptr);
  EXPECT_EQ(ArchiveCache::UseCount(editing), 0u);

  // The cache still has this archive, so no second "open local" appears in the events below.
  dm.SetCurrentAsset("local", "/somewhere");
  local = dm.GetHeldArchive();
  DataManager::Destroy();
  EXPECT_EQ(ArchiveCache::UseCount(local), 0u);

  // Closing happens here, after the manager has given its archive back and while the fake hooks
  // are still set. Restoring the hooks first would hand fake archives to the wrong close function.
  ArchiveCache::Shutdown();
  ArchiveCache::SetHooks(previous);
  ResetInstallationPaths();
  EXPECT_EQ(g_archiveEvents, (std::vector<std::string>{"open local " + root + "/local",
                                                       "open editing " + root + "/editing",
                                                       "close " + root + "/local", "close " + root + "/editing"}));
}

}  // namespace
