/*
 * Checks stand-alone scene classes that record what they are given, so that other code's calls can
 * be inspected afterwards. ViewPoint keeps particles with their matrices until Clear and counts
 * mip queries. Geometry and LightTarget remember their last arguments and how often they were
 * called.
 */
#include <gtest/gtest.h>

#include "platform/zun/render3d/Camera.h"
#include "platform/zun/render3d/Particle.h"
#include "platform/zun/render3d/TriangleGeometry.h"
#include "platform/zun/render3d/ViewPoint.h"
#include "platform/zun/rendersystem/Display.h"

namespace {

TEST(RecordingSceneTest, ViewPointKeepsWhatCullingAdds) {
  Zun::Display display;
  Zun::ViewPort port(&display);
  Zun::Camera camera;
  Zun::ViewPoint view(&camera, &port);
  Zun::Particle a, b;
  // Before a level is set the answer is 0; afterwards it is the set level. Both calls count as
  // queries, hence the 2 below.
  EXPECT_EQ(view.CalcWantedMipLevelsForCull(&a, 2.0f), 0);
  view.SetWantedMipLevel(3);
  EXPECT_EQ(view.CalcWantedMipLevelsForCull(&a, 2.0f), 3);
  EXPECT_EQ(view.MipQueries(), 2u);
  Zun::Matrix4 m;
  m.SetTranslation(Zun::Vector3(1, 2, 3));
  view.Add(&a, m);
  view.Add(&b, Zun::Matrix4());
  // The size is asserted first because the next lines index into the list.
  ASSERT_EQ(view.GetAdded().size(), 2u);
  EXPECT_EQ(view.GetAdded()[0].particle, &a);
  EXPECT_EQ(view.GetAdded()[0].matrix, m);
  EXPECT_EQ(view.GetViewPort()->GetDisplay(), &display);
  view.Clear();
  EXPECT_TRUE(view.GetAdded().empty());
}

TEST(RecordingSceneTest, GeometryAndLightTargetRecordTheirCalls) {
  Zun::Geometry geometry;
  Zun::ViewPort port;
  Zun::Matrix4 m;
  m.SetTranslation(Zun::Vector3(0, 0, 5));
  geometry.StoreMatrix(&port, m);
  EXPECT_EQ(geometry.GetStoredMatrix(), m);
  EXPECT_EQ(geometry.GetStoredViewPort(), &port);
  EXPECT_EQ(geometry.StoreCount(), 1u);

  Zun::LightTarget target;
  EXPECT_TRUE(target.GetUpdateLighting());
  target.SetUpdateLighting(false);
  EXPECT_FALSE(target.GetUpdateLighting());
  // Null is passed for the first and last arguments, so recording the call must not dereference
  // them. The 4 comes back from LastChunkCount.
  target.CalculateLighting(nullptr, &port, m, 4, nullptr);
  EXPECT_EQ(target.LightingCalculations(), 1u);
  EXPECT_EQ(target.LastChunkCount(), 4u);
}

}  // namespace
