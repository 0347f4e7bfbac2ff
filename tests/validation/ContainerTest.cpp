/*
 * Exercises the validation container from end to end: build-number arithmetic, the choice of a
 * specification from an asset's kind, the merging of definitions, validation, look-ups, export and
 * destruction. Most tests share a fixture that creates the ErrorHandler and DataManager
 * singletons, loads definitions from a test folder and destroys both afterwards, so messages, the
 * current build and changes to the definitions end with the test. Typically a test builds an asset
 * soup, passes it to Validate, then examines the container's tags, the recorded messages or what
 * Export wrote. The rule table and the upgrade gate are process-wide settings and have to be
 * cleared before the next test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/zun/standard/PString.h"
#include "soup/TDBTagHandle.h"
#include "validation/BuildNumber.h"
#include "validation/Container.h"
#include "validation/DataManager.h"
#include "validation/ErrorHandler.h"
#include "validation/Keywords.h"
#include "validation/Tag.h"
#include "tests/validation/ValidationTestRoot.h"

namespace {

using DAVLib::Container;
using DAVLib::DataManager;
using DAVLib::ErrorHandler;
using DAVLib::Tag;
using Zun::PString;

// ---- build numbers

struct BuildCase {
  float assetBuild;
  int32_t hundredths;           // the asset build as the driver's gate reads it
  int32_t truncated;            // without the 0.1
  int32_t storedHundredths;     // the container's stored build (+ 0.001)
};

TEST(BuildNumberTest, HundredthsAroundEveryThreshold) {
  // Many decimal builds have no exact float: 2.8f is about 2.79999995, so plain truncation after
  // scaling gives 279, while adding 0.1 first gives 280. Builds just above their decimal value,
  // such as 2.7f, give 270 either way.
  const BuildCase cases[] = {
      {1.3f, 130, 129, 130},  {2.6f, 260, 259, 260},  {2.69f, 269, 269, 269}, {2.7f, 270, 270, 270},
      {2.8f, 280, 279, 280},  {2.89f, 289, 289, 289}, {2.9f, 290, 290, 290},  {3.4f, 340, 340, 340},
      {3.41f, 341, 341, 341}, {2.3f, 230, 229, 230},  {0.29f, 29, 28, 29},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.assetBuild);
    EXPECT_EQ(DAVLib::BuildHundredths(c.assetBuild), c.hundredths);
    EXPECT_EQ(DAVLib::BuildHundredthsTruncated(c.assetBuild), c.truncated);
    // The 0.001 in the stored build is a tenth of a hundredth: 2.8 becomes 2.801 and scales to
    // about 280.1. That lifts a low float over its threshold, yet even with the further 0.1 it
    // stays well short of 281.
    EXPECT_EQ(DAVLib::BuildHundredths(DAVLib::StoredBuild(c.assetBuild)), c.storedHundredths);
    // The stored build keeps the truncating gates on the asset's own side.
    EXPECT_EQ(DAVLib::BuildHundredthsTruncated(DAVLib::StoredBuild(c.assetBuild)), c.storedHundredths);
  }
}

// ---- fixture

class ContainerTest : public ::testing::Test {
 protected:
  // As a member, m_root is built before this body runs, so the definition folder is available to
  // DataManager. It is also destroyed after the destructor body, once both singletons are gone.
  ContainerTest() {
    ErrorHandler::Create();
    DataManager::Create(m_root.DefinitionFolder("kinds").c_str());
    EXPECT_TRUE(DataManager::Instance()->LoadDefinitions());
  }
  ~ContainerTest() override {
    // The rule table and the gate are set globally, not on the singletons, so destroying those
    // would not be enough: a spy rule or counting gate from one test would still be installed in
    // the next.
    DAVLib::SetContainerRuleTable(nullptr, 0);
    DAVLib::SetUpgradeGate(nullptr);
    DataManager::Destroy();
    ErrorHandler::Destroy();
  }

  // Builds a minimal asset. A null kind leaves the kind tag out, and a build of zero or less
  // leaves the build tag out, which is how tests get assets lacking either. Being static, it can
  // also be called from lambdas that capture nothing.
  static TDBTagHandle Asset(const char* kind, float build = 3.4f) {
    TDBTagHandle soup;
    soup.EnsureContainer();
    if (kind) soup.SetString(PString("kind"), PString(kind));
    if (build > 0) soup.SetFloat(PString("korvex-build"), build);
    return soup;
  }
  // Returns the texts of one message type in recorded order. Tests compare the whole vector where
  // they want to prove that exactly these messages were raised, and search it where others may be
  // present.
  static std::vector<std::string> Texts(uint32_t type) {
    std::vector<std::string> texts;
    for (const auto* record : ErrorHandler::Instance()->GetMessages()) {
      if (record->type == type) texts.emplace_back(record->text.c_str());
    }
    return texts;
  }
  static std::vector<std::string> TagNames(const std::vector<Tag*>& tags) {
    std::vector<std::string> names;
    for (const Tag* tag : tags) names.emplace_back(tag->name.c_str());
    return names;
  }
  static TDBTagHandle Definition(const char* name) {
    return DataManager::Instance()->GetDefinitions().GetContainer(PString(name));
  }

  ValidationTestRoot m_root;
};

// ---- specification names

struct SpecCase {
  const char* kind;
  const char* extraTag;  // a float tag set to extraValue, or null
  float extraValue;
  // Handed directly to ChooseSpecificationName. The soup in every row carries the default build of
  // 3.4, so it is this value that brings out the older track specifications.
  float storedBuild;
  const char* specification;
  const char* writtenBack;
};

TEST_F(ContainerTest, SpecificationNameFromKindAndWrittenBack) {
  // For a bridge, a height from -0.001 to 0.001, or no height, means double-track; 0.0011 is
  // already a tunnel and -1 stays a plain bridge. For a track, the mesh tags and the obsolete form
  // count only below 2.9: unit_mesh gives mesh-reducing-track at 2.801 but plain track at 2.901.
  const SpecCase cases[] = {
      {"bridge", "height", -1.0f, 3.401f, "bridge", "bridge"},
      {"bridge", "height", -0.001f, 3.401f, "double-track", "bridge"},
      {"bridge", nullptr, 0.0f, 3.401f, "double-track", "bridge"},
      {"bridge", "height", 0.001f, 3.401f, "double-track", "bridge"},
      {"bridge", "height", 0.0011f, 3.401f, "tunnel", "bridge"},
      {"bridge", "height", 5.0f, 3.401f, "tunnel", "bridge"},
      {"track", "chunky_mesh", 1.0f, 2.801f, "chunky-track", "track"},
      {"track", "unit_mesh", 1.0f, 2.801f, "mesh-reducing-track", "track"},
      {"track", nullptr, 0.0f, 2.891f, "obsolete-track", "track"},
      {"track", "unit_mesh", 1.0f, 2.901f, "track", "track"},
      {"scenery", "trackside", 1.0f, 3.401f, "scenery-trackside", "scenery"},
      {"scenery", nullptr, 0.0f, 3.401f, "scenery", "scenery"},
      {"spline", nullptr, 0.0f, 3.401f, "spline", "spline"},
  };
  for (const SpecCase& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + (c.extraTag ? c.extraTag : "-") + " " + std::to_string(c.extraValue));
    TDBTagHandle soup = Asset(c.kind);
    if (c.extraTag) soup.SetFloat(PString(c.extraTag), c.extraValue);
    const PString name = Container::ChooseSpecificationName(PString(c.kind), soup, c.storedBuild);
    EXPECT_STREQ(name.c_str(), c.specification);
    // Upper-casing the name first shows that the way back from specification to stored kind
    // ignores case. Several specifications share one kind: double-track and tunnel both return to
    // bridge.
    EXPECT_STREQ(Container::StoredKindOf(name.ToUpper()).c_str(), c.writtenBack);
  }
}

TEST_F(ContainerTest, BridgeAssetIsCheckedAsTunnelAndExportedAsBridge) {
  TDBTagHandle soup = Asset("bridge");
  soup.SetFloat(PString("height"), 5.0f);
  soup.SetString(PString("username"), PString("high bridge"));
  soup.SetKUID(PString("kuid"), KUID(100, 7, 0));
  Container container;
  ASSERT_TRUE(container.Validate(soup));
  // The container's name is the chosen specification, not the asset's kind, so Export has to
  // translate it back. Otherwise the saved asset would carry the kind "tunnel".
  EXPECT_STREQ(container.GetName().c_str(), "tunnel");
  EXPECT_TRUE(Texts(DAVLib::kMessageError).empty());
  TDBTagHandle out;
  out.EnsureContainer();
  EXPECT_TRUE(container.Export(out));
  EXPECT_STREQ(out.GetString(PString("kind")).c_str(), "bridge");
  // The header tags come first, in asset order.
  ASSERT_GE(container.GetTags().size(), 3u);
  EXPECT_STREQ(container.GetTags()[0]->name.c_str(), "username");
  EXPECT_STREQ(container.GetTags()[1]->name.c_str(), "kuid");
}

// ---- Validate

TEST_F(ContainerTest, AssetWithoutBuildIsObsoleteAndUpgraded) {
  // A lambda without captures can still reach a static local. The static outlives the test, so it
  // is zeroed at the start in case the test is repeated in the same process.
  static int gateCalls = 0;
  gateCalls = 0;
  DAVLib::SetUpgradeGate([](TDBTagHandle&) { ++gateCalls; });
  // Without this call messages appear as their keys, such as $dav_obsolete_asset, which is what
  // the other fixture tests compare against. Here the real wording is checked, including the build
  // number put into it.
  m_root.UseShippedTexts();
  Container container;
  // The negative build leaves the tag out, and the asset is then treated as build 1.3, or 130
  // hundredths. That is below 2.7, so it gets both the obsolete warning and one call of the
  // upgrade gate.
  container.Validate(Asset("scenery", -1.0f));
  EXPECT_EQ(DataManager::Instance()->GetCurrentBuildNumber(), 130);
  EXPECT_EQ(gateCalls, 1);
  const auto warnings = Texts(DAVLib::kMessageWarning);
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings[0], "This asset was made for a build older than 2.7 and may not work as intended.");
}

TEST_F(ContainerTest, BuildTwoSevenIsNotObsolete) {
  Container container;
  container.Validate(Asset("scenery", 2.7f));
  EXPECT_EQ(DataManager::Instance()->GetCurrentBuildNumber(), 270);
  // 2.7 is the first build that is not obsolete. The shipped texts are not loaded in this test, so
  // the warning would show up as its bare key.
  for (const std::string& text : Texts(DAVLib::kMessageWarning)) EXPECT_NE(text, "$dav_obsolete_asset");
}

TEST_F(ContainerTest, MissingKindOrSpecificationFailsBeforeAnyTag) {
  {
    Container container;
    EXPECT_FALSE(container.Validate(Asset(nullptr)));
    EXPECT_EQ(Texts(DAVLib::kMessageError), std::vector<std::string>{"$dav_container_nokindtag"});
  }
  ErrorHandler::Instance()->ClearMessages();
  // The name base-asset does have a definition, which other tests look up, yet it is refused as a
  // kind with the same error as a name that is unknown.
  for (const char* kind : {"not-a-kind", "no-such-kind", "base-asset"}) {
    SCOPED_TRACE(kind);
    // Each kind must raise exactly one error, so whatever the previous round recorded has to go
    // before the vectors are compared.
    ErrorHandler::Instance()->ClearMessages();
    Container container;
    EXPECT_FALSE(container.Validate(Asset(kind)));
    EXPECT_EQ(Texts(DAVLib::kMessageError), std::vector<std::string>{"$dav_container_nokindspecification"});
    EXPECT_TRUE(container.GetTags().empty());
    EXPECT_FALSE(container.IsValidated());
  }
}

TEST_F(ContainerTest, KindIsFoundIgnoringCase) {
  TDBTagHandle soup = Asset("Scenery");
  soup.SetString(PString("username"), PString("x"));
  soup.SetKUID(PString("kuid"), KUID(100, 1, 0));
  Container container;
  EXPECT_TRUE(container.Validate(soup));
  EXPECT_TRUE(container.IsValidated());
  // The name keeps the asset's spelling; the export writes it lower-cased.
  EXPECT_STREQ(container.GetName().c_str(), "Scenery");
  TDBTagHandle out;
  out.EnsureContainer();
  container.Export(out);
  EXPECT_STREQ(out.GetString(PString("kind")).c_str(), "scenery");
}

TEST_F(ContainerTest, AliasSetsTheFlagAndWarns) {
  TDBTagHandle soup = Asset("scenery");
  soup.SetKUID(PString("alias"), KUID(100, 2, 0));
  Container container;
  container.Validate(soup);
  EXPECT_TRUE(DataManager::Instance()->alias);
  const auto warnings = Texts(DAVLib::kMessageWarning);
  // Searched for rather than compared as a whole, because this asset is incomplete and other
  // warnings may be recorded beside the alias one.
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), "$dav_container_alias"), warnings.end());
}

TEST_F(ContainerTest, MissingCompulsoryTagIsReportedAndMadeFromItsDefinition) {
  TDBTagHandle soup = Asset("scenery");
  soup.SetKUID(PString("kuid"), KUID(100, 3, 0));
  Container container;
  // A missing compulsory tag is reported as an error but does not make Validate fail. The asset's
  // own kuid stays first, and the username is then made from its definition.
  EXPECT_TRUE(container.Validate(soup));
  EXPECT_EQ(Texts(DAVLib::kMessageError), std::vector<std::string>{"$dav_container_missingtag"});
  const auto names = TagNames(container.GetTags());
  EXPECT_EQ(names[0], "kuid");
  EXPECT_NE(std::find(names.begin(), names.end(), "username"), names.end());
  // The optional value waits with its default.
  ASSERT_EQ(container.GetOptionalTags().size(), 1u);
  EXPECT_STREQ(container.GetOptionalTags()[0]->value.c_str(), "untitled");
}

// ---- definitions merge

TEST_F(ContainerTest, OwnDefinitionBeatsParentAndParentBeatsGrandparent) {
  Container container;
  TDBTagHandle scenery = Definition("scenery");
  container.SetDefinition(scenery, true);
  const TDBTagHandle possibilities = scenery.GetContainer(PString("subpossibilities"));
  // The origin entry tells which definition supplied a tag. The chain runs from scenery to
  // named-asset to base-asset, and an entry from a nearer definition must not be overwritten by
  // one further up.
  EXPECT_STREQ(possibilities.GetContainer(PString("description")).GetString(PString("origin")).c_str(), "scenery");
  EXPECT_STREQ(possibilities.GetContainer(PString("label")).GetString(PString("origin")).c_str(), "named-asset");
  // The grandparent's own entries arrive too.
  EXPECT_FALSE(possibilities.GetContainer(PString("username")).IsNull());
  std::vector<std::string> merged;
  for (const PString& name : container.GetMergedDefinitionNames()) merged.emplace_back(name.c_str());
  // The list runs from the nearest ancestor outwards and leaves out the definition itself.
  EXPECT_EQ(merged, (std::vector<std::string>{"named-asset", "base-asset"}));
  // Merging again gives the same answer.
  Container again;
  // The same handle is used again after the first merge has already filled it, so this also proves
  // that entries already present are kept.
  again.SetDefinition(scenery, true);
  EXPECT_STREQ(scenery.GetContainer(PString("subpossibilities"))
                   .GetContainer(PString("label"))
                   .GetString(PString("origin"))
                   .c_str(),
               "named-asset");
}

TEST_F(ContainerTest, CircularInheritanceEnds) {
  Container container;
  // An inheritance chain that leads back to itself has to stop. Without a check for names already
  // merged this call would not return.
  container.SetDefinition(Definition("loop"), true);
  EXPECT_EQ(container.GetMergedDefinitionNames().size(), 2u);
}

// Rules are plain function pointers without room for state of their own, so the spy's verdict and
// its log live in globals. Tests clear the log before they use it.
bool g_spyRuleResult = true;
std::vector<std::string> g_spyRuleCalls;
// Logs the "from" parameter, which shows whose entry supplied the rule, and not merely that the
// rule ran.
bool SpyRule(Container*, TDBTagHandle* parameters) {
  g_spyRuleCalls.emplace_back(parameters->GetString(PString("from")).c_str());
  return g_spyRuleResult;
}
const DAVLib::ContainerRuleEntry kSpyRules[] = {{"spy-rule", &SpyRule}};

TEST_F(ContainerTest, NearerValidationEntryReplacesFartherOne) {
  DAVLib::SetContainerRuleTable(kSpyRules, 1);
  g_spyRuleCalls.clear();
  // A failing verdict proves that RunContainerRules passes on the rule's result. One logged call,
  // from named-asset, shows that the farther entry was replaced and not run as well.
  g_spyRuleResult = false;
  Container container;
  container.AttachContainerRules(Definition("scenery"), &container);
  ASSERT_EQ(container.CountContainerRules(), 1u);
  EXPECT_FALSE(container.RunContainerRules());
  EXPECT_EQ(g_spyRuleCalls, std::vector<std::string>{"named-asset"});
  // Put back because the export test runs the same rule and expects it to pass.
  g_spyRuleResult = true;
}

TEST_F(ContainerTest, ObsoleteTagsDependOnTheBuild) {
  struct Case {
    float stored;
    std::vector<std::string> obsolete;
    bool oldLightAllowed;
  } cases[] = {
      {2.601f, {"old-shadow"}, true},
      {2.701f, {"old-light", "old-shadow"}, false},
      {3.401f, {"old-light", "old-shadow"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    DataManager::Instance()->SetCurrentBuild(c.stored);
    TDBTagHandle definition;
    // CollectObsoleteTags may change the definition it is given: at 2.601 old-light is among the
    // possibilities afterwards, at 2.701 it is not. A fresh copy for each case keeps one build's
    // outcome from reaching the next.
    definition.CopySoupFrom(Definition("scenery"));
    Container container;
    container.CollectObsoleteTags(definition);
    std::vector<std::string> names;
    for (const PString& name : container.GetObsoleteTagNames()) names.emplace_back(name.c_str());
    EXPECT_EQ(names, c.obsolete);
    EXPECT_EQ(definition.GetContainer(PString("subpossibilities")).HasTag(PString("old-light")), c.oldLightAllowed);
  }
}

TEST_F(ContainerTest, OneAssetsBuildDoesNotChangeTheNextAssetsDefinitions) {
  // Validates one complete asset at the given build and returns the tags judged obsolete. The
  // container dies on return, so only the shared definitions could carry anything over to the next
  // call.
  const auto obsoleteNames = [](float build) {
    TDBTagHandle soup = Asset("scenery", build);
    soup.SetString(PString("username"), PString("x"));
    soup.SetKUID(PString("kuid"), KUID(100, 4, 0));
    Container container;
    container.Validate(soup);
    std::vector<std::string> names;
    for (const PString& name : container.GetObsoleteTagNames()) names.emplace_back(name.c_str());
    return names;
  };
  // The older build must come first. It is allowed old-light, and if that allowance stayed in the
  // shared definition, the 3.4 asset would no longer have old-light in its list.
  EXPECT_EQ(obsoleteNames(2.6f), std::vector<std::string>{"old-shadow"});
  EXPECT_EQ(obsoleteNames(3.4f), (std::vector<std::string>{"old-light", "old-shadow"}));
  const TDBTagHandle shared = Definition("scenery").GetContainer(PString("subpossibilities"));
  EXPECT_FALSE(shared.HasTag(PString("old-light")));
  // The username entry comes from an ancestor, so finding it here would mean that Validate had
  // merged into the loaded definition instead of a copy.
  EXPECT_FALSE(shared.HasTag(PString("username")));
}

// ---- look-ups

TEST_F(ContainerTest, DefinitionLookUps) {
  Container container;
  TDBTagHandle scenery = Definition("scenery");
  TDBTagHandle out;
  container.GetPossibilityDefinition(out, scenery, PString("height"));
  EXPECT_FALSE(out.IsNull());
  // Numbered children find the array entry; other unknown names nothing.
  for (const char* name : {"0", "7", "2.5"}) {
    container.GetPossibilityDefinition(out, scenery, PString(name));
    EXPECT_EQ(out.GetInt(PString("numarray"), 0), 1) << name;
  }
  for (const char* name : {"00x", "abc", ""}) {
    // The handle still holds the array entry from the loop above, so a null result also shows that
    // a failed look-up clears it. "00x" begins with digits but is not a number, whereas "2.5"
    // counts as one.
    container.GetPossibilityDefinition(out, scenery, PString(name));
    EXPECT_TRUE(out.IsNull()) << name;
  }
  // Children with a suffix share one definition: string-table-german finds string-table, and
  // smoke3 finds smoke. A name that matches nothing returns false without raising a message.
  EXPECT_TRUE(container.FindChildDefinition(scenery, PString("string-table-german"), &container, out));
  EXPECT_STREQ(out.GetString(PString("kind")).c_str(), "string-table");
  EXPECT_TRUE(container.FindChildDefinition(scenery, PString("smoke3"), &container, out));
  EXPECT_FALSE(container.FindChildDefinition(scenery, PString("other"), &container, out));
  EXPECT_TRUE(ErrorHandler::Instance()->GetMessages().empty());

  // Without a "smoke" definition a smoke child is an error.
  DataManager::Instance()->GetDefinitions().RemoveTag(PString("smoke"));
  EXPECT_FALSE(container.FindChildDefinition(scenery, PString("smoke0"), &container, out));
  EXPECT_EQ(Texts(DAVLib::kMessageError), std::vector<std::string>{"$dav_container_nosmoke"});

  PString type;
  container.ResolveContainerType(type, scenery, PString("bogey"));
  EXPECT_STREQ(type.c_str(), "smoke-bogey");
  container.ResolveContainerType(type, scenery, PString("wagon"));
  EXPECT_STREQ(type.c_str(), "mesh-element");

  DAVLib::CompulsoryMap values;
  DAVLib::CompulsoryMap elements;
  container.CollectCompulsoryValues(Definition("base-asset"), values);
  container.CollectCompulsoryElements(Definition("base-asset"), elements);
  EXPECT_EQ(values.size(), 3u);
  EXPECT_TRUE(elements.empty());
}

TEST_F(ContainerTest, ChildWithoutContainerDefinitionIsRefused) {
  Container top;
  // An unknown type yields null and one message recorded against the parent, so a caller has to
  // check the pointer before adding the child.
  EXPECT_EQ(top.CreateChildContainer(PString("x"), &top, PString("no-such"), TDBTagHandle(), 0), nullptr);
  ASSERT_EQ(ErrorHandler::Instance()->GetMessages().size(), 1u);
  EXPECT_EQ(ErrorHandler::Instance()->GetMessages()[0]->container, &top);
  Container* child = top.CreateChildContainer(PString("mesh-table"), &top, PString("mesh-element"), TDBTagHandle(), 3);
  ASSERT_NE(child, nullptr);
  EXPECT_STREQ(child->GetSavingName().c_str(), "mesh-table");
  EXPECT_EQ(child->GetIndex(), 3);
  // A created child belongs to the caller until AddChildContainer hands it over. This one was
  // never added, so the test deletes it.
  delete child;
}

// ---- export

class FailingFloatContainer : public Container {
 public:
  // Makes one writer fail on demand, in the middle of an export.
  bool ExportFloat(Tag*, TDBTagHandle&) override { return false; }
};

// Creates a tag and adds it to the owner, which then deletes it along with itself; callers must
// not delete the returned pointer. The type code decides which writer Export uses, whatever the
// text in the value looks like.
Tag* MakeTag(Container& owner, const char* name, const char* value, uint32_t type) {
  Tag* tag = owner.CreateTag(0, &owner, PString(name));
  tag->value = PString(value);
  tag->typeCode = type;
  owner.AddTag(tag);
  return tag;
}

TEST_F(ContainerTest, AfterAFailedWriterIntsAreWrittenButStringsAreNot) {
  FailingFloatContainer container;
  MakeTag(container, "before", "a", DAVLib::kTagString);
  MakeTag(container, "scale", "1.5", DAVLib::kTagFloat);
  MakeTag(container, "count", "3", DAVLib::kTagInt);
  MakeTag(container, "after", "b", DAVLib::kTagString);
  MakeTag(container, "none", "c", DAVLib::kTagNoType);
  TDBTagHandle out;
  out.EnsureContainer();
  // The failure at "scale" makes the whole export return false but does not end it: "count" is
  // still written, while the string "after" is skipped. A tag with no type is not written in any
  // case.
  EXPECT_FALSE(container.Export(out));
  EXPECT_TRUE(out.HasTag(PString("before")));
  EXPECT_TRUE(out.HasTag(PString("count")));
  EXPECT_FALSE(out.HasTag(PString("after")));
  EXPECT_FALSE(out.HasTag(PString("none")));
}

TEST_F(ContainerTest, ExtensionsCopyIsAllThatIsExported) {
  Container container;
  MakeTag(container, "username", "x", DAVLib::kTagString);
  TDBTagHandle extensions;
  extensions.EnsureContainer();
  extensions.SetString(PString("note-1"), PString("kept"));
  container.SetExtensions(extensions);
  extensions.SetString(PString("note-2"), PString("later"));  // a copy was taken
  TDBTagHandle out;
  out.EnsureContainer();
  // An older value of another type already sits under the same name, and the export has to replace
  // it with the container. The single tag counted below shows that username was left out.
  out.SetString(PString("extensions"), PString("old"));
  EXPECT_TRUE(container.Export(out));
  EXPECT_EQ(out.CountTags(), 1u);
  const TDBTagHandle written = out.GetContainer(PString("extensions"));
  EXPECT_STREQ(written.GetString(PString("note-1")).c_str(), "kept");
  EXPECT_FALSE(written.HasTag(PString("note-2")));
}

TEST_F(ContainerTest, ChildrenAreExportedUnderTheirSavingNameAndRunTheirRules) {
  DAVLib::SetContainerRuleTable(kSpyRules, 1);
  g_spyRuleCalls.clear();
  Container top;
  Container* child = top.CreateChildContainer(PString("mesh-table"), &top, PString("mesh-element"), TDBTagHandle(), 0);
  top.AddChildContainer(child);
  MakeTag(*child, "mesh", "a.im", DAVLib::kTagFilePath);
  TDBTagHandle parameters;
  parameters.EnsureContainer();
  parameters.SetString(PString("from"), PString("child"));
  // The rule is attached only to the child, so its call in the log proves that exporting the
  // parent also runs the rules of the containers below it.
  child->AddContainerRule(&SpyRule, parameters);
  TDBTagHandle out;
  out.EnsureContainer();
  EXPECT_TRUE(top.Export(out));
  EXPECT_STREQ(out.GetContainer(PString("mesh-table")).GetString(PString("mesh")).c_str(), "a.im");
  EXPECT_EQ(g_spyRuleCalls, std::vector<std::string>{"child"});
}

// Counts its own destruction through a pointer, which lets a test see when a held resource is
// released. The counter has to outlive the resource.
class CountingResource : public DAVLib::HeldResource {
 public:
  explicit CountingResource(int* deleted) : m_deleted(deleted) {}
  ~CountingResource() override { ++*m_deleted; }
  bool HasAttachmentName(const PString&) const override { return false; }

 private:
  int* m_deleted;
};

TEST_F(ContainerTest, DestroyingAChildLeavesItsParentAndTheTopPurges) {
  // Counts are compared with their starting values and not with zero, so objects alive elsewhere
  // do not disturb the result.
  const int32_t containersBefore = Container::LiveCount();
  const int32_t tagsBefore = Tag::LiveCount();
  int deleted = 0;
  auto top = std::make_unique<Container>();
  Container* child = top->CreateChildContainer(PString("a"), top.get(), PString("smoke"), TDBTagHandle(), 0);
  Container* other = top->CreateChildContainer(PString("b"), top.get(), PString("smoke"), TDBTagHandle(), 1);
  top->AddChildContainer(child);
  top->AddChildContainer(other);
  MakeTag(*other, "x", "1", DAVLib::kTagInt);
  DataManager& manager = *DataManager::Instance();
  // The child is now known in four places besides the test: its parent's list, the registration,
  // the held resources and a message. Deleting it has to clear each of them, or a dangling pointer
  // would remain.
  manager.RegisterContainer(PString("mesh-table"), child);
  manager.HoldResource(child, std::make_unique<CountingResource>(&deleted));
  manager.HoldResource(top.get(), std::make_unique<CountingResource>(&deleted));
  ErrorHandler::Instance()->Error(PString("about a"), child);

  delete child;
  EXPECT_EQ(deleted, 1);
  ASSERT_EQ(top->GetChildren().size(), 1u);
  EXPECT_EQ(top->GetChildren()[0], other);
  EXPECT_TRUE(manager.GetRegisteredContainers(PString("mesh-table"))->empty());
  EXPECT_TRUE(ErrorHandler::Instance()->GetMessages().empty());

  // Destroying the top also deletes the remaining child and its tag. The counter reaching 2, not
  // 3, shows that the first child's resource was not released a second time.
  top.reset();
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(Container::LiveCount(), containersBefore);
  EXPECT_EQ(Tag::LiveCount(), tagsBefore);
}

// Two assets validated one after the other in one run, as the command host
// does: an asset older than 2.9 may still use the containers its kind and
// the kind's ancestor mark obsolete from 2.9; the newer asset after it must
// be told about each of them, whatever the older one was allowed.
TEST(ObsoleteTagRunTest, OlderAssetsAllowanceDoesNotCarryToTheNextAsset) {
  ValidationTestRoot root;
  root.UseShippedTexts();
  ErrorHandler::Create();
  DataManager::Create(root.DefinitionFolder("obsolete").c_str());
  // A gate that does nothing, so the older assets reach validation without being altered by an
  // upgrade.
  DAVLib::SetUpgradeGate([](TDBTagHandle&) {});
  const auto findings = [](float build) {
    TDBTagHandle soup;
    soup.EnsureContainer();
    soup.SetKUID(PString("kuid"), KUID(100, 5, 0));
    soup.SetString(PString("username"), PString("lamp"));
    soup.SetString(PString("kind"), PString("lamp"));
    soup.SetFloat(PString("korvex-build"), build);
    // One of these containers is marked obsolete by the kind itself and the other by its ancestor,
    // so both sources are covered.
    for (const char* name : {"old-glow", "old-flicker"}) {
      TDBTagHandle settings;
      settings.EnsureContainer();
      settings.SetFloat(PString("brightness"), 0.5f);
      soup.SetContainer(PString(name), settings);
    }
    ErrorHandler::Instance()->ClearMessages();
    Container container;
    // Obsolete containers are only reported; the asset still validates, so the difference between
    // the builds shows in the messages alone.
    EXPECT_TRUE(container.Validate(soup));
    std::vector<std::string> texts;
    for (const auto* record : ErrorHandler::Instance()->GetMessages()) {
      if (record->type == DAVLib::kMessageWarning || record->type == DAVLib::kMessageError) {
        texts.emplace_back(record->text.c_str());
      }
    }
    return texts;
  };
  const std::vector<std::string> told = {"The tag 'old-glow' in container 'lamp' is obsolete.",
                                         "The tag 'old-flicker' in container 'lamp' is obsolete."};
  // Old and new builds alternate, so an allowance can neither leak into the next asset nor be lost
  // after a newer one. 2.9 is the first build that is told, and 2.8 must be silent again after it.
  EXPECT_EQ(findings(2.8f), std::vector<std::string>{});
  EXPECT_EQ(findings(2.9f), told);
  EXPECT_EQ(findings(2.8f), std::vector<std::string>{});
  EXPECT_EQ(findings(3.4f), told);
  // The definitions loaded for the run are as read.
  const TDBTagHandle definitions = DataManager::Instance()->GetDefinitions();
  for (const char* definition : {"lamp", "lamp-asset"}) {
    SCOPED_TRACE(definition);
    const TDBTagHandle possibilities = definitions.GetContainer(PString(definition)).GetContainer(PString("subpossibilities"));
    EXPECT_FALSE(possibilities.HasTag(PString("old-glow")));
    EXPECT_FALSE(possibilities.HasTag(PString("old-flicker")));
  }
  DAVLib::SetUpgradeGate(nullptr);
  DataManager::Destroy();
  ErrorHandler::Destroy();
}

}  // namespace
