// The mesh checks of file-path tags: the file check by extension, LOD
// performance warnings, animations on the current mesh, the texture
// descriptions of a mesh's materials, and attachment names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mesh/MeshData.h"
#include "validation/Container.h"
#include "validation/DataManager.h"
#include "validation/ErrorHandler.h"
#include "validation/MeshChecks.h"
#include "tests/mesh/AnimationFileBuilder.h"
#include "tests/mesh/CubeMesh.h"
#include "tests/validation/AssetFiles.h"
#include "tests/validation/CheckedAsset.h"

namespace {

using assetfiles::IndexedMesh;
using assetfiles::WriteFile;
using DAVLib::DataManager;
using DAVLib::HeldResource;
using Zun::PString;

class MeshChecksTest : public CheckedAssetTest {
 protected:
  MeshChecksTest() : CheckedAssetTest("meshes") {}

  std::string InAsset(const std::string& relative) const { return AssetFolder() + "/" + relative; }
  void Write(const std::string& relative, const std::string& bytes) const { WriteFile(InAsset(relative), bytes); }

  // The data manager's file check on a file of the asset, for the box.
  HeldResource* CheckFile(const std::string& relative) {
    return DataManager::Instance()->CheckMeshFile(PString(InAsset(relative).c_str()), &m_box);
  }

  // Forgets what the last asset left: findings, held meshes, flags.
  static void NextAsset(float build = 3.4f) {
    DAVLib::ErrorHandler::Instance()->ClearMessages();
    DataManager* manager = DataManager::Instance();
    manager->EndAsset();
    manager->SetCurrentBuild(build + 0.001f);
  }

  // A scenery or traincar configuration whose mesh table names mesh.
  static TDBTagHandle MeshTable(const char* mesh, const char* kind = "scenery") {
    return Config(std::string("mesh-table\n{\n  default\n  {\n    mesh \"") + mesh + "\"\n  }\n}\n", kind);
  }

  DAVLib::Container m_box;
};

TEST_F(MeshChecksTest, FileCheckByExtension) {
  Write("body.im", IndexedMesh(1));
  Write("broken.im", "ZURF\x04\0\0\0IDXMnot a mesh");
  assetfiles::WriteLODMesh(InAsset("tree.lm"), {12});
  Write("tree.lm.txt", "the description of tree.lm");
  Write("old.pm", "old progressive mesh");
  struct Case {
    const char* file;
    float build;
    bool held;
    Findings findings;
    bool problem;  // the mesh-problem flag afterwards
  } const cases[] = {
      {"body.im", 3.4f, true, {}, false},
      {"BODY.IM", 3.4f, true, {}, false},
      {"missing.im", 3.4f, false, {"E load_mesh(missing.im)"}, true},
      {"broken.im", 3.4f, false, {"E initialise_mesh(broken.im)"}, true},
      // The description stands for the LOD file beside it, which is
      // loaded without performance warnings.
      {"tree.lm.txt", 3.4f, true, {}, false},
      {"Tree.LM.txt", 3.4f, true, {}, false},
      {"notes.txt", 3.4f, false, {}, false},
      {"noextension", 3.4f, false, {}, false},
      {"picture.tga", 3.4f, false, {}, false},
      {"old.pm", 2.8f, false, {"W unsupportedformat"}, true},
      {"old.pm", 2.9f, false, {"E unsupportedformat"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    NextAsset(c.build);
    HeldResource* held = CheckFile(c.file);
    EXPECT_EQ(held != nullptr, c.held);
    EXPECT_EQ(DataManager::Instance()->GetHeldResource(&m_box), held) << "only a loaded mesh is held";
    EXPECT_EQ(Reported(), c.findings);
    EXPECT_EQ(DataManager::Instance()->meshProblemReported, c.problem);
  }
}

TEST_F(MeshChecksTest, AnimationsBeforeAnyMeshAreReportedOncePerAsset) {
  Write("walk.kin", "engine animation bytes");
  Write("broken.im", "ZURF");
  NextAsset();
  EXPECT_EQ(CheckFile("walk.kin"), nullptr);
  EXPECT_EQ(CheckFile("run.kin"), nullptr);
  // Named relative to the archive's data folder, not by the machine's path.
  EXPECT_EQ(Reported(), (Findings{"E animationfailed(asset/walk.kin)"}));

  // An asset that is an alias, or whose mesh failed, is not told again.
  NextAsset();
  DataManager::Instance()->alias = true;
  CheckFile("walk.kin");
  EXPECT_EQ(Reported(), Findings{});
  NextAsset();
  CheckFile("broken.im");
  DAVLib::ErrorHandler::Instance()->ClearMessages();
  CheckFile("walk.kin");
  EXPECT_EQ(Reported(), Findings{});
}

TEST_F(MeshChecksTest, AnimationsLoadOntoTheCurrentMesh) {
  // The cube's skeleton has the bones "b.root" and "b.lid".
  meshtest::MeshDesc cube = meshtest::CubeDesc();
  for (auto& chunk : cube.chunks) chunk.material.textures.clear();
  Write("body.im", meshtest::IndexedMesh(cube).String());
  meshtest::AnimationDesc walk;
  walk.frames = 4;
  walk.bones = {{"b.root", {}}, {"b.lid", {}}};
  Write("Walk.KIN", meshtest::AnimationFileBytes(walk));  // named in another case
  Write("tail.kin", meshtest::AnimationOf({"b.root", "b.tail"}));
  Write("point.kin", meshtest::AnimationOf({"a.top"}));  // an attachment point, no bone
  Write("still.kin", meshtest::AnimationOf({}));
  Write("empty.kin", "");
  Write("junk.kin", "engine animation bytes");
  NextAsset();
  auto* mesh = dynamic_cast<DAVLib::ValidatorMesh*>(CheckFile("body.im"));
  ASSERT_NE(mesh, nullptr);
  EXPECT_TRUE(mesh->IsAnimatable());
  EXPECT_EQ(DataManager::Instance()->GetCurrentResource(), mesh);
  for (const char* file : {"walk.kin", "tail.kin", "point.kin", "still.kin", "gone.kin", "empty.kin", "junk.kin"})
    EXPECT_EQ(CheckFile(file), nullptr) << file;
  EXPECT_EQ(Reported(), (Findings{"E animationfailedskeleton(asset/tail.kin)", "E animationfailedskeleton(asset/point.kin)",
                                  "E animationfailedobserver(asset/still.kin)",
                                  "E animationfailedres(asset/gone.kin)", "E animationfailedres(asset/empty.kin)",
                                  "E animationfailedres(asset/junk.kin)"}));
  // The one that was added keeps its modifier's value: its frame count.
  ASSERT_EQ(mesh->GetData()->GetAnimations().size(), 1u);
  EXPECT_EQ(std::string(mesh->GetData()->GetAnimations()[0].name.c_str()), InAsset("walk.kin"));
  EXPECT_EQ(mesh->GetData()->GetAnimations()[0].value, 4u);

  // A mesh without bones has no skeleton an animation could move.
  cube.bones.clear();
  Write("plain.im", meshtest::IndexedMesh(cube).String());
  NextAsset();
  ASSERT_NE(CheckFile("plain.im"), nullptr);
  EXPECT_EQ(CheckFile("walk.kin"), nullptr);
  EXPECT_EQ(Reported(), Findings{"E animationfailedobserver(asset/walk.kin)"});
}

TEST_F(MeshChecksTest, NewCurrentMeshHidesThePreviousOne) {
  Write("a.im", IndexedMesh(1));
  Write("b.im", IndexedMesh(2));
  NextAsset();
  DAVLib::Container other;
  auto* first = dynamic_cast<DAVLib::ValidatorMesh*>(CheckFile("a.im"));
  auto* second = dynamic_cast<DAVLib::ValidatorMesh*>(
      DataManager::Instance()->CheckMeshFile(PString(InAsset("b.im").c_str()), &other));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(first->GetData()->HasFlag(Zun::Element::kFlagHidden));
  EXPECT_FALSE(second->GetData()->HasFlag(Zun::Element::kFlagHidden));
  EXPECT_EQ(second->GetPrimitiveCount(), 2);
  // A second mesh for the same container replaces the first.
  EXPECT_NE(CheckFile("b.im"), nullptr);
  EXPECT_EQ(DataManager::Instance()->GetHeldResource(&other), second);
}

TEST_F(MeshChecksTest, LODPerformanceWarnings) {
  struct Case {
    const char* what;
    std::vector<uint32_t> levels;
    std::vector<std::string> attachments;
    const char* kind;
    Findings findings;
  } const cases[] = {
      {"one level, no attachments, 120 triangles",
       {120},
       {},
       "scenery",
       {"W performance_no_attachments(tree.lm)", "W performance_single_lod(tree.lm)",
        "W performance_low_poly(tree.lm)"}},
      {"the same on a traincar", {120}, {}, "traincar", {}},
      {"two levels, attachments, 300 triangles last", {600, 300}, {"a.lamp"}, "scenery", {}},
      {"299 triangles last", {600, 299}, {"a.lamp"}, "scenery", {"W performance_low_poly(tree.lm)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NextAsset();
    assetfiles::WriteLODMesh(InAsset("tree.lm"), c.levels, c.attachments);
    EXPECT_TRUE(Walk(MeshTable("tree.lm", c.kind)));
    EXPECT_EQ(Reported(), c.findings);
  }
}

TEST_F(MeshChecksTest, MissingImageOfATextureDescription) {
  Write("body.im", IndexedMesh(1, {}, {"Body.texture"}));
  Write("body.texture.txt", "Primary=Missing.TGA\r\nAlpha=\r\n");
  NextAsset();
  ASSERT_NE(CheckFile("body.im"), nullptr);
  EXPECT_EQ(Reported(), (Findings{"E load_texture(missing.tga,body.texture,body.im)"}));

  // Found whatever the case on disk; a texture without description or
  // compiled file is missing itself.
  Write("MISSING.tga", assetfiles::Tga(4, 4));
  Write("plain.im", IndexedMesh(1, {}, {"gone.tga"}));
  NextAsset();
  ASSERT_NE(CheckFile("body.im"), nullptr);
  ASSERT_NE(CheckFile("plain.im"), nullptr);
  EXPECT_EQ(Reported(), (Findings{"E load_texture(gone.tga,gone.tga,plain.im)"}));

  // The textures of every level of a LOD mesh are looked at.
  assetfiles::WriteLODMesh(InAsset("tree.lm"), {600, 300}, {"a.lamp"}, {"leaf.texture"});
  Write("leaf.texture.txt", "Primary=leaf.tga\n");
  NextAsset();
  ASSERT_NE(CheckFile("tree.lm"), nullptr);
  EXPECT_EQ(Reported(), (Findings{"E load_texture(leaf.tga,leaf.texture,tree.lm)"}));
}

TEST_F(MeshChecksTest, AttachmentNamesKeepWhatFollowsTheLastSlash) {
  Write("body.im", IndexedMesh(1, {"a/b/c.att", "a.plain"}));
  NextAsset();
  HeldResource* mesh = CheckFile("body.im");
  ASSERT_NE(mesh, nullptr);
  EXPECT_TRUE(mesh->HasAttachmentName(PString("c.att")));
  EXPECT_FALSE(mesh->HasAttachmentName(PString("a/b/c.att")));
  EXPECT_TRUE(mesh->HasAttachmentName(PString("a.plain")));
  // The instance's particles are found by name.
  auto* data = dynamic_cast<DAVLib::ValidatorMesh*>(mesh)->GetData();
  EXPECT_GT(data->GetNamedParticleCount(), 0);
}

}  // namespace
