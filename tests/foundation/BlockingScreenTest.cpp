/*
 * Checks the screen singleton where no display exists, and the arithmetic that places its picture.
 * The singleton test runs show, refresh and hide for their effect on the display count. The layout
 * tests need no screen state: ComputeLayout gets a mode and a target size, and each table row
 * holds the rectangle and texture corners expected back.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/threads/BlockingScreen.h"

namespace {

TEST(BlockingScreen, WithoutADisplayShowRefreshAndHideChangeNothing) {
  BlockingScreen& screen = BlockingScreen::Instance();
  EXPECT_EQ(&screen, &BlockingScreen::Instance());
  EXPECT_STREQ(screen.PictureName().c_str(), "BlockingScreen.jpg");
  EXPECT_STREQ(screen.PictureFolder(), "data");
  EXPECT_EQ(screen.LayoutMode(), 3u);
  screen.Show();
  screen.Show();
  screen.Refresh();
  EXPECT_EQ(screen.DisplayCount(), 0);
  screen.Hide();
  // Two more hides than the count could ever match: it must stay at 0 and not go negative.
  screen.Hide();
  screen.Hide();
  EXPECT_EQ(screen.DisplayCount(), 0);
}

struct LayoutCase {
  const char* name;
  uint32_t mode;
  float width, height;
  BlockingScreenLayout expected;
};

class BlockingScreenLayoutTable : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BlockingScreenLayoutTable, PlacesThePictureByMode) {
  const LayoutCase& c = GetParam();
  const BlockingScreenLayout got = BlockingScreen::ComputeLayout(c.mode, c.width, c.height);
  EXPECT_NEAR(got.x, c.expected.x, 0.01f);
  EXPECT_NEAR(got.y, c.expected.y, 0.01f);
  EXPECT_NEAR(got.width, c.expected.width, 0.01f);
  EXPECT_NEAR(got.height, c.expected.height, 0.01f);
  EXPECT_NEAR(got.u0, c.expected.u0, 1e-5f);
  EXPECT_NEAR(got.v0, c.expected.v0, 1e-5f);
  EXPECT_NEAR(got.u1, c.expected.u1, 1e-5f);
  EXPECT_NEAR(got.v1, c.expected.v1, 1e-5f);
}

// Mode 1 keeps 1280 x 768 and centres it, so a 1024 wide target gives x = (1024 - 1280) / 2 =
// -128. Modes 2 and 3 take the largest 5:3 rectangle that fits: at 1920 x 1080 the height limits
// it to 1800 wide, leaving 60 on each side.
INSTANTIATE_TEST_SUITE_P(
    Modes, BlockingScreenLayoutTable,
    ::testing::Values(
        LayoutCase{"DesignSizeCentred", 1, 1920, 1080, {320, 156, 1280, 768, 0, 0, 1, 1}},
        LayoutCase{"DesignSizeCentredOnASmallerTarget", 1, 1024, 768, {-128, 0, 1280, 768, 0, 0, 1, 1}},
        LayoutCase{"FiveByThreeLimitedByHeight", 2, 1920, 1080, {60, 0, 1800, 1080, 0, 0, 1, 1}},
        LayoutCase{"FiveByThreeLimitedByWidth", 2, 1280, 1024, {0, 128, 1280, 768, 0, 0, 1, 1}},
        LayoutCase{"ScaledToFitByHeight", 3, 1920, 1080, {60, 0, 1800, 1080, 0, 0, 1, 1}},
        LayoutCase{"ScaledToFitByWidth", 3, 640, 768, {0, 192, 640, 384, 0, 0, 1, 1}},
        LayoutCase{"ScaledAtDesignSize", 3, 1280, 768, {0, 0, 1280, 768, 0, 0, 1, 1}},
        LayoutCase{"OtherModesStretch", 7, 800, 600, {0, 0, 800, 600, 0, 0, 1, 1}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

}  // namespace
