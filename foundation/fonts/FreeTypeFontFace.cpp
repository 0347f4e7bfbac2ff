/*
 * Finds, sizes, measures and draws scalable fonts through fontconfig and FreeType. The factory
 * takes a request, lets ChooseFace pick a font file, opens it and wraps it in a FreeTypeFace,
 * which is handed out only once SetSize has succeeded. Measuring and drawing both go through
 * LoadGlyph, so synthetic bold and italic affect widths and pixels alike. One process-wide lock
 * guards opening and releasing faces as well as the lazily made library and font configuration.
 */
#include "foundation/fonts/FreeTypeFontFace.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <unordered_map>

#include "foundation/files/LogMessage.h"
#include "foundation/fonts/TTFontTables.h"
// Last: it gives the font functions its own names.
#include "foundation/fonts/FontLibraries.h"

namespace {

// FreeType's library object is not safe for concurrent face creation and
// release; faces themselves are used by one font at a time.
// Never destroyed: cached fonts release their faces during exit.
std::mutex& LibraryLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Made on first use (under LibraryLock) and kept for the life of the process,
// so faces released during exit never outlive it.
FT_Library Library() {
  // A null result is stored too, so a failed load is logged once and later requests fail without
  // another try.
  static FT_Library library = [] {
    FT_Library made = nullptr;
    std::string why;
    if (!LoadFontLibraries(&why)) {
      LogMessage("Fonts> the font libraries could not be loaded: %s", why.c_str());
      return made;
    }
    if (FT_Init_FreeType(&made) != 0) made = nullptr;
    return made;
  }();
  return library;
}

// A language whose fonts a character set asks for, so fontconfig prefers a
// face that can show it (the character set chooses the face on Windows).
const char* LanguageOfCharset(uint32_t charset) {
  switch (charset) {
    case 161:
      return "el";
    case 204:
      return "ru";
    case 238:
      return "pl";
    case 186:
      return "lt";
    case 162:
      return "tr";
    case 163:
      return "vi";
    case 177:
      return "he";
    case 178:
      return "ar";
    case 222:
      return "th";
    case 128:
      return "ja";
    case 129:
    case 130:
      return "ko";
    case 134:
      return "zh-cn";
    case 136:
      return "zh-tw";
    // With null, ChooseFace adds no language to the pattern and the match rests on name and style.
    default:
      return nullptr;
  }
}

// FreeType positions count 64ths of a pixel. Floor takes -1 to -1, ceiling takes 65 to 2, and
// rounding takes 95 to 1 but 96 to 2.
int32_t FloorPixels(FT_Pos v) { return static_cast<int32_t>(v >> 6); }  // arithmetic shift: floor
int32_t CeilPixels(FT_Pos v) { return static_cast<int32_t>((v + 63) >> 6); }
int32_t RoundPixels(FT_Pos v) { return static_cast<int32_t>((v + 32) >> 6); }

// What fontconfig settled on; the synth flags mark a requested style the matched font lacks and
// LoadGlyph must imitate.
struct ChosenFace {
  std::string file;
  int index = 0;
  bool synthBold = false;
  bool synthItalic = false;
};

// The font configuration of the process, loaded on first use (under
// LibraryLock) and given back at exit, so nothing of it outlives the process's
// last face request.
class FontConfiguration {
 public:
  // The load check has to come first: the Fc names are calls through the table of Fonts(), whose
  // pointers stay null when loading failed.
  FontConfiguration() : m_config(LoadFontLibraries() ? FcInitLoadConfigAndFonts() : nullptr) {}
  ~FontConfiguration() {
    std::lock_guard<std::mutex> hold(LibraryLock());
    if (m_config) FcConfigDestroy(m_config);
  }
  FcConfig* Get() const { return m_config; }

 private:
  FcConfig* m_config;
};

bool ChooseFace(const TTFontRequest& request, ChosenFace& out) {
  static FontConfiguration configuration;
  FcConfig* config = configuration.Get();
  if (!config) return false;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  if (!request.face.empty())
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(request.face.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, request.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, request.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  if (const char* language = LanguageOfCharset(request.charset))
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language));
  // Fontconfig expects both substitutions before a match: the first applies the user's
  // configuration rules, the second fills in whatever the pattern still leaves open.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return false;
  FcChar8* file = nullptr;
  bool found = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
  if (found) {
    // The string belongs to match, so it is copied before the pattern is destroyed below.
    out.file = reinterpret_cast<const char*>(file);
    // These defaults stand when the match does not report a property, so a font of unknown weight
    // counts as regular and gets synthetic bold if bold was asked for.
    int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) out.index = index;
    FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(match, FC_SLANT, 0, &slant);
    // A demibold font is accepted as bold, and an oblique one as italic; neither is altered
    // further.
    out.synthBold = request.bold && weight < FC_WEIGHT_DEMIBOLD;
    out.synthItalic = request.italic && slant == FC_SLANT_ROMAN;
  }
  FcPatternDestroy(match);
  return found;
}

// Owns one open FT_Face and renders it at one fixed size. SetSize must succeed before any other
// call, since the metrics and decoration rows are computed there.
class FreeTypeFace final : public TTFontFace {
 public:
  FreeTypeFace(FT_Face face, const TTFontRequest& request, const ChosenFace& chosen)
      : m_face(face),
        m_request(request),
        m_synthBold(chosen.synthBold),
        m_synthItalic(chosen.synthItalic),
        m_loadFlags(FT_LOAD_NO_BITMAP | (request.antialiased ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO)) {}

  ~FreeTypeFace() override {
    std::lock_guard<std::mutex> hold(LibraryLock());
    FT_Done_Face(m_face);
  }

  // Sizes the face the way a Windows font height is read: a positive height
  // is the whole character cell (ascent + descent), a negative one the em.
  bool SetSize() {
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(m_face, FT_SFNT_OS2));
    // FreeType gives the descender as a negative number below the baseline, hence the sign change.
    // The OS/2 Windows values replace this pair when the table is present; version 0xFFFF is
    // FreeType's mark for a missing table.
    long ascent = m_face->ascender, descent = -m_face->descender;
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
      ascent = os2->usWinAscent;
      descent = os2->usWinDescent;
    }
    const long units = m_face->units_per_EM;
    if (units <= 0 || ascent + descent <= 0) return false;
    const int32_t height = m_request.height == 0 ? -12 : m_request.height;
    // For a cell height of 20 with 2048 units per em, ascent 1900 and descent 500, the em is 20 *
    // 2048 / 2400, about 17.07 pixels, requested as 1092 64ths.
    const double em = height > 0 ? static_cast<double>(height) * units / static_cast<double>(ascent + descent)
                                 : -static_cast<double>(height);
    FT_Size_RequestRec size = {FT_SIZE_REQUEST_TYPE_NOMINAL, 0, static_cast<FT_Long>(std::lround(em * 64)), 0, 0};
    // Keeps the em at one pixel or more.
    if (size.height < 64) size.height = 64;
    if (FT_Request_Size(m_face, &size) != 0) return false;
    // Taken from the rounded request, not from em, so the metrics agree with the size FreeType was
    // given. In the example above the ascent of 1900 units comes to 16 pixels.
    const double scale = static_cast<double>(size.height) / 64.0 / static_cast<double>(units);
    m_ascent = static_cast<int32_t>(std::lround(static_cast<double>(ascent) * scale));
    m_height = height > 0 ? height : static_cast<int32_t>(std::lround(static_cast<double>(ascent + descent) * scale));
    m_ascent = std::clamp(m_ascent, 0, m_height);

    const double thickness = std::max(1.0, std::round(m_face->underline_thickness * scale));
    m_underlineThickness = static_cast<int32_t>(thickness);
    // Rows count downwards from the cell's top while font units count upwards from the baseline,
    // so a negative underline position lands below it. With ascent 16, a position of -1 pixel and
    // thickness 1, the top row is 17.
    m_underlineTop =
        m_ascent - static_cast<int32_t>(std::lround(m_face->underline_position * scale)) - m_underlineThickness / 2;
    // Without usable OS/2 strikeout values the line sits at 30 percent of the ascent above the
    // baseline, as thick as the underline.
    double strikePosition = ascent * 0.3, strikeSize = m_face->underline_thickness;
    if (os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
      strikePosition = os2->yStrikeoutPosition;
      strikeSize = os2->yStrikeoutSize;
    }
    m_strikeThickness = static_cast<int32_t>(std::max(1.0, std::round(strikeSize * scale)));
    m_strikeTop = m_ascent - static_cast<int32_t>(std::lround(strikePosition * scale)) - m_strikeThickness / 2;
    return true;
  }

  bool GetMetrics(TTFontMetrics& out) override {
    out.height = m_height;
    out.ascent = m_ascent;
    return true;
  }

  uint32_t GetCharsetInfo(uint32_t unicodeRanges[4]) override {
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(m_face, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF) {
      unicodeRanges[0] = static_cast<uint32_t>(os2->ulUnicodeRange1);
      unicodeRanges[1] = static_cast<uint32_t>(os2->ulUnicodeRange2);
      unicodeRanges[2] = static_cast<uint32_t>(os2->ulUnicodeRange3);
      unicodeRanges[3] = static_cast<uint32_t>(os2->ulUnicodeRange4);
    } else {
      // No signature in the file: derive one from the character map.
      std::fill(unicodeRanges, unicodeRanges + 4, 0u);
      // FreeType sets index to 0 when the character map is empty or exhausted, which ends the
      // loop.
      FT_UInt index = 0;
      for (FT_ULong c = FT_Get_First_Char(m_face, &index); index != 0; c = FT_Get_Next_Char(m_face, c, &index))
        for (const TTUnicodeRange& row : kTTUnicodeRanges)
          if (c >= row.first && c <= row.last) unicodeRanges[row.bit / 32] |= 1u << (row.bit % 32);
    }
    // The default request takes the system's character set, which is ANSI.
    return m_request.charset == kTTDefaultCharset ? 0 : m_request.charset;
  }

  bool GetCharWidths(uint32_t first, uint32_t last, TTFontWidths* out) override {
    if (last < first) return false;
    // Many characters of a range share one glyph (the missing-glyph box).
    std::unordered_map<FT_UInt, TTFontWidths> known;
    // The end test sits at the bottom so that a last of 0xFFFFFFFF cannot wrap c round and loop
    // forever. out needs last - first + 1 entries, and a failure midway leaves the earlier ones
    // filled in.
    for (uint32_t c = first;; ++c) {
      const FT_UInt index = FT_Get_Char_Index(m_face, c);
      auto it = known.find(index);
      if (it == known.end()) {
        TTFontWidths widths;
        if (!MeasureGlyph(index, widths)) return false;
        it = known.emplace(index, widths).first;
      }
      out[c - first] = it->second;
      if (c == last) break;
    }
    return true;
  }

  // x is the pen position and y the top of the character cell, so the baseline lies at y +
  // m_ascent.
  bool DrawCharacter(uint32_t character, TTGlyphCanvas& canvas, int32_t x, int32_t y) override {
    if (!LoadGlyph(FT_Get_Char_Index(m_face, character))) return false;
    const int32_t advance = RoundPixels(m_face->glyph->advance.x);
    // A space has no outline points: nothing is rendered, yet underline and strikeout are still
    // drawn across its advance.
    if (m_face->glyph->outline.n_points > 0) {
      if (FT_Render_Glyph(m_face->glyph, RenderMode()) != 0) return false;
      const FT_Bitmap& bitmap = m_face->glyph->bitmap;
      const int32_t left = x + m_face->glyph->bitmap_left;
      // bitmap_top is the height of the bitmap's first row above the baseline. With ascent 16 and
      // bitmap_top 12, a glyph drawn at y = 0 starts in row 4.
      const int32_t top = y + m_ascent - m_face->glyph->bitmap_top;
      for (int32_t row = 0; row < static_cast<int32_t>(bitmap.rows); ++row) {
        // Rows are stepped by pitch, not width, because a row may carry padding and a monochrome
        // row packs eight pixels into a byte.
        const uint8_t* source = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
        for (int32_t col = 0; col < static_cast<int32_t>(bitmap.width); ++col) {
          // The leftmost monochrome pixel is the highest bit: column 10 reads byte 1 shifted right
          // by 5.
          const uint8_t value = bitmap.pixel_mode == FT_PIXEL_MODE_MONO
                                    ? ((source[col >> 3] >> (7 - (col & 7))) & 1 ? 255 : 0)
                                    : source[col];
          Plot(canvas, left + col, top + row, value);
        }
      }
    }
    if (m_request.underline) FillRows(canvas, x, x + advance, y + m_underlineTop, m_underlineThickness);
    if (m_request.strikeOut) FillRows(canvas, x, x + advance, y + m_strikeTop, m_strikeThickness);
    return true;
  }

 private:
  FT_Render_Mode RenderMode() const { return m_request.antialiased ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO; }

  // Fills the face's single glyph slot, replacing the glyph loaded before, so callers must take
  // what they need before the next load.
  bool LoadGlyph(FT_UInt index) {
    if (FT_Load_Glyph(m_face, index, m_loadFlags) != 0) return false;
    FT_GlyphSlot slot = m_face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    if (m_synthBold) {
      // One pixel wider, as Windows thickens a face that has no bold.
      FT_Outline_EmboldenXY(&slot->outline, 64, 0);
      // The advance grows by the same pixel (64 units) as the outline, so thickened glyphs keep
      // their spacing.
      slot->advance.x += 64;
    }
    if (m_synthItalic) {
      // The second entry is about 0.21 in 16.16 fixed point: a point 10 pixels above the baseline
      // moves some 2 pixels right, while the baseline and the advance stay put.
      FT_Matrix shear = {0x10000, 0x0366A, 0, 0x10000};  // about 12 degrees
      FT_Outline_Transform(&slot->outline, &shear);
    }
    return true;
  }

  // The black box is what the renderer will really cover, so the glyph's
  // ink starts exactly at its left bearing and is exactly its width wide.
  bool MeasureGlyph(FT_UInt index, TTFontWidths& out) {
    if (!LoadGlyph(index)) return false;
    FT_GlyphSlot slot = m_face->glyph;
    const int32_t advance = RoundPixels(slot->advance.x);
    out = TTFontWidths{0, 0, advance};
    if (slot->outline.n_points == 0) return true;
    if (m_request.antialiased) {
      FT_BBox box;
      FT_Outline_Get_CBox(&slot->outline, &box);
      // Rounding outwards covers partly inked pixels: xMin 70 and xMax 390 give a left bearing of
      // 1 and a width of 7 - 1 = 6.
      out.leftBearing = FloorPixels(box.xMin);
      out.width = CeilPixels(box.xMax) - out.leftBearing;
    } else {
      // Monochrome rounding of the box is the renderer's own; ask it.
      if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return false;
      out.leftBearing = slot->bitmap_left;
      out.width = static_cast<int32_t>(slot->bitmap.width);
    }
    // The three parts always add up to the advance, so this one turns negative when the ink
    // reaches past it, as slanted glyphs may.
    out.rightBearing = advance - out.leftBearing - out.width;
    return true;
  }

  // Clips to the canvas and keeps the stronger value, so overlapping glyphs and decoration lines
  // never lighten what is already drawn.
  static void Plot(TTGlyphCanvas& canvas, int32_t x, int32_t y, uint8_t value) {
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return;
    uint8_t& pixel = canvas.pixels[static_cast<ptrdiff_t>(y) * canvas.width + x];
    pixel = std::max(pixel, value);
  }

  // Covers columns x0 up to but not including x1, so the lines of neighbouring characters meet
  // without overlapping.
  static void FillRows(TTGlyphCanvas& canvas, int32_t x0, int32_t x1, int32_t top, int32_t rows) {
    for (int32_t y = top; y < top + rows; ++y)
      for (int32_t x = x0; x < x1; ++x) Plot(canvas, x, y, 255);
  }

  // Closed in the destructor, under LibraryLock.
  FT_Face m_face;
  TTFontRequest m_request;
  bool m_synthBold;
  bool m_synthItalic;
  FT_Int32 m_loadFlags;
  int32_t m_height = 0;
  int32_t m_ascent = 0;
  // Decoration tops are rows from the top of the character cell, like m_ascent; DrawCharacter adds
  // y.
  int32_t m_underlineTop = 0;
  int32_t m_underlineThickness = 1;
  int32_t m_strikeTop = 0;
  int32_t m_strikeThickness = 1;
};

class FreeTypeFactory final : public TTFontFaceFactory {
 public:
  std::unique_ptr<TTFontFace> CreateFace(const TTFontRequest& request) override {
    ChosenFace chosen;
    FT_Face face = nullptr;
    {
      std::lock_guard<std::mutex> hold(LibraryLock());
      if (!ChooseFace(request, chosen)) return nullptr;
      FT_Library library = Library();
      if (!library || FT_New_Face(library, chosen.file.c_str(), chosen.index, &face) != 0) return nullptr;
      if (!FT_IS_SCALABLE(face)) {
        // Released directly, because the lock is already held and no FreeTypeFace owns the face
        // yet.
        FT_Done_Face(face);
        return nullptr;
      }
    }
    // The lock must be free by now: if SetSize fails, made is destroyed on return and its
    // destructor takes the same non-recursive mutex, which would deadlock inside the block above.
    auto made = std::make_unique<FreeTypeFace>(face, request, chosen);
    if (!made->SetSize()) return nullptr;
    return made;
  }
};

}  // namespace

TTFontFaceFactory& GetFreeTypeFontFaceFactory() {
  static FreeTypeFactory factory;
  return factory;
}
