#include <gtest/gtest.h>

#include "platform/zun/standard/Bitmap.h"

namespace {

using Zun::Bitmap;
using Zun::MakeColour;

TEST(Bitmap, NewBitmapIsTransparentBlackAndPixelsAreBgraWords) {
  Bitmap b(3, 2);
  ASSERT_FALSE(b.IsEmpty());
  EXPECT_EQ(b.Width(), 3u);
  EXPECT_EQ(b.Height(), 2u);
  EXPECT_EQ(b.GetPixel(2, 1), 0u);
  b.SetPixel(1, 1, MakeColour(0x11, 0x22, 0x33, 0x44));
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(b.Row(1) + 1);
  uint8_t expected[4] = {0x33, 0x22, 0x11, 0x44};  // blue, green, red, alpha in memory
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[i], expected[i]);
}

TEST(Bitmap, OutsidePositionsAreIgnoredAndReadAsZero) {
  Bitmap b(2, 2);
  b.Clear(MakeColour(1, 2, 3, 4));
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {2, 0}, {0, 2}, {INT32_MIN, INT32_MAX}}) {
    b.SetPixel(x, y, 0xFFFFFFFF);
    b.BlendPixel(x, y, 0xFFFFFFFF);
    EXPECT_EQ(b.GetPixel(x, y), 0u);
  }
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(b.GetPixel(x, y), MakeColour(1, 2, 3, 4));
}

TEST(Bitmap, SizesBeyondTheLimitsGiveAnEmptyBitmap) {
  for (auto [w, h] : {std::pair{0u, 5u}, {5u, 0u}, {Bitmap::kMaxSide + 1, 1u}, {Bitmap::kMaxSide, Bitmap::kMaxSide}}) {
    Bitmap b(w, h);
    EXPECT_TRUE(b.IsEmpty()) << w << "x" << h;
    EXPECT_EQ(b.Width(), 0u);
    EXPECT_EQ(b.Height(), 0u);
  }
}

TEST(Bitmap, BlendPixelDrawsSourceOverByAlpha) {
  struct Case {
    uint32_t under, over, expected;
  } cases[] = {
      {MakeColour(10, 20, 30, 255), MakeColour(200, 100, 0, 0), MakeColour(10, 20, 30, 255)},      // clear source
      {MakeColour(10, 20, 30, 255), MakeColour(200, 100, 0, 255), MakeColour(200, 100, 0, 255)},   // opaque source
      {MakeColour(0, 0, 0, 255), MakeColour(255, 255, 255, 128), MakeColour(128, 128, 128, 255)},  // half over black
      {MakeColour(0, 0, 0, 0), MakeColour(255, 0, 0, 128), MakeColour(255, 0, 0, 128)},            // onto nothing
      {MakeColour(0, 0, 255, 128), MakeColour(255, 0, 0, 128), MakeColour(170, 0, 85, 192)},       // both partial
  };
  for (const Case& c : cases) {
    Bitmap b(1, 1);
    b.SetPixel(0, 0, c.under);
    b.BlendPixel(0, 0, c.over);
    EXPECT_EQ(b.GetPixel(0, 0), c.expected) << std::hex << c.under << " under " << c.over;
  }
}

}  // namespace
