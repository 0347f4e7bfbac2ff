// TTFont over a face of made-up measurements: what TTFont itself computes
// (tables, cell and atlas sizes, style adjustments, layout, measuring,
// copying) and how it reports a face that cannot be had.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "FakeFontFace.h"
#include "foundation/fonts/TTFont.h"
#include "foundation/fonts/TTFontCache.h"
#include "foundation/fonts/TTFontTables.h"
#include "platform/zun/standard/Bitmap.h"
#include "platform/zun/testkit/LogCapture.h"

namespace {

// Distinct measurements per character, so sums can tell glyphs apart.
TTFontWidths VariedWidths(uint32_t c) {
  // For example 'A' (65) gives {2, 4, 1}, 'B' (66) {0, 5, 0}, '?' (63) {0, 7, 1} and the space
  // (32) {2, 6, 0}. The width is at least 4, so no character counts as having zero width.
  return TTFontWidths{static_cast<int32_t>(c % 3), 4 + static_cast<int32_t>(c % 5), static_cast<int32_t>(c % 2)};
}

// Each test starts and ends with an empty cache. TearDown runs before the members are destroyed,
// so cached fonts are gone before the fake faces are.
class TTFontFakeFace : public ::testing::Test {
 protected:
  void SetUp() override { ReleaseTTFontCache(); }
  void TearDown() override { ReleaseTTFontCache(); }

  // Records each request for a face, and its setup decides how fonts initialised from then on
  // behave. Fonts made earlier keep the measurements they were given.
  ScopedFakeFontFaces faces;
  ZunTest::ScopedLogCapture log;
};

TEST(TTFontCharset, NamesMatchWithoutRegardToCase) {
  // The last entries show that the whole name must match: one letter too many or too few gives the
  // default, 1, as do an empty and a null name.
  const std::pair<const char*, uint32_t> cases[] = {
      {"ansi", 0},      {"baltic", 186},   {"big5", 136},   {"default", 1},   {"easteurope", 238},
      {"gb2312", 134},  {"Greek", 161},    {"hangul", 129}, {"mac", 77},      {"oem", 255},
      {"RUSSIAN", 204}, {"shiftjis", 128}, {"symbol", 2},   {"turkish", 162}, {"vietnamese", 163},
      {"johab", 130},   {"arabic", 178},   {"hebrew", 177}, {"thai", 222},    {"unknown", 1},
      {"", 1},          {nullptr, 1},      {"greekx", 1},   {"gree", 1},
  };
  // The failure message substitutes text for the null name, because a null char pointer must not
  // be streamed.
  for (auto [name, charset] : cases) EXPECT_EQ(LookupTTFontCharset(name), charset) << (name ? name : "(null)");
}

TEST(TTFontCharset, UnicodeRowsAreOnePerSubsetBit) {
  for (uint32_t i = 0; i < kTTUnicodeRangeCount; ++i) {
    // A row's index equals its bit number, so a bit set in a face's subset mask leads straight to
    // its row. Inserting or dropping a row would shift all later ones.
    EXPECT_EQ(kTTUnicodeRanges[i].bit, i);
    EXPECT_LE(kTTUnicodeRanges[i].first, kTTUnicodeRanges[i].last);
  }
  EXPECT_EQ(kTTUnicodeRanges[0].first, 0x20u);
  EXPECT_EQ(kTTUnicodeRanges[0].last, 0x7Eu);
  EXPECT_EQ(kTTUnicodeRanges[83].first, 0xA000u);
  EXPECT_EQ(kTTUnicodeRanges[83].last, 0xA48Cu);
}

TEST_F(TTFontFakeFace, TheSameKeyGivesTheSameCachedFont) {
  TTFontKey key;
  key.face = Zun::PString("Fake");
  key.height = 12;
  TTFont* first = GetOrCreateTTFont(key);
  ASSERT_NE(first, nullptr);
  TTFontKey again;
  again.face = Zun::PString("Fake");
  again.height = 12;
  EXPECT_EQ(GetOrCreateTTFont(again), first);
  // The second call must be a cache hit: one request for a face, not two.
  EXPECT_EQ(faces.requests.size(), 1u);

  // Each variant differs from the cached key in one field. Three new fonts on top of the first
  // make four requests, so style, height and charset all take part in the comparison.
  TTFontKey bold = again;
  bold.bold = 1;
  TTFontKey taller = again;
  taller.height = 13;
  TTFontKey greek = again;
  greek.charset = Zun::PString("greek");
  for (const TTFontKey* other : {&bold, &taller, &greek}) EXPECT_NE(GetOrCreateTTFont(*other), first);
  EXPECT_EQ(faces.requests.size(), 4u);
}

TEST_F(TTFontFakeFace, KeyBytesBecomeTheStyleFlags) {
  TTFontKey key;
  key.face = Zun::PString("Fake");
  key.height = 12;
  key.bold = key.italic = key.underline = key.strikeOut = key.shadow = key.antialiased = 1;
  TTFont* font = GetOrCreateTTFont(key);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->Flags(),
            kTTFontBold | kTTFontItalic | kTTFontUnderline | kTTFontStrikeOut | kTTFontShadow | kTTFontAntialiased);
  // Clearing three fields makes a different key, so this is another font and not the first one
  // with its flags changed.
  key.bold = key.underline = key.shadow = 0;
  font = GetOrCreateTTFont(key);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->Flags(), kTTFontItalic | kTTFontStrikeOut | kTTFontAntialiased);
}

TEST_F(TTFontFakeFace, AFontThatCannotBeMadeIsNotCached) {
  faces.failAll = true;
  TTFontKey key;
  key.face = Zun::PString("Missing");
  key.height = 12;
  EXPECT_EQ(GetOrCreateTTFont(key), nullptr);
  // If the null result had been stored, this second call with the same key would still return
  // null.
  faces.failAll = false;
  EXPECT_NE(GetOrCreateTTFont(key), nullptr);
}

TEST_F(TTFontFakeFace, TheRequestCarriesStyleAndTheFaceNameAsUtf8) {
  TTFont font;
  // The name arrives with one byte per character: 0xE9 is e with an acute accent, which takes the
  // two bytes C3 A9 in UTF-8. The negative height is passed on with its sign.
  ASSERT_TRUE(font.Init("russian", "Caf\xE9", -14, kTTFontBold | kTTFontItalic | kTTFontAntialiased));
  ASSERT_EQ(faces.requests.size(), 1u);
  // This reference points into the request list, so it is not used after the next Init, which adds
  // to that list.
  const TTFontRequest& r = faces.requests[0];
  EXPECT_EQ(r.face, "Caf\xC3\xA9");
  EXPECT_EQ(r.height, -14);
  EXPECT_EQ(r.charset, 204u);
  EXPECT_TRUE(r.bold && r.italic && r.antialiased);
  EXPECT_FALSE(r.underline || r.strikeOut);

  // Init may be called again on the same font. A name of 300 characters is cut to 256 before it is
  // requested.
  ASSERT_TRUE(font.Init(nullptr, std::string(300, 'x').c_str(), 12, 0));
  EXPECT_EQ(faces.requests.back().face.size(), 256u);
}

TEST_F(TTFontFakeFace, AFailedCharsetIsRetriedOnceAsDefault) {
  faces.failCharsets = {161};
  TTFont font;
  ASSERT_TRUE(font.Init("greek", "Fake", 12, 0));
  // Charset() reports the charset that worked in the end, not the one asked for.
  EXPECT_EQ(font.Charset(), 1u);
  ASSERT_EQ(faces.requests.size(), 2u);
  EXPECT_EQ(faces.requests[0].charset, 161u);
  EXPECT_EQ(faces.requests[1].charset, 1u);
  EXPECT_TRUE(log.Contains("TTFont::Init> 'Fake' CreateFontW failed"));
  EXPECT_TRUE(log.Contains("TTFont::Init> 'Fake' retrying with DEFAULT_CHARSET"));
}

TEST_F(TTFontFakeFace, EachInitFailureIsLoggedAndLeavesNoFont) {
  // arrange breaks one thing in the fake face, and lines holds the complete log expected from
  // Init, in order.
  struct Case {
    const char* name;
    const char* charset;
    int32_t height;
    std::function<void(ScopedFakeFontFaces&)> arrange;
    std::vector<std::string> lines;
  };
  // The first two cases differ in the retry: Greek is tried again with the default charset, while
  // a font that asked for the default already has nothing else to try and logs a single creation
  // failure before giving up.
  const Case cases[] = {
      {"create fails twice",
       "greek",
       12,
       [](ScopedFakeFontFaces& f) { f.failAll = true; },
       {"TTFont::Init> 'Fake' CreateFontW failed", "TTFont::Init> 'Fake' retrying with DEFAULT_CHARSET",
        "TTFont::Init> 'Fake' CreateFontW failed", "TTFont::Init> 'Fake' failed retry"}},
      {"create fails for default",
       nullptr,
       12,
       [](ScopedFakeFontFaces& f) { f.failAll = true; },
       {"TTFont::Init> 'Fake' CreateFontW failed", "TTFont::Init> 'Fake' failed retry"}},
      {"metrics",
       nullptr,
       12,
       [](ScopedFakeFontFaces& f) { f.setup.metricsFail = true; },
       {"TTFont::Init> 'Fake' GetTextMetricsW failed"}},
      {"charset",
       nullptr,
       12,
       [](ScopedFakeFontFaces& f) { f.setup.charsetResult = 1; },
       {"TTFont::Init> 'Fake' DEFAULT_CHARSET"}},
      {"widths",
       nullptr,
       12,
       [](ScopedFakeFontFaces& f) {
         // Bits 0 and 9 are set, so the basic Latin widths are read without trouble and the
         // failure comes at the range starting at 0x400. The message therefore has to name range
         // 9.
         f.setup.unicodeRanges[0] = 1 | 1 << 9;
         f.setup.failWidthsOfRangeStarting = 0x400;
       },
       {"TTFont::Init> 'Fake' Unable to get char widths for range 9"}},
      {"height", nullptr, 600, [](ScopedFakeFontFaces&) {}, {"TTFont::Init> 'Fake' height 600 too large"}},
      {"cell",
       nullptr,
       12,
       [](ScopedFakeFontFaces& f) { f.setup.widths = [](uint32_t) {
                                      // A glyph 600 wide needs a cell of 601, and the height of 12
                                      // needs 13 rows. The atlas stops at 512, so not even one
                                      // cell fits.
                                      return TTFontWidths{0, 600, 0};
                                    }; },
       {"TTFont::Init> 'Fake' glyph cell 601x13 does not fit the atlas"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Setup, failure switch and log are reset for each case; otherwise an earlier fault would hide
    // the one being tested.
    faces.setup = FakeFaceSetup{};
    faces.failAll = false;
    c.arrange(faces);
    log.Clear();
    TTFont font;
    EXPECT_FALSE(font.Init(c.charset, "Fake", c.height, 0));
    EXPECT_FALSE(font.IsInitialised());
    std::vector<std::string> texts;
    for (const auto& line : log.Lines()) texts.push_back(line.text);
    // Comparing the whole list also catches extra or repeated messages, which a search for one
    // line would miss.
    EXPECT_EQ(texts, c.lines);
    // A font whose Init failed must still answer calls, with no layout and a width of 0.
    TTGlyphLayout layout;
    EXPECT_FALSE(font.LayoutCharacter('A', layout));
    EXPECT_EQ(font.MeasureText("A"), 0);
  }
}

TEST_F(TTFontFakeFace, StylesAdjustTheGlyphWidths) {
  faces.setup.widths = [](uint32_t) { return TTFontWidths{2, 5, 3}; };
  struct Case {
    uint8_t flags;
    // All cases keep the total at 10. Ruled styles fold both bearings into the width, so the line
    // runs unbroken from glyph to glyph: 2 + 5 + 3 = 10. Italic moves one pixel from the right
    // bearing to the width. With both, the ruling comes first: {0, 10, 0} becomes {0, 11, -1}; the
    // other order would give {0, 10, 0}.
    TTFontWidths expected;
  } cases[] = {
      {0, {2, 5, 3}},
      {kTTFontUnderline, {0, 10, 0}},
      {kTTFontStrikeOut, {0, 10, 0}},
      {kTTFontItalic, {2, 6, 2}},
      {kTTFontUnderline | kTTFontItalic, {0, 11, -1}},
  };
  for (const Case& c : cases) {
    TTFont font;
    ASSERT_TRUE(font.Init(nullptr, "Fake", 12, c.flags));
    TTFont* owner = nullptr;
    const TTFontWidths* w = font.FindGlyph('A', &owner);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(owner, &font);
    EXPECT_EQ(w->leftBearing, c.expected.leftBearing) << int(c.flags);
    EXPECT_EQ(w->width, c.expected.width) << int(c.flags);
    EXPECT_EQ(w->rightBearing, c.expected.rightBearing) << int(c.flags);
    EXPECT_EQ(font.SpaceAdvance(), c.expected.Total());
  }
}

TEST_F(TTFontFakeFace, CellAndAtlasSizesFollowTheWidestGlyph) {
  struct Case {
    int32_t width, height;
    uint8_t flags;
    int32_t cellWidth, cellHeight;
    // The atlas doubles from 64 until it holds enough cells or reaches 512. For 40 x 40 glyphs,
    // 256 would hold 6 x 6 = 36 cells, and 512 holds 12 x 12 = 144. In the ruled case the advance
    // is 1 + 5 + 5 = 11, and two more make 13.
    uint32_t atlas;
  } cases[] = {
      {5, 12, 0, 6, 13, 128},                  // 64 holds 40 cells; 128 holds 189
      {5, 12, kTTFontShadow, 7, 14, 128},      // shadow: one more each way
      {5, 12, kTTFontUnderline, 13, 13, 128},  // ruled: whole advance, one more pixel
      {5, 6, 0, 6, 7, 64},                     // 64 already holds 90
      {40, 40, 0, 41, 41, 512},
      {200, 200, 0, 201, 201, 512},  // never beyond 512, even with few cells
  };
  for (const Case& c : cases) {
    faces.setup.height = c.height;
    faces.setup.widths = [w = c.width](uint32_t) { return TTFontWidths{1, w, 5}; };
    TTFont font;
    ASSERT_TRUE(font.Init(nullptr, "Fake", c.height, c.flags));
    EXPECT_EQ(font.CellWidth(), c.cellWidth) << c.width << "/" << c.height;
    EXPECT_EQ(font.CellHeight(), c.cellHeight) << c.width << "/" << c.height;
    EXPECT_EQ(font.AtlasSize(), c.atlas) << c.width << "/" << c.height;
    // The division rounds down, so a strip narrower than one cell may stay unused at the right:
    // 128 / 13 gives 9 cells and leaves 11 pixels.
    EXPECT_EQ(font.CellsPerRow(), c.atlas / static_cast<uint32_t>(c.cellWidth));
    EXPECT_EQ(font.Atlas().Width(), c.atlas);
  }
}

TEST_F(TTFontFakeFace, WithoutSpaceAndQuestionMarkTheSpaceIsTenAndOthersHaveNoGlyph) {
  // Without bit 0 the face covers neither the space nor '?', so there is no space width to read
  // and no substitute glyph.
  faces.setup.unicodeRanges[0] = 1 << 1;  // Latin-1 Supplement only
  TTFont font;
  ASSERT_TRUE(font.Init(nullptr, "Fake", 12, 0));
  EXPECT_EQ(font.SpaceAdvance(), 10);
  EXPECT_EQ(font.FindGlyph('A', nullptr), nullptr);
  TTGlyphLayout layout;
  EXPECT_FALSE(font.LayoutCharacter('A', layout));
  // Whitespace needs no glyph of its own, so it can be laid out even here, with the fixed advance
  // of 10.
  EXPECT_TRUE(font.LayoutCharacter(' ', layout));
  EXPECT_EQ(layout.advance, 10);
  EXPECT_EQ(font.MeasureText("A"), 0);
  // The 'A' has no glyph and adds nothing, so the space is still last and its 10 are taken off
  // again.
  EXPECT_EQ(font.MeasureText(" A"), 0);  // the space is the last item
}

TEST_F(TTFontFakeFace, UncoveredCharactersUseTheQuestionMark) {
  faces.setup.widths = VariedWidths;
  TTFont font;
  ASSERT_TRUE(font.Init(nullptr, "Fake", 12, 0));
  const TTFontWidths* question = font.FindGlyph('?', nullptr);
  // The pointers are equal: an uncovered character gets the question mark's own record, not a
  // copy, and further down it shares the same atlas cell too.
  EXPECT_EQ(font.FindGlyph(0x416, nullptr), question);
  TTGlyphLayout zhe, mark;
  ASSERT_TRUE(font.LayoutCharacter(0x416, zhe));
  ASSERT_TRUE(font.LayoutCharacter('?', mark));
  EXPECT_EQ(zhe.x, mark.x);
  EXPECT_EQ(zhe.y, mark.y);
  EXPECT_EQ(zhe.advance, VariedWidths('?').width);
}

TEST_F(TTFontFakeFace, TheFallbackFontServesWhatThisFontLacks) {
  TTFont latin;
  ASSERT_TRUE(latin.Init(nullptr, "Fake", 12, 0));
  // This changes the faces of later fonts only; latin keeps its width of 5 and its single range.
  faces.setup.unicodeRanges[0] = 1 | 1 << 9;  // with Cyrillic
  faces.setup.widths = [](uint32_t) { return TTFontWidths{0, 9, 0}; };
  {
    // The inner scope ends the fallback font's life while latin lives on, so the checks after it
    // can see what its destruction leaves behind.
    TTFont cyrillic;
    ASSERT_TRUE(cyrillic.Init(nullptr, "Fake", 12, 0));
    TTFont::SetFallbackFont(&cyrillic);
    TTFont* owner = nullptr;
    // The fallback is asked before the question mark is used: latin has a '?', yet the answer
    // comes from cyrillic, and owner names the font whose glyph it is.
    const TTFontWidths* w = latin.FindGlyph(0x416, &owner);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(owner, &cyrillic);
    EXPECT_EQ(w->width, 9);
    EXPECT_EQ(latin.FindGlyph('A', &owner)->width, 5);  // its own first
    EXPECT_EQ(owner, &latin);
    TTGlyphLayout layout;
    ASSERT_TRUE(latin.LayoutCharacter(0x416, layout));
    EXPECT_EQ(layout.advance, 9);
  }
  EXPECT_EQ(TTFont::FallbackFont(), nullptr);  // cleared when the fallback goes
  // With the fallback gone, the same character ends at latin's own question mark, 5 wide.
  EXPECT_EQ(latin.FindGlyph(0x416, nullptr)->width, 5);
}

TEST_F(TTFontFakeFace, LayoutGivesTheCellAndTheThreeWidths) {
  faces.setup.widths = VariedWidths;
  TTFont font;
  ASSERT_TRUE(font.Init(nullptr, "Fake", 12, kTTFontShadow));
  TTGlyphLayout a;
  ASSERT_TRUE(font.LayoutCharacter('A', a));
  // 'A' is {2, 4, 1}, so the drawn width is 5 with the shadow column, while the advance stays 4: a
  // shadow does not push the next letter away.
  const TTFontWidths w = VariedWidths('A');
  EXPECT_EQ(a.leading, w.leftBearing);
  EXPECT_EQ(a.advance, w.width);
  EXPECT_EQ(a.trailing, w.rightBearing);
  EXPECT_EQ(a.width, w.width + 1);  // with the shadow column
  EXPECT_EQ(a.height, font.Height());
  EXPECT_EQ(font.Height(), 13);
  // Cells form a grid from the atlas's top left corner, so each glyph's origin is a multiple of
  // the cell size.
  EXPECT_EQ(a.x % font.CellWidth(), 0);
  EXPECT_EQ(a.y % font.CellHeight(), 0);
  EXPECT_TRUE(font.AtlasChanged());
}

TEST_F(TTFontFakeFace, ControlsTakeNoRoomAndWhitespaceOnlyAdvances) {
  faces.setup.widths = VariedWidths;
  TTFont font;
  ASSERT_TRUE(font.Init(nullptr, "Fake", 12, 0));
  TTGlyphLayout layout;
  for (uint32_t c : {0u, 1u, 10u, 13u, 31u}) {
    EXPECT_FALSE(font.LayoutCharacter(c, layout)) << c;
    EXPECT_EQ(layout.advance, 0);
  }
  // The last three lie outside the face's Latin range, yet they move the pen as a space does
  // instead of turning into question marks.
  for (uint32_t c : {uint32_t{'\t'}, uint32_t{' '}, 0xA0u, 0x2003u, 0x3000u}) {
    ASSERT_TRUE(font.LayoutCharacter(c, layout)) << c;
    EXPECT_EQ(layout.advance, font.SpaceAdvance()) << c;
    EXPECT_EQ(layout.width, 0) << c;
    EXPECT_EQ(layout.leading + layout.trailing, 0) << c;
  }
  // Neither controls nor plain whitespace touch the atlas, so there is nothing new in it to
  // report.
  EXPECT_FALSE(font.AtlasChanged());
}

TEST_F(TTFontFakeFace, UnderlinedWhitespaceDrawsTheSpaceGlyph) {
  faces.setup.widths = VariedWidths;
  TTFont font;
  ASSERT_TRUE(font.Init(nullptr, "Fake", 12, kTTFontUnderline));
  TTGlyphLayout tab, space;
  ASSERT_TRUE(font.LayoutCharacter('\t', tab));
  ASSERT_TRUE(font.LayoutCharacter(' ', space));
  EXPECT_EQ(tab.x, space.x);
  EXPECT_EQ(tab.y, space.y);
  // The space's {2, 6, 0} becomes a single width of 8 because of the underline. It has to be
  // drawn, or the line would break between words, and the tab uses the same cell.
  EXPECT_EQ(tab.advance, VariedWidths(' ').Total());
  EXPECT_TRUE(font.AtlasChanged());
}

TEST_F(TTFontFakeFace, AGlyphOfZeroWidthTakesNoRoom) {
  // 'Z' is covered by the face but has no width, so it is treated like a control and not replaced
  // by the question mark.
  faces.setup.widths = [](uint32_t c) { return c == 'Z' ? TTFontWidths{0, 0, 0} : TTFontWidths{1, 5, 1}; };
  TTFont font;
  ASSERT_TRUE(font.Init(nullptr, "Fake", 12, 0));
  TTGlyphLayout layout;
  EXPECT_FALSE(font.LayoutCharacter('Z', layout));
  EXPECT_EQ(layout.advance, 0);
}

TEST_F(TTFontFakeFace, AFailedDrawGivesNoGlyphAndFreesTheCell) {
  faces.setup.drawFails = true;
  TTFont font;
  ASSERT_TRUE(font.Init(nullptr, "Fake", 12, 0));
  TTGlyphLayout layout;
  EXPECT_FALSE(font.LayoutCharacter('A', layout));
  EXPECT_EQ(layout.width, 0);
  EXPECT_EQ(layout.advance, 0);
  // Had the first attempt left 'A' marked as present in a cell, this call would succeed and hand
  // out a cell without its glyph.
  EXPECT_FALSE(font.LayoutCharacter('A', layout));  // not remembered as drawn
}

TEST_F(TTFontFakeFace, MoreDistinctCharactersThanCellsStillLayOut) {
  faces.setup.height = 100;
  // Widths run from 90 to 99, so cells are 100 x 101 and the 512 atlas holds 5 x 5 = 25 of them,
  // far fewer than the 94 characters laid out below.
  faces.setup.widths = [](uint32_t c) { return TTFontWidths{0, 90 + static_cast<int32_t>(c % 10), 1}; };
  TTFont font;
  ASSERT_TRUE(font.Init(nullptr, "Fake", 100, 0));
  const uint32_t cells = font.CellsPerRow() * font.CellRows();
  ASSERT_LT(cells, 95u);
  // By the second pass each character has lost its cell to later ones, so it must be drawn again
  // rather than found.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t c = 0x21; c <= 0x7E; ++c) {
      TTGlyphLayout layout;
      ASSERT_TRUE(font.LayoutCharacter(c, layout)) << c;
      // The cell holds this character's block, not an older glyph's.
      const Zun::Bitmap& atlas = font.Atlas();
      // The ink starts at the cell's left edge and its width depends on the character. The last
      // ink column must be opaque and the next one empty; remains of an older, wider glyph would
      // show there. Even at 99 wide that next column still belongs to the cell of 100.
      const int32_t ink = 90 + static_cast<int32_t>(c % 10);
      EXPECT_EQ(Zun::ColourAlpha(atlas.GetPixel(layout.x + ink - 1, layout.y + 5)), 255) << c;
      EXPECT_EQ(Zun::ColourAlpha(atlas.GetPixel(layout.x + ink, layout.y + 5)), 0) << c;
    }
  }
}

TEST_F(TTFontFakeFace, AtlasPixelsAreWhiteInkShadowAndClearedBackground) {
  faces.setup.widths = [](uint32_t) { return TTFontWidths{0, 3, 0}; };
  faces.setup.height = 4;
  struct Case {
    uint8_t flags;
    uint32_t background;
  } cases[] = {{0, Zun::MakeColour(255, 255, 255, 0)}, {kTTFontAntialiased, 0}, {kTTFontShadow, 0}};
  for (const Case& c : cases) {
    TTFont font;
    ASSERT_TRUE(font.Init(nullptr, "Fake", 4, c.flags));
    TTGlyphLayout g;
    ASSERT_TRUE(font.LayoutCharacter('A', g));
    const Zun::Bitmap& atlas = font.Atlas();
    // The ink block is 3 wide and 4 high, so this pixel and the next one tested are its opposite
    // corners.
    EXPECT_EQ(atlas.GetPixel(g.x, g.y), Zun::MakeColour(255, 255, 255, 255));
    EXPECT_EQ(atlas.GetPixel(g.x + 2, g.y + 3), Zun::MakeColour(255, 255, 255, 255));
    if (c.flags & kTTFontShadow) {
      // Down and right of the ink, from its upper-left neighbour.
      EXPECT_EQ(atlas.GetPixel(g.x + 3, g.y + 1), Zun::MakeColour(0, 0, 0, 255));
      // The pixel below the block at (1, 4) is the shadow of (0, 3), as (3, 1) is that of (2, 0).
      EXPECT_EQ(atlas.GetPixel(g.x + 1, g.y + 4), Zun::MakeColour(0, 0, 0, 255));
      EXPECT_EQ(atlas.GetPixel(g.x + 3, g.y), 0u);  // nothing above-left of it
    } else {
      EXPECT_EQ(atlas.GetPixel(g.x + 3, g.y + 1), c.background);
      EXPECT_EQ(atlas.GetPixel(g.x + 1, g.y + 4), c.background);
    }
  }
}

TEST_F(TTFontFakeFace, MeasureTextSumsAdvancesLessTheLastTrailingPart) {
  faces.setup.widths = VariedWidths;
  TTFont font;
  ASSERT_TRUE(font.Init(nullptr, "Fake", 12, 0));
  auto total = [](uint32_t c) { return VariedWidths(c).Total(); };
  const int32_t space = total(' ');
  const int32_t q = total('?');
  // With the widths above, "A" is 7 - 1 = 6, "AB" is 7 + 5 - 0 = 12 and "A\tB" is 7 + 8 + 5 = 20.
  // A broken or stray byte counts as one question mark of 8, so "\xFF" before "A" gives 8 + 7 - 1
  // = 14. Some strings are split in two because a hex escape would otherwise take the following
  // letter as another digit.
  struct Case {
    std::string text;
    int32_t expected;
  } cases[] = {
      {"", 0},
      {"A", total('A') - VariedWidths('A').rightBearing},
      {"AB", total('A') + total('B') - VariedWidths('B').rightBearing},
      {"AB ", total('A') + total('B')},  // a final space is taken off whole
      {"A\tB", total('A') + space + total('B') - VariedWidths('B').rightBearing},
      {"\x01"
       "A\x02",
       total('A') - VariedWidths('A').rightBearing},                       // controls add nothing
      {"A\xE2\x80\x99", total('A') + q - VariedWidths('?').rightBearing},  // U+2019: not covered here
      {"A\xE2\x80", total('A') + q - VariedWidths('?').rightBearing},      // cut short: one '?'
      {"A\xE2\x80"
       "B",
       total('A') + q + total('B') - VariedWidths('B').rightBearing},
      {"\xFF"
       "A",
       q + total('A') - VariedWidths('A').rightBearing},
  };
  for (const Case& c : cases) EXPECT_EQ(font.MeasureText(c.text.c_str()), c.expected) << c.text;
  EXPECT_EQ(font.MeasureText(nullptr), 0);
}

TEST_F(TTFontFakeFace, CopyGlyphTintsBlendsAndClips) {
  faces.setup.widths = [](uint32_t) { return TTFontWidths{1, 3, 1}; };
  faces.setup.height = 4;
  TTFont font;
  ASSERT_TRUE(font.Init(nullptr, "Fake", 4, 0));
  TTGlyphLayout g;
  ASSERT_TRUE(font.LayoutCharacter('A', g));
  const uint32_t background = Zun::MakeColour(0, 0, 255, 255);
  const uint32_t red = Zun::MakeColour(255, 0, 0, 255);

  Zun::Bitmap target(10, 10);
  target.Clear(background);
  // The glyph goes exactly where it is told: the left bearing of 1 is not added, since moving the
  // pen is the caller's task. Its ink covers x 2 to 4 and y 3 to 6.
  font.CopyGlyphToBitmap(target, g, 2, 3, red);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      const bool ink = x >= 2 && x < 5 && y >= 3 && y < 7;
      EXPECT_EQ(target.GetPixel(x, y), ink ? red : background) << x << "," << y;
    }

  target.Clear(background);
  // Doubling turns the 3 x 4 block into 6 x 8, which from (1, 1) reaches as far as (6, 8).
  font.CopyGlyphToBitmap(target, g, 1, 1, red, 2.0f, 2.0f);
  EXPECT_EQ(target.GetPixel(1, 1), red);
  EXPECT_EQ(target.GetPixel(6, 8), red);
  EXPECT_EQ(target.GetPixel(7, 8), background);
  EXPECT_EQ(target.GetPixel(6, 9), background);

  target.Clear(background);
  // Half transparent red over opaque blue: red is 255 * 128 / 255 = 128, blue keeps 255 * 127 /
  // 255 = 127, and the target stays opaque.
  font.CopyGlyphToBitmap(target, g, 0, 0, Zun::MakeColour(255, 0, 0, 128));
  EXPECT_EQ(target.GetPixel(0, 0), Zun::MakeColour(128, 0, 127, 255));

  // Partly or wholly outside the target, or with unusable scales: clipped.
  target.Clear(background);
  // At (-2, -2) just the block's last column reaches the target, at x = 0, and at (8, 8) its
  // corner fills the last two columns and rows. The extreme positions would overflow if the
  // glyph's size were simply added to them.
  for (auto [x, y] : {std::pair{-2, -2}, {8, 8}, {INT32_MIN, 0}, {INT32_MAX, INT32_MAX}, {-100, 5}})
    font.CopyGlyphToBitmap(target, g, x, y, red);
  EXPECT_EQ(target.GetPixel(0, 0), red);
  EXPECT_EQ(target.GetPixel(9, 9), red);
  EXPECT_EQ(target.GetPixel(2, 2), background);
  Zun::Bitmap untouched(4, 4);
  for (float scale : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
    font.CopyGlyphToBitmap(untouched, g, 0, 0, red, scale, 1.0f);
  font.CopyGlyphToBitmap(untouched, g, 0, 0, red, 1e30f, 1e30f);  // huge: only the target is visited
  // At its own size the 3 x 4 block would not reach column 3, so a red pixel here shows that the
  // huge scale spread the ink over the whole target.
  EXPECT_EQ(untouched.GetPixel(3, 3), red);
  TTGlyphLayout outside = g;
  // The rectangle starts in the last atlas column and claims 50, so 49 of its columns lie past the
  // edge and must not be read.
  outside.x = static_cast<int32_t>(font.AtlasSize()) - 1;
  outside.width = 50;
  font.CopyGlyphToBitmap(untouched, outside, 0, 0, red);  // reads stay inside the atlas
}

}  // namespace
