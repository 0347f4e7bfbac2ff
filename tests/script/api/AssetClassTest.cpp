// The Asset class as scripts use it, against the real KadDaemon in a
// temporary installation root: assets are created and committed through
// the database, then a GS class compiled by our compiler asks about them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "InstallAsset.h"
#include "ScriptProgramTest.h"
#include "assetdb/KADAssetInfo.h"
#include "assetdb/KADRequests.h"
#include "commandline/ResultsLog.h"
#include "daemon/KadDatabase.h"
#include "script/api/GSOAsset.h"
#include "tests/assetdb/OpenDaemonFixture.h"

namespace {

using GSRuntime::Slot;
namespace fs = std::filesystem;

// Each method wraps a few Asset calls so a test can run them by signature. Failures come back as
// values the test can tell apart: Rule gives -1 for no soup and -2 for an unlocked one, and Find
// and Text give the word "null". Config and Dependencies put the lock state into their text.
constexpr const char* kProgram = R"(include "Korvex.gs"

class T isclass KorvexGameObject
{
  public string Name(Asset a) { return a.GetLocalisedName(); }
  public string Description(Asset a) { return a.GetLocalisedDescription(); }
  public string Creator(Asset a) { return a.GetCreatorName(); }
  public string Era(Asset a) { return a.GetCategoryEra() + "/" + a.GetCategoryRegion(); }
  public string Url(Asset a) { return a.GetInfoURL(); }
  public string Kuid(Asset a) { return a.GetKUID().GetHTMLString(); }
  public string Lookup(Asset a, string name) { return a.LookupKUIDTable(name).GetHTMLString(); }
  public string Find(Asset a, string name)
  {
    Asset found = a.FindAsset(name);
    if (!found) return "null";
    return found.GetLocalisedName();
  }
  public bool SameAsset(Asset a, string name) { return a.FindAsset(name) == a.FindAsset(name); }
  public bool Supports(Asset a, float version) { return a.SupportsKorvexBuildVersion(version); }
  public bool Flags(Asset a) { return a.IsBuiltIn() or a.IsLocallyModified() or a.IsOnTheVelstrade() or a.GetIsFavorite(); }
  public string Config(Asset a)
  {
    Soup s = a.GetConfigSoup();
    return s.GetNamedTag("username") + "/" + s.IsLocked();
  }
  public int Rule(Asset a, string name)
  {
    Soup s = a.GetSessionRuleData(name);
    if (!s) return -1;
    if (!s.IsLocked()) return -2;
    return s.GetNamedTagAsInt("trains");
  }
  public string Dependencies(Asset a)
  {
    KUIDList list = a.GetDependencyList();
    string r = "" + list.IsLocked();
    int i;
    for (i = 0; i < list.CountKUIDs(); i++) r = r + " " + list.GetIndexedKUID(i).GetHTMLString();
    return r;
  }
  public string Text(Asset a, string key)
  {
    StringTable t = a.GetStringTable();
    if (!t) return "null";
    t.SetParam(0, "A");
    return t.GetString(key);
  }
  public bool SameTable(Asset a) { return a.GetStringTable() == a.GetStringTable(); }
  public bool Image(Asset a, string file) { return a.LoadImage(file) != null; }
  public bool Parent(Asset a) { return a.GetParent() != null; }
  public bool Favourite(Asset a, bool flag)
  {
    a.SetIsFavorite(flag);
    return a.GetIsFavorite();
  }
  public string Record(Asset a)
  {
    string r = "" + a.IsOnTheVelstrade();
    Asset up = a.GetParent();
    if (up) r = r + " " + up.GetLocalisedName();
    return r;
  }
};
)";

// The daemon runs for user 321, and the tests count on fresh installs being numbered from content
// 1 upwards in the order they are made.
class AssetClassTest : public ApiTest::ScriptProgramTestOn<KadTest::OpenDaemonTest> {
 protected:
  AssetClassTest() : ScriptProgramTestOn(kProgram, "--kuid-user 321") {}

  void TearDown() override {
    // The held references go first, then the context's asset objects, and the base fixture's
    // teardown last. The context is checked because a set-up that failed early may not have made
    // one.
    for (Slot s : m_held) GSRuntime::ReleaseReference(s.Ref());
    if (m_context) ReleaseContextAssets(m_context.get());
    // One test puts a counting resolver in place, so the plain one is set again for whatever runs
    // next.
    SetScriptAssetDatabase({KADResolveKUID});
    ScriptProgramTestOn::TearDown();
  }

  KUID Install(const std::string& config, const std::vector<std::pair<std::string, std::string>>& files = {}) {
    return ApiTest::InstallAsset(config, files);
  }

  // The context's Asset object as a reference the test holds.
  Slot Asset(const KUID& kuid) {
    // GetAssetObject adds a reference for its caller. Keeping the slot in m_held lets TearDown
    // give that reference back even when a test stops at a failed assertion.
    const Slot s = Slot::Ref(ApiTest::ReferenceOf(GetAssetObject(m_context.get(), kuid)));
    m_held.push_back(s);
    return s;
  }

  std::vector<Slot> m_held;
};

// The kuid-table names an asset the tests install, one that is never installed (content 50) and
// the wagon itself. The wagon must therefore be installed second, to become content 2. The rule
// data holds one container and one plain value, to tell the two apart.
constexpr const char* kWagon =
    "username \"Wagon\"\n"
    "author \"Ada\"\n"
    "description \"A four-wheeled wagon\"\n"
    "korvex-build 3.5\n"
    "category-era \"1950s\"\n"
    "category-region \"GB\"\n"
    "info-url \"http://example.org/wagon\"\n"
    "kuid-table\n{\n  Coal <kuid:321:1>\n  engine <kuid:321:50>\n  self <kuid:321:2>\n}\n"
    "rule-data\n{\n  Timetable\n  {\n    trains 4\n  }\n  flat 3\n}\n"
    "string-table\n{\n  hello \"Hello $0\"\n}\n";

TEST_F(AssetClassTest, AnAssetAnswersFromTheDatabase) {
  // Installed first to become content 1, which the wagon's table calls Coal.
  const KUID coal = Install("username \"Coal\"\nkorvex-build 3.49\n");
  const std::string texture = std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/fixtures/textures/opaque.png";
  const KUID wagon = Install(kWagon, {{"thumb.png", texture}});
  ASSERT_EQ(coal, KUID(321, 1, 0));
  ASSERT_EQ(wagon, KUID(321, 2, 0));
  const Slot a = Asset(wagon);
  ASSERT_NE(a.Ref(), 0u);

  EXPECT_EQ(RunString("$string@T::Name(Asset)", {Keep(a)}), "Wagon");
  EXPECT_EQ(RunString("$string@T::Kuid(Asset)", {Keep(a)}), "<kuid:321:2>");
  EXPECT_EQ(RunString("$string@T::Creator(Asset)", {Keep(a)}), "Ada");
  EXPECT_EQ(RunString("$string@T::Description(Asset)", {Keep(a)}), "A four-wheeled wagon");
  EXPECT_EQ(RunString("$string@T::Era(Asset)", {Keep(a)}), "1950s/GB");
  EXPECT_EQ(RunString("$string@T::Url(Asset)", {Keep(a)}), "http://example.org/wagon");
  // The part after the slash is the lock state: scripts get the config soup locked.
  EXPECT_EQ(RunString("$string@T::Config(Asset)", {Keep(a)}), "Wagon/true");
  // A freshly committed asset has none of these flags, not even the locally modified one.
  EXPECT_EQ(RunInt("$bool@T::Flags(Asset)", {Keep(a)}), 0);
  EXPECT_EQ(RunInt("$bool@T::Parent(Asset)", {Keep(a)}), 0);
  // The list is locked and follows the table's order. It also keeps the entry that is not
  // installed and the asset itself.
  EXPECT_EQ(RunString("$string@T::Dependencies(Asset)", {Keep(a)}), "true <kuid:321:1> <kuid:321:50> <kuid:321:2>");

  // Rule data: a child soup named by the argument, in any case.
  EXPECT_EQ(RunInt("$int@T::Rule(Asset,string)", {Keep(a), Text("TIMETABLE")}), 4);
  // A plain value is no child soup, so it answers like a name that is not there.
  EXPECT_EQ(RunInt("$int@T::Rule(Asset,string)", {Keep(a), Text("flat")}), -1);
  EXPECT_EQ(RunInt("$int@T::Rule(Asset,string)", {Keep(a), Text("none")}), -1);

  // The string table comes from the asset's specification, once.
  EXPECT_EQ(RunString("$string@T::Text(Asset,string)", {Keep(a), Text("hello")}), "Hello A");
  // Both calls must give the same object, so the table is built once and kept.
  EXPECT_EQ(RunInt("$bool@T::SameTable(Asset)", {Keep(a)}), 1);

  // Build versions compare by hundredths, truncated.
  const Slot c = Asset(coal);
  struct Case {
    Slot asset;
    float version;
    int32_t supported;
  };
  // An asset supports versions up to its own build. The wagon at 350 hundredths takes 350 and 349
  // but not 351; coal at 349 takes 349 and 250 but not 350.
  const Case cases[] = {{a, 3.5f, 1}, {a, 3.49f, 1}, {a, 3.51f, 0}, {c, 3.5f, 0}, {c, 3.49f, 1}, {c, 2.5f, 1}};
  for (const Case& k : cases)
    EXPECT_EQ(RunInt("$bool@T::Supports(Asset,float)", {Keep(k.asset), Slot::Float(k.version)}), k.supported)
        << k.version;

  // Images: files of the asset's folder only.
  EXPECT_EQ(RunInt("$bool@T::Image(Asset,string)", {Keep(a), Text("Thumb.PNG")}), 1);
  EXPECT_EQ(RunInt("$bool@T::Image(Asset,string)", {Keep(a), Text("absent.png")}), 0);
  // These names climb out of the folder, start at the root, use a backslash or name a drive. The
  // third goes down one folder and up two, which ends one level above the asset's own.
  for (const char* outside : {"../../etc/passwd", "/etc/passwd", "x/../../y.png", "..\\y.png", "c:y.png"})
    EXPECT_EQ(RunInt("$bool@T::Image(Asset,string)", {Keep(a), Text(outside)}), 0) << outside;
}

// The user flag, the parent, the flags and the creator as the asset's rows
// hold them, through the real client.
TEST_F(AssetClassTest, TheRecordAndTheCreatorFollowTheAssetsRows) {
  const KUID coal = Install("username \"Coal\"\nauthor \"Ada\"\n");
  const KUID wagon = Install("username \"Wagon\"\nauthor \"Ada\"\n");
  // The update below picks its row by content 2, so the number is made certain first.
  ASSERT_EQ(wagon, KUID(321, 2, 0));
  uint32_t number = 0;
  Zun::PString creator;
  ASSERT_TRUE(KADLookupCreator(321, number, creator));
  EXPECT_STREQ(creator.c_str(), "Ada");

  // What nothing here sets (an archive, a parent) is read from the row too.
  {
    // The row is changed through a second connection before the script's object for the wagon is
    // made. The block closes that connection again before the client goes on.
    Kad::KadDatabase db;
    std::string error;
    ASSERT_TRUE(db.Open(m_install.Database(), error)) << error;
    ASSERT_TRUE(db.Execute("UPDATE asset SET archived = 1, on_service = 1, parent_user = 321, parent_content = 1, "
                           "parent_version = 0 WHERE user = 321 AND content = 2"));
  }
  const Slot a = Asset(wagon);
  // Both parts come from the updated row: the flag, then the name of the parent, whose content 1
  // is coal.
  EXPECT_EQ(RunString("$string@T::Record(Asset)", {Keep(a)}), "true Coal");
  EXPECT_EQ(RunInt("$bool@T::Favourite(Asset,bool)", {Keep(a), Slot::Int(1)}), 1);
  KADAssetInfo info;
  ASSERT_TRUE(KADGetAssetInfo(wagon, info, kKADAssetInfoAll));
  // The client's full record shows what the update and the script's call wrote together.
  EXPECT_EQ(info.smallValue, 4);
  EXPECT_TRUE(info.GetFlag(6));
  EXPECT_TRUE(info.GetFlag(7));
  EXPECT_EQ(info.secondKuid, coal);
  EXPECT_EQ(RunInt("$bool@T::Favourite(Asset,bool)", {Keep(a), Slot::Int(0)}), 0);
  // Coal was touched by neither, so its record must show both flags clear and no second KUID.
  ASSERT_TRUE(KADGetAssetInfo(coal, info, kKADAssetInfoAll));
  EXPECT_FALSE(info.GetFlag(6));
  EXPECT_FALSE(info.GetFlag(7));
  EXPECT_TRUE(info.secondKuid.IsNull());

  // Every asset of the user gets a new author: the creator follows.
  for (const KUID& kuid : {coal, wagon}) {
    auto edit = KADOpenAsset(kuid, true);
    ASSERT_NE(edit, nullptr);
    const std::string name = kuid == coal ? "Coal" : "Wagon";
    // The stream is a temporary that closes at the end of the statement, so the whole file is on
    // disk before the commit reads it.
    std::ofstream(std::filesystem::path(edit->folder.c_str()) / "config.txt")
        << "kuid <kuid:321:" << kuid.content << ">\nusername \"" << name << "\"\nauthor \"Bea\"\n";
    ResultsLog log;
    EXPECT_TRUE(KADCommitAsset(edit.get(), 0, &log));
    // The edit is closed whether or not the commit succeeded, since the expectation above does not
    // end the loop.
    KADCloseAndDeleteAsset(edit);
  }
  ASSERT_TRUE(KADLookupCreator(321, number, creator));
  EXPECT_STREQ(creator.c_str(), "Bea");
  ResultsLog log;
  ASSERT_TRUE(KADDeleteAsset(coal, 0, &log));
  ASSERT_TRUE(KADDeleteAsset(wagon, 0, &log));
  // For a user without assets the lookup still succeeds; the absence shows in the number. The name
  // must be emptied too, since the variable still holds "Bea" from the call before.
  ASSERT_TRUE(KADLookupCreator(321, number, creator));
  EXPECT_EQ(number, 0xFFFFFFFFu) << "no asset of that user is left";
  EXPECT_STREQ(creator.c_str(), "");
}

TEST_F(AssetClassTest, KUIDTableNamesAreFoundInAnyCaseAndAMissOneListsTheNames) {
  // Makes content 1 exist, so the table's Coal entry leads to an installed asset while its engine
  // entry does not.
  Install("username \"Coal\"\n");
  const Slot a = Asset(Install(kWagon));
  EXPECT_EQ(RunString("$string@T::Lookup(Asset,string)", {Keep(a), Text("COAL")}), "<kuid:321:1>");
  EXPECT_EQ(RunString("$string@T::Find(Asset,string)", {Keep(a), Text("coal")}), "Coal");
  EXPECT_EQ(RunInt("$bool@T::SameAsset(Asset,string)", {Keep(a), Text("Self")}), 1);
  // A name in the table whose asset is not installed gives null. A name missing from the table, as
  // below, is a script error that ends the call.
  EXPECT_EQ(RunString("$string@T::Find(Asset,string)", {Keep(a), Text("engine")}), "null") << "not installed";

  EXPECT_EQ(RunString("$string@T::Lookup(Asset,string)", {Keep(a), Text("Tender")}), "<failed>");
  // The name is reported in lower case, although the script asked for "Tender".
  EXPECT_TRUE(ScriptErrorContains("Asset.LookupKUIDTable> unable to find 'tender' in kuid-table\n"
                                  "Available kuids are: \"coal\" \"engine\" \"self\" "));
  EXPECT_EQ(RunString("$string@T::Find(Asset,string)", {Keep(a), Text("Tender")}), "<failed>");
  // FindAsset reports its miss under the name FindKUID, so that is the text to look for.
  EXPECT_TRUE(ScriptErrorContains("Asset.FindKUID> unable to find 'tender' in kuid-table\n"));
  EXPECT_EQ(RunString("$string@T::Lookup(Asset,string)", {Keep(a), Text("")}), "<failed>");
  // An empty name is turned down with a message of its own, not as a miss in the table.
  EXPECT_TRUE(ScriptErrorContains("empty string at parameter 1"));
}

// Counts how often the asset objects ask the database. The test sets it to 0 after its install, so
// only its own lookups count.
int g_resolutions = 0;
KUID CountedResolve(const KUID& kuid) {
  ++g_resolutions;
  return KADResolveKUID(kuid);
}

TEST_F(AssetClassTest, OneObjectPerContextAndKUIDAndResolutionsAreRemembered) {
  const KUID wagon = Install("username \"Wagon\"\n");
  SetScriptAssetDatabase({CountedResolve});
  g_resolutions = 0;
  GSOAsset* first = GetAssetObject(m_context.get(), wagon);
  GSOAsset* second = GetAssetObject(m_context.get(), wagon);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(g_resolutions, 1);
  EXPECT_EQ(first->ScriptInstance()->refs, 3) << "the cache's and the two callers'";

  // Another version resolves to the installed one: asked once, then known.
  const KUID other(wagon.user, wagon.content, 3);
  EXPECT_EQ(GetAssetObject(m_context.get(), other), first);
  EXPECT_EQ(GetAssetObject(m_context.get(), other), first);
  EXPECT_EQ(g_resolutions, 2);
  // The null KUID is answered without asking. The unknown asset is asked for once and its failure
  // remembered, so three lookups add only 1.
  EXPECT_EQ(GetAssetObject(m_context.get(), kNullKUID), nullptr);
  EXPECT_EQ(GetAssetObject(m_context.get(), KUID(321, 99, 0)), nullptr);
  EXPECT_EQ(GetAssetObject(m_context.get(), KUID(321, 99, 0)), nullptr);
  EXPECT_EQ(g_resolutions, 3);

  // Objects belong to a context: the same KUID in another one gives another object.
  auto elsewhere = std::make_unique<GSRuntime::GSContext>();
  GSOAsset* theirs = GetAssetObject(elsewhere.get(), wagon);
  ASSERT_NE(theirs, nullptr);
  EXPECT_NE(theirs, first);
  EXPECT_EQ(g_resolutions, 4) << "a context without the object asks again";
  const Slot held = Slot::Ref(ApiTest::ReferenceOf(theirs));
  ReleaseContextAssets(elsewhere.get());
  // The script's reference outlives the object; a new context starts over.
  EXPECT_EQ(GSRuntime::InstanceOf(held.Ref())->owner, nullptr);
  GSRuntime::ReleaseReference(held.Ref());
  // The release in the other context emptied the shared memory of resolutions, hence the new
  // question. This context's object was kept and is found again.
  EXPECT_EQ(GetAssetObject(m_context.get(), other), first);
  EXPECT_EQ(g_resolutions, 5) << "a release forgets every resolution";
  // Five lookups in this context returned this object, each with a reference for its caller.
  // Giving back those five leaves the cache's one.
  for (int i = 0; i < 5; ++i) GSRuntime::ReleaseReference(ApiTest::ReferenceOf(first));
  EXPECT_EQ(first->ScriptInstance()->refs, 1) << "scripts letting go never delete an asset";

  // A context that goes without releasing takes its assets along.
  GSOAsset* swept = GetAssetObject(elsewhere.get(), wagon);
  ASSERT_NE(swept, nullptr);
  // The context is destroyed without ReleaseContextAssets, which must be enough to clear its
  // entries.
  elsewhere.reset();
  auto next = std::make_unique<GSRuntime::GSContext>();
  GSOAsset* fresh = GetAssetObject(next.get(), wagon);
  ASSERT_NE(fresh, nullptr);
  // A new context may be allocated at the old one's address, so an entry left behind could hand
  // out an object of the destroyed context.
  EXPECT_EQ(fresh->ScriptContext(), next.get());
  ReleaseContextAssets(next.get());
}

}  // namespace
