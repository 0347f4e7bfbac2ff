// TTFont with the system's faces (DejaVu, installed by the setup script):
// real glyphs measured and drawn.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "PngFile.h"
#include "foundation/fonts/TTFont.h"
#include "foundation/fonts/TTFontCache.h"
#include "platform/zun/standard/Bitmap.h"

namespace {

constexpr uint32_t kWhite = Zun::MakeColour(255, 255, 255, 255);

class TTFontDrawing : public ::testing::Test {
 protected:
  // Tests get plain pointers from Font() and delete none of them, so the cache is emptied here. A
  // pointer must not be kept from one test to the next.
  void TearDown() override { ReleaseTTFontCache(); }

  // Spreads the flag bits over the key's separate style fields and asks the cache, so calls with
  // equal arguments share one font. The height is unsigned, so a caller who wants a negative one
  // casts it, as the character cell test does with -20.
  static TTFont* Font(uint32_t height, uint8_t flags = 0, const char* face = "DejaVu Sans",
                      const char* charset = nullptr) {
    TTFontKey key;
    key.face = Zun::PString(face);
    key.height = height;
    key.bold = flags & kTTFontBold;
    key.italic = flags & kTTFontItalic;
    key.underline = flags & kTTFontUnderline;
    key.strikeOut = flags & kTTFontStrikeOut;
    key.shadow = flags & kTTFontShadow;
    key.antialiased = flags & kTTFontAntialiased;
    if (charset) key.charset = Zun::PString(charset);
    return GetOrCreateTTFont(key);
  }
};

// Draws a line the way a script image does: the pen moves by the leading
// offset, the glyph is copied, then the pen moves by advance and trailing.
int32_t DrawLine(TTFont& font, Zun::Bitmap& target, int32_t x, int32_t y, std::u32string_view text,
                 uint32_t colour = kWhite) {
  for (char32_t c : text) {
    TTGlyphLayout g;
    // A character without a layout, such as a control, is skipped and leaves the pen where it was.
    if (!font.LayoutCharacter(static_cast<uint32_t>(c), g)) continue;
    x += g.leading;
    // The copy has to come before the next LayoutCharacter: once the atlas is full, a cell may be
    // handed to another character, and g would then describe somebody else's pixels.
    font.CopyGlyphToBitmap(target, g, x, y, colour);
    x += g.advance + g.trailing;
  }
  // The returned pen position includes the last trailing part, which MeasureText leaves out.
  return x;
}

bool SamePixels(const Zun::Bitmap& a, const Zun::Bitmap& b) {
  // The sizes are compared first because the loops read b's rows with a's bounds.
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (uint32_t y = 0; y < a.Height(); ++y)
    for (uint32_t x = 0; x < a.Width(); ++x)
      if (a.Row(y)[x] != b.Row(y)[x]) return false;
  return true;
}

// Any alpha above zero counts as ink, so this suits targets that start transparent. On an opaque
// background it would be true before anything is drawn.
bool HasInk(const Zun::Bitmap& b) {
  for (uint32_t y = 0; y < b.Height(); ++y)
    for (uint32_t x = 0; x < b.Width(); ++x)
      if (Zun::ColourAlpha(b.Row(y)[x]) != 0) return true;
  return false;
}

// Columns of the laid-out glyph's rectangle in the atlas that hold ink.
std::pair<int32_t, int32_t> InkColumns(const TTFont& font, const TTGlyphLayout& g) {
  // The starting values are the extremes, so a glyph without ink returns {INT32_MAX, INT32_MIN}
  // and cannot pass for a filled box.
  int32_t first = INT32_MAX, last = INT32_MIN;
  for (int32_t y = g.y; y < g.y + g.height; ++y)
    for (int32_t x = g.x; x < g.x + g.width; ++x)
      if (Zun::ColourAlpha(font.Atlas().GetPixel(x, y)) != 0) {
        // Columns are counted from the glyph's left edge, so the result does not depend on which
        // cell the glyph got.
        first = std::min(first, x - g.x);
        last = std::max(last, x - g.x);
      }
  return {first, last};
}

TEST_F(TTFontDrawing, TheSameKeyGivesTheSameFontAndNamesChooseTheCharset) {
  TTFont* font = Font(12);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(Font(12), font);
  EXPECT_NE(Font(13), font);
  TTFont* greek = Font(12, 0, "DejaVu Sans", "Greek");
  ASSERT_NE(greek, nullptr);
  EXPECT_NE(greek, font);
  // 161 is the Greek charset number. The unrecognised name below ends up as 1, the default
  // charset, and still gives a font.
  EXPECT_EQ(greek->Charset(), 161u);
  EXPECT_EQ(Font(12, 0, "DejaVu Sans", "unknown")->Charset(), 1u);
}

TEST_F(TTFontDrawing, AFaceNameTheSystemLacksGetsItsClosestFace) {
  TTFont* font = Font(12, 0, "swiss");
  ASSERT_NE(font, nullptr);
  // Which face the system picks differs between machines, so the test asks for no more than a font
  // with some width.
  EXPECT_GT(font->MeasureText("Swiss"), 0);
}

TEST_F(TTFontDrawing, APositiveHeightIsTheWholeCharacterCell) {
  TTFont* cell = Font(20);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->Height(), 20);
  EXPECT_GT(cell->Ascent(), 10);
  EXPECT_LT(cell->Ascent(), 20);
  // A negative height sizes the letters' em square instead of the cell, so the cell, which also
  // needs room for ascent and descent, comes out taller than 20. The cast carries the sign through
  // the key's unsigned field.
  TTFont* em = Font(static_cast<uint32_t>(-20));
  ASSERT_NE(em, nullptr);
  EXPECT_GT(em->Height(), 20);
  // An atlas cell is one row taller than the font: 20 + 1 = 21.
  EXPECT_EQ(cell->CellHeight(), 21);
}

// U+2019 has to give the same pen movement and the same pixels as the ASCII apostrophe, with plain
// and with antialiased, shadowed text. The ink check is needed because two empty bitmaps would
// also compare equal.
TEST_F(TTFontDrawing, ARightSingleQuoteDrawsTheApostrophesPixels) {
  for (uint8_t flags : {0, kTTFontAntialiased | kTTFontShadow}) {
    TTFont* font = Font(16, flags);
    ASSERT_NE(font, nullptr);
    Zun::Bitmap curly(80, 24), straight(80, 24);
    const int32_t endCurly = DrawLine(*font, curly, 2, 2, U"it\u2019s");
    const int32_t endStraight = DrawLine(*font, straight, 2, 2, U"it's");
    EXPECT_EQ(endCurly, endStraight);
    EXPECT_TRUE(HasInk(curly));
    EXPECT_TRUE(SamePixels(curly, straight)) << int(flags);
  }
}

TEST_F(TTFontDrawing, MeasureTextIsTheWidthsLessTheLastTrailingPart) {
  for (int flags : {0, int{kTTFontAntialiased}, int{kTTFontItalic}, int{kTTFontUnderline}}) {
    TTFont* font = Font(14, flags);
    ASSERT_NE(font, nullptr);
    // The widths are copied out, so the sums below do not depend on the pointers FindGlyph
    // returned.
    const TTFontWidths a = *font->FindGlyph('A', nullptr);
    const TTFontWidths b = *font->FindGlyph('B', nullptr);
    EXPECT_GT(a.width, 0);
    EXPECT_EQ(font->MeasureText("AB"), a.Total() + b.Total() - b.rightBearing) << int(flags);
    EXPECT_EQ(font->MeasureText(""), 0);
    // The tab is the last item here and its whole advance is dropped, which leaves all of A, right
    // bearing included. In the next line the control is no item at all, so A stays last and loses
    // its right bearing.
    EXPECT_EQ(font->MeasureText("A\t"), a.Total());
    EXPECT_EQ(font->MeasureText("A\x01"), a.Total() - a.rightBearing);
  }
}

TEST_F(TTFontDrawing, ATabIsLaidOutAsWhitespace) {
  TTFont* font = Font(14);
  ASSERT_NE(font, nullptr);
  TTGlyphLayout tab, space;
  ASSERT_TRUE(font->LayoutCharacter('\t', tab));
  ASSERT_TRUE(font->LayoutCharacter(' ', space));
  EXPECT_EQ(tab.advance, font->SpaceAdvance());
  EXPECT_EQ(space.advance, font->SpaceAdvance());
  EXPECT_GT(font->SpaceAdvance(), 0);
  // A width of zero means there is nothing to copy; whitespace just moves the pen.
  EXPECT_EQ(tab.width, 0);
  TTGlyphLayout control;
  EXPECT_FALSE(font->LayoutCharacter(0x07, control));
}

TEST_F(TTFontDrawing, TwoHundredDistinctCharactersStillDraw) {
  TTFont* font = Font(20, kTTFontAntialiased);
  ASSERT_NE(font, nullptr);
  // With 200 cells or more no cell would have to be reused, and the second pass would prove
  // nothing.
  ASSERT_LT(font->CellsPerRow() * font->CellRows(), 200u);
  std::vector<uint32_t> letters;
  for (uint32_t c = 'A'; c <= 'Z'; ++c) letters.push_back(c);
  for (uint32_t c = 'a'; c <= 'z'; ++c) letters.push_back(c);
  // The 52 ASCII letters leave 148 to find. Counting from 0xC0 and leaving out the multiplication
  // and division signs, the list ends at 0x155.
  for (uint32_t c = 0xC0; letters.size() < 200; ++c)
    if (c != 0xD7 && c != 0xF7) letters.push_back(c);

  // Every glyph shows, and drawing all of them again after their cells were
  // handed on gives the same pixels.
  std::vector<Zun::Bitmap> first;
  // The first pass keeps a picture of each character. By the second, early letters have lost their
  // cells to later ones and must be drawn into the atlas again, with identical pixels.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < letters.size(); ++i) {
      TTGlyphLayout g;
      ASSERT_TRUE(font->LayoutCharacter(letters[i], g)) << std::hex << letters[i];
      // A new target for each character keeps earlier ink from satisfying HasInk or upsetting the
      // comparison.
      Zun::Bitmap drawn(32, 32);
      font->CopyGlyphToBitmap(drawn, g, 2, 2, kWhite);
      EXPECT_TRUE(HasInk(drawn)) << std::hex << letters[i];
      if (pass == 0)
        first.push_back(std::move(drawn));
      else
        EXPECT_TRUE(SamePixels(first[i], drawn)) << std::hex << letters[i];
    }
  }
}

TEST_F(TTFontDrawing, GlyphPixelsStayInsideTheirCell) {
  const std::u32string text = U"AWMjgyQ@%_|\u00C5\u00C7\u0416\u03A9\u0151fi";
  for (uint8_t flags : {0, kTTFontAntialiased | kTTFontShadow | kTTFontItalic | kTTFontBold,
                        kTTFontUnderline | kTTFontStrikeOut | kTTFontShadow}) {
    TTFont* font = Font(18, flags);
    ASSERT_NE(font, nullptr);
    // The 18 characters must all fit at once. If a cell were reused, a rectangle stored in laid
    // would no longer match the pixels in the atlas.
    ASSERT_GT(font->CellsPerRow() * font->CellRows(), text.size());
    std::vector<TTGlyphLayout> laid;
    for (char32_t c : text) {
      TTGlyphLayout g;
      ASSERT_TRUE(font->LayoutCharacter(c, g));
      laid.push_back(g);
      EXPECT_LE(g.width, font->CellWidth());
      EXPECT_LE(g.height, font->CellHeight());
    }
    const Zun::Bitmap& atlas = font->Atlas();
    for (uint32_t y = 0; y < atlas.Height(); ++y)
      for (uint32_t x = 0; x < atlas.Width(); ++x) {
        // The search runs from the pixels to the rectangles: each inked pixel of the atlas must
        // fall inside some laid-out glyph. That catches slants, rules or shadows that spill into
        // the gap between cells or into a neighbour.
        if (Zun::ColourAlpha(atlas.Row(y)[x]) == 0) continue;
        bool inside = false;
        for (const TTGlyphLayout& g : laid)
          inside = inside || (static_cast<int32_t>(x) >= g.x && static_cast<int32_t>(x) < g.x + g.width &&
                              static_cast<int32_t>(y) >= g.y && static_cast<int32_t>(y) < g.y + g.height);
        ASSERT_TRUE(inside) << "flags " << int(flags) << " pixel " << x << "," << y;
      }
  }
}

// The measured width must be exact on both sides: ink in column 0 and in column width - 1. A box
// that is too wide fails as surely as one that cuts the glyph off.
TEST_F(TTFontDrawing, InkFillsTheMeasuredBlackBox) {
  for (int flags : {0, int{kTTFontAntialiased}, int{kTTFontBold}}) {
    TTFont* font = Font(20, flags);
    ASSERT_NE(font, nullptr);
    for (char c : std::string("AWij.f/")) {
      TTGlyphLayout g;
      ASSERT_TRUE(font->LayoutCharacter(static_cast<uint8_t>(c), g));
      auto [first, last] = InkColumns(*font, g);
      EXPECT_EQ(first, 0) << c << " flags " << int(flags);
      EXPECT_EQ(last, g.width - 1) << c << " flags " << int(flags);
    }
  }
}

TEST_F(TTFontDrawing, PlainTextIsTwoLevelAndAntialiasedTextIsNot) {
  // Collects the distinct alpha values in one glyph's rectangle. Plain text may hold just 0 and
  // 255, while smoothed edges add levels in between; the curves of '@' give plenty of them.
  auto alphas = [](TTFont& font) {
    std::set<uint8_t> seen;
    TTGlyphLayout g;
    EXPECT_TRUE(font.LayoutCharacter('@', g));
    for (int32_t y = g.y; y < g.y + g.height; ++y)
      for (int32_t x = g.x; x < g.x + g.width; ++x) seen.insert(Zun::ColourAlpha(font.Atlas().GetPixel(x, y)));
    return seen;
  };
  EXPECT_EQ(alphas(*Font(16)), (std::set<uint8_t>{0, 255}));
  EXPECT_GT(alphas(*Font(16, kTTFontAntialiased)).size(), 4u);
}

TEST_F(TTFontDrawing, StylesChangeTheGlyphs) {
  TTFont* regular = Font(24, kTTFontAntialiased);
  TTFont* bold = Font(24, kTTFontAntialiased | kTTFontBold);
  TTFont* italic = Font(24, kTTFontAntialiased | kTTFontItalic);
  TTFont* underline = Font(24, kTTFontUnderline);
  TTFont* shadow = Font(24, kTTFontShadow);
  ASSERT_TRUE(regular && bold && italic && underline && shadow);
  EXPECT_GT(bold->FindGlyph('l', nullptr)->width, regular->FindGlyph('l', nullptr)->width);

  // Italic ink leans right: the top of an 'l' lies right of its foot.
  TTGlyphLayout l;
  ASSERT_TRUE(italic->LayoutCharacter('l', l));
  // Mean x of the row's ink, weighted by alpha so that soft edges count in part. An empty row
  // gives -1, which the assertion on the top row rejects.
  auto inkCentre = [&](int32_t row) {
    int64_t sum = 0, weight = 0;
    for (int32_t x = l.x; x < l.x + l.width; ++x) {
      const uint8_t a = Zun::ColourAlpha(italic->Atlas().GetPixel(x, row));
      sum += static_cast<int64_t>(a) * x;
      weight += a;
    }
    return weight ? static_cast<double>(sum) / static_cast<double>(weight) : -1.0;
  };
  // The baseline lies Ascent() rows below the glyph's top, so these rows are 15 and 2 pixels above
  // it, and the 13 rows between them must shift the stem by more than one pixel.
  const int32_t top = l.y + italic->Ascent() - 15, foot = l.y + italic->Ascent() - 2;
  ASSERT_GT(inkCentre(top), 0.0);
  EXPECT_GT(inkCentre(top), inkCentre(foot) + 1.0);

  // The underline is a row of ink across the whole glyph.
  TTGlyphLayout o;
  ASSERT_TRUE(underline->LayoutCharacter('o', o));
  bool fullRow = false;
  // The search starts at the baseline, below the body of the 'o', and stops at the first row that
  // is solid from edge to edge. If no row is searched, fullRow stays false and the test fails.
  for (int32_t y = o.y + underline->Ascent(); y < o.y + o.height && !fullRow; ++y) {
    fullRow = true;
    for (int32_t x = o.x; x < o.x + o.width; ++x)
      fullRow = fullRow && Zun::ColourAlpha(underline->Atlas().GetPixel(x, y)) == 255;
  }
  EXPECT_TRUE(fullRow);

  // The shadow is black, down and right of the ink.
  TTGlyphLayout s;
  ASSERT_TRUE(shadow->LayoutCharacter('I', s));
  int blackPixels = 0;
  // Ink in the atlas is white, so opaque black pixels can come from the shadow alone.
  for (int32_t y = s.y; y < s.y + s.height; ++y)
    for (int32_t x = s.x; x < s.x + s.width; ++x)
      if (shadow->Atlas().GetPixel(x, y) == Zun::MakeColour(0, 0, 0, 255)) ++blackPixels;
  EXPECT_GT(blackPixels, 10);
}

TEST_F(TTFontDrawing, ConcurrentRequestsShareOneFont) {
  // Each thread writes its own element, and both are joined before the elements are read, so the
  // cache is all the threads share.
  TTFont* seen[2] = {};
  std::thread a([&] { seen[0] = Font(15); });
  std::thread b([&] { seen[1] = Font(15); });
  a.join();
  b.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
}

TEST_F(TTFontDrawing, ALineOfTextIsWrittenAsAPngToLookAt) {
  Zun::Bitmap line(480, 132);
  line.Clear(Zun::MakeColour(40, 60, 90, 255));
  struct Row {
    uint8_t flags;
    uint32_t colour;
    std::u32string_view text;
  } rows[] = {
      {0, kWhite, U"Plain: Korvex rail \u2019quoted\u2019 \u2014 Gr\u00FC\u00DFe"},
      {kTTFontAntialiased, Zun::MakeColour(255, 220, 120, 255),
       U"Antialiased: \u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC "
       U"\u041A\u0438\u0440\u0438\u043B\u043B\u0438\u0446\u0430"},
      {kTTFontAntialiased | kTTFontBold | kTTFontShadow, kWhite, U"Bold with shadow: 0123456789"},
      {kTTFontAntialiased | kTTFontItalic | kTTFontUnderline, Zun::MakeColour(160, 255, 160, 255),
       U"Italic underlined\ttab"},
      {kTTFontAntialiased | kTTFontStrikeOut, Zun::MakeColour(255, 140, 140, 200), U"Struck out, translucent"},
  };
  int32_t y = 4;
  for (const Row& row : rows) {
    TTFont* font = Font(22, row.flags);
    ASSERT_NE(font, nullptr);
    DrawLine(*font, line, 6, y, row.text, row.colour);
    y += 25;
  }
  const std::string path = ::testing::TempDir() + "ttfont-line.png";
  ASSERT_TRUE(WritePngFile(path, line)) << path;
  std::cout << "drawn text: " << path << "\n";
  // The file is read back and compared pixel by pixel, so the test checks the PNG round trip as
  // well as leaving a picture behind.
  Zun::Bitmap back;
  ASSERT_TRUE(ReadPngFile(path, back));
  EXPECT_TRUE(SamePixels(back, line));
}

}  // namespace
