/*
 * Checks how a tag is bound to its definition. Definitions and asset soups are written as short
 * configuration texts, parsed by Soup, and passed to CreateTagFromDefinition or straight to
 * BindTagDefinition; the tests then compare the tag's type code, value and flags with the findings
 * reported. The fixture's box is the parent container throughout, while m_top makes and binds most
 * of the tags. The last tests leave binding and work on a tag's rule list and on the messages that
 * point at a tag. Singletons and file-level variables carry state, so tests set what they depend
 * on before acting.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/zun/standard/PString.h"
#include "soup/ConfigText.h"
#include "validation/BuildNumber.h"
#include "validation/Keywords.h"
#include "tests/validation/CheckedAsset.h"

namespace {

using DAVLib::Container;
using DAVLib::DataManager;
using DAVLib::Tag;
using Zun::PString;

// An empty text still gives an empty container rather than a null handle. The tests need that
// difference: a default-built TDBTagHandle stands for "no soup at all", which binding treats
// differently.
TDBTagHandle Soup(const std::string& text) {
  TDBTagHandle soup;
  ReadConfigText(soup, text.c_str(), text.size(), true);
  if (soup.IsNull()) soup.EnsureContainer();
  return soup;
}

class TagBindingTest : public BoxedTagTest {
 protected:

  // A tag named name made in the box from a definition written as config
  // text, with the value given in an asset soup (none when value is null).
  Tag* Make(const char* name, const std::string& definition, const char* value, bool* bound = nullptr) {
    // With a null value the handle stays null, which is not the same as an empty string: a null
    // soup lets personal details and the "parent" default apply.
    TDBTagHandle asset;
    if (value) {
      asset.EnsureContainer();
      asset.SetString(PString(name), PString(value));
    }
    Tag* tag = m_top.CreateTagFromDefinition(m_box, PString(name), Soup(definition), asset);
    if (tag) {
      // From here the box holds the tag. Tests that create a tag without adding it wrap it in a
      // unique_ptr instead.
      m_box->AddTag(tag);
      if (bound) *bound = m_top.BindTagDefinition(tag, tag->definition, asset, m_box);
    }
    return tag;
  }
};

// One row of the binding table: definition and value go in, the other fields are what must come
// out. The value is joined into a std::string, so it must not be null.
struct BindCase {
  const char* definition;
  const char* value;
  uint32_t code;
  const char* bound;  // the value after binding
  // What BindTagDefinition returns, which is separate from the findings: "doublestring" gives
  // false with nothing reported, while the unknown type "Float" gives true with an error.
  bool result;
  Findings findings;
};

// The rows fix what happens to values a list does not hold. A combobox value such as "purple" is
// emptied without a finding, as is any value whose list file is missing. A listbox value is kept
// whole when part of it is listed, so "red;zz" stays as it is, but "zz;yy" and ";" become empty.
// Type names are matched by case, and an empty kuid becomes "<NULL>".
TEST_F(TagBindingTest, TypeNamesGiveCodesAndTheirSetUp) {
  const BindCase cases[] = {
      {"type \"float\"", "1.5", DAVLib::kTagFloat, "1.5", true, {}},
      {"type \"string\"", "text", DAVLib::kTagString, "text", true, {}},
      {"type \"int\"", "3", DAVLib::kTagInt, "3", true, {}},
      {"type \"bool\"", "1", DAVLib::kTagBool, "1", true, {}},
      {"type \"bool\"", "yes", DAVLib::kTagBool, "yes", true, {"W notboolean(t,box)"}},
      {"type \"bool\"", "", DAVLib::kTagBool, "", true, {}},
      {"type \"vector2\"", "1 2", DAVLib::kTagVector2, "1 2", true, {}},
      {"type \"vector3\"", "1 2 3", DAVLib::kTagVector3, "1 2 3", true, {}},
      {"type \"rgb\"", "1 2 3", DAVLib::kTagVector3, "1 2 3", true, {}},
      {"type \"vector4\"", "1", DAVLib::kTagVector4, "1", true, {}},
      {"type \"vector5\"", "1", DAVLib::kTagVector5, "1", true, {}},
      {"type \"floatlist\"", "1", DAVLib::kTagFloatList, "1", true, {}},
      {"type \"combobox\"\nsource \"colours.txt\"", "RED", DAVLib::kTagCombobox, "RED", true, {}},
      {"type \"combobox\"\nsource \"colours.txt\"", "purple", DAVLib::kTagCombobox, "", true, {}},
      {"type \"combobox\"\nsource \"no-list.txt\"", "red", DAVLib::kTagCombobox, "", true, {}},
      {"type \"intcombobox\"\nsource \"colours.txt\"", "blue", DAVLib::kTagIntCombobox, "blue", true, {}},
      {"type \"intcombobox\"\nsource \"colours.txt\"", "7", DAVLib::kTagIntCombobox, "", true, {}},
      {"type \"listbox\"\nsource \"colours.txt\"", "red;zz", DAVLib::kTagListbox, "red;zz", true, {}},
      {"type \"listbox\"\nsource \"colours.txt\"", "zz;;green", DAVLib::kTagListbox, "zz;;green", true, {}},
      {"type \"listbox\"\nsource \"colours.txt\"", "zz;yy", DAVLib::kTagListbox, "", true, {}},
      {"type \"listbox\"\nsource \"colours.txt\"", ";", DAVLib::kTagListbox, "", true, {}},
      {"type \"doublestring\"", "x", DAVLib::kTagDoubleString, "x", false, {}},
      {"type \"kuid\"", "", DAVLib::kTagKUID, "<NULL>", true, {}},
      {"type \"kuid\"", "<kuid:1:2>", DAVLib::kTagKUID, "<kuid:1:2>", true, {}},
      {"type \"stringkuid\"", "x", DAVLib::kTagStringKUID, "x", false, {}},
      {"type \"kuidbrowser\"", "x", DAVLib::kTagKUIDBrowser, "x", true, {}},
      {"type \"stringkuidbrowser\"", "x", DAVLib::kTagStringKUIDBrowser, "x", false, {}},
      {"type \"Float\"", "1", DAVLib::kTagUndefined, "1", true, {"E nodefinition(t,box)"}},
      {"", "1", DAVLib::kTagUndefined, "1", true, {"E nodefinition(t,box)"}},
  };
  for (const BindCase& c : cases) {
    SCOPED_TRACE(std::string(c.definition) + " = " + c.value);
    // Messages pile up in the shared handler, so without this a row would also see the findings of
    // the rows before it.
    DAVLib::ErrorHandler::Instance()->ClearMessages();
    m_box->RemoveOptionalTag(PString("t"));
    TDBTagHandle asset = Soup(std::string("t \"") + c.value + "\"");
    Tag* tag = m_top.CreateTag(0, m_box, PString("t"));
    // CreateTagFromDefinition is bypassed here to test binding alone, so the value has to be put
    // in by hand.
    tag->value = PString(c.value);
    std::unique_ptr<Tag> owned(tag);
    EXPECT_EQ(m_top.BindTagDefinition(tag, Soup(c.definition), asset, m_box), c.result);
    EXPECT_EQ(tag->typeCode, c.code);
    EXPECT_STREQ(tag->value.c_str(), c.bound);
    EXPECT_EQ(Reported(), c.findings);
  }
}

// A non-empty asset value wins; an empty one falls back to the default, so "b" becomes "d". The
// default "parent" is no literal text: it yields the name of the containing box.
TEST_F(TagBindingTest, ValueComesFromTheAssetElseTheDefault) {
  Tag* supplied = Make("a", "type \"string\"\ndefault \"d\"", "given");
  Tag* emptyGiven = Make("b", "type \"string\"\ndefault \"d\"", "");
  Tag* parent = Make("c", "type \"string\"\ndefault \"parent\"", nullptr);
  Tag* none = Make("d", "type \"string\"", nullptr);
  EXPECT_STREQ(supplied->value.c_str(), "given");
  EXPECT_STREQ(emptyGiven->value.c_str(), "d");
  EXPECT_STREQ(parent->value.c_str(), "box");
  EXPECT_STREQ(none->value.c_str(), "");
  // Indexes start at 0 and follow the order in which the tags were made.
  EXPECT_EQ(supplied->index, 0);
  EXPECT_EQ(emptyGiven->index, 1);
  // A name the container already holds gives no second tag.
  EXPECT_EQ(Make("a", "type \"string\"", "again"), nullptr);
  // Four tags were added; the refused second "a" came back null and left the first in place.
  EXPECT_EQ(m_box->GetTags().size(), 4u);
}

// A name must not be both a present tag and an optional one, so making "opt" takes it off the
// optional list that SetDefinition filled.
TEST_F(TagBindingTest, AssetValueReplacesTheOptionalTag) {
  m_box->SetDefinition(Soup("opt\n{\n kind \"value\"\n type \"string\"\n default \"d\"\n}\n"), false);
  ASSERT_EQ(m_box->GetOptionalTags().size(), 1u);
  Make("opt", "type \"string\"", "mine");
  EXPECT_TRUE(m_box->GetOptionalTags().empty());
}

// Without an asset soup the user's details take precedence over the definition's default; with
// one, the asset's own value is used even though the details still say "Ann".
TEST_F(TagBindingTest, PersonalDetailsOnlyWithoutAnAssetSoup) {
  DAVLib::PersonalDetails& details = DataManager::Instance()->GetPersonalDetails();
  details.author = PString("Ann");
  details.website = PString("example.org");
  details.license = PString();
  EXPECT_STREQ(Make("author", "type \"string\"\ndefault \"x\"", nullptr)->value.c_str(), "Ann");
  EXPECT_STREQ(Make("contact-website", "type \"string\"", nullptr)->value.c_str(), "example.org");
  EXPECT_STREQ(Make("website", "type \"string\"", nullptr)->value.c_str(), "example.org");
  // An empty detail counts too: the licence stays empty instead of falling back to "x".
  EXPECT_STREQ(Make("license", "type \"string\"\ndefault \"x\"", nullptr)->value.c_str(), "");
  m_box->RemoveOptionalTag(PString("author"));
  // The box already holds "author" and would refuse a second one, so a fresh container is used.
  Container other;
  Tag* fromAsset = other.CreateTagFromDefinition(&other, PString("author"), Soup("type \"string\""),
                                                 Soup("author \"Bob\""));
  std::unique_ptr<Tag> owned(fromAsset);
  EXPECT_STREQ(fromAsset->value.c_str(), "Bob");
}

// The disabled flag follows the number, not the presence of the key: "i" has the key with 0 and
// stays enabled.
TEST_F(TagBindingTest, FlagsAndTextsFromTheDefinition) {
  Tag* s = Make("s", "type \"string\"\ndisabled 1\nfilter \"f\"", "v");
  Tag* i = Make("i", "type \"int\"\ndisabled 0", "1");
  Tag* k = Make("k", "type \"kuidbrowser\"\ncategory \"TC\"\nfilter \"g\"", "v");
  Tag* p = Make("p", "type \"filepath\"\ndatatype \"image\"", "a.tga");
  EXPECT_TRUE(s->disabled);
  EXPECT_STREQ(s->filter.c_str(), "f");
  EXPECT_FALSE(i->disabled);
  EXPECT_STREQ(k->category.c_str(), "TC");
  EXPECT_STREQ(k->filter.c_str(), "g");
  EXPECT_STREQ(p->datatype.c_str(), "image");
  EXPECT_TRUE(p->isFile);
  EXPECT_EQ(p->typeCode, DAVLib::kTagFilePath);
}

// These sources are not list files. The value is kept untested, where a list lookup would have
// emptied it, and the tag is recorded with the data manager for later checking.
TEST_F(TagBindingTest, ComboboxSourcesRegisterInsteadOfTesting) {
  DataManager* manager = DataManager::Instance();
  Tag* unique = Make("u", "type \"combobox\"\nsource \"attachment\"\nunique 1", "a.nowhere");
  Tag* shared = Make("s", "type \"combobox\"\nsource \"attachment\"", "b.nowhere");
  Tag* table = Make("m", "type \"combobox\"\nsource \"mesh-table\"", "c");
  EXPECT_STREQ(unique->value.c_str(), "a.nowhere");
  EXPECT_TRUE(unique->hasSource);
  EXPECT_STREQ(unique->source.c_str(), "attachment");
  // Comparing whole vectors also proves that each tag landed in just one of the three places:
  // unique tags, ordinary tags, or the list kept under the source's name.
  EXPECT_EQ(manager->GetUniqueTags(), std::vector<Tag*>{unique});
  EXPECT_EQ(manager->GetTags(), std::vector<Tag*>{shared});
  ASSERT_NE(manager->GetSourceTags(PString("mesh-table")), nullptr);
  EXPECT_EQ(*manager->GetSourceTags(PString("mesh-table")), std::vector<Tag*>{table});
  EXPECT_TRUE(Reported().empty());
}

// The mesh check is installed as a function address, so the spy keeps its record and its prepared
// answer in file-level variables.
std::vector<std::string> g_checkedFiles;
DAVLib::HeldResource* g_checkAnswer = nullptr;
DAVLib::HeldResource* SpyMeshCheck(const PString& name, Container*) {
  g_checkedFiles.emplace_back(name.c_str());
  return g_checkAnswer;
}

// The least that can serve as a mesh answer; the test only compares its address.
class NoAttachments : public DAVLib::HeldResource {
 public:
  bool HasAttachmentName(const PString&) const override { return false; }
};

// The checked path is the asset folder plus the lower-cased value, so "Body/Main.IM" is looked up
// as "/body/main.im" below it. Whatever the check returns becomes the box's mesh data.
TEST_F(TagBindingTest, FilePathsAreCheckedUnlessScriptOrMeshAsset) {
  DAVLib::SetMeshFileCheck(&SpyMeshCheck);
  NoAttachments mesh;
  g_checkAnswer = &mesh;
  g_checkedFiles.clear();
  Make("mesh", "type \"filepath\"\ndatatype \"meshes\"", "Body/Main.IM");
  EXPECT_EQ(g_checkedFiles, std::vector<std::string>{AssetFolder() + "/body/main.im"});
  EXPECT_EQ(m_box->GetMeshData(), &mesh);
  Make("script", "type \"filepath\"", "Run.gs");
  // Still one call: the script "Run.gs" never reached the check.
  EXPECT_EQ(g_checkedFiles.size(), 1u);
  EXPECT_FALSE(DataManager::Instance()->alias);

  // The "mesh-asset" entry beside the tag makes the difference: binding sets the manager's alias
  // flag and leaves "x.im" unchecked.
  TDBTagHandle asset = Soup("mesh-asset <kuid:1:2>\nother \"x.im\"");
  Tag* tag = m_top.CreateTagFromDefinition(m_box, PString("other"), Soup("type \"filepathedit\""), asset);
  std::unique_ptr<Tag> owned(tag);
  EXPECT_EQ(tag->typeCode, DAVLib::kTagFilePathEdit);
  EXPECT_EQ(g_checkedFiles.size(), 1u);
  EXPECT_TRUE(DataManager::Instance()->alias);
  // The hook and the answer outlive the test, but the answer points at a local object, so both are
  // cleared.
  DAVLib::SetMeshFileCheck(nullptr);
  g_checkAnswer = nullptr;
}

// The rows sit on either side of the build limits. Comment names are silent at 2.49 and an error
// at 2.5; numbered or suffixed category tags go from warning at 2.89 to error at 2.9. Plain
// "category-region" is not matched as obsolete and counts as undefined.
TEST_F(TagBindingTest, CommentsAndObsoleteTagsByBuild) {
  const struct {
    const char* name;
    float assetBuild;
    Findings findings;
  } cases[] = {
      {"rem", 2.4f, {}},
      {"rem", 2.49f, {}},
      {"!", 2.4f, {}},
      {";", 2.4f, {}},
      {"rem", 2.5f, {"E nodefinition(rem,box)"}},
      {"category-region-1", 2.8f, {"W obsoletetag(category-region-1,box)"}},
      {"category-region-1", 3.0f, {"E obsoletetag(category-region-1,box)"}},
      {"category-era-x", 2.89f, {"W obsoletetag(category-era-x,box)"}},
      {"category-era-x", 2.9f, {"E obsoletetag(category-era-x,box)"}},
      {"category-region", 3.0f, {"E nodefinition(category-region,box)"}},
      {"old-box", 3.0f, {"E obsoletetag(old-box,box)"}},
  };
  // "old-box" is obsolete only because the "plain" definition says so; it has to be collected
  // before the loop binds that name.
  m_top.CollectObsoleteTags(DataManager::Instance()->GetDefinitions().GetContainer(PString("plain")));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " @" + std::to_string(c.assetBuild));
    DAVLib::ErrorHandler::Instance()->ClearMessages();
    DataManager::Instance()->SetCurrentBuild(DAVLib::StoredBuild(c.assetBuild));
    Tag* tag = m_top.CreateTag(0, m_box, PString(c.name));
    std::unique_ptr<Tag> owned(tag);
    // Binding with a null definition succeeds even when it reports an error; the findings alone
    // show the problem.
    EXPECT_TRUE(m_top.BindTagDefinition(tag, TDBTagHandle(), TDBTagHandle(), m_box));
    EXPECT_EQ(tag->typeCode, DAVLib::kTagUndefined);
    EXPECT_EQ(Reported(), c.findings);
  }
}

// ---- the tag's rules

bool g_firstResult = true;
// Call log of both spies, in order, so a test can see which rules ran and with what.
std::vector<std::string> g_ruleCalls;
bool FirstSpy(Tag* tag, TDBTagHandle*) {
  g_ruleCalls.push_back(std::string("first:") + tag->name.c_str());
  return g_firstResult;
}
// Notes whether its parameters arrived and always fails.
bool SecondSpy(Tag*, TDBTagHandle* parameters) {
  g_ruleCalls.push_back(std::string("second:") + (parameters->IsNull() ? "null" : "soup"));
  return false;
}

// Names that are not tag rules, here "no-such" and "uniquenames", are skipped without being
// attached. A rule written as a block passes that block as parameters; one with a plain value,
// like "arraysize 3", gets a null handle.
TEST_F(TagBindingTest, ReadRulesAttachesKnownTagRulesWithTheirParameters) {
  const struct {
    const char* definition;
    size_t rules;
    bool firstParameterNull;
  } cases[] = {
      {"type \"string\"", 0, true},
      {"validation\n{\n}\n", 0, true},
      {"validation\n{\n no-such 1\n uniquenames 1\n}\n", 0, true},
      {"validation\n{\n arraysize 3\n}\n", 1, true},
      {"validation\n{\n range\n {\n  min 1\n }\n ispositive 1\n}\n", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.definition);
    Tag tag;
    tag.ReadRules(Soup(c.definition));
    ASSERT_EQ(tag.CountRules(), c.rules);
    if (c.rules > 0) {
      EXPECT_EQ(tag.GetRuleParameters(0).IsNull(), c.firstParameterNull);
    } else {
      // A tag without rules passes.
      EXPECT_TRUE(tag.RunRules());
    }
  }
}

// A failing rule does not stop the run: the first spy returns false, yet the second is still
// called and the overall result is false.
TEST_F(TagBindingTest, RunRulesRunsEveryRuleAndFailsOnce) {
  Tag tag;
  tag.name = PString("t");
  TDBTagHandle parameters = Soup("x 1");
  g_ruleCalls.clear();
  g_firstResult = false;
  tag.AddRule(&FirstSpy, TDBTagHandle());
  tag.AddRule(&SecondSpy, parameters);
  EXPECT_FALSE(tag.RunRules());
  EXPECT_EQ(g_ruleCalls, (std::vector<std::string>{"first:t", "second:soup"}));
  g_firstResult = true;
}

// Deletion removes the first message about the tag and keeps the second with its tag pointer
// cleared, so no message refers to freed memory.
TEST_F(TagBindingTest, DeletingATagForgetsOnlyItsFirstRecord) {
  auto* tag = new Tag;
  DAVLib::ErrorHandler::Instance()->Error(PString("one"), tag);
  DAVLib::ErrorHandler::Instance()->Error(PString("two"), tag);
  // Taken as a baseline because other tags may be alive; only the difference of one matters.
  const int32_t live = Tag::LiveCount();
  delete tag;
  EXPECT_EQ(Tag::LiveCount(), live - 1);
  ASSERT_EQ(DAVLib::ErrorHandler::Instance()->GetMessages().size(), 1u);
  EXPECT_STREQ(DAVLib::ErrorHandler::Instance()->GetMessages()[0]->text.c_str(), "two");
  EXPECT_EQ(DAVLib::ErrorHandler::Instance()->GetMessages()[0]->tag, nullptr);
}

}  // namespace
