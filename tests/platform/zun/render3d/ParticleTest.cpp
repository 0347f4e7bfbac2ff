/*
 * Tests the particle tree and the classes that work with it: structures, reference points, bones,
 * boxes, level-of-detail choice and the camera. Tree builds a small hierarchy that most of the
 * particle tests search, rearrange or place in space. A particle's global matrix comes from
 * combining its own frame with those of its parents up to the root. For level of detail, FindLOD
 * turns a position and camera into a distance value, which FindLODIndex then maps to a level.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/zun/render3d/Camera.h"
#include "platform/zun/render3d/ObjectLOD.h"
#include "platform/zun/render3d/ParticleTypes.h"

namespace {

using Zun::Particle;
using Zun::PString;
using Zun::Vector3;

// root -> { a -> { target, x }, b -> { target } }
struct Tree {
  Tree() : root(new Zun::ParticleStructure(PString("root"))) {
    a = new Particle(PString("a"));
    b = new Particle(PString("b"));
    // Two particles share a name so that a search shows which one it reaches first.
    first = new Particle(PString("target"));
    second = new Particle(PString("target"));
    root->AddChild(a);
    root->AddChild(b);
    a->AddChild(first);
    a->AddChild(new Particle(PString("x")));
    b->AddChild(second);
  }
  // Deleting the root frees the particles below it, so a test must not delete one that is still
  // attached.
  ~Tree() { delete root; }
  Zun::ParticleStructure* root;
  Particle *a, *b, *first, *second;
};

TEST(ParticleTest, FindByNameSearchesBelowDepthFirst) {
  Tree t;
  // Branch a was added before b, so its target is found first.
  EXPECT_EQ(t.root->FindByName(PString("target")), t.first);
  EXPECT_EQ(t.b->FindByName(PString("target")), t.second);
  EXPECT_EQ(t.root->FindByName(PString("root")), nullptr);  // itself is not looked at
  EXPECT_EQ(t.root->FindByName(PString("TARGET")), nullptr);
  EXPECT_EQ(t.root->FindByName(PString("x"))->GetParent(), t.a);
}

TEST(ParticleTest, ChildrenMoveButNeverFormACycle) {
  Tree t;
  // Adding a particle that already has a parent moves it: a is left with x alone.
  t.b->AddChild(t.first);
  EXPECT_EQ(t.first->GetParent(), t.b);
  EXPECT_EQ(t.a->GetNumChildren(), 1u);
  t.first->AddChild(t.root);  // the root is above first: refused
  EXPECT_EQ(t.root->GetParent(), nullptr);
  t.first->AddChild(t.first);
  EXPECT_EQ(t.first->GetNumChildren(), 0u);
  EXPECT_TRUE(t.b->RemoveChild(t.first));
  EXPECT_FALSE(t.b->RemoveChild(t.first));
  // Once removed, first is no longer freed with the root, so the test deletes it.
  delete t.first;
}

TEST(ParticleTest, GlobalMatrixComposesTheFramesUpToTheRoot) {
  Tree t;
  const float h = std::sqrt(0.5f);
  t.root->SetFramePosition(Vector3(0, 0, 10));
  t.a->SetFrameOrientation(Zun::Quaternion(0, 0, h, h));  // a quarter turn about z
  t.a->SetFramePosition(Vector3(1, 0, 0));
  t.first->SetFramePosition(Vector3(2, 0, 0));
  // The origin of first is (2, 0, 0) in a. The quarter turn makes it (0, 2, 0), a's position (1,
  // 2, 0) and the root's (1, 2, 10).
  const Vector3 p = t.first->GetGlobalMatrix().TransformPoint(Vector3());
  EXPECT_NEAR(p.x, 1.0f, 1e-5f);
  EXPECT_NEAR(p.y, 2.0f, 1e-5f);
  EXPECT_NEAR(p.z, 10.0f, 1e-5f);
  t.a->SetFlag(Zun::Element::kFlagHidden, true);
  // Cull answers false for a hidden particle. For a visible one it answers true and keeps the
  // frame number.
  EXPECT_FALSE(t.a->Cull(5));
  EXPECT_TRUE(t.b->Cull(5));
  EXPECT_EQ(t.b->GetLastCulledFrame(), 5u);
}

TEST(ParticleTest, StructuresKeepReferenceAndAttachmentPoints) {
  Tree t;
  Particle* lamp = t.root->AddAttachmentPoint(PString("a.lamp"), Vector3(0, 2, 0), Zun::Quaternion());
  EXPECT_EQ(lamp->GetParent(), t.root);
  EXPECT_EQ(t.root->GetAttachmentPoint(0), lamp);
  // An attachment point is an ordinary child as well, so the name search finds it too.
  EXPECT_EQ(t.root->FindByName(PString("a.lamp")), lamp);
  t.root->AddReferencePoint(new Zun::ReferencePoint(PString("light"), Vector3(1, 1, 1), Zun::Quaternion()));
  ASSERT_NE(t.root->FindReferencePoint(PString("light")), nullptr);
  EXPECT_EQ(t.root->FindReferencePoint(PString("light"))->GetPosition(), Vector3(1, 1, 1));

  PString first, rest;
  // The split is at the first dot, and later dots stay in the rest.
  EXPECT_TRUE(Zun::ReferencePoint::GetSubNames(PString("p.lamp.red"), first, rest));
  EXPECT_STREQ(first.c_str(), "p");
  EXPECT_STREQ(rest.c_str(), "lamp.red");
  PString whole("plain");
  // whole is input and output at once and must survive that. rest still holds "lamp.red" from the
  // call above, so finding it empty shows that it is cleared when there is no dot.
  EXPECT_FALSE(Zun::ReferencePoint::GetSubNames(whole, whole, rest));
  EXPECT_STREQ(whole.c_str(), "plain");
  EXPECT_TRUE(rest.IsEmpty());
}

TEST(ParticleTest, BonesAndBoxesAnswerTheirIds) {
  Zun::ParticleBone bone(PString("b.root"));
  EXPECT_EQ(bone.GetID(), 23u);
  EXPECT_EQ(bone.GetScale(), Vector3(1, 1, 1));
  Zun::ParticleVisibleBoundingBox box;
  box.SetBox(Vector3(-0.01f, -0.01f, -0.01f), Vector3(0.01f, 0.01f, 0.01f));
  EXPECT_EQ(box.GetID(), 24u);
  EXPECT_NEAR(box.GetBoundingVolume().extent.x, 0.01f, 1e-7f);
  EXPECT_EQ(Particle().GetID(), 0u);
}

TEST(ObjectLODTest, DistanceValueAndLevelFollowTheDocumentedRule) {
  Zun::ObjectLOD lod;
  const float distances[] = {10, 50};
  lod.SetMultiplier(2.0f);
  lod.SetOffset(1.0f);
  Zun::Camera camera;
  camera.SetPosition(Vector3(0, 0, -20));
  // The camera is 20 from the centre of a sphere of radius 5. The value v is the distance times
  // the multiplier 2: 20, 15 or 25 gives 40, 30 or 50. The offset 1 is then added to give d. The
  // unknown calcPoint 7 is treated like kCentre.
  struct Case {
    uint32_t calcPoint;
    float d, v;
    uint32_t level;
  } cases[] = {{Zun::ObjectLOD::kCentre, 41, 40, 1}, {Zun::ObjectLOD::kNear, 31, 30, 1},
               {Zun::ObjectLOD::kFar, 51, 50, 1},    {7, 41, 40, 1}};
  for (const Case& c : cases) {
    // Multiplier and offset were set before the loop and still apply, so Init must leave them
    // alone.
    lod.Init(distances, 2, c.calcPoint);
    const float d = lod.FindLOD(Vector3(), 5.0f, camera);
    EXPECT_FLOAT_EQ(d, c.d) << c.calcPoint;
    EXPECT_FLOAT_EQ(lod.GetValue(), c.v) << c.calcPoint;
    EXPECT_EQ(lod.FindLODIndex(d), c.level);
  }
  EXPECT_EQ(lod.FindLODIndex(9.99f), 0u);
  // A switch distance belongs to the farther level: 9.99 is level 0, 10 is level 1.
  EXPECT_EQ(lod.FindLODIndex(10.0f), 1u);
  EXPECT_EQ(lod.FindLODIndex(1e9f), 1u);  // beyond the last switch: the farthest level
  EXPECT_EQ(lod.GetCurrentLevel(), 1u);
  camera.SetPosition(Vector3(0, 0, -1));
  lod.Init(distances, 2, Zun::ObjectLOD::kNear);
  // 1 - 5 would be negative, so the distance is held at 0 and only the offset remains: 0 x 2 + 1 =
  // 1.
  EXPECT_FLOAT_EQ(lod.FindLOD(Vector3(), 5.0f, camera), 1.0f);  // inside the sphere: distance 0
  // Without an array the count of 3 is ignored, leaving no levels and index 0 for any distance.
  lod.Init(nullptr, 3, 0);
  EXPECT_EQ(lod.GetNumLevels(), 0u);
  EXPECT_EQ(lod.FindLODIndex(100.0f), 0u);
}

TEST(CameraTest, ViewTransformTakesTheCameraToTheOrigin) {
  Zun::Camera camera;
  camera.SetPosition(Vector3(3, 4, 5));
  // The point is 1 beyond the camera along z, so taking away the camera's position leaves (0, 0,
  // 1).
  const Vector3 p = camera.GetViewTransform().TransformPoint(Vector3(3, 4, 6));
  EXPECT_NEAR(p.z, 1.0f, 1e-6f);
  EXPECT_NEAR(p.x, 0.0f, 1e-6f);
}

}  // namespace
