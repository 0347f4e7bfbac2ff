#pragma once
// A TrueType font that draws text into engine bitmaps. Glyphs are rendered on
// demand into a square atlas of equal cells and copied from there into the
// caller's bitmap. Fonts come from the process-wide cache (TTFontCache.h).
// A font is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/fonts/TTFontFace.h"

namespace Zun {
class Bitmap;
}
class TTGlyphCache;

// Style flags of TTFont::Init.
inline constexpr uint8_t kTTFontBold = 1;
inline constexpr uint8_t kTTFontUnderline = 2;
inline constexpr uint8_t kTTFontItalic = 4;
inline constexpr uint8_t kTTFontStrikeOut = 32;
inline constexpr uint8_t kTTFontShadow = 64;  // one extra pixel of height and width
inline constexpr uint8_t kTTFontAntialiased = 128;

// One laid-out character: the part of the atlas holding its glyph (empty for
// whitespace), and how far the pen moves before the glyph, across it and
// after it. The rectangle stays valid until the next LayoutCharacter.
struct TTGlyphLayout {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t leading = 0;
  int32_t advance = 0;
  int32_t trailing = 0;
};

class TTFont {
 public:
  TTFont();
  ~TTFont();
  TTFont(const TTFont&) = delete;
  TTFont& operator=(const TTFont&) = delete;

  // Makes the face (character set by name, see LookupTTFontCharset; face
  // name in the ANSI code page), measures every glyph it covers and sizes the
  // atlas. Failures are logged and give false.
  bool Init(const char* charsetName, const char* faceName, int32_t height, uint8_t flags);
  // Frees the face, the tables and the atlas.
  void Release();
  bool IsInitialised() const { return m_initialised; }

  // The width record of a character from this font's ranges, else from the
  // fallback font (then *font is that font), else this font's default glyph
  // ('?'); null when there is none.
  const TTFontWidths* FindGlyph(uint32_t character, TTFont** font);

  // Lays out one character, rendering its glyph into the atlas when it is not
  // there yet. False when the character takes no room (controls other than
  // tab, glyphs of zero width) or has no glyph.
  bool LayoutCharacter(uint32_t character, TTGlyphLayout& out);

  // Width in pixels of zero-terminated UTF-8 text: every character's
  // advance, less the part after the last one's ink.
  int32_t MeasureText(const char* text);

  // Copies a laid-out glyph into target with its top-left at (x, y), tinted
  // with colour (its alpha included) and blended over what is there; the
  // glyph is stretched by the scale factors.
  void CopyGlyphToBitmap(Zun::Bitmap& target, const TTGlyphLayout& glyph, int32_t x, int32_t y, uint32_t colour,
                         float scaleX = 1.0f, float scaleY = 1.0f) const;

  // Gives back the memory that drawing glyphs uses; it is made again when
  // the next glyph is drawn.
  void ReleaseDeviceContext();

  // The font that characters this font lacks are taken from (none by default).
  static TTFont* FallbackFont();
  static void SetFallbackFont(TTFont* font);

  uint8_t Flags() const { return m_flags; }
  uint32_t Charset() const { return m_charset; }
  int32_t Height() const { return m_height; }
  int32_t Ascent() const { return m_ascent; }
  int32_t SpaceAdvance() const { return m_spaceAdvance; }
  int32_t CellWidth() const { return m_cellWidth; }
  int32_t CellHeight() const { return m_cellHeight; }
  uint32_t AtlasSize() const { return m_atlasSize; }
  uint32_t CellsPerRow() const { return m_cellsPerRow; }
  uint32_t CellRows() const { return m_cellRows; }
  const Zun::Bitmap& Atlas() const { return *m_atlas; }
  // Whether glyphs were drawn into the atlas since the flag was last cleared.
  bool AtlasChanged() const { return m_atlasChanged; }
  void ClearAtlasChanged() { m_atlasChanged = false; }

 private:
  struct Range {
    uint32_t start;  // first width record
    uint32_t first;
    uint32_t last;
  };
  struct GlyphSource {
    const TTFontWidths* widths = nullptr;
    TTFont* font = nullptr;
    uint32_t drawn = 0;  // the character the font draws
  };

  const TTFontWidths* OwnWidths(uint32_t character) const;
  GlyphSource FindGlyphSource(uint32_t character);
  bool FailInit();
  bool RenderIntoCell(const GlyphSource& source, uint32_t cell);

  std::unique_ptr<TTFontFace> m_face;
  std::unique_ptr<Zun::Bitmap> m_atlas;
  std::unique_ptr<TTGlyphCache> m_glyphs;
  std::vector<uint8_t> m_canvas;  // one cell of coverage
  bool m_initialised = false;
  bool m_atlasChanged = false;
  uint32_t m_atlasSize = 0;
  uint32_t m_cellsPerRow = 0;
  uint32_t m_cellRows = 0;
  std::vector<TTFontWidths> m_widths;
  std::vector<Range> m_ranges;
  int64_t m_defaultGlyph = -1;  // index of '?' in m_widths
  int32_t m_spaceAdvance = 0;
  int32_t m_cellWidth = 0;
  int32_t m_cellHeight = 0;
  uint8_t m_flags = 0;
  int32_t m_shadowExtra = 0;
  uint32_t m_charset = 1;
  int32_t m_height = 0;
  int32_t m_ascent = 0;
};
