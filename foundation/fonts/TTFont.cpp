/*
 * Turns characters into tinted pixels through an atlas of equal cells. Init asks the system for a
 * face, reads the widths of the ranges it covers, and sizes the cells from the widest glyph.
 * LayoutCharacter then finds a width record, takes a cell from the glyph cache and draws into it
 * when the character is new, and CopyGlyphToBitmap blends that rectangle into a target.
 * MeasureText uses the same width records but draws nothing. The fonts share one fallback pointer,
 * which supplies characters that a font lacks.
 */
#include "foundation/fonts/TTFont.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

#include "foundation/files/LogMessage.h"
#include "foundation/fonts/TTFontTables.h"
#include "foundation/fonts/TTGlyphCache.h"
#include "foundation/files/TextUtilities.h"
#include "platform/os/CodePage.h"
#include "platform/zun/standard/Bitmap.h"

namespace {

constexpr uint32_t kMinAtlasSize = 64;
constexpr uint32_t kMaxAtlasSize = 512;
// A goal rather than a guarantee: a large font stops growing its atlas at the maximum size and
// accepts fewer cells, down to one.
constexpr uint32_t kWantedCells = 64;
constexpr size_t kMaxFaceNameChars = 256;

// Not owned. The destructor withdraws a font that is still the fallback when it dies.
std::atomic<TTFont*> g_fallback{nullptr};

// The characters Windows' iswspace accepts, fixed here so that layout never
// depends on the process's locale.
bool IsWideSpace(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// Defined here because destroying the unique_ptr members needs the complete Bitmap and
// TTGlyphCache types, which the header only declares.
TTFont::TTFont() = default;

TTFont::~TTFont() {
  // A failed exchange writes the current fallback into its first argument, so a copy of this is
  // passed. The pointer is cleared only if it names this font.
  TTFont* self = this;
  g_fallback.compare_exchange_strong(self, nullptr);
  Release();
}

TTFont* TTFont::FallbackFont() { return g_fallback.load(); }
void TTFont::SetFallbackFont(TTFont* font) { g_fallback.store(font); }

// Returns the font to its state before Init, and may be called repeatedly. It does not withdraw
// the font as fallback, but FindGlyphSource skips a fallback that is not initialised. Pointers to
// width records are invalid afterwards.
void TTFont::Release() {
  m_face.reset();
  m_atlas.reset();
  m_glyphs.reset();
  m_canvas.clear();
  m_canvas.shrink_to_fit();
  m_widths.clear();
  m_ranges.clear();
  m_initialised = false;
  m_atlasChanged = false;
  m_atlasSize = m_cellsPerRow = m_cellRows = 0;
  m_defaultGlyph = -1;
  m_spaceAdvance = m_cellWidth = m_cellHeight = m_shadowExtra = m_height = m_ascent = 0;
  m_flags = 0;
  m_charset = kTTDefaultCharset;
}

bool TTFont::FailInit() {
  Release();
  return false;
}

// Starts from an empty font, so a second call replaces the first one's face and atlas. Each
// failure goes through FailInit, which leaves nothing half built.
bool TTFont::Init(const char* charsetName, const char* faceName, int32_t height, uint8_t flags) {
  Release();
  const char* face = faceName ? faceName : "";
  m_charset = LookupTTFontCharset(charsetName);
  m_flags = flags;

  // A cell taller than the largest atlas could never be drawn; refuse such a
  // height before asking the system to size a face for it.
  if (height > static_cast<int32_t>(kMaxAtlasSize) || height < -static_cast<int32_t>(kMaxAtlasSize)) {
    LogMessage("TTFont::Init> '%s' height %d too large", face, static_cast<int>(height));
    return FailInit();
  }

  TTFontRequest request;
  // At most kMaxFaceNameChars bytes of the name are read.
  OSSupport::ConvertCodePage(std::string_view(face, strnlen(face, kMaxFaceNameChars)), OSSupport::kCodePageAnsi,
                             OSSupport::kCodePageUtf8, request.face);
  request.height = height;
  request.bold = flags & kTTFontBold;
  request.italic = flags & kTTFontItalic;
  request.underline = flags & kTTFontUnderline;
  request.strikeOut = flags & kTTFontStrikeOut;
  request.antialiased = flags & kTTFontAntialiased;
  // Runs at most twice: a failure with a named character set retries with the default one, and a
  // failure with the default one ends Init. m_charset keeps the set that worked.
  for (;;) {
    request.charset = m_charset;
    m_face = GetTTFontFaceFactory().CreateFace(request);
    if (m_face) break;
    LogMessage("TTFont::Init> '%s' CreateFontW failed", face);
    if (m_charset == kTTDefaultCharset) {
      LogMessage("TTFont::Init> '%s' failed retry", face);
      return FailInit();
    }
    LogMessage("TTFont::Init> '%s' retrying with DEFAULT_CHARSET", face);
    m_charset = kTTDefaultCharset;
  }

  TTFontMetrics metrics;
  if (!m_face->GetMetrics(metrics)) {
    LogMessage("TTFont::Init> '%s' GetTextMetricsW failed", face);
    return FailInit();
  }
  m_height = metrics.height;
  m_ascent = metrics.ascent;
  if (flags & kTTFontShadow) {
    m_shadowExtra = 1;
    // Makes room for the shadow's row. The ascent is unchanged, since the shadow falls downwards.
    ++m_height;
  }

  uint32_t unicodeRanges[4] = {};
  if (m_face->GetCharsetInfo(unicodeRanges) == kTTDefaultCharset) {
    LogMessage("TTFont::Init> '%s' DEFAULT_CHARSET", face);
    return FailInit();
  }

  for (const TTUnicodeRange& row : kTTUnicodeRanges) {
    // The coverage mask is four 32-bit words. Bit 37, for example, is bit 5 of word 1.
    if (!(unicodeRanges[row.bit / 32] >> (row.bit % 32) & 1)) continue;
    // Records of all ranges lie end to end in m_widths. If the first covered range holds 95
    // characters, the second one starts at record 95.
    const uint32_t start = static_cast<uint32_t>(m_widths.size());
    m_widths.resize(start + (row.last - row.first + 1));
    if (!m_face->GetCharWidths(row.first, row.last, m_widths.data() + start)) {
      LogMessage("TTFont::Init> '%s' Unable to get char widths for range %d", face, static_cast<int>(row.bit));
      return FailInit();
    }
    m_ranges.push_back(Range{start, row.first, row.last});
  }

  int32_t widest = 0;
  const bool ruled = flags & (kTTFontUnderline | kTTFontStrikeOut);
  for (TTFontWidths& w : m_widths) {
    // A ruled line runs through the whole advance, so the glyph is drawn
    // across all of it.
    if (ruled) w = TTFontWidths{0, w.Total(), 0};
    // The glyph box gains a column on the right and the bearing gives it back, so Total() and the
    // pen's movement stay the same.
    if (flags & kTTFontItalic) {
      ++w.width;
      --w.rightBearing;
    }
    widest = std::max(widest, w.width);
  }

  // Kept as an index; -1 means the face has no '?', and then a character found nowhere gets no
  // glyph.
  if (const TTFontWidths* question = OwnWidths('?')) m_defaultGlyph = question - m_widths.data();
  const TTFontWidths* space = OwnWidths(' ');
  m_spaceAdvance = space ? space->Total() : 10;

  // The extra column and row separate neighbouring cells.
  m_cellWidth = widest + m_shadowExtra + 1 + (ruled ? 1 : 0);
  m_cellHeight = m_height + 1;
  m_atlasSize = kMinAtlasSize;
  // With cells of 16 by 18, a side of 64 holds 4 * 3 = 12 and 128 holds 8 * 7 = 56, both under 64,
  // so the side becomes 256 with 16 * 14 = 224 cells.
  auto cellsFitting = [&](uint32_t size) {
    return (size / static_cast<uint32_t>(m_cellWidth)) * (size / static_cast<uint32_t>(m_cellHeight));
  };
  while (cellsFitting(m_atlasSize) < kWantedCells && m_atlasSize * 2 <= kMaxAtlasSize) m_atlasSize *= 2;
  m_cellsPerRow = m_atlasSize / static_cast<uint32_t>(m_cellWidth);
  m_cellRows = m_atlasSize / static_cast<uint32_t>(m_cellHeight);
  if (m_cellsPerRow == 0 || m_cellRows == 0) {
    // Without a single cell no text could ever be drawn.
    LogMessage("TTFont::Init> '%s' glyph cell %dx%d does not fit the atlas", face, static_cast<int>(m_cellWidth),
               static_cast<int>(m_cellHeight));
    return FailInit();
  }

  m_atlas = std::make_unique<Zun::Bitmap>(m_atlasSize, m_atlasSize);
  if (m_atlas->IsEmpty()) {
    LogMessage("TTFont::Init> '%s' CreateDIBSection failed", face);
    return FailInit();
  }
  m_glyphs = std::make_unique<TTGlyphCache>();
  m_glyphs->Reset(m_cellsPerRow * m_cellRows);
  // Set last, so that layout, measuring and fallback lookups ignore the font until everything they
  // need exists.
  m_initialised = true;
  return true;
}

const TTFontWidths* TTFont::OwnWidths(uint32_t character) const {
  // Ranges are tried in table order and the first match wins. For a range with start 95 and first
  // 0xA0, character 0xA2 is record 97.
  for (const Range& range : m_ranges)
    if (character >= range.first && character <= range.last) return &m_widths[range.start + character - range.first];
  return nullptr;
}

// Tries this font, then the fallback, then '?' from this font. The fallback is asked only for its
// own widths, so fallbacks never chain. The result has null widths when all three fail.
TTFont::GlyphSource TTFont::FindGlyphSource(uint32_t character) {
  GlyphSource source;
  if ((source.widths = OwnWidths(character))) {
    source.font = this;
    source.drawn = character;
    return source;
  }
  TTFont* fallback = g_fallback.load();
  if (fallback && fallback != this && fallback->m_initialised) {
    if ((source.widths = fallback->OwnWidths(character))) {
      source.font = fallback;
      source.drawn = character;
      return source;
    }
  }
  if (m_defaultGlyph >= 0) {
    source.widths = &m_widths[static_cast<size_t>(m_defaultGlyph)];
    source.font = this;
    source.drawn = '?';
  }
  return source;
}

const TTFontWidths* TTFont::FindGlyph(uint32_t character, TTFont** font) {
  const GlyphSource source = FindGlyphSource(character);
  if (font) *font = source.font;
  return source.widths;
}

bool TTFont::LayoutCharacter(uint32_t character, TTGlyphLayout& out) {
  out = TTGlyphLayout{};
  if (!m_initialised) return false;
  if (character < 32 && character != '\t') return false;
  if (IsWideSpace(character)) {
    // Without ruled lines whitespace only moves the pen. With them it is laid out as a space
    // glyph, so that the line continues beneath it.
    if (!(m_flags & (kTTFontUnderline | kTTFontStrikeOut))) {
      out.advance = m_spaceAdvance;
      return true;
    }
    character = ' ';
  }
  if (character == 0x2019) character = '\'';

  const GlyphSource source = FindGlyphSource(character);
  if (!source.widths || source.widths->Total() == 0) return false;

  // Cells are keyed by the character actually drawn, so all characters that end up as '?' share
  // one cell.
  uint32_t cell = m_glyphs->Use(source.drawn);
  if (cell == TTGlyphCache::kNoCell) {
    cell = m_glyphs->Claim(source.drawn);
    if (cell == TTGlyphCache::kNoCell) return false;
    if (!RenderIntoCell(source, cell)) {
      // Gives the cell up, so that a later request does not find one whose glyph was never drawn.
      m_glyphs->Forget(cell);
      return false;
    }
  }
  // With 16 cells of 16 by 18 per row, cell 35 is column 3 of row 2, at x 48 and y 36.
  out.x = static_cast<int32_t>(cell % m_cellsPerRow) * m_cellWidth;
  out.y = static_cast<int32_t>(cell / m_cellsPerRow) * m_cellHeight;
  // The rectangle includes the shadow column but the advance does not, so a shadow never spreads
  // the text.
  out.width = source.widths->width + m_shadowExtra;
  out.height = m_height;
  out.leading = source.widths->leftBearing;
  out.advance = source.widths->width;
  out.trailing = source.widths->rightBearing;
  return true;
}

bool TTFont::RenderIntoCell(const GlyphSource& source, uint32_t cell) {
  // The glyph draws into its black box only (the face's full height), so its
  // ink and shadow stay inside the rectangle that layout hands out and the
  // rest of the cell stays clear.
  const int32_t inkWidth = std::clamp(source.widths->width, 0, m_cellWidth - m_shadowExtra);
  const int32_t inkHeight = m_height - m_shadowExtra;
  m_canvas.assign(static_cast<size_t>(inkWidth) * static_cast<size_t>(inkHeight), 0);
  TTGlyphCanvas canvas{m_canvas.data(), inkWidth, inkHeight};
  // The pen starts left of the box by the bearing, so the ink starts at its
  // left edge.
  if (!source.font->m_face->DrawCharacter(source.drawn, canvas, -source.widths->leftBearing, 0)) return false;
  auto coverage = [&](int32_t x, int32_t y) -> uint8_t {
    if (x < 0 || y < 0 || x >= inkWidth || y >= inkHeight) return 0;
    return m_canvas[static_cast<size_t>(y) * static_cast<size_t>(inkWidth) + static_cast<size_t>(x)];
  };

  const bool shadow = m_flags & kTTFontShadow;
  const uint32_t unset = (m_flags & (kTTFontShadow | kTTFontAntialiased)) ? 0 : Zun::MakeColour(255, 255, 255, 0);
  const uint32_t left = (cell % m_cellsPerRow) * static_cast<uint32_t>(m_cellWidth);
  const uint32_t top = (cell / m_cellsPerRow) * static_cast<uint32_t>(m_cellHeight);
  // Every pixel of the cell is written, which wipes any glyph that held it before. Ink wins over
  // shadow, and the shadow repeats the coverage one pixel up and left: ink at (3, 4) darkens (4,
  // 5).
  for (int32_t y = 0; y < m_cellHeight; ++y) {
    uint32_t* row = m_atlas->Row(top + static_cast<uint32_t>(y)) + left;
    for (int32_t x = 0; x < m_cellWidth; ++x) {
      if (const uint8_t value = coverage(x, y)) {
        row[x] = Zun::MakeColour(255, 255, 255, value);
      } else if (const uint8_t above = shadow ? coverage(x - 1, y - 1) : 0) {
        row[x] = Zun::MakeColour(0, 0, 0, above);
      } else {
        row[x] = unset;
      }
    }
  }
  m_atlasChanged = true;
  return true;
}

int32_t TTFont::MeasureText(const char* text) {
  if (!m_initialised || !text) return 0;
  int64_t sum = 0;
  int32_t trailing = 0;
  for (const char* p = text; *p;) {
    uint32_t length = 0;
    const uint32_t c = DecodeUTF8Character(p, &length);
    p += length;
    if (c < 32 && c != '\t') continue;
    if (c < 0x10000 && IsWideSpace(c)) {
      sum += m_spaceAdvance;
      // Whitespace counts wholly as trailing, so one final space adds nothing: a glyph of 10 and a
      // space of 5 give 15 - 5 = 10.
      trailing = m_spaceAdvance;
      continue;
    }
    if (const TTFontWidths* w = FindGlyphSource(c).widths) {
      sum += w->Total();
      trailing = w->rightBearing;
    }
  }
  return static_cast<int32_t>(std::clamp<int64_t>(sum - trailing, INT32_MIN, INT32_MAX));
}

void TTFont::CopyGlyphToBitmap(Zun::Bitmap& target, const TTGlyphLayout& glyph, int32_t x, int32_t y, uint32_t colour,
                               float scaleX, float scaleY) const {
  if (!m_initialised || glyph.width <= 0 || glyph.height <= 0) return;
  // Written as a negated comparison so that NaN is rejected too.
  if (!(scaleX > 0.0f) || !(scaleY > 0.0f) || !std::isfinite(scaleX) || !std::isfinite(scaleY)) return;
  // Only the part of the glyph inside the atlas is ever read.
  const int32_t atlas = static_cast<int32_t>(m_atlasSize);
  if (glyph.x < 0 || glyph.y < 0 || glyph.x >= atlas || glyph.y >= atlas) return;
  const int32_t sourceWidth = std::min(glyph.width, atlas - glyph.x);
  const int32_t sourceHeight = std::min(glyph.height, atlas - glyph.y);

  // Sizes beyond any bitmap are cut before they become integers.
  const double limit = static_cast<double>(Zun::Bitmap::kMaxSide) * 2;
  const double destWidth = std::min(limit, std::round(static_cast<double>(sourceWidth) * scaleX));
  const double destHeight = std::min(limit, std::round(static_cast<double>(sourceHeight) * scaleY));
  // Visit only destination pixels that land inside the target.
  const int64_t x0 = std::max<int64_t>(0, -static_cast<int64_t>(x));
  const int64_t y0 = std::max<int64_t>(0, -static_cast<int64_t>(y));
  const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(destWidth), static_cast<int64_t>(target.Width()) - x);
  const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(destHeight), static_cast<int64_t>(target.Height()) - y);
  const uint32_t tintAlpha = Zun::ColourAlpha(colour);
  for (int64_t dy = y0; dy < y1; ++dy) {
    const int32_t sy = std::min<int32_t>(sourceHeight - 1, static_cast<int32_t>(static_cast<double>(dy) / scaleY));
    const uint32_t* sourceRow = m_atlas->Row(static_cast<uint32_t>(glyph.y + sy)) + glyph.x;
    for (int64_t dx = x0; dx < x1; ++dx) {
      // Picks the nearest source column at or before the point. Three columns at scale 1.5 become
      // five, reading 0, 0, 1, 2, 2.
      const int32_t sx = std::min<int32_t>(sourceWidth - 1, static_cast<int32_t>(static_cast<double>(dx) / scaleX));
      const uint32_t pixel = sourceRow[sx];
      const uint32_t alpha = Zun::ColourAlpha(pixel) * tintAlpha / 255;
      if (alpha == 0) continue;
      // Glyph pixels are white and shadow pixels black: the tint colours the
      // one and leaves the other black.
      auto tint = [](uint8_t glyphPart, uint8_t colourPart) {
        return static_cast<uint8_t>(glyphPart * colourPart / 255);
      };
      target.BlendPixel(
          static_cast<int32_t>(x + dx), static_cast<int32_t>(y + dy),
          Zun::MakeColour(tint(Zun::ColourRed(pixel), Zun::ColourRed(colour)),
                          tint(Zun::ColourGreen(pixel), Zun::ColourGreen(colour)),
                          tint(Zun::ColourBlue(pixel), Zun::ColourBlue(colour)), static_cast<uint8_t>(alpha)));
    }
  }
}

// Only the scratch canvas goes. Glyphs already in the atlas can still be laid out and copied.
void TTFont::ReleaseDeviceContext() {
  m_canvas.clear();
  m_canvas.shrink_to_fit();
}
