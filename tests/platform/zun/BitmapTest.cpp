/*
 * Checks the Bitmap class pixel by pixel: storage and size limits first, then shapes, then copies
 * from one bitmap to another or within one. A pixel is a 32-bit colour with its own alpha, and a
 * new bitmap is all 0, which the drawing tests use to tell touched pixels from untouched ones.
 * Small results are compared as text pictures, colours as exact values. Much of the input lies
 * partly or wholly outside the image, since drawing has to clip without overflowing.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/zun/standard/Bitmap.h"

namespace {

using Zun::Bitmap;
using Zun::BitmapPoint;
using Zun::BitmapRect;
using Zun::ColourRed;
using Zun::MakeColour;

TEST(Bitmap, NewBitmapIsTransparentBlackAndPixelsAreBgraWords) {
  Bitmap b(3, 2);
  ASSERT_FALSE(b.IsEmpty());
  EXPECT_EQ(b.Width(), 3u);
  EXPECT_EQ(b.Height(), 2u);
  EXPECT_EQ(b.GetPixel(2, 1), 0u);
  b.SetPixel(1, 1, MakeColour(0x11, 0x22, 0x33, 0x44));
  // Row(1) + 1 is the pixel at (1, 1). Its bytes are read singly because their order in memory is
  // part of what is promised: the word 0x44112233 is stored as 33 22 11 44 on a little-endian
  // machine.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(b.Row(1) + 1);
  uint8_t expected[4] = {0x33, 0x22, 0x11, 0x44};  // blue, green, red, alpha in memory
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[i], expected[i]);
}

TEST(Bitmap, OutsidePositionsAreIgnoredAndReadAsZero) {
  Bitmap b(2, 2);
  b.Clear(MakeColour(1, 2, 3, 4));
  // One step outside each edge, then the ends of the int range. The loop after this one checks
  // that no write strayed into a neighbouring pixel.
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {2, 0}, {0, 2}, {INT32_MIN, INT32_MAX}}) {
    b.SetPixel(x, y, 0xFFFFFFFF);
    b.BlendPixel(x, y, 0xFFFFFFFF);
    EXPECT_EQ(b.GetPixel(x, y), 0u);
  }
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(b.GetPixel(x, y), MakeColour(1, 2, 3, 4));
}

TEST(Bitmap, SizesBeyondTheLimitsGiveAnEmptyBitmap) {
  // The cases are a zero width, a zero height, one side a pixel too long, and two sides that are
  // each allowed but too large together.
  for (auto [w, h] : {std::pair{0u, 5u}, {5u, 0u}, {Bitmap::kMaxSide + 1, 1u}, {Bitmap::kMaxSide, Bitmap::kMaxSide}}) {
    Bitmap b(w, h);
    EXPECT_TRUE(b.IsEmpty()) << w << "x" << h;
    EXPECT_EQ(b.Width(), 0u);
    EXPECT_EQ(b.Height(), 0u);
  }
}

TEST(Bitmap, BlendPixelDrawsSourceOverByAlpha) {
  // Colour parts are not multiplied by alpha, so the result is divided by its own alpha. For the
  // last case alpha is 128 + 128 * 127 / 255 = 191.75, rounded to 192; red is 255 * 128 / 191.75 =
  // 170, and blue, of which 63.75 of alpha remains, is 255 * 63.75 / 191.75 = 85.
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

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;

// The bitmap as rows of text: '.' for a pixel left at 0, '#' for any other.
std::string Picture(const Bitmap& b) {
  // Any value other than 0 shows as '#', even a colour with alpha 0 such as 0x00FFFFFF.
  std::string text;
  for (uint32_t y = 0; y < b.Height(); ++y) {
    for (uint32_t x = 0; x < b.Width(); ++x) text += b.GetPixel(static_cast<int32_t>(x), static_cast<int32_t>(y)) ? '#' : '.';
    text += '\n';
  }
  return text;
}

// Boxes are given as left, top, width and height, so {-3, 1, 5, 9} covers columns -3 to 1, of
// which 0 and 1 are visible. Lines include both end points, and a circle of radius 3 is 7 pixels
// across.
TEST(BitmapDrawing, ShapesCoverThePixelsTheyShould) {
  struct Case {
    const char* name;
    uint32_t width, height;
    void (*draw)(Bitmap&);
    // The expected rows also fix the rounding. In the shallow line, x = 1 lies at y = 0.5 and goes
    // to row 1. A filled triangle takes the pixels whose centres lie inside it: in the first one
    // the slanted side crosses y = 0.5 at x = 7.33, so row 0 ends with pixel 6, centred at 6.5.
    // The outline, in contrast, reaches its corner pixels.
    const char* picture;
  } cases[] = {
      {"frame", 7, 4, [](Bitmap& b) { b.Box({1, 0, 5, 3}, kWhite, Bitmap::kDrawOutline); },
       ".#####.\n.#...#.\n.#####.\n.......\n"},
      {"box filled and clipped", 4, 3, [](Bitmap& b) { b.Box({-3, 1, 5, 9}, kWhite, Bitmap::kDrawFilled); },
       "....\n##..\n##..\n"},
      {"box of no width", 4, 3, [](Bitmap& b) { b.Box({1, 1, 0, 2}, kWhite, Bitmap::kDrawFilled); }, "....\n....\n....\n"},
      {"shallow line, both ends", 7, 4, [](Bitmap& b) { b.Line({0, 0}, {6, 3}, kWhite, 2); },
       "#......\n.##....\n...##..\n.....##\n"},
      {"steep line", 4, 5, [](Bitmap& b) { b.Line({1, 4}, {3, 0}, kWhite, 2); }, "...#\n...#\n..#.\n..#.\n.#..\n"},
      {"line of one point", 3, 2, [](Bitmap& b) { b.Line({2, 1}, {2, 1}, kWhite, 2); }, "...\n..#\n"},
      {"line from far outside", 4, 3,
       [](Bitmap& b) { b.Line({-2000000000, -2000000000}, {2000000000, 2000000000}, kWhite, 2); },
       "#...\n.#..\n..#.\n"},
      {"circle", 9, 9, [](Bitmap& b) { b.Circle({4, 4}, 3, kWhite, 2); },
       ".........\n...###...\n..#...#..\n.#.....#.\n.#.....#.\n.#.....#.\n..#...#..\n...###...\n.........\n"},
      {"disc", 9, 9, [](Bitmap& b) { b.Circle({4, 4}, 3, kWhite, Bitmap::kDrawFilled); },
       ".........\n...###...\n..#####..\n.#######.\n.#######.\n.#######.\n..#####..\n...###...\n.........\n"},
      {"circle of radius 0", 3, 3, [](Bitmap& b) { b.Circle({1, 1}, 0, kWhite, 2); }, "...\n.#.\n...\n"},
      {"circle of negative radius", 3, 3, [](Bitmap& b) { b.Circle({1, 1}, -1, kWhite, 2); }, "...\n...\n...\n"},
      {"circle far larger than the image", 3, 3, [](Bitmap& b) { b.Circle({1, 1}, INT32_MAX, kWhite, 2); },
       "...\n...\n...\n"},
      {"triangle filled", 9, 7, [](Bitmap& b) { b.Triangle({0, 0}, {8, 0}, {0, 6}, kWhite, Bitmap::kDrawFilled); },
       "#######..\n######...\n#####....\n###......\n##.......\n#........\n.........\n"},
      {"triangle outline", 5, 5, [](Bitmap& b) { b.Triangle({0, 0}, {4, 0}, {0, 4}, kWhite, 2); },
       "#####\n#..#.\n#.#..\n##...\n#....\n"},
      {"triangle with no area", 4, 4, [](Bitmap& b) { b.Triangle({0, 0}, {1, 1}, {3, 3}, kWhite, Bitmap::kDrawFilled); },
       "....\n....\n....\n....\n"},
      {"triangle larger than the int range", 3, 2,
       [](Bitmap& b) { b.Triangle({INT32_MIN, 0}, {INT32_MAX, 0}, {4, INT32_MAX}, kWhite, Bitmap::kDrawFilled); },
       "###\n###\n"},
  };
  for (const Case& c : cases) {
    Bitmap b(c.width, c.height);
    c.draw(b);
    EXPECT_EQ(Picture(b), c.picture) << c.name;
  }
}

// Coordinates are whatever a script passes: every operation keeps to the
// pixels it can reach and overflows nothing.
TEST(BitmapDrawing, ExtremeCoordinatesCostNoMoreThanTheImage) {
  // Taken in pairs, these give 25 positions: both ends of the int range, just outside, the first
  // pixel and the last one. Adding a width of INT32_MAX to a position of 2 already exceeds 32
  // bits, so the far edges need wider arithmetic or clipping first.
  const int32_t far[] = {INT32_MIN, -1, 0, 2, INT32_MAX};
  Bitmap source(2, 2);
  source.Clear(kWhite);
  Bitmap b(3, 3);
  for (int32_t p : far)
    for (int32_t q : far) {
      b.Box({p, q, INT32_MAX, INT32_MAX}, kWhite, Bitmap::kDrawFilled);
      b.Box({q, p, INT32_MAX, 1}, kWhite, Bitmap::kDrawOutline);
      b.Line({p, q}, {q, p}, kWhite, 2);
      b.Line({p, p}, {q, INT32_MIN}, kWhite, 2);
      b.Circle({p, q}, INT32_MAX, kWhite, Bitmap::kDrawFilled);
      b.Circle({q, p}, INT32_MAX, kWhite, 2);
      b.Triangle({p, q}, {q, p}, {INT32_MIN, INT32_MAX}, kWhite, Bitmap::kDrawFilled);
      b.Image(source, BitmapPoint{p, q}, BitmapRect{q, p, INT32_MAX, INT32_MAX}, Bitmap::kDrawBlend);
      // This overload takes a target rectangle and scales, so the ratio between the two rectangles
      // has to survive extreme sizes as well.
      b.Image(source, BitmapRect{p, q, INT32_MAX, INT32_MAX}, BitmapRect{INT32_MIN, q, INT32_MAX, 1}, 0);
    }
  // The filled box at (0, 0) alone paints all nine pixels, and everything drawn is opaque white,
  // so no other call may leave a gap. Beyond that, the test shows that the calls return at all.
  EXPECT_EQ(Picture(b), "###\n###\n###\n");
}

TEST(BitmapDrawing, ShapesBlendByTheirAlphaAndATranslucentFrameCoversEachPixelOnce) {
  Bitmap b(3, 3);
  b.Clear(MakeColour(0, 0, 0, 255));
  // Each corner belongs to two sides of the frame. Blended once over black it becomes 128; blended
  // twice it would be 192.
  b.Box({0, 0, 3, 3}, MakeColour(255, 255, 255, 128), Bitmap::kDrawOutline);
  for (auto [x, y] : {std::pair{0, 0}, {2, 0}, {0, 2}, {2, 2}, {1, 0}})
    EXPECT_EQ(b.GetPixel(x, y), MakeColour(128, 128, 128, 255)) << x << "," << y;
  EXPECT_EQ(b.GetPixel(1, 1), MakeColour(0, 0, 0, 255));
  b.Circle({1, 1}, 5, MakeColour(255, 0, 0, 0), Bitmap::kDrawFilled);  // clear colour: nothing changes
  EXPECT_EQ(b.GetPixel(1, 1), MakeColour(0, 0, 0, 255));
}

TEST(BitmapDrawing, ImageCopiesClipAndReplaceOrBlend) {
  Bitmap source(2, 2);
  // Each source pixel has a red value of its own, so a result tells where it was copied from. The
  // fourth is white with alpha 0, which tells replacing from blending.
  source.SetPixel(0, 0, MakeColour(10, 0, 0, 255));
  source.SetPixel(1, 0, MakeColour(20, 0, 0, 255));
  source.SetPixel(0, 1, MakeColour(30, 0, 0, 255));
  source.SetPixel(1, 1, MakeColour(255, 255, 255, 0));

  Bitmap target(3, 3);
  target.Clear(MakeColour(0, 0, 99, 255));
  // Source (0, 0) lands on (2, 1) and source (0, 1) on (2, 2); the other column would fall on x =
  // 3.
  target.Image(source, BitmapPoint{2, 1}, BitmapRect{0, 0, 2, 2}, 0);  // right column cut off
  EXPECT_EQ(target.GetPixel(2, 1), MakeColour(10, 0, 0, 255));
  EXPECT_EQ(target.GetPixel(2, 2), MakeColour(30, 0, 0, 255));
  EXPECT_EQ(target.GetPixel(1, 1), MakeColour(0, 0, 99, 255));

  target.Image(source, BitmapPoint{-1, -1}, BitmapRect{0, 0, 2, 2}, 0);  // copy replaces, clear pixel too
  EXPECT_EQ(target.GetPixel(0, 0), MakeColour(255, 255, 255, 0));
  target.Clear(MakeColour(0, 0, 99, 255));
  // The same copy as before, of which only source pixel (1, 1) lands in the image. With blending,
  // its alpha of 0 leaves the blue as it was.
  target.Image(source, BitmapPoint{-1, -1}, BitmapRect{0, 0, 2, 2}, Bitmap::kDrawBlend);
  EXPECT_EQ(target.GetPixel(0, 0), MakeColour(0, 0, 99, 255));

  // A source part reaching past the source reads nothing there.
  target.Clear(0);
  // Of the 3 x 3 part only source pixel (1, 1) exists. Its alpha is 0 but its word is not, so it
  // appears as '#'.
  target.Image(source, BitmapPoint{0, 0}, BitmapRect{1, 1, 3, 3}, 0);
  EXPECT_EQ(Picture(target), "#..\n...\n...\n");
  target.Clear(0);
  // Clipping the part on its left shifts the target by as much: column -1 would belong to x = 0,
  // which stays untouched, and source column 0 still lands on x = 1.
  target.Image(source, BitmapPoint{0, 0}, BitmapRect{-1, 0, 3, 1}, 0);
  EXPECT_EQ(target.GetPixel(1, 0), MakeColour(10, 0, 0, 255));
  EXPECT_EQ(target.GetPixel(0, 0), 0u);
}

TEST(BitmapDrawing, ACopyWithinOneImageReadsThePixelsAsTheyWere) {
  Bitmap b(5, 1);
  for (int x = 0; x < 5; ++x) b.SetPixel(x, 0, MakeColour(static_cast<uint8_t>(x + 1), 0, 0, 255));
  // Source and target overlap by three pixels. A plain left-to-right copy would read what it had
  // just written and spread the first value, giving 1, 1, 1, 1, 1.
  b.Image(b, BitmapPoint{1, 0}, BitmapRect{0, 0, 4, 1}, 0);
  const uint8_t expected[5] = {1, 1, 2, 3, 4};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(ColourRed(b.GetPixel(x, 0)), expected[x]) << x;
  // A part reaching past the image copies what there is of it.
  b.Image(b, BitmapPoint{0, 0}, BitmapRect{3, 0, 4, 1}, 0);
  // Only columns 3 and 4 of the part exist; they land on 0 and 1, and the rest keeps its values.
  const uint8_t then[5] = {3, 4, 2, 3, 4};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(ColourRed(b.GetPixel(x, 0)), then[x]) << x;
  // Columns -2 and -1 do not exist, so source column 0 lands on x = 4 and column 1 falls outside.
  // One pixel changes, from 4 to 3.
  b.Image(b, BitmapPoint{2, 0}, BitmapRect{-2, 0, 4, 1}, 0);
  const uint8_t last[5] = {3, 4, 2, 3, 3};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(ColourRed(b.GetPixel(x, 0)), last[x]) << x;
}

TEST(BitmapDrawing, ScaledCopiesTakeTheNearestPixelUpAndTheAverageDown) {
  Bitmap source(2, 2);
  source.SetPixel(0, 0, MakeColour(0, 0, 0, 255));
  source.SetPixel(1, 0, MakeColour(100, 0, 0, 255));
  source.SetPixel(0, 1, MakeColour(200, 0, 0, 255));
  source.SetPixel(1, 1, MakeColour(255, 0, 0, 255));

  Bitmap big(4, 4);
  big.Image(source, BitmapRect{0, 0, 4, 4}, BitmapRect{0, 0, 2, 2}, 0);
  // At twice the size each source pixel becomes a block of 2 x 2 with no blending between
  // neighbours.
  const uint8_t bigRed[4][4] = {{0, 0, 100, 100}, {0, 0, 100, 100}, {200, 200, 255, 255}, {200, 200, 255, 255}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(ColourRed(big.GetPixel(x, y)), bigRed[y][x]) << x << "," << y;

  Bitmap one(1, 1);
  one.Image(source, BitmapRect{0, 0, 1, 1}, BitmapRect{0, 0, 2, 2}, 0);
  EXPECT_EQ(one.GetPixel(0, 0), MakeColour(139, 0, 0, 255));  // (0 + 100 + 200 + 255) / 4, rounded

  // A huge target rectangle costs only the pixels that are visible.
  Bitmap clipped(2, 2);
  // The scale comes from the whole rectangle, not its visible part. Pixel 0 is 1000000000 /
  // 2147483647 = 0.466 of the way across, or 0.93 in a source 2 pixels wide, so both visible
  // columns show source column 0. Rows are not scaled, hence red 0 above and 200 below.
  clipped.Image(source, BitmapRect{-1000000000, 0, INT32_MAX, 2}, BitmapRect{0, 0, 2, 2}, 0);
  EXPECT_EQ(clipped.GetPixel(1, 0), MakeColour(0, 0, 0, 255));
  EXPECT_EQ(clipped.GetPixel(1, 1), MakeColour(200, 0, 0, 255));
}

}  // namespace
