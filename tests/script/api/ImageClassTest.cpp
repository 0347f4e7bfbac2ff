// The Image class as scripts use it: a GS class compiled by our compiler
// draws through the interpreter, and the test reads the pixels back. One
// test draws a whole picture and keeps it as a PNG file for a person to
// look at.

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "../../foundation/FakeFontFace.h"
#include "../../foundation/PngFile.h"
#include "ScriptProgramTest.h"
#include "foundation/fonts/TTFontCache.h"
#include "platform/zun/standard/Bitmap.h"
#include "script/api/GSOImage.h"

namespace {

using GSRuntime::Slot;
using Zun::MakeColour;

// Runs Image natives through thin methods of the script class T and checks sizes, pixels, change
// counts and script errors on the GSOImage behind the returned reference. A test picks a method by
// its signature text, such as $void@T::Point(Image,int,int), so renaming a method of T or altering
// its parameters means altering the tests that name it. Line and fill colours stay with the image
// between calls, so a test sets a colour before the shape or Clear that uses it. Row and Rows turn
// pixels into letters, which lets expected pictures stand in the code as strings. The fixture owns
// the references that scripts return and releases them in TearDown.
constexpr const char* kProgram = R"(include "Korvex.gs"

class T isclass KorvexGameObject
{
  public Image NewImage(int w, int h)
  {
    Image i = ConstructorsBase.NewImage();
    i.Clear(w, h);
    return i;
  }
  public void Clear(Image i, int w, int h) { i.Clear(w, h); }
  public void ResizeKeeping(Image i, int w, int h) { i.Resize(w, h, false); }
  public void ResizeScaling(Image i, int w, int h) { i.Resize(w, h, true); }
  public int Width(Image i) { return i.GetWidth(); }
  public int Height(Image i) { return i.GetHeight(); }
  public void LineColour(Image i, float r, float g, float b, float a) { i.SetLineColor(r, g, b, a); }
  public void FillColour(Image i, float r, float g, float b, float a) { i.SetFillColor(r, g, b, a); }
  public void Point(Image i, int x, int y) { i.DrawPoint(x, y); }
  public void Rect(Image i, int x1, int y1, int x2, int y2) { i.DrawRect(x1, y1, x2, y2); }
  public void Line(Image i, int x1, int y1, int x2, int y2) { i.DrawLine(x1, y1, x2, y2); }
  public void Circle(Image i, int x, int y, int r) { i.DrawCircle(x, y, r); }
  public void Triangle(Image i, int x1, int y1, int x2, int y2, int x3, int y3) { i.DrawTriangle(x1, y1, x2, y2, x3, y3); }
  public void CopyAt(Image i, int x, int y, Image s) { i.DrawImage(x, y, s); }
  public void CopyInto(Image i, int x1, int y1, int x2, int y2, Image s) { i.DrawImage(x1, y1, x2, y2, s); }
  public void CopyPart(Image i, int x1, int y1, int x2, int y2, Image s, int sx1, int sy1, int sx2, int sy2)
  {
    i.DrawImage(x1, y1, x2, y2, s, sx1, sy1, sx2, sy2);
  }
  public void CopyNull(Image i) { i.DrawImage(0, 0, null); }
  public void UseFont(Image i, string name, int points) { i.SetTextFont(name, points); }
  public int Measure(Image i, string text) { return i.MeasureTextWidth(text); }
  public void Text(Image i, int x, int y, string text) { i.DrawText(x, y, text); }
  public int ExportedTags(Image i) { return i.ExportImage().CountTags(); }
  public void RoundTrip(Image i) { i.ImportImage(i.ExportImage()); }

  public Image Picture(void)
  {
    Image sky = ConstructorsBase.NewImage();
    sky.SetFillColor(0.35, 0.6, 0.95, 1.0);
    sky.Clear(160, 100);
    sky.SetFillColor(0.3, 0.7, 0.25, 1.0);
    sky.SetLineColor(0.3, 0.7, 0.25, 1.0);
    sky.DrawRect(0, 70, 160, 100);
    sky.SetFillColor(1.0, 0.85, 0.1, 1.0);
    sky.SetLineColor(1.0, 0.6, 0.0, 1.0);
    sky.DrawCircle(130, 22, 12);
    sky.SetFillColor(0.85, 0.85, 0.8, 1.0);
    sky.SetLineColor(0.2, 0.2, 0.2, 1.0);
    sky.DrawRect(20, 45, 70, 80);
    sky.SetFillColor(0.75, 0.15, 0.1, 1.0);
    sky.DrawTriangle(15, 45, 45, 20, 75, 45);
    sky.SetFillColor(0.3, 0.5, 0.9, 0.6);
    sky.DrawRect(30, 52, 42, 62);
    sky.DrawRect(50, 52, 62, 62);
    sky.SetLineColor(0.1, 0.1, 0.1, 1.0);
    int x;
    for (x = 0; x < 160; x = x + 6) sky.DrawLine(x, 90, x + 4, 90);
    sky.SetLineColor(1.0, 1.0, 1.0, 1.0);
    sky.DrawLine(0, 94, 159, 94);
    sky.SetTextFont("Swiss", 14);
    sky.DrawText(80, 48, "Korvex");

    Image stamp = ConstructorsBase.NewImage();
    stamp.SetFillColor(1.0, 1.0, 1.0, 0.5);
    stamp.Clear(12, 8);
    sky.DrawImage(140, 2, stamp);
    Image big = ConstructorsBase.NewImage();
    big.SetFillColor(0.0, 0.0, 0.0, 0.0);
    big.Clear(320, 200);
    big.Resize(160, 100, false);
    big.DrawImage(0, 0, sky);
    big.Resize(320, 200, true);
    return big;
  }
};
)";

// What a script handed back: the image behind the reference.
GSOImage* ImageOf(Slot reference) {
  // The cast gives nullptr when the object behind the reference is not a GSOImage, so a new caller
  // checks the result before using it. The pointer owns nothing: it is good only as long as the
  // fixture still holds the reference.
  return dynamic_cast<GSOImage*>(GSRuntime::g_referenceResolvers.owner(reference.Ref()));
}

// Compiles and runs kProgram through the base fixture, and adds image ownership, argument building
// and the reading of pixels as text.
class ImageClassTest : public ApiTest::ScriptProgramTest {
 protected:
  ImageClassTest() : ScriptProgramTestOn(kProgram) {}

  // The order matters: the images go back to the runtime first, while the base fixture still has
  // it set up, and the base TearDown comes last. The font cache is released after each test
  // because some tests install fake faces while the picture test draws in the system's font.
  void TearDown() override {
    for (Slot image : m_images) GSRuntime::ReleaseReference(image.Ref());
    m_images.clear();
    ReleaseTTFontCache();
    ApiTest::ScriptProgramTest::TearDown();
  }

  // A new image of the size made by the script; released by TearDown.
  Slot NewImage(int32_t width, int32_t height) {
    // The size reaches the script's Clear, which fills with the image's fill colour. On a new
    // image that colour is fully transparent, so the pixels start as kClear.
    const Slot image = RunRef("$Image@T::NewImage(int,int)", {Slot::Int(width), Slot::Int(height)});
    // An EXPECT, since a gtest ASSERT can only return from a void function. The reference is
    // stored and returned even when the check fails.
    EXPECT_NE(ImageOf(image), nullptr);
    m_images.push_back(image);
    return image;
  }
  // Runs a method of T that takes the image as its first parameter; the other arguments follow in
  // the order of the signature. The result is false when the script stops with an error, which the
  // null and empty argument checks rely on. The vector is taken by value, so inserting the image
  // leaves the caller's list as it was.
  bool Call(const char* signature, Slot image, std::vector<Slot> arguments = {}) {
    arguments.insert(arguments.begin(), Keep(image));
    return Run(signature, nullptr, std::move(arguments));
  }
  // Ints and Floats keep the order of their values, which must be that of the script parameters
  // after the image.
  static std::vector<Slot> Ints(std::initializer_list<int32_t> values) {
    std::vector<Slot> slots;
    for (int32_t v : values) slots.push_back(Slot::Int(v));
    return slots;
  }
  static std::vector<Slot> Floats(std::initializer_list<float> values) {
    std::vector<Slot> slots;
    for (float v : values) slots.push_back(Slot::Float(v));
    return slots;
  }
  // One row of the image: each pixel as a letter of the legend (the
  // position of its colour), '?' for a colour not in it.
  static std::string Row(const GSOImage& image, int32_t y, const std::vector<uint32_t>& legend) {
    // With the legend {kClear, kWhite, kRed}, a transparent, a white and a red pixel read as
    // "abc". Only exact matches count, so a blended or averaged pixel shows as '?'.
    std::string text;
    for (int32_t x = 0; x < static_cast<int32_t>(image.Bitmap().Width()); ++x) {
      const uint32_t pixel = image.Bitmap().GetPixel(x, y);
      char c = '?';
      // The search does not stop at a match, so a colour listed twice would get the letter of its
      // last place.
      for (size_t i = 0; i < legend.size(); ++i)
        if (legend[i] == pixel) c = static_cast<char>('a' + i);
      text += c;
    }
    return text;
  }
  // An image without height gives an empty list, which is how the cases that end with no image are
  // written.
  static std::vector<std::string> Rows(const GSOImage& image, const std::vector<uint32_t>& legend) {
    std::vector<std::string> rows;
    for (int32_t y = 0; y < static_cast<int32_t>(image.Bitmap().Height()); ++y) rows.push_back(Row(image, y, legend));
    return rows;
  }

  // References the fixture must release, one entry for each. An image obtained by a direct RunRef
  // has to be added by hand, as the picture test does.
  std::vector<Slot> m_images;
};

// The value of untouched pixels: all four components are 0, so it is transparent and not merely
// black.
constexpr uint32_t kClear = 0;
constexpr uint32_t kWhite = 0xFFFFFFFF;
const uint32_t kRed = MakeColour(255, 0, 0, 255);
const uint32_t kBlue = MakeColour(0, 0, 255, 255);

// Checks the defaults of a new image, white lines and a transparent fill, before any setter runs.
// Then it sets both colours for each case and compares the packed values.
TEST_F(ImageClassTest, ColourComponentsBecomeBytesAndSaturateAboveOne) {
  const Slot image = NewImage(1, 1);
  GSOImage& native = *ImageOf(image);
  EXPECT_EQ(native.LineColour(), kWhite);
  EXPECT_EQ(native.FillColour(), kClear);
  // A component is multiplied by 255 and rounded: 0.5 gives 127.5 and so 128, 0.998 gives 254.49
  // and so 254. Below 0 it becomes 0, and above 1 it becomes 255; 1.004 would otherwise be 256,
  // which does not fit a byte.
  struct Case {
    float r, g, b, a;
    uint32_t packed;
  } cases[] = {
      {1, 0, 0, 1, 0xFFFF0000u},  // bytes in memory: blue 0, green 0, red 255, alpha 255
      {0, 0.5f, 0, 1, MakeColour(0, 128, 0, 255)},
      {0.2f, 0.998f, 0.001f, 0.0f, MakeColour(51, 254, 0, 0)},
      {-0.2f, 0, -7, 1, MakeColour(0, 0, 0, 255)},
      {1.2f, 2.0f, 1e30f, 1.004f, MakeColour(255, 255, 255, 255)},  // would wrap to dark values
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.r << "," << c.g << "," << c.b << "," << c.a);
    ASSERT_TRUE(Call("$void@T::LineColour(Image,float,float,float,float)", image, Floats({c.r, c.g, c.b, c.a})));
    // The fill gets the same components in reverse order, after the line colour is set. In most
    // cases the two colours then differ, so a setter that wrote to the wrong one would show in the
    // checks below.
    ASSERT_TRUE(Call("$void@T::FillColour(Image,float,float,float,float)", image, Floats({c.a, c.b, c.g, c.r})));
    EXPECT_EQ(native.LineColour(), c.packed);
    EXPECT_EQ(ScriptImageColour(c.a, c.b, c.g, c.r), native.FillColour());
  }
  // Looks at the packed number as it lies in memory, where a little-endian machine puts the lowest
  // byte first: 0xFFFF0000 is stored as 00 00 FF FF, blue before red.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&cases[0].packed);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[2], 255);
}

// Needs no script, so it calls the helper directly. The far corner lies outside the rectangle,
// which makes the width x2 - x1: corners 1 and 4 give 3. From INT32_MIN to INT32_MAX the
// difference is 4294967295, which is held to INT32_MAX; the opposite way it is held to INT32_MIN.
TEST(ImageRectangle, CornersBecomeASizeHeldToTheIntRange) {
  struct Case {
    int32_t x1, y1, x2, y2;
    int32_t width, height;
  } cases[] = {
      {1, 2, 4, 7, 3, 5},
      {5, 5, 2, 9, -3, 4},  // reversed corners give a rectangle with nothing in it
      {INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN},
  };
  for (const Case& c : cases) {
    const Zun::BitmapRect r = ScriptImageRect(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(r.x, c.x1);
    EXPECT_EQ(r.y, c.y1);
    EXPECT_EQ(r.width, c.width) << c.x1 << ".." << c.x2;
    EXPECT_EQ(r.height, c.height) << c.y1 << ".." << c.y2;
  }
}

// Uses the default white line and a red fill, so 'b' is outline and 'c' is filling.
TEST_F(ImageClassTest, ShapesFillFirstThenDrawTheirOutlineInTheLineColour) {
  const std::vector<uint32_t> legend = {kClear, kWhite, kRed};
  const Slot image = NewImage(6, 5);
  GSOImage& native = *ImageOf(image);
  ASSERT_TRUE(Call("$void@T::FillColour(Image,float,float,float,float)", image, Floats({1, 0, 0, 1})));

  ASSERT_TRUE(Call("$void@T::Rect(Image,int,int,int,int)", image, Ints({1, 0, 5, 4})));
  // Corners (1,0) and (5,4) cover columns 1 to 4 and rows 0 to 3; column 5 and row 4 stay clear
  // because the far corner is outside.
  EXPECT_EQ(Rows(native, legend), (std::vector<std::string>{"abbbba", "abccba", "abccba", "abbbba", "aaaaaa"}));

  ASSERT_TRUE(Call("$void@T::Clear(Image,int,int)", image, Ints({7, 7})));
  EXPECT_EQ(Row(native, 3, legend), "ccccccc");  // cleared to the fill colour
  // Clear paints with the current fill colour. To get a transparent ground the fill is made
  // transparent first and set back to red afterwards for the next shape.
  ASSERT_TRUE(Call("$void@T::FillColour(Image,float,float,float,float)", image, Floats({0, 0, 0, 0})));
  ASSERT_TRUE(Call("$void@T::Clear(Image,int,int)", image, Ints({7, 7})));
  ASSERT_TRUE(Call("$void@T::FillColour(Image,float,float,float,float)", image, Floats({1, 0, 0, 1})));
  // The radius counts from the centre pixel: centre 3 and radius 2 reach columns and rows 1 to 5,
  // five pixels across.
  ASSERT_TRUE(Call("$void@T::Circle(Image,int,int,int)", image, Ints({3, 3, 2})));
  EXPECT_EQ(Rows(native, legend),
            (std::vector<std::string>{"aaaaaaa", "aabbbaa", "abcccba", "abcccba", "abcccba", "aabbbaa", "aaaaaaa"}));

  // Takes the image through having no pixels at all, so the next Clear has to give it a new size
  // from nothing.
  ASSERT_TRUE(Call("$void@T::Clear(Image,int,int)", image, Ints({0, 0})));
  ASSERT_TRUE(Call("$void@T::FillColour(Image,float,float,float,float)", image, Floats({0, 0, 0, 0})));
  ASSERT_TRUE(Call("$void@T::Clear(Image,int,int)", image, Ints({6, 5})));
  ASSERT_TRUE(Call("$void@T::FillColour(Image,float,float,float,float)", image, Floats({1, 0, 0, 1})));
  ASSERT_TRUE(Call("$void@T::Triangle(Image,int,int,int,int,int,int)", image, Ints({0, 0, 5, 0, 0, 4})));
  // The slanted side runs from (5,0) to (0,4), so it meets row 1 at x = 3.75, drawn in column 4,
  // and row 3 at 1.25, drawn in column 1. The fill has its own edge: in row 1 it ends at column 2
  // and column 3 stays clear.
  EXPECT_EQ(Rows(native, legend), (std::vector<std::string>{"bbbbbb", "bccaba", "bcbbaa", "bbaaaa", "baaaaa"}));

  ASSERT_TRUE(Call("$void@T::Clear(Image,int,int)", image, Ints({6, 2})));
  EXPECT_EQ(Row(native, 0, legend), "cccccc");
  // Unlike a rectangle's far corner, a line's end point is drawn. The line rises 1 over 5 columns,
  // so columns 0 to 2 round to row 0 (at most 0.4) and columns 3 to 5 to row 1 (at least 0.6).
  ASSERT_TRUE(Call("$void@T::Line(Image,int,int,int,int)", image, Ints({0, 0, 5, 1})));
  EXPECT_EQ(Rows(native, legend), (std::vector<std::string>{"bbbccc", "cccbbb"}));
  // Alpha 0.5 becomes the byte 128, so the point keeps 127 of the red beneath and adds 128 of
  // blue. The pixel at (0,1) is still red, as the line above left it, and stays opaque.
  ASSERT_TRUE(Call("$void@T::LineColour(Image,float,float,float,float)", image, Floats({0, 0, 1, 0.5f})));
  ASSERT_TRUE(Call("$void@T::Point(Image,int,int)", image, Ints({0, 1})));
  EXPECT_EQ(native.Bitmap().GetPixel(0, 1), MakeColour(127, 0, 128, 255));  // half blue over red
}

// Runs each drawing twice with the same arguments, on an image with pixels and on one without.
TEST_F(ImageClassTest, EveryDrawingCountsOneChangeAndAnEmptyImageIgnoresThem) {
  struct Case {
    const char* signature;
    std::vector<int32_t> before;  // the ints before the source image, if any
    bool source;
    std::vector<int32_t> after;
  } drawings[] = {
      {"$void@T::Point(Image,int,int)", {1, 1}, false, {}},
      {"$void@T::Rect(Image,int,int,int,int)", {0, 0, 2, 2}, false, {}},
      {"$void@T::Line(Image,int,int,int,int)", {0, 0, 3, 3}, false, {}},
      {"$void@T::Circle(Image,int,int,int)", {1, 1, 1}, false, {}},
      {"$void@T::Triangle(Image,int,int,int,int,int,int)", {0, 0, 2, 0, 0, 2}, false, {}},
      {"$void@T::CopyAt(Image,int,int,Image)", {1, 1}, true, {}},
      {"$void@T::CopyInto(Image,int,int,int,int,Image)", {0, 0, 1, 1}, true, {}},
      {"$void@T::CopyPart(Image,int,int,int,int,Image,int,int,int,int)", {0, 0, 1, 1}, true, {0, 0, 1, 1}},
  };
  // Nothing is drawn on the source, so it is fully transparent and copying it alters no pixel. The
  // copies still count a change: the counter follows drawing calls, not pixels that differ.
  const Slot source = NewImage(2, 2);
  // A 0 x 0 image is still a valid object. Drawing on it succeeds without a script error and
  // counts nothing.
  const Slot empty = NewImage(0, 0);
  const Slot image = NewImage(4, 4);
  GSOImage& emptyNative = *ImageOf(empty);
  GSOImage& native = *ImageOf(image);
  for (const Case& c : drawings) {
    SCOPED_TRACE(c.signature);
    // Builds a new list for each call, so that every use of the source gets a Keep of its own.
    auto arguments = [&] {
      std::vector<Slot> slots = Ints({});
      for (int32_t v : c.before) slots.push_back(Slot::Int(v));
      if (c.source) slots.push_back(Keep(source));
      for (int32_t v : c.after) slots.push_back(Slot::Int(v));
      return slots;
    };
    const uint32_t before = native.ChangeCount(), emptyBefore = emptyNative.ChangeCount();
    ASSERT_TRUE(Call(c.signature, image, arguments()));
    EXPECT_EQ(native.ChangeCount(), before + 1);
    ASSERT_TRUE(Call(c.signature, empty, arguments()));
    EXPECT_EQ(emptyNative.ChangeCount(), emptyBefore);
    EXPECT_EQ(emptyNative.Bitmap().Width(), 0u);
  }
  // Colours and fonts change no pixels.
  const uint32_t before = native.ChangeCount();
  ASSERT_TRUE(Call("$void@T::LineColour(Image,float,float,float,float)", image, Floats({1, 1, 1, 1})));
  ASSERT_TRUE(Call("$void@T::UseFont(Image,string,int)", image, {Text("Swiss"), Slot::Int(9)}));
  EXPECT_EQ(native.ChangeCount(), before);

  // A null source stops the script with an error. Parameters are numbered from 1 without the image
  // being drawn on, so in DrawImage(0, 0, null) the source is the third.
  EXPECT_FALSE(Call("$void@T::CopyNull(Image)", image));
  EXPECT_TRUE(ScriptErrorContains("null object at parameter 3"));
}

// One white point is drawn first, so that an import which wiped or replaced the pixels would show
// in the byte comparison.
TEST_F(ImageClassTest, ExportGivesAnEmptySoupAndImportOnlyCountsAChange) {
  const Slot image = NewImage(3, 2);
  GSOImage& native = *ImageOf(image);
  ASSERT_TRUE(Call("$void@T::Point(Image,int,int)", image, Ints({1, 1})));
  const Zun::Bitmap before = native.Bitmap();
  const uint32_t changes = native.ChangeCount();
  EXPECT_EQ(RunInt("$int@T::ExportedTags(Image)", {Keep(image)}), 0);
  ASSERT_TRUE(Call("$void@T::RoundTrip(Image)", image));
  EXPECT_EQ(native.ChangeCount(), changes + 1);
  // Must hold before the bytes are compared: the ranges below use the old size for both bitmaps
  // and would run past the end of a smaller one.
  ASSERT_EQ(native.Bitmap().DataSize(), before.DataSize());
  EXPECT_EQ(std::vector<uint8_t>(native.Bitmap().Data(), native.Bitmap().Data() + before.DataSize()),
            std::vector<uint8_t>(before.Data(), before.Data() + before.DataSize()));
}

// Each case starts from a fresh 2 x 2 image with its four pixels drawn, resizes or clears it once,
// and checks the size as the script sees it, the change count and the pixels.
TEST_F(ImageClassTest, ClearAndResizeFollowTheRequestedSizes) {
  const std::vector<uint32_t> legend = {kClear, kRed, kBlue};
  struct Case {
    const char* what;
    const char* signature;
    int32_t width, height;
    // Both sides are 0 when either requested side is zero or negative, so 0 x 2 ends as 0 x 0. The
    // same happens when the bytes do not fit in 32 bits: 40000 x 40000 pixels of 4 bytes are
    // 6,400,000,000, more than 4,294,967,295.
    uint32_t expectedWidth, expectedHeight;
    // 0 only for a resize to the size the image already has. Losing the pixels counts as one
    // change like any other resize.
    int32_t changes;
    std::vector<std::string> rows;  // of the 2 x 2 image red/blue above, blue/red below
  } cases[] = {
      {"same size", "$void@T::ResizeKeeping(Image,int,int)", 2, 2, 2, 2, 0, {"bc", "cb"}},
      {"larger, kept at the top-left", "$void@T::ResizeKeeping(Image,int,int)", 3, 3, 3, 3, 1, {"bca", "cba", "aaa"}},
      {"smaller, kept", "$void@T::ResizeKeeping(Image,int,int)", 1, 2, 1, 2, 1, {"b", "c"}},
      {"larger, scaled", "$void@T::ResizeScaling(Image,int,int)", 4, 2, 4, 2, 1, {"bbcc", "ccbb"}},
      {"smaller, scaled", "$void@T::ResizeScaling(Image,int,int)", 2, 1, 2, 1, 1, {"??"}},
      {"no width", "$void@T::ResizeScaling(Image,int,int)", 0, 2, 0, 0, 1, {}},
      {"negative height", "$void@T::ResizeKeeping(Image,int,int)", 2, -1, 0, 0, 1, {}},
      {"cleared with no width", "$void@T::Clear(Image,int,int)", 0, 10, 0, 0, 1, {}},
      // Sizes whose byte count would overflow give no image at all.
      {"cleared beyond any image", "$void@T::Clear(Image,int,int)", 65536, 65536, 0, 0, 1, {}},
      {"cleared to the largest side", "$void@T::Clear(Image,int,int)", 0x7FFFFFFF, 2, 0, 0, 1, {}},
      {"resized beyond any image", "$void@T::ResizeKeeping(Image,int,int)", 40000, 40000, 0, 0, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Slot image = NewImage(2, 2);
    GSOImage& native = *ImageOf(image);
    ASSERT_TRUE(Call("$void@T::LineColour(Image,float,float,float,float)", image, Floats({1, 0, 0, 1})));
    ASSERT_TRUE(Call("$void@T::Point(Image,int,int)", image, Ints({0, 0})));
    ASSERT_TRUE(Call("$void@T::Point(Image,int,int)", image, Ints({1, 1})));
    ASSERT_TRUE(Call("$void@T::LineColour(Image,float,float,float,float)", image, Floats({0, 0, 1, 1})));
    ASSERT_TRUE(Call("$void@T::Point(Image,int,int)", image, Ints({1, 0})));
    ASSERT_TRUE(Call("$void@T::Point(Image,int,int)", image, Ints({0, 1})));
    const uint32_t before = native.ChangeCount();
    ASSERT_TRUE(Call(c.signature, image, Ints({c.width, c.height})));
    EXPECT_EQ(RunInt("$int@T::Width(Image)", {Keep(image)}), static_cast<int32_t>(c.expectedWidth));
    EXPECT_EQ(RunInt("$int@T::Height(Image)", {Keep(image)}), static_cast<int32_t>(c.expectedHeight));
    EXPECT_EQ(native.ChangeCount(), before + c.changes);
    EXPECT_EQ(Rows(native, legend), c.rows);
  }
  // Shrinking by scale averages the pixels it covers.
  const Slot image = NewImage(2, 1);
  GSOImage& native = *ImageOf(image);
  ASSERT_TRUE(Call("$void@T::LineColour(Image,float,float,float,float)", image, Floats({1, 0, 0, 1})));
  ASSERT_TRUE(Call("$void@T::Point(Image,int,int)", image, Ints({0, 0})));
  ASSERT_TRUE(Call("$void@T::LineColour(Image,float,float,float,float)", image, Floats({0, 0, 1, 1})));
  ASSERT_TRUE(Call("$void@T::Point(Image,int,int)", image, Ints({1, 0})));
  ASSERT_TRUE(Call("$void@T::ResizeScaling(Image,int,int)", image, Ints({1, 1})));
  // Red and blue each average 255 and 0, which is 127.5 and rounds up to 128. Both pixels are
  // opaque, so the alpha stays 255.
  EXPECT_EQ(native.Bitmap().GetPixel(0, 0), MakeColour(128, 0, 128, 255));
}

// The source holds red at its top-left, blue at its bottom-right and two transparent pixels. On a
// white target the transparent ones must leave white; a plain overwrite would show them as 'a'.
TEST_F(ImageClassTest, CopiesBlendTheSourceAtTheTargetsTopLeft) {
  const std::vector<uint32_t> legend = {kClear, kRed, kBlue, kWhite};
  // Made once and shared by the cases, since a copy only reads its source.
  const Slot source = NewImage(2, 2);
  ASSERT_TRUE(Call("$void@T::LineColour(Image,float,float,float,float)", source, Floats({1, 0, 0, 1})));
  ASSERT_TRUE(Call("$void@T::Point(Image,int,int)", source, Ints({0, 0})));
  ASSERT_TRUE(Call("$void@T::LineColour(Image,float,float,float,float)", source, Floats({0, 0, 1, 1})));
  ASSERT_TRUE(Call("$void@T::Point(Image,int,int)", source, Ints({1, 1})));
  // Placed at (-1,-1), only the source's (1,1) falls inside the target, so blue lands at (0,0). At
  // (3,2) only the source's (0,0) fits, and red lands in the last corner. The 4 x 2 rectangle from
  // (0,1) to (4,3) still receives the source at its own 2 x 2 size.
  struct Case {
    const char* what;
    const char* signature;
    std::vector<int32_t> before;  // the ints before the source
    std::vector<int32_t> after;   // and after it
    std::vector<std::string> rows;
  } cases[] = {
      {"whole source", "$void@T::CopyAt(Image,int,int,Image)", {1, 0}, {}, {"dbdd", "ddcd", "dddd"}},
      {"clipped at the top-left", "$void@T::CopyAt(Image,int,int,Image)", {-1, -1}, {}, {"cddd", "dddd", "dddd"}},
      {"clipped at the bottom-right", "$void@T::CopyAt(Image,int,int,Image)", {3, 2}, {}, {"dddd", "dddd", "dddb"}},
      {"into a rectangle: placed, not scaled", "$void@T::CopyInto(Image,int,int,int,int,Image)", {0, 1, 4, 3}, {},
       {"dddd", "bddd", "dcdd"}},
      {"part of the source", "$void@T::CopyPart(Image,int,int,int,int,Image,int,int,int,int)", {2, 2, 3, 3},
       {1, 1, 2, 2}, {"dddd", "dddd", "ddcd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Slot image = NewImage(4, 3);
    ASSERT_TRUE(Call("$void@T::FillColour(Image,float,float,float,float)", image, Floats({1, 1, 1, 1})));
    // The image already has this size; the call is there to paint it white, as Clear fills even
    // when the size stays the same.
    ASSERT_TRUE(Call("$void@T::Clear(Image,int,int)", image, Ints({4, 3})));
    std::vector<Slot> arguments;
    for (int32_t v : c.before) arguments.push_back(Slot::Int(v));
    arguments.push_back(Keep(source));
    for (int32_t v : c.after) arguments.push_back(Slot::Int(v));
    ASSERT_TRUE(Call(c.signature, image, arguments));
    EXPECT_EQ(Rows(*ImageOf(image), legend), c.rows);
  }
}

TEST_F(ImageClassTest, ACopyWithinOneImageKeepsItsSizeAndReadsThePixelsAsTheyWere) {
  const Slot image = NewImage(5, 1);
  GSOImage& native = *ImageOf(image);
  for (int32_t x = 0; x < 5; ++x) {
    // Gives column x the red byte x + 1, so the values 1 to 5 tell which column a pixel came from.
    const float red = static_cast<float>(x + 1) / 255.0f;
    ASSERT_TRUE(Call("$void@T::LineColour(Image,float,float,float,float)", image, Floats({red, 0, 0, 1})));
    ASSERT_TRUE(Call("$void@T::Point(Image,int,int)", image, Ints({x, 0})));
  }
  const uint32_t changes = native.ChangeCount();
  // Another size within one image: nothing happens.
  ASSERT_TRUE(Call("$void@T::CopyPart(Image,int,int,int,int,Image,int,int,int,int)", image,
                   {Slot::Int(1), Slot::Int(0), Slot::Int(3), Slot::Int(1), Keep(image), Slot::Int(0), Slot::Int(0),
                    Slot::Int(4), Slot::Int(1)}));
  // The target spans columns 1 to 2 and the source columns 0 to 3. Two pixels against four is a
  // different size, so not even a change is counted.
  EXPECT_EQ(native.ChangeCount(), changes);
  // Overlapping parts of one size: every pixel comes from before the copy.
  ASSERT_TRUE(Call("$void@T::CopyPart(Image,int,int,int,int,Image,int,int,int,int)", image,
                   {Slot::Int(1), Slot::Int(0), Slot::Int(5), Slot::Int(1), Keep(image), Slot::Int(0), Slot::Int(0),
                    Slot::Int(4), Slot::Int(1)}));
  EXPECT_EQ(native.ChangeCount(), changes + 1);
  // Columns 0 to 3 move one to the right and column 0 keeps its value. Copying from left to right
  // in place would read pixels already overwritten and give 1, 1, 1, 1, 1.
  const uint8_t expected[5] = {1, 1, 2, 3, 4};
  for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(Zun::ColourRed(native.Bitmap().GetPixel(x, 0)), expected[x]) << x;
}

// The shipped header names the rectangles of DrawRect and DrawImage: a
// script that passes what those names ask for gets the rectangle it meant.
TEST_F(ImageClassTest, HeaderParameterNamesSayWhatTheNativesTake) {
  struct Rectangle {
    int32_t x, y, width, height;
  };
  // The value a parameter of that name takes to mean the destination (or,
  // with the prefix "s", the source) rectangle.
  auto argument = [](const std::string& name, const Rectangle& to, const Rectangle& from) -> Slot {
    // The length check keeps a bare "s" from losing its only letter. The name "source" also begins
    // with 's', which is why the caller handles it before coming here.
    const bool source = name.size() > 1 && name[0] == 's';
    const Rectangle& r = source ? from : to;
    const std::string plain = source ? name.substr(1) : name;
    if (plain == "x" || plain == "x1") return Slot::Int(r.x);
    if (plain == "y" || plain == "y1") return Slot::Int(r.y);
    if (plain == "x2") return Slot::Int(r.x + r.width);
    if (plain == "y2") return Slot::Int(r.y + r.height);
    if (plain == "width") return Slot::Int(r.width);
    if (plain == "height") return Slot::Int(r.height);
    // An unknown name is recorded as a failure without stopping, since the lambda has to return a
    // slot.
    ADD_FAILURE() << "a parameter the test cannot give: " << name;
    return Slot::Int(0);
  };
  auto arguments = [&](const std::vector<std::string>& names, const Rectangle& to, const Rectangle& from, Slot image) {
    std::vector<Slot> slots;
    for (const std::string& name : names)
      slots.push_back(name == "source" ? Keep(image) : argument(name, to, from));
    return slots;
  };

  // The last argument is the number of parameters wanted; for DrawImage below, 5 and 9 ask for
  // different overloads.
  const std::vector<std::string> rect = ApiTest::HeaderParameterNames("Image.gs", "DrawRect", 4);
  ASSERT_EQ(rect.size(), 4u);
  const Slot box = NewImage(6, 5);
  ASSERT_TRUE(Call("$void@T::FillColour(Image,float,float,float,float)", box, Floats({1, 0, 0, 1})));
  // The rectangle is 4 x 4 at (1,0). Under corner names the last two arguments become 5 and 4,
  // which draws the picture expected below; names asking for a width and height would pass 4 and 4
  // and draw one column less. The source rectangle is unused and left at zero.
  ASSERT_TRUE(Call("$void@T::Rect(Image,int,int,int,int)", box, arguments(rect, {1, 0, 4, 4}, {}, box)));
  EXPECT_EQ(Rows(*ImageOf(box), {kClear, kWhite, kRed}),
            (std::vector<std::string>{"abbbba", "abccba", "abccba", "abbbba", "aaaaaa"}));

  // Within one image a copy happens only when both rectangles have one size.
  const Slot image = NewImage(5, 1);
  GSOImage& native = *ImageOf(image);
  for (int32_t x = 0; x < 5; ++x) {
    ASSERT_TRUE(Call("$void@T::LineColour(Image,float,float,float,float)", image,
                     Floats({static_cast<float>(x + 1) / 255.0f, 0, 0, 1})));
    ASSERT_TRUE(Call("$void@T::Point(Image,int,int)", image, Ints({x, 0})));
  }
  const std::vector<std::string> into = ApiTest::HeaderParameterNames("Image.gs", "DrawImage", 5);
  ASSERT_EQ(into.size(), 5u);
  uint32_t changes = native.ChangeCount();
  // The whole image is the source, so the target must be 5 x 1 as well. At x = 1 its far corner is
  // 6, beyond the image, and the last column is cut off.
  ASSERT_TRUE(Call("$void@T::CopyInto(Image,int,int,int,int,Image)", image, arguments(into, {1, 0, 5, 1}, {}, image)));
  EXPECT_EQ(native.ChangeCount(), changes + 1);
  auto reds = [&] {
    std::vector<int> values;
    for (int32_t x = 0; x < 5; ++x) values.push_back(Zun::ColourRed(native.Bitmap().GetPixel(x, 0)));
    return values;
  };
  EXPECT_EQ(reds(), (std::vector<int>{1, 1, 2, 3, 4}));

  const std::vector<std::string> part = ApiTest::HeaderParameterNames("Image.gs", "DrawImage", 9);
  ASSERT_EQ(part.size(), 9u);
  changes = native.ChangeCount();
  ASSERT_TRUE(Call("$void@T::CopyPart(Image,int,int,int,int,Image,int,int,int,int)", image,
                   arguments(part, {1, 0, 4, 1}, {0, 0, 4, 1}, image)));
  EXPECT_EQ(native.ChangeCount(), changes + 1);
  // Starts from the 1, 1, 2, 3, 4 left by the copy before: columns 0 to 3 move to columns 1 to 4.
  EXPECT_EQ(reds(), (std::vector<int>{1, 1, 1, 2, 3}));
}

// Uses fake faces with fixed widths, so the expected columns do not depend on the fonts installed.
TEST_F(ImageClassTest, TextMovesThePenByEachGlyphsBearingsAndAdvance) {
  FakeFaceSetup setup;
  // The three widths are the space before the glyph, the glyph itself and the space after it. An
  // 'i' moves the pen by 0 + 1 + 1 = 2, any other character by 1 + 3 + 2 = 6.
  setup.widths = [](uint32_t character) {
    return character == 'i' ? TTFontWidths{0, 1, 1} : TTFontWidths{1, 3, 2};
  };
  ScopedFakeFontFaces faces(setup);
  const Slot image = NewImage(24, 14);
  GSOImage& native = *ImageOf(image);
  ASSERT_TRUE(Call("$void@T::UseFont(Image,string,int)", image, {Text("Swiss"), Slot::Int(12)}));
  // "é" is two bytes and one character.
  const uint32_t changes = native.ChangeCount();
  ASSERT_TRUE(Call("$void@T::Text(Image,int,int,string)", image, {Slot::Int(2), Slot::Int(1), Text("Ai\xC3\xA9")}));
  EXPECT_EQ(native.ChangeCount(), changes + 1);
  // Calling back() on an empty vector is undefined, so the test stops here if no face was
  // requested.
  ASSERT_FALSE(faces.requests.empty());
  EXPECT_EQ(faces.requests.back().face, "swiss");  // the face is lower-cased
  EXPECT_EQ(faces.requests.back().height, 12);
  // Glyphs draw as solid blocks: A at 2 + 1, i at 3 + 3 + 2, é at 8 + 1 + 1 + 1.
  EXPECT_EQ(Row(native, 5, {kClear, kWhite}), "aaabbbaabaabbbaaaaaaaaaa");
  EXPECT_EQ(native.Bitmap().GetPixel(3, 0), kClear);  // the pen's y is the top of the glyphs
  EXPECT_EQ(native.Bitmap().GetPixel(3, 1), kWhite);
  EXPECT_EQ(RunInt("$int@T::Measure(Image,string)", {Keep(image), Text("Ai")}), 7);  // 6 + 2, less the last bearing

  // Empty and null strings raise different script errors. Each number is the position within the
  // native's own parameters: the text is third in DrawText, the face name first in SetTextFont.
  EXPECT_FALSE(Call("$void@T::Text(Image,int,int,string)", image, {Slot::Int(0), Slot::Int(0), Text("")}));
  EXPECT_TRUE(ScriptErrorContains("empty string at parameter 3"));
  EXPECT_FALSE(Call("$void@T::UseFont(Image,string,int)", image, {Text(nullptr), Slot::Int(12)}));
  EXPECT_TRUE(ScriptErrorContains("null string at parameter 1"));
}

// Every face request is made to fail. Measuring and drawing then still succeed as script calls,
// but give a width of 0, count no change and leave the pixels clear.
TEST_F(ImageClassTest, WithoutAFontTextMeasuresNothingAndDrawsNothing) {
  ScopedFakeFontFaces faces;
  faces.failAll = true;
  const Slot image = NewImage(8, 8);
  GSOImage& native = *ImageOf(image);
  EXPECT_EQ(RunInt("$int@T::Measure(Image,string)", {Keep(image), Text("Korvex")}), 0);
  const uint32_t changes = native.ChangeCount();
  ASSERT_TRUE(Call("$void@T::Text(Image,int,int,string)", image, {Slot::Int(0), Slot::Int(0), Text("Korvex")}));
  EXPECT_EQ(native.ChangeCount(), changes);
  for (int32_t y = 0; y < 8; ++y) EXPECT_EQ(Row(native, y, {kClear}), "aaaaaaaa");
}

// Draws a small scene with every kind of drawing in the system's own font
// and keeps it as a PNG file in the test temporary folder.
TEST_F(ImageClassTest, APictureDrawnByAScriptCanBeLookedAt) {
  const Slot picture = RunRef("$Image@T::Picture()", {});
  // The script made this image itself, without NewImage of the fixture, so its reference is added
  // here for TearDown to release.
  m_images.push_back(picture);
  GSOImage* native = ImageOf(picture);
  ASSERT_NE(native, nullptr);
  const Zun::Bitmap& bitmap = native->Bitmap();
  // The script draws at 160 x 100 and scales to twice that at the end, so a point here is twice
  // its place in the script: the sun's centre (130,22) is read at (260,44).
  ASSERT_EQ(bitmap.Width(), 320u);
  ASSERT_EQ(bitmap.Height(), 200u);
  // Spot checks, in the doubled picture: sky, grass, the sun's middle, the
  // roof, a window (translucent blue over the wall), the white rail line.
  EXPECT_EQ(bitmap.GetPixel(10, 10), MakeColour(89, 153, 242, 255));
  EXPECT_EQ(bitmap.GetPixel(250, 170), MakeColour(77, 178, 64, 255));  // 0.7 as a float is just below
  EXPECT_EQ(bitmap.GetPixel(260, 44), MakeColour(255, 217, 26, 255));
  EXPECT_EQ(bitmap.GetPixel(90, 80), MakeColour(191, 38, 26, 255));
  // The window's alpha 0.6 is the byte 153, leaving 102 for the wall. For red that is (77 * 153 +
  // 217 * 102) / 255 = 133.
  EXPECT_EQ(bitmap.GetPixel(70, 114), MakeColour(133, 164, 219, 255));
  EXPECT_EQ(bitmap.GetPixel(200, 189), kWhite);
  // The text landed somewhere right of the house, above the grass.
  bool text = false;
  // In the script's own coordinates this is columns 80 to 149 and rows 45 to 69, where nothing but
  // sky is drawn apart from the text. One pixel unlike the sky is enough, as the glyph shapes
  // depend on the system's font.
  for (int32_t y = 90; y < 140 && !text; ++y)
    for (int32_t x = 160; x < 300 && !text; ++x) text = bitmap.GetPixel(x, y) != bitmap.GetPixel(10, 10);
  EXPECT_TRUE(text);

  const std::string path = ::testing::TempDir() + "image-class-picture.png";
  ASSERT_TRUE(WritePngFile(path, bitmap)) << path;
  std::cout << "picture drawn by a script: " << path << "\n";
  Zun::Bitmap back;
  ASSERT_TRUE(ReadPngFile(path, back));
  // Checked before std::equal, which takes its length from the first range only and would read
  // past the end of a smaller second one.
  ASSERT_EQ(back.DataSize(), bitmap.DataSize());
  EXPECT_TRUE(std::equal(back.Data(), back.Data() + back.DataSize(), bitmap.Data()));
}

}  // namespace
