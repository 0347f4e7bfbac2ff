/*
 * Checks the tag writers of a container one type at a time. A tag is built by hand and put on a
 * container, the writer matching its type code stores it in a soup, and the soup is read back as
 * text. A writer's return value and the messages it reports are checked separately, because a
 * writer can report an error and still return true. The later cases set up what a writer looks at
 * besides the tag: the asset's build, a neighbouring container's mesh and the current asset
 * folder. That state and the messages outlive a single write, so the cases clear or set them
 * before writing again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/zun/standard/PString.h"
#include "soup/FloatArray.h"
#include "soup/KUIDForms.h"
#include "validation/BuildNumber.h"
#include "tests/validation/CheckedAsset.h"

namespace {

using DAVLib::Container;
using DAVLib::DataManager;
using DAVLib::Tag;
using Zun::PString;

// Tags go onto m_box or another container under m_top, and the writers under check store into
// m_out.
class TagWriterTest : public BoxedTagTest {
 protected:
  // The handle gets its container before any writer runs. The table loop repeats this step
  // whenever it swaps in a new handle.
  TagWriterTest() { m_out.EnsureContainer(); }

  // Makes a tag, fills it in and puts it on the owner. Nothing is taken off again, so repeated
  // calls leave several tags of one name on the same container. The pointer returned is the tag
  // that was added, so a caller can still change fields such as emptyIsError or source before
  // writing it.
  Tag* Add(Container* owner, const char* name, const char* value, uint32_t type, const char* datatype = "") {
    Tag* tag = owner->CreateTag(0, owner, PString(name));
    tag->value = PString(value);
    tag->typeCode = type;
    tag->datatype = PString(datatype);
    owner->AddTag(tag);
    return tag;
  }

  // Writes the tag with the writer of its type.
  bool Write(Tag* tag) {
    // The writer runs on the tag's own container, whose name ends up in the messages: the same
    // fault reads emptystringerr(s,box) in one container and emptystringerr(s,sound) in another.
    Container* c = tag->owner;
    switch (tag->typeCode) {
      case DAVLib::kTagFloat: return c->ExportFloat(tag, m_out);
      case DAVLib::kTagString: return c->ExportString(tag, m_out);
      case DAVLib::kTagInt: return c->ExportInt(tag, m_out);
      case DAVLib::kTagBool: return c->ExportBool(tag, m_out);
      case DAVLib::kTagVector2: return c->ExportVector2(tag, m_out);
      case DAVLib::kTagVector3: return c->ExportVector3(tag, m_out);
      case DAVLib::kTagFloatList: return c->ExportFloatList(tag, m_out);
      case DAVLib::kTagCombobox: return c->ExportCombobox(tag, m_out);
      case DAVLib::kTagIntCombobox: return c->ExportIntCombobox(tag, m_out);
      case DAVLib::kTagListbox: return c->ExportListbox(tag, m_out);
      case DAVLib::kTagDoubleString: return c->ExportDoubleString(tag, m_out);
      case DAVLib::kTagKUID: return c->ExportKUID(tag, m_out);
      case DAVLib::kTagFilePath: return c->ExportFilePath(tag, m_out);
      case DAVLib::kTagFilePathEdit: return c->ExportFilePathEdit(tag, m_out);
      case DAVLib::kTagStringKUID: return c->ExportStringKUID(tag, m_out);
      case DAVLib::kTagKUIDBrowser: return c->ExportKUIDBrowser(tag, m_out);
      case DAVLib::kTagStringKUIDBrowser: return c->ExportStringKUIDBrowser(tag, m_out);
      // Takes kTagUndefined and every type code without a case above. The table's undefined row
      // shows the value stored as plain text.
      default: return c->ExportUndefined(tag, m_out);
    }
  }

  // The soup that Write fills and the table check reads back through StoredText.
  TDBTagHandle m_out;
};

// Picks the getter that reads a value back. There are fewer kinds than tag types because several
// types share a storage form: bools and int comboboxes are read as ints, vectors and float lists
// as float arrays.
enum class Stored { kFloat, kInt, kString, kKUID, kFloats };

// One row: the tag to write and what must come of it. storedName is checked twice, as the key in
// the soup and as the tag's own name after the write, because some writers change the name.
// datatype matters to the file path rows, where it selects the file extensions that are accepted.
struct WriterCase {
  uint32_t type;
  const char* name;
  const char* value;
  const char* datatype;
  const char* storedName;
  Stored stored;
  const char* expected;  // the stored value as text
  bool result;
  Findings findings;
};

// Reads one stored value back as text so that all storage kinds fit one table column. A missing
// key gives "(absent)", which keeps it apart from a key stored with an empty text. The fallbacks
// handed to the getters, -99 and the kuid of three nines, are values no row expects, so a getter
// that falls back cannot pass for a match.
std::string StoredText(const TDBTagHandle& out, const char* name, Stored stored) {
  const PString key(name);
  if (!out.HasTag(key)) return "(absent)";
  switch (stored) {
    case Stored::kFloat: {
      char text[32];
      std::snprintf(text, sizeof text, "%g", out.GetFloat(key, -99.0f));
      return text;
    }
    case Stored::kInt: return std::to_string(out.GetInt(key, -99));
    case Stored::kKUID: return KUIDToString(out.GetKUID(key, KUID(9, 9, 9))).c_str();
    case Stored::kFloats: {
      // GetFloatList fills the array, and FreeFloatArray must release it once the text is built.
      FloatArray values;
      out.GetFloatList(key, values);
      std::string text;
      for (uint32_t i = 0; i < values.count; ++i) {
        if (i) text.push_back(' ');
        // The cast drops fractions, so this form only tells whole numbers apart: 1.5 would read as
        // 1.
        text.append(std::to_string(static_cast<int>(values.data[i])));
      }
      FreeFloatArray(values);
      return text;
    }
    default: return out.GetString(key).c_str();
  }
}

TEST_F(TagWriterTest, EachTypeIsStoredTyped) {
  using DAVLib::kTagBool;
  using DAVLib::kTagCombobox;
  using DAVLib::kTagDoubleString;
  using DAVLib::kTagFilePath;
  using DAVLib::kTagFilePathEdit;
  using DAVLib::kTagFloat;
  using DAVLib::kTagFloatList;
  using DAVLib::kTagInt;
  using DAVLib::kTagIntCombobox;
  using DAVLib::kTagKUID;
  using DAVLib::kTagKUIDBrowser;
  using DAVLib::kTagListbox;
  using DAVLib::kTagString;
  using DAVLib::kTagStringKUID;
  using DAVLib::kTagStringKUIDBrowser;
  using DAVLib::kTagUndefined;
  using DAVLib::kTagVector2;
  using DAVLib::kTagVector3;
  // Int text is read from the front: "42x" gives 42, " -7" gives -7, and "99999999999" is held at
  // 2147483647. A vector3 given two numbers stores both but fails. File paths lose a trailing
  // ".txt" and take backslashes, so "Sub/Foo.texture.txt" becomes "Sub\Foo.texture". The extension
  // is judged on what remains: "body.lm.txt" passes as a mesh, while "x.txt" leaves "x" and is
  // reported, yet is still stored with a true result. The edit form of the same path reports
  // nothing.
  const WriterCase cases[] = {
      {kTagFloat, "f", "2.5", "", "f", Stored::kFloat, "2.5", true, {}},
      {kTagFloat, "f", "", "", "f", Stored::kFloat, "0", true, {}},
      {kTagInt, "i", "42x", "", "i", Stored::kInt, "42", true, {}},
      {kTagInt, "i", "abc", "", "i", Stored::kInt, "0", true, {}},
      {kTagInt, "i", "", "", "i", Stored::kInt, "0", true, {}},
      {kTagInt, "i", " -7", "", "i", Stored::kInt, "-7", true, {}},
      {kTagInt, "i", "99999999999", "", "i", Stored::kInt, "2147483647", true, {}},
      {kTagInt, "i", "-99999999999", "", "i", Stored::kInt, "-2147483648", true, {}},
      {kTagBool, "b", "1", "", "b", Stored::kInt, "1", true, {}},
      {kTagBool, "b", "yes", "", "b", Stored::kInt, "0", true, {}},
      {kTagBool, "b", "0", "", "b", Stored::kInt, "0", true, {}},
      {kTagVector2, "v", "1 2", "", "v", Stored::kFloats, "1 2", true, {}},
      {kTagVector3, "v", "1 2", "", "v", Stored::kFloats, "1 2", false, {"E arraywrongsize(v,3,2)"}},
      {kTagFloatList, "l", "1,2,3,4", "", "l", Stored::kFloats, "1 2 3 4", true, {}},
      {kTagString, "s", "x", "", "s", Stored::kString, "x", true, {}},
      {kTagString, "s", "", "", "s", Stored::kString, "", false, {"E emptystringerr(s,box)"}},
      {kTagDoubleString, "Two", "x", "", "two", Stored::kString, "x", true, {}},
      {kTagDoubleString, "Two", "", "", "two", Stored::kString, "", false, {"W emptystringwarn(Two,box)"}},
      {kTagDoubleString, "", "x", "", "", Stored::kString, "x", false, {"E emptyname(,box)"}},
      {kTagKUID, "k", "<kuid:1:2>", "", "k", Stored::kKUID, "<kuid:1:2>", true, {}},
      {kTagKUID, "k", "", "", "k", Stored::kKUID, "<NULL>", true, {}},
      {kTagStringKUID, "MyKuid", "<kuid2:1:2:3>", "", "mykuid", Stored::kKUID, "<kuid2:1:2:3>", true, {}},
      {kTagStringKUID, "", "<kuid:1:2>", "", "", Stored::kKUID, "<kuid:1:2>", false, {"E emptyname(,box)"}},
      {kTagKUIDBrowser, "kb", "", "", "kb", Stored::kKUID, "<NULL>", true, {"W nullkuidwarn(kb)"}},
      {kTagStringKUIDBrowser, "MyKb", "<kuid:1:2>", "", "MyKb", Stored::kKUID, "<kuid:1:2>", true, {}},
      {kTagIntCombobox, "ic", "", "", "ic", Stored::kInt, "0", true, {"E emptycombobox(ic,box)"}},
      {kTagCombobox, "c", "", "", "c", Stored::kString, "", true, {"E emptycombobox(c,box)"}},
      {kTagListbox, "lb", "", "", "lb", Stored::kString, "", true, {"E emptylistbox(lb,box)"}},
      {kTagFilePath, "p", "Sub/Foo.texture.txt", "image", "p", Stored::kString, "Sub\\Foo.texture", true, {}},
      {kTagFilePath, "p", "Sub\\Bar.bmp", "image", "p", Stored::kString, "Sub\\Bar.bmp", true, {}},
      {kTagFilePath, "p", "a.png", "image", "p", Stored::kString, "a.png", true, {"E nopictureext(p,box)"}},
      {kTagFilePath, "p", "body.lm.txt", "meshes", "p", Stored::kString, "body.lm", true, {}},
      {kTagFilePath, "p", "x.txt", "meshes", "p", Stored::kString, "x", true, {"E nomeshext(p,box)"}},
      {kTagFilePathEdit, "p", "x.txt", "meshes", "p", Stored::kString, "x", true, {}},
      {kTagFilePath, "p", "walk.kin", "animation", "p", Stored::kString, "walk.kin", true, {}},
      {kTagFilePath, "p", "walk.txt", "animation", "p", Stored::kString, "walk", true, {"E noanimationext(p,box)"}},
      {kTagFilePath, "p", "", "other", "p", Stored::kString, "", false, {"E emptystringwarn(p,box)"}},
      {kTagUndefined, "u", "raw", "", "u", Stored::kString, "raw", true, {}},
  };
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + c.value + " (type " + std::to_string(c.type) + ")");
    DAVLib::ErrorHandler::Instance()->ClearMessages();
    // A fresh soup for each row. Rows reuse names such as "i" and "p", so a value left by an
    // earlier row could hide a writer that stored nothing.
    m_out = TDBTagHandle();
    m_out.EnsureContainer();
    Tag* tag = Add(m_box, c.name, c.value, c.type, c.datatype);
    // The write has to come before the name check below, since it may rename the tag: "MyKuid"
    // becomes "mykuid", while the browser form keeps "MyKb".
    EXPECT_EQ(Write(tag), c.result);
    EXPECT_EQ(StoredText(m_out, c.storedName, c.stored), c.expected);
    EXPECT_STREQ(tag->name.c_str(), c.storedName);
    EXPECT_EQ(Reported(), c.findings);
  }
}

TEST_F(TagWriterTest, EmptyStringIsAWarningWhenTheFlagIsClear) {
  Tag* tag = Add(m_box, "s", "", DAVLib::kTagString);
  // Add leaves the flag at the value the tag was created with, under which the table's row reports
  // emptystringerr and fails. Clearing it turns that into a warning and a true result.
  tag->emptyIsError = false;
  EXPECT_TRUE(Write(tag));
  EXPECT_EQ(Reported(), Findings{"W emptystringwarn(s,box)"});
}

// The exception ends between 3.09 and 3.1: the first two builds accept the value without a
// message, the third reports it and fails.
TEST_F(TagWriterTest, EmptySoundStringIsAcceptedBeforeBuildThreePointOne) {
  Container* sound = m_top.CreateChildContainer(PString("sound"), &m_top, PString("part"), TDBTagHandle(), 1);
  m_top.AddChildContainer(sound);
  const struct {
    float assetBuild;
    bool result;
    Findings findings;
  } cases[] = {
      {3.0f, true, {}},
      {3.09f, true, {}},
      {3.1f, false, {"E emptystringerr(s,sound)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assetBuild);
    DAVLib::ErrorHandler::Instance()->ClearMessages();
    DataManager::Instance()->SetCurrentBuild(DAVLib::StoredBuild(c.assetBuild));
    // Each pass writes a newly added tag, so nothing an earlier write did to its tag carries over.
    EXPECT_EQ(Write(Add(sound, "s", "", DAVLib::kTagString)), c.result);
    EXPECT_EQ(Reported(), c.findings);
  }
}

// A mesh held for a container, without the attachment asked for.
class NamedMesh : public DAVLib::HeldResource {
 public:
  // Refuses every name, so a choice such as "a.front" can never be found on this mesh.
  bool HasAttachmentName(const PString&) const override { return false; }
  // Lies under the asset folder set later in the case, which is why the message can show it as
  // "body/main.im".
  Zun::FilePath GetFilePath() const override { return Zun::FilePath("/games/UserData/local/asset/body/main.im"); }
};

TEST_F(TagWriterTest, AttachmentChoicesAreCheckedAgainstTheParentMesh) {
  // top -> body (with a mesh) and wheel (a mesh-element naming body).
  Container* body = m_top.CreateChildContainer(PString("body"), &m_top, PString("mesh-entry"), TDBTagHandle(), 1);
  Container* wheel =
      m_top.CreateChildContainer(PString("wheel"), &m_top, PString("mesh-table-def"), TDBTagHandle(), 2);
  m_top.AddChildContainer(body);
  m_top.AddChildContainer(wheel);
  // The manager takes over the mesh and files it under body. Neither wheel nor element holds one,
  // so it can only be reached through body.
  DataManager::Instance()->HoldResource(body, std::make_unique<NamedMesh>());
  // The type name decides the branch; "mesh-element" is the one that looks
  // for "att-parent".
  Container* element =
      m_top.CreateChildContainer(PString("wheel2"), &m_top, PString("mesh-element"), TDBTagHandle(), 3);
  m_top.AddChildContainer(element);

  Tag* choice = Add(element, "att", "a.front", DAVLib::kTagCombobox);
  // Marks the choice as one to be looked up, with the source naming where. "attachment" leads to a
  // mesh's attachment names, "mesh-table" further down to the names in the mesh table.
  choice->hasSource = true;
  choice->source = PString("attachment");
  // The element has no "att-parent" yet, so there is no mesh to ask. The writer reports that and
  // fails before it judges the choice.
  EXPECT_FALSE(Write(choice));
  EXPECT_EQ(Reported(), Findings{"E noattparent(wheel2)"});

  // The mesh is named from the asset's folder, as in every other message.
  DAVLib::ErrorHandler::Instance()->ClearMessages();
  DataManager::Instance()->SetCurrentAsset("", "/games/UserData/local/asset");
  // Names the sibling that holds the mesh. The same choice tag is then written again, gets as far
  // as the mesh and is refused there.
  Add(element, "att-parent", "body", DAVLib::kTagString);
  EXPECT_FALSE(Write(choice));
  EXPECT_EQ(Reported(), Findings{"E notavalidpossibility(a.front,wheel2,body/main.im)"});

  // Elsewhere an unknown choice names its place, unless an alias or a mesh
  // failure already explains it.
  DAVLib::ErrorHandler::Instance()->ClearMessages();
  Tag* other = Add(wheel, "pick", "nothing", DAVLib::kTagListbox);
  other->hasSource = true;
  other->source = PString("mesh-table");
  EXPECT_FALSE(Write(other));
  EXPECT_EQ(Reported(), Findings{"E notavalidpossibility2(pick,nothing,wheel)"});
  DAVLib::ErrorHandler::Instance()->ClearMessages();
  // With this flag set, the tag and choice that have just failed are written with a true result
  // and no message.
  DataManager::Instance()->meshProblemReported = true;
  EXPECT_TRUE(Write(other));
  EXPECT_TRUE(Reported().empty());
  DataManager::Instance()->meshProblemReported = false;
}

}  // namespace
