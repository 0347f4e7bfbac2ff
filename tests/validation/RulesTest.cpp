/*
 * Runs the float-list parser and the validator's tag and container rules on small inputs and
 * compares the reported findings and the pass result. Most tests hand RunCases a table; it turns a
 * row into a configuration, checks it and compares both outcomes. The others build a Container or
 * a soup in code, or call Walk and Export apart so that a mesh can be held between them. Findings
 * gather in the one ErrorHandler instance, so a loop has to clear it before its next check. The
 * file tests write their assets before the first row is checked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/zun/standard/PString.h"
#include "validation/Rules.h"
#include "tests/validation/CheckedAsset.h"

namespace {

using DAVLib::Container;
using DAVLib::DataManager;
using DAVLib::Tag;
using Zun::PString;

// The two outcomes are independent: the "unsized" row fails without a finding, so an empty
// findings list does not mean that passes is true.
struct RuleCase {
  const char* body;  // configuration lines after the header
  const char* build;
  Findings findings;
  bool passes;  // the export and the container rules passed
};

class RulesTest : public CheckedAssetTest {
 protected:
  void RunCases(const std::vector<RuleCase>& cases, const char* kind = "ruled") {
    for (const RuleCase& c : cases) {
      SCOPED_TRACE(std::string(c.body) + " @" + c.build);
      // The handler is shared by the rows; without this a row would also be compared with the
      // findings of the rows before it.
      DAVLib::ErrorHandler::Instance()->ClearMessages();
      EXPECT_EQ(Check(Config(c.body, kind, c.build)), c.passes);
      EXPECT_EQ(Reported(), c.findings);
      m_container.reset();
    }
  }
};

// ---- shared functions

TEST(ParseFloatListTest, OneEntryMoreThanSeparators) {
  // Comma and space each separate, so "1, 2" has two separators and three entries, the empty
  // middle one reading as 0. An entry that does not start with a number, like "x", is 0 too, while
  // "3abc" keeps its leading 3.
  const struct {
    const char* text;
    std::vector<float> values;
  } cases[] = {
      {"", {0.0f}},
      {"1, 2", {1.0f, 0.0f, 2.0f}},
      {"1,2,3", {1.0f, 2.0f, 3.0f}},
      {"-1.5 x 2e1", {-1.5f, 0.0f, 20.0f}},
      {"3abc", {3.0f}},
      {",", {0.0f, 0.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Exact comparison of floats works here because the listed values have exact binary forms; a
    // value such as 0.1 would need more care.
    EXPECT_EQ(DAVLib::ParseFloatList(c.text), c.values);
  }
}

// ---- tag rules, each through a definition's "validation" entry

TEST_F(RulesTest, ContainerNeighbourRules) {
  RunCases({
      {"needs-collate 1\n", "3.4", {"E nocollatemeshes(needs-collate,collate-meshes)"}, false},
      {"needs-collate 1\ncollate-meshes 1\n", "3.4", {}, true},
      {"trackside-only 1\n", "3.4", {"E notype(trackside-only,type,trackside)"}, false},
      {"trackside-only 1\ntype \"road\"\n", "3.4", {"E wrongtype(type,trackside,trackside-only)"}, false},
      {"trackside-only 1\ntype \"trackside\"\n", "3.4", {}, true},
      {"no-traincar 1\n", "3.4", {}, true},
  });
  // The same line passes under the default kind "ruled" above, so the kind alone decides the
  // result.
  RunCases({{"no-traincar 1\n", "3.4", {"E not_type(no-traincar,traincar)"}, false}}, "traincar");
}

TEST_F(RulesTest, NumericRules) {
  // One bad entry fails a list: "0 -1" has one negative and "1 0 0" has zeros. Zero satisfies
  // "positive", and the range limits belong to the range, so "1" passes 0 to 1 and "0" passes 0 to
  // 0.
  RunCases({
      {"positive \"0 -1\"\n", "3.4", {"E notpositive(positive)"}, false},
      {"positive \"0 0\"\n", "3.4", {}, true},
      {"positive \"\"\n", "3.4", {}, false},  // an empty value fails silently
      {"nonzero \"1 0 0\"\n", "3.4", {"E notzero(nonzero)"}, false},
      {"nonzero \"1 2\"\n", "3.4", {}, true},
      {"unit \"1\"\n", "3.4", {}, true},
      {"unit \"0 1.5\"\n", "3.4", {"E notwithinrange(unit,0,1)"}, false},
      {"zero-only \"0\"\n", "3.4", {}, true},
      {"zero-only \"0.5\"\n", "3.4", {"E notwithinrange(zero-only,0,0)"}, false},
      // Both rules run and report, and the keyword of a container rule or
      // an unknown one is ignored on a tag.
      {"both-checks \"0 -1\"\n", "3.4", {"E notpositive(both-checks)", "E notzero(both-checks)"}, false},
  });
}

TEST_F(RulesTest, ArraySizeAndPairs) {
  // "1, 2, 3" parses to five entries, two of them from the comma-and-space gaps, hence the 3
  // expected and 5 found at build 2.89. At 2.88 the same text passes.
  RunCases({
      {"triple \"1,2,3\"\n", "3.4", {}, true},
      {"triple \"1, 2, 3\"\n", "2.89", {"E arraywrongsize(triple,3,5)"}, false},
      {"triple \"1, 2, 3\"\n", "2.88", {}, true},
      {"unsized \"1\"\n", "3.4", {}, false},  // no "size": false without a report
      {"pair-b \"x\"\n", "3.4", {"E mustbepaired(pair-b,pair-a)"}, false},
      {"pair-a \"x\"\npair-b \"y\"\n", "3.4", {}, true},
  });
}

TEST_F(RulesTest, NestedContainerRules) {
  // The list "0 1,3" names lights 0, 1 and 3, but "lights" holds only 0, so 1 and 3 get a finding
  // each. An "auto-create" of 0 counts like a missing one, and the mesh-table warnings still make
  // the check fail.
  RunCases({
      {"group\n{\n part\n {\n  part \"x\"\n }\n}\n", "3.4", {"E notownparent"}, false},
      {"group\n{\n part\n {\n  light-list \"0\"\n }\n}\n", "3.4", {"E musthavealightcontainer"}, false},
      {"lights\n{\n 0\n {\n  colour \"red\"\n }\n}\ngroup\n{\n part\n {\n  light-list \"0 1,3\"\n }\n}\n", "3.4",
       {"E mustbeinlightcontainer(1)", "E mustbeinlightcontainer(3)"}, false},
      {"lights\n{\n 0\n {\n }\n}\ngroup\n{\n part\n {\n  light-list \"0\"\n }\n}\n", "3.4", {}, true},
      {"mesh-table\n{\n default\n {\n  auto-create 1\n }\n shadow\n {\n }\n}\n", "3.4", {}, true},
      {"mesh-table\n{\n default\n {\n  auto-create 0\n }\n}\n", "3.4", {"W shadow_missing", "W no_visible_mesh"},
       false},
      {"mesh-table\n{\n default\n {\n }\n}\n", "3.4", {"W shadow_missing", "W no_visible_mesh"}, false},
  });
}

TEST_F(RulesTest, UniqueNamesReportsRepeatedChildren) {
  // Text configurations keep the last of repeated names; soups made in
  // code (or binary ones) can repeat them.
  TDBTagHandle soup = Config("");
  TDBTagHandle group;
  group.EnsureContainer();
  for (int i = 0; i < 2; ++i) {
    TDBTagHandle part;
    part.EnsureContainer();
    // The handle is moved into the group, so each pass needs a new part; two children named "part"
    // result.
    group->AddChild(PString("part"), std::move(part));
  }
  soup->AddChild(PString("group"), std::move(group));
  EXPECT_FALSE(Check(soup));
  EXPECT_EQ(Reported(), Findings{"E duplicatecontainername(part,group)"});
}

TEST_F(RulesTest, MeshTableRulesLookOnlyAtTheTopLevel) {
  Container nested;
  // The container is empty, yet both rules pass and stay silent, while the "default"-only mesh
  // tables in NestedContainerRules draw a warning from each.
  EXPECT_TRUE(DAVLib::RuleMeshTableHasShadow(&nested, nullptr));
  EXPECT_TRUE(DAVLib::RuleMeshTableHasVisibleMesh(&nested, nullptr));
  EXPECT_TRUE(Reported().empty());
}

TEST_F(RulesTest, UniqueNamesReportsEveryPairOfTags) {
  Container container;
  for (const char* name : {"x", "x", "x", "y"}) {
    Tag* tag = container.CreateTag(0, &container, PString(name));
    container.AddTag(tag);
  }
  EXPECT_FALSE(DAVLib::RuleUniqueNames(&container, nullptr));
  // Pairs (0,1), (0,2) and (1,2): tag 2 gets the same text twice, which the
  // handler keeps once.
  EXPECT_EQ(Reported(), (Findings{"E duplicatetagname(x,)", "E duplicatetagname(x,)"}));
  // A finding belongs to the later tag of its pair: (0,1) is told on tag 1, while (0,2) and (1,2)
  // both fall on tag 2. "y" has no partner.
  EXPECT_EQ(DAVLib::ErrorHandler::Instance()->GetMessages()[0]->tag, container.GetTags()[1]);
  EXPECT_EQ(DAVLib::ErrorHandler::Instance()->GetMessages()[1]->tag, container.GetTags()[2]);
}

// A mesh held for a container, with attachment points.
class FakeAttachmentMesh : public DAVLib::HeldResource {
 public:
  FakeAttachmentMesh(std::set<std::string> attachments, std::string path)
      : m_attachments(std::move(attachments)), m_path(std::move(path)) {}
  bool HasAttachmentName(const PString& name) const override { return m_attachments.count(name.c_str()) != 0; }
  // The tests give the full path below the asset folder; the finding shows only the part after
  // that folder, "mesh/body.im".
  Zun::FilePath GetFilePath() const override { return Zun::FilePath(m_path.c_str()); }

 private:
  std::set<std::string> m_attachments;
  std::string m_path;
};

TEST_F(RulesTest, MustBeOwnParentNamesAnAttachmentOfTheMeshTwoLevelsUp) {
  const struct {
    const char* value;
    bool holdMesh;
    Findings findings;
    bool passes;
  } cases[] = {
      {"a.att", true, {}, true},
      {"b.att", true, {"E mustbeownparent(b.att,mesh/body.im)"}, false},
      {"a.att", false, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    DAVLib::ErrorHandler::Instance()->ClearMessages();
    // Walk has to come first because the mesh is held under m_container, which must exist by then,
    // and before Export, which runs the rule. "att" lies in "part" within "group", so the top
    // container is two levels above "part".
    ASSERT_TRUE(Walk(Config(std::string("group\n{\n part\n {\n  att \"") + c.value + "\"\n }\n}\n")));
    if (c.holdMesh) {
      DataManager::Instance()->HoldResource(
          m_container.get(), std::make_unique<FakeAttachmentMesh>(std::set<std::string>{"a.att"}, AssetFolder() + "/mesh/body.im"));
    }
    EXPECT_EQ(Export(), c.passes);
    EXPECT_EQ(Reported(), c.findings);
    m_container.reset();
  }
}

// ---- file rules against a folder whose names are in mixed case

TEST_F(RulesTest, FileRulesFindFilesWhateverTheirCase) {
  AddAssetFile("Sounds/Horn.WAV");
  AddAssetFile("sound/Bell.wav");
  AddAssetFile("Scripts/Main.gs");
  AddAssetFile("Lib.GSE");
  AddAssetFile("Art/Wood.texture.txt");
  AddAssetFile("Stone.texture");
  // A script or texture name may leave out its ending: "lib" finds Lib.GSE and "art/WOOD" finds
  // Art/Wood.texture.txt. A script path with a leading slash passes without a file. "bell.wav" is
  // found in the "sound" folder only when the type is "map". A missing sound is a warning at 3.3
  // and an error at 3.4, and fails both times.
  RunCases({
      {"sound-file \"sounds/HORN.wav\"\n", "3.4", {}, true},
      {"sound-file \"gone.wav\"\n", "3.3", {"W file_dne(gone.wav)"}, false},
      {"sound-file \"gone.wav\"\n", "3.4", {"E file_dne(gone.wav)"}, false},
      {"type \"map\"\nsound\n{\n sample \"bell.wav\"\n}\n", "3.4", {}, true},
      {"sound\n{\n sample \"bell.wav\"\n}\n", "3.4", {"E file_dne(bell.wav)"}, false},
      {"script \"scripts/Main\"\n", "3.4", {}, true},
      {"script \"lib\"\n", "3.4", {}, true},
      {"script \"/elsewhere/thing\"\n", "3.4", {}, true},
      {"script \"other/thing\"\n", "3.4", {"E scriptfiledne(other/thing)"}, false},
      {"tex\n{\n texture \"art/WOOD\"\n}\n", "3.4", {}, true},
      {"tex\n{\n texture \"stone.texture\"\n}\n", "3.4", {}, true},
      {"tex\n{\n texture \"Oak\"\n}\n", "3.4", {"E texturefiledne(Oak)"}, false},
      {"tex\n{\n note \"x\"\n}\n", "3.4", {"E texturefilenotspecified"}, false},
  });
}

TEST_F(RulesTest, PackedContentSetIsNotInspected) {
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // checks. The script and texture rows below fail in the test above, where this file does not
  // exist.
  std::ofstream(m_root.Root().Join("content/local.ja")) << "x";
  RunCases({
      {"script \"other/thing\"\n", "3.4", {}, true},
      {"tex\n{\n texture \"Oak\"\n}\n", "3.4", {}, true},
      // The plain file test does not look at the archive.
      {"sound-file \"gone.wav\"\n", "3.4", {"E file_dne(gone.wav)"}, false},
  });
}

TEST_F(RulesTest, NullKUIDWarningOutsideObsoleteTables) {
  Container top;
  Container* table = top.CreateChildContainer(PString("obsolete-table"), &top, PString("part"), TDBTagHandle(), 0);
  Container* other = top.CreateChildContainer(PString("other"), &top, PString("part"), TDBTagHandle(), 1);
  top.AddChildContainer(table);
  top.AddChildContainer(other);
  for (Container* owner : {table, other}) {
    Tag* tag = owner->CreateTag(0, owner, PString("k"));
    tag->value = PString("<NULL>");
    owner->AddTag(tag);
    // The result is true for both owners, so only the findings show the difference: the tag in
    // "other" is told of and the one in "obsolete-table" is not.
    EXPECT_TRUE(DAVLib::WarnIfNullKUID(tag));
  }
  EXPECT_EQ(Reported(), Findings{"W nullkuidwarn(k)"});
}

}  // namespace
