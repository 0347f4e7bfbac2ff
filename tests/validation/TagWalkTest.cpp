#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/zun/standard/PString.h"
#include "tests/validation/CheckedAsset.h"

namespace {

using DAVLib::Container;
using DAVLib::DataManager;
using DAVLib::Tag;
using Zun::PString;

class TagWalkTest : public CheckedAssetTest {};

TEST_F(TagWalkTest, EmptySoupReportsEveryCompulsoryTagAndContainer) {
  TDBTagHandle empty;
  empty.EnsureContainer();
  Container container;
  // The walk of a level on its own: compulsory names of the definition and
  // of its inherited definitions, error or warning by the asset's build.
  TDBTagHandle definitions;
  definitions.CopySoupFrom(DataManager::Instance()->GetDefinitions());
  EXPECT_TRUE(container.CheckTags(empty, definitions.GetContainer(PString("demanding")), &container));
  // In name order.
  EXPECT_EQ(Reported(), (Findings{"E missingtag(kind)", "E missingtag(kuid)", "W missingtag(late-tag)",
                                  "E missingtag(own-tag)", "E missingtag(username)", "W missingcontainer(late-box)",
                                  "E missingcontainer(needs-box)"}));
  // Tags are made for the missing names that the build requires, header
  // tags first.
  std::vector<std::string> names;
  for (const Tag* tag : container.GetTags()) names.emplace_back(tag->name.c_str());
  EXPECT_EQ(names, (std::vector<std::string>{"kuid", "username", "kind", "own-tag"}));
}

TEST_F(TagWalkTest, NumberedNamesAreTriedAsTheFirstOfTheirSequence) {
  const struct {
    const char* name;
    uint32_t code;  // int when a definition was found, else undefined
  } cases[] = {
      {"mode12", DAVLib::kTagInt},      {"mode1", DAVLib::kTagInt},       {"step7", DAVLib::kTagUndefined},
      {"ab1", DAVLib::kTagInt},         {"a1", DAVLib::kTagUndefined},    {"mode1x", DAVLib::kTagUndefined},
      {"mode0", DAVLib::kTagInt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Walk(Config(std::string(c.name) + " 1\n")));
    const Tag* tag = TagOf(m_container.get(), c.name);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->typeCode, c.code);
    EXPECT_STREQ(tag->name.c_str(), c.name);
  }
}

TEST_F(TagWalkTest, LocalisedVariantsUseThePlainDefinition) {
  ASSERT_TRUE(Walk(Config("description-de \"Hallo\"\nusername-fr \"nom\"\n")));
  EXPECT_TRUE(Reported().empty());
  EXPECT_EQ(TagOf(m_container.get(), "description-de")->typeCode, DAVLib::kTagString);
  EXPECT_EQ(TagOf(m_container.get(), "username-fr")->typeCode, DAVLib::kTagString);
}

TEST_F(TagWalkTest, NestedContainersAndTagArraysAreWalked) {
  const TDBTagHandle soup = Config(
      "group\n{\n kuid <kuid:100:5>\n part\n {\n  kuid <kuid:100:6>\n }\n}\n"
      "string-table\n{\n hello \"Hello\"\n bye \"Bye\"\n}\n"
      "lights\n{\n 0\n {\n  colour \"green\"\n }\n 1\n {\n  colour \"purple\"\n }\n}\n"
      "box\n{\n load \"-1\"\n}\n"
      "smoke2\n{\n rate 1\n}\n");
  ASSERT_TRUE(Walk(soup));
  EXPECT_EQ(Reported(), Findings{"E missingtag(lifetime)"});
  const Container* top = m_container.get();
  const Container* group = ChildOf(top, "group");
  ASSERT_NE(group, nullptr);
  EXPECT_STREQ(group->GetTypeName().c_str(), "group");
  const Container* part = ChildOf(group, "part");
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->GetParent(), group);
  // Each level's header tags lead its tags.
  ASSERT_FALSE(part->GetTags().empty());
  EXPECT_STREQ(part->GetTags()[0]->name.c_str(), "kuid");
  ASSERT_FALSE(group->GetTags().empty());
  EXPECT_STREQ(group->GetTags()[0]->name.c_str(), "kuid");

  // Any name of a tag array is a string of it.
  const Container* strings = ChildOf(top, "string-table");
  ASSERT_NE(strings, nullptr);
  ASSERT_EQ(strings->GetTags().size(), 2u);
  EXPECT_EQ(strings->GetTags()[1]->typeCode, DAVLib::kTagString);

  // Numbered children find the array's element definition; the colour that
  // is not a possibility is emptied.
  const Container* lights = ChildOf(top, "lights");
  ASSERT_NE(lights, nullptr);
  ASSERT_EQ(lights->GetChildren().size(), 2u);
  EXPECT_EQ(lights->GetChildren()[1]->GetIndex(), 1);
  EXPECT_STREQ(TagOf(lights->GetChildren()[0], "colour")->value.c_str(), "green");
  EXPECT_STREQ(TagOf(lights->GetChildren()[1], "colour")->value.c_str(), "");

  // A typed container takes its type from the definition.
  const Container* box = ChildOf(top, "box");
  ASSERT_NE(box, nullptr);
  EXPECT_STREQ(box->GetTypeName().c_str(), "wagon-box");
  EXPECT_EQ(TagOf(box, "load")->CountRules(), 1u);
  const std::vector<Container*>* registered = DataManager::Instance()->GetRegisteredContainers(top->GetName());
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(*registered, std::vector<Container*>{const_cast<Container*>(box)});

  // smoke2 is a smoke container; "rate" stands, "lifetime" is missing.
  const Container* smoke = ChildOf(top, "smoke2");
  ASSERT_NE(smoke, nullptr);
  EXPECT_STREQ(smoke->GetTypeName().c_str(), "smoke");

  // The export writes every level under its saving name and runs the
  // nested rules.
  DAVLib::ErrorHandler::Instance()->ClearMessages();
  EXPECT_FALSE(Export());
  EXPECT_EQ(Reported(), (Findings{"E emptycombobox(colour,1)", "E notpositive(load)"}));
  EXPECT_EQ(m_exported.GetContainer(PString("smoke")).GetFloat(PString("rate"), 0.0f), 1.0f);
  EXPECT_STREQ(m_exported.GetContainer(PString("string-table")).GetString(PString("bye")).c_str(), "Bye");
}

TEST_F(TagWalkTest, ParticleFieldsAreNotMissingBesideAFile) {
  ASSERT_TRUE(Walk(Config("smoke0\n{\n file \"puff.pfx\"\n}\n")));
  EXPECT_TRUE(Reported().empty());
}

TEST_F(TagWalkTest, ContainersWithoutDefinition) {
  const struct {
    const char* kind;
    const char* body;
    Findings findings;
  } cases[] = {
      {"ruled", "old-box\n{\n}\n", {"W obsoletetag(old-box,ruled)"}},
      // Without "inherit" the obsolete list is not consulted.
      {"plain", "old-box\n{\n}\n", {"E nodefinition(username,plain)", "E nodefinition(old-box,plain)"}},
      {"ruled", ".cache\n{\n}\n", {"E nodefinition(.cache,ruled)", "E oldcontainer"}},
      {"ruled", "template\n{\n}\n", {"E errorintemplate(odd)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    DAVLib::ErrorHandler::Instance()->ClearMessages();
    EXPECT_TRUE(Walk(Config(c.body, c.kind)));
    EXPECT_EQ(Reported(), c.findings);
    m_container.reset();
  }
}

TEST_F(TagWalkTest, MissingSmokeDefinitionIsAnError) {
  DataManager::Instance()->GetDefinitions().RemoveTag(PString("smoke"));
  ASSERT_TRUE(Walk(Config("smoke1\n{\n rate 1\n}\n")));
  EXPECT_EQ(Reported(), (Findings{"E nosmoke", "E nodefinition(smoke1,ruled)"}));
}

TEST_F(TagWalkTest, FailedNestedWalkStopsTheParentAndValidate) {
  // The box's kind picks a container type that has no definition.
  EXPECT_FALSE(Walk(Config("group\n{\n part\n {\n }\n}\nbox\n{\n kind \"no-such\"\n}\npositive \"1\"\n")));
  EXPECT_EQ(Reported(), Findings{"E nocontainerdefinition(no-such-type)"});
  // The walk stopped: the tag after the box was never made.
  EXPECT_EQ(TagOf(m_container.get(), "positive"), nullptr);
  EXPECT_NE(ChildOf(m_container.get(), "group"), nullptr);
}

}  // namespace
